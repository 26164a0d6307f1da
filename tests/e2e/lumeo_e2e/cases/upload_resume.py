"""Raw uploads cut off and resumed against the running lumeo in a network namespace of the case's own:
every 200 is the whole file in Documents; a resume at the wrong offset and one through a link planted
in the staging folder are refused and write nothing."""
import json
import os
import subprocess
import sys

from ..app import Lumeo
from ..case import case, Failure
from ..netns import Namespace
from ..screens import WIFI_BUTTON
from ..xserver import XServer
from .launch import wait_home
from .wifi import _listening_ports

# Run inside the namespace: one raw upload exchange, its outcome printed as JSON.
#   cut NAME SRC CUT: the first CUT bytes, the connection closed.
#   cut_resume NAME SRC CUT: the first CUT bytes, the connection closed, and 0.05 s later the rest
#     with a Content-Range; a reply naming another staged size (the server had not read all the cut
#     bytes yet) or a writer still at the name moves the resume on until the server has caught up.
#   resume NAME SRC FIRST: src from FIRST with its Content-Range, once the name has no writer.
#   post NAME SRC: src whole, without a Content-Range.
CLIENT = r"""
import json, re, socket, sys, time
op, host, port, name, src = sys.argv[1:6]
data = open(src, 'rb').read()
HEAD = 'POST /%s HTTP/1.0\r\nCookie: KEY=1\r\n' % name

def exchange(first, ranged=True):
    head = HEAD
    if ranged:
        head += 'Content-Range: bytes %d-%d/%d\r\n' % (first, len(data) - 1, len(data))
    head += 'Content-Length: %d\r\n\r\n' % (len(data) - first)
    s = socket.create_connection((host, int(port)))
    try:
        # A refusal is sent before the body is read: the server may close while this still sends.
        s.sendall(head.encode() + data[first:])
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    out = b''
    while True:
        try:
            b = s.recv(65536)
        except ConnectionResetError:
            break
        if not b:
            break
        out += b
    s.close()
    text = out.decode('latin-1')
    return int(text.split(' ')[1]), text.split('\r\n\r\n', 1)[-1]

def until_no_writer(first):
    # The cut connection is let go once the server has read its end: until then the name has a writer.
    deadline = time.monotonic() + 60
    while True:
        status, body = exchange(first)
        m = re.match(r'25607, received bytes=(\d+)$', body)
        if status == 400 and body == '25604' and time.monotonic() < deadline:
            time.sleep(0.01)
            continue
        if op == 'cut_resume' and m and int(m.group(1)) != first and time.monotonic() < deadline:
            first = int(m.group(1))
            continue
        return {'status': status, 'body': body[:200], 'first': first}

if op in ('cut', 'cut_resume'):
    cut = int(sys.argv[6])
    s = socket.create_connection((host, int(port)))
    s.sendall(('%sContent-Length: %d\r\n\r\n' % (HEAD, len(data))).encode() + data[:cut])
    s.close()
    if op == 'cut':
        print('{}')
        sys.exit(0)
    time.sleep(0.05)
    print(json.dumps(until_no_writer(cut)))
elif op == 'resume':
    print(json.dumps(until_no_writer(int(sys.argv[6]))))
else:
    status, body = exchange(0, ranged=False)
    print(json.dumps({'status': status, 'body': body[:200]}))
"""

# (name, size, cut)
RESUMES = [("resume%d.mp4" % i, size, cut) for i, (size, cut) in enumerate(
    [(100000, 30000), (1000000, 1), (3000000, 2900000), (50000, 49999), (2500000, 1250000),
     (700000, 65536)], 1)]


def _client(ctx, ns, url_host, port, *args):
    r = subprocess.run(ns.prefix() + [sys.executable, "-c", CLIENT, args[0], url_host, str(port)] +
                       [str(a) for a in args[1:]], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        raise Failure("the upload client failed: " + r.stderr[-1500:])
    ctx.log("%s -> %s" % (" ".join(str(a) for a in args[:2]), r.stdout.strip()))
    return json.loads(r.stdout)


def _read(path):
    with open(path, "rb") as f:
        return f.read()


@case("upload_resume")
def upload_resume(ctx):
    ns = Namespace(ctx)
    x = XServer(ctx)
    app = Lumeo(ctx, x, prefix=ns.prefix())
    try:
        wait_home(ctx, app)
        app.click(*WIFI_BUTTON)
        ports = ctx.wait_for("the upload service to listen", lambda: _listening_ports(ns, app.proc.pid))
        documents = os.path.join(app.home, "Documents")
        staging = os.path.join(documents, ".config", "ZRWifi")
        _resumes(ctx, ns, ports[0], documents, staging)
        _refusals(ctx, ns, ports[0], staging)
    finally:
        if app.alive():
            ctx.keep("last", app.shot().shot)


def _resumes(ctx, ns, port, documents, staging):
    for name, size, cut in RESUMES:
        src = ctx.path("send", name)
        os.makedirs(os.path.dirname(src), exist_ok=True)
        with open(src, "wb") as f:
            f.write(os.urandom(size))
        got = _client(ctx, ns, ns.address, port, "cut_resume", name, src, cut)
        ctx.check(got["status"] == 200, "%s: the resume was answered %s %r" % (name, got["status"], got["body"]))
        arrived = os.path.join(documents, name)
        ctx.check(os.path.exists(arrived) and _read(arrived) == _read(src),
                  "%s: answered 200 but not whole in Documents" % name)
        ctx.check(not os.path.lexists(os.path.join(staging, name)), "%s: left in the staging folder" % name)


def _refusals(ctx, ns, port, staging):
    # A resume whose first byte is not the staged size: the staged size is told, nothing written.
    src = ctx.path("send", "offset.mp4")
    with open(src, "wb") as f:
        f.write(os.urandom(100000))
    sent = _read(src)
    _client(ctx, ns, ns.address, port, "cut", "offset.mp4", src, 30000)
    staged = os.path.join(staging, "offset.mp4")
    got = _client(ctx, ns, ns.address, port, "resume", "offset.mp4", src, 20000)
    ctx.check(got["status"] == 400 and got["body"] == "25607, received bytes=30000",
              "a resume from byte 20000 onto 30000 staged was answered %s %r" % (got["status"], got["body"]))
    ctx.check(_read(staged) == sent[:30000], "the wrong-offset resume changed the staged file")

    # A link planted in the staging folder is not written through.
    outside = ctx.path("outside.mp4")
    with open(outside, "wb") as f:
        f.write(b"outside bytes")
    os.symlink(outside, os.path.join(staging, "link.mp4"))
    small = ctx.path("send", "link.mp4")
    with open(small, "wb") as f:
        f.write(b"0123456789abcdef")
    for op, first in (("resume", 13), ("post", None)):
        args = ["resume", "link.mp4", small, first] if op == "resume" else ["post", "link.mp4", small]
        got = _client(ctx, ns, ns.address, port, *args)
        ctx.check(got["status"] != 200, "an upload through the planted link was answered 200")
    ctx.check(_read(outside) == b"outside bytes", "the file outside changed through the planted link")
