"""A network namespace of the case's own standing for a WiFi LAN: one end of a veth pair (both ends
inside it) with a private address, up, a default route through the LAN (as a phone on WiFi has; its
gateway answers nobody, and nothing leaves the namespace) and loopback. Needs root and `ip netns`; without them the case is skipped."""
import os
import shutil
import subprocess
import sys

from .case import Skip

ADDRESS = "10.213.77.2"
GATEWAY = "10.213.77.1"


def _ip(*args):
    return subprocess.run(["ip"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class Namespace:
    def __init__(self, ctx):
        if os.geteuid() != 0:
            raise Skip("a network namespace needs root")
        tag = str(os.getpid())
        self.name = "lumeo-e2e-" + tag
        r = _ip("netns", "add", self.name)
        if r.returncode != 0:
            raise Skip("ip netns add failed: " + r.stderr.strip())
        ctx.on_exit(self.remove)
        steps = [("link", "add", "wlan-e2e", "type", "veth", "peer", "name", "lan-e2e"),
                 ("link", "set", "lan-e2e", "up"),
                 ("addr", "add", ADDRESS + "/24", "dev", "wlan-e2e"),
                 ("link", "set", "wlan-e2e", "up"),
                 ("link", "set", "lo", "up"),
                 ("route", "add", "default", "via", GATEWAY, "dev", "wlan-e2e")]
        for step in steps:
            r = _ip("-n", self.name, *step)
            if r.returncode != 0:
                raise Skip("ip %s failed: %s" % (" ".join(step), r.stderr.strip()))
        self.address = ADDRESS

    def prefix(self):
        return ["ip", "netns", "exec", self.name]

    def silent_nameserver(self, ctx):
        """Names looked up in the namespace go to a nameserver on its loopback that takes every query
        and never answers, with the resolver's time-outs at a minute and more (`ip netns exec` puts
        /etc/netns/NAME/resolv.conf in place of /etc/resolv.conf)."""
        folder = os.path.join("/etc/netns", self.name)
        os.makedirs(folder, exist_ok=True)
        ctx.on_exit(lambda: shutil.rmtree(folder, ignore_errors=True))
        with open(os.path.join(folder, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n")
        read, write = os.pipe()
        code = ("import os, socket, sys\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                "s.bind(('127.0.0.1', 53))\nos.write(%d, b'up')\nsys.stdin.read()\n" % write)
        server = subprocess.Popen(self.prefix() + [sys.executable, "-c", code], pass_fds=(write,),
                                  stdin=subprocess.PIPE)
        os.close(write)
        ctx.on_exit(lambda: (server.kill(), server.wait()))
        with os.fdopen(read, "rb") as f:
            if f.read(2) != b"up":
                raise Skip("no nameserver could bind 127.0.0.1:53 in the namespace")

    def remove(self):
        _ip("netns", "del", self.name)
