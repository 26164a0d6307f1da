"""WiFi upload from a browser: lumeo and Chromium in a network namespace of the case's own whose
dummy interface stands for the WiFi LAN."""
import os
import re
import subprocess

from .. import browser, shapes
from ..app import Lumeo
from ..case import case, Failure
from ..netns import Namespace
from ..screens import CONTENT, WIFI_BUTTON, drawn, same
from ..xserver import XServer
from .launch import wait_home

# The WiFi screen, below the status bar: its toolbar, then the header row with the address label, then
# the upload list.
TOP = 20
WIFI_BACK = (30, TOP + 22)
ADDRESS_LABEL = (60, TOP + 44 + 143, 300, TOP + 44 + 173)
FIRST_UPLOAD_ROW = (0, TOP + 44 + 196, 320, TOP + 44 + 246)
UPLOAD_RESULT = (240, TOP + 44 + 196, 311, TOP + 44 + 246)  # "上传完成" in white once finished
# The local list: the search row, the letter's header, then the first file's row with its name.
FIRST_FILE_NAME = (106, 64 + 45 + 23 + 8, 300, 64 + 45 + 23 + 34)
NAME = "e2e upload"
# A screen on which the portrait window has its full size (two pixels a point): the text is read by shape.
SCREEN = (1280, 1200)
SIZE = 3 * 1024 * 1024 + 4321


def _listening_ports(ns, pid):
    r = subprocess.run(ns.prefix() + ["ss", "-Hltnp"], stdout=subprocess.PIPE, text=True)
    ports = []
    for line in r.stdout.splitlines():
        if "pid=%d," % pid in line:
            m = re.search(r":(\d+)\s", line.split()[3] + " ")
            if m:
                ports.append(int(m.group(1)))
    return ports


def _address_shown(frame):
    """The header's label holds dark text (the address); the warning would be drawn in red."""
    label = frame.region(*ADDRESS_LABEL)
    dark_px = label.fraction(lambda p: max(p) < 90)
    red_px = label.fraction(lambda p: p[0] > 150 and p[1] < 90 and p[2] < 90)
    return 0.02 < dark_px < 0.6 and red_px < 0.01


@case("wifi_upload")
def wifi_upload(ctx):
    ns = Namespace(ctx)
    x = XServer(ctx, screen=SCREEN)
    app = Lumeo(ctx, x, prefix=ns.prefix())
    try:
        _upload(ctx, ns, app)
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)


def _upload(ctx, ns, app):
    empty_home = wait_home(ctx, app)
    ctx.keep("home-empty", empty_home.shot)
    app.click(*WIFI_BUTTON)
    # The page answers at the namespace's address on a port the upload service listens on.
    ports = ctx.wait_for("the upload service to listen", lambda: _listening_ports(ns, app.proc.pid))
    shown = "http://%s:%d" % (ns.address, ports[0])
    # A shot taken while the screen slides in holds a label still in motion: wait for the text itself.
    why = ["no shot yet"]

    def spelled():
        f = app.shot()
        if same(f.region(*CONTENT), empty_home.region(*CONTENT), 0) or not _address_shown(f):
            why[0] = "no address drawn"
            return None
        ok, why[0] = shapes.spells(f, ADDRESS_LABEL, shown)
        return f if ok else None

    try:
        ctx.wait_for("the WiFi screen showing " + shown, spelled)
    except Failure as e:
        raise Failure("%s (%s)" % (e, why[0])) from None
    finally:
        ctx.keep("wifi-screen", app.shot().shot)
    src = ctx.path("send", NAME + ".mp4")
    with open(src, "wb") as f:
        f.write(os.urandom(SIZE))
    url = "http://%s:%d/" % (ns.address, ports[0])
    code, out = browser.upload(ctx, url, src, prefix=ns.prefix())
    if code != 0:
        raise Failure("Chromium could not upload through %s (exit %d):\n%s" % (url, code, out[-1500:]))

    arrived = os.path.join(app.home, "Documents", NAME + ".mp4")
    ctx.wait_for("the file in Documents", lambda: os.path.exists(arrived) and os.path.getsize(arrived) == SIZE)
    with open(src, "rb") as a, open(arrived, "rb") as b:
        ctx.check(a.read() == b.read(), "the uploaded file differs from the one sent")

    listed = ctx.wait_for("the upload in the WiFi screen's list, finished",
                          lambda: (lambda f: f if f.region(*UPLOAD_RESULT).fraction(lambda p: min(p) > 200) > 0.03
                                   and drawn(f.region(*FIRST_UPLOAD_ROW)) else None)(app.shot()))
    ctx.keep("wifi-list", listed.shot)
    app.click(*WIFI_BACK)
    home = ctx.wait_for("the local list with the upload",
                        lambda: (lambda f: f if not f.landscape and shapes.spells(f, FIRST_FILE_NAME, NAME)[0]
                                 else None)(app.shot()))
    ctx.keep("local-list", home.shot)
