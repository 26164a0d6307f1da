"""`lumeo URL` of an address that gives nothing to play: the download's failure message "下载文件失败"
(not the open failure's longer "打开文件失败:该文件类型不支持播放"), and its button back to the list."""
import os
import socket
import threading
import time

from ..app import Lumeo
from ..case import case
from ..nginx import Nginx, _free_port
from ..xserver import XServer
from .bad_input import OK_BUTTON, _mode, wait_dialog
from .launch import wait_home

# The download failure's six characters stand on one line, far narrower than the open failure's
# seventeen: the ink of the text lies within this many points of width.
SHORT_TEXT_POINTS = 120


class _Server:
    """Our own server on 127.0.0.1 answering every request one way: "loop" a redirect to the same URL,
    "500" a server error, "silent" takes the connection and never answers."""

    def __init__(self, ctx, kind):
        self.kind = kind
        self.held = []
        self.first_request = None  # when the play's first connection came
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()
        ctx.on_exit(self.stop)

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self.first_request is None:
                self.first_request = time.monotonic()
            if self.kind == "silent":
                self.held.append(conn)
            else:
                threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        try:
            conn.settimeout(10)
            data = b""
            while b"\r\n\r\n" not in data:
                got = conn.recv(4096)
                if not got:
                    return
                data += got
            head = ("HTTP/1.1 302 Found\r\nLocation: %s\r\n" % self.url() if self.kind == "loop"
                    else "HTTP/1.1 500 Internal Server Error\r\n")
            conn.sendall((head + "Content-Length: 0\r\nConnection: close\r\n\r\n").encode())
        except OSError:
            pass
        finally:
            conn.close()

    def url(self):
        return "http://127.0.0.1:%d/clip.mp4" % self.port

    def stop(self):
        self.sock.close()
        for c in self.held:
            c.close()


def _text_width(frame, rect):
    """The width in points of what is drawn on the dialog's text line, between its title and its button."""
    left, top, right, bottom = rect
    inner = (left + 10, top + 45, right - 10, top + OK_BUTTON[1] - 33)
    ground, _ = _mode(frame.region(*inner))
    xs = []
    for y in range(inner[1], inner[3]):
        for x in range(inner[0], inner[2]):
            p = frame.at(x, y)
            if p is not None and max(abs((c >> 4) - g) for c, g in zip(p, ground)) > 2:
                xs.append(x)
    return (max(xs) - min(xs) + 1) if xs else 0


def dead_url(ctx, make_url, aim):
    x = XServer(ctx)
    made = make_url(ctx)
    server = made if isinstance(made, _Server) else None
    url = server.url() if server else made
    app = Lumeo(ctx, x, [url])
    started = time.monotonic()
    try:
        f, rect = wait_dialog(ctx, app, "the message of the failed download", timeout=max(aim * 3, 120))
        seen = time.monotonic()
        ctx.keep("dialog", f.shot)
        width = _text_width(f, rect)
        # From lumeo's launch, and where our own server saw it, from the play's first request.
        since_play = (", %.1f s from the play's first request" % (seen - server.first_request)
                      if server and server.first_request else "")
        ctx.log("%s: the message after %.1f s from the launch%s (aim %d s), its text %d points wide"
                % (url, seen - started, since_play, aim, width))
        ctx.check(0 < width <= SHORT_TEXT_POINTS,
                  "the dialog's text is %d points wide: not the download failure's message" % width)
        app.click(rect[0] + OK_BUTTON[0], rect[1] + OK_BUTTON[1])
        home = wait_home(ctx, app, "the list after the message's button")
        ctx.keep("list", home.shot)
        app.ensure_alive("after the failed download")
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)


def _missing(ctx):
    www = ctx.path("www")
    os.makedirs(www, exist_ok=True)
    return Nginx(ctx, www).url("missing.mp4")


def _refused(ctx):
    return "http://127.0.0.1:%d/clip.mp4" % _free_port()


# A refusal that asking again will not change ends the play at once (aim 15 s); a server that may
# come back is given the play's idle count, a minute from the play's start (aim 60 s).
for _name, _maker, _aim in [("404", _missing, 15), ("refused", _refused, 15),
                            ("redirect_loop", lambda ctx: _Server(ctx, "loop"), 15),
                            ("500", lambda ctx: _Server(ctx, "500"), 60),
                            ("silent", lambda ctx: _Server(ctx, "silent"), 60)]:
    case("url_dead_" + _name)(lambda ctx, _maker=_maker, _aim=_aim: dead_url(ctx, _maker, _aim))
