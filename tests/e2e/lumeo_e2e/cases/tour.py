"""Every screen reachable from start-up opens and draws: a click on the way there, then the screen's
own picture, different from the screen it was opened from."""
from ..app import Lumeo
from ..case import case
from ..screens import BACK_BUTTON, CONTENT, SETTINGS_ROW0, TABS, WIFI_BUTTON, drawn, same
from ..xserver import XServer
from .launch import wait_home

ROW = 50


def _row(i, header=SETTINGS_ROW0):
    return (160, header + ROW * i + ROW // 2)


# (name, clicks from the home page, region that must change and show something)
TOUR = [
    ("url-tab", [TABS["url"]]),
    ("settings-tab", [TABS["settings"]]),
    ("play-mode", [TABS["settings"], _row(0)]),
    ("list-order", [TABS["settings"], _row(1)]),
    ("subtitle-menu", [TABS["settings"], _row(2)]),
    ("subtitle-font-size", [TABS["settings"], _row(2), _row(0, 64)]),
    ("subtitle-font-face", [TABS["settings"], _row(2), _row(1, 64)]),
    ("subtitle-font-colour", [TABS["settings"], _row(2), _row(2, 64)]),
    ("subtitle-position", [TABS["settings"], _row(2), _row(3, 64)]),
    ("subtitle-loading", [TABS["settings"], _row(2), _row(4, 64)]),
    ("gestures", [TABS["settings"], _row(3)]),
    ("wifi", [TABS["videos"], WIFI_BUTTON]),
]


def _changed(app, before):
    f = app.shot()
    region = f.region(*CONTENT)
    if f.landscape or not drawn(region) or same(region, before.region(*CONTENT), tolerance=0):
        return None
    return f


def visit(ctx, app, name, clicks, home):
    """Opens one screen by its clicks; each click must change what the window shows."""
    before = home
    for step, p in enumerate(clicks):
        app.click(*p)
        before = ctx.wait_for("%s: the screen after click %d at %r" % (name, step + 1, p),
                              lambda: _changed(app, before))
    ctx.keep(name, before.shot)
    return before


@case("screens")
def screens(ctx):
    x = XServer(ctx)
    app = Lumeo(ctx, x)
    home = wait_home(ctx, app)
    ctx.keep("home", home.shot)
    for name, clicks in TOUR:
        visit(ctx, app, name, clicks, home)
        # Back to the first tab's list: back buttons as far as needed, then the videos tab.
        for _ in range(len(clicks) - 1):
            app.click(*BACK_BUTTON)
            app.shot()
        app.click(*TABS["videos"])
        home = wait_home(ctx, app, "the home page again after " + name)
        app.ensure_alive("after " + name)
