"""First launch on an empty home: the home page comes up by itself, in a window on the screen."""
import os

from ..app import Lumeo
from ..case import Failure, case
from ..screens import NAV_BAR, TAB_BAR, CONTENT, drawn
from ..xserver import XServer


def home_drawn(frame):
    return (not frame.landscape and drawn(frame.region(*NAV_BAR)) and drawn(frame.region(*TAB_BAR), 2)
            and drawn(frame.region(*CONTENT)))


def home_with_documents(ctx):
    """The case's home folder and its Documents folder (made), where the list finds its files."""
    home = ctx.path("home")
    docs = os.path.join(home, "Documents")
    os.makedirs(docs, exist_ok=True)
    return home, docs


def wait_home(ctx, app, what="the home page"):
    try:
        return ctx.wait_for(what, lambda: (lambda f: f if home_drawn(f) else None)(app.shot()))
    except Failure as e:
        if app.alive() and not app.on_screen():
            raise Failure("%s (the window %r lies partly off the %r screen)" % (e, app.geometry(), app.x.screen))
        raise


@case("first_launch")
def first_launch(ctx):
    x = XServer(ctx)
    app = Lumeo(ctx, x)
    app.window()
    # No input at all: the window is looked at, never touched.
    try:
        frame = wait_home(ctx, app, "the home page drawn with no input")
    finally:
        ctx.keep("first-launch", app.shot().shot if app.alive() else None)
    ctx.check(app.on_screen(), "the window lies partly off the screen: %r on %r" % (app.geometry(), x.screen))
    ctx.keep("home", frame.shot)
