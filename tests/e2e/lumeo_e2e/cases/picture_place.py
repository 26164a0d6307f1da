"""A 4:3 and a 16:9 picture stand where the phone showed them: fitted into the whole 480x320 screen and
centred, black bars on the two sides its shape leaves over, and none of its rows lost (the clip's
first and last rows are bands of colours of their own, and each band shows whole)."""
from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..screens import dark
from ..xserver import XServer

SCREEN = (480, 320)
CLIP_SECONDS = 15
# The renderer puts a picture that fills its area two texels in from the top left (its border for the
# clamped edge), and the scaler blends each edge into its neighbour: an edge may stand this many
# points off. A picture placed 20 points too high loses a whole band.
SLACK = 2.0
# Through the picture, clear of the buffer bar, the notice and the effect button.
COLUMN_X = 120
ROW_Y = 90


def expected(width, height):
    """The picture's rectangle on the screen in points (as large as fits, centred) and its points a row."""
    s = min(SCREEN[0] / width, SCREEN[1] / height)
    w, h = width * s, height * s
    return ((SCREEN[0] - w) / 2, (SCREEN[1] - h) / 2, (SCREEN[0] + w) / 2, (SCREEN[1] + h) / 2), s


def _kind(rgb):
    """'bar' for black, the band's name for one of the clip's colours, 'other' for a blend."""
    if rgb is None:
        return None
    if dark(rgb):
        return "bar"
    return media.named_colour(rgb, media.BANDED_COLOURS)


def _line(frame, vertical):
    """The kinds along the column COLUMN_X (vertical) or the row ROW_Y, one per pixel, with the point
    each pixel starts at."""
    s = frame.scale
    extent = SCREEN[1] if vertical else SCREEN[0]
    out = []
    for i in range(int(extent * s)):
        at = (i + 0.5) / s
        rgb = frame.at(COLUMN_X, at) if vertical else frame.at(at, ROW_Y)
        out.append((i / s, _kind(rgb)))
    return out


def _span(line, kind):
    """The first and the end point of the pixels of that kind (None when there is none)."""
    points = [p for p, k in line if k == kind]
    if not points:
        return None
    step = line[1][0] - line[0][0]
    return points[0], points[-1] + step


def _near(got, want):
    return abs(got - want) <= SLACK


def misplaced(frame, size):
    """Why the picture of a clip of that size is not where the phone showed it (None: it is)."""
    (left, top, right, bottom), rows = expected(*size)
    band = media.BANDED_ROWS * rows
    column = _line(frame, True)
    top_band, bottom_band = _span(column, "top"), _span(column, "bottom")
    if top_band is None:
        return "the picture's first rows (the top band) do not show at x=%d" % COLUMN_X
    if bottom_band is None:
        return "the picture's last rows (the bottom band) do not show at x=%d" % COLUMN_X
    if not (_near(top_band[0], top) and _near(top_band[1] - top_band[0], band)):
        return "the top band lies at %.1f-%.1f, not %.1f-%.1f" % (top_band + (top, top + band))
    if not (_near(bottom_band[1], bottom) and _near(bottom_band[1] - bottom_band[0], band)):
        return "the bottom band lies at %.1f-%.1f, not %.1f-%.1f" % (bottom_band + (bottom - band, bottom))
    row = _line(frame, False)
    middle = _span(row, "middle")
    if middle is None or not (_near(middle[0], left) and _near(middle[1], right)):
        return "the picture spans %r across y=%d, not %.1f-%.1f" % (middle, ROW_Y, left, right)
    # The bars: black wherever the picture is not, on all four sides.
    for line, lo, hi, what in ((column, top, bottom, "above or below"), (row, left, right, "beside")):
        for p, k in line:
            if (p < lo - SLACK or p >= hi + SLACK) and k != "bar":
                return "not black %s the picture at %.1f: %s" % (what, p, k)
    return None


def placed(ctx, size):
    clip = media.banded_clip(ctx.cache, size[0], size[1], CLIP_SECONDS)
    app = Lumeo(ctx, XServer(ctx), [clip])
    label = "%dx%d" % size
    seen = {}

    def probe():
        f = app.shot()
        if not f.landscape:
            seen.setdefault("why", "no player on the screen")  # the list before or after the play
            return None
        seen["why"] = misplaced(f, size)
        seen["last"] = f
        return None if seen["why"] else f

    try:
        # The control bar covers the bottom band until the controls hide by themselves.
        f = ctx.wait_for("the %s picture in place with the controls hidden" % label, probe)
        ctx.keep(label, f.shot)
        ctx.log("%s: placed at %r" % (label, tuple(round(v, 1) for v in expected(*size)[0])))
    except Failure as e:
        if "last" in seen:
            ctx.keep(label + "-last", seen["last"].shot)
        raise Failure("%s; last seen: %s" % (e, seen.get("why")))
    finally:
        app.stop()


@case("picture_place")
def picture_place(ctx):
    for size in ((640, 480), (640, 360)):
        placed(ctx, size)
