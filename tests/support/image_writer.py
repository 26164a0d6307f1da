#!/usr/bin/env python3
"""Writes the image fixtures that ffmpeg cannot: BMP headers of any bit count, size and row order,
and PNGs with tRNS chunks. Usage: image_writer.py OUTDIR. Pixel (x, y) of every fixture has
blue (x*7+y)&255, green (x*3+y*5)&255, red (x+y*11)&255, as pattern() below."""
import os
import struct
import sys
import zlib


def pattern(x, y):
    return ((x * 7 + y) & 255, (x * 3 + y * 5) & 255, (x + y * 11) & 255)


def bmp(path, w, h, bpp, top_down=False, offset=54, pixels=True, rows=None, gap=True):
    stored_h = -h if top_down else h
    row_bytes = (w * bpp + 31) // 32 * 4 if w > 0 else 0
    body = b""
    if pixels and w > 0 and h > 0 and rows is None:
        out = []
        for i in range(h):
            y = i if top_down else h - 1 - i
            row = bytearray()
            for x in range(w):
                b, g, r = pattern(x, y)
                if bpp == 24:
                    row += bytes((b, g, r))
                elif bpp == 32:
                    row += bytes((b, g, r, (x * 40 + y) & 255))
                elif bpp == 16:
                    row += struct.pack("<H", (x * 2311 + y * 977) & 0xFFFF)
            row += b"\0" * (row_bytes - len(row))
            out.append(bytes(row))
        body = b"".join(out)
    elif rows is not None:
        body = rows
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, stored_h, 1, bpp, 0, len(body), 2835, 2835, 0, 0)
    fill = b"\0" * max(0, offset - 54) if gap else b""
    with open(path, "wb") as f:
        f.write(header + info + fill + body)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(path, w, h, color_type, raw_rows, plte=None, trns=None):
    ihdr = struct.pack(">IIBBBBB", w, h, 8, color_type, 0, 0, 0)
    data = b"".join(b"\0" + r for r in raw_rows)
    parts = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", ihdr)]
    if plte is not None:
        parts.append(chunk(b"PLTE", plte))
    if trns is not None:
        parts.append(chunk(b"tRNS", trns))
    parts += [chunk(b"IDAT", zlib.compress(data)), chunk(b"IEND", b"")]
    with open(path, "wb") as f:
        f.write(b"".join(parts))


def main(out):
    j = lambda name: os.path.join(out, name)
    bmp(j("top_down24.bmp"), 5, 4, 24, top_down=True)
    bmp(j("bottom_up24.bmp"), 3, 2, 24)
    bmp(j("top_down32.bmp"), 4, 3, 32, top_down=True)
    bmp(j("rgb565.bmp"), 7, 3, 16)
    bmp(j("gap_offset.bmp"), 3, 2, 24, offset=70)
    for bpp in (1, 4, 8, 33, 40, 64):
        bmp(j("bpp%d.bmp" % bpp), 4, 4, bpp, rows=b"\xAB" * 4096)
    bmp(j("width0.bmp"), 0, 4, 24, rows=b"\0" * 64)
    bmp(j("width_neg.bmp"), -4, 4, 24, rows=b"\0" * 64)
    bmp(j("height0.bmp"), 4, 0, 24, rows=b"\0" * 64)
    bmp(j("huge.bmp"), 100000, 100000, 32, rows=b"\0" * 64)
    bmp(j("wrap.bmp"), 32768, 32769, 32, rows=b"\0" * 64)
    bmp(j("offset_past_end.bmp"), 3, 2, 24, offset=10000, rows=b"\0" * 24, gap=False)
    with open(j("height_min.bmp"), "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 70, 0, 0, 54) +
                struct.pack("<IiiHHIIiiII", 40, 4, -2**31, 1, 24, 0, 0, 0, 0, 0, 0) + b"\0" * 16)
    rgb_rows = [bytes(v for x in range(6) for v in reversed(pattern(x, y))) for y in range(4)]
    # tRNS on RGB marks pattern(1, 1) transparent; the palette's entry 2 has alpha 0.
    r, g, b = reversed(pattern(1, 1))
    png(j("rgb_trns.png"), 6, 4, 2, rgb_rows, trns=struct.pack(">HHH", r, g, b))
    plte = bytes((10, 20, 30, 40, 50, 60, 70, 80, 90, 200, 210, 220))
    pal_rows = [bytes(((x + y) % 4) for x in range(5)) for y in range(3)]
    png(j("pal_trns.png"), 5, 3, 3, pal_rows, plte=plte, trns=bytes((255, 128, 0)))


if __name__ == "__main__":
    main(sys.argv[1])
