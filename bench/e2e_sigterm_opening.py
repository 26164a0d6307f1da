#!/usr/bin/python3
"""SIGTERM at fixed moments of the start with a clip on the command line, each run timed from the
signal to the process's end (aim: status 0 within 2 s on two busy processors; measured, not
asserted). Several builds given together run in turn, run by run, so that a machine whose load
changes meets them alike.

  --from start   the moments count from the process's start (0.5, 1.0, 1.5 s by default)
  --from open    they count from the moment lumeo holds the clip open (say 0, 0.25, 0.5)
  --busy         four `while :; do :; done` loops beside lumeo on its processors

Run: python3 bench/e2e_sigterm_opening.py [LUMEO,LUMEO2...] [--cpus 0,1 --busy] [--runs 10]
A run that has not ended 20 s after its signal has its threads' stacks written (gdb), then is killed.
A signal that comes before the process catches it takes the default action: such runs show as exit -15."""
import argparse
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "e2e"))

from lumeo_e2e import media  # noqa: E402
from lumeo_e2e.cases.sigterm import has_open  # noqa: E402

HUNG = 20.0


def _xvfb(cpus):
    read, write = os.pipe()
    proc = subprocess.Popen(["taskset", "-c", cpus, "Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        return proc, ":" + f.readline().strip()


def _run(binary, clip, display, cpus, moment, from_open, report):
    home = tempfile.mkdtemp(prefix="sigterm-opening-")
    env = dict(os.environ, DISPLAY=display, LUMEO_HOME=home, HOME=home)
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", cpus, binary, clip], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = start
    if from_open:
        while proc.poll() is None and not has_open(proc.pid, clip):
            time.sleep(0.001)
        base = time.monotonic()
    time.sleep(max(0.0, base + moment - time.monotonic()))
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    fd = os.pidfd_open(proc.pid)
    ended = select.select([fd], [], [], HUNG)[0]
    seconds = time.monotonic() - sent
    os.close(fd)
    if not ended:
        with open(os.path.join(report, "hung-%d.txt" % proc.pid), "w") as f:
            subprocess.run(["gdb", "-p", str(proc.pid), "-batch", "-ex", "thread apply all bt"], stdout=f,
                           stderr=subprocess.STDOUT)
        proc.kill()
        proc.wait()
        code = "hung"
    else:
        code = proc.wait()
    subprocess.run(["rm", "-rf", home])
    return code, seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("lumeo", nargs="?", default=os.path.join(top, "build", "src", "app", "lumeo"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--at", default="0.5,1.0,1.5")
    ap.add_argument("--from", dest="origin", choices=("start", "open"), default="start")
    ap.add_argument("--cpus", default="6,7")
    ap.add_argument("--busy", action="store_true")
    ap.add_argument("--report", default="/tmp/sigterm-opening")
    a = ap.parse_args()
    os.makedirs(a.report, exist_ok=True)
    clip = os.path.realpath(media.colour_clip(os.path.join(a.report, "media"), 10))
    binaries = [os.path.abspath(b) for b in a.lumeo.split(",")]
    xvfb, display = _xvfb(a.cpus)
    loops = [subprocess.Popen(["taskset", "-c", a.cpus, "bash", "-c", "while :; do :; done"])
             for _ in range(4 if a.busy else 0)]
    results = {}
    try:
        for moment in [float(v) for v in a.at.split(",")]:
            for i in range(a.runs):
                for binary in binaries:
                    code, seconds = _run(binary, clip, display, a.cpus, moment, a.origin == "open", a.report)
                    results.setdefault((binary, moment), []).append((code, seconds))
                    print("%s at %.2f s run %d: exit %s after %.3f s" % (binary, moment, i, code, seconds), flush=True)
    finally:
        for p in loops:
            p.kill()
        xvfb.kill()
    for (binary, moment), rs in sorted(results.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        ok = [s for code, s in rs if code == 0]
        other = [code for code, _ in rs if code != 0]
        print("%s, %.2f s from the %s: status 0 in %d of %d, median %.3f s, worst %.3f s%s" % (
            binary, moment, a.origin, len(ok), len(rs), statistics.median(ok) if ok else 0, max(ok) if ok else 0,
            ", others: %s" % other if other else ""))


if __name__ == "__main__":
    main()
