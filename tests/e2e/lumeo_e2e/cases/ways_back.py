"""Every screen pushed from the settings tab names itself in the navigation bar and draws its back
button, which Escape presses; the WiFi screen's own "返回" answers Escape too."""
from ..app import Lumeo
from ..case import case
from ..screens import CONTENT, NAV_BAR, SETTINGS_ROW0, TABS, WIFI_BUTTON, same
from ..xserver import XServer
from .launch import wait_home

# The navigation bar's title (between the back button and the right button) and back button.
TITLE = (80, NAV_BAR[1] + 4, 240, NAV_BAR[3] - 4)
BACK = (5, NAV_BAR[1] + 7, 75, NAV_BAR[1] + 37)
BACK_FACE = (0x4A, 0x4F, 0x58)
# Rows of the settings root (under its first header) and of the subtitle menu (no header).
SUBTITLE_MENU_ROW = (160, SETTINGS_ROW0 + 2 * 50 + 25)
FONT_SIZE_ROW = (160, NAV_BAR[3] + 41 + 25)


def _white(p):
    return min(p) > 200


def titled(frame):
    """The bar's title is drawn: white text in its middle."""
    return frame.region(*TITLE).fraction(_white) > 0.02


def back_drawn(frame):
    """The back button shows its face with a white label on it."""
    r = frame.region(*BACK)
    face = r.fraction(lambda p: all(abs(a - b) <= 12 for a, b in zip(p, BACK_FACE)))
    return face > 0.5 and r.fraction(_white) > 0.01


def _screen(ctx, app, what, test):
    """A shot that passes the test and equals the one before it (no slide under way)."""
    state = {"last": None}

    def probe():
        f = app.shot()
        last, state["last"] = state["last"], f
        if not test(f) or last is None:
            return None
        return f if _same_screen(last)(f) else None

    return ctx.wait_for(what, probe)


def _same_screen(before):
    return lambda f: same(f.region(*CONTENT), before.region(*CONTENT), 10) and same(
        f.region(*NAV_BAR), before.region(*NAV_BAR), 10)


def settings_root(ctx, app):
    """From start-up to the settings tab: the home page's shot and the settings root's."""
    home = wait_home(ctx, app)
    app.click(*TABS["settings"])
    return home, _screen(ctx, app, "the settings tab", lambda f: titled(f) and not same(
        f.region(*CONTENT), home.region(*CONTENT), 0))


@case("ways_back")
def ways_back(ctx):
    x = XServer(ctx)
    app = Lumeo(ctx, x)
    with app.kept_last():
        home, root = settings_root(ctx, app)
        ctx.check(not back_drawn(root), "the settings root shows a back button")
        app.click(*SUBTITLE_MENU_ROW)
        menu = _screen(ctx, app, "the subtitle menu with its title and back button", lambda f: titled(f) and back_drawn(
            f) and not same(f.region(*CONTENT), root.region(*CONTENT), 10))
        ctx.keep("subtitle-menu", menu.shot)
        app.click(*FONT_SIZE_ROW)
        font = _screen(ctx, app, "the font-size screen with its title and back button", lambda f: titled(f) and back_drawn(
            f) and not same(f.region(*CONTENT), menu.region(*CONTENT), 10))
        ctx.keep("font-size", font.shot)
        app.key("Escape")
        _screen(ctx, app, "the subtitle menu again after Escape", _same_screen(menu))
        app.key("Escape")
        _screen(ctx, app, "the settings root again after Escape", _same_screen(root))
        app.key("Escape")  # nothing to go back to: the root stays
        _screen(ctx, app, "the settings root kept after Escape", _same_screen(root))

        app.click(*TABS["videos"])
        videos = _screen(ctx, app, "the videos tab", _same_screen(home))
        app.click(*WIFI_BUTTON)
        wifi = _screen(ctx, app, "the WiFi screen", lambda f: titled(f) and not same(
            f.region(*CONTENT), videos.region(*CONTENT), 10))
        ctx.keep("wifi", wifi.shot)
        app.key("Escape")
        back = _screen(ctx, app, "the list again after Escape on the WiFi screen", _same_screen(videos))
        ctx.keep("list", back.shot)
        app.ensure_alive("after the ways back")
