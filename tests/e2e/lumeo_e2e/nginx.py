"""A real nginx on 127.0.0.1 serving a folder, on a port free at start, its access log kept."""
import os
import socket
import subprocess
import sys
import time

from .case import Failure

NGINX = "/usr/sbin/nginx"

_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 256; }}
http {{
  default_type application/octet-stream;
  types {{ video/mp4 mp4; }}
  log_format lumeo '$status $body_bytes_sent "$request" "$http_range" "$http_user_agent"';
  access_log {d}/access.log lumeo;
  client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
"""


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, ctx, root, prefix=()):
        """prefix: a command nginx runs under, such as a network namespace's `ip netns exec`."""
        if not os.access(NGINX, os.X_OK):
            raise Failure(NGINX + " is not installed (nginx-light)")
        self.ctx = ctx
        self.root = root
        self.dir = ctx.path("nginx")
        os.makedirs(self.dir, exist_ok=True)
        self.proc = None
        self.prefix = list(prefix)
        # Another process may take the port between the probe and nginx's bind: try again then.
        for _ in range(20):
            self.port = _free_port()
            with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
                f.write(_CONF.format(d=self.dir, port=self.port, root=root))
            self.proc = subprocess.Popen(self.prefix + [NGINX, "-p", self.dir + "/", "-e", self.dir + "/error.log",
                                                        "-c", self.dir + "/nginx.conf"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._listening():
                ctx.on_exit(self.stop)
                return
            self.stop()
        raise Failure("nginx did not start (see %s/error.log)" % self.dir)

    def _listening(self):
        end = time.monotonic() + 10
        while time.monotonic() < end and self.proc.poll() is None:
            if self._answers():
                return True
            time.sleep(0.05)
        return False

    def _answers(self):
        if self.prefix:  # 127.0.0.1 of nginx's namespace is reached from inside it only
            probe = "import socket; socket.create_connection(('127.0.0.1', %d), timeout=1)" % self.port
            return subprocess.run(self.prefix + [sys.executable, "-c", probe], stderr=subprocess.DEVNULL).returncode == 0
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path.lstrip("/"))

    def requests(self):
        """The access log: one (status, bytes, request line, range, user agent) per request."""
        out = []
        try:
            with open(os.path.join(self.dir, "access.log")) as f:
                for line in f:
                    parts = line.rstrip("\n").split('"')
                    head = parts[0].split()
                    if len(head) >= 2 and len(parts) >= 6:
                        out.append((int(head[0]), int(head[1]), parts[1], parts[3], parts[5]))
        except FileNotFoundError:
            pass
        return out

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
