#!/usr/bin/python3
"""The times a person feels, beside mpv on the same private X server (aims: 1 s to the home page,
1.5 s to the first picture; measured, not asserted):

  start -> home page drawn       lumeo on an empty home      / mpv --idle --force-window mapped
  start -> first picture         lumeo FILE (colour clip)    / mpv --vo=x11 FILE showing the clip

Run: python3 bench/e2e_felt_times.py [LUMEO_BINARY] [--runs N]  (default build/src/app/lumeo)
Screens are polled as fast as xwd reads them, so each figure carries up to one shot's latency."""
import argparse
import os
import statistics
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "e2e"))

from lumeo_e2e import media  # noqa: E402
from lumeo_e2e.app import Lumeo  # noqa: E402
from lumeo_e2e.case import Context  # noqa: E402
from lumeo_e2e.cases.launch import home_drawn  # noqa: E402
from lumeo_e2e.player import picture_colour  # noqa: E402
from lumeo_e2e.xserver import XServer  # noqa: E402


def lumeo_time(binary, args, seen):
    ctx = Context("bench", "/tmp")
    ctx.lumeo = binary
    try:
        x = XServer(ctx)
        app = Lumeo(ctx, x, args)
        ctx.wait_for("the screen", lambda: app._find() and seen(app), timeout=30, interval=0)
        return time.monotonic() - app.started
    finally:
        ctx.close()


def _lumeo_seen(test):
    def seen(app):
        try:
            return test(app.shot())
        except Exception:
            return False
    return seen


def mpv_time(args, test):
    ctx = Context("bench-mpv", "/tmp")
    try:
        x = XServer(ctx)
        started = time.monotonic()
        p = subprocess.Popen(["mpv", "--no-config", "--vo=x11", "--ao=null", "--really-quiet"] + args,
                             env=x.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ctx.on_exit(lambda: (p.terminate(), p.wait()))

        def probe():
            r = x.xdotool("search", "--onlyvisible", "--class", "mpv")
            ids = r.stdout.split()
            if not ids:
                return False
            shot = x.shot().crop(*x.geometry(ids[0]))
            return test(shot)

        ctx.wait_for("mpv's window", probe, timeout=30, interval=0)
        return time.monotonic() - started
    finally:
        ctx.close()


def _mpv_picture(shot):
    c = shot.pixel(shot.width // 2, shot.height // 4) if shot.width else None
    return c is not None and media.near_palette(c)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("lumeo", nargs="?", default=os.path.join(top, "build", "src", "app", "lumeo"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    binary = os.path.abspath(a.lumeo)
    clip = media.colour_clip("/tmp/lumeo-bench-media", 12)
    rows = [
        ("start -> home page", lambda: lumeo_time(binary, [], _lumeo_seen(home_drawn)),
         lambda: mpv_time(["--idle", "--force-window"], lambda s: s.width > 0)),
        ("start -> first picture", lambda: lumeo_time(binary, [clip], _lumeo_seen(lambda f: picture_colour(f) is not None)),
         lambda: mpv_time([clip], _mpv_picture)),
    ]
    print("%-24s %12s %12s   (median of %d runs, seconds)" % ("", "lumeo", "mpv", a.runs))
    for name, ours, peer in rows:
        figures = []
        for run in (ours, peer):
            times = []
            for _ in range(a.runs):
                try:
                    times.append(run())
                except AssertionError:
                    times.append(float("nan"))
            good = [t for t in times if t == t]
            figures.append("%.3f" % statistics.median(good) if good else "never")
        print("%-24s %12s %12s" % (name, figures[0], figures[1]))


if __name__ == "__main__":
    main()
