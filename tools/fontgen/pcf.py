"""Reader for X11 PCF bitmap fonts (optionally gzip-compressed).

Only what the font generator needs: properties, metrics, bitmaps and the
encoding table. Glyphs come out as rows of 0/1 lists, top row first.
"""

import gzip
import struct

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_GLYPH_PAD_MASK = 3
PCF_BYTE_MASK = 1 << 2
PCF_BIT_MASK = 1 << 3
PCF_SCAN_UNIT_MASK = 3 << 4
PCF_COMPRESSED_METRICS = 0x100


class Glyph:
    """One glyph: advance, bearing, and its ink rows relative to the baseline."""

    def __init__(self, advance, left, ascent, rows):
        self.advance = advance  # pixels to the next glyph's origin
        self.left = left        # x of the first column, relative to the origin
        self.ascent = ascent    # rows above the baseline (top row is ascent-1)
        self.rows = rows        # list of rows, each a list of 0/1, top first

    @property
    def width(self):
        return len(self.rows[0]) if self.rows else 0

    @property
    def height(self):
        return len(self.rows)


class PcfFont:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        if data[:4] != b"\x01fcp":
            raise ValueError(f"{path}: not a PCF font")
        (count,) = struct.unpack_from("<i", data, 4)
        self._tables = {}
        for i in range(count):
            ttype, fmt, size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
            self._tables[ttype] = (fmt, size, offset)
        self._data = data
        self.properties = self._read_properties()
        metrics = self._read_metrics()
        bitmaps = self._read_bitmaps(metrics)
        encoding = self._read_encodings()
        self.glyphs = {}
        for code, index in encoding.items():
            lsb, rsb, advance, ascent, descent = metrics[index]
            self.glyphs[code] = Glyph(advance, lsb, ascent, bitmaps[index])
        self.ascent, self.descent = self._read_accelerators()

    # -- low level -------------------------------------------------------
    def _table(self, ttype):
        fmt, _size, offset = self._tables[ttype]
        (fmt2,) = struct.unpack_from("<i", self._data, offset)
        assert fmt2 == fmt
        endian = ">" if fmt & PCF_BYTE_MASK else "<"
        return fmt, endian, offset + 4

    def _read_properties(self):
        fmt, e, pos = self._table(PCF_PROPERTIES)
        (n,) = struct.unpack_from(e + "i", self._data, pos)
        pos += 4
        raw = []
        for _ in range(n):
            name_off, is_str, value = struct.unpack_from(e + "ibi", self._data, pos)
            raw.append((name_off, is_str, value))
            pos += 9
        if n & 3:
            pos += 4 - (n & 3)
        (str_size,) = struct.unpack_from(e + "i", self._data, pos)
        pos += 4
        strings = self._data[pos:pos + str_size]

        def cstr(off):
            return strings[off:strings.index(b"\0", off)].decode("latin-1")

        props = {}
        for name_off, is_str, value in raw:
            props[cstr(name_off)] = cstr(value) if is_str else value
        return props

    def _read_accelerators(self):
        ttype = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self._tables else PCF_ACCELERATORS
        fmt, e, pos = self._table(ttype)
        return struct.unpack_from(e + "ii", self._data, pos + 8)

    def _read_metrics(self):
        fmt, e, pos = self._table(PCF_METRICS)
        out = []
        if fmt & PCF_COMPRESSED_METRICS:
            (n,) = struct.unpack_from(e + "h", self._data, pos)
            pos += 2
            for _ in range(n):
                vals = [b - 0x80 for b in self._data[pos:pos + 5]]
                out.append(tuple(vals))
                pos += 5
        else:
            (n,) = struct.unpack_from(e + "i", self._data, pos)
            pos += 4
            for _ in range(n):
                vals = struct.unpack_from(e + "hhhhhH", self._data, pos)
                out.append(tuple(vals[:5]))
                pos += 12
        return out

    def _read_bitmaps(self, metrics):
        fmt, e, pos = self._table(PCF_BITMAPS)
        (n,) = struct.unpack_from(e + "i", self._data, pos)
        pos += 4
        offsets = struct.unpack_from(e + f"{n}i", self._data, pos)
        pos += 4 * n
        pos += 16  # the four bitmap sizes, one per padding
        pad = 1 << (fmt & PCF_GLYPH_PAD_MASK)
        unit = 1 << ((fmt & PCF_SCAN_UNIT_MASK) >> 4)
        msb_byte = bool(fmt & PCF_BYTE_MASK)
        msb_bit = bool(fmt & PCF_BIT_MASK)
        glyphs = []
        for i in range(n):
            lsb, rsb, _adv, asc, desc = metrics[i]
            w, h = rsb - lsb, asc + desc
            stride = ((w + 7) // 8 + pad - 1) // pad * pad
            rows = []
            for y in range(h):
                line = bytearray(self._data[pos + offsets[i] + y * stride:
                                            pos + offsets[i] + (y + 1) * stride])
                if msb_byte != msb_bit and unit > 1:
                    for k in range(0, len(line), unit):
                        line[k:k + unit] = line[k:k + unit][::-1]
                row = []
                for x in range(w):
                    byte = line[x // 8]
                    bit = (byte >> (7 - x % 8)) if msb_bit else (byte >> (x % 8))
                    row.append(bit & 1)
                rows.append(row)
            glyphs.append(rows)
        return glyphs

    def _read_encodings(self):
        fmt, e, pos = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, _default = struct.unpack_from(e + "hhhhh", self._data, pos)
        pos += 10
        n = (max2 - min2 + 1) * (max1 - min1 + 1)
        idx = struct.unpack_from(e + f"{n}H", self._data, pos)
        enc = {}
        k = 0
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                if idx[k] != 0xFFFF:
                    enc[(b1 << 8) | b2] = idx[k]
                k += 1
        return enc
