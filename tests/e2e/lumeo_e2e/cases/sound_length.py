"""Sound files of every channel layout and sample format play in their own length (a 7.1 float WAV once
played at half speed, its clock with it). The witness is the engine's own: the sound output's opening and
closing lines on stderr with LUMEO_DEBUG=1, stamped as they come, so that the time the screen takes to
change does not count."""
import time

from .. import media
from ..app import Lumeo
from ..case import case
from ..xserver import XServer
from .launch import home_drawn

SECONDS = 8
# The sound may play 10 % longer or shorter. The closing line comes through the app's own loop, which a
# busy machine holds up: a few seconds more still tell a play in its length from one at half speed.
SLACK = 0.10
CLOSING = 5.0
# (layout, sample format the decoder gives): the largest layout with each format, and the two smallest.
KINDS = [("7.1", "flt"), ("7.1", "s32"), ("5.1", "fltp"), ("7.1", "s16"), ("stereo", "flt"), ("mono", "s16")]
OPENED = "respond_render_audio_msg OXA_RDR_AUDIO_OPEN"
CLOSED = "respond_render_audio_msg OXA_RDR_AUDIO_CLOSE"


def _sound_span(ctx, app, name):
    """Seconds from the sound output's opening to its closing at the end of the play."""
    t = {}

    def line(text, key):
        def probe():
            if key not in t and text in app.stderr():
                t[key] = time.monotonic()
            app.ensure_alive("while %s played" % name)
            return t.get(key)
        return probe

    ctx.wait_for("the sound output opened for %s" % name, line(OPENED, "open"), interval=0.02)
    ctx.wait_for("the sound output closed after %s" % name, line(CLOSED, "close"), interval=0.02)
    ctx.wait_for("the list once %s has played" % name, lambda: (lambda f: f if home_drawn(f) else None)(app.shot()))
    return t["close"] - t["open"]


@case("sound_plays_in_its_length")
def sound_plays_in_its_length(ctx):
    spans = []
    for layout, fmt in KINDS:
        path = media.sound_file(ctx.cache, layout, fmt, SECONDS)
        name = "%s %s" % (layout, fmt)
        x = XServer(ctx)
        app = Lumeo(ctx, x, [path], home=ctx.path(name.replace(" ", "-"), "home"), env={"LUMEO_DEBUG": "1"})
        with app.kept_last():
            span = _sound_span(ctx, app, name)
        app.stop()
        spans.append((name, span))
        ctx.check(SECONDS * (1 - SLACK) <= span <= SECONDS * (1 + SLACK) + CLOSING,
                  "the %d s of %s played for %.2f s (so far: %s)" % (SECONDS, name, span, spans))
    ctx.log("sound output open for the %d s files: %s" % (SECONDS, ", ".join("%s %.2f s" % s for s in spans)))
