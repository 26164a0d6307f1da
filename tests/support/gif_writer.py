#!/usr/bin/env python3
"""Writes hand-made GIF files from a JSON description, including the odd ones encoders never make:
frames off the logical screen, indices past the colour map, no colour map at all, files cut short.
Usage: gif_writer.py DESCRIPTION.json OUT.gif

{"width": W, "height": H, "global": [[r, g, b], ...] or null, "bg": index,
 "loop": loop count or null (no NETSCAPE2.0 block),
 "frames": [{"left", "top", "width", "height", "indices": row-major list,
             "local": map or null, "interlace": bool,
             "gce": null or {"disposal", "delay", "transparent": index or null}}],
 "cut": byte count to keep, or null; "cut_in_frame": cut halfway through that frame (0-based)}
Interlaced frames are given in natural row order; the writer stores their rows in pass order."""
import json
import struct
import sys


def color_table(colors):
    n = 2
    while n < len(colors):
        n *= 2
    bits = n.bit_length() - 2  # size field: 2^(bits + 1) entries
    body = b"".join(bytes(c) for c in colors) + b"\0\0\0" * (n - len(colors))
    return bits, body


def lzw(indices, min_size=8):
    """Plain codes with a clear code often enough that the code width never grows."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    codes = [clear]
    for i, v in enumerate(indices):
        if i and i % 200 == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    acc, nbits, out = 0, 0, bytearray()
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 255)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 255)
    blocks = bytearray([min_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def interlaced_rows(h):
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        yield from range(start, h, step)


def build(d):
    out = bytearray(b"GIF89a")
    flags = 0
    table = b""
    if d.get("global"):
        bits, table = color_table(d["global"])
        flags = 0x80 | (7 << 4) | bits
    out += struct.pack("<HHBBB", d["width"], d["height"], flags, d.get("bg", 0), 0) + table
    if d.get("loop") is not None:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", d["loop"]) + b"\0"
    spans = []
    for f in d["frames"]:
        start = len(out)
        g = f.get("gce")
        if g is not None:
            t = g.get("transparent")
            packed = (g.get("disposal", 0) & 7) << 2 | (1 if t is not None else 0)
            out += b"\x21\xf9\x04" + struct.pack("<BHB", packed, g.get("delay", 0), t or 0) + b"\0"
        w, h = f["width"], f["height"]
        idx = f["indices"]
        if f.get("interlace"):
            idx = [v for y in interlaced_rows(h) for v in idx[y * w:(y + 1) * w]]
        lflags = 0
        ltable = b""
        if f.get("local"):
            bits, ltable = color_table(f["local"])
            lflags = 0x80 | bits
        if f.get("interlace"):
            lflags |= 0x40
        out += b"\x2c" + struct.pack("<HHHHB", f["left"], f["top"], w, h, lflags) + ltable + lzw(idx)
        spans.append((start, len(out)))
    out += b"\x3b"
    if d.get("cut_in_frame") is not None:
        a, b = spans[d["cut_in_frame"]]
        out = out[:(a + b) // 2]
    if d.get("cut") is not None:
        out = out[:d["cut"]]
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1]) as fh:
        desc = json.load(fh)
    with open(sys.argv[2], "wb") as fh:
        fh.write(build(desc))
