"""Bad input ends in the app's own message dialog, without a crash, and the app stays usable."""
import random

from ..app import Lumeo
from ..media import near_palette
from ..case import case
from ..screens import TABS, CONTENT, drawn, same
from ..xserver import XServer
from .launch import wait_home

# The message window, 280x180 points in the middle of the landscape player screen (either variant),
# and its one button "确定".
DIALOG = (100, 70, 380, 250)
OK_BUTTON = ((95 + 185) // 2, (130 + 166) // 2)


def _mode(shot):
    """The most common colour (quantised, so that a soft gradient counts as one) and its share."""
    counts = {}
    for p in shot.pixels():
        q = (p[0] >> 4, p[1] >> 4, p[2] >> 4)
        counts[q] = counts.get(q, 0) + 1
    if not counts:
        return None, 0.0
    q, n = max(counts.items(), key=lambda kv: kv[1])
    return q, n / (shot.width * shot.height)


def _dialog(frame):
    """The dialog: a box of one background colour filling one of its two rectangles to the edges."""
    if not frame.landscape:
        return None
    for left, top, right, bottom in (DIALOG,):
        colour, share = _mode(frame.region(left + 10, top + 10, right - 10, bottom - 10))
        if colour is None or share < 0.5 or max(colour) < 2 or near_palette(tuple(c * 16 + 8 for c in colour)):
            continue
        edges = [(left + 2, top + 2, right - 2, top + 6), (left + 2, bottom - 6, right - 2, bottom - 2),
                 (left + 2, top + 2, left + 6, bottom - 2), (right - 6, top + 2, right - 2, bottom - 2)]
        if all(_mode(frame.region(*e)) [0] == colour for e in edges):
            return (left, top, right, bottom)
    return None


def wait_dialog(ctx, app, what="the app's message dialog", timeout=None):
    """The shot showing the message dialog, and the dialog's rectangle."""
    state = {}

    def probe():
        f = app.shot()
        state["rect"] = _dialog(f)
        return f if state["rect"] else None

    f = ctx.wait_for(what, probe, timeout=timeout)
    return f, state["rect"]


def bad_input(ctx, make_argument):
    x = XServer(ctx)
    arg = make_argument(ctx)
    app = Lumeo(ctx, x, [arg])
    try:
        f, rect = wait_dialog(ctx, app)
        ctx.keep("dialog", f.shot)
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
    # The same bytes every run: what a prober makes of noise depends on the noise.
    p = ctx.path("noise.mp4")
    with open(p, "wb") as f:
        f.write(random.Random(73).randbytes(256 * 1024))
    return p


def _unknown_scheme(ctx):
    return "lumeo-nope://127.0.0.1/clip.mp4"


for _name, _maker in [("missing_file", _missing), ("empty_file", _empty), ("random_bytes", _random),
                      ("unknown_scheme", _unknown_scheme)]:
    case("bad_" + _name)(lambda ctx, _maker=_maker: bad_input(ctx, _maker))
