"""The mouse wheel over the local file list of 50 clips: the rows under the pointer move by the wheel's
step a notch, the list's last entry comes into view at its end, and the wheel the other way brings
the top back."""
import os
import shutil

from .. import media, shapes
from ..app import Lumeo
from ..case import case
from ..screens import same
from ..xserver import XServer
from .launch import home_with_documents, wait_home

# Sorted by name: 49 in the "f" section, the last alone under "z". Its doubled "z" sets its shapes
# apart from every other name's.
NAMES = ["file %02d" % i for i in range(1, 50)] + ["zz top"]
# The portrait window at its full size (two pixels a point), so that the names read by shape.
SCREEN = (1280, 1200)
WHEEL_STEP = 40  # points a notch
POINTER = (160, 260)
# Rows well inside the list, clear of a section header pinned at its top and of the index on the right.
ROWS = (0, 150, 290, 390)
# The last row's name (rows are 70 points) once the list stands at its end, just above the tab bar.
LAST_NAME = (106, 431 - 70 + 8, 290, 431 - 70 + 36)
UP, DOWN = 4, 5  # X's wheel buttons


def _settled(ctx, app, what):
    """Two shots in a row alike (thumbnails in, motion over): returns the last."""
    state = {"last": None}

    def probe():
        f = app.shot()
        last, state["last"] = state["last"], f
        return f if last is not None and same(last.region(*ROWS), f.region(*ROWS), 0) else None

    return ctx.wait_for(what, probe, interval=0.2)


def _wheel(app, button, notches):
    app.x.xdotool("mousemove", *app.to_root(*POINTER))
    app.x.xdotool("click", "--repeat", notches, "--delay", 15, button)


@case("wheel_scrolls_list")
def wheel_scrolls_list(ctx):
    x = XServer(ctx, screen=SCREEN)
    home, docs = home_with_documents(ctx)
    clip = media.colour_clip(ctx.cache, 1)
    for name in NAMES:
        shutil.copy(clip, os.path.join(docs, name + ".mp4"))
    app = Lumeo(ctx, x, home=home)
    with app.kept_last():
        wait_home(ctx, app, "the list of 50 files")
        top = _settled(ctx, app, "the list to settle")
        ctx.keep("top", top.shot)

        # One notch: what stood a step lower now stands under the pointer.
        _wheel(app, DOWN, 1)
        left, upper, right, lower = ROWS
        moved = top.region(left, upper + WHEEL_STEP, right, lower + WHEEL_STEP)
        one = ctx.wait_for("the rows to move up by one wheel step",
                           lambda: (lambda f: f if same(f.region(*ROWS), moved) else None)(app.shot()))
        ctx.keep("one-notch", one.shot)

        # On to the end: more notches than the list is long, then one more moves nothing.
        _wheel(app, DOWN, 90)
        end = _settled(ctx, app, "the list to stand at its end")
        _wheel(app, DOWN, 1)
        after = _settled(ctx, app, "the list after one more notch")
        ctx.keep("end", after.shot)
        ctx.check(same(end.region(*ROWS), after.region(*ROWS), 0), "the wheel moved the list past its end")
        ok, why = shapes.spells(after, LAST_NAME, NAMES[-1])
        ctx.check(ok, "the last row does not show %r: %s" % (NAMES[-1], why))

        _wheel(app, UP, 100)
        back = ctx.wait_for("the top of the list again",
                            lambda: (lambda f: f if same(f.region(*ROWS), top.region(*ROWS)) else None)(app.shot()))
        ctx.keep("top-again", back.shot)
