"""The picture-effect sliders change the playing picture at once: saturation at its bottom turns the
colour clip grey while it plays."""
import os
import plistlib

from .. import media
from ..app import Lumeo
from ..case import case
from ..player import controls_hidden, controls_shown, picture_colour, see_playing, show_controls
from ..screens import EFFECT_BUTTON, EFFECT_PANEL
from ..xserver import XServer

# The effect panel (layout entry 66) covers the left of the screen; the saturation slider's track runs
# down x = 138 from 46 to 244 points below the panel's top (entries 79 and 80), a touch below its
# bottom is the value 0.
SATURATION_BOTTOM = (138, EFFECT_PANEL[1] + 252)
# Picture right of the panel, clear of the volume window, the notice, the band and the bars.
SPOTS = [(x, y) for x in (280, 330, 380) for y in (80, 120, 195)]
# The panel's own background from its left to its right edge, above the control bar and off the band.
PANEL_SPOTS = [(45, 100), (105, 130), (195, 100), (245, 200)]
PANEL_BACKGROUND = (18, 21, 27)
# Two taps on the effect button, left of the panel's first slider: once the panel is open they touch
# only its background. Far enough apart that one after the other is never a double tap.
BUTTON_TAPS = [(8, EFFECT_BUTTON[1] + 10), (8, EFFECT_BUTTON[3] - 10)]


def spread(frame):
    """The largest difference between the channels of one pixel over the spots (0 for a grey picture)."""
    worst = 0
    for p in SPOTS:
        rgb = frame.at(*p)
        if rgb is None:
            return None
        worst = max(worst, max(rgb) - min(rgb))
    return worst


def _panel_at(frame, p):
    rgb = frame.at(*p)
    return rgb is not None and all(abs(a - b) <= 4 for a, b in zip(rgb, PANEL_BACKGROUND))


def panel_open(frame):
    return all(_panel_at(frame, p) for p in PANEL_SPOTS)


def open_panel(ctx, app):
    """Taps the effect button until the panel stands open over a coloured picture. The controls, and
    the button with them, hide by themselves a few seconds after they show: on a busy machine that
    can fall between a shot that shows the button and the tap, which then only brings the controls
    back. So a tap is made whenever a shot shows no panel and the controls, shown or hidden, over
    the picture."""
    taps = {"n": 0}

    def probe():
        f = app.shot()
        if panel_open(f):
            return f if picture_colour(f, SPOTS) is not None and spread(f) > 100 else None
        if not any(_panel_at(f, p) for p in PANEL_SPOTS) and (controls_shown(f) or controls_hidden(f)):
            app.click(*BUTTON_TAPS[taps["n"] % 2])
            taps["n"] += 1
        return None

    return ctx.wait_for("the panel open over a coloured picture", probe)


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
        coloured = open_panel(ctx, app)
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
