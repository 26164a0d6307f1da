"""Every screen reachable from start-up opens and draws: each click on the way changes what the window
shows, and the screen reached is drawn (not flat, not black)."""
import time

from ..app import Lumeo
from ..case import case
from ..screens import BACK_BUTTON, CONTENT, TABS, WIFI_BUTTON, drawn, same
from ..xserver import XServer
from .launch import wait_home
from .wifi import WIFI_BACK

# Grouped settings lists: a 41-point header, then 50-point rows, below the navigation bar.
ROW0, ROW = 64 + 41, 50


def _row(i):
    return (160, ROW0 + ROW * i + ROW // 2)


SETTINGS, SUBTITLES = TABS["settings"], _row(2)
# (name, clicks from the home page, clicks back to it)
TOUR = [
    ("url-tab", [TABS["url"]], []),
    ("settings-tab", [SETTINGS], []),
    ("play-mode", [SETTINGS, _row(0)], [BACK_BUTTON]),
    ("list-order", [SETTINGS, _row(1)], [BACK_BUTTON]),
    ("subtitle-menu", [SETTINGS, SUBTITLES], [BACK_BUTTON]),
    ("subtitle-font-size", [SETTINGS, SUBTITLES, _row(0)], [BACK_BUTTON, BACK_BUTTON]),
    ("subtitle-font-face", [SETTINGS, SUBTITLES, _row(1)], [BACK_BUTTON, BACK_BUTTON]),
    ("subtitle-font-colour", [SETTINGS, SUBTITLES, _row(2)], [BACK_BUTTON, BACK_BUTTON]),
    ("subtitle-position", [SETTINGS, SUBTITLES, _row(3)], [BACK_BUTTON, BACK_BUTTON]),
    ("subtitle-loading", [SETTINGS, SUBTITLES, _row(4)], [BACK_BUTTON, BACK_BUTTON]),
    ("gestures", [SETTINGS, _row(3)], [BACK_BUTTON]),
    ("wifi", [WIFI_BUTTON], [WIFI_BACK]),
]


def settled_change(ctx, app, before, what):
    """Waits for the content to differ from before and stay the same over two shots (animations done)."""
    state = {"last": None}

    def probe():
        f = app.shot()
        region = f.region(*CONTENT)
        last, state["last"] = state["last"], region
        if f.landscape or same(region, before.region(*CONTENT), tolerance=0):
            return None
        return f if last is not None and same(region, last, tolerance=0) else None

    return ctx.wait_for(what, probe, interval=0.15)


@case("screens")
def screens(ctx):
    x = XServer(ctx)
    app = Lumeo(ctx, x)
    try:
        _tour(ctx, app)
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)


def _tour(ctx, app):
    home = wait_home(ctx, app)
    ctx.keep("home", home.shot)
    for name, there, back in TOUR:
        started = time.monotonic()
        f = home
        for step, p in enumerate(there):
            app.click(*p)
            f = settled_change(ctx, app, f, "%s: the screen after click %d at %r" % (name, step + 1, p))
        ctx.check(drawn(f.region(*CONTENT)), name + ": the screen is not drawn")
        ctx.keep(name, f.shot)
        for p in back:
            app.click(*p)
            f = settled_change(ctx, app, f, "%s: its back button at %r to lead back" % (name, p))
        app.click(*TABS["videos"])
        home = wait_home(ctx, app, "the home page again after " + name)
        app.ensure_alive("after " + name)
        ctx.log("%s: there and back in %.1f s" % (name, time.monotonic() - started))
