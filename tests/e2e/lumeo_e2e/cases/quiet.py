"""Normal use leaves stderr and stdout empty: a clip played to its picture and back to the list, the WiFi screen
opened and closed. With LUMEO_DEBUG=1 the same run writes its diagnostic lines."""
from .. import media
from ..app import Lumeo
from ..case import case
from ..player import see_playing
from ..screens import CONTENT, WIFI_BUTTON, same
from ..xserver import XServer
from .launch import wait_home


def _use(ctx, app):
    """Plays the clip to moving pictures, leaves with Escape, opens the WiFi screen and closes it."""
    see_playing(ctx, app)
    app.key("Escape")
    home = wait_home(ctx, app, "the list after leaving the player")
    app.click(*WIFI_BUTTON)
    ctx.wait_for("the WiFi screen", lambda: (lambda f: f if not same(
        f.region(*CONTENT), home.region(*CONTENT), 10) else None)(app.shot()))
    app.key("Escape")
    wait_home(ctx, app, "the list after the WiFi screen")
    app.ensure_alive("after the use")


def _run(ctx, name, env):
    x = XServer(ctx)
    app = Lumeo(ctx, x, [media.colour_clip(ctx.cache, 12)], home=ctx.path(name, "home"), env=env)
    with app.kept_last():
        _use(ctx, app)
    app.stop()
    return app.stderr(), app.stdout()


@case("quiet_stderr")
def quiet_stderr(ctx):
    quiet, out = _run(ctx, "plain", None)
    ctx.check(quiet == "", "stderr in normal use:\n%s" % quiet[-2000:])
    ctx.check(out == "", "stdout in normal use:\n%s" % out[-2000:])
    loud, _ = _run(ctx, "debug", {"LUMEO_DEBUG": "1"})
    for line in ("init_audio_service", "tarn: starting server", "respond_render_audio_msg OXA_RDR_AUDIO_OPEN"):
        ctx.check(line in loud, "no %r on stderr with LUMEO_DEBUG=1:\n%s" % (line, loud[-2000:]))
    ctx.log("stderr: %d bytes plain, %d lines with LUMEO_DEBUG=1" % (len(quiet), loud.count("\n")))
