"""Small readers and writers of the picture and sound files the asset tools take:
PNG (8-bit, every colour type), GIF (animated, with disposal), WAV (PCM).
Pixels are returned as RGBA bytes, rows top to bottom."""

import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class FormatError(ValueError):
    pass


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _samples(row, count, depth):
    """The row's samples as 8-bit values (16-bit samples keep their high byte)."""
    if depth == 8:
        return list(row[:count])
    if depth == 16:
        return list(row[0 : 2 * count : 2])
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    return [(row[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & mask for i in range(count)]


def read_png(path):
    """(width, height, rgba bytes) of an 8-bit PNG without interlacing."""
    data = read_bytes(path)
    if not data.startswith(PNG_SIGNATURE):
        raise FormatError(f"{path}: not a PNG")
    pos, idat, palette, trns = 8, b"", None, None
    width = height = depth = colour = None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth not in (1, 2, 4, 8, 16) or interlace:
                raise FormatError(f"{path}: only non-interlaced PNGs are taken")
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None:
        raise FormatError(f"{path}: unknown colour type {colour}")
    raw = zlib.decompress(idat)
    stride = (width * channels * depth + 7) // 8
    unit = max(1, channels * depth // 8)  # bytes a filter looks back
    rows, prior = [], bytearray(stride)
    for y in range(height):
        at = y * (stride + 1)
        kind, row = raw[at], bytearray(raw[at + 1 : at + 1 + stride])
        for x in range(stride):
            left = row[x - unit] if x >= unit else 0
            up = prior[x]
            up_left = prior[x - unit] if x >= unit else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                row[x] = (row[x] + _paeth(left, up, up_left)) & 0xFF
        rows.append(_samples(bytes(row), width * channels, depth))
        prior = row
    if colour == 0 and depth < 8:
        scale = 255 // ((1 << depth) - 1)
        rows = [[v * scale for v in row] for row in rows]
        if trns and len(trns) >= 2:
            trns = b"\x00" + bytes((trns[1] * scale,))
    out = bytearray()
    for row in rows:
        for x in range(width):
            px = bytes(row[x * channels : (x + 1) * channels])
            if colour == 0:
                alpha = 0 if trns and len(trns) >= 2 and depth != 16 and px[0] == trns[1] else 255
                out += bytes((px[0], px[0], px[0], alpha))
            elif colour == 2:
                out += px + b"\xff"
            elif colour == 3:
                i = px[0]
                rgb = palette[3 * i : 3 * i + 3]
                alpha = trns[i] if trns and i < len(trns) else 255
                out += rgb + bytes((alpha,))
            elif colour == 4:
                out += bytes((px[0], px[0], px[0], px[1]))
            else:
                out += px
    return width, height, bytes(out)


def write_png(path, width, height, rgba):
    """Writes RGBA pixels as an 8-bit RGBA PNG."""
    raw = b"".join(b"\x00" + rgba[y * width * 4 : (y + 1) * width * 4] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(PNG_SIGNATURE)
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def _lzw_decode(data, min_code_size, pixel_count):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    size = min_code_size + 1
    table = [bytes((i,)) for i in range(clear)] + [b"", b""]
    out, prev = bytearray(), None
    bits = value = 0
    for byte in data:
        value |= byte << bits
        bits += 8
        while bits >= size:
            code = value & ((1 << size) - 1)
            value >>= size
            bits -= size
            if code == clear:
                size = min_code_size + 1
                table = table[: clear + 2]
                prev = None
                continue
            if code == end:
                return bytes(out[:pixel_count])
            if code < len(table):
                entry = table[code]
                if prev is not None:
                    table.append(prev + entry[:1])
            elif prev is not None and code == len(table):
                entry = prev + prev[:1]
                table.append(entry)
            else:
                raise FormatError("bad LZW code in GIF")
            out += entry
            prev = entry
            if len(table) == (1 << size) and size < 12:
                size += 1
    return bytes(out[:pixel_count])


def read_gif(path):
    """(width, height, [(rgba bytes, delay in ms), ...]) with each frame composed."""
    data = read_bytes(path)
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        raise FormatError(f"{path}: not a GIF")
    width, height, flags, background, _ = struct.unpack("<HHBBB", data[6:13])
    pos = 13
    global_palette = None
    if flags & 0x80:
        n = 2 << (flags & 7)
        global_palette = data[pos : pos + 3 * n]
        pos += 3 * n
    canvas = bytearray(width * height * 4)
    frames, delay, transparent, disposal = [], 100, None, 0
    while pos < len(data):
        block = data[pos]
        pos += 1
        if block == 0x3B:
            break
        if block == 0x21:
            label = data[pos]
            pos += 1
            if label == 0xF9:
                size = data[pos]
                packed, delay_cs, index = struct.unpack("<BHB", data[pos + 1 : pos + 5])
                delay = delay_cs * 10
                transparent = index if packed & 1 else None
                disposal = (packed >> 2) & 7
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            continue
        if block != 0x2C:
            raise FormatError(f"{path}: unknown block {block:#x}")
        left, top, w, h, flags = struct.unpack("<HHHHB", data[pos : pos + 9])
        pos += 9
        palette = global_palette
        if flags & 0x80:
            n = 2 << (flags & 7)
            palette = data[pos : pos + 3 * n]
            pos += 3 * n
        if flags & 0x40:
            raise FormatError(f"{path}: interlaced frames are not taken")
        min_code_size = data[pos]
        pos += 1
        lzw = bytearray()
        while data[pos]:
            lzw += data[pos + 1 : pos + 1 + data[pos]]
            pos += data[pos] + 1
        pos += 1
        indices = _lzw_decode(bytes(lzw), min_code_size, w * h)
        before = bytes(canvas)
        for i, index in enumerate(indices):
            if index == transparent:
                continue
            x, y = left + i % w, top + i // w
            if x < width and y < height:
                at = (y * width + x) * 4
                canvas[at : at + 4] = palette[3 * index : 3 * index + 3] + b"\xff"
        frames.append((bytes(canvas), delay))
        if disposal == 2:
            for y in range(top, min(top + h, height)):
                for x in range(left, min(left + w, width)):
                    at = (y * width + x) * 4
                    canvas[at : at + 4] = b"\x00\x00\x00\x00"
        elif disposal == 3:
            canvas = bytearray(before)
        delay, transparent, disposal = 100, None, 0
    return width, height, frames


def read_wav(path):
    """(sample rate, channels, [samples of channel 0, ...]) as signed 16-bit values."""
    data = read_bytes(path)
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise FormatError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        kind, length = struct.unpack("<4sI", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 8 + length + (length & 1)
        if kind == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            samples = body
    if not fmt or samples is None:
        raise FormatError(f"{path}: no format or data chunk")
    encoding, channels, rate, _, _, bits = fmt
    if encoding != 1 or bits not in (8, 16):
        raise FormatError(f"{path}: only 8- and 16-bit PCM is taken")
    if bits == 16:
        values = list(struct.unpack(f"<{len(samples) // 2}h", samples[: len(samples) // 2 * 2]))
    else:
        values = [(b - 128) << 8 for b in samples]
    per_channel = [values[c::channels] for c in range(channels)]
    return rate, channels, per_channel


def _lzw_encode(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    bits = value = 0
    size = min_code_size + 1

    def emit(code):
        nonlocal bits, value
        value |= code << bits
        bits += size
        while bits >= 8:
            out.append(value & 0xFF)
            value >>= 8
            bits -= 8

    table = {bytes((i,)): i for i in range(clear)}
    next_code = end + 1
    emit(clear)
    prefix = b""
    for index in indices:
        candidate = prefix + bytes((index,))
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes((i,)): i for i in range(clear)}
            next_code = end + 1
            size = min_code_size + 1
        prefix = bytes((index,))
    if prefix:
        emit(table[prefix])
    emit(end)
    if bits:
        out.append(value & 0xFF)
    return bytes(out)


def write_gif(path, width, height, frames, delay_ms):
    """Writes RGB frames (bytes of width*height*3) as an animated GIF with one
    global palette; the frames together may use at most 256 colours."""
    colours = {}
    indexed = []
    for rgb in frames:
        row = bytearray(width * height)
        for i in range(width * height):
            c = rgb[3 * i : 3 * i + 3]
            if c not in colours:
                if len(colours) == 256:
                    raise ValueError(f"{path}: more than 256 colours")
                colours[c] = len(colours)
            row[i] = colours[c]
        indexed.append(bytes(row))
    palette = b"".join(colours) + b"\x00\x00\x00" * (256 - len(colours))
    with open(path, "wb") as f:
        f.write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette)
        for row in indexed:
            f.write(b"\x21\xF9\x04" + struct.pack("<BHB", 0, max(1, delay_ms // 10), 0) + b"\x00")
            f.write(b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x08")
            data = _lzw_encode(row, 8)
            for i in range(0, len(data), 255):
                chunk = data[i : i + 255]
                f.write(bytes((len(chunk),)) + chunk)
            f.write(b"\x00")
        f.write(b"\x3B")
