"""`lumeo FILE` of a clip whose picture changes colour every frame, with and without a window manager,
and the player's controls driven by the mouse."""
import re

from .. import media, shapes
from ..app import Lumeo
from ..case import Failure, case
from ..player import (band_fraction, controls_hidden, picture_colour, see_playing, show_controls, wait_moving,
                      wait_picture, wait_still)
from ..screens import PLAY_BUTTON, SEEK_TRACK
from ..xserver import XServer
from .launch import wait_home

# The clock's two texts, a little larger than their rectangles (the texts of a file play are drawn
# 5 points higher), clear of the seek bar's thumb.
POSITION_TEXT = (10, 296, 63, 320)
LENGTH_TEXT = (405, 296, 480, 320)
# Just inside the video window's edges (points), which are the screen's. The renderer puts a picture
# that fills its area two texels in from the top left (its border for the clamped edge), so the clip's
# first two columns and rows of points show dark: the left and top probes stand past them.
EDGES = [(4, 60), (478, 60), (4, 300), (478, 300), (240, 4), (100, 318), (380, 318)]
BAND_EDGES = {"above": media.BAND[0] - 4, "below": media.BAND[1] + 4}
BAND_MIDDLE = (media.BAND[0] + media.BAND[1]) // 2


def _misplaced(frame):
    """What keeps the picture from filling the video window where the layout table puts it (None: nothing)."""
    for p in EDGES:
        if picture_colour(frame, [p]) is None:
            return "no picture at %r (just inside the video window's edge): %r" % (p, frame.at(*p))
    for y in (BAND_EDGES["above"], BAND_EDGES["below"]):
        if picture_colour(frame, [(240, y)]) is None:
            return "the position band reaches %r: the picture sits too high or low" % ((240, y),)
    if picture_colour(frame, [(240, BAND_MIDDLE)]) is not None:
        return "no position band at %r: the picture sits too high or low" % ((240, BAND_MIDDLE),)
    return None


def play_clip(ctx, window_manager):
    x = XServer(ctx, window_manager=window_manager)
    clip = media.colour_clip(ctx.cache, 12)
    app = Lumeo(ctx, x, [clip])
    try:
        see_playing(ctx, app)
        seen = {}

        def placed_frame():
            f = app.shot()
            if not controls_hidden(f):
                return None
            seen["why"] = _misplaced(f)
            return None if seen["why"] else f

        try:
            placed = ctx.wait_for("the picture to fill the video window's place (controls hidden)", placed_frame)
        except Failure as e:
            raise Failure("%s; last seen: %s" % (e, seen.get("why", "the controls never hid")))
        ctx.keep("in-place", placed.shot)
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)
    ctx.check(app.on_screen(), "the player window lies partly off the screen: %r" % (app.geometry(),))


@case("play_file")
def play_file(ctx):
    play_clip(ctx, window_manager=False)


@case("play_file_openbox")
def play_file_openbox(ctx):
    play_clip(ctx, window_manager=True)


@case("player_controls")
def player_controls(ctx):
    x = XServer(ctx)
    clip = media.colour_clip(ctx.cache, 21)
    app = Lumeo(ctx, x, [clip])
    try:
        wait_picture(ctx, app)
        wait_moving(ctx, app)
        # The controls hide by themselves after the start; a click brings them back.
        ctx.wait_for("the controls to hide", lambda: controls_hidden(app.shot()))
        ctx.keep("controls-hidden", app.shot().shot)
        shown = show_controls(ctx, app)
        ctx.keep("controls-shown", shown.shot)

        app.click(*PLAY_BUTTON)
        a, b = wait_still(ctx, app, what="the picture to stand still after the pause button")
        ctx.keep("paused-1", a.shot)
        ctx.keep("paused-2", b.shot)
        paused_at = band_fraction(b)
        known = shapes.alphabet(b, LENGTH_TEXT, "00:00:21")
        if known:
            ctx.log("clock while paused: %r" % shapes.read(b, POSITION_TEXT, known))
        # Paused, the controls still hide by themselves, and the screen shows it: a play button left
        # drawn would take a press that only brings the controls back.
        ctx.wait_for("the controls to hide from the paused picture", lambda: controls_hidden(app.shot()))
        ctx.keep("paused-controls-hidden", app.shot().shot)

        show_controls(ctx, app)
        app.click(*PLAY_BUTTON)
        wait_moving(ctx, app, "the picture to move again after one press on the play button")

        f = show_controls(ctx, app)
        now = band_fraction(f) or 0.0
        left, top, right, bottom = SEEK_TRACK
        y = (top + bottom) / 2
        thumb = left + (right - left) * now
        middle = (left + right) / 2
        app.drag((thumb, y), (middle, y))
        seeked = ctx.wait_for("the picture from the middle of the clip after dragging the seek bar",
                              lambda: (lambda f: f if (band_fraction(f) or 0) >= 0.45 else None)(app.shot()))
        ctx.keep("seeked", seeked.shot)
        got = band_fraction(seeked)
        ctx.check(got <= 0.62, "the seek went to %.2f of the clip, not its middle" % got)
        ctx.log("paused at %.2f, seeked to %.2f" % (paused_at or -1, got))
        # The clock says so too: 10 to 19 seconds into the 21-second clip.
        f = show_controls(ctx, app)
        ctx.keep("clock", f.shot)
        known = shapes.alphabet(f, LENGTH_TEXT, "00:00:21")
        ctx.check(known, "the length text does not read as 00:00:21 (%d shapes)" % len(shapes.glyphs(f, LENGTH_TEXT)))
        shown = shapes.read(f, POSITION_TEXT, known)
        ctx.check(re.match(r"00:00:1.$", shown), "the clock reads %r after the seek, not 00:00:1x" % shown)

        home = wait_home(ctx, app, "the list once the clip has ended")
        ctx.keep("back-to-list", home.shot)
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)
