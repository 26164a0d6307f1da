"""Looking at the player: the colour clip's picture, its position band and the overlays."""
import time

from . import media
from .screens import PICTURE_SPOTS, dark, same

# The clip fills the video window (0, -20)-(480, 300): clip row r lies at screen point r - 20.
BAND_Y = (media.BAND[0] + media.BAND[1]) // 2 - 20
BAND_X = (40, 425)  # clear of the effect button and the volume window
PICTURE_BOX = (60, 55, 280, 115)  # clear of every overlay


def _nearest(rgb):
    best, at = None, 0
    for i, c in enumerate(media.PALETTE):
        d = sum(abs(a - b) for a, b in zip(rgb, c))
        if best is None or d < best:
            best, at = d, i
    return at, best


def picture_colour(frame, spots=PICTURE_SPOTS, tolerance=48):
    """The palette index the clip shows at every spot, or None when some spot shows anything else."""
    if frame is None or not frame.landscape:
        return None
    seen = set()
    for p in spots:
        rgb = frame.at(*p)
        if rgb is None:
            return None
        i, d = _nearest(rgb)
        if d > tolerance:
            return None
        seen.add(i)
    return seen.pop() if len(seen) == 1 else None


def band_fraction(frame):
    """How far into the clip the shown picture is, read from its band (None when not readable)."""
    if frame is None or not frame.landscape:
        return None
    last_white, first_dark = None, None
    for x in range(BAND_X[0], BAND_X[1]):
        rgb = frame.at(x, BAND_Y)
        if rgb is None:
            return None
        if min(rgb) > 170:
            last_white = x
        elif dark(rgb, 60) and first_dark is None:
            first_dark = x
    if last_white is None and first_dark is None:
        return None
    split = (last_white + 1) if last_white is not None else BAND_X[0]
    return split / media.WIDTH


def picture_box(frame):
    return frame.region(*PICTURE_BOX)


# Inside the picture, under the control bar when it shows.
_UNDER_CONTROLS = [(240, 229), (120, 250), (360, 250)]


def controls_shown(frame):
    """The control bar covers the picture at the play button and along the bar; the picture shows above."""
    return (frame.landscape and all(picture_colour(frame, [p]) is None for p in _UNDER_CONTROLS)
            and picture_colour(frame) is not None)


def controls_hidden(frame):
    return picture_colour(frame, _UNDER_CONTROLS) is not None


def wait_picture(ctx, app, what="the clip's picture in the video area"):
    return ctx.wait_for(what, lambda: _frame_if(app, lambda f: picture_colour(f) is not None))


def _frame_if(app, test):
    f = app.shot()
    return f if test(f) else None


def wait_moving(ctx, app, what="the picture to move"):
    """Two shots in a row whose picture differs: returns them."""
    state = {"last": None}

    def probe():
        f = app.shot()
        if picture_colour(f) is None:
            state["last"] = None
            return None
        last, state["last"] = state["last"], f
        if last is not None and not same(picture_box(last), picture_box(f)):
            return (last, f)
        return None

    return ctx.wait_for(what, probe)


def wait_still(ctx, app, gap=1.0, what="the picture to stand still"):
    """Two shots gap seconds apart whose picture is the same: returns them."""
    def probe():
        a = app.shot()
        time.sleep(gap)
        b = app.shot()
        if picture_colour(a) is not None and same(picture_box(a), picture_box(b)):
            return (a, b)
        return None

    return ctx.wait_for(what, probe, interval=0)


def see_playing(ctx, app):
    """The clip's picture shows and moves; the shots are kept. Returns the last shot."""
    first = wait_picture(ctx, app)
    ctx.keep("picture", first.shot)
    a, b = wait_moving(ctx, app)
    ctx.keep("moving-1", a.shot)
    ctx.keep("moving-2", b.shot)
    return b
