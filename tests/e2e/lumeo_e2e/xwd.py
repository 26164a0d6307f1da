"""Screenshots: the X server's root window read with xwd, parsed here, cropped and written as PNG."""
import struct
import subprocess
import time
import zlib

_HEADER = struct.Struct(">25I")


class Shot:
    """An RGB picture: width, height and packed rows of 3 bytes per pixel."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def crop(self, x, y, w, h):
        """The part inside the rectangle; parts outside the picture are left out."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        if x1 <= x0 or y1 <= y0:
            return Shot(0, 0, b"")
        rows = [self.rgb[(r * self.width + x0) * 3:(r * self.width + x1) * 3] for r in range(y0, y1)]
        return Shot(x1 - x0, y1 - y0, b"".join(rows))

    def region(self, x, y, w, h):
        return self.crop(x, y, w, h)

    def pixels(self):
        rgb = self.rgb
        return [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]

    def mean(self):
        n = self.width * self.height
        if n == 0:
            return (0.0, 0.0, 0.0)
        return tuple(sum(self.rgb[c::3]) / n for c in range(3))

    def fraction(self, test):
        """Share of the pixels for which test(rgb) holds."""
        px = self.pixels()
        return sum(1 for p in px if test(p)) / len(px) if px else 0.0

    def distinct(self):
        return len(set(self.pixels()))

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.rgb[r * self.width * 3:(r + 1) * self.width * 3] for r in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 3)))
            f.write(chunk(b"IEND", b""))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def load_png(path):
    """An 8-bit RGB or RGBA PNG (not interlaced) as a Shot; alpha is dropped."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    at, idat, header = 8, [], None
    while at < len(data):
        (size,) = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + size
    width, height, bits, colour, _, _, interlace = header
    if bits != 8 or colour not in (2, 6) or interlace:
        raise ValueError("%s: only 8-bit RGB(A) PNGs without interlacing are read" % path)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    out, prev = bytearray(), bytearray(stride)
    for r in range(height):
        kind, row = raw[r * (stride + 1)], bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        if kind != 0:
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + (a, b, (a + b) // 2, _paeth(a, b, c))[kind - 1]) & 0xFF
        out += row if bpp == 3 else b"".join(row[i:i + 3] for i in range(0, stride, 4))
        prev = row
    return Shot(width, height, bytes(out))


def parse(data, rect=None):
    """The picture of an xwd dump; with rect (x, y, w, h) only that part of it (clipped to the picture)."""
    h = _HEADER.unpack_from(data, 0)
    header_size, _, fmt, depth, width, height = h[0:6]
    byte_order, bits_per_pixel, bytes_per_line = h[7], h[11], h[12]
    red_mask, green_mask, blue_mask = h[14:17]
    ncolors = h[19]
    if fmt != 2 or bits_per_pixel not in (24, 32) or depth not in (24, 32):
        raise ValueError("xwd: unexpected format %d depth %d bpp %d" % (fmt, depth, bits_per_pixel))
    start = header_size + ncolors * 12
    # Rows of 3- or 4-byte pixels; the masks say where each channel sits in the pixel's value.
    size = bits_per_pixel // 8
    order = []
    for mask in (red_mask, green_mask, blue_mask):
        shift = (mask & -mask).bit_length() - 1
        byte = shift // 8
        order.append(byte if byte_order == 0 else size - 1 - byte)
    x0, y0, x1, y1 = 0, 0, width, height
    if rect is not None:
        x0, y0 = max(0, rect[0]), max(0, rect[1])
        x1, y1 = min(width, rect[0] + rect[2]), min(height, rect[1] + rect[3])
        if x1 <= x0 or y1 <= y0:
            return Shot(0, 0, b"")
    w = x1 - x0
    out = bytearray(w * (y1 - y0) * 3)
    for y in range(y0, y1):
        at = start + y * bytes_per_line + x0 * size
        row = data[at:at + w * size]
        o = (y - y0) * w * 3
        for c in range(3):
            out[o + c:o + w * 3:3] = row[order[c]::size]
    return Shot(w, y1 - y0, bytes(out))


def capture_root(display, rect=None):
    # Now and then GetImage meets a window being made or resized (BadMatch): the next one is fine.
    for attempt in range(10):
        r = subprocess.run(["xwd", "-root", "-silent", "-display", display], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        if r.returncode == 0:
            return parse(r.stdout, rect)
        time.sleep(0.1)
    raise RuntimeError("xwd on %s failed: %s" % (display, r.stderr.decode(errors="replace").strip()))
