"""The media library's own lines stay off stderr too: an AV1 clip (whose decoder announces itself) and a
damaged clip (whose decoders complain) played to their ends leave stderr empty; with LUMEO_DEBUG=1
the library's lines are written."""
from .. import media
from ..app import Lumeo
from ..case import case
from ..xserver import XServer
from .launch import wait_home

SECONDS = 3


def _play(ctx, name, clip, env=None):
    """Plays the clip to its end, back to the list; answers stderr."""
    x = XServer(ctx)
    app = Lumeo(ctx, x, [clip], home=ctx.path(name, "home"), env=env)
    with app.kept_last():
        ctx.wait_for("the player of the %s clip" % name, lambda: app.shot().landscape)
        wait_home(ctx, app, "the list once the %s clip has played" % name)
        app.ensure_alive("after the %s clip" % name)
    app.stop()
    return app.stderr()


@case("quiet_library_lines")
def quiet_library_lines(ctx):
    clips = {"AV1": media.av1_clip(ctx.cache, SECONDS), "damaged": media.damaged_clip(ctx.cache, SECONDS)}
    for name, clip in clips.items():
        err = _play(ctx, name, clip)
        ctx.check(err == "", "stderr after the %s clip:\n%s" % (name, err[-2000:]))
    loud = _play(ctx, "AV1-debug", clips["AV1"], {"LUMEO_DEBUG": "1"})
    ctx.check("libdav1d" in loud, "no line of the AV1 decoder on stderr with LUMEO_DEBUG=1:\n%s" % loud[-2000:])
    ctx.log("with LUMEO_DEBUG=1: %s" % [line for line in loud.splitlines() if "@" in line][:4])
