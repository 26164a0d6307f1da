"""A picture stands in the shape the file gives it: an anamorphic PAL MPEG-2 (720x576 samples of
64:45) shows 16:9, and a clip tagged to be turned (a phone's portrait recording) shows turned, the
right way round, fitted into the 480x320 screen and centred. In the list, each thumbnail keeps the
same shape inside its 100x70 cell.

The clips carry a band across their first rows and another down their first columns; where the two
bands stand on the screen tells the turn and rules out a mirror."""
import os
import shutil

from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..screens import dark
from ..xserver import XServer
from .launch import home_with_documents, wait_home

SCREEN = (480, 320)
CLIP_SECONDS = 15
# An edge may stand this many points off: the renderer's border texels and the scaler's blend.
SLACK = 2.5
# How far in from each side (a share of the picture's extent) a band is looked for: well inside a
# band of an eighth of the side, clear of the other band's corner.
PROBE_IN = 0.04

# (label, clip, the turn the picture is seen with, clockwise). FFmpeg's rotate tag of 90 turns the
# picture a quarter counter-clockwise, as FFmpeg's own player shows it.
CLIPS = [
    ("anamorphic 720x576 MPEG-2", dict(width=720, height=576, codec="mpeg2", sar="64/45"), 0),
    ("640x360 tagged rotate 90", dict(width=640, height=360, rotate=90), 270),
    ("640x360 tagged rotate 180", dict(width=640, height=360, rotate=180), 180),
    ("640x360 tagged rotate 270", dict(width=640, height=360, rotate=270), 90),
    ("anamorphic MPEG-2 tagged rotate 90", dict(width=720, height=576, codec="mpeg2", sar="64/45", rotate=90), 270),
]

# Where the picture's top rows and left columns show once turned clockwise by the key.
SIDES = {0: ("top", "left"), 90: ("right", "top"), 180: ("bottom", "right"), 270: ("left", "bottom")}


def seen_size(clip, turn):
    """The picture's width and height as seen: samples widened by their aspect ratio, then turned."""
    num, den = (int(v) for v in clip.get("sar", "1/1").split("/"))
    w, h = clip["width"] * num / den, clip["height"]
    return (h, w) if turn in (90, 270) else (w, h)


def fitted(size, box):
    """size as large as fits in box, centred: (left, top, right, bottom)."""
    s = min(box[0] / size[0], box[1] / size[1])
    w, h = size[0] * s, size[1] * s
    return ((box[0] - w) / 2, (box[1] - h) / 2, (box[0] + w) / 2, (box[1] + h) / 2)


def _kind(rgb, background=dark):
    if rgb is None:
        return None
    if background(rgb):
        return "bar"
    return media.named_colour(rgb, media.MARKED_COLOURS)


def _extent(frame, fixed, vertical, length, origin=(0, 0), background=dark):
    """The first and end point of the picture (the clip's colours) along a line of the frame."""
    s = frame.scale
    lit = []
    for i in range(int(length * s)):
        at = (i + 0.5) / s
        x, y = (fixed, at) if vertical else (at, fixed)
        if _kind(frame.at(origin[0] + x, origin[1] + y), background) in media.MARKED_COLOURS:
            lit.append(i / s)
    if not lit:
        return None
    return lit[0], lit[-1] + 1 / s


def measure(frame, box, origin=(0, 0), background=dark):
    """The drawn picture's rectangle inside box (points, from origin) through the box's middle lines,
    and the kinds just inside its four sides; None when nothing shows."""
    across = _extent(frame, box[1] / 2, False, box[0], origin, background)
    down = _extent(frame, box[0] / 2, True, box[1], origin, background)
    if across is None or down is None:
        return None
    left, right = across
    top, bottom = down
    # The middle lines of the drawn picture, which a picture off the box's centre may not share.
    across = _extent(frame, (top + bottom) / 2, False, box[0], origin, background) or across
    down = _extent(frame, (left + right) / 2, True, box[1], origin, background) or down
    left, right = across
    top, bottom = down
    w, h = right - left, bottom - top
    mx, my = (left + right) / 2, (top + bottom) / 2
    probes = {"top": (mx, top + PROBE_IN * h), "bottom": (mx, bottom - PROBE_IN * h),
              "left": (left + PROBE_IN * w, my), "right": (right - PROBE_IN * w, my)}
    kinds = {side: _kind(frame.at(origin[0] + x, origin[1] + y), background) for side, (x, y) in probes.items()}
    return (left, top, right, bottom), kinds


def wrong(got, want_rect, turn, slack=SLACK):
    """Why the measured picture is not the wanted one (None: it is)."""
    if got is None:
        return "no picture drawn"
    rect, kinds = got
    if any(abs(a - b) > slack for a, b in zip(rect, want_rect)):
        return "drawn at %s (%.1fx%.1f), not %s (%.1fx%.1f)" % (
            _r(rect), rect[2] - rect[0], rect[3] - rect[1], _r(want_rect), want_rect[2] - want_rect[0],
            want_rect[3] - want_rect[1])
    top_side, left_side = SIDES[turn]
    want = {side: "middle" for side in kinds}
    want[top_side] = "top"
    want[left_side] = "left"
    if kinds != want:
        return "the sides show %r, not %r" % (kinds, want)
    return None


def _r(rect):
    return "(%s)" % ", ".join("%.1f" % v for v in rect)


def played(ctx, label, clip_args, turn):
    clip = media.marked_clip(ctx.cache, seconds=CLIP_SECONDS, **clip_args)
    want = fitted(seen_size(clip_args, turn), SCREEN)
    app = Lumeo(ctx, XServer(ctx), [clip])
    seen = {}

    def probe():
        f = app.shot()
        if not f.landscape:
            seen.setdefault("why", "no player on the screen")
            return None
        got = measure(f, SCREEN)
        seen["why"] = wrong(got, want, turn)
        seen["last"] = (f, got)
        return None if seen["why"] else (f, got)

    try:
        # The control bar covers the picture's foot until the controls hide by themselves.
        f, got = ctx.wait_for("the %s picture in its shape with the controls hidden" % label, probe)
        ctx.keep(label, f.shot)
        rect = got[0]
        ctx.log("%s: drawn %.0fx%.0f points at %s (%dx%d pixels)" % (
            label, rect[2] - rect[0], rect[3] - rect[1], _r(rect), round((rect[2] - rect[0]) * f.scale),
            round((rect[3] - rect[1]) * f.scale)))
    except Failure as e:
        if "last" in seen:
            ctx.keep(label + "-last", seen["last"][0].shot)
        raise Failure("%s; last seen: %s" % (e, seen.get("why")))
    finally:
        app.stop()


@case("picture_shape")
def picture_shape(ctx):
    for label, clip_args, turn in CLIPS:
        played(ctx, label, clip_args, turn)


# The list: the letter header under the search row, then the rows of 70 points, the picture in
# the first 100 points of each.
FIRST_ROW = 64 + 45 + 23
CELL = (100, 70)
LIST_CLIPS = [("clip_a.mpg", CLIPS[0]), ("clip_b.mp4", CLIPS[1])]


def _white(rgb):
    return min(rgb) >= 232


@case("thumbnail_shape")
def thumbnail_shape(ctx):
    x = XServer(ctx, screen=(1280, 1200))  # the portrait window at its full size, two pixels a point
    home, docs = home_with_documents(ctx)
    wants = []
    for i, (name, (label, clip_args, turn)) in enumerate(LIST_CLIPS):
        clip = media.marked_clip(ctx.cache, seconds=CLIP_SECONDS, **clip_args)
        shutil.copy(clip, os.path.join(docs, name))
        wants.append((label, FIRST_ROW + i * CELL[1], fitted(seen_size(clip_args, turn), CELL), turn))
    app = Lumeo(ctx, x, home=home)
    seen = {}

    def probe():
        f = app.shot()
        if f.landscape:
            return None
        whys, rects = [], []
        for label, row, want, turn in wants:
            got = measure(f, CELL, (0, row), _white)
            why = wrong(got, want, turn, slack=1.5)
            rects.append((label, got))
            if why:
                whys.append("%s: %s" % (label, why))
        seen["why"] = "; ".join(whys)
        seen["last"] = f
        return None if whys else (f, rects)

    with app.kept_last():
        wait_home(ctx, app)
        try:
            f, rects = ctx.wait_for("the thumbnails in their pictures' shapes", probe)
        except Failure as e:
            if "last" in seen:
                ctx.keep("list-last", seen["last"].shot)
            raise Failure("%s; last seen: %s" % (e, seen.get("why")))
        ctx.keep("list", f.shot)
        for label, (rect, _) in rects:
            ctx.log("%s thumbnail: %.0fx%.0f points at %s in its 100x70 cell" % (
                label, rect[2] - rect[0], rect[3] - rect[1], _r(rect)))
