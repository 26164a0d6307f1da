"""The built lumeo as a person uses it: its window found on the screen, clicked, dragged and looked at.

Positions are given in the app's points: portrait 320x480, landscape (the player) 480x320; the
window's real pixel size gives the scale."""
import contextlib
import os
import signal
import subprocess
import time

from .case import Failure

PORTRAIT = (320, 480)
LANDSCAPE = (480, 320)


class Lumeo:
    def __init__(self, ctx, x, args=(), home=None, prefix=(), env=None):
        self.ctx = ctx
        self.x = x
        self.home = home or ctx.path("home")
        os.makedirs(self.home, exist_ok=True)
        binary = ctx.lumeo
        if not binary or not os.access(binary, os.X_OK):
            raise Failure("no lumeo binary (LUMEO_E2E_BINARY=%r)" % binary)
        extra = {"LUMEO_HOME": self.home, "HOME": ctx.path("user")}
        os.makedirs(extra["HOME"], exist_ok=True)
        if env:
            extra.update(env)
        self.stderr_path = ctx.path("lumeo.stderr")
        self.stdout_path = ctx.path("lumeo.stdout")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(list(prefix) + [binary] + list(args), env=x.env(extra),
                                     stdin=subprocess.DEVNULL, stdout=open(self.stdout_path, "w"),
                                     stderr=open(self.stderr_path, "w"))
        ctx.on_exit(self.stop)
        self.wid = None
        # The phone screen's points where the window's own shape cannot tell them (a window sized by
        # hand); None reads them from the shape.
        self.screen_points = None

    # -- the process

    def alive(self):
        return self.proc.poll() is None

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    @contextlib.contextmanager
    def kept_last(self):
        """Keeps the window's look as the block ends, however it ends: the shot a failure is read by."""
        try:
            yield self
        finally:
            if self.alive():
                self.ctx.keep("last", self.shot().shot)

    def ensure_alive(self, when):
        if not self.alive():
            code = self.proc.returncode
            kind = "crashed (signal %d)" % -code if code < 0 else "ended with %d" % code
            raise Failure("lumeo %s %s; stderr tail:\n%s" % (kind, when, self.stderr()[-2000:]))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    # -- the window

    def _find(self):
        self.ensure_alive("before its window appeared")
        r = self.x.xdotool("search", "--onlyvisible", "--name", "^Lumeo$")
        ids = r.stdout.split()
        return ids[0] if ids else None

    def window(self):
        if self.wid is None:
            self.wid = self.ctx.wait_for("the Lumeo window", self._find)
        return self.wid

    def geometry(self):
        """The window's rectangle on the root window: x, y, width, height in pixels."""
        return self.x.geometry(self.window())

    def points(self, geometry=None):
        if self.screen_points:
            return self.screen_points
        _, _, w, h = geometry or self.geometry()
        return LANDSCAPE if w > h else PORTRAIT

    def fit(self, geometry=None):
        """Where the phone screen lies in the window, as the app fits it (shape kept, centred, bars on
        the rest): its left and top in window pixels and its pixels a point."""
        g = geometry or self.geometry()
        w, h = g[2], g[3]
        pw, ph = self.points(g)
        # The app's own integer arithmetic, so that the edges fall on the same pixels.
        fw, fh = (h * pw // ph, h) if w * ph > h * pw else (w, w * ph // pw)
        return (w - fw) // 2, (h - fh) // 2, fw / pw

    def scale(self, geometry=None):
        return self.fit(geometry)[2]

    def on_screen(self):
        x, y, w, h = self.geometry()
        sw, sh = self.x.screen
        return x >= 0 and y >= 0 and x + w <= sw and y + h <= sh

    def shot(self):
        """The window as the screen shows it (parts off the screen are missing) and its geometry."""
        self.ensure_alive("while being looked at")
        g = self.geometry()
        left, top, s = self.fit(g)
        # Off the screen the window has no pixels: the shot starts where the screen does.
        origin = (max(0, -g[0]) - left, max(0, -g[1]) - top)
        return Frame(self.x.shot(g), g, s, origin, self.points(g))

    def to_root(self, px, py):
        g = self.geometry()
        left, top, s = self.fit(g)
        return int(round(g[0] + left + px * s)), int(round(g[1] + top + py * s))

    # -- input

    def click(self, px, py):
        # The server takes the fake motion and the button in order; --sync would stall when the pointer
        # already stands there.
        rx, ry = self.to_root(px, py)
        self.x.xdotool("mousemove", rx, ry, "click", 1)

    def drag(self, start, end, steps=12):
        sx, sy = self.to_root(*start)
        ex, ey = self.to_root(*end)
        self.x.xdotool("mousemove", sx, sy, "mousedown", 1)
        for i in range(1, steps + 1):
            self.x.xdotool("mousemove", sx + (ex - sx) * i // steps, sy + (ey - sy) * i // steps)
            time.sleep(0.03)
        self.release()

    # A drag in the test's own steps: press, moves, release.
    def press(self, px, py):
        rx, ry = self.to_root(px, py)
        self.x.xdotool("mousemove", rx, ry, "mousedown", 1)

    def move(self, px, py):
        rx, ry = self.to_root(px, py)
        self.x.xdotool("mousemove", rx, ry)

    def release(self):
        self.x.xdotool("mouseup", 1)

    def key(self, *names):
        self.x.xdotool("windowfocus", "--sync", self.window())
        self.x.xdotool("key", "--window", self.window(), *names)

    def type(self, text):
        self.x.xdotool("windowfocus", "--sync", self.window())
        self.x.xdotool("type", "--delay", 30, text)


class Frame:
    """One screenshot of the window, looked at in the app's points. origin: where the shot's first
    pixel lies from the phone screen's top left, in pixels (a window partly off the screen, bars)."""

    def __init__(self, shot, geometry, scale, origin=(0, 0), points=None):
        self.shot = shot
        self.geometry = geometry
        self.scale = scale
        self.origin = origin
        self.points = points or (LANDSCAPE if geometry[2] > geometry[3] else PORTRAIT)

    @property
    def landscape(self):
        return self.points == LANDSCAPE

    def pixel_rect(self, left, top, right, bottom):
        """A rectangle in points as x, y, width, height in the shot's pixels."""
        s, (ox, oy) = self.scale, self.origin
        x0, y0 = int(round(left * s)), int(round(top * s))
        return x0 - ox, y0 - oy, int(round(right * s)) - x0, int(round(bottom * s)) - y0

    def region(self, left, top, right, bottom):
        return self.shot.crop(*self.pixel_rect(left, top, right, bottom))

    def at(self, px, py):
        s, (ox, oy) = self.scale, self.origin
        x, y = int(px * s) - ox, int(py * s) - oy
        if 0 <= x < self.shot.width and 0 <= y < self.shot.height:
            return self.shot.pixel(x, y)
        return None
