#!/usr/bin/python3
"""Draws the bundle's images with Pillow (Debian python3-pil); the outputs are committed.
Usage: gen_bundle_images.py [RESOURCES_DIR] [--sheet PNG] | --list [TXT]
The framework's resource files name 24-bit BMP images: each is written for the 320x480 screen
into Resource/ and at double size into Resource/640/. The catalogue's and the player's pictures
are PNG files twinned the same way; the native screens' skins are PNG files in
Resource/<subfolder>/, each beside its @2x twin. Every picture is drawn in points on a
supersampled canvas and reduced, so edges come out anti-aliased at both scales.
The contact sheet (default tools/bundle_contact_sheet.png) shows every picture with its name;
--list writes only the listing (default tools/bundle_pictures.txt): each picture, its size in points
and what draws it (the painter with the glyphs and labels it is given)."""
import math
import os
import sys
import types

from PIL import Image, ImageChops, ImageDraw, ImageFont

CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# One look for the whole bundle: black chrome bars (the native bars' black style, the catalogue's
# black bottom bar), light pages (the catalogue's 0xF9F9F9 page, grey 245 settings cells),
# one blue accent for what is chosen or pressed, red for deleting, green for done.
WHITE = (255, 255, 255)
PAGE = (0xF9, 0xF9, 0xF9)
INK = (72, 75, 80)
GREY_TEXT = (149, 149, 149)
LINE = (206, 208, 212)
BAR_TOP, BAR_BOTTOM = (62, 68, 78), (20, 22, 27)
ACCENT, ACCENT_DARK, ACCENT_LIGHT = (38, 142, 232), (18, 92, 168), (214, 232, 250)
RED, RED_DARK = (216, 62, 52), (150, 34, 28)
GREEN, GREEN_DARK = (46, 170, 92), (24, 110, 56)
GOLD = (244, 180, 20)
WIFI_BG = (53, 53, 53)
DISABLED = (170, 172, 176)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def rgba(c):
    return tuple(c) if len(c) == 4 else tuple(c) + (255,)


class Grad:
    """A vertical gradient from c0 at y0 to c1 at y1 (points; y1 None: the canvas bottom)."""

    def __init__(self, c0, c1, y0=0.0, y1=None):
        self.c0, self.c1, self.y0, self.y1 = rgba(c0), rgba(c1), y0, y1

    def image(self, canvas):
        h = canvas.size[1]
        y0, y1 = self.y0 * canvas.k, (canvas.h if self.y1 is None else self.y1) * canvas.k
        column = Image.new("RGBA", (1, h))
        column.putdata([mix(self.c0, self.c1, min(1.0, max(0.0, (y + 0.5 - y0) / max(1.0, y1 - y0))))
                        for y in range(h)])
        return column.resize(canvas.size, Image.NEAREST)


class Canvas:
    """A picture of w x h points at a display scale, drawn supersampled."""

    def __init__(self, w, h, scale):
        self.w, self.h = w, h
        self.ss = 4 if w * h <= 30000 else 2
        self.k = scale * self.ss
        self.size = (w * self.k, h * self.k)
        self.im = Image.new("RGBA", self.size, (0, 0, 0, 0))

    def p(self, v):
        return v * self.k

    def _paint(self, mask, fill):
        layer = fill.image(self) if isinstance(fill, Grad) else Image.new("RGBA", self.size, rgba(fill))
        layer.putalpha(ImageChops.multiply(layer.getchannel("A"), mask))
        self.im.alpha_composite(layer)

    def shape(self, fill, draw):
        mask = Image.new("L", self.size, 0)
        draw(ImageDraw.Draw(mask), self.k)
        self._paint(mask, fill)

    def rect(self, x0, y0, x1, y1, fill, r=0):
        def draw(d, k):
            box = [x0 * k, y0 * k, x1 * k - 1, y1 * k - 1]
            if r > 0:
                d.rounded_rectangle(box, radius=r * k, fill=255)
            else:
                d.rectangle(box, fill=255)
        self.shape(fill, draw)

    def frame(self, x0, y0, x1, y1, width, fill, r=0):
        def draw(d, k):
            d.rounded_rectangle([x0 * k, y0 * k, x1 * k - 1, y1 * k - 1], radius=max(0, r) * k, fill=255)
            wi = width
            d.rounded_rectangle([(x0 + wi) * k, (y0 + wi) * k, (x1 - wi) * k - 1, (y1 - wi) * k - 1],
                                radius=max(0, r - wi) * k, fill=0)
        self.shape(fill, draw)

    def oval(self, cx, cy, rx, ry, fill):
        self.shape(fill, lambda d, k: d.ellipse([(cx - rx) * k, (cy - ry) * k, (cx + rx) * k, (cy + ry) * k], fill=255))

    def ring(self, cx, cy, r, width, fill):
        def draw(d, k):
            d.ellipse([(cx - r) * k, (cy - r) * k, (cx + r) * k, (cy + r) * k], fill=255)
            ri = r - width
            d.ellipse([(cx - ri) * k, (cy - ri) * k, (cx + ri) * k, (cy + ri) * k], fill=0)
        self.shape(fill, draw)

    def poly(self, pts, fill):
        self.shape(fill, lambda d, k: d.polygon([(x * k, y * k) for x, y in pts], fill=255))

    def stroke(self, pts, width, fill, closed=False):
        def draw(d, k):
            xy = [(x * k, y * k) for x, y in pts] + ([(pts[0][0] * k, pts[0][1] * k)] if closed else [])
            d.line(xy, fill=255, width=max(1, int(round(width * k))), joint="curve")
            rr = width * k / 2
            for x, y in (xy if not closed else []):
                d.ellipse([x - rr, y - rr, x + rr, y + rr], fill=255)
        self.shape(fill, draw)

    def arc(self, cx, cy, r, start, end, width, fill):
        """An arc of radius r (its outer edge), angles in degrees clockwise from 3 o'clock."""
        self.shape(fill, lambda d, k: d.arc([(cx - r) * k, (cy - r) * k, (cx + r) * k, (cy + r) * k],
                                            start, end, fill=255, width=max(1, int(round(width * k)))))

    def text(self, s, cx, cy, size, fill, bold=False, latin=False):
        def draw(d, k):
            path = (LATIN_BOLD if bold else LATIN) if latin else CJK_FONT
            font = ImageFont.truetype(path, max(1, int(round(size * k))))
            d.text((cx * k, cy * k), s, font=font, fill=255, anchor="mm",
                   stroke_width=int(round(size * k * 0.04)) if (bold and not latin) else 0, stroke_fill=255)
        self.shape(fill, draw)

    def result(self):
        return self.im.reduce(self.ss) if self.ss > 1 else self.im


def text_fits(label, size, width):
    """The largest size up to size at which the label spans at most width points."""
    font = ImageFont.truetype(CJK_FONT, 100)
    span = font.getlength(label) / 100.0
    return min(size, width / span) if span > 0 else size


# --- Glyphs: each drawn centred at (cx, cy) within a box of s points, in one colour. ---------

def g_play(c, cx, cy, s, col):
    r = s * 0.5
    c.poly([(cx - r * 0.62, cy - r * 0.8), (cx + r * 0.8, cy), (cx - r * 0.62, cy + r * 0.8)], col)


def g_pause(c, cx, cy, s, col):
    w, h = s * 0.22, s * 0.78
    for dx in (-s * 0.2, s * 0.2):
        c.rect(cx + dx - w / 2, cy - h / 2, cx + dx + w / 2, cy + h / 2, col, r=w * 0.25)


def g_stop(c, cx, cy, s, col):
    c.rect(cx - s * 0.36, cy - s * 0.36, cx + s * 0.36, cy + s * 0.36, col, r=s * 0.06)


def g_skip(c, cx, cy, s, col, forward):
    d = 1 if forward else -1
    h = s * 0.36
    for off in (-s * 0.2, s * 0.14):
        x0 = cx + d * off
        c.poly([(x0 - d * s * 0.2, cy - h), (x0 + d * s * 0.16, cy), (x0 - d * s * 0.2, cy + h)], col)
    bx = cx + d * s * 0.34
    c.rect(bx - s * 0.05, cy - h, bx + s * 0.05, cy + h, col)


def g_chevron(c, cx, cy, s, col, direction, width=None):
    """An open arrow head pointing 'left', 'right', 'up' or 'down'."""
    w = width or max(1.2, s * 0.16)
    a, b = s * 0.25, s * 0.42
    pts = {"left": [(cx + a, cy - b), (cx - a, cy), (cx + a, cy + b)],
           "right": [(cx - a, cy - b), (cx + a, cy), (cx - a, cy + b)],
           "up": [(cx - b, cy + a), (cx, cy - a), (cx + b, cy + a)],
           "down": [(cx - b, cy - a), (cx, cy + a), (cx + b, cy - a)]}[direction]
    c.stroke(pts, w, col)


def g_triangle(c, cx, cy, w, h, col, direction):
    pts = {"up": [(cx - w / 2, cy + h / 2), (cx, cy - h / 2), (cx + w / 2, cy + h / 2)],
           "down": [(cx - w / 2, cy - h / 2), (cx, cy + h / 2), (cx + w / 2, cy - h / 2)]}[direction]
    c.poly(pts, col)


def g_arrow(c, cx, cy, s, col, direction):
    """A full arrow with a shaft."""
    w = max(1.2, s * 0.13)
    if direction in ("up", "down"):
        d = -1 if direction == "up" else 1
        c.stroke([(cx, cy - d * s * 0.38), (cx, cy + d * s * 0.34)], w, col)
        c.stroke([(cx - s * 0.3, cy + d * s * 0.06), (cx, cy + d * s * 0.38), (cx + s * 0.3, cy + d * s * 0.06)], w, col)
    else:
        d = -1 if direction == "left" else 1
        c.stroke([(cx - d * s * 0.38, cy), (cx + d * s * 0.34, cy)], w, col)
        c.stroke([(cx + d * s * 0.06, cy - s * 0.3), (cx + d * s * 0.38, cy), (cx + d * s * 0.06, cy + s * 0.3)], w, col)


def g_lock(c, cx, cy, s, col):
    c.arc(cx, cy - s * 0.12, s * 0.26, 180, 360, s * 0.1, col)
    c.stroke([(cx - s * 0.21, cy - s * 0.12), (cx - s * 0.21, cy - s * 0.02)], s * 0.1, col)
    c.stroke([(cx + s * 0.21, cy - s * 0.12), (cx + s * 0.21, cy - s * 0.02)], s * 0.1, col)
    c.rect(cx - s * 0.34, cy - s * 0.04, cx + s * 0.34, cy + s * 0.42, col, r=s * 0.06)


def g_person(c, cx, cy, s, col):
    c.oval(cx, cy - s * 0.2, s * 0.18, s * 0.18, col)
    c.shape(col, lambda d, k: d.pieslice([(cx - s * 0.36) * k, (cy + s * 0.04) * k, (cx + s * 0.36) * k,
                                          (cy + s * 0.76) * k], 180, 360, fill=255))


def g_speaker(c, cx, cy, s, col, level):
    """A speaker; level 0 crossed out, 1 to 3 the sound waves shown."""
    x0 = cx - s * 0.3
    c.poly([(x0 - s * 0.14, cy - s * 0.12), (x0, cy - s * 0.12), (x0 + s * 0.2, cy - s * 0.32),
            (x0 + s * 0.2, cy + s * 0.32), (x0, cy + s * 0.12), (x0 - s * 0.14, cy + s * 0.12)], col)
    if level == 0:
        x1, w = cx + s * 0.22, s * 0.09
        c.stroke([(x1 - s * 0.13, cy - s * 0.13), (x1 + s * 0.13, cy + s * 0.13)], w, col)
        c.stroke([(x1 - s * 0.13, cy + s * 0.13), (x1 + s * 0.13, cy - s * 0.13)], w, col)
        return
    for i in range(level):
        r = s * (0.16 + 0.14 * i)
        c.arc(x0 + s * 0.18, cy, r, -48, 48, s * 0.075, col)


def g_magnifier(c, cx, cy, s, col, width=None):
    w = width or max(1.2, s * 0.13)
    r = s * 0.27
    c.ring(cx - s * 0.08, cy - s * 0.08, r, w, col)
    c.stroke([(cx + s * 0.12, cy + s * 0.12), (cx + s * 0.38, cy + s * 0.38)], w * 1.25, col)


def g_gear(c, cx, cy, s, col, hole):
    teeth, r_out, r_in = 8, s * 0.46, s * 0.34
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = r_out if (i % 4) in (1, 2) else r_in
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    c.poly(pts, col)
    c.oval(cx, cy, s * 0.15, s * 0.15, hole)


def g_film(c, cx, cy, s, col, hole):
    w, h = s * 0.84, s * 0.66
    c.rect(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, col, r=s * 0.06)
    for i in range(5):
        x = cx - w / 2 + w * (i + 0.5) / 5
        for y in (cy - h / 2 + s * 0.08, cy + h / 2 - s * 0.08):
            c.rect(x - s * 0.045, y - s * 0.04, x + s * 0.045, y + s * 0.04, hole)
    g_play(c, cx + s * 0.02, cy, s * 0.3, hole)


def g_globe(c, cx, cy, s, col):
    r, w = s * 0.42, max(1.0, s * 0.075)
    c.ring(cx, cy, r, w, col)
    c.shape(col, lambda d, k: (d.ellipse([(cx - r * 0.45) * k, (cy - r) * k, (cx + r * 0.45) * k, (cy + r) * k], fill=255),
                               d.ellipse([(cx - r * 0.45 + w) * k, (cy - r + w) * k, (cx + r * 0.45 - w) * k,
                                          (cy + r - w) * k], fill=0)))
    c.stroke([(cx - r, cy), (cx + r, cy)], w, col)
    c.stroke([(cx - r * 0.85, cy - r * 0.5), (cx + r * 0.85, cy - r * 0.5)], w, col)
    c.stroke([(cx - r * 0.85, cy + r * 0.5), (cx + r * 0.85, cy + r * 0.5)], w, col)


def g_wifi(c, cx, cy, s, col, lit=3, dim=None):
    """The WiFi fan: a dot and three arcs; arcs beyond lit are drawn in dim (or left out)."""
    base = cy + s * 0.34
    c.oval(cx, base - s * 0.02, s * 0.08, s * 0.08, col)
    for i in range(3):
        r = s * (0.3 + 0.24 * i)
        colour = col if i < lit else dim
        if colour is not None:
            c.arc(cx, base, r, 225, 315, s * 0.11, colour)


def g_trash(c, cx, cy, s, col):
    c.rect(cx - s * 0.36, cy - s * 0.3, cx + s * 0.36, cy - s * 0.2, col, r=s * 0.03)
    c.rect(cx - s * 0.12, cy - s * 0.4, cx + s * 0.12, cy - s * 0.28, col, r=s * 0.03)
    c.poly([(cx - s * 0.28, cy - s * 0.14), (cx + s * 0.28, cy - s * 0.14), (cx + s * 0.22, cy + s * 0.42),
            (cx - s * 0.22, cy + s * 0.42)], col)


def g_check(c, cx, cy, s, col, width=None):
    w = width or max(1.2, s * 0.14)
    c.stroke([(cx - s * 0.32, cy + s * 0.02), (cx - s * 0.08, cy + s * 0.26), (cx + s * 0.34, cy - s * 0.24)], w, col)


def g_cross(c, cx, cy, s, col, width=None):
    w, a = width or max(1.2, s * 0.14), s * 0.28
    c.stroke([(cx - a, cy - a), (cx + a, cy + a)], w, col)
    c.stroke([(cx - a, cy + a), (cx + a, cy - a)], w, col)


def g_home(c, cx, cy, s, col):
    c.poly([(cx, cy - s * 0.42), (cx + s * 0.44, cy - s * 0.02), (cx + s * 0.32, cy - s * 0.02),
            (cx + s * 0.32, cy + s * 0.38), (cx + s * 0.1, cy + s * 0.38), (cx + s * 0.1, cy + s * 0.12),
            (cx - s * 0.1, cy + s * 0.12), (cx - s * 0.1, cy + s * 0.38), (cx - s * 0.32, cy + s * 0.38),
            (cx - s * 0.32, cy - s * 0.02), (cx - s * 0.44, cy - s * 0.02)], col)


def g_grid(c, cx, cy, s, col):
    q = s * 0.36
    for dx in (-1, 1):
        for dy in (-1, 1):
            x, y = cx + dx * q * 0.58, cy + dy * q * 0.58
            c.rect(x - q / 2, y - q / 2, x + q / 2, y + q / 2, col, r=s * 0.06)


def g_clock(c, cx, cy, s, col):
    c.ring(cx, cy, s * 0.42, s * 0.1, col)
    c.stroke([(cx, cy - s * 0.24), (cx, cy), (cx + s * 0.18, cy + s * 0.1)], s * 0.09, col)


def g_device(c, cx, cy, s, col, hole):
    """A phone with a download arrow: the local videos."""
    c.rect(cx - s * 0.26, cy - s * 0.44, cx + s * 0.26, cy + s * 0.44, col, r=s * 0.08)
    c.rect(cx - s * 0.19, cy - s * 0.33, cx + s * 0.19, cy + s * 0.26, hole)
    c.stroke([(cx, cy - s * 0.2), (cx, cy + s * 0.1)], s * 0.08, col)
    c.poly([(cx - s * 0.12, cy + s * 0.02), (cx + s * 0.12, cy + s * 0.02), (cx, cy + s * 0.18)], col)


def g_info(c, cx, cy, s, col, hole):
    c.oval(cx, cy, s * 0.44, s * 0.44, col)
    c.oval(cx, cy - s * 0.2, s * 0.06, s * 0.06, hole)
    c.rect(cx - s * 0.055, cy - s * 0.08, cx + s * 0.055, cy + s * 0.26, hole, r=s * 0.02)


def g_exclaim(c, cx, cy, s, col):
    c.rect(cx - s * 0.06, cy - s * 0.3, cx + s * 0.06, cy + s * 0.1, col, r=s * 0.04)
    c.oval(cx, cy + s * 0.26, s * 0.07, s * 0.07, col)


def g_download(c, cx, cy, s, col):
    c.stroke([(cx, cy - s * 0.4), (cx, cy + s * 0.08)], s * 0.11, col)
    c.stroke([(cx - s * 0.22, cy - s * 0.12), (cx, cy + s * 0.12), (cx + s * 0.22, cy - s * 0.12)], s * 0.11, col)
    c.stroke([(cx - s * 0.38, cy + s * 0.18), (cx - s * 0.38, cy + s * 0.36), (cx + s * 0.38, cy + s * 0.36),
              (cx + s * 0.38, cy + s * 0.18)], s * 0.1, col)


def g_bubble(c, cx, cy, s, col):
    c.rect(cx - s * 0.42, cy - s * 0.34, cx + s * 0.42, cy + s * 0.2, col, r=s * 0.12)
    c.poly([(cx - s * 0.22, cy + s * 0.16), (cx - s * 0.24, cy + s * 0.4), (cx + s * 0.02, cy + s * 0.16)], col)


def g_star(c, cx, cy, r, col, half_col=None):
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.45
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    c.poly(pts, col)
    if half_col is not None:  # the left half in the other colour: a rating fills from the left
        def draw(d, k):
            d.polygon([(x * k, y * k) for x, y in pts], fill=255)
            d.rectangle([cx * k, 0, c.size[0], c.size[1]], fill=0)
        c.shape(half_col, draw)


def g_note(c, cx, cy, s, col):
    c.oval(cx - s * 0.16, cy + s * 0.26, s * 0.15, s * 0.11, col)
    c.oval(cx + s * 0.26, cy + s * 0.18, s * 0.15, s * 0.11, col)
    c.rect(cx - s * 0.04, cy - s * 0.36, cx + s * 0.03, cy + s * 0.26, col)
    c.rect(cx + s * 0.34, cy - s * 0.44, cx + s * 0.41, cy + s * 0.18, col)
    c.poly([(cx - s * 0.04, cy - s * 0.36), (cx + s * 0.41, cy - s * 0.44), (cx + s * 0.41, cy - s * 0.3),
            (cx - s * 0.04, cy - s * 0.22)], col)


def g_reset(c, cx, cy, s, col):
    c.arc(cx, cy, s * 0.38, 220, 500, s * 0.11, col)
    a = math.radians(220)
    x, y = cx + s * 0.33 * math.cos(a), cy + s * 0.33 * math.sin(a)
    c.poly([(x - s * 0.2, y - s * 0.02), (x + s * 0.1, y - s * 0.2), (x + s * 0.06, y + s * 0.12)], col)


def g_expand(c, cx, cy, s, col, mode):
    """The fit-mode glyph: arrows outward (large), inward (small), or a 1:1 frame (normal)."""
    w = s * 0.1
    if mode == "normal":
        c.frame(cx - s * 0.42, cy - s * 0.3, cx + s * 0.42, cy + s * 0.3, w, col, r=s * 0.05)
        c.text("1:1", cx, cy + s * 0.01, s * 0.32, col, bold=True, latin=True)
        return
    for dx in (-1, 1):
        for dy in (-1, 1):
            tip = (cx + dx * s * 0.42, cy + dy * s * 0.36) if mode == "large" else (cx + dx * s * 0.1, cy + dy * s * 0.08)
            tail = (cx + dx * s * 0.12, cy + dy * s * 0.1) if mode == "large" else (cx + dx * s * 0.42, cy + dy * s * 0.36)
            back = 1 if mode == "large" else -1  # the head's arms run back along the shaft
            c.stroke([tail, tip], w, col)
            c.stroke([(tip[0] - back * dx * s * 0.18, tip[1]), tip, (tip[0], tip[1] - back * dy * s * 0.16)], w, col)


def g_sliders(c, cx, cy, s, col):
    """Three vertical sliders with knobs: the picture-effect button."""
    for i, knob in enumerate((0.2, -0.18, 0.06)):
        x = cx + (i - 1) * s * 0.3
        c.stroke([(x, cy - s * 0.4), (x, cy + s * 0.4)], s * 0.06, col)
        c.oval(x, cy + knob * s, s * 0.1, s * 0.1, col)


def g_sun(c, cx, cy, s, col):
    c.oval(cx, cy, s * 0.2, s * 0.2, col)
    for i in range(8):
        a = i * math.pi / 4
        c.stroke([(cx + s * 0.3 * math.cos(a), cy + s * 0.3 * math.sin(a)),
                  (cx + s * 0.42 * math.cos(a), cy + s * 0.42 * math.sin(a))], s * 0.07, col)


def g_contrast(c, cx, cy, s, col):
    c.ring(cx, cy, s * 0.4, s * 0.08, col)
    c.shape(col, lambda d, k: d.pieslice([(cx - s * 0.4) * k, (cy - s * 0.4) * k, (cx + s * 0.4) * k,
                                          (cy + s * 0.4) * k], 90, 270, fill=255))


def g_drop(c, cx, cy, s, col):
    c.oval(cx, cy + s * 0.12, s * 0.28, s * 0.28, col)
    c.poly([(cx, cy - s * 0.44), (cx + s * 0.25, cy), (cx - s * 0.25, cy)], col)


def g_speed(c, cx, cy, s, col):
    for off in (-0.2, 0.14):
        x = cx + off * s
        c.poly([(x - s * 0.18, cy - s * 0.3), (x + s * 0.18, cy), (x - s * 0.18, cy + s * 0.3)], col)


def g_upload(c, cx, cy, s, col):
    c.stroke([(cx, cy + s * 0.3), (cx, cy - s * 0.24)], s * 0.12, col)
    c.stroke([(cx - s * 0.22, cy - s * 0.04), (cx, cy - s * 0.28), (cx + s * 0.22, cy - s * 0.04)], s * 0.12, col)


# --- Parts shared by many pictures ---------------------------------------------------------

def bar_bg(c, top=BAR_TOP, bottom=BAR_BOTTOM, alpha=255):
    """A chrome bar: a dark gradient, a light line on its top edge and a black one below."""
    c.rect(0, 0, c.w, c.h, Grad(top + (alpha,), bottom + (alpha,)))
    c.rect(0, 0, c.w, min(1, c.h / 8), mix(top, WHITE, 0.25) + (alpha,))
    c.rect(0, c.h - min(1, c.h / 8), c.w, c.h, (0, 0, 0, alpha))


STATE_PRESSED = ("down", "hover", "press", "on", "selected")
STATE_DISABLED = ("disable", "unable", "no")


def state_of(name):
    if name.endswith("unselected"):
        return "normal"
    for s in STATE_DISABLED:
        if name.endswith(s):
            return "disabled"
    for s in STATE_PRESSED:
        if name.endswith(s):
            return "pressed"
    return "normal"


def bar_button(c, state, glyph=None, label=None, back=False):
    """A button on a dark bar: raised grey in the normal look, sunken darker when pressed,
    flat and faint when disabled; back buttons point left."""
    top, bottom = {"normal": ((104, 112, 124), (58, 63, 72)), "pressed": ((26, 29, 34), (52, 57, 66)),
                   "disabled": ((86, 88, 92), (70, 72, 76))}[state]
    ink = {"normal": WHITE, "pressed": (150, 200, 245), "disabled": (140, 142, 146)}[state]
    w, h, r = c.w, c.h, min(5, c.h * 0.22)
    tip = h * 0.42 if back else 0
    body = [(tip, 0.5), (w - 0.5, 0.5), (w - 0.5, h - 0.5), (tip, h - 0.5), (0.5, h / 2)] if back else None
    if back:
        c.poly([(x, y) for x, y in body], (12, 14, 18))
        inner = [(tip + 0.6, 1.5), (w - 1.5, 1.5), (w - 1.5, h - 1.5), (tip + 0.6, h - 1.5), (1.9, h / 2)]
        c.poly(inner, Grad(top, bottom))
    else:
        c.rect(0, 0, w, h, (12, 14, 18), r=r)
        c.rect(1, 1, w - 1, h - 1, Grad(top, bottom), r=r - 0.5)
    if state == "normal":
        c.rect(tip + r * 0.6, 1, w - r * 0.6 - 1, 1.6, (255, 255, 255, 60))
    gx = tip + (w - tip) / 2
    if glyph is not None and label is not None:
        size = text_fits(label, h * 0.46, (w - tip) * 0.58)
        span = ImageFont.truetype(CJK_FONT, 100).getlength(label) / 100 * size
        s = h * 0.52
        total = s + 2 + span
        x0 = gx - total / 2
        glyph(c, x0 + s / 2, h / 2, s, ink)
        c.text(label, x0 + s + 2 + span / 2, h / 2, size, ink)
    elif glyph is not None:
        glyph(c, gx, h / 2, h * 0.6, ink)
    elif label is not None:
        c.text(label, gx + (1 if back else 0), h / 2, text_fits(label, h * 0.46, (w - tip) * 0.8), ink)


def back_button(label="返回"):
    return lambda c, name: bar_button(c, state_of(name), label=label, back=True)


def push_button(c, state, face=None, label=None, glyph=None, tone="accent", r=None):
    """A filled button on a page or in a dialog: the tone's gradient, darker and sunk when pressed,
    grey when disabled. The tone is 'accent', 'red', 'green', 'dark' or 'light'."""
    tones = {"accent": (mix(ACCENT, WHITE, 0.2), ACCENT_DARK), "red": (mix(RED, WHITE, 0.15), RED_DARK),
             "green": (mix(GREEN, WHITE, 0.15), GREEN_DARK), "dark": ((96, 102, 114), (54, 58, 66)),
             "light": ((255, 255, 255), (226, 228, 232))}
    top, bottom = tones[tone]
    if state == "pressed":
        top, bottom = mix(bottom, (0, 0, 0), 0.15), mix(top, (0, 0, 0), 0.25)
        if tone == "dark":  # dark faces light up in the accent colour, so a press shows
            top, bottom = ACCENT_DARK, mix(ACCENT, WHITE, 0.1)
        if tone == "light":
            top, bottom = mix(ACCENT_LIGHT, ACCENT, 0.2), ACCENT_LIGHT
    elif state == "disabled":
        top, bottom = (214, 216, 220), (190, 192, 196)
    ink = INK if tone == "light" and state != "pressed" else WHITE
    if tone == "light" and state == "pressed":
        ink = ACCENT_DARK
    if state == "disabled":
        ink = (150, 152, 156)
    w, h = c.w, c.h
    rr = min(h * 0.3, 7) if r is None else r
    edge = mix(bottom, (0, 0, 0), 0.35) if tone != "light" else (176, 180, 188)
    c.rect(0, 0, w, h, edge, r=rr)
    c.rect(1, 1, w - 1, h - 1, Grad(top, bottom), r=max(0, rr - 1))
    if state == "normal":
        c.rect(rr * 0.7 + 1, 1, w - rr * 0.7 - 1, 1.8, (255, 255, 255, 90))
    if glyph is not None and label is not None:
        size = text_fits(label, h * 0.44, w * 0.62)
        span = ImageFont.truetype(CJK_FONT, 100).getlength(label) / 100 * size
        s = min(h * 0.54, size * 1.25)
        x0 = w / 2 - (s + 4 + span) / 2
        glyph(c, x0 + s / 2, h / 2, s, ink)
        c.text(label, x0 + s + 4 + span / 2, h / 2, size, ink)
    elif label is not None:
        c.text(label, w / 2, h / 2, text_fits(label, h * 0.46, w * 0.8), ink)
    elif glyph is not None:
        glyph(c, w / 2, h / 2, h * 0.56, ink)


def panel(c, fill=(22, 25, 31, 232), r=10, border=(255, 255, 255, 40)):
    """A dialog or overlay panel: rounded, translucent dark, a faint light rim."""
    c.rect(0, 0, c.w, c.h, border, r=r)
    c.rect(1, 1, c.w - 1, c.h - 1, fill, r=r - 1)


def list_row(c, fill, line=LINE, top_light=True):
    """A list row: its fill, a light top line and a separator on its bottom edge."""
    c.rect(0, 0, c.w, c.h, fill)
    if top_light and c.h > 4:
        c.rect(0, 0, c.w, 1, (255, 255, 255, 200))
    c.rect(0, c.h - 1, c.w, c.h, line)


def round_badge(c, fill, glyph, ink=WHITE):
    s = min(c.w, c.h)
    c.oval(c.w / 2, c.h / 2, s / 2 - 0.3, s / 2 - 0.3, mix(fill, (0, 0, 0), 0.25))
    c.oval(c.w / 2, c.h / 2, s / 2 - 1.1, s / 2 - 1.1, Grad(mix(fill, WHITE, 0.2), fill))
    glyph(c, c.w / 2, c.h / 2, s * 0.62, ink)


def tab_face(c, state, glyph, label, selected_fill=True):
    """A tab of a dark tab bar: a glyph above its label; the chosen tab lit in the accent colour
    over a lighter well."""
    bar_bg(c, (44, 46, 52), (10, 11, 13))
    on = state == "pressed"
    if on and selected_fill:
        c.rect(3, 3, c.w - 3, c.h - 2, Grad((255, 255, 255, 46), (255, 255, 255, 14)), r=5)
    ink = mix(ACCENT, WHITE, 0.15) if on else (176, 180, 188)
    s = c.h * 0.5
    glyph(c, c.w / 2, c.h * 0.36, s, ink)
    c.text(label, c.w / 2, c.h * 0.8, text_fits(label, c.h * 0.23, c.w * 0.9), ink)


def play_disc(c, name=""):
    """The round play mark laid over a film's cell: a translucent disc, a white ring, a triangle."""
    s = min(c.w, c.h)
    c.oval(c.w / 2, c.h / 2, s / 2 - 0.5, s / 2 - 0.5, (0, 0, 0, 110))
    c.ring(c.w / 2, c.h / 2, s / 2 - 0.5, max(1.2, s * 0.06), (255, 255, 255, 235))
    g_play(c, c.w / 2 + s * 0.04, c.h / 2, s * 0.46, (255, 255, 255, 240))


def watched_mark(c, name=""):
    round_badge(c, GREEN, g_check)


def chargeable_mark(c, name=""):
    s = min(c.w, c.h)
    c.oval(c.w / 2, c.h / 2, s / 2 - 0.3, s / 2 - 0.3, (176, 112, 0))
    c.oval(c.w / 2, c.h / 2, s / 2 - 1.3, s / 2 - 1.3, Grad((255, 214, 90), GOLD))
    c.text("¥", c.w / 2, c.h / 2 + 0.3, s * 0.62, (140, 80, 0), bold=True, latin=True)


def poster_placeholder(c, name=""):
    c.rect(0, 0, c.w, c.h, (160, 164, 172), r=3)
    c.rect(1, 1, c.w - 1, c.h - 1, Grad((214, 218, 224), (178, 182, 190)), r=2)
    g_film(c, c.w / 2, c.h / 2, min(c.w, c.h) * 0.5, (150, 154, 162), (206, 210, 216))


def spinner(c, step, steps, colour):
    """Twelve spokes around the centre, the lit one turning clockwise with the step."""
    cx, cy, s = c.w / 2, c.h / 2, min(c.w, c.h)
    for i in range(12):
        a = 2 * math.pi * i / 12 - math.pi / 2
        age = (step * 12 // steps - i) % 12
        alpha = int(255 * max(0.18, 1 - age / 10))
        p0 = (cx + s * 0.22 * math.cos(a), cy + s * 0.22 * math.sin(a))
        p1 = (cx + s * 0.42 * math.cos(a), cy + s * 0.42 * math.sin(a))
        c.stroke([p0, p1], s * 0.09, colour + (alpha,))


def wordmark(c, cx, cy, size, col=WHITE):
    c.text("Lumeo", cx, cy, size, col, bold=True, latin=True)


def app_icon(c, cx, cy, s):
    """The application's mark: a blue rounded square with a white play triangle."""
    c.rect(cx - s / 2, cy - s / 2, cx + s / 2, cy + s / 2, (8, 40, 80), r=s * 0.24)
    c.rect(cx - s / 2 + 1, cy - s / 2 + 1, cx + s / 2 - 1, cy + s / 2 - 1,
           Grad(mix(ACCENT, WHITE, 0.3), ACCENT_DARK, cy - s / 2, cy + s / 2), r=s * 0.24 - 1)
    c.ring(cx, cy, s * 0.33, s * 0.06, (255, 255, 255, 220))
    g_play(c, cx + s * 0.04, cy, s * 0.38, WHITE)


def dim(alpha):
    return lambda c, name: c.rect(0, 0, c.w, c.h, (0, 0, 0, alpha))


def fill(colour):
    return lambda c, name: c.rect(0, 0, c.w, c.h, colour)


def chrome(c, name=""):
    bar_bg(c)


def title_bar_with(title):
    def draw(c, name):
        bar_bg(c)
        c.text(title, c.w / 2, c.h / 2, 20, WHITE, bold=True)
    return draw


def light_strip(c, name=""):
    """A light header strip of a list: a soft gradient and a separator below."""
    c.rect(0, 0, c.w, c.h, Grad((246, 247, 249), (228, 230, 234)))
    c.rect(0, c.h - 1, c.w, c.h, LINE)


def hline(colour):
    def draw(c, name):
        c.rect(0, 0, c.w, c.h, colour)
        if c.h >= 2:
            c.rect(0, c.h / 2, c.w, c.h, (255, 255, 255))
    return draw


def field(c, name=""):
    """A text field: white, rounded, a grey rim and an inner shadow on its top."""
    c.rect(0, 0, c.w, c.h, (170, 174, 182), r=6)
    c.rect(1, 1, c.w - 1, c.h - 1, WHITE, r=5)
    c.rect(2, 1, c.w - 2, 2.5, (0, 0, 0, 24), r=1)


def card(part):
    """The pieces of a grouped white card: 'top' with rounded top corners, 'mid' the sides only,
    'bottom' with rounded bottom corners."""
    def draw(c, name):
        rim = (196, 200, 206)
        if part == "top":
            c.rect(0, 0, c.w, c.h + 12, rim, r=8)
            c.rect(1, 1, c.w - 1, c.h + 12, WHITE, r=7)
        elif part == "bottom":
            c.rect(0, -12, c.w, c.h, rim, r=8)
            c.rect(1, -12, c.w - 1, c.h - 1.5, WHITE, r=7)
            c.rect(4, c.h - 1.2, c.w - 4, c.h, (0, 0, 0, 30))
        else:
            c.rect(0, 0, c.w, c.h, rim)
            c.rect(1, 0, c.w - 1, c.h, WHITE)
    return draw


# --- The pictures, by place ----------------------------------------------------------------

def framework_loading(c, name=""):
    spinner(c, 0, 12, WHITE)


def framework_bar(c, name=""):
    bar_bg(c)


FRAMEWORK_IMAGES = [("common/loading.bmp", 25, 25, framework_loading), ("common/bar_bg.bmp", 4, 44, framework_bar)]


def header_logo(c, name=""):
    app_icon(c, c.w / 2, c.h / 2, min(c.w, c.h) - 1)


def header_wordmark(c, name=""):
    wordmark(c, c.w / 2, c.h / 2, c.h * 0.56)


def about_button(c, name):
    on = state_of(name) == "pressed"
    g_info(c, c.w / 2, c.h / 2, c.w * 0.8, mix(ACCENT, WHITE, 0.2) if on else (214, 218, 224),
           (30, 34, 40) if not on else WHITE)


BOTTOM_TABS = {"home": (g_home, "首页"), "channel": (g_grid, "频道"), "search": (g_magnifier, "搜索"),
               "history": (g_clock, "历史"), "local": (g_device, "本地")}


def bottom_tab(which):
    glyph, label = BOTTOM_TABS[which]

    def draw(c, name):
        state = state_of(name)
        c.rect(0, 0, c.w, c.h, Grad((34, 35, 38), (0, 0, 0)))
        c.rect(0, 0, c.w, 1, (70, 72, 78))
        if state == "pressed":
            c.rect(2, 3, c.w - 2, c.h - 3, Grad((255, 255, 255, 40), (255, 255, 255, 10)), r=6)
        ink = mix(ACCENT, WHITE, 0.15) if state == "pressed" else (184, 188, 196)
        if glyph is g_device:
            glyph(c, c.w / 2, c.h * 0.38, c.h * 0.46, ink, (0, 0, 0))
        else:
            glyph(c, c.w / 2, c.h * 0.38, c.h * 0.46, ink)
        c.text(label, c.w / 2, c.h * 0.8, 12, ink)
    return draw


def count_badge(shape):
    def draw(c, name):
        if shape == "circle":
            c.oval(c.w / 2, c.h / 2, 9.5, 9.5, WHITE)
            c.oval(c.w / 2, c.h / 2, 8.2, 8.2, Grad((240, 90, 80), (196, 30, 26)))
        else:  # the wider badge sits 5 points higher, where its two digits are drawn
            c.rect(c.w / 2 - 13, 11 - 9.5, c.w / 2 + 13, 11 + 9.5, WHITE, r=9.5)
            c.rect(c.w / 2 - 11.8, 11 - 8.2, c.w / 2 + 11.8, 11 + 8.2, Grad((240, 90, 80), (196, 30, 26), 3, 19), r=8.2)
    return draw


CHANNELS = {"movie": "电影", "series": "电视剧", "tv": "综艺", "comics": "动漫"}


def nav_tab(channel):
    label = CHANNELS[channel]

    def draw(c, name):
        on = state_of(name) == "pressed"
        if on:
            c.rect(0, 0, c.w, c.h, Grad((255, 255, 255), (240, 244, 250)))
            c.rect(8, c.h - 4, c.w - 8, c.h - 1, ACCENT, r=1.5)
        else:
            c.rect(0, 0, c.w, c.h, Grad((236, 238, 242), (214, 217, 222)))
        c.rect(c.w - 1, 8, c.w, c.h - 8, (0, 0, 0, 30))
        c.rect(0, c.h - 1, c.w, c.h, (186, 190, 196))
        c.text(label, c.w / 2, c.h / 2 - 1, 18, ACCENT_DARK if on else INK, bold=on)
    return draw


def channel_title(channel):
    label = CHANNELS[channel]
    return lambda c, name: c.text(label, c.w / 2, c.h / 2, 20, WHITE, bold=True)


def loading_page_bg(c, name=""):
    """The loading page: deep blue, the mark and the name in the middle, lighter towards the centre."""
    base = (0x18, 0x30, 0x58)
    c.rect(0, 0, c.w, c.h, base)
    for i in range(10):
        r = 150 - i * 12
        c.oval(c.w / 2, c.h * 0.42, r, r, mix(base, ACCENT, 0.04) + (255,))
    app_icon(c, c.w / 2, c.h * 0.36, 84)
    wordmark(c, c.w / 2, c.h * 0.36 + 70, 30)


def update_banner(c, name=""):
    c.rect(0, 0, c.w, c.h, Grad(mix(ACCENT, (0, 0, 0), 0.2), (12, 38, 76)), r=10)
    app_icon(c, c.w * 0.3, c.h / 2, 72)
    wordmark(c, c.w * 0.62, c.h / 2, 34)


def small_wordmark(c, name=""):
    wordmark(c, c.w / 2, c.h / 2, c.h * 0.86, (220, 224, 230))


def first_load_title(c, name=""):
    """The first visit's hint: a bubble with a finger tapping, pointing up at the channel tabs."""
    c.poly([(c.w / 2 - 12, 14), (c.w / 2, 1), (c.w / 2 + 12, 14)], (255, 255, 255, 235))
    c.rect(0, 13, c.w, c.h, (255, 255, 255, 235), r=12)
    cx, cy = c.w / 2, 13 + (c.h - 13) / 2
    c.ring(cx, cy, 22, 3, ACCENT)
    c.ring(cx, cy, 13, 3, mix(ACCENT, WHITE, 0.4))
    c.oval(cx, cy, 6, 6, ACCENT)


def big_poster_mask(side):
    """The frame around the home page's poster carousel: the page colour fading into the poster."""
    def draw(c, name):
        edge, clear = PAGE + (255,), PAGE + (0,)
        if side in ("top", "bottom"):
            c.rect(0, 0, c.w, c.h, Grad(edge, clear) if side == "top" else Grad(clear, edge))
            return
        for i in range(c.w * 4):
            x = i / 4
            t = x / c.w if side == "right" else 1 - x / c.w
            c.rect(x, 0, x + 0.25, c.h, PAGE + (int(255 * min(1.0, 0.15 + t * 1.2)),))
    return draw


def carousel_dot(on):
    def draw(c, name):
        c.oval(c.w / 2, c.h / 2, 3.6, 3.6, ACCENT if on else (170, 174, 180))
    return draw


def tree_top(state):
    def draw(c, name):
        light_strip(c) if state == "normal" else c.rect(0, 0, c.w, c.h, Grad(mix(ACCENT_LIGHT, WHITE, 0.3), ACCENT_LIGHT))
        c.rect(10, 10, 14, c.h - 10, ACCENT, r=1.5)
        c.rect(0, c.h - 1, c.w, c.h, LINE)
    return draw


def chevron_picture(direction, colour=(150, 154, 162)):
    return lambda c, name: g_chevron(c, c.w / 2, c.h / 2, min(c.w, c.h) * 1.1 if direction in ("left", "right") else
                                     min(c.w, c.h) * 1.3, colour, direction, width=2.0)


def tree_sub(state):
    return lambda c, name: list_row(c, WHITE if state == "normal" else ACCENT_LIGHT)


def tile_button(glyph, label, tone):
    def draw(c, name):
        on = state_of(name) == "pressed"
        top, bottom = tone
        if on:
            top, bottom = mix(bottom, (0, 0, 0), 0.2), mix(top, (0, 0, 0), 0.3)
        c.rect(2, 2, c.w - 2, c.h - 2, mix(bottom, (0, 0, 0), 0.3), r=8)
        c.rect(3, 3, c.w - 3, c.h - 3, Grad(top, bottom), r=7)
        glyph(c, c.w * 0.3, c.h / 2, c.h * 0.5, WHITE)
        c.text(label, c.w * 0.64, c.h / 2, 18, WHITE, bold=True)
    return draw


def g_bars_chart(c, cx, cy, s, col):
    for i, hh in enumerate((0.4, 0.8, 0.58)):
        x = cx + (i - 1) * s * 0.3
        c.rect(x - s * 0.11, cy + s * 0.4 - s * hh, x + s * 0.11, cy + s * 0.4, col, r=s * 0.03)


def filter_popup_button(c, name):
    push_button(c, state_of(name), tone="light", r=5)
    g_triangle(c, c.w - 10, c.h / 2, 7, 4.5, (120, 124, 132), "down")


def segment(end):
    """One piece of the order control: the left piece rounded left, the right one rounded right."""
    def draw(c, name):
        on = state_of(name) == "pressed"
        top, bottom = (mix(ACCENT, WHITE, 0.2), ACCENT_DARK) if on else ((168, 172, 180), (132, 136, 144))
        r = 7
        x0 = 0 if end == "left" else -r - 1
        x1 = c.w if end == "right" else c.w + r + 1
        c.rect(x0, 0, x1, c.h, mix(bottom, (0, 0, 0), 0.3), r=r)
        c.rect(x0 + 1, 1, x1 - 1, c.h - 1, Grad(top, bottom), r=r - 1)
        if end != "right":
            c.rect(c.w - 1, 0, c.w, c.h, (0, 0, 0, 70))
    return draw


def pane_bg(up):
    def draw(c, name):
        c.rect(0, 0, c.w, c.h, Grad((236, 239, 244), (222, 226, 232)) if up else Grad((222, 226, 232), (236, 239, 244)))
        c.rect(0, 0 if not up else c.h - 1, c.w, 1 if not up else c.h, LINE)
    return draw


def search_field(c, name=""):
    field(c)
    g_magnifier(c, 16, c.h / 2, 16, (150, 154, 162), width=2)


def search_cancel(c, name=""):
    c.oval(c.w / 2, c.h / 2, 8, 8, (178, 182, 188))
    g_cross(c, c.w / 2, c.h / 2, 9, WHITE, width=2)


def hot_key_logo(c, name=""):
    g_flame(c, 8, c.h / 2, c.h, (236, 96, 40))
    c.text("热门搜索", 18 + 28, c.h / 2, 13, INK, bold=True)


def g_flame(c, cx, cy, s, col):
    c.oval(cx, cy + s * 0.16, s * 0.3, s * 0.3, col)
    c.poly([(cx - s * 0.28, cy + s * 0.1), (cx + s * 0.06, cy - s * 0.46), (cx + s * 0.28, cy + s * 0.1)], col)


def no_result(c, name=""):
    g_magnifier(c, c.w / 2, c.h / 2, 84, (196, 200, 206), width=7)
    c.text("?", c.w / 2 - 7, c.h / 2 - 7, 26, (196, 200, 206), bold=True, latin=True)


def stars(kind):
    def draw(c, name):
        on, off = GOLD, (200, 202, 206)
        r = min(c.w / 2, c.h / 2) + 0.3
        if kind == "on":
            g_star(c, c.w / 2, c.h / 2 + 0.6, r, on)
        elif kind == "half":
            g_star(c, c.w / 2, c.h / 2 + 0.6, r, off, half_col=on)
        else:
            g_star(c, c.w / 2, c.h / 2 + 0.6, r, off)
    return draw


def login_body(c, name=""):
    c.rect(0, 0, c.w, c.h, Grad((0x2A, 0x2E, 0x38), (0x16, 0x18, 0x1E)))


def login_field_left(c, name=""):
    """The labels' half of the account and password box: a person above, a lock below."""
    c.rect(0, 0, c.w + 10, c.h, (170, 174, 182), r=7)
    c.rect(1, 1, c.w + 10, c.h - 1, Grad((240, 241, 244), (226, 228, 232)), r=6)
    c.rect(1, c.h / 2 - 0.5, c.w, c.h / 2 + 0.5, (196, 200, 206))
    g_person(c, c.w / 2, c.h / 4, 20, (120, 126, 136))
    g_lock(c, c.w / 2, c.h * 3 / 4, 18, (120, 126, 136))
    c.rect(c.w - 1, 1, c.w, c.h - 1, (196, 200, 206))


def login_field_right(c, name=""):
    c.rect(-10, 0, c.w, c.h, (170, 174, 182), r=7)
    c.rect(-10, 1, c.w - 1, c.h - 1, WHITE, r=6)
    c.rect(0, c.h / 2 - 0.5, c.w - 1, c.h / 2 + 0.5, (220, 222, 226))


def dialog_bg(c, name=""):
    panel(c)
    c.rect(10, 1, c.w - 10, 2, (255, 255, 255, 50))


def dialog_button(tone):
    return lambda c, name: push_button(c, state_of(name), tone=tone)


def local_title_line(c, name=""):
    light_strip(c)


def local_empty(c, name=""):
    c.rect(0, 0, c.w, c.h, PAGE)
    g_film(c, c.w / 2, c.h * 0.3, 110, (214, 216, 220), PAGE)


def local_row(c, name=""):
    list_row(c, WHITE)


def wifi_badge(c, name=""):
    c.rect(0, 0, c.w, c.h, (14, 120, 160), r=c.h / 2)
    c.rect(1, 1, c.w - 1, c.h - 1, Grad((60, 190, 230), (20, 150, 200)), r=c.h / 2 - 1)
    g_wifi(c, c.w / 2, c.h / 2 - 1, c.h * 0.72, WHITE)


def progress_piece(part, on):
    """A piece of a thin progress bar: grey track or green filled, rounded at the ends."""
    def draw(c, name):
        top, bottom = ((120, 216, 140), GREEN_DARK) if on else ((206, 208, 212), (178, 180, 186))
        h0, h1 = 1, c.h - 1
        r = (h1 - h0) / 2
        x0 = 0 if part == "left" else -10
        x1 = c.w if part == "right" else c.w + 10
        c.rect(x0, h0, x1, h1, Grad(top, bottom, h0, h1), r=r)
    return draw


STATE_GLYPHS = {"waiting": ((232, 172, 28), g_clock), "downloading": (ACCENT, g_download),
                "pause": ((120, 90, 170), g_pause), "finished": (GREEN, g_check), "failed": (RED, g_exclaim)}


def task_state(kind):
    colour, glyph = STATE_GLYPHS[kind]

    def draw(c, name):
        s = min(c.w, c.h) - 6
        c.oval(c.w / 2, c.h / 2, s / 2, s / 2, mix(colour, (0, 0, 0), 0.25))
        c.oval(c.w / 2, c.h / 2, s / 2 - 1, s / 2 - 1, Grad(mix(colour, WHITE, 0.25), colour, 3, c.h - 3))
        glyph(c, c.w / 2, c.h / 2, s * 0.56, WHITE)
    return draw


def delete_disc(c, name):
    """The row's delete mark: a red disc with a white bar."""
    pressed = state_of(name) == "pressed"
    fill_c = RED_DARK if pressed else RED
    c.oval(c.w / 2, c.h / 2, c.w / 2 - 2, c.h / 2 - 2, WHITE)
    c.oval(c.w / 2, c.h / 2, c.w / 2 - 3.4, c.h / 2 - 3.4, Grad(mix(fill_c, WHITE, 0.2), fill_c))
    c.rect(c.w / 2 - 6, c.h / 2 - 1.4, c.w / 2 + 6, c.h / 2 + 1.4, WHITE, r=1)


def about_page(tone):
    return lambda c, name: c.rect(0, 0, c.w, c.h, tone)


def vip_badge(rank):
    def draw(c, name):
        c.rect(0, 0, c.w, c.h, (176, 112, 0), r=3)
        c.rect(0.8, 0.8, c.w - 0.8, c.h - 0.8, Grad((255, 220, 100), mix(GOLD, (230, 110, 20), rank / 6)), r=2.4)
        c.text("VIP%d" % rank, c.w / 2, c.h / 2 + 0.3, 7.6, (110, 50, 0), bold=True, latin=True)
    return draw


def checkbox(on):
    def draw(c, name):
        if on:
            c.rect(0, 0, c.w, c.h, ACCENT_DARK, r=3)
            c.rect(0.8, 0.8, c.w - 0.8, c.h - 0.8, Grad(mix(ACCENT, WHITE, 0.25), ACCENT), r=2.4)
            g_check(c, c.w / 2, c.h / 2, c.w * 0.9, WHITE, width=1.8)
        else:
            c.rect(0, 0, c.w, c.h, (150, 154, 162), r=3)
            c.rect(1, 1, c.w - 1, c.h - 1, Grad(WHITE, (232, 234, 238)), r=2)
    return draw


DETAIL_TABS = {"play": (g_play, "播放"), "download": (g_download, "下载"), "comment": (g_bubble, "评论"),
               "introduct": (g_info, "简介")}


def detail_tab(which):
    glyph, label = DETAIL_TABS[which]

    def draw(c, name):
        state = state_of(name)
        if name.endswith("selected"):
            c.rect(0, 0, c.w, c.h + 6, Grad(mix(ACCENT, WHITE, 0.2), ACCENT_DARK), r=6)
            ink = WHITE
        elif state == "pressed":
            c.rect(0, 0, c.w, c.h + 6, Grad((200, 214, 232), (168, 186, 212)), r=6)
            ink = ACCENT_DARK
        elif state == "disabled":
            c.rect(0, 0, c.w, c.h + 6, Grad((226, 227, 230), (210, 211, 214)), r=6)
            ink = (168, 170, 174)
        else:
            c.rect(0, 0, c.w, c.h + 6, Grad((246, 247, 249), (222, 225, 230)), r=6)
            ink = INK
        c.frame(0, 0, c.w, c.h + 6, 1, (0, 0, 0, 40), r=6)
        hole = ACCENT if ink == WHITE else WHITE
        gl = (lambda cv, x, y, s, col: g_info(cv, x, y, s, col, hole)) if glyph is g_info else glyph
        s, size = 16, 14
        span = ImageFont.truetype(CJK_FONT, 100).getlength(label) / 100 * size
        x0 = c.w / 2 - (s + 4 + span) / 2
        gl(c, x0 + s / 2, c.h / 2, s, ink)
        c.text(label, x0 + s + 4 + span / 2, c.h / 2, size, ink, bold=ink == WHITE)
    return draw


def episode_pointer(c, name=""):
    c.poly([(0, c.h), (c.w / 2, 0), (c.w, c.h)], (246, 248, 252))


def episode_cell(c, name=""):
    c.rect(0, 0, c.w, c.h, (206, 210, 216), r=6)
    c.rect(1, 1, c.w - 1, c.h - 1, Grad(WHITE, (244, 246, 250)), r=5)


def undownloadable(c, name=""):
    """A download arrow struck through: no download for this episode."""
    s = min(c.w, c.h) * 0.86
    g_download(c, c.w / 2, c.h / 2, s, (170, 174, 180))
    c.stroke([(c.w / 2 - s * 0.46, c.h / 2 + s * 0.42), (c.w / 2 + s * 0.46, c.h / 2 - s * 0.42)], s * 0.1, RED)


def single_intro(c, name=""):
    c.rect(0, 0, c.w, c.h, Grad((236, 240, 246), (220, 226, 236)), r=6)
    c.rect(0, c.h - 1, c.w, c.h, LINE)


CATALOGUE_IMAGES = [
    ("browser_wnd/title_bg.png", 320, 44, chrome),
    ("browser_wnd/return_btn_normal.png", 60, 36, back_button()),
    ("browser_wnd/return_btn_down.png", 60, 36, back_button()),
    ("update_wnd/update_wnd_bg.png", 320, 480, dim(190)),
    ("update_wnd/update_dulmar_logo.png", 320, 129, update_banner),
    ("update_wnd/update_page_logo.png", 79, 16, small_wordmark),
    ("update_wnd/button_normal.png", 58, 38, dialog_button("accent")),
    ("update_wnd/button_down.png", 58, 38, dialog_button("accent")),
    ("image/loading_wnd/main_enter_loading_wnd_bg.png", 320, 460, loading_page_bg),
    ("app_main_wnd/app_main_wnd_title_bg.png", 320, 44, chrome),
    ("app_main_wnd/logo.png", 32, 33, header_logo),
    ("app_main_wnd/logo_page_home.png", 104, 33, header_wordmark),
    ("app_main_wnd/local_btn_normal.png", 64, 60, bottom_tab("local")),
    ("app_main_wnd/local_btn_count_circle.png", 32, 32, count_badge("circle")),
    ("app_main_wnd/local_btn_count_eclipse.png", 32, 32, count_badge("eclipse")),
    ("app_main_wnd/copyright_btn_normal.png", 32, 32, about_button),
    ("app_main_wnd/copyright_btn_down.png", 32, 32, about_button),
] + [("app_main_wnd/%s_btn_%s.png" % (name, look), 64, 60, bottom_tab(name))
     for name in ("home", "channel", "search", "history") for look in ("normal", "down")] + [
    ("app_main_wnd/nav_%s_nav_tab_%s.png" % (name, look), 80, 58, nav_tab(name))
    for name in ("movie", "series", "tv", "comics") for look in ("unselected", "selected")]

# The category pages' header titles.
CATALOGUE_IMAGES += [("app_main_wnd/page_category_head_bar_%s.png" % name, 98, 38, channel_title(name))
                     for name in ("movie", "series", "tv", "comics")]

CATALOGUE_IMAGES += [
    ("history/history_title_bg.png", 320, 44, chrome),
    ("history/logo.png", 32, 33, header_logo),
    ("history/logo_content.png", 104, 33, header_wordmark),
    ("history/info_bg.png", 320, 36, light_strip),
    ("history/history_clean_btn.png", 73, 28, lambda c, n: bar_button(c, state_of(n), g_trash, "清空")),
    ("history/history_clean_btn_on.png", 73, 28, lambda c, n: bar_button(c, state_of(n), g_trash, "清空")),
    ("history/item_bg.png", 320, 60, local_row),
    ("history/cutline.png", 320, 1, fill(LINE)),
    ("history/play.png", 52, 52, play_disc),
    ("history/msg_wnd_bg.png", 284, 147, dialog_bg),
    ("history/three_btns_normal.png", 88, 44, dialog_button("dark")),
    ("history/three_btns_down.png", 88, 44, dialog_button("dark")),
]

CATALOGUE_IMAGES += [
    ("search_window/search_title_bg.png", 320, 44, chrome),
    ("search_window/logo.png", 32, 33, header_logo),
    ("search_window/search_bg.png", 320, 66, lambda c, n: (c.rect(0, 0, c.w, c.h, Grad((232, 234, 238), (214, 217, 222))),
                                                           c.rect(0, c.h - 1, c.w, c.h, (190, 194, 200)))),
    ("search_window/hot_key_logo.png", 110, 17, hot_key_logo),
    ("search_window/search_rect_bg.png", 225, 40, search_field),
    ("search_window/search_center_bg.png", 177, 40, fill(WHITE)),
    ("search_window/search_btn.png", 68, 38, lambda c, n: push_button(c, "normal", label="搜索")),
    ("search_window/search_btn_on.png", 68, 38, lambda c, n: push_button(c, "pressed", label="搜索")),
    ("search_window/search_cancel_btn.png", 43, 40, search_cancel),
]

CATALOGUE_IMAGES += [
    ("search_result_wnd/cutline.png", 320, 44, chrome),
    ("search_result_wnd/pane_bar_bg.png", 320, 36, light_strip),
    ("search_result_wnd/pane_top.png", 320, 10, card("top")),
    ("search_result_wnd/pane_middle.png", 320, 10, card("mid")),
    ("search_result_wnd/pane_bottom.png", 320, 10, card("bottom")),
    ("search_result_wnd/return_btn_normal.png", 56, 32, back_button()),
    ("search_result_wnd/return_btn_down.png", 56, 32, back_button()),
    ("search_result_wnd/result_none_hint.png", 320, 120, no_result),
    ("search_result_wnd/movie_looked.png", 20, 20, watched_mark),
    ("search_result_wnd/movie_chargeable.png", 23, 23, chargeable_mark),
    ("search_result_wnd/list_play_tip.png", 52, 52, play_disc),
    ("search_result_wnd/split_line.png", 320, 2, hline(LINE)),
    ("common/poster_bg_120_168.png", 61, 84, lambda c, n: (c.rect(0, 0, c.w, c.h, (0, 0, 0, 40), r=3),
                                                           c.rect(1, 1, c.w - 1, c.h - 1, WHITE, r=2.5),
                                                           c.rect(2.5, 2.5, c.w - 2.5, c.h - 2.5, (226, 228, 232), r=1.5))),
    ("common/movie_prev_poster_120_168.png", 61, 84, poster_placeholder),
    ("common/star.png", 9, 11, stars("off")),
    ("common/star_on.png", 9, 11, stars("on")),
    ("common/star_half_on.png", 9, 11, stars("half")),
    ("common/movie_serialise_bg.png", 103, 31, lambda c, n: c.rect(0, 0, c.w, c.h, Grad((0, 0, 0, 60), (0, 0, 0, 190)))),
]

CATALOGUE_IMAGES += [
    ("login_window/body_bg.png", 320, 460, login_body),
    ("login_window/headbar_bg.png", 320, 44, chrome),
    ("login_window/headbar_cancel.png", 57, 26, lambda c, n: bar_button(c, state_of(n), label="取消")),
    ("login_window/headbar_cancel_on.png", 57, 26, lambda c, n: bar_button(c, state_of(n), label="取消")),
    ("login_window/bottom_login.png", 270, 34, lambda c, n: push_button(c, "normal", label="登录")),
    ("login_window/bottom_login_on.png", 270, 34, lambda c, n: push_button(c, "pressed", label="登录")),
    ("login_window/context_bg.png", 218, 72, lambda c, n: panel(c, (56, 62, 74), 8, (90, 96, 108))),
    ("login_window/context_account_passwd_bg_left.png", 76, 75, login_field_left),
    ("login_window/context_account_passwd_bg_right.png", 193, 75, login_field_right),
]

CATALOGUE_IMAGES += [
    ("common/msg_wnd_bg.png", 260, 180, dialog_bg),
    ("common/msg_wnd_one_btn_normal.png", 100, 34, dialog_button("accent")),
    ("common/msg_wnd_one_btn_down.png", 100, 34, dialog_button("accent")),
]

CATALOGUE_IMAGES += [
    ("save_wnd/msg_wnd_bg.png", 284, 147, dialog_bg),
    ("save_wnd/three_btns_normal.png", 88, 44, dialog_button("dark")),
    ("save_wnd/three_btns_down.png", 88, 44, dialog_button("dark")),
]

CATALOGUE_IMAGES += [
    ("local_wnd/title_bg.png", 320, 44, chrome),
    ("local_wnd/cutline.png", 4, 36, local_title_line),
    ("local_wnd/return_normal.png", 57, 28, back_button()),
    ("local_wnd/return_hover.png", 57, 28, back_button()),
    ("local_wnd/return_disable.png", 57, 28, back_button()),
    ("local_wnd/delete_btn_normal.png", 73, 28, lambda c, n: bar_button(c, state_of(n), g_trash, "删除")),
    ("local_wnd/delete_btn_hover.png", 73, 28, lambda c, n: bar_button(c, state_of(n), g_trash, "删除")),
    ("local_wnd/wifi_normal.png", 270, 36, lambda c, n: push_button(c, state_of(n), label="WIFI传输", glyph=g_wifi, tone="green")),
    ("local_wnd/wifi_press.png", 270, 36, lambda c, n: push_button(c, state_of(n), label="WIFI传输", glyph=g_wifi, tone="green")),
    ("local_wnd/empty_notice.png", 320, 376, local_empty),
    ("local_wnd/no_pic.png", 60, 80, poster_placeholder),
    ("local_wnd/item_bg.png", 4, 85, local_row),
    ("local_wnd/movie_looked.png", 20, 20, watched_mark),
    ("local_wnd/wifi_icon.png", 38, 21, wifi_badge),
    ("local_wnd/progress_left.png", 5, 7, progress_piece("left", False)),
    ("local_wnd/progress_center.png", 4, 7, progress_piece("center", False)),
    ("local_wnd/progress_right.png", 5, 7, progress_piece("right", False)),
    ("local_wnd/progress_left_on.png", 5, 7, progress_piece("left", True)),
    ("local_wnd/progress_center_on.png", 4, 7, progress_piece("center", True)),
    ("local_wnd/progress_right_on.png", 5, 7, progress_piece("right", True)),
] + [("local_wnd/state_%s.png" % kind, 44, 44, task_state(kind))
     for kind in ("waiting", "downloading", "pause", "finished", "failed")] + [
    ("local_wnd/item_del_btn_normal.png", 31, 31, delete_disc),
    ("local_wnd/item_del_btn_hover.png", 31, 31, delete_disc),
    ("local_wnd/item_del_btn_confirm_normal.png", 64, 36, lambda c, n: push_button(c, "normal", label="删除", tone="red")),
    ("local_wnd/item_del_btn_confirm_hover.png", 64, 36, lambda c, n: push_button(c, "pressed", label="删除", tone="red")),
]

CATALOGUE_IMAGES += [
    ("rights_wnd/bg_title_bg.png", 320, 44, chrome),
    ("rights_wnd/bg_body_bg.png", 320, 437, about_page((0xEE, 0xEF, 0xF2))),
    ("rights_wnd/bg_body_sub_bg.png", 320, 436, about_page((0xF4, 0xF5, 0xF7))),
    ("rights_wnd/bg_btn_top.png", 296, 10, card("top")),
    ("rights_wnd/bg_btn_mid.png", 296, 230, card("mid")),
    ("rights_wnd/bg_btn_bottom.png", 296, 7, card("bottom")),
    ("rights_wnd/bg_btn_sep.png", 296, 1, fill(LINE)),
    ("rights_wnd/bg_btn_arrows.png", 10, 14, chevron_picture("right")),
    ("rights_wnd/return_normal.png", 57, 26, back_button()),
    ("rights_wnd/return_hover.png", 57, 26, back_button()),
    ("rights_wnd/return_disable.png", 57, 26, back_button()),
] + [("rights_wnd/vip_rank_vip%d.png" % i, 24, 13, vip_badge(i)) for i in range(1, 7)] + [
    ("rights_wnd/btn_logout_normal.png", 294, 36, lambda c, n: push_button(c, "normal", label="退出登录", tone="red")),
    ("rights_wnd/btn_logout_down.png", 294, 36, lambda c, n: push_button(c, "pressed", label="退出登录", tone="red")),
    ("rights_wnd/rights_feedback_bg.png", 320, 436, about_page((0xF2, 0xF3, 0xF5))),
    ("rights_wnd/suggestion_box.png", 287, 67, field),
    ("rights_wnd/describe_box.png", 287, 97, field),
    ("rights_wnd/checkbox_select.png", 14, 14, checkbox(True)),
    ("rights_wnd/checkbox_unselect.png", 14, 14, checkbox(False)),
    ("rights_wnd/commit_btn_normal.png", 286, 35, lambda c, n: push_button(c, "normal", label="提交")),
    ("rights_wnd/commit_btn_down.png", 286, 35, lambda c, n: push_button(c, "pressed", label="提交")),
]

CATALOGUE_IMAGES += [
    ("app_main_wnd/big_poster_masking_top.png", 320, 8, big_poster_mask("top")),
    ("app_main_wnd/big_poster_masking_bottom.png", 320, 8, big_poster_mask("bottom")),
    ("app_main_wnd/big_poster_masking_left.png", 7, 124, big_poster_mask("left")),
    ("app_main_wnd/big_poster_masking_right.png", 7, 124, big_poster_mask("right")),
    ("app_main_wnd/page_home_big_poster_bg.png", 316, 19, lambda c, n: c.rect(0, 0, c.w, c.h, Grad((0, 0, 0, 90), (0, 0, 0, 170)))),
    ("app_main_wnd/page_home_dot_normal.png", 12, 9, carousel_dot(False)),
    ("app_main_wnd/page_home_dot_selected.png", 12, 9, carousel_dot(True)),
    ("app_main_wnd/tree_top_item_bg.png", 320, 41, tree_top("normal")),
    ("app_main_wnd/tree_top_item_hover.png", 320, 41, tree_top("pressed")),
    ("app_main_wnd/tree_top_item_right_tag.png", 10, 14, chevron_picture("right")),
    ("app_main_wnd/tree_top_item_upward_tag.png", 14, 10, chevron_picture("up")),
    ("app_main_wnd/tree_top_item_downward_tag.png", 14, 10, chevron_picture("down")),
    ("app_main_wnd/tree_sub_item_bg.png", 320, 85, tree_sub("normal")),
    ("app_main_wnd/tree_sub_item_down_bg.png", 320, 85, tree_sub("pressed")),
    ("app_main_wnd/tree_sub_item_play.png", 52, 52, play_disc),
    ("app_main_wnd/html_page_category_btn_normal.png", 159, 63, tile_button(g_grid, "分类", ((90, 160, 236), (40, 100, 190)))),
    ("app_main_wnd/html_page_category_btn_hover.png", 159, 63, tile_button(g_grid, "分类", ((90, 160, 236), (40, 100, 190)))),
    ("app_main_wnd/html_page_ranking_btn_normal.png", 158, 63, tile_button(g_bars_chart, "排行", ((250, 160, 70), (214, 100, 30)))),
    ("app_main_wnd/html_page_ranking_btn_hover.png", 158, 63, tile_button(g_bars_chart, "排行", ((250, 160, 70), (214, 100, 30)))),
    ("common/movie_chargeable.png", 23, 23, chargeable_mark),
]

CATALOGUE_IMAGES += [
    ("app_main_wnd/page_category_movie_looked.png", 20, 20, watched_mark),
    ("app_main_wnd/page_category_list_play_tip.png", 52, 52, play_disc),
    ("app_main_wnd/filter_wnd_bg.png", 320, 233, lambda c, n: (c.rect(0, 0, c.w, c.h, (244, 245, 248)),
                                                               c.rect(0, c.h - 2, c.w, c.h, (0, 0, 0, 50)))),
    ("app_main_wnd/filter_wnd_top_title_pane.png", 320, 36, light_strip),
    ("app_main_wnd/filter_wnd_sub_little_pane.png", 265, 44, lambda c, n: (c.rect(0, 0, c.w, c.h, (206, 210, 216), r=6),
                                                                           c.rect(1, 1, c.w - 1, c.h - 1, (250, 251, 252), r=5))),
    ("app_main_wnd/filter_wnd_popup_btn_normal.png", 67, 33, filter_popup_button),
    ("app_main_wnd/filter_wnd_popup_btn_down.png", 67, 33, filter_popup_button),
    ("app_main_wnd/filter_wnd_confirm_btn_normal.png", 72, 33, lambda c, n: push_button(c, "normal", label="确定")),
    ("app_main_wnd/filter_wnd_confirm_btn_down.png", 72, 33, lambda c, n: push_button(c, "pressed", label="确定")),
    ("app_main_wnd/filter_wnd_popup_btn_pane_bg_up.png", 320, 37, pane_bg(True)),
    ("app_main_wnd/filter_wnd_popup_btn_pane_bg_down.png", 320, 37, pane_bg(False)),
    ("app_main_wnd/filter_wnd_type_btn_selected.png", 58, 42, lambda c, n: push_button(c, "normal", r=6)),
] + [("app_main_wnd/filter_wnd_order_%s_btn_%s.png" % (end, look), 68, 42, segment(end))
     for end in ("left", "mid", "right") for look in ("normal", "selected")] + [
    ("app_main_wnd/first_load_bg.png", 320, 480, dim(160)),
    ("app_main_wnd/first_load_title.png", 204, 85, first_load_title),
]

CATALOGUE_IMAGES += [
    ("page_movie_detail/title_bg.png", 320, 44, chrome),
    ("page_movie_detail/return_btn_normal.png", 56, 32, back_button()),
    ("page_movie_detail/return_btn_down.png", 56, 32, back_button()),
] + [("page_movie_detail/%s_btn_%s.png" % (name, look), 80, 36, detail_tab(name))
     for name in ("play", "download", "comment", "introduct") for look in ("normal", "hover", "selected")] + [
    ("page_movie_detail/download_btn_unable.png", 80, 36, detail_tab("download")),
    ("page_movie_detail/episode_list_bg_top.png", 320, 10, card("top")),
    ("page_movie_detail/episode_list_bg_center.png", 320, 10, card("mid")),
] + [("page_movie_detail/episode_list_bg_top_triangle%d.png" % i, 20, 6, episode_pointer) for i in range(1, 5)] + [
    ("page_movie_detail/episode_bg.png", 318, 70, episode_cell),
    ("page_movie_detail/episode_looked.png", 20, 20, watched_mark),
    ("page_movie_detail/episode_undownload.png", 60, 40, undownloadable),
    ("page_movie_detail/episode_single_intro_bg.png", 312, 50, single_intro),
    ("page_movie_detail/episode_single_intro_undownload.png", 40, 30, undownloadable),
    ("page_movie_detail/getting_pay_info_bg.png", 140, 80, lambda c, n: panel(c, (16, 18, 24, 224), 8)),
    ("common/episode_prev_poster.png", 50, 60, poster_placeholder),
]

# The catalogue's animations: (name, width, height, background) at scale 1.
CATALOGUE_GIFS = [
    ("image/loading_wnd/main_enter_loading_wnd_buffer.gif", 27, 27, (0x18, 0x30, 0x58)),
    ("image/app_common/home_loading.gif", 25, 25, (0xC2, 0xC2, 0xC2)),
    ("image/app_common/common_loading.gif", 25, 25, (0xC2, 0xC2, 0xC2)),
    ("image/page_movie_detail/movie_detail_logining.gif", 28, 28, (0x18, 0x18, 0x20)),
]

# The common message windows: background and the button faces by the dialog's button count.
def app_dialog_bg(c, name=""):
    """The application's own dialogs: opaque, slightly rounded, a light rim."""
    panel(c, (30, 34, 42), 4, (86, 92, 104))


MSG_WND_IMAGES = [("common/msg_wnd/bg.png", 280, 180, app_dialog_bg)] + [
    ("common/msg_wnd/%s/%s.png" % (kind, look), w, 36, dialog_button(tone))
    for kind, w, tone in (("one_btn", 90, "accent"), ("two_btns", 120, "dark"), ("three_btns", 85, "dark"))
    for look in ("normal", "down")]


# --- The player's overlays -----------------------------------------------------------------

def player_state(name):
    leaf = name.rsplit("/", 1)[-1]
    return {"hover": "pressed", "no": "disabled"}.get(leaf, "normal")


def player_round_button(glyph):
    """The play/pause and previous/next buttons: a white ring and glyph on a dark disc; pressed
    lit in the accent colour; disabled faint."""
    def draw(c, name):
        state = player_state(name)
        s = min(c.w, c.h)
        cx, cy, r = c.w / 2, c.h / 2, s / 2 - 1
        disc = {"normal": (0, 0, 0, 120), "pressed": ACCENT + (230,), "disabled": (0, 0, 0, 70)}[state]
        ink = {"normal": WHITE, "pressed": WHITE, "disabled": (104, 106, 110)}[state]
        r = s / 2 - 0.5
        c.oval(cx, cy, r, r, disc)
        c.ring(cx, cy, r, max(3.0, s * 0.054), ink)  # an opaque rim, the button's extent on any picture
        glyph(c, cx, cy, s * 0.44, ink)
    return draw


def seek_piece(kind, end):
    """A piece of the seek bar: the track dark, the loaded extent light grey, the played one blue;
    a 4-point bar centred in the 10-point piece, rounded at the ends."""
    colour = {"normal": Grad((40, 42, 48, 230), (70, 74, 82, 230), 3, 7), "load": Grad((190, 194, 200), (150, 154, 162), 3, 7),
              "play": Grad(mix(ACCENT, WHITE, 0.35), ACCENT, 3, 7), "buffer": Grad((190, 194, 200), (150, 154, 162), 3, 7)}[kind]

    def draw(c, name):
        x0 = 0.5 if end == "left" else -10
        x1 = c.w - 0.5 if end == "right" else c.w + 10
        c.rect(x0, 3, x1, 7, colour, r=2)
    return draw


def knob(c, name):
    on = player_state(name) == "pressed"
    cx, cy = c.w / 2, c.h / 2
    c.oval(cx, cy, 9.6, 9.6, Grad(WHITE, (196, 200, 208), 1, 19))
    if on:
        c.ring(cx, cy, 5.6, 1.6, ACCENT)
    c.oval(cx, cy, 2.6, 2.6, ACCENT if on else (150, 156, 166))


def vslider_piece(part):
    """The effect and volume sliders' track, 4 points wide in a 10-point column: above the knob
    dark (no), below it blue (yes)."""
    def draw(c, name):
        x0, x1 = 3, 7
        if part == "_above":
            c.rect(x0, 0.5, x1, c.h + 4, (60, 64, 72, 230), r=2)
        elif part == "_below":
            c.rect(x0, -4, x1, c.h - 0.5, ACCENT, r=2)
        else:
            c.rect(x0, 0, x1, c.h, ACCENT if part == "_middle_yes" else (60, 64, 72, 230))
    return draw


def effect_panel(c, name=""):
    """The picture-effect window: a dark panel, above each of the four slider columns its mark
    (brightness, contrast, saturation, speed), a close arrow at its right."""
    panel(c, (18, 20, 26), 12, (70, 74, 82))
    # each slider's track runs down the middle of its 24-point track box, 12 points into the slider
    for x, glyph in ((19 + 12, g_sun), (64 + 12, g_contrast), (114 + 12, g_drop), (164 + 12, g_speed)):
        glyph(c, x, 22, 18, (220, 224, 230))
        c.rect(x - 10, 35 + 4, x + 10, 35 + 5, (255, 255, 255, 40))
        c.rect(x - 10, 35 + 213, x + 10, 35 + 214, (255, 255, 255, 40))
    c.rect(224, 130, 240, 160, (255, 255, 255, 24), r=6)
    g_chevron(c, 227, 145, 16, (220, 224, 230), "left", width=2.4)


def effect_reset(c, name):
    push_button(c, "pressed" if name.endswith("hover") else "normal", glyph=g_reset, label="默认", tone="dark")


def effect_button(c, name=""):
    """The tab at the screen's left edge that opens the picture-effect window."""
    c.rect(-8, 0, c.w, c.h, (30, 33, 38), r=8)
    c.frame(-8, 0, c.w, c.h, 1, (92, 96, 104), r=8)
    g_sliders(c, c.w / 2 - 2, c.h / 2, 26, WHITE)


def volume_button(level):
    def draw(c, name):
        on = name.endswith("hover")
        c.rect(0, 0, c.w, c.h, ACCENT if on else (30, 33, 38), r=7)
        g_speaker(c, c.w / 2 + 2, c.h / 2, c.h * 0.8, WHITE, level)
    return draw


def head_return(c, name):
    bar_button(c, player_state(name), label="返回", back=True)


def fit_button(mode):
    def draw(c, name):
        c.rect(0, 0, c.w, c.h, (30, 33, 38), r=6)
        c.frame(0, 0, c.w, c.h, 1, (92, 96, 104), r=6)
        g_expand(c, c.w / 2, c.h / 2, c.h * 0.72, WHITE, mode)
    return draw


def notice_pill(glyph):
    """The slow-network and higher-definition notices: a dark pill with their mark at the left."""
    def draw(c, name):
        c.rect(0, 0, c.w, c.h, (0, 0, 0, 180), r=c.h / 2)
        c.frame(0, 0, c.w, c.h, 1, (255, 255, 255, 60), r=c.h / 2)
        glyph(c, c.h * 0.62, c.h / 2, c.h * 0.6)
    return draw


def weak_wifi(c, cx, cy, s):
    g_wifi(c, cx, cy, s, (255, 190, 60), lit=1, dim=(255, 255, 255, 70))


def hd_mark(c, cx, cy, s):
    c.rect(cx - s * 0.62, cy - s * 0.4, cx + s * 0.62, cy + s * 0.4, (255, 190, 60), r=s * 0.12)
    c.text("HD", cx, cy + s * 0.02, s * 0.5, (40, 30, 0), bold=True, latin=True)


def buffer_box(error):
    def draw(c, name):
        # opaque to their corners; the error box reddish, so the two are told apart at a glance
        c.rect(0, 0, c.w, c.h, (72, 26, 26) if error else (24, 26, 30), r=1)
        if error:
            g_wifi(c, c.w / 2, c.h / 2 - 2, 34, (255, 255, 255, 90))
            c.oval(c.w * 0.7, c.h * 0.68, 9, 9, RED)
            g_exclaim(c, c.w * 0.7, c.h * 0.68, 13, WHITE)
    return draw


def notice_mark(glyph_fn, disc):
    def draw(c, name):
        c.oval(c.w / 2, c.h / 2, c.w / 2 - 0.5, c.h / 2 - 0.5, disc)
        glyph_fn(c, c.w / 2, c.h / 2, c.w * 0.55, WHITE)
    return draw


def time_bubble(c, name=""):
    c.rect(0, 0, c.w, c.h - 7, (0, 0, 0, 200), r=7)
    c.poly([(c.w / 2 - 7, c.h - 7.5), (c.w / 2, c.h), (c.w / 2 + 7, c.h - 7.5)], (0, 0, 0, 200))


def jump_bubble(c, name):
    """The offer to go on where the film was left: a bubble with a jump-forward arrow."""
    on = player_state(name) == "pressed"
    body = ACCENT + (235,) if on else (0, 0, 0, 200)
    c.rect(0, 0, c.w, c.h - 9, body, r=9)
    c.frame(0, 0, c.w, c.h - 9, 1, (255, 255, 255, 70), r=9)
    c.poly([(c.w / 2 - 9, c.h - 9.5), (c.w / 2, c.h), (c.w / 2 + 9, c.h - 9.5)], body)
    cy = (c.h - 9) / 2
    c.arc(c.w / 2 - 6, cy + 6, 16, 200, 330, 3, WHITE)
    c.poly([(c.w / 2 + 14, cy - 10), (c.w / 2 + 16, cy + 4), (c.w / 2 + 4, cy - 2)], WHITE)
    g_play(c, c.w / 2 + 30, cy + 2, 12, WHITE)


def control_bg(c, name=""):
    """The control bar: a short fade from the video into a solid dark bar."""
    c.rect(0, 0, c.w, 10, Grad((14, 16, 20, 0), (14, 16, 20, 255), 0, 10))
    c.rect(0, 10, c.w, c.h, (14, 16, 20))


def headbar_bg(c, name=""):
    c.rect(0, 0, c.w, c.h, (14, 16, 20))
    c.rect(0, c.h - 1, c.w, c.h, (52, 56, 62))


PLAYER_PICTURES = [
    ("control/bg", 480, 118, control_bg),
    ("control/progress/buffer/left", 6, 10, seek_piece("buffer", "left")),
    ("control/progress/buffer/right", 6, 10, seek_piece("buffer", "right")),
] + [("control/%s/%s" % (kind, look), 74, 74, player_round_button(g_pause if kind == "pause" else g_play))
     for kind in ("pause", "play") for look in ("normal", "hover", "no")] + [
    ("control/progress/%s/%s" % (part, end), 4 if end == "middle" else 6, 10, seek_piece(part, end))
    for part, ends in (("normal", ("left", "middle", "right")), ("load", ("left", "middle", "right")),
                       ("play", ("left", "middle")))
    for end in ends] + [
    ("effect_wnd/progress/slider/normal", 20, 20, knob), ("effect_wnd/progress/slider/hover", 20, 20, knob),
    ("effect_wnd/display_effect/bg", 260, 320, effect_panel),
    ("effect_wnd/display_effect/default", 173, 36, effect_reset),
    ("effect_wnd/display_effect/default_hover", 173, 36, effect_reset),
    ("effect_wnd/display_effect/show_effect", 32, 70, effect_button),
] + [("effect_wnd/progress/%s" % part, 10, 6 if part in ("_above", "_below") else 4, vslider_piece(part))
     for part in ("_above", "_middle_no", "_middle_yes", "_below")] + [
    ("effect_wnd/button/%d_%s" % (n, look), 37, 30, volume_button(n)) for n in range(4) for look in ("normal", "hover")] + [
    ("headbar/bg", 480, 43, headbar_bg),
    ("headbar/return/normal", 60, 29, head_return), ("headbar/return/hover", 60, 29, head_return),
    ("effect_wnd/headbar/_expand_large", 40, 28, fit_button("large")),
    ("effect_wnd/headbar/_expand_small", 40, 28, fit_button("small")),
    ("effect_wnd/headbar/_expand_normal", 40, 28, fit_button("normal")),
    ("low_level_wnd", 279, 40, notice_pill(weak_wifi)), ("high_level_wnd", 279, 40, notice_pill(hd_mark)),
    ("buffer/bg_net_error", 60, 60, buffer_box(True)), ("buffer/background_no_logo", 60, 60, buffer_box(False)),
    # the two marks sit side by side: the mute one on a reddish disc, so each is told apart
    ("notice/mute", 30, 30, notice_mark(lambda c, x, y, s, col: g_speaker(c, x + 1, y, s, col, 0), (64, 30, 34))),
    ("notice/pause", 30, 30, notice_mark(g_pause, (30, 33, 38))),
] + [("switch/button_%s/%s" % (side, look), 44, 44,
      player_round_button(lambda c, x, y, s, col, f=(side == "right"): g_skip(c, x, y, s, col, f)))
     for side in ("left", "right") for look in ("normal", "hover", "no")] + [
    ("time_wnd", 74, 41, time_bubble), ("jump_wnd/normal", 129, 61, jump_bubble), ("jump_wnd/hover", 129, 61, jump_bubble),
]


def buffer_backdrop(c, name=""):
    """Behind the first load: deep violet, the mark above the middle where the buffer bar sits."""
    c.rect(0, 0, c.w, c.h, (0x10, 0x08, 0x20))
    app_icon(c, c.w / 2, c.h / 2 - 70, 56)


# --- The native screens' skins -------------------------------------------------------------

ROOT_TABS = {"localMediaTab": (lambda c, x, y, s, col: g_film(c, x, y, s, col, (20, 22, 26)), "视频"),
             "URLMedia": (g_globe, "网址播放"),
             "SettingTab": (lambda c, x, y, s, col: g_gear(c, x, y, s, col, (20, 22, 26)), "设置")}


def root_tab(which):
    glyph, label = ROOT_TABS[which]
    return lambda c, name: tab_face(c, "pressed" if name.endswith("Down") else "normal", glyph, label)


def settings_bg(c, name=""):
    """The settings screens' backdrop: dark slate with fine vertical pinstripes."""
    c.rect(0, 0, c.w, c.h, Grad((50, 56, 66), (30, 34, 42)))
    for x in range(0, c.w, 6):
        c.rect(x, 0, x + 2, c.h, (255, 255, 255, 8))


def preview_small(c, name=""):
    panel(c, (12, 14, 18, 230), 8, (255, 255, 255, 50))


def preview_screen(c, name=""):
    """The subtitle position preview: a landscape screen in a bezel."""
    c.rect(0, 0, c.w, c.h, (90, 96, 106), r=12)
    c.rect(2, 2, c.w - 2, c.h - 2, (18, 20, 24), r=10)
    c.rect(10, 10, c.w - 10, c.h - 10, Grad((28, 48, 76), (8, 12, 20)), r=3)
    c.poly([(10, c.h - 40), (80, c.h - 90), (140, c.h - 50), (190, c.h - 80), (c.w - 10, c.h - 44), (c.w - 10, c.h - 10),
            (10, c.h - 10)], (255, 255, 255, 22))


def slider_hint(c, name=""):
    """Under the size slider: a small A at its left end, a large one at its right."""
    c.text("A", 10, c.h / 2 + 1, 11, (200, 204, 212), bold=True, latin=True)
    c.text("A", c.w - 12, c.h / 2, 20, (200, 204, 212), bold=True, latin=True)
    c.stroke([(22, c.h / 2), (c.w - 26, c.h / 2)], 1.2, (255, 255, 255, 70))


def move_button(direction):
    def draw(c, name):
        push_button(c, "pressed" if name.endswith("Press") else "normal", tone="dark", r=8)
        ink = (150, 200, 245) if name.endswith("Press") else WHITE
        g_arrow(c, c.w / 2, c.h / 2, c.h * 0.56, ink, direction)
    return draw


def search_bar_bg(c, name=""):
    """The search row: a grey strip with a white rounded field where the text field sits."""
    c.rect(0, 0, c.w, c.h, Grad((222, 225, 230), (200, 204, 210)))
    c.rect(0, c.h - 1, c.w, c.h, (170, 174, 180))
    c.rect(8, 8, c.w - 8, c.h - 8, (160, 164, 172), r=(c.h - 16) / 2)
    c.rect(9, 9, c.w - 9, c.h - 9, WHITE, r=(c.h - 18) / 2)


def default_video(c, name=""):
    c.rect(0, 0, c.w, c.h, (30, 32, 38))
    c.rect(1, 1, c.w - 1, c.h - 1, Grad((70, 76, 88), (36, 40, 48)))
    g_film(c, c.w / 2, c.h / 2, 46, (150, 156, 168), (46, 50, 60))


def default_audio(c, name=""):
    c.rect(0, 0, c.w, c.h, (30, 24, 40))
    c.rect(1, 1, c.w - 1, c.h - 1, Grad((120, 86, 150), (62, 42, 88)))
    g_note(c, c.w / 2, c.h / 2, 40, (236, 226, 246))


def subtitle_tag(c, name=""):
    c.rect(0, 0, c.w, c.h, (176, 120, 0), r=3)
    c.rect(0.8, 0.8, c.w - 0.8, c.h - 0.8, Grad((255, 214, 90), GOLD), r=2.5)
    c.text("字", c.w / 2, c.h / 2, 12.5, (90, 50, 0), bold=True)


def section_header(c, name=""):
    c.rect(0, 0, c.w, c.h, Grad((226, 229, 234), (206, 210, 216)))
    c.rect(0, 0, c.w, 1, (240, 242, 245))
    c.rect(0, c.h - 1, c.w, c.h, (180, 184, 190))


def wifi_tips(c, name=""):
    """The WiFi screen's footer: a computer sending to the phone over WiFi."""
    c.rect(0, 0, c.w, c.h, Grad((70, 74, 80), (44, 46, 50)))
    c.rect(0, 0, c.w, 1, (96, 100, 106))
    ink = (220, 224, 230)
    # the computer
    c.frame(84, 14, 132, 46, 3, ink, r=3)
    c.rect(100, 46, 116, 50, ink)
    c.rect(94, 50, 122, 53, ink, r=1.5)
    # the way across
    for x in range(142, 178, 8):
        c.oval(x, 33, 2, 2, ink)
    g_wifi(c, 160, 20, 22, (120, 200, 255))
    # the phone
    c.rect(190, 12, 216, 54, ink, r=4)
    c.rect(193, 18, 213, 46, (44, 46, 50))
    g_download(c, 203, 32, 16, (120, 200, 255))


def wifi_header(c, name=""):
    """The WiFi screen's head: a large WiFi fan above a white field that carries the address."""
    c.rect(0, 0, c.w, c.h, Grad((240, 243, 247), (214, 219, 226)))
    g_wifi(c, c.w / 2, 64, 110, ACCENT)
    c.rect(52, 138, 298, 178, (176, 182, 192), r=8)
    c.rect(53, 139, 297, 177, WHITE, r=7)
    c.rect(0, c.h - 1, c.w, c.h, (170, 176, 186))


def wifi_empty(c, name=""):
    c.rect(0, 0, c.w, c.h, WIFI_BG)
    ink = (96, 98, 102)
    c.poly([(110, 90), (130, 60), (190, 60), (210, 90)], ink)
    c.rect(110, 90, 210, 130, ink, r=4)
    c.rect(140, 90, 180, 104, WIFI_BG, r=3)
    g_upload(c, c.w / 2, 36, 30, ink)


def wifi_row(c, name=""):
    c.rect(0, 0, c.w, c.h, Grad((62, 62, 62), (50, 50, 50)))
    c.rect(0, 0, c.w, 1, (78, 78, 78))
    c.rect(0, c.h - 1, c.w, c.h, (28, 28, 28))


def wifi_uploading(c, name=""):
    round_badge(c, ACCENT, g_upload)


NATIVE_SKINS = [("filelist/navgationbarBg.png", 320, 44, chrome)] + [
    ("setting/SettingBg.png", 320, 460, settings_bg),
    ("setting/playVideoButton.png", 33, 33, lambda c, n: round_badge(c, ACCENT, lambda cv, x, y, s, col: g_play(cv, x + s * 0.06, y, s * 0.9, col))),
    ("setting/hintLogo.png", 20, 20, lambda c, n: g_info(c, c.w / 2, c.h / 2, c.w, (255, 196, 60), (40, 30, 0))),
    ("setting/FontSettingSmallBg.png", 302, 115, preview_small),
    ("setting/FontSettingScreenBg.png", 276, 182, preview_screen),
    ("setting/sliderHint.png", 64, 22, slider_hint),
    ("setting/downButton.png", 135, 47, move_button("down")),
    ("setting/downButtonPress.png", 135, 47, move_button("down")),
    ("setting/upButton.png", 135, 47, move_button("up")),
    ("setting/upButtonPress.png", 135, 47, move_button("up")),
    ("setting/clearButton.png", 51, 32, lambda c, n: bar_button(c, "normal", g_trash)),
    ("setting/clearButtonDown.png", 51, 32, lambda c, n: bar_button(c, "pressed", g_trash)),
    ("filelist/searchBg.png", 320, 45, search_bar_bg),
    ("filelist/zoom.png", 15, 15, lambda c, n: g_magnifier(c, c.w / 2, c.h / 2, c.w, (140, 144, 152), width=1.8)),
    ("wifi/wifi_tips.png", 320, 66, wifi_tips),
    ("wifi/wifi_header_bg.png", 320, 196, wifi_header),
    ("wifi/wifi_nofile_bg.png", 320, 175, wifi_empty),
    ("wifi/wifi_row_bg.png", 320, 50, wifi_row),
    ("wifi/wifi_uploading.png", 25, 25, wifi_uploading),
] + [("filelist/%s%s.png" % (tab, look), 106, 49, root_tab(tab))
     for tab in ("localMediaTab", "URLMedia", "SettingTab") for look in ("", "Down")] + [
    ("filelist/backButton.png", 55, 29, lambda c, n: bar_button(c, "normal", label="返回", back=True)),
    ("filelist/backButtonDown.png", 55, 29, lambda c, n: bar_button(c, "pressed", label="返回", back=True)),
    ("filelist/defaultVideo.png", 100, 70, default_video),
    ("filelist/defaultAudio.png", 100, 70, default_audio),
    ("filelist/subtitleTag.png", 18, 18, subtitle_tag),
    ("filelist/sectionHeaderBg.png", 320, 23, section_header),
    ("filelist/addButton.png", 39, 31, lambda c, n: bar_button(c, "normal", g_wifi)),
    ("filelist/addButtonDown.png", 39, 31, lambda c, n: bar_button(c, "pressed", g_wifi)),
    ("filelist/NoFileHintButton.png", 172, 50, lambda c, n: push_button(c, "normal", r=10)),
    ("filelist/NoFileHintButtonDown.png", 172, 50, lambda c, n: push_button(c, "pressed", r=10)),
]


# --- Writing -------------------------------------------------------------------------------

def render(draw, name, w, h, scale):
    c = Canvas(w, h, scale)
    draw(c, os.path.splitext(name)[0])
    return c.result()


def save_png(image, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, "PNG", optimize=True)


def save_bmp(image, path):
    """BMP rows carry no alpha: the picture is laid over the dark bar colour."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ground = Image.new("RGBA", image.size, (36, 36, 40, 255))
    ground.alpha_composite(image)
    ground.convert("RGB").save(path, "BMP")


def save_gif(frames, path):
    """Opaque frames sharing one palette, 80 ms apart, looping."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    first = frames[0].quantize(colors=32, method=Image.MEDIANCUT)
    rest = [f.quantize(palette=first, dither=Image.Dither.NONE) for f in frames[1:]]
    first.save(path, "GIF", save_all=True, append_images=rest, duration=80, loop=0, disposal=1, optimize=False)


def spinner_frames(w, h, scale, ground, colour, steps=12):
    frames = []
    for step in range(steps):
        c = Canvas(w, h, scale)
        c.rect(0, 0, w, h, ground)
        spinner(c, step, steps, colour)
        frames.append(c.result().convert("RGB"))
    return frames


def jobs():
    """Every picture as (group, relative path, w, h, draw, kind); kind says how its twin is named."""
    out = []
    for name, w, h, draw in FRAMEWORK_IMAGES:
        out.append(("Framework", name, w, h, draw, "bmp"))
    for name, w, h, draw in CATALOGUE_IMAGES + MSG_WND_IMAGES:
        parts = name.split("/")
        out.append(("Catalogue: " + (parts[1] if parts[0] == "image" else parts[0]), name, w, h, draw, "640"))
    for name, w, h, draw in PLAYER_PICTURES:
        out.append(("Player", "image/player_wnd/" + name + ".png", w, h, draw, "640"))
    out.append(("Player", "image/player_wnd/buffer_bar_back.png", 480, 320, buffer_backdrop, "640"))
    for name, w, h, draw in NATIVE_SKINS:
        out.append(("Native: " + name.split("/")[0], name, w, h, draw, "@2x"))
    return out


def painter_text(draw, depth=0):
    """What draws a picture: the painter's name with the glyphs and labels its closure holds."""
    parts = []
    for cell in getattr(draw, "__closure__", None) or ():
        try:
            v = cell.cell_contents
        except ValueError:
            continue
        if callable(v) and depth < 2 and getattr(v, "__module__", "") == __name__:
            parts.append(painter_text(v, depth + 1))
        elif isinstance(v, str) and v:
            parts.append(repr(v))
    codes = [draw.__code__] + [c for c in draw.__code__.co_consts if isinstance(c, types.CodeType)]
    parts += [n for code in codes for n in code.co_names if n.startswith("g_")]
    name = draw.__qualname__.replace(".<locals>", "").replace(".<lambda>", "")
    if name == "<lambda>":
        # a lambda stands for the painters it calls, with the texts it hands them
        called = [n for n in draw.__code__.co_names if callable(globals().get(n)) and not n.startswith("g_")
                  and n not in ("Grad", "mix", "rgba")]
        drawn = [n for n in draw.__code__.co_names if n in ("rect", "frame", "oval", "ring", "poly", "stroke", "arc", "text")]
        name = " + ".join(dict.fromkeys(called or drawn)) or name
        parts += [repr(c) for c in draw.__code__.co_consts if isinstance(c, str) and c]
    parts = list(dict.fromkeys(parts))
    return name + ("(" + ", ".join(parts) + ")" if parts else "")


def write_listing(path):
    groups = {}  # by place, in the order each place first comes, as on the contact sheet
    for grp, name, w, h, draw, kind in jobs():
        groups.setdefault(grp, []).append("  %s %dx%d: %s" % (name, w, h, painter_text(draw)))
    lines = []
    for grp, items in groups.items():
        lines += ([""] if lines else []) + [grp] + items
    lines.append("\nSpinners (GIF, twelve spokes, the lit one turning)")
    lines.append("  image/player_wnd/buffer_bar_buffering.gif 41x41")
    lines += ["  %s %dx%d" % (name, w, h) for name, w, h, ground in CATALOGUE_GIFS]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    args = [a for a in sys.argv[1:]]
    if args and args[0] == "--list":
        write_listing(args[1] if len(args) > 1 else
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "bundle_pictures.txt"))
        return
    sheet = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bundle_contact_sheet.png")
    if "--sheet" in args:
        i = args.index("--sheet")
        sheet = args[i + 1]
        del args[i:i + 2]
    top = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    res = os.path.join(top, "Resource")
    shown = []
    for group, name, w, h, draw, kind in jobs():
        one, two = render(draw, name, w, h, 1), render(draw, name, w, h, 2)
        if kind == "bmp":
            save_bmp(one, os.path.join(res, name))
            save_bmp(two, os.path.join(res, "640", name))
        elif kind == "640":
            save_png(one, os.path.join(res, name))
            save_png(two, os.path.join(res, "640", name))
        else:
            base, ext = os.path.splitext(name)
            save_png(one, os.path.join(res, name))
            save_png(two, os.path.join(res, base + "@2x" + ext))
        shown.append((group, name, two))
    for scale in (1, 2):
        folder = os.path.join(res, *(["640"] if scale == 2 else []), "image", "player_wnd")
        frames = spinner_frames(41, 41, scale, (0, 0, 0), WHITE)
        save_gif(frames, os.path.join(folder, "buffer_bar_buffering.gif"))
        if scale == 2:
            shown.append(("Player", "image/player_wnd/buffer_bar_buffering.gif", frames[0]))
    for name, w, h, ground in CATALOGUE_GIFS:
        ink = WHITE if sum(ground) < 300 else (70, 74, 82)
        save_gif(spinner_frames(w, h, 1, ground, ink), os.path.join(res, name))
        frames = spinner_frames(w, h, 2, ground, ink)
        save_gif(frames, os.path.join(res, "640", name))
        shown.append(("Catalogue: " + name.split("/")[1], name, frames[0]))
    contact_sheet(shown, sheet)


def contact_sheet(shown, path):
    """All pictures at their double size on a checkerboard, each named, grouped by place."""
    width, pad, label_h = 1800, 14, 16
    font = ImageFont.truetype(LATIN, 11)
    head = ImageFont.truetype(LATIN_BOLD, 16)
    groups = []
    for group, name, image in shown:
        if not groups or groups[-1][0] != group:
            found = [g for g in groups if g[0] == group]
            if found:
                found[0][1].append((name, image))
                continue
            groups.append((group, []))
        groups[-1][1].append((name, image))
    placed, y = [], pad
    for group, items in groups:
        placed.append(("head", group, None, pad, y))
        y += 26
        x, row_h = pad, 0
        for name, image in items:
            # backgrounds at their 1x size, the rest at 2x so glyphs can be read
            im = image if max(image.size) < 400 else image.resize((image.width // 2, image.height // 2), Image.LANCZOS)
            if im.width < 24 and im.height < 24:
                im = im.resize((im.width * 2, im.height * 2), Image.NEAREST)
            label = name.replace("image/player_wnd/", "").replace("common/msg_wnd/", "")
            label = label if label.count("/") > 1 or label.startswith(("control", "effect", "headbar", "switch",
                                                                        "buffer", "notice", "jump", "one_", "two_",
                                                                        "three_")) else label.split("/")[-1]
            cell_w = max(im.width, int(font.getlength(label)) + 4)
            if x + cell_w > width - pad:
                x, y = pad, y + row_h + pad
                row_h = 0
            placed.append(("pic", label, im, x, y))
            x += cell_w + pad
            row_h = max(row_h, im.height + label_h)
        y += row_h + pad * 2
    sheet = Image.new("RGB", (width, y), (236, 236, 236))
    draw = ImageDraw.Draw(sheet)
    for kind, label, im, x, yy in placed:
        if kind == "head":
            draw.text((x, yy), label, font=head, fill=(20, 20, 20))
            continue
        board = Image.new("RGBA", im.size, (200, 200, 200, 255))
        bd = ImageDraw.Draw(board)
        for by in range(0, im.height, 8):
            for bx in range(0, im.width, 8):
                if (bx // 8 + by // 8) % 2:
                    bd.rectangle([bx, by, bx + 7, by + 7], fill=(160, 160, 160, 255))
        board.alpha_composite(im.convert("RGBA"))
        sheet.paste(board.convert("RGB"), (x, yy))
        draw.text((x, yy + im.height + 2), label, font=font, fill=(40, 40, 40))
    sheet.save(path, "PNG", optimize=True)


if __name__ == "__main__":
    main()
