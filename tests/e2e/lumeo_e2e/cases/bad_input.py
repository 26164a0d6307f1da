"""Bad input ends in the app's own message dialog, without a crash, and the app stays usable."""
import os

from ..app import Lumeo
from ..case import case
from ..screens import TABS, CONTENT, drawn, same
from ..xserver import XServer
from .launch import wait_home

# The message window (landscape player screen), its one button "确定".
DIALOG = (20, 70, 300, 250)
DIALOG_ALT = (20, 120, 300, 300)
OK_BUTTON = ((95 + 185) // 2, (130 + 166) // 2)


def _dialog(frame):
    """The dialog: a drawn window in one of its two places over an otherwise dark player screen."""
    if not frame.landscape:
        return None
    for rect in (DIALOG, DIALOG_ALT):
        inside = frame.region(rect[0] + 10, rect[1] + 10, rect[2] - 10, rect[3] - 10)
        outside = frame.region(320, 0, 480, 320)
        if drawn(inside, 8) and inside.fraction(lambda p: max(p) > 40) > 0.5 and outside.fraction(lambda p: max(p) > 40) < 0.2:
            return rect
    return None


def bad_input(ctx, make_argument):
    x = XServer(ctx)
    arg = make_argument(ctx)
    app = Lumeo(ctx, x, [arg])
    try:
        state = {}

        def probe():
            f = app.shot()
            state["rect"] = _dialog(f)
            return f if state["rect"] else None

        f = ctx.wait_for("the app's message dialog", probe)
        ctx.keep("dialog", f.shot)
        rect = state["rect"]
        app.click(rect[0] + OK_BUTTON[0], rect[1] + OK_BUTTON[1])
        home = wait_home(ctx, app, "the list after the dialog's button")
        ctx.keep("list", home.shot)
        # Still usable: another tab opens and draws.
        app.click(*TABS["settings"])
        ctx.wait_for("the settings tab", lambda: (lambda g: g if drawn(g.region(*CONTENT)) and not same(
            g.region(*CONTENT), home.region(*CONTENT), 0) else None)(app.shot()))
        app.ensure_alive("after the bad input")
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)


def _missing(ctx):
    return ctx.path("nowhere", "missing clip.mp4")


def _empty(ctx):
    p = ctx.path("empty.mp4")
    open(p, "wb").close()
    return p


def _random(ctx):
    p = ctx.path("noise.mp4")
    with open(p, "wb") as f:
        f.write(os.urandom(256 * 1024))
    return p


def _unknown_scheme(ctx):
    return "lumeo-nope://127.0.0.1/clip.mp4"


for _name, _maker in [("missing_file", _missing), ("empty_file", _empty), ("random_bytes", _random),
                      ("unknown_scheme", _unknown_scheme)]:
    case("bad_" + _name)(lambda ctx, _maker=_maker: bad_input(ctx, _maker))
