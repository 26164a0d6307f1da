"""A URL the player cannot seek in (an FLV without its keyframe index, from a local nginx): a drag of
the seek bar is let go, and the picture moves on from where it stood instead of standing still."""
import os
import subprocess

from .. import media
from ..app import Lumeo
from ..case import case
from ..nginx import Nginx
from ..player import band_fraction, see_playing, show_controls
from ..screens import SEEK_TRACK
from ..xserver import XServer

SECONDS = 30


@case("url_seek_refused")
def url_seek_refused(ctx):
    www = ctx.path("www")
    os.makedirs(www, exist_ok=True)
    # Copied into FLV without "-flvflags add_keyframe_index": nothing names where a time's bytes lie.
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", media.colour_clip(ctx.cache, SECONDS), "-c", "copy",
                    "-f", "flv", os.path.join(www, "clip.flv")], check=True)
    server = Nginx(ctx, www)
    x = XServer(ctx)
    app = Lumeo(ctx, x, [server.url("clip.flv")])
    with app.kept_last():
        see_playing(ctx, app)
        f = show_controls(ctx, app)
        now = band_fraction(f) or 0.0
        left, top, right, bottom = SEEK_TRACK
        y = (top + bottom) / 2
        app.drag((left + (right - left) * now, y), (left + (right - left) * 0.8, y))

        def on_from_there():
            got = band_fraction(app.shot())
            return got is not None and now + 3 / SECONDS <= got < 0.7 and got

        got = ctx.wait_for("the picture to move on from %.2f of the clip after the refused seek" % now,
                           on_from_there)
        ctx.check(app.alive(), "the player left after the refused seek")
        ctx.log("the picture went on from %.2f to %.2f of the clip" % (now, got))
