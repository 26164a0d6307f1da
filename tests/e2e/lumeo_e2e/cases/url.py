"""`lumeo http://127.0.0.1:<port>/clip.mp4` from a local nginx plays, through the engine's requests."""
import os
import shutil

from .. import media
from ..app import Lumeo
from ..case import case
from ..nginx import Nginx
from ..player import see_playing
from ..xserver import XServer


@case("url_play")
def url_play(ctx):
    www = ctx.path("www")
    os.makedirs(www, exist_ok=True)
    shutil.copy(media.colour_clip(ctx.cache, 12), os.path.join(www, "clip.mp4"))
    server = Nginx(ctx, www)
    x = XServer(ctx)
    app = Lumeo(ctx, x, [server.url("clip.mp4")])
    try:
        see_playing(ctx, app)
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)
    got = [r for r in server.requests() if "/clip.mp4" in r[2]]
    ctx.check(got, "nginx saw no request for /clip.mp4")
    ctx.check(any(r[0] in (200, 206) and r[1] > 0 for r in got), "nginx served no byte of the clip: %r" % got)
    ctx.log("nginx: %d requests for the clip, e.g. %r" % (len(got), got[:3]))
