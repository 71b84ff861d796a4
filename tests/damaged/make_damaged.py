#!/usr/bin/env python3
"""Generates damaged and odd-but-valid picture files of every readable type, with a
manifest of what loading each must give. Python standard library only; every file is
made here from scratch, the HEIF, AVIF and JPEG XL ones with Debian's encoders (heif-enc,
avifenc, cjxl), whose absence is an error.

    make_damaged.py OUTDIR        writes OUTDIR/<case>.<ext> and OUTDIR/manifest.json

Manifest entries: {"file", "expect", "why", ...}
  expect "valid":  must load; "alts" lists the acceptable results, each with "size" [w, h]
                   and "pixels" [[x, y, r, g, b], ...] checked within "tol".
  expect "any":    must load to some picture of at least 1 x 1 (vector formats whose
                   rendered size is the reader's choice); "center" [r, g, b], when given,
                   is the colour of the middle pixel.
  expect "error":  must be refused with an error.
  expect "either": an error or a picture; never a crash, hang or oversized allocation.
Every case must also stay within the memory limit the harness sets (LIMIT_MB).
A case with "known_fault" shows a reported fault that is not fixed yet: the harnesses skip
it unless LUMARET_DAMAGED_KNOWN=1 is set.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

LIMIT_MB = 64  # the picture memory limit the harnesses run with
BOMB_SIDE = 60000  # 60000 x 60000 x 3 bytes: far beyond the limit

# ----------------------------------------------------------------------------- pictures

RED, GREEN, BLUE, WHITE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)
YELLOW, GRAY = (255, 255, 0), (128, 128, 128)


def quadrants(w, h, colors=(RED, GREEN, BLUE, WHITE)):
    """Rows of (r, g, b): top-left, top-right, bottom-left, bottom-right in four colours."""
    return [[colors[(1 if x >= w // 2 else 0) + (2 if y >= h // 2 else 0)] for x in range(w)] for y in range(h)]


def quadrant_pixels(w, h, colors=(RED, GREEN, BLUE, WHITE)):
    pts = [(1, 1), (w - 2, 1), (1, h - 2), (w - 2, h - 2)]
    px = []
    for x, y in pts:
        c = colors[(1 if x >= w // 2 else 0) + (2 if y >= h // 2 else 0)]
        px.append([x, y, *c])
    return px


# ---------------------------------------------------------------------------------- BMP


def bmp(rows, bpp=24, palette=None, indices=None, top_down=False, alpha=None, v5=False, width=None, height=None):
    h = len(rows) if rows is not None else len(indices)
    w = len(rows[0]) if rows is not None else len(indices[0])
    stride = ((w * bpp + 31) // 32) * 4
    data = bytearray()
    order = range(h) if top_down else range(h - 1, -1, -1)
    for y in order:
        line = bytearray()
        if bpp == 24:
            for r, g, b in rows[y]:
                line += bytes((b, g, r))
        elif bpp == 32:
            for x, (r, g, b) in enumerate(rows[y]):
                line += bytes((b, g, r, alpha[y][x] if alpha else 255))
        else:
            bits = 0
            nbits = 0
            for i in indices[y]:
                bits = (bits << bpp) | i
                nbits += bpp
                while nbits >= 8:
                    line.append((bits >> (nbits - 8)) & 0xFF)
                    nbits -= 8
            if nbits:
                line.append((bits << (8 - nbits)) & 0xFF)
        line += b"\0" * (stride - len(line))
        data += line
    pal = b""
    if palette:
        pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    hw = w if width is None else width
    hh = (-h if top_down else h) if height is None else height
    if v5:
        header = struct.pack("<IiiHHIIiiII", 124, hw, hh, 1, bpp, 3, len(data), 2835, 2835, 0, 0)
        header += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
        header += b"BGRs" + b"\0" * 36 + struct.pack("<III", 0, 0, 0) + struct.pack("<IIII", 4, 0, 0, 0)
    else:
        header = struct.pack("<IiiHHIIiiII", 40, hw, hh, 1, bpp, 0, len(data), 2835, 2835,
                             len(palette) if palette else 0, 0)
    off = 14 + len(header) + len(pal)
    return b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + header + pal + bytes(data)


# ---------------------------------------------------------------------------------- PNG


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(rows, color_type=2, depth=8, palette=None, trns=None, alpha=None, interlace=False, gray=None,
        indices=None, ihdr_size=None, raw=None):
    h = len(rows) if rows is not None else len(indices if indices is not None else gray)
    w = len(rows[0]) if rows is not None else len((indices if indices is not None else gray)[0])

    def pixel_bytes(x, y):
        if color_type == 3:
            return bytes((indices[y][x],))
        if color_type == 0:
            v = gray[y][x]
            return struct.pack(">H", v * 257) if depth == 16 else bytes((v,))
        vals = list(rows[y][x]) + ([alpha[y][x]] if color_type == 6 else [])
        if depth == 16:
            return b"".join(struct.pack(">H", v * 257) for v in vals)
        return bytes(vals)

    def scan(xs, ys):
        out = bytearray()
        for y in ys:
            out.append(0)
            for x in xs:
                out += pixel_bytes(x, y)
        return out

    if raw is not None:
        data = raw
    elif not interlace:
        data = scan(range(w), range(h))
    else:
        data = bytearray()
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                               (0, 1, 1, 2)):
            xs, ys = range(x0, w, dx), range(y0, h, dy)
            if len(xs) and len(ys):
                data += scan(xs, ys)
    iw, ih = ihdr_size if ihdr_size else (w, h)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", iw, ih, depth, color_type, 0, 0,
                                                                1 if interlace else 0))
    if palette:
        out += png_chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += png_chunk(b"tRNS", bytes(trns))
    out += png_chunk(b"IDAT", zlib.compress(bytes(data), 9)) + png_chunk(b"IEND", b"")
    return out


# ---------------------------------------------------------------------------------- GIF


def gif(indices, palette, screen=None, frames=1):
    h, w = len(indices), len(indices[0])
    sw, sh = screen if screen else (w, h)
    bits = max(2, math.ceil(math.log2(max(2, len(palette)))))
    pal = b"".join(bytes(c) for c in palette) + b"\0" * (3 * (2 ** bits - len(palette)))
    out = b"GIF89a" + struct.pack("<HHBBB", sw, sh, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0) + pal
    for _ in range(frames):
        out += b"," + struct.pack("<HHHHB", 0, 0, w, h, 0) + bytes((bits,)) + gif_lzw(
            [i for row in indices for i in row], bits) + b"\0"
    return out + b";"


def gif_lzw(pixels, min_size):
    """Every pixel as a literal code; a clear code before the table would widen the codes."""
    clear, end, size = 1 << min_size, (1 << min_size) + 1, min_size + 1
    codes = [clear]
    since = 0
    for p in pixels:
        if since >= (1 << size) - (1 << min_size) - 3:
            codes.append(clear)
            since = 0
        codes.append(p)
        since += 1
    codes.append(end)
    acc = nbits = 0
    stream = bytearray()
    for c in codes:
        acc |= c << nbits
        nbits += size
        while nbits >= 8:
            stream.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        stream.append(acc & 0xFF)
    out = bytearray()
    for i in range(0, len(stream), 255):
        block = stream[i:i + 255]
        out += bytes((len(block),)) + block
    return bytes(out)


# ---------------------------------------------------------------------------------- PPM


def ppm(rows, maxval=255, ascii_form=False, header=None):
    h, w = len(rows), len(rows[0])
    head = header if header is not None else ("P3" if ascii_form else "P6") + f"\n{w} {h}\n{maxval}\n"
    if ascii_form:
        body = "\n".join(" ".join(f"{c * maxval // 255}" for px in row for c in px) for row in rows) + "\n"
        return head.encode() + body.encode()
    if maxval > 255:
        body = b"".join(struct.pack(">H", c * 257) for row in rows for px in row for c in px)
    else:
        body = bytes(c for row in rows for px in row for c in px)
    return head.encode() + body


def pgm(gray, maxval=255):
    h, w = len(gray), len(gray[0])
    if maxval > 255:
        return f"P5\n{w} {h}\n{maxval}\n".encode() + b"".join(struct.pack(">H", v * 257) for row in gray for v in row)
    return f"P5\n{w} {h}\n255\n".encode() + bytes(v for row in gray for v in row)


def pbm(bits, ascii_form=False):
    """bits: rows of 0 (white) and 1 (black)."""
    h, w = len(bits), len(bits[0])
    if ascii_form:
        return f"P1\n{w} {h}\n".encode() + "\n".join(" ".join(str(b) for b in row) for row in bits).encode() + b"\n"
    out = bytearray(f"P4\n{w} {h}\n".encode())
    for row in bits:
        for i in range(0, w, 8):
            byte = 0
            for k in range(8):
                byte = (byte << 1) | (row[i + k] if i + k < w else 0)
            out.append(byte)
    return bytes(out)


# --------------------------------------------------------------------------------- TIFF


def tiff(pages, big_endian=False):
    """pages: list of dicts with w, h, spp, bps, photometric, data (bytes), colormap (list) or None,
    and optional overrides {tag: value} for the header fields."""
    e = ">" if big_endian else "<"
    out = bytearray((b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 0))
    ifd_offsets = []
    blobs = []
    for page in pages:
        # pixel data first, then the IFD
        data_off = len(out)
        out += page["data"]
        if len(out) % 2:
            out += b"\0"
        extra = bytearray()
        entries = []

        def add(tag, typ, values):
            fmt = {3: "H", 4: "I"}[typ]
            size = struct.calcsize(fmt) * len(values)
            entries.append((tag, typ, values, fmt, size))

        ov = page.get("override", {})
        add(256, 4, [ov.get(256, page["w"])])
        add(257, 4, [ov.get(257, page["h"])])
        add(258, 3, [page["bps"]] * page["spp"])
        add(259, 3, [1])
        add(262, 3, [page["photometric"]])
        add(273, 4, [data_off])
        add(277, 3, [page["spp"]])
        add(278, 4, [ov.get(278, page["h"])])
        add(279, 4, [len(page["data"])])
        add(284, 3, [1])
        if page.get("colormap"):
            add(320, 3, page["colormap"])
        entries.sort()
        ifd_off = len(out)
        ifd_offsets.append(ifd_off)
        extra_off = ifd_off + 2 + 12 * len(entries) + 4
        ifd = bytearray(struct.pack(e + "H", len(entries)))
        for tag, typ, values, fmt, size in entries:
            if size <= 4:
                val = struct.pack(e + fmt * len(values), *values) + b"\0" * (4 - size)
            else:
                val = struct.pack(e + "I", extra_off + len(extra))
                extra += struct.pack(e + fmt * len(values), *values)
            ifd += struct.pack(e + "HHI", tag, typ, len(values)) + val
        ifd += b"\0\0\0\0"  # next IFD, patched below
        out += ifd + extra
        blobs.append(ifd_off + 2 + 12 * len(entries))
    struct.pack_into(e + "I", out, 4, ifd_offsets[0])
    for i in range(len(pages) - 1):
        struct.pack_into(e + "I", out, blobs[i], ifd_offsets[i + 1])
    return bytes(out)


def tiff_rgb_page(rows, bps=8, override=None):
    h, w = len(rows), len(rows[0])
    if bps == 16:
        data = b"".join(struct.pack("<H", c * 257) for row in rows for px in row for c in px)
    else:
        data = bytes(c for row in rows for px in row for c in px)
    return {"w": w, "h": h, "spp": 3, "bps": bps, "photometric": 2, "data": data, "override": override or {}}


def tiff_palette_page(indices, palette):
    h, w = len(indices), len(indices[0])
    cmap = [0] * 768
    for i, (r, g, b) in enumerate(palette):
        cmap[i], cmap[256 + i], cmap[512 + i] = r * 257, g * 257, b * 257
    return {"w": w, "h": h, "spp": 1, "bps": 8, "photometric": 3, "data": bytes(i for row in indices for i in row),
            "colormap": cmap}


def tiff_cmyk_page(rows):
    h, w = len(rows), len(rows[0])
    data = bytearray()
    for row in rows:
        for r, g, b in row:
            data += bytes((255 - r, 255 - g, 255 - b, 0))
    return {"w": w, "h": h, "spp": 4, "bps": 8, "photometric": 5, "data": bytes(data)}


# --------------------------------------------------------------------------------- JPEG

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14,
          21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
          60, 61, 54, 47, 55, 62, 63]
DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALS = list(range(12))
AC_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_VALS = [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
    0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
    0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA]
QUANT = 2  # one step for every coefficient: near-lossless, so pixels can be checked


def huff_codes(bits, vals):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[vals[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


DC_CODES, AC_CODES = huff_codes(DC_BITS, DC_VALS), huff_codes(AC_BITS, AC_VALS)


class BitWriter:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc, self.n = 0, 0

    def flush(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def magnitude(v):
    cat = 0 if v == 0 else int(abs(v)).bit_length()
    bits = v if v >= 0 else v + (1 << cat) - 1
    return cat, bits


def fdct(block):
    out = [0.0] * 64
    for u in range(8):
        for v in range(8):
            s = 0.0
            for y in range(8):
                for x in range(8):
                    s += block[y * 8 + x] * math.cos((2 * x + 1) * v * math.pi / 16) * math.cos(
                        (2 * y + 1) * u * math.pi / 16)
            cu = 1 / math.sqrt(2) if u == 0 else 1.0
            cv = 1 / math.sqrt(2) if v == 0 else 1.0
            out[u * 8 + v] = 0.25 * cu * cv * s
    return [int(round(out[ZIGZAG[i]] / QUANT)) for i in range(64)]


def jpeg_blocks(planes, w, h):
    """planes: per component, rows of sample values 0..255. Returns per component the list of
    quantised zigzag blocks in raster order (edges replicated)."""
    bw, bh = (w + 7) // 8, (h + 7) // 8
    result = []
    cache = {}
    for plane in planes:
        blocks = []
        for by in range(bh):
            for bx in range(bw):
                block = [plane[min(by * 8 + y, h - 1)][min(bx * 8 + x, w - 1)] - 128 for y in range(8) for x in
                         range(8)]
                key = tuple(block)
                if key not in cache:
                    cache[key] = fdct(block) if len(set(block)) > 1 else [int(round(block[0] * 8 / QUANT))] + [0] * 63
                blocks.append(cache[key])
        result.append(blocks)
    return result


def encode_ac(bw, blk, ss=1):
    run = 0
    last = max([i for i in range(ss, 64) if blk[i] != 0], default=0)
    for i in range(ss, 64):
        if i > last:
            break
        v = blk[i]
        if v == 0:
            run += 1
            continue
        while run > 15:
            bw.put(*AC_CODES[0xF0])
            run -= 16
        cat, bits = magnitude(v)
        bw.put(*AC_CODES[(run << 4) | cat])
        bw.put(bits, cat)
        run = 0
    if last < 63:
        bw.put(*AC_CODES[0x00])


def jpeg(rows, kind="ycc", progressive=False, sof_size=None, gray=None):
    h = len(rows) if rows is not None else len(gray)
    w = len(rows[0]) if rows is not None else len(gray[0])
    if kind == "gray":
        planes = [gray]
    elif kind == "cmyk":  # Adobe convention: inverted CMYK, here K = 0 (stored 255)
        planes = [[[px[c] for px in row] for row in rows] for c in range(3)] + [[[255] * w for _ in range(h)]]
    else:
        def ycc(px, c):
            r, g, b = px
            y = 0.299 * r + 0.587 * g + 0.114 * b
            return max(0, min(255, int(round(
                (y, 128 + (b - y) / 1.772, 128 + (r - y) / 1.402)[c]))))
        planes = [[[ycc(px, c) for px in row] for row in rows] for c in range(3)]
    ncomp = len(planes)
    blocks = jpeg_blocks(planes, w, h)
    seg = lambda marker, data: bytes((0xFF, marker)) + struct.pack(">H", len(data) + 2) + data  # noqa: E731
    out = b"\xFF\xD8"
    if kind == "cmyk":
        out += seg(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
    else:
        out += seg(0xE0, b"JFIF\0" + struct.pack(">BBBHHBB", 1, 1, 0, 1, 1, 0, 0))
    out += seg(0xDB, bytes((0,)) + bytes([QUANT] * 64))
    sw, sh = sof_size if sof_size else (w, h)
    sof = struct.pack(">BHHB", 8, sh, sw, ncomp) + b"".join(bytes((c + 1, 0x11, 0)) for c in range(ncomp))
    out += seg(0xC2 if progressive else 0xC0, sof)
    out += seg(0xC4, bytes((0x00,)) + bytes(DC_BITS) + bytes(DC_VALS))
    out += seg(0xC4, bytes((0x10,)) + bytes(AC_BITS) + bytes(AC_VALS))
    nblocks = len(blocks[0])
    if not progressive:
        out += seg(0xDA, bytes((ncomp,)) + b"".join(bytes((c + 1, 0x00)) for c in range(ncomp)) + bytes((0, 63, 0)))
        bw, pred = BitWriter(), [0] * ncomp
        for i in range(nblocks):
            for c in range(ncomp):
                blk = blocks[c][i]
                cat, bits = magnitude(blk[0] - pred[c])
                pred[c] = blk[0]
                bw.put(*DC_CODES[cat])
                bw.put(bits, cat)
                encode_ac(bw, blk)
        out += bw.flush()
    else:
        # Spectral selection only: one interleaved DC scan, then one AC scan per component.
        out += seg(0xDA, bytes((ncomp,)) + b"".join(bytes((c + 1, 0x00)) for c in range(ncomp)) + bytes((0, 0, 0)))
        bw, pred = BitWriter(), [0] * ncomp
        for i in range(nblocks):
            for c in range(ncomp):
                cat, bits = magnitude(blocks[c][i][0] - pred[c])
                pred[c] = blocks[c][i][0]
                bw.put(*DC_CODES[cat])
                bw.put(bits, cat)
        out += bw.flush()
        for c in range(ncomp):
            out += seg(0xDA, bytes((1, c + 1, 0x00, 1, 63, 0)))
            bw = BitWriter()
            for blk in blocks[c]:
                encode_ac(bw, blk)
            out += bw.flush()
    return out + b"\xFF\xD9"


# --------------------------------------------------------------------------------- WebP


class LsbWriter:
    def __init__(self):
        self.acc, self.n, self.out = 0, 0, bytearray()

    def put(self, value, length):
        self.acc |= value << self.n
        self.n += length
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def flush(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def webp_lossless(w, h, red, blue, greens, green_of=None, header_size=None):
    """Lossless stream with only simple prefix codes: red, blue and alpha fixed, green one of
    two values (one bit per pixel). green_of(x, y) -> index 0 or 1 into sorted greens."""
    bw = LsbWriter()
    hw, hh = header_size if header_size else (w, h)
    bw.put(0x2F, 8)
    bw.put(hw - 1, 14)
    bw.put(hh - 1, 14)
    bw.put(0, 1)  # alpha not used
    bw.put(0, 3)  # version
    bw.put(0, 1)  # no transform
    bw.put(0, 1)  # no colour cache
    bw.put(0, 1)  # no meta prefix codes

    def simple(symbols):
        bw.put(1, 1)
        bw.put(len(symbols) - 1, 1)
        bw.put(1, 1)  # first symbol in 8 bits
        bw.put(symbols[0], 8)
        if len(symbols) == 2:
            bw.put(symbols[1], 8)

    g = sorted(greens)
    simple(g)
    simple([red])
    simple([blue])
    simple([255])
    simple([0])
    if len(g) == 2:
        for y in range(h):
            for x in range(w):
                bw.put(green_of(x, y), 1)
    body = bw.flush()
    chunk = b"VP8L" + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def webp_vp8x_bomb():
    # Extended header declaring a 16777216 x 16777216 canvas, then a tiny lossless image.
    inner = webp_lossless(4, 4, 10, 20, [30])[12:]
    vp8x = b"VP8X" + struct.pack("<I", 10) + b"\0\0\0\0" + (0xFFFFFF).to_bytes(3, "little") * 2
    return b"RIFF" + struct.pack("<I", 4 + len(vp8x) + len(inner)) + b"WEBP" + vp8x + inner


# ------------------------------------------------------------------------------ ICO/CUR


def ico_dib(rows, alpha=None):
    h, w = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, alpha[y][x] if alpha else 255)) for y in range(h - 1, -1, -1) for x, (r, g, b) in
                   enumerate(rows[y]))
    and_stride = ((w + 31) // 32) * 4
    return header + xor + b"\0" * (and_stride * h)


def ico_dib24(rows, mask):
    """A 24-bit icon image; mask rows of 1 where the AND mask makes the pixel transparent."""
    h, w = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = ((w * 24 + 31) // 32) * 4
    xor = b"".join(b"".join(bytes((b, g, r)) for r, g, b in rows[y]).ljust(stride, b"\0") for y in range(h - 1, -1, -1))
    and_stride = ((w + 31) // 32) * 4
    bits = b""
    for y in range(h - 1, -1, -1):
        row = bytearray(and_stride)
        for x in range(w):
            if mask[y][x]:
                row[x // 8] |= 0x80 >> (x % 8)
        bits += bytes(row)
    return header + xor + bits


def ico(images, entry_sizes=None, bpp=32):
    """images: list of (w, h, data bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    off = 6 + 16 * len(images)
    body = b""
    for i, (w, h, data) in enumerate(images):
        ew, eh = entry_sizes[i] if entry_sizes else (w, h)
        out += struct.pack("<BBBBHHII", ew % 256, eh % 256, 0, 0, 1, bpp, len(data), off + len(body))
        body += data
    return out + body


# ------------------------------------------------------------------------------ WMF/EMF


def wmf(placeable=True, bbox=(0, 0, 64, 48), inch=96, magic=0x9AC6CDD7, max_record=7):
    recs = b""

    def rec(func, *params):
        return struct.pack("<IH", 3 + len(params), func) + struct.pack("<" + "h" * len(params), *params)

    recs += rec(0x020B, 0, 0)  # SetWindowOrg
    recs += rec(0x020C, bbox[3] - bbox[1], bbox[2] - bbox[0])  # SetWindowExt (y, x)
    recs += struct.pack("<IH", 7, 0x02FC) + struct.pack("<HIH", 0, 0x000000FF, 0)  # CreateBrushIndirect red
    recs += rec(0x012D, 0)  # SelectObject 0
    recs += rec(0x041B, bbox[3], bbox[2], 0, 0)  # Rectangle (bottom, right, top, left)
    recs += rec(0x0000)  # EOF
    header = struct.pack("<HHHIHIH", 1, 9, 0x0300, (18 + len(recs)) // 2, 1, max_record, 0)
    out = header + recs
    if placeable:
        p = struct.pack("<IHhhhhHI", magic, 0, *bbox, inch, 0)
        chk = 0
        for i in range(0, 20, 2):
            chk ^= struct.unpack_from("<H", p, i)[0]
        out = p + struct.pack("<H", chk) + out
    return out


def emf(bounds=(0, 0, 63, 47), frame=(0, 0, 1693, 1270), signature=0x464D4520, description=(0, 0)):
    # CreateBrushIndirect: ihBrush 1, style solid, colour red, hatch 0
    recs = [struct.pack("<IIIIII", 39, 24, 1, 0, 0x000000FF, 0),
            struct.pack("<III", 37, 12, 1),  # SelectObject 1
            struct.pack("<II", 43, 24) + struct.pack("<iiii", *bounds),  # Rectangle
            struct.pack("<IIIII", 14, 20, 0, 16, 20)]  # EOF
    body = b"".join(recs)
    hdr_size = 108
    total = hdr_size + len(body)
    header = struct.pack("<II", 1, hdr_size) + struct.pack("<iiii", *bounds) + struct.pack("<iiii", *frame)
    header += struct.pack("<IIIIHHIII", signature, 0x10000, total, 1 + len(recs), 2, 0, *description, 0)
    header += struct.pack("<ii", 1024, 768) + struct.pack("<ii", 320, 240)
    header += struct.pack("<III", 0, 0, 0) + struct.pack("<ii", 320000, 240000)
    return header + body


# ---------------------------------------------------------------------------------- ICC

D50 = (0.9642, 1.0, 0.8249)
P3 = ((0.680, 0.320), (0.265, 0.690), (0.150, 0.060), (0.3127, 0.3290))  # Display P3, D65


def _mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def _mat_inv(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]


def icc_rgb(primaries=P3, description="Display P3 test profile"):
    """A version 2 matrix/curve ICC profile of the primaries (xy of red, green, blue, white)
    with the sRGB transfer curve: colourants adapted to D50 by the Bradford transform."""
    xyz = lambda x, y: (x / y, 1.0, (1 - x - y) / y)  # noqa: E731
    cols = [xyz(*p) for p in primaries[:3]]
    white = xyz(*primaries[3])
    m = [[cols[j][i] for j in range(3)] for i in range(3)]
    s = [sum(_mat_inv(m)[i][k] * white[k] for k in range(3)) for i in range(3)]
    rgb_to_xyz = [[m[i][j] * s[j] for j in range(3)] for i in range(3)]
    brad = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
    cone_src = [sum(brad[i][k] * white[k] for k in range(3)) for i in range(3)]
    cone_dst = [sum(brad[i][k] * D50[k] for k in range(3)) for i in range(3)]
    scale = [[cone_dst[i] / cone_src[i] if i == j else 0 for j in range(3)] for i in range(3)]
    adapted = _mat_mul(_mat_mul(_mat_mul(_mat_inv(brad), scale), brad), rgb_to_xyz)
    s15 = lambda v: struct.pack(">i", int(round(v * 65536)))  # noqa: E731
    xyz_tag = lambda v: b"XYZ \0\0\0\0" + b"".join(s15(c) for c in v)  # noqa: E731
    text = description.encode() + b"\0"
    tags = [(b"desc", b"desc\0\0\0\0" + struct.pack(">I", len(text)) + text + b"\0" * 79),
            (b"wtpt", xyz_tag(D50))]
    for i, sig in enumerate((b"rXYZ", b"gXYZ", b"bXYZ")):
        tags.append((sig, xyz_tag([adapted[r][i] for r in range(3)])))
    curve = b"para\0\0\0\0" + struct.pack(">HH", 3, 0) + b"".join(
        s15(v) for v in (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045))
    tags += [(b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve)]
    table, body = b"", b""
    offset = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        data += b"\0" * (-len(data) % 4)
        table += sig + struct.pack(">II", offset + len(body), len(data))
        body += data
    size = offset + len(body)
    header = struct.pack(">I", size) + b"\0" * 4 + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ " + \
        struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 24 + b"\0" * 4 + \
        b"".join(s15(c) for c in D50) + b"\0" * 48
    return header + struct.pack(">I", len(tags)) + table + body


def png_with_icc(data, icc):
    """The PNG with an iCCP chunk holding the profile, after its IHDR."""
    chunk = png_chunk(b"iCCP", b"P3\0\0" + zlib.compress(icc))
    return data[:33] + chunk + data[33:]


def srgb_of(icc, colors):
    """The sRGB values lcms2's transicc gives (perceptual intent) for 8-bit colours in the
    profile: its standard conversion, the reference the reader must match within 4 levels."""
    if shutil.which("transicc") is None:
        raise RuntimeError("transicc is missing: install Debian's liblcms2-utils (scripts/deps.sh)")
    with tempfile.TemporaryDirectory(prefix="lumaret-icc-") as d:
        path = os.path.join(d, "in.icc")
        with open(path, "wb") as f:
            f.write(icc)
        lines = "".join(f"{r} {g} {b}\n" for r, g, b in colors)
        run = subprocess.run(["transicc", "-t0", "-i", path, "-o", "*sRGB", "-n"], input=lines.encode(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if run.returncode != 0:
            raise RuntimeError(f"transicc failed: {run.stderr.decode(errors='replace')[-300:]}")
    values = [float(v) for v in run.stdout.decode().replace("R=", " ").replace("G=", " ").replace("B=", " ").split()
              if v.replace(".", "", 1).replace("-", "", 1).isdigit()]
    if len(values) != 3 * len(colors):
        raise RuntimeError(f"transicc gave {run.stdout.decode()[:300]!r}")
    # Unbounded results, clipped to the 8-bit range as an 8-bit conversion clips them.
    return [tuple(min(255, max(0, int(round(v)))) for v in values[i:i + 3]) for i in range(0, len(values), 3)]


# ---------------------------------------------------------------- HEIF, AVIF, JPEG XL

# The encoders and the Debian packages that bring them (scripts/deps.sh installs them).
ENCODERS = {"heif-enc": "libheif-examples", "avifenc": "libavif-bin", "cjxl": "libjxl-tools"}
_encoded = {}  # (tool, args, input) -> bytes: cases() runs more than once in the suites


def encode(tool, args, source, ext):
    """The file TOOL makes of the PNG bytes SOURCE; args name the input IN and output OUT."""
    key = (tool, tuple(args), source)
    if key in _encoded:
        return _encoded[key]
    if shutil.which(tool) is None:
        raise RuntimeError(f"{tool} is missing: install Debian's {ENCODERS[tool]} (scripts/deps.sh)")
    with tempfile.TemporaryDirectory(prefix="lumaret-enc-") as d:
        src, out = os.path.join(d, "in.png"), os.path.join(d, "out." + ext)
        with open(src, "wb") as f:
            f.write(source)
        cmd = [tool] + [a.replace("IN", src).replace("OUT", out) for a in args]
        run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if run.returncode != 0 or not os.path.exists(out):
            raise RuntimeError(f"{' '.join(cmd)} failed: {run.stderr.decode(errors='replace')[-400:]}")
        with open(out, "rb") as f:
            _encoded[key] = f.read()
    return _encoded[key]


def heic(source, lossless=True, extra=()):
    mode = ["-L", "-p", "chroma=444", "--matrix_coefficients=0"] if lossless else ["-q", "90"]
    return encode("heif-enc", mode + list(extra) + ["-o", "OUT", "IN"], source, "heic")


def avif(source, lossless=True, extra=()):
    mode = ["-l"] if lossless else ["--min", "10", "--max", "20"]
    return encode("avifenc", ["-s", "8"] + mode + list(extra) + ["IN", "OUT"], source, "avif")


def jxl(source, lossless=True, extra=()):
    return encode("cjxl", ["IN", "OUT", "-d", "0" if lossless else "1", "-e", "3"] + list(extra), source, "jxl")


def patch_ispe(data, w, h):
    """The HEIF's image size property ('ispe', after its version and flags) set to w x h."""
    at = data.find(b"ispe")
    if at < 0:
        raise RuntimeError("no ispe box in the encoder's HEIF output")
    out = bytearray(data)
    struct.pack_into(">II", out, at + 8, w, h)
    return bytes(out)


def patch_grid(data, rows, cols, w, h, new_w, new_h):
    """The HEIF's grid descriptor (version 0, 16-bit sizes: rows - 1, columns - 1, output
    width and height) set to an output of new_w x new_h, its 'ispe' left as it was: a header
    that understates the picture."""
    descriptor = struct.pack(">BBBBHH", 0, 0, rows - 1, cols - 1, w, h)
    at = data.find(descriptor)
    if at < 0 or data.find(descriptor, at + 1) >= 0:
        raise RuntimeError("no single grid descriptor in the encoder's output")
    return data[:at] + struct.pack(">BBBBHH", 0, 0, rows - 1, cols - 1, new_w, new_h) + data[at + 8:]


def heif_add_irot(data, angle):
    """The HEIF with an 'irot' property (angle quarter turns anticlockwise) given to its primary
    item: the box appended to 'ipco', an essential association in 'ipma', the sizes of the
    boxes around them and the file offsets in 'iloc' (data in 'mdat' moves) updated."""
    def find(box, start=0):
        at = data.find(box, start)
        if at < 4:
            raise RuntimeError(f"no {box!r} box in the encoder's HEIF output")
        return at - 4  # the box's start: its size comes first
    primary = struct.unpack_from(">H", data, find(b"pitm") + 12)[0]
    ipco, ipma, iloc = find(b"ipco"), find(b"ipma"), find(b"iloc")
    # ipco's properties are counted to index the new one.
    count, i, ipco_end = 0, ipco + 8, ipco + struct.unpack_from(">I", data, ipco)[0]
    while i < ipco_end:
        count, i = count + 1, i + struct.unpack_from(">I", data, i)[0]
    out = bytearray(data)
    if out[ipma + 8] != 0 or struct.unpack_from(">I", out, ipma + 8)[0] & 1:
        raise RuntimeError("ipma with 16-bit item or property numbers")
    entries, j = struct.unpack_from(">I", out, ipma + 12)[0], ipma + 16
    for _ in range(entries):
        item, n = struct.unpack_from(">HB", out, j)
        if item == primary:
            out[j + 2] = n + 1
            out[j + 3 + n:j + 3 + n] = bytes((0x80 | (count + 1),))
            break
        j += 3 + n
    else:
        raise RuntimeError("the primary item has no property associations")
    out[ipco_end:ipco_end] = struct.pack(">I4sB", 9, b"irot", angle & 3)  # before ipma: ipma moves on by 9
    delta = 10
    for at, grown in ((find(b"meta"), delta), (find(b"iprp"), delta), (ipco, 9), (ipma + 9, 1)):
        struct.pack_into(">I", out, at, struct.unpack_from(">I", out, at)[0] + grown)
    # iloc (before ipco, so not moved): item offsets into the file's data move by delta.
    version = out[iloc + 8]
    sizes = out[iloc + 12] << 8 | out[iloc + 13]
    off_size, len_size, base_size, index_size = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15, sizes & 15
    if version > 1 or off_size not in (0, 4, 8) or base_size not in (0, 4, 8):
        raise RuntimeError("unexpected iloc layout")
    k = iloc + 16
    items = struct.unpack_from(">H", out, iloc + 14)[0]
    fmt = {4: ">I", 8: ">Q"}
    for _ in range(items):
        k += 2  # item ID
        method = 0
        if version == 1:
            method = struct.unpack_from(">H", out, k)[0] & 15
            k += 2
        k += 2  # data reference index
        moved = method == 0
        if base_size:
            if moved:
                struct.pack_into(fmt[base_size], out, k, struct.unpack_from(fmt[base_size], out, k)[0] + delta)
            k += base_size
        extents = struct.unpack_from(">H", out, k)[0]
        k += 2
        for _ in range(extents):
            k += index_size if version == 1 else 0
            if moved and not base_size and off_size:
                struct.pack_into(fmt[off_size], out, k, struct.unpack_from(fmt[off_size], out, k)[0] + delta)
            k += off_size + len_size
    return bytes(out)


def jxl_patch_size(data, side):
    """A bare JPEG XL codestream of a square picture coded with the 13-bit size form
    (sides 513 to 8192): its side set to SIDE. Bits are read from the lowest of each byte."""
    if data[:2] != b"\xff\x0a":
        raise RuntimeError("cjxl gave no bare codestream")
    bits = int.from_bytes(data[2:5], "little")
    if bits & 1 or (bits >> 1) & 3 != 1 or (bits >> 16) & 7 != 1:
        raise RuntimeError("unexpected JPEG XL size header")
    bits = (bits & ~(0x1FFF << 3)) | ((side - 1) << 3)
    return data[:2] + bits.to_bytes(3, "little") + data[5:]


def codec_cases(valid):
    """Yields (name, ext, data, entry) for the HEIF, AVIF and JPEG XL readers."""
    q = quadrants(16, 16)
    qp = quadrant_pixels(16, 16)
    alpha_half = [[255 if x < 8 else 0 for x in range(16)] for y in range(16)]
    halves_px = [p for p in qp if p[0] < 8] + [[14, 1, *WHITE], [14, 14, *WHITE]]
    # Mid tones survive a trip through 10 or 16 bits only with correct rounding.
    mid = quadrants(16, 16, ((200, 100, 50), (17, 133, 250), (1, 128, 254), (90, 90, 90)))
    midp = quadrant_pixels(16, 16, ((200, 100, 50), (17, 133, 250), (1, 128, 254), (90, 90, 90)))
    tall = quadrants(16, 8)  # rotated a quarter turn: 8 x 16
    big = [[(30, 60, 90)] * 600 for _ in range(600)]  # 600 x 600: the 13-bit size form
    makers = {"heic": heic, "avif": avif, "jxl": jxl}
    for ext, make in makers.items():
        # heif-enc's lossless mode turns a 255 into 254 in places; its own decoder agrees.
        yield f"good-{ext}", ext, make(png(q)), dict(valid(16, 16, qp, 1 if ext == "heic" else 0),
                                                     why="lossless, 16 x 16")
        yield f"{ext}-lossy", ext, make(png(q), lossless=False), dict(valid(16, 16, qp, 24), why="lossy")
        yield f"{ext}-alpha", ext, make(png(q, 6, alpha=alpha_half)), \
            dict(valid(16, 16, halves_px, 1 if ext == "heic" else 0),
                 why="half transparent: the transparent half comes out white")
    yield "heic-10bit", "heic", heic(png(mid, 2, 16), extra=["-b", "10"]), \
        dict(valid(16, 16, midp, 1), why="10 bits per sample")
    yield "avif-10bit", "avif", avif(png(mid), extra=["-d", "10"]), dict(valid(16, 16, midp, 1), why="10 bits")
    yield "avif-12bit", "avif", avif(png(mid), extra=["-d", "12"]), dict(valid(16, 16, midp, 1), why="12 bits")
    yield "jxl-16bit", "jxl", jxl(png(mid, 2, 16)), dict(valid(16, 16, midp), why="16 bits per sample")
    yield "heic-gray", "heic", heic(png(None, 0, gray=[[x * 16 for x in range(16)] for _ in range(16)]),
                                    lossless=False), \
        dict(valid(16, 16, [[0, 0, 0, 0, 0], [15, 3, 240, 240, 240]], 6), why="monochrome")
    yield "jxl-gray", "jxl", jxl(png(None, 0, gray=[[x * 16 for x in range(16)] for _ in range(16)])), \
        dict(valid(16, 16, [[0, 0, 0, 0, 0], [15, 3, 240, 240, 240]]), why="grey")
    # heif-enc stores a size that is not a multiple of the coding block as a one-cell grid
    # that crops its cell.
    odd = quadrants(13, 7, (RED, GREEN, BLUE, YELLOW))
    yield "heic-grid", "heic", heic(png(odd)), dict(valid(13, 7, quadrant_pixels(13, 7, (RED, GREEN, BLUE, YELLOW)), 1),
                                                    why="13 x 7: a grid item cropping a larger cell")
    # The grid's four 64 x 64 cells put together, each a quadrant of one colour.
    grid = quadrants(128, 128)
    yield "avif-grid", "avif", avif(png(grid), extra=["--grid", "2x2"]), \
        dict(valid(128, 128, quadrant_pixels(128, 128)), why="a 2 x 2 grid of cells")
    # A quarter turn anticlockwise: the top-left red quadrant goes to the bottom left.
    yield "avif-rotated", "avif", avif(png(tall), extra=["--irot", "1"]), \
        dict(valid(8, 16, [[1, 1, *GREEN], [6, 1, *WHITE], [1, 14, *RED], [6, 14, *BLUE]]),
             why="rotated a quarter turn (irot)")
    yield "heic-rotated", "heic", heif_add_irot(heic(png(tall)), 1), \
        dict(valid(8, 16, [[1, 1, *GREEN], [6, 1, *WHITE], [1, 14, *RED], [6, 14, *BLUE]], 1),
             why="rotated a quarter turn (irot added to heif-enc's output)")
    yield "avif-mirrored", "avif", avif(png(q), extra=["--imir", "1"]), \
        dict(valid(16, 16, [[1, 1, *GREEN], [14, 1, *RED], [1, 14, *WHITE], [14, 14, *BLUE]]),
             why="mirrored left to right (imir)")
    yield "jxl-animated", "jxl", encode("cjxl", ["IN", "OUT", "-d", "0", "-e", "1"], gif(
        [[(1 if x >= 8 else 0) + (2 if y >= 8 else 0) for x in range(16)] for y in range(16)],
        [RED, GREEN, BLUE, WHITE], frames=2), "jxl"), dict(valid(16, 16, qp), why="two frames: the first")

    # Display P3 colours with the profile embedded, converted to sRGB as lcms2's transicc does.
    p3_colors = ((200, 100, 50), (17, 133, 250), (1, 128, 254), (90, 90, 90))
    p3 = png_with_icc(png(quadrants(16, 16, p3_colors)), icc_rgb())
    p3_px = [[x, y, *c] for (x, y, *_), c in zip(quadrant_pixels(16, 16, p3_colors), srgb_of(icc_rgb(), p3_colors))]
    yield "p3-png", "png", p3, dict(valid(16, 16, p3_px, 4), why="Display P3 profile: converted to sRGB")
    for ext, make in makers.items():
        yield f"p3-{ext}", ext, make(p3), dict(valid(16, 16, p3_px, 4), why="Display P3 profile: converted to sRGB")

    bomb = lambda why: {"expect": "error", "why": why}  # noqa: E731
    good = {ext: make(png(q)) for ext, make in makers.items()}
    yield "bomb-heic", "heic", patch_ispe(good["heic"], BOMB_SIDE, BOMB_SIDE), bomb("huge size in the ispe property")
    yield "bomb-avif", "avif", patch_ispe(good["avif"], BOMB_SIDE, BOMB_SIDE), bomb("huge size in the ispe property")
    yield "bomb-avif-grid", "avif", patch_grid(avif(png(grid), extra=["--grid", "2x2"]), 2, 2, 128, 128,
                                                     30000, 30000), \
        bomb("grid of 30000 x 30000 behind an image size property of 128 x 128")
    yield "bomb-jxl", "jxl", jxl_patch_size(jxl(png(big)), 8192), bomb("8192 x 8192 in the size header")
    for ext, data in good.items():
        n = len(data)
        for cut in sorted({0, 1, 4, 8, 12, 20, 40, n // 4, n // 2, n - n // 8, n - 2, n - 1}):
            if 0 <= cut < n:
                yield f"truncated-{ext}-{cut}", ext, data[:cut], {"expect": "either" if cut >= n - 2 else "error",
                                                                    "why": f"first {cut} of {n} bytes"}
        bad = bytearray(data)
        at = 4 if ext != "jxl" else 0  # HEIF: the 'ftyp' box type after its size; JPEG XL: its signature
        for i in range(at, at + 4):
            bad[i] ^= 0x5A
        yield f"bad-magic-{ext}", ext, bytes(bad), {"expect": "error", "why": "signature bytes altered"}
    yield "png-as-heic", "heic", png(q), {"expect": "error", "why": "a PNG file named .heic"}
    yield "heic-as-jxl", "jxl", good["heic"], {"expect": "error", "why": "a HEIF file named .jxl"}


# -------------------------------------------------------------------------------- cases


def cases():
    """Yields (name, ext, data, entry)."""
    q = quadrants(16, 16)
    qp = quadrant_pixels(16, 16)
    valid = lambda w, h, px, tol=0: {"expect": "valid", "alts": [{"size": [w, h], "pixels": px}], "tol": tol}  # noqa
    odd = quadrants(13, 7, (RED, GREEN, BLUE, YELLOW))
    oddp = quadrant_pixels(13, 7, (RED, GREEN, BLUE, YELLOW))
    pal = [RED, GREEN, BLUE, WHITE]
    qi = [[(1 if x >= 8 else 0) + (2 if y >= 8 else 0) for x in range(16)] for y in range(16)]
    alpha_half = [[255 if x < 8 else 0 for x in range(16)] for y in range(16)]
    opaque_px = [p for p in qp if p[0] < 8]
    ramp = [[x * 16 for x in range(16)] for _ in range(16)]
    ramp_px = [[0, 0, 0, 0, 0], [15, 3, 240, 240, 240]]
    halves = [[1 if x < 6 else 0 for x in range(13)] for _ in range(7)]  # 13 wide: a partial last byte
    halves_px = [[0, 0, *BLACK], [5, 6, *BLACK], [6, 0, *WHITE], [12, 6, *WHITE]]

    # Known good pictures of every type, which also seed the reader's fuzzer.
    good = {
        "bmp": bmp(q), "png": png(q), "gif": gif(qi, pal), "ppm": ppm(q), "tif": tiff([tiff_rgb_page(q)]),
        "jpg": jpeg(q), "webp": webp_lossless(16, 16, 200, 40, [0, 255], lambda x, y: 1 if y >= 8 else 0),
        "ico": ico([(16, 16, ico_dib(q))]), "wmf": wmf(), "emf": emf(),
        "pgm": pgm(ramp), "pbm": pbm(halves),
    }
    good_entry = {
        "bmp": valid(16, 16, qp), "png": valid(16, 16, qp), "gif": valid(16, 16, qp), "ppm": valid(16, 16, qp),
        "tif": valid(16, 16, qp), "jpg": valid(16, 16, qp, 8), "ico": valid(16, 16, qp),
        "webp": valid(16, 16, [[1, 1, 200, 0, 40], [1, 14, 200, 255, 40]]),
        "wmf": {"expect": "any", "center": RED}, "emf": {"expect": "any", "center": RED},
        "pgm": valid(16, 16, ramp_px), "pbm": valid(13, 7, halves_px),
    }
    for ext, data in good.items():
        yield f"good-{ext}", ext, data, dict(good_entry[ext], why="a small valid picture")

    # Odd but valid pictures that users have.
    yield "bmp-top-down", "bmp", bmp(q, top_down=True), dict(valid(16, 16, qp), why="negative height: rows top first")
    yield "bmp-odd-size", "bmp", bmp(odd), dict(valid(13, 7, oddp), why="13 x 7: padded rows")
    yield "bmp-paletted-8bit", "bmp", bmp(None, 8, pal, qi), dict(valid(16, 16, qp), why="8-bit palette")
    yield "bmp-paletted-4bit", "bmp", bmp(None, 4, pal, qi), dict(valid(16, 16, qp), why="4-bit palette")
    yield "bmp-1bit", "bmp", bmp(None, 1, [BLACK, WHITE], [[1 if x >= 8 else 0 for x in range(16)] for _ in range(16)]), \
        dict(valid(16, 16, [[1, 1, *BLACK], [14, 14, *WHITE]]), why="1-bit")
    yield "bmp-alpha-v5", "bmp", bmp(q, 32, alpha=alpha_half, v5=True), \
        dict(valid(16, 16, opaque_px), why="32-bit with an alpha mask (V5 header); opaque pixels checked")
    yield "bmp-32bit", "bmp", bmp(q, 32), dict(valid(16, 16, qp), why="32-bit, no alpha mask")
    yield "png-rgba", "png", png(q, 6, alpha=alpha_half), dict(valid(16, 16, opaque_px), why="RGBA, half transparent")
    yield "png-paletted", "png", png(None, 3, palette=pal, indices=qi), dict(valid(16, 16, qp), why="palette")
    yield "png-paletted-trns", "png", png(None, 3, palette=pal, indices=qi, trns=[255, 0, 255, 0]), \
        dict(valid(16, 16, [qp[0], qp[2]]), why="palette with transparency")
    yield "png-16bit", "png", png(q, 2, 16), dict(valid(16, 16, qp), why="16 bits per channel")
    yield "png-gray", "png", png(None, 0, gray=[[x * 16 for x in range(16)] for _ in range(16)]), \
        dict(valid(16, 16, [[0, 0, 0, 0, 0], [15, 3, 240, 240, 240]]), why="grayscale")
    yield "png-interlaced", "png", png(odd, interlace=True), dict(valid(13, 7, oddp), why="Adam7 interlace")
    yield "tif-16bit", "tif", tiff([tiff_rgb_page(q, 16)]), dict(valid(16, 16, qp), why="16 bits per sample")
    yield "tiff-multipage", "tiff", tiff([tiff_rgb_page(q), tiff_rgb_page(quadrants(8, 4))]), \
        dict(valid(16, 16, qp), why="two pages: the first is read")
    yield "tif-big-endian", "tif", tiff([tiff_rgb_page(odd)], big_endian=True), \
        dict(valid(13, 7, oddp), why="big-endian byte order, 13 x 7")
    yield "tif-paletted", "tif", tiff([tiff_palette_page(qi, pal)]), dict(valid(16, 16, qp), why="palette")
    yield "tif-cmyk", "tif", tiff([tiff_cmyk_page(q)]), dict(valid(16, 16, qp, 2), why="CMYK separated")
    yield "jpeg-progressive", "jpeg", jpeg(q, progressive=True), dict(valid(16, 16, qp, 8), why="progressive")
    yield "jpg-cmyk", "jpg", jpeg(q, "cmyk"), dict(valid(16, 16, qp, 8), why="Adobe CMYK")
    yield "jpg-gray", "jpg", jpeg(None, "gray", gray=[[x * 16 for x in range(16)] for _ in range(16)]), \
        dict(valid(16, 16, [[0, 0, 0, 0, 0], [15, 3, 240, 240, 240]], 8), why="grayscale")
    yield "jpg-odd-size", "jpg", jpeg(odd), dict(valid(13, 7, [[1, 1, *RED], [11, 5, *YELLOW]], 40),
                                               why="13 x 7: partial blocks")
    yield "gif-two-frames", "gif", gif(qi, pal, frames=2), dict(valid(16, 16, qp), why="animated: first frame")
    yield "ppm-ascii", "ppm", ppm(q, ascii_form=True), dict(valid(16, 16, qp), why="P3 text form")
    yield "ppm-16bit", "ppm", ppm(q, 65535), dict(valid(16, 16, qp), why="maximum value 65535")
    yield "pgm-16bit", "pgm", pgm(ramp, 65535), dict(valid(16, 16, ramp_px), why="maximum value 65535")
    yield "pbm-ascii", "pbm", pbm(halves, ascii_form=True), dict(valid(13, 7, halves_px), why="P1 text form")
    yield "ppm-gray-p5", "ppm", pgm([[x * 16 for x in range(16)] for _ in range(16)]), \
        dict(valid(16, 16, [[15, 3, 240, 240, 240]]), why="P5 gray under .ppm")
    blue = [[BLUE] * 32 for _ in range(32)]
    yield "ico-several-sizes", "ico", ico([(16, 16, ico_dib([[RED] * 16] * 16)), (32, 32, ico_dib(blue)),
                                           (48, 48, png([[GREEN] * 48] * 48))]), \
        {"expect": "valid", "tol": 0, "why": "16, 32 and 48 (PNG) pixel images in one icon",
         "alts": [{"size": [16, 16], "pixels": [[3, 3, *RED]]}, {"size": [32, 32], "pixels": [[3, 3, *BLUE]]},
                  {"size": [48, 48], "pixels": [[3, 3, *GREEN]]}]}
    yield "ico-alpha", "ico", ico([(16, 16, ico_dib(q, alpha_half))]), \
        dict(valid(16, 16, opaque_px), why="32-bit icon, half transparent")
    # Transparent pixels of such icons are black in the colour bitmap, set in the mask.
    right = [[1 if x >= 8 else 0 for x in range(16)] for _ in range(16)]
    masked = [[BLACK if right[y][x] else q[y][x] for x in range(16)] for y in range(16)]
    yield "ico-24bit-mask", "ico", ico([(16, 16, ico_dib24(masked, right))], bpp=24), \
        dict(valid(16, 16, [p for p in qp if p[0] < 8] + [[14, 1, *WHITE], [14, 14, *WHITE]]),
             why="24-bit icon whose AND mask makes the right half transparent: white")
    yield "webp-uniform", "webp", webp_lossless(40, 30, 10, 20, [30]), \
        dict(valid(40, 30, [[0, 0, 10, 30, 20], [39, 29, 10, 30, 20]]), why="one colour, lossless")
    yield "wmf-no-placeable", "wmf", wmf(placeable=False), {"expect": "either", "why": "no placeable header"}

    # Damaged: truncated files, wrong magic bytes, zero sizes, bombs.
    for ext, data in list(good.items()) + [("jpeg-progressive", jpeg(q, progressive=True)),
                                           ("tif-multipage", tiff([tiff_rgb_page(q), tiff_rgb_page(q)]))]:
        base = ext.split("-")[0]
        n = len(data)
        for cut in sorted({0, 1, 4, 8, 12, 20, n // 4, n // 2, n - n // 8, n - 2, n - 1}):
            if 0 <= cut < n:
                yield f"truncated-{ext}-{cut}", base, data[:cut], {"expect": "either", "why": f"first {cut} of {n} bytes"}
        bad = bytearray(data)
        for i in range(min(4, n)):
            bad[i] ^= 0x5A
        yield f"bad-magic-{ext}", base, bytes(bad), {"expect": "error", "why": "first four bytes altered"}
    yield "empty-text-as-png", "png", b"this is not a picture\n", {"expect": "error", "why": "text under .png"}
    yield "png-as-bmp", "bmp", good["png"], {"expect": "either", "why": "a PNG file named .bmp"}

    zero = {"expect": "error", "why": "zero width or height"}
    yield "zero-bmp-width", "bmp", bmp(q, width=0), zero
    yield "zero-bmp-height", "bmp", bmp(q, height=0), zero
    yield "zero-png-width", "png", png(q, ihdr_size=(0, 16)), zero
    yield "zero-gif-size", "gif", gif([[0]], pal, screen=(0, 0))[:13] + gif([[0]], pal)[13:].replace(
        b"," + struct.pack("<HHHH", 0, 0, 1, 1), b"," + struct.pack("<HHHH", 0, 0, 0, 0)), \
        {"expect": "either", "why": "zero screen and image size"}
    yield "zero-ppm-width", "ppm", ppm(q, header="P6\n0 16\n255\n"), zero
    yield "zero-tif-height", "tif", tiff([tiff_rgb_page(q, override={257: 0})]), zero
    yield "zero-jpg-height", "jpg", jpeg(q, sof_size=(16, 0)), zero
    yield "zero-ico-entry", "ico", ico([(16, 16, ico_dib(q)[:4] + struct.pack("<ii", 0, 0) + ico_dib(q)[12:])]), \
        {"expect": "either", "why": "icon image with zero size in its header"}

    bomb = lambda why: {"expect": "error", "why": why}  # noqa: E731
    s = BOMB_SIDE
    yield "bomb-bmp", "bmp", bmp(q, width=s, height=s), bomb(f"{s} x {s} in the header, 16 x 16 of data")
    yield "bomb-bmp-paletted", "bmp", bmp(None, 1, [BLACK, WHITE], [[0] * 16] * 16, width=s, height=s), \
        bomb("1-bit, huge header size")
    # A real decompression bomb: 20000 x 20000 of zeros compress to a few hundred KB; keep
    # the file small by declaring the size and giving only a prefix of the stream.
    yield "bomb-png", "png", png(q, ihdr_size=(s, s)), bomb("huge IHDR over 16 x 16 of data")
    yield "bomb-gif", "gif", gif([[0] * 16] * 16, pal, screen=(65535, 65535)).replace(
        b"," + struct.pack("<HHHH", 0, 0, 16, 16), b"," + struct.pack("<HHHH", 0, 0, 65535, 65535)), \
        bomb("65535 x 65535 screen and image")
    yield "bomb-ppm", "ppm", ppm(q, header=f"P6\n{s} {s}\n255\n"), bomb("huge header size")
    yield "bomb-pgm", "pgm", f"P5\n{s} {s}\n255\n".encode() + bytes(256), bomb("huge header size")
    yield "bomb-pbm", "pbm", f"P4\n{s} {s}\n".encode() + bytes(256), bomb("1 bit per pixel, huge header size")
    yield "bomb-tif", "tif", tiff([tiff_rgb_page(q, override={256: s, 257: s, 278: 1})]), bomb("huge IFD size")
    yield "bomb-jpg", "jpg", jpeg(q, sof_size=(65000, 65000)), bomb("65000 x 65000 in the frame header")
    yield "bomb-jpeg-progressive", "jpeg", jpeg(q, progressive=True, sof_size=(65000, 65000)), \
        bomb("progressive, 65000 x 65000: a coefficient buffer of gigabytes")
    yield "bomb-webp-lossless", "webp", webp_lossless(16384, 16384, 10, 20, [30]), \
        bomb("16384 x 16384 of one colour in about 30 bytes: a true decompression bomb")
    yield "bomb-webp-vp8x", "webp", webp_vp8x_bomb(), {"expect": "either", "why": "extended header, huge canvas"}
    yield "bomb-ico", "ico", ico([(16, 16, ico_dib(q)[:4] + struct.pack("<ii", s, 2 * s) + ico_dib(q)[12:])]), \
        {"expect": "either", "why": "icon image header with a huge size"}
    yield "bomb-wmf", "wmf", wmf(bbox=(0, 0, 32767, 32767), inch=1), \
        {"expect": "either", "why": "placeable bounds of 32767 inches"}
    yield "bomb-emf", "emf", emf(bounds=(0, 0, 2000000, 2000000), frame=(0, 0, 200000000, 200000000)), \
        {"expect": "either", "why": "frame of two kilometres"}
    yield "bad-emf-signature", "emf", emf(signature=0x12345678), {"expect": "either", "why": "wrong EMF signature"}
    yield "wmf-huge-max-record", "wmf", wmf(max_record=0x7FFFFFFF), \
        {"expect": "any", "center": RED, "why": "header's largest record of 4 GB in a file of a hundred bytes"}
    # No description length, an offset to text after the last record that never ends in a
    # zero character: a reader that looks for the end of the text runs off the file.
    yield "emf-description-unterminated", "emf", emf(description=(0, len(emf()))) + b"\x41\x01" * 16, \
        {"expect": "any", "center": RED, "why": "header's description has no length and no end inside the file"}
    yield from codec_cases(valid)


def write_all(outdir):
    os.makedirs(outdir, exist_ok=True)
    manifest = []
    for name, ext, data, entry in cases():
        fname = f"{name}.{ext}"
        with open(os.path.join(outdir, fname), "wb") as f:
            f.write(data)
        manifest.append(dict(entry, file=fname))
    with open(os.path.join(outdir, "manifest.json"), "w") as f:
        json.dump({"limit_mb": LIMIT_MB, "cases": manifest}, f, indent=1)
    return manifest


def write_seeds(corpus_root):
    """Small valid files of every type for the reader's fuzzer: one byte naming the type,
    then the file (see tests/fuzz/PictureIOFuzz.cpp)."""
    types = ["bmp", "png", "gif", "ppm", "tif", "jpg", "webp", "ico", "wmf", "emf", "pgm", "pbm", "heic", "avif", "jxl"]
    d = os.path.join(corpus_root, "pictureio")
    os.makedirs(d, exist_ok=True)
    for name, ext, data, entry in cases():
        if entry["expect"] in ("valid", "any") and len(data) <= 4096:
            base = {"tiff": "tif", "jpeg": "jpg"}.get(ext, ext)
            with open(os.path.join(d, name), "wb") as f:
                f.write(bytes((types.index(base),)) + data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    m = write_all(sys.argv[1])
    print(f"{len(m)} cases written to {sys.argv[1]}")
