"""Seeks in a URL play: `lumeo http://127.0.0.1:<port>/clip.mp4` from a local nginx, the seek bar
dragged back and forth; each time the picture moves on from the new place and the clock follows."""
import os
import re
import shutil
import time

from .. import media, shapes
from ..app import Lumeo
from ..case import case
from ..nginx import Nginx
from ..player import band_fraction, see_playing, show_controls, wait_moving
from ..screens import SEEK_TRACK
from ..xserver import XServer
from .play import LENGTH_TEXT, POSITION_TEXT

# Long enough that a busy machine's slow shots still catch the clock counting a whole ten seconds,
# and that the play does not reach its end while a seek near it is being looked at.
SECONDS = 100
# Where the drags go, as parts of the clip: far ahead, far back, and in between.
TARGETS = [0.8, 0.2, 0.7, 0.3, 0.9, 0.1, 0.6, 0.4, 0.75, 0.25, 0.8]
# The picture after a seek is the keyframe at or before the target (one a second), and the seek
# bar's thumb stands a little off the point dragged to.
NEAR = 0.08


def _bar_up(ctx, app):
    """The controls up for a press on the bar, and a shot of them. They hide five seconds after the last
    touch on them, and a shot that shows them may catch their last moment: a touch on the bar's clock
    text starts the five seconds again (or, were they just gone, brings them back) without doing
    anything else. Touches stand apart, so no two are taken for a double tap."""
    f = show_controls(ctx, app)
    time.sleep(0.6)
    x0, y0, x1, y1 = POSITION_TEXT
    app.click((x0 + x1) / 2, (y0 + y1) / 2)
    time.sleep(0.6)
    return f


def _drag_to(app, ctx, fraction):
    now = band_fraction(_bar_up(ctx, app)) or 0.0
    left, top, right, bottom = SEEK_TRACK
    y = (top + bottom) / 2
    app.drag((left + (right - left) * now, y), (left + (right - left) * fraction, y))


def _learn_digits(ctx, app, known):
    """The shapes of the ten digits, added to known (which holds some already, from the length text).
    While the seek bar is held, its clock shows the second under the finger: the finger goes along the
    bar from its start in steps of half a second, so every second shows in turn however slow the
    shots are, and the shapes seen between two known digits are named when their count fills the gap."""
    digits = {ch: shape for shape, ch in known.items() if ch.isdigit()}
    run = []  # the distinct shapes seen in turn since the last known digit

    def name_of(shape):
        for ch, k in digits.items():
            if abs(k[0] - shape[0]) <= 1 and shapes.distance(shape, k) <= 2:
                return ch
        return None

    def take(digit):
        if run and shapes.distance(run[-1], digit) <= 2:
            return  # the same second still
        run.append(digit)
        ch = name_of(digit)
        if ch is None:
            return
        first = name_of(run[0])
        between = run[1:-1]
        if first is not None and len(between) == (int(ch) - int(first) - 1) % 10:
            for n, shape in enumerate(between):
                digits[str((int(first) + 1 + n) % 10)] = shape
        run[:] = [digit]

    left, top, right, bottom = SEEK_TRACK
    y = (top + bottom) / 2

    def x_at(step):
        return left + (right - left) * step / (2 * SECONDS)

    def hold(step):
        """The bar pressed at the step's place with its clock showing. On a busy machine a press can
        still fall on the picture (the controls going that moment): it is let go and made again."""
        def attempt():
            _bar_up(ctx, app)
            app.press(x_at(step), y)
            g = shapes.glyphs(app.shot(), POSITION_TEXT)
            if len(g) == 8:
                return g
            app.release()
            return None
        return ctx.wait_for("the seek bar held with its clock showing", attempt)

    held = False
    try:
        # Half a second of the clip per step, over its first quarter at most.
        for step in range(SECONDS // 2):
            g = []
            if held:
                app.move(x_at(step), y)
                g = shapes.glyphs(app.shot(), POSITION_TEXT)
            if len(g) != 8:
                if held:
                    app.release()
                held = False
                g = hold(step)
                held = True
            take(g[7])
            if len(digits) == 10:
                break
    finally:
        if held:
            app.release()
    ctx.check(len(digits) == 10, "the held seek bar's clock showed only the digits %s"
              % "".join(sorted(digits)))
    known.update({shape: ch for ch, shape in digits.items()})


def _clock(ctx, app, known):
    f = show_controls(ctx, app)
    return f, shapes.read(f, POSITION_TEXT, known)


@case("url_seek")
def url_seek(ctx):
    www = ctx.path("www")
    os.makedirs(www, exist_ok=True)
    shutil.copy(media.colour_clip(ctx.cache, SECONDS), os.path.join(www, "clip.mp4"))
    server = Nginx(ctx, www)
    x = XServer(ctx)
    app = Lumeo(ctx, x, [server.url("clip.mp4")])
    figures = []
    try:
        see_playing(ctx, app)
        f = show_controls(ctx, app)
        length = "00:%02d:%02d" % divmod(SECONDS, 60)
        known = shapes.alphabet(f, LENGTH_TEXT, length)
        ctx.check(known, "the length text does not read as " + length)
        _learn_digits(ctx, app, known)
        for n, target in enumerate(TARGETS):
            _drag_to(app, ctx, target)
            dragged = time.monotonic()

            def landed():
                f = app.shot()
                got = band_fraction(f)
                return f if got is not None and abs(got - target) <= NEAR else None

            there = ctx.wait_for("the picture from %.2f of the clip after seek %d" % (target, n + 1), landed)
            a, b = wait_moving(ctx, app, "the picture to move on from %.2f after seek %d" % (target, n + 1))
            figures.append(time.monotonic() - dragged)
            ctx.keep("seek-%d" % (n + 1), b.shot)
            got = band_fraction(b)
            ctx.check(got is not None and got >= target - NEAR,
                      "after seek %d to %.2f the picture went back to %r" % (n + 1, target, got))
            ctx.check(app.alive(), "the player left after seek %d" % (n + 1))
            # The clock follows: the seconds it shows lie at the target's place.
            f, shown = _clock(ctx, app, known)
            m = re.match(r"00:(\d\d):(\d\d)$", shown)
            ctx.check(m, "the clock reads %r after seek %d" % (shown, n + 1))
            at = (int(m.group(1)) * 60 + int(m.group(2))) / SECONDS
            ctx.check(abs(at - target) <= NEAR + 2 / SECONDS,
                      "the clock reads %s after seek %d to %.2f of the clip" % (shown, n + 1, target))
        ctx.check(app.alive() and app.shot().landscape, "the player did not stay after the seeks")
        ctx.log("seconds from the drag to a moving picture at the target: %s"
                % ", ".join("%.2f" % s for s in figures))
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)
