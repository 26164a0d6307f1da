"""The window sized by hand (xdotool, no window manager) and made full screen with F11: the whole phone
screen shows in it, scaled with its shape kept and black bars on the rest, and a click lands on what
lies under the pointer in the scaled picture."""
from ..app import PORTRAIT, Lumeo
from ..case import case
from ..screens import CONTENT, TABS, dark, same
from ..xserver import XServer
from .launch import wait_home
from .tour import settled_change

# A window wider than the phone screen's shape (bars beside it) and one taller (bars above and below).
SIZES = [(900, 420), (300, 700)]
BLOCK = 16  # points


def block_means(frame):
    """The mean colour of each BLOCK x BLOCK square of points over the whole phone screen."""
    w, h = frame.points
    return [frame.region(x, y, x + BLOCK, y + BLOCK).mean() for y in range(0, h, BLOCK) for x in range(0, w, BLOCK)]


def unlike(frame, want):
    """How far the frame's picture is from want's, scale aside: the worst block's channel difference."""
    got = block_means(frame)
    return max(max(abs(a - b) for a, b in zip(g, w)) for g, w in zip(got, want))


def bars(frame):
    """The window's parts beside the phone screen, as crops of the shot."""
    w, h = frame.shot.width, frame.shot.height
    x0, y0, pw, ph = frame.pixel_rect(0, 0, *frame.points)
    x1, y1 = x0 + pw, y0 + ph
    parts = [(0, 0, w, y0), (0, y1, w, h - y1), (0, y0, x0, ph), (x1, y0, w - x1, ph)]
    return [frame.shot.crop(*p) for p in parts if p[2] > 0 and p[3] > 0]


def _sized(ctx, app, size):
    app.x.xdotool("windowsize", app.window(), *size)
    return ctx.wait_for("the window at %dx%d" % size, lambda: app.geometry()[2:] == tuple(size))


def check_fitted(ctx, app, native, what):
    """The window shows native's picture scaled into it, bars black; returns the shot."""
    seen = {}

    def probe():
        f = app.shot()
        seen["unlike"] = unlike(f, native)
        return f if seen["unlike"] <= 14 else None

    try:
        f = ctx.wait_for("%s: the whole phone screen scaled into the window" % what, probe)
    finally:
        ctx.log("%s: the worst block differs by %.1f" % (what, seen.get("unlike", -1)))
    ctx.keep(what, f.shot)
    found = bars(f)
    ctx.check(found, "%s: no bars beside the phone screen in a %r window" % (what, f.geometry[2:]))
    for b in found:
        ctx.check(b.fraction(lambda p: dark(p, 8)) == 1.0, "%s: a bar is not black" % what)
    return f


def _start(ctx):
    app = Lumeo(ctx, XServer(ctx))
    app.screen_points = PORTRAIT
    return app


@case("resized_window")
def resized_window(ctx):
    app = _start(ctx)
    with app.kept_last():
        home = wait_home(ctx, app)
        want = block_means(home)
        native = app.geometry()[2:]
        # The settings tab at the window's own size, to know it again later.
        app.click(*TABS["settings"])
        settings = settled_change(ctx, app, home, "the settings tab").region(*CONTENT)
        app.click(*TABS["videos"])
        home = wait_home(ctx, app, "the home page again")

        for size in SIZES:
            _sized(ctx, app, size)
            check_fitted(ctx, app, want, "%dx%d" % size)

        # The tab bar's third tab in the scaled picture (its place unscaled holds the second).
        f = app.shot()
        app.click(*TABS["settings"])
        settled_change(ctx, app, f, "the screen after a click on the scaled settings tab")
        _sized(ctx, app, native)
        back = ctx.wait_for("the settings tab at the window's own size",
                            lambda: (lambda f: f if same(f.region(*CONTENT), settings) else None)(app.shot()))
        ctx.keep("settings", back.shot)


@case("full_screen")
def full_screen(ctx):
    app = _start(ctx)
    with app.kept_last():
        want = block_means(wait_home(ctx, app))
        native = app.geometry()
        app.key("F11")
        ctx.wait_for("the window to cover the screen", lambda: app.geometry() == (0, 0) + tuple(app.x.screen))
        check_fitted(ctx, app, want, "full-screen")
        app.key("F11")
        ctx.wait_for("the window back at its place and size", lambda: app.geometry() == native)
        wait_home(ctx, app, "the home page at the window's own size")
