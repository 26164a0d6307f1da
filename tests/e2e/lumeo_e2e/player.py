"""Looking at the player: the colour clip's picture, its position band and the overlays."""
import time

from . import media
from .screens import PICTURE_SPOTS, VIDEO_WINDOW, dark, same

# The clip fills the video window, which covers the screen: clip row r lies at screen point r.
BAND_Y = (media.BAND[0] + media.BAND[1]) // 2 + VIDEO_WINDOW[1]
BAND_X = (40, 425)  # clear of the effect button and the volume window
PICTURE_BOX = (60, 75, 280, 135)  # clear of every overlay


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
_UNDER_CONTROLS = [(240, 249), (120, 270), (360, 270)]


def controls_shown(frame):
    """The control bar covers the picture at the play button and along the bar; the picture shows above."""
    return (frame.landscape and all(picture_colour(frame, [p]) is None for p in _UNDER_CONTROLS)
            and picture_colour(frame) is not None)


def controls_hidden(frame):
    return picture_colour(frame, _UNDER_CONTROLS) is not None


def show_controls(ctx, app):
    """Brings the controls up with a click on the picture unless they show; returns a shot with them."""
    f = app.shot()
    if controls_shown(f):
        return f
    app.click(240, 100)
    return ctx.wait_for("the controls after a click", lambda: _frame_if(app, controls_shown))


def wait_picture(ctx, app, what="the clip's picture in the video area"):
    return ctx.wait_for(what, lambda: _frame_if(app, lambda f: picture_colour(f) is not None))


def _frame_if(app, test):
    f = app.shot()
    return f if test(f) else None


def _picture(frame):
    return picture_box(frame) if picture_colour(frame) is not None else None


def wait_moving(ctx, app, what="the picture to move", look=_picture, shoot=None):
    """Two shots in a row that differ where look looks (None: nothing to look at): returns them.
    shoot takes a shot (app.shot by default)."""
    shoot = shoot or app.shot
    state = {"last": None}

    def probe():
        f = shoot()
        part = look(f)
        if part is None:
            state["last"] = None
            return None
        last, state["last"] = state["last"], (f, part)
        if last is not None and not same(last[1], part):
            return (last[0], f)
        return None

    return ctx.wait_for(what, probe)


def wait_still(ctx, app, gap=1.0, what="the picture to stand still", look=_picture, shoot=None):
    """Two shots gap seconds apart the same where look looks: returns them."""
    shoot = shoot or app.shot

    def probe():
        a = shoot()
        time.sleep(gap)
        b = shoot()
        pa, pb = look(a), look(b)
        if pa is not None and pb is not None and same(pa, pb):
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
