"""The player driven by keys, and its look with the controls up checked against a reference picture.

Every case starts the same way: the clip plays past its first second, Space pauses it and Left
takes it back to its start, so that the player shows the clip's first frame, paused, whatever the
moment of the pause."""
import os
import re
import time

from .. import media, reference, shapes
from ..app import Lumeo
from ..case import case
from ..player import (band_fraction, controls_shown, picture_colour, show_controls, wait_moving, wait_picture,
                      wait_still)
from ..screens import CONTROL_BAR, EFFECT_BUTTON, HEAD_BAR, NOTICE, PLAY_BUTTON, VOLUME, same
from ..xserver import XServer
from .play import LENGTH_TEXT, POSITION_TEXT

# The clip's length text holds every character the clock shows here: 0, 1, 5 and ':'.
LENGTH_S = 51
LENGTH = "00:00:51"
SEEK_STEP_S = 15  # the player's step for a swipe
# The player takes one swipe seek in this time and drops any other (two quick swipes make one
# seek), and the arrows make the swipes.
SEEK_THROTTLE_S = 0.5
# The play button's picture: a square inside its 36-point round, clear of what shows through the bar.
BUTTON = (PLAY_BUTTON[0] - 24, PLAY_BUTTON[1] - 24, PLAY_BUTTON[0] + 24, PLAY_BUTTON[1] + 24)
HERE = os.path.dirname(os.path.abspath(__file__))
# Left out of the reference: the picture where it shows above the head bar (the status bar's place)
# and between the head bar and the control bar (the decoder's and the scaler's rounding), around the
# overlays drawn on it, and the clock. The overlays themselves (effect button, pause notice, volume)
# stay in.
_TOP, _BOTTOM = HEAD_BAR[3], CONTROL_BAR[1]
LOOK_MASKS = [(0, 0, 480, HEAD_BAR[1]),
              (0, _TOP, EFFECT_BUTTON[2], EFFECT_BUTTON[1]),
              (EFFECT_BUTTON[2], _TOP, NOTICE[0], _BOTTOM),
              (NOTICE[0], _TOP, VOLUME[0], NOTICE[1]),
              (NOTICE[2], NOTICE[1], VOLUME[0], NOTICE[3]),
              (NOTICE[0], NOTICE[3], VOLUME[0], _BOTTOM),
              POSITION_TEXT]


def clock(frame):
    """The position text as read with the length text's shapes ('?' for a character it lacks)."""
    known = shapes.alphabet(frame, LENGTH_TEXT, LENGTH) if controls_shown(frame) else None
    return shapes.read(frame, POSITION_TEXT, known) if known else None


def clock_text(frame):
    return frame.region(*POSITION_TEXT) if controls_shown(frame) else None


def wait_clock(ctx, app, pattern, what, picture=None):
    """The controls up and the clock reading pattern (a regular expression), and picture(frame) true
    when given: returns that shot."""
    seen = {}

    def probe():
        f = show_controls(ctx, app)
        seen["clock"] = clock(f)
        if not (seen["clock"] and re.fullmatch(pattern, seen["clock"])):
            return None
        return f if picture is None or picture(f) else None

    try:
        return ctx.wait_for(what, probe)
    finally:
        ctx.log("clock last read %r" % seen.get("clock"))


def seek_key(app, key, last_seek):
    """Presses an arrow once the player takes seeks again. last_seek: when the previous seek was
    seen on the screen (the player took it before that), or None."""
    if last_seek is not None:
        # A margin past the throttle: the player counts whole milliseconds.
        rest = last_seek + SEEK_THROTTLE_S + 0.1 - time.monotonic()
        if rest > 0:
            time.sleep(rest)
    app.key(key)


def start_paused(ctx, app):
    """Returns the shot at the start and when the last seek was seen (None without one)."""
    wait_picture(ctx, app)
    wait_moving(ctx, app, "the clip to play")
    # Past the first second the clock reads the start only once Left has taken the clip there.
    wait_clock(ctx, app, r"00:00:(?!00)..", "the clock past the clip's first second")
    app.key("space")
    wait_still(ctx, app, what="the picture to stand still after Space")
    # On a busy machine the pause can come later than one step into the clip: step back until the
    # clock reads the start, each step seen on the clock before the next.
    seen = None
    for _ in range(LENGTH_S // SEEK_STEP_S + 2):
        before = show_controls(ctx, app)
        if clock(before) == "00:00:00":
            break
        seek_key(app, "Left", seen)
        ctx.wait_for("the clock to change after Left",
                     lambda: (lambda f: f if clock_text(f) is not None
                              and not same(clock_text(f), clock_text(before)) else None)(show_controls(ctx, app)))
        seen = time.monotonic()
    f = wait_clock(ctx, app, "00:00:00", "the clock at 00:00:00 after Left and the clip's first frame",
                   picture=lambda f: picture_colour(f) == 0)
    ctx.keep("start-paused", f.shot)
    return f, seen


def open_clip(ctx):
    x = XServer(ctx)
    return Lumeo(ctx, x, [media.colour_clip(ctx.cache, LENGTH_S)])


@case("player_look")
def player_look(ctx):
    app = open_clip(ctx)
    with app.kept_last():
        start_paused(ctx, app)
        # The controls up and their fades done: two shots a little apart alike.
        a, b = wait_still(ctx, app, gap=0.5, what="the controls to settle", shoot=lambda: show_controls(ctx, app),
                          look=lambda f: f.shot if controls_shown(f) else None)
        ctx.keep("player", b.shot)
        reference.check(ctx, b, os.path.join(HERE, "player_look.png"), LOOK_MASKS)


@case("space_pauses")
def space_pauses(ctx):
    app = open_clip(ctx)
    with app.kept_last():
        start_paused(ctx, app)
        paused = show_controls(ctx, app).region(*BUTTON)

        app.key("space")
        wait_moving(ctx, app, "the picture to move after Space")
        a, b = wait_moving(ctx, app, "the clock to move after Space", look=clock_text,
                           shoot=lambda: show_controls(ctx, app))
        ctx.keep("playing", b.shot)
        playing = b.region(*BUTTON)
        ctx.check(not same(playing, paused), "the play button looks the same playing as paused")

        app.key("space")
        wait_still(ctx, app, what="the picture to stand still after Space again")
        # A clock that moves changes within a second: the same over more than that, it stands.
        a, b = wait_still(ctx, app, gap=1.3, what="the clock to stop after Space again", look=clock_text,
                          shoot=lambda: show_controls(ctx, app))
        ctx.keep("paused-again", b.shot)
        ctx.check(same(b.region(*BUTTON), paused), "paused again, the play button does not show its paused picture")
        ctx.check(clock(b) != "00:00:00", "paused again, the clock reads the start: %r" % clock(b))


@case("arrows_seek")
def arrows_seek(ctx):
    app = open_clip(ctx)
    with app.kept_last():
        _, last_seek = start_paused(ctx, app)
        # Right twice, then Left: one step, two steps, one step into the clip; paused all along, the
        # clock tells exactly (30 s reads with a character the length text lacks).
        steps = [("Right", SEEK_STEP_S, "00:00:15"), ("Right", 2 * SEEK_STEP_S, r"00:00:\?0"),
                 ("Left", SEEK_STEP_S, "00:00:15")]
        for key, seconds, pattern in steps:
            seek_key(app, key, last_seek)
            want = seconds * media.FPS / (LENGTH_S * media.FPS - 1)
            colour = (seconds * media.FPS) % len(media.PALETTE)
            seen = {}

            def at_frame(f):
                seen["band"], seen["colour"] = band_fraction(f), picture_colour(f)
                return seen["band"] is not None and abs(seen["band"] - want) < 0.02 and seen["colour"] == colour

            # The clock can tell the new place a moment before the decoder has the frame there.
            try:
                f = wait_clock(ctx, app, pattern, "the clock at %d s after %s and the picture there" % (seconds, key),
                               picture=at_frame)
            finally:
                ctx.log("picture last at %r of the clip (want %.2f), colour %r (want %d)"
                        % (seen.get("band"), want, seen.get("colour"), colour))
            last_seek = time.monotonic()
            ctx.keep("%s-%d" % (key, seconds), f.shot)
