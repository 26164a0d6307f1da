"""A private Xvfb per case: the server picks a free display number itself (-displayfd)."""
import os
import re
import subprocess

from . import xwd

# The screen the measurements were made on; LUMEO_E2E_SCREEN=WxH for another.
SCREEN = tuple(int(v) for v in os.environ.get("LUMEO_E2E_SCREEN", "1280x800").split("x"))


class XServer:
    def __init__(self, ctx, window_manager=False, screen=SCREEN):
        self.ctx = ctx
        self.screen = screen
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % screen, "-nolisten", "tcp",
             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=open(ctx.path("xvfb.log"), "w"))
        os.close(write)
        ctx.on_exit(self.stop)
        number = b""
        with os.fdopen(read, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start (see xvfb.log)")
        self.display = ":" + number.decode()
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=open(ctx.path("openbox.log"), "w"))
            ctx.on_exit(self._stop_wm)
            # openbox owns the screen once it has taken the WM_S0 selection.
            ctx.wait_for("openbox to manage the screen", lambda: self._wm_running(), timeout=30)

    def _wm_running(self):
        # The desktop count is a root property only a window manager sets.
        r = self.xdotool("get_num_desktops")
        return r.returncode == 0 and r.stdout.strip().isdigit()

    def env(self, extra=None):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("LUMEO_DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if extra:
            env.update(extra)
        return env

    def geometry(self, wid):
        """A window's rectangle on the root: x, y, width, height in pixels. Not xdotool's getwindowgeometry:
        for a window a manager has framed it adds the window's offset in its frame twice (a title bar's
        height too low); xwininfo translates the window's own corner to the root."""
        r = subprocess.run(["xwininfo", "-id", str(wid)], env=self.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("xwininfo -id %s: %s" % (wid, r.stderr.strip()))
        got = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)$", r.stdout, re.M))
        return tuple(int(got[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def shot(self, rect=None):
        return xwd.capture_root(self.display, rect)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=30)

    def _stop_wm(self):
        _end(self.wm)

    def stop(self):
        _end(self.proc)


def _end(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
