"""What the lists draw in their rows: a swipe's red "删除" button stands beside the A-Z strip, not
under it; a URL history row shows an address that fits it whole."""
import datetime
import os
import plistlib
import shutil

from .. import media
from ..app import Lumeo
from ..case import case
from ..screens import TABS, same
from ..xserver import XServer
from .file_row import ROW_A, media_line as media_line_of
from .launch import home_with_documents, wait_home

# The section index strip down the list's right edge.
STRIP = (290, 64 + 45, 320, 431)


def _red(rgb):
    r, g, b = rgb
    return r >= 170 and g <= 100 and b <= 100


def _row_whole(frame):
    picture = frame.region(0, ROW_A, 100, ROW_A + 70).fraction(lambda p: max(p) - min(p) > 120)
    media_line = frame.region(*media_line_of(ROW_A)).fraction(lambda p: max(p) < 200)
    return picture > 0.3 and media_line > 0.01


@case("list_swipe_delete_beside_index")
def list_swipe_delete_beside_index(ctx):
    x = XServer(ctx)
    home, docs = home_with_documents(ctx)
    shutil.copy(media.colour_clip(ctx.cache, 12), os.path.join(docs, "clip_a.mp4"))
    app = Lumeo(ctx, x, home=home)
    row = (0, ROW_A, 320, ROW_A + 70)
    with app.kept_last():
        wait_home(ctx, app)
        # The row whole first (its picture and its media line come later, and the row is drawn anew
        # then): the swipe is made on the row that stays.
        ctx.wait_for("the row's picture and media line", lambda: _row_whole(app.shot()))

        def swiped():
            # A list drawn anew (a late thumbnail or media line) takes the button away, as on the
            # phone: a person swipes again.
            f = app.shot()
            if f.region(*row).fraction(_red) > 0.02:
                return f
            app.drag((240, ROW_A + 35), (80, ROW_A + 35))
            return None

        shown = ctx.wait_for("the red delete button in the row after a swipe", swiped)
    ctx.keep("swiped", shown.shot)
    under = shown.region(STRIP[0], ROW_A, STRIP[2], ROW_A + 70).fraction(_red)
    ctx.check(under == 0, "the delete button lies under the A-Z strip (%.3f of the strip beside the row red)" % under)


# URL tab: the field's row under the navigation bar, then the history rows.
HISTORY_ROW0 = 64 + 45
HISTORY_ROW = 49
ADDRESS = "http://127.0.0.1:8080/clip.mp4"
# What the address showed as when every address of 19 characters or more was cut: shown for itself,
# a text that fits shows whole, so a cut address would show just like it.
CUT = ADDRESS[:15] + "......" + ADDRESS[-15:]


@case("url_history_row_whole")
def url_history_row_whole(ctx):
    x = XServer(ctx)
    home = ctx.path("home")
    caches = os.path.join(home, "Library", "Caches")
    os.makedirs(caches, exist_ok=True)
    now = datetime.datetime(2026, 1, 2, 3, 4, 5)
    with open(os.path.join(caches, "url_histroy.plist"), "wb") as f:
        plistlib.dump({ADDRESS: {"Date": now, "MovieName": "defaultMovieName"},
                       CUT: {"Date": now - datetime.timedelta(hours=1), "MovieName": "defaultMovieName"}}, f)
    app = Lumeo(ctx, x, home=home)
    with app.kept_last():
        home_shot = wait_home(ctx, app)
        app.click(*TABS["url"])

        def rows():
            f = app.shot()
            first = f.region(10, HISTORY_ROW0, 310, HISTORY_ROW0 + HISTORY_ROW)
            second = f.region(10, HISTORY_ROW0 + HISTORY_ROW, 310, HISTORY_ROW0 + 2 * HISTORY_ROW)
            inked = all(r.fraction(lambda p: max(p) < 100) > 0.01 for r in (first, second))
            return (f, first, second) if inked and not same(f.region(0, 64, 320, 431), home_shot.region(0, 64, 320, 431)) else None

        f, first, second = ctx.wait_for("two history rows with their text", rows)
    ctx.keep("history", f.shot)
    ctx.check(not same(first, second, 10), "the row of %s shows the same text as the row of %s" % (ADDRESS, CUT))
