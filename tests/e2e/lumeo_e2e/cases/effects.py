"""The picture-effect sliders change the playing picture at once: saturation at its bottom turns the
colour clip grey while it plays."""
import os
import plistlib

from .. import media
from ..app import Lumeo
from ..case import case
from ..player import picture_colour, see_playing, show_controls
from ..screens import EFFECT_BUTTON, EFFECT_PANEL
from ..xserver import XServer

# The effect panel (layout entry 66) covers the left of the screen; the saturation slider's track runs
# down x = 138 from 46 to 244 points below the panel's top (entries 79 and 80), a touch below its
# bottom is the value 0.
SATURATION_BOTTOM = (138, EFFECT_PANEL[1] + 252)
# Picture right of the panel, clear of the volume window, the notice, the band and the bars.
SPOTS = [(x, y) for x in (280, 330, 380) for y in (80, 120, 195)]


def spread(frame):
    """The largest difference between the channels of one pixel over the spots (0 for a grey picture)."""
    worst = 0
    for p in SPOTS:
        rgb = frame.at(*p)
        if rgb is None:
            return None
        worst = max(worst, max(rgb) - min(rgb))
    return worst


def repeating_home(ctx):
    """A home whose settings play the one clip again at its end: the picture goes on playing for as
    long as a busy machine takes to look at it."""
    home = ctx.path("home")
    caches = os.path.join(home, "Library", "Caches")
    os.makedirs(caches, exist_ok=True)
    with open(os.path.join(caches, "OrvelSetting.xml"), "wb") as f:
        plistlib.dump({"UIPlayPatternKey": 1}, f)  # play the same file again
    return home


@case("effect_saturation")
def effect_saturation(ctx):
    x = XServer(ctx)
    app = Lumeo(ctx, x, [media.colour_clip(ctx.cache, 30)], home=repeating_home(ctx))
    with app.kept_last():
        see_playing(ctx, app)
        show_controls(ctx, app)
        app.click((EFFECT_BUTTON[0] + EFFECT_BUTTON[2]) // 2, (EFFECT_BUTTON[1] + EFFECT_BUTTON[3]) // 2)
        coloured = ctx.wait_for("the panel open over a coloured picture", lambda: (
            lambda f: f if picture_colour(f, SPOTS) is not None and spread(f) > 100 else None)(app.shot()))
        ctx.keep("panel", coloured.shot)
        app.click(*SATURATION_BOTTOM)
        state = {}

        def grey():
            f = app.shot()
            state["spread"] = spread(f)
            return f if state["spread"] is not None and state["spread"] <= 6 else None

        # The clip changes colour every frame: grey pictures of different greys, one after another.
        greys = set()
        while len(greys) < 3:
            f = ctx.wait_for("a grey picture at saturation 0 (channel spread %r)" % state.get("spread"), grey)
            greys.add(f.at(*SPOTS[0]))
        ctx.keep("grey", f.shot)
        ctx.log("channel spread at saturation 0: %d (before: %d); greys seen %r"
                % (state["spread"], spread(coloured), sorted(greys)))
        app.ensure_alive("after the effects")
