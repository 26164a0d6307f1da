"""SIGTERM ends lumeo with status 0 whatever it is doing: as soon as it can catch the signal at the
start, while the clip given at the start opens, at the first picture of a clip, during a seek, on
the WiFi screen, and while a name lookup waits for a nameserver that never answers."""
import os
import re
import signal
import subprocess
import time

from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..netns import Namespace
from ..player import show_controls, wait_picture
from ..screens import CONTENT, SEEK_TRACK, WIFI_BUTTON, same
from ..xserver import XServer
from .launch import wait_home

# Generous: the ends measured on a quiet machine take about half a second.
LIMIT = 10.0


def catches_sigterm(pid):
    """The process has its SIGTERM handler in place (before that, the default action would end it)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            m = re.search(r"^SigCgt:\s*([0-9a-f]+)$", f.read(), re.M)
    except OSError:
        return False
    return m is not None and int(m.group(1), 16) & (1 << (signal.SIGTERM - 1)) != 0


def _terminate(ctx, app, moment):
    app.ensure_alive("before the SIGTERM " + moment)
    sent = time.monotonic()
    os.kill(app.proc.pid, signal.SIGTERM)
    try:
        code = app.proc.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        raise Failure("SIGTERM %s: lumeo still runs %.0f s later" % (moment, LIMIT)) from None
    seconds = time.monotonic() - sent
    kind = "the signal's default action" if code == -signal.SIGTERM else "status %d" % code
    ctx.check(code == 0, "SIGTERM %s ended lumeo with %s; stderr tail:\n%s" % (moment, kind, app.stderr()[-1500:]))
    ctx.log("SIGTERM %s: status 0 after %.2f s" % (moment, seconds))


def _start_up(ctx, x, clip):
    app = Lumeo(ctx, x, [clip], home=ctx.path("start", "home"))
    ctx.wait_for("lumeo to catch SIGTERM", lambda: catches_sigterm(app.proc.pid), interval=0.001)
    _terminate(ctx, app, "as soon as lumeo catches it")


def has_open(pid, path):
    """The process holds path open (the player, or the look at the clip's length, reads it)."""
    folder = "/proc/%d/fd" % pid
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(folder, name)) == path:
                return True
        except OSError:
            pass
    return False


def _while_opening(ctx, x, clip):
    """About a second into the start: the window is up and the clip is being opened, before its first
    picture (the moment a person closing a clip they started by mistake would hit)."""
    app = Lumeo(ctx, x, [clip], home=ctx.path("opening", "home"))
    app.window()
    ctx.wait_for("lumeo to open the clip", lambda: has_open(app.proc.pid, os.path.realpath(clip)), interval=0.001)
    _terminate(ctx, app, "while the clip opens")


def _first_picture(ctx, x, clip):
    app = Lumeo(ctx, x, [clip], home=ctx.path("picture", "home"))
    with app.kept_last():
        wait_picture(ctx, app)
    _terminate(ctx, app, "at the first picture")


def _seek(ctx, x, clip):
    app = Lumeo(ctx, x, [clip], home=ctx.path("seek", "home"))
    with app.kept_last():
        wait_picture(ctx, app)
        show_controls(ctx, app)
    left, top, right, bottom = SEEK_TRACK
    app.click(left + (right - left) * 0.7, (top + bottom) / 2)
    _terminate(ctx, app, "right after a click on the seek bar")


def _wifi(ctx, x):
    app = Lumeo(ctx, x, home=ctx.path("wifi", "home"))
    with app.kept_last():
        home = wait_home(ctx, app)
        app.click(*WIFI_BUTTON)
        ctx.wait_for("the WiFi screen", lambda: not same(app.shot().region(*CONTENT), home.region(*CONTENT), 10))
    _terminate(ctx, app, "on the WiFi screen")


@case("sigterm_moments")
def sigterm_moments(ctx):
    x = XServer(ctx)
    clip = media.colour_clip(ctx.cache, 12)
    _start_up(ctx, x, clip)
    _while_opening(ctx, x, clip)
    _first_picture(ctx, x, clip)
    _seek(ctx, x, clip)
    _wifi(ctx, x)


@case("sigterm_silent_nameserver")
def sigterm_silent_nameserver(ctx):
    """Name lookups the nameserver never answers, one for a URL's host and one the engine makes a
    few seconds into a local clip: the end does not wait for them."""
    ns = Namespace(ctx)
    ns.silent_nameserver(ctx)
    x = XServer(ctx)
    for moment, args in (("while a URL's host is looked up", ["http://video.example.com/clip.mp4"]),
                         ("while the engine's lookup waits during a local clip", [media.colour_clip(ctx.cache, 12)])):
        before = _queued(ns)
        app = Lumeo(ctx, x, args, home=ctx.path(str(before), "home"), prefix=ns.prefix())
        # The lookup has begun once its query reaches the nameserver's socket.
        ctx.wait_for("a query at the nameserver " + moment, lambda: _queued(ns) > before)
        _terminate(ctx, app, moment)


def _queued(ns):
    """Bytes of queries the nameserver took in and never read (ss's Recv-Q)."""
    r = subprocess.run(ns.prefix() + ["ss", "-Hunl", "sport", "=", "53"], stdout=subprocess.PIPE, text=True)
    return sum(int(line.split()[1]) for line in r.stdout.splitlines() if len(line.split()) > 1)
