"""Tests of the asset converters, with ImageMagick and Python's own wave and
gzip modules as independent readers and writers."""

import gzip
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

import anim
import compress
import png2bin
import wav2snd
from imgio import read_bytes, read_png

MAGICK = shutil.which("convert-im6.q16") or shutil.which("convert")


def magick(*args):
    return subprocess.run([MAGICK, *args], check=True, capture_output=True).stdout


@unittest.skipUnless(MAGICK, "ImageMagick is needed as the reference")
class Pictures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_png_to_bin_keeps_every_pixel(self):
        # A picture with colour, a gradient and transparency, written by ImageMagick.
        src = self.path("in.png")
        magick("-size", "7x5", "gradient:red-blue", "-alpha", "set", "-channel", "A",
               "-fx", "i/6", "PNG32:" + src)
        rgba = magick(src, "rgba:-")
        for fmt, bpp, pick in (
            ("rgb888", 3, lambda p: bytes((p[2], p[1], p[0]))),
            ("argb8888", 4, lambda p: bytes((p[2], p[1], p[0], p[3]))),
            ("l8", 1, lambda p: bytes(((p[0] * 77 + p[1] * 151 + p[2] * 28) >> 8,))),
            ("a8", 1, lambda p: bytes((p[3],))),
        ):
            out = self.path(fmt + ".bin")
            png2bin.main(["--format", fmt, src, out])
            data = read_bytes(out)
            magic, cf, flags, w, h, stride, _ = struct.unpack("<BBHHHHH", data[:12])
            self.assertEqual((magic, cf, w, h, stride), (0x19, png2bin.FORMATS[fmt], 7, 5, 7 * bpp), fmt)
            expected = b"".join(pick(rgba[i : i + 4]) for i in range(0, len(rgba), 4))
            self.assertEqual(data[12:], expected, fmt)

    def test_two_colour_picture_becomes_indexed(self):
        src = self.path("icon.png")
        magick("-size", "9x2", "xc:black", "-fill", "white", "-draw", "point 0,0", "-draw", "point 8,1", src)
        out = self.path("icon.bin")
        png2bin.main(["--format", "i1", src, out])
        data = read_bytes(out)
        self.assertEqual(data[8:10], b"\x02\x00")  # stride: 2 bytes for 9 pixels
        self.assertEqual(data[12:20], b"\x00\x00\x00\xff\xff\xff\xff\xff")  # palette: black, white
        self.assertEqual(data[20:], b"\x80\x00\x00\x80")

    def test_gif_to_anim_takes_frames_and_timing(self):
        src = self.path("in.gif")
        magick("-delay", "5", "-size", "4x2", "xc:red", "xc:blue", "xc:lime", "-loop", "0", src)
        out = self.path("out.anim")
        anim.main([src, out])
        data = read_bytes(out)
        header = struct.unpack("<7I", data[:28])
        self.assertEqual(header, (105, 0, 20, 3, 4, 2, 3))  # 50 ms a frame: 20 fps
        self.assertEqual(len(data), 28 + 3 * 4 * 2 * 3)
        self.assertEqual(data[28:31], b"\x00\x00\xff")  # red, stored blue green red
        self.assertEqual(data[28 + 24 : 31 + 24], b"\xff\x00\x00")
        anim.main(["--format", "l8", "--fps", "100", src, out])
        self.assertEqual(struct.unpack("<7I", read_bytes(out)[:28])[2:4], (100, 1))

    def test_png_sequence_to_anim(self):
        frames = []
        for i, colour in enumerate(("gray10", "gray50", "white")):
            frames.append(self.path(f"f{i}.png"))
            magick("-size", "3x3", "xc:" + colour, frames[-1])
        out = self.path("seq.anim")
        anim.main(["--format", "l8", "--fps", "25", *frames, out])
        data = read_bytes(out)
        self.assertEqual(struct.unpack("<7I", data[:28]), (105, 0, 25, 1, 3, 3, 3))
        self.assertEqual(data[28 + 18], 255)
        other = self.path("big.png")
        magick("-size", "4x3", "xc:white", other)
        with self.assertRaises(SystemExit):
            anim.main([frames[0], other, out])

    def test_png_reader_matches_imagemagick(self):
        for kind in ("PNG24:", "PNG8:", "PNG32:"):
            src = self.path("r.png")
            magick("-size", "6x4", "plasma:fractal", "-seed", "1", kind + src)
            w, h, rgba = read_png(src)
            self.assertEqual((w, h), (6, 4))
            self.assertEqual(rgba, magick(src, "rgba:-"), kind)


class Sounds(unittest.TestCase):
    def test_wav_to_snd_mixes_and_resamples(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "in.wav"), os.path.join(d, "out.snd")
            with wave.open(src, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(22050)
                w.writeframes(struct.pack("<8h", 100, 300, 1000, 3000, -100, -300, 0, 0))
            wav2snd.main([src, out])
            samples = struct.unpack("<8h", read_bytes(out))
            # Mixed to 200, 2000, -200, 0 and doubled in rate with linear steps between.
            self.assertEqual(samples, (200, 1100, 2000, 900, -200, -100, 0, 0))


class Compression(unittest.TestCase):
    @staticmethod
    def unheatshrink(data, window_bits, lookahead_bits):
        bits = "".join(f"{b:08b}" for b in data)
        out, pos = bytearray(), 0
        while True:
            if pos >= len(bits):
                return bytes(out)
            if bits[pos] == "1":
                if pos + 9 > len(bits):
                    return bytes(out)
                out.append(int(bits[pos + 1 : pos + 9], 2))
                pos += 9
            else:
                end = pos + 1 + window_bits + lookahead_bits
                if end > len(bits):
                    return bytes(out)
                dist = int(bits[pos + 1 : pos + 1 + window_bits], 2) + 1
                length = int(bits[pos + 1 + window_bits : end], 2) + 1
                for _ in range(length):
                    out.append(out[-dist])
                pos = end

    def test_heatshrink_and_gzip_round_trip(self):
        data = b"".join(b"focus %d; " % (i % 13) for i in range(300))
        for window, lookahead in ((8, 4), (11, 4), (4, 3)):
            packed = compress.heatshrink(data, window, lookahead)
            self.assertLess(len(packed), len(data))
            self.assertEqual(self.unheatshrink(packed, window, lookahead), data)
        # The stream the decoder tests take as fixed: 'a' and a reference 1 back, 4 long.
        self.assertEqual(compress.heatshrink(b"aaaaa", 8, 4), bytes((0xB0, 0x80, 0x0C)))
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "in"), os.path.join(d, "out.gz")
            with open(src, "wb") as f:
                f.write(data)
            compress.main(["--gzip", src, out])
            self.assertEqual(gzip.decompress(read_bytes(out)), data)


class SdCard(unittest.TestCase):
    def test_manifest_builds_the_card_and_refuses_escapes(self):
        import build_sdcard

        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "src"))
            with open(os.path.join(d, "src", "page.html"), "w") as f:
                f.write("<p>hi</p>")
            with open(os.path.join(d, "src", "data"), "wb") as f:
                f.write(b"abc" * 50)
            manifest = os.path.join(d, "manifest.txt")
            with open(manifest, "w") as f:
                f.write("# comment\n\next/web/index.html copy src/page.html\n"
                        "ext/x/data.gz compress --gzip src/data\n"
                        "bkp/data.hs compress --heatshrink 8 4 src/data\n")
            out = os.path.join(d, "out")
            self.assertEqual(build_sdcard.main([manifest, out]), 0)
            self.assertEqual(read_bytes(os.path.join(out, "ext/web/index.html")), b"<p>hi</p>")
            self.assertEqual(gzip.decompress(read_bytes(os.path.join(out, "ext/x/data.gz"))), b"abc" * 50)
            self.assertTrue(os.path.exists(os.path.join(out, "bkp/data.hs")))
            for bad in ("../evil copy src/page.html", "/etc/x copy src/page.html", "tmp/x copy src/page.html"):
                with open(manifest, "w") as f:
                    f.write(bad + "\n")
                with self.assertRaises(SystemExit):
                    build_sdcard.build(manifest, out)


class MatterCd(unittest.TestCase):
    def test_certificate_is_der_within_the_frame_and_names_its_purpose(self):
        import subprocess

        import matter_cd

        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "cd-dev.der")
            self.assertEqual(matter_cd.main(["--name", "dev", out]), 0)
            data = read_bytes(out)
            self.assertLessEqual(len(data), 512)
            self.assertEqual(data[0], 0x30)  # a DER SEQUENCE
            text = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", out, "-noout", "-subject"],
                                  check=True, capture_output=True, text=True).stdout
            self.assertIn("Plumo Matter CD dev", text)
            self.assertEqual(os.listdir(d), ["cd-dev.der"])  # no key left behind


if __name__ == "__main__":
    unittest.main()
