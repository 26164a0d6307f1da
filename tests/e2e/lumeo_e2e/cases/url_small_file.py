"""A clip smaller than one 16 KB unit of the engine, by URL from a local nginx, plays at once:
the whole file comes in the first answer, and the server hub, whose name the nameserver never
looks up, says nothing of it for minutes."""
import os
import shutil
import subprocess

from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..netns import Namespace
from ..nginx import Nginx
from ..player import see_playing
from ..xserver import XServer

# The palette's colours, one a frame, on a picture a quarter of the video window's width: the
# player fits it to the window, and H.264 keeps such frames to a few hundred bytes each.
WIDTH, HEIGHT, FPS, SECONDS = 120, 80, 10, 8
UNIT = 16384


def tiny_clip(folder):
    def make(tmp):
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (WIDTH, HEIGHT),
               "-r", str(FPS), "-i", "-", "-c:v", "libx264", "-crf", "30", "-pix_fmt", "yuv420p", "-g", str(FPS),
               "-movflags", "+faststart", tmp]
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE)
        for n in range(SECONDS * FPS):
            p.stdin.write(bytes(media.colour_of_frame(n)) * (WIDTH * HEIGHT))
        p.stdin.close()
        return p.wait() == 0

    return media._made(folder, "tiny-colours-%ds.mp4" % SECONDS, make)


@case("url_small_file")
def url_small_file(ctx):
    clip = tiny_clip(ctx.cache)
    size = os.path.getsize(clip)
    if size >= UNIT:
        raise Failure("the tiny clip is %d bytes, not below one unit" % size)
    www = ctx.path("www")
    os.makedirs(www, exist_ok=True)
    shutil.copy(clip, os.path.join(www, "tiny.mp4"))
    ns = Namespace(ctx)
    ns.silent_nameserver(ctx)
    server = Nginx(ctx, www, prefix=ns.prefix())
    x = XServer(ctx)
    app = Lumeo(ctx, x, [server.url("tiny.mp4")], prefix=ns.prefix())
    try:
        see_playing(ctx, app)
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)
    got = [r for r in server.requests() if "/tiny.mp4" in r[2]]
    ctx.check(any(r[0] in (200, 206) and r[1] == size for r in got),
              "nginx served the %d-byte clip in no one answer: %r" % (size, got))
    ctx.log("%d-byte clip; nginx: %r" % (size, got[:3]))
