#!/usr/bin/python3
"""SIGTERM at random moments of a person's use, each run timed from the signal to the process's end
(aim: every run ends with status 0 within 2 s; measured, not asserted):

  start-up       lumeo FILE, signalled 0-1.5 s after the start
  first-picture  lumeo FILE, signalled 0-0.3 s after the clip's first picture is seen
  seek           lumeo FILE playing, signalled 0-0.5 s after a click on the seek bar
  wifi           lumeo in a network namespace (root), signalled 0-1.5 s after a click on the WiFi button

Run: python3 bench/e2e_sigterm_sweep.py [LUMEO_BINARY] [--runs N] [--seed S]  (default
build/src/app/lumeo, 100 runs spread over the four moments). A run not ended 20 s after its signal
has its threads' stacks written beside the report (gdb), then is killed. A signal that comes
before the process has its handler (the dynamic loader's first tens of milliseconds) takes the
default action: such runs are counted apart."""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "e2e"))

from lumeo_e2e import media  # noqa: E402
from lumeo_e2e.app import Lumeo  # noqa: E402
from lumeo_e2e.case import Context, Skip  # noqa: E402
from lumeo_e2e.netns import Namespace  # noqa: E402
from lumeo_e2e.player import picture_colour, show_controls  # noqa: E402
from lumeo_e2e.screens import SEEK_TRACK, WIFI_BUTTON  # noqa: E402
from lumeo_e2e.xserver import XServer  # noqa: E402
from lumeo_e2e.cases.launch import wait_home  # noqa: E402
from lumeo_e2e.cases.sigterm import catches_sigterm  # noqa: E402

HUNG = 20.0


def _start_up(ctx, x, clip, rng):
    app = Lumeo(ctx, x, [clip], home=ctx.path("run%d" % rng.random(), "home"))
    time.sleep(rng.uniform(0, 1.5))
    return app


def _first_picture(ctx, x, clip, rng):
    app = Lumeo(ctx, x, [clip], home=ctx.path("run%d" % rng.random(), "home"))
    ctx.wait_for("the first picture", lambda: picture_colour(app.shot()) is not None, interval=0)
    time.sleep(rng.uniform(0, 0.3))
    return app


def _seek(ctx, x, clip, rng):
    app = Lumeo(ctx, x, [clip], home=ctx.path("run%d" % rng.random(), "home"))
    ctx.wait_for("the first picture", lambda: picture_colour(app.shot()) is not None)
    show_controls(ctx, app)
    left, top_, right, bottom = SEEK_TRACK
    app.click(left + (right - left) * rng.uniform(0.1, 0.9), (top_ + bottom) / 2)
    time.sleep(rng.uniform(0, 0.5))
    return app


def _wifi(ctx, x, clip, rng, ns):
    app = Lumeo(ctx, x, home=ctx.path("run%d" % rng.random(), "home"), prefix=ns.prefix())
    wait_home(ctx, app)
    app.click(*WIFI_BUTTON)
    time.sleep(rng.uniform(0, 1.5))
    return app


def _pid_in(app):
    """lumeo's own pid: under `ip netns exec` the child execs in place, so it is the same process."""
    return app.proc.pid


def run(ctx, moment, x, clip, rng, ns, report_dir, index):
    app = moment(ctx, x, clip, rng, ns) if moment is _wifi else moment(ctx, x, clip, rng)
    app.ensure_alive("before the signal")
    caught = catches_sigterm(_pid_in(app))
    sent = time.monotonic()
    os.kill(_pid_in(app), signal.SIGTERM)
    try:
        code = app.proc.wait(timeout=HUNG)
    except subprocess.TimeoutExpired:
        stacks = os.path.join(report_dir, "hung-%03d-%s.txt" % (index, moment.__name__.strip("_")))
        with open(stacks, "w") as f:
            subprocess.run(["gdb", "-p", str(app.proc.pid), "-batch", "-ex", "thread apply all bt"],
                           stdout=f, stderr=subprocess.STDOUT)
        app.proc.kill()
        app.proc.wait()
        return None, HUNG, stacks, caught
    return code, time.monotonic() - sent, None, caught


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("lumeo", nargs="?", default=os.path.join(top, "build", "src", "app", "lumeo"))
    ap.add_argument("--runs", type=int, default=100)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--report", default="/tmp/sigterm-sweep")
    a = ap.parse_args()
    os.makedirs(a.report, exist_ok=True)
    rng = random.Random(a.seed)
    ctx = Context("sigterm-sweep", a.report)
    ctx.lumeo = os.path.abspath(a.lumeo)
    moments = [_start_up, _first_picture, _seek, _wifi]
    results = {m.__name__.strip("_"): [] for m in moments}
    try:
        x = XServer(ctx)
        clip = media.colour_clip(ctx.cache, 20)
        try:
            ns = Namespace(ctx)
        except Skip as e:
            print("wifi left out: %s" % e)
            moments.remove(_wifi)
            ns = None
        for i in range(a.runs):
            moment = moments[i % len(moments)]
            code, seconds, stacks, caught = run(ctx, moment, x, clip, rng, ns, a.report, i)
            name = moment.__name__.strip("_")
            if not caught:
                name = "before-handler"
                results.setdefault(name, [])
            results[name].append((code, seconds))
            print("%3d %-14s exit %-5s %.3f s%s" % (i, name, code, seconds,
                                                    "  HUNG, stacks in " + stacks if stacks else ""), flush=True)
    finally:
        ctx.close()
    every = [r for name, rs in results.items() if name != "before-handler" for r in rs]
    print("seed %d, %d runs" % (a.seed, len(every)))
    for name, rs in list(results.items()) + [("all caught", every)]:
        if not rs:
            continue
        codes = {}
        for code, _ in rs:
            codes[code] = codes.get(code, 0) + 1
        times = [s for _, s in rs]
        print("%-14s runs %3d  exit codes %s  max %.3f s  median %.3f s  over 2 s: %d" % (
            name, len(rs), codes, max(times), statistics.median(times), sum(1 for s in times if s > 2)))


if __name__ == "__main__":
    main()
