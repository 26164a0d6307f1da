"""Letters keep their descenders: a file named with g, j, p, q, y and "_" shows their tails and the
underscore in its list row, whose name label is only as tall as its font."""
import os
import shutil

from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..xserver import XServer
from .launch import wait_home

# The first file's row: below the search row (45) and the letter's header (23); its name label is
# (110, 12, 295, 30) in the row with a bold 18-point font, the media line starts at 40.
ROW_TOP = 64 + 45 + 23
NAME_AREA = (110, ROW_TOP + 2, 295, ROW_TOP + 39)  # the label with room for ink around it
SCREEN = (1280, 1200)  # the portrait window at its full size, two pixels a point


def _dark(p):
    return max(p) < 110


def name_ink(frame):
    """Rows (in points) of the name's ink: the span from the j's dot to the lowest tail, and the
    longest dark run (points) in its lowest rows, which is the underscore when it shows."""
    l, t, r, b = NAME_AREA
    region = frame.region(l, t, r, b)
    rows = [y for y in range(region.height) if any(_dark(region.pixel(x, y)) for x in range(region.width))]
    if not rows:
        return None
    longest = 0
    for y in rows[-4:]:
        run = 0
        for x in range(region.width):
            run = run + 1 if _dark(region.pixel(x, y)) else 0
            longest = max(longest, run)
    s = frame.scale
    return (rows[-1] - rows[0] + 1) / s, longest / s


@case("list_descenders")
def list_descenders(ctx):
    x = XServer(ctx, screen=SCREEN)
    home = ctx.path("home")
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
    shutil.copy(media.colour_clip(ctx.cache, 12), os.path.join(home, "Documents", "gypq_jy.mp4"))
    app = Lumeo(ctx, x, home=home)
    with app.kept_last():
        wait_home(ctx, app)
        state = {}

        def whole():
            f = app.shot()
            state["ink"] = name_ink(f)
            # A tall span (dot to tails) and the underscore's stroke: nothing cut at the bounds.
            return f if state["ink"] and state["ink"][0] >= 15 and state["ink"][1] >= 6 else None

        try:
            f = ctx.wait_for("the row's name with its tails and underscore", whole)
        except Failure as e:
            raise Failure("%s: ink span and underscore run (points) %r" % (e, state.get("ink")))
        ctx.keep("row", f.shot)
        ctx.log("name ink: %.1f points from top to tails, underscore %.1f points" % state["ink"])
