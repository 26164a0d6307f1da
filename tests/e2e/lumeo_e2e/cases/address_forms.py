"""Addresses as a desktop hands them over: a scheme in capitals ("Http://", "HTTP://"), a `file://`
URI of a file manager or a `.desktop` launcher (escaped, with or without "localhost"), and an rtmp
stream FFmpeg reads from a local server. Each one plays; an address shows its name in the head bar."""
import os
import shutil
import subprocess

from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..nginx import Nginx, _free_port
from ..player import see_playing, show_controls
from ..screens import HEAD_BAR
from ..xserver import XServer

# The head bar's title, centred between its buttons.
TITLE = (HEAD_BAR[0] + 120, HEAD_BAR[1] + 4, HEAD_BAR[2] - 120, HEAD_BAR[3] - 4)


def _title_ink(frame):
    """Near-white pixels where the head bar's title stands: its text."""
    return frame.region(*TITLE).fraction(lambda rgb: min(rgb) >= 200)


def _play(ctx, x, address, label):
    app = Lumeo(ctx, x, [address], home=ctx.path(label, "home"))
    with app.kept_last():
        see_playing(ctx, app)
        shown = show_controls(ctx, app)
    ctx.keep(label + "-controls", shown.shot)
    ctx.log("%s: plays" % address)
    return app, shown


@case("url_desktop_forms")
def url_desktop_forms(ctx):
    clip = media.colour_clip(ctx.cache, 12)
    www = ctx.path("www")
    os.makedirs(os.path.join(www, "a b"), exist_ok=True)
    shutil.copy(clip, os.path.join(www, "clip.mp4"))
    shutil.copy(clip, os.path.join(www, "a b", "clip%.mp4"))
    server = Nginx(ctx, www)
    x = XServer(ctx)
    for n, scheme in enumerate(("Http", "HTTP")):
        address = server.url("clip.mp4").replace("http", scheme, 1)
        before = len([r for r in server.requests() if "/clip.mp4" in r[2]])
        app, shown = _play(ctx, x, address, "scheme%d" % n)
        got = [r for r in server.requests() if "/clip.mp4" in r[2]]
        ctx.check(len(got) > before, "nginx saw no request for /clip.mp4 from %s" % address)
        ink = _title_ink(shown)
        ctx.check(ink > 0.01, "the head bar shows no title for %s (%.4f of its pixels white)" % (address, ink))
        app.stop()
    path = os.path.join(www, "a b", "clip%.mp4")
    for n, address in enumerate(("file://" + path.replace("%", "%25").replace(" ", "%20"),
                                 "file://localhost" + path.replace("%", "%25").replace(" ", "%20"))):
        app, _ = _play(ctx, x, address, "file%d" % n)
        app.stop()


class _RtmpServer:
    """FFmpeg serving the clip as a live rtmp stream to the one client that connects."""

    def __init__(self, ctx, clip):
        self.port = _free_port()
        self.url = "rtmp://127.0.0.1:%d/live/colours" % self.port
        self.log = ctx.path("rtmp.log")
        self.proc = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "info", "-re", "-stream_loop", "-1", "-i", clip,
                                      "-c", "copy", "-f", "flv", "-listen", "1", self.url],
                                     stdout=subprocess.DEVNULL, stderr=open(self.log, "w"))
        ctx.on_exit(self.stop)
        ctx.wait_for("ffmpeg to listen on %d" % self.port, lambda: self._listening() or self._ended())

    def _ended(self):
        if self.proc.poll() is not None:
            raise Failure("the rtmp server ended with %d:\n%s" % (self.proc.returncode, self.output()[-1500:]))
        return False

    def _listening(self):
        return self._sockets("-Htln") > 0

    def _sockets(self, flags):
        r = subprocess.run(["ss", flags, "sport", "=", ":%d" % self.port], stdout=subprocess.PIPE, text=True)
        return len(r.stdout.splitlines())

    def served(self):
        """A client connected and the stream's frames went out to it."""
        return self._sockets("-Htn") > 0 and "frame=" in self.output()

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


@case("url_rtmp")
def url_rtmp(ctx):
    server = _RtmpServer(ctx, media.colour_clip(ctx.cache, 12))
    x = XServer(ctx)
    app, shown = _play(ctx, x, server.url, "rtmp")
    ctx.check(server.served(), "the rtmp server served no client:\n%s" % server.output()[-1500:])
    ink = _title_ink(shown)
    ctx.check(ink > 0.01, "the head bar shows no title for the stream (%.4f of its pixels white)" % ink)
    app.stop()
