"""Cases, their registry and the context each one runs in (own folder, own display, clean-up)."""
import os
import shutil
import sys
import tempfile
import time

CASES = {}

# Only ends a hung run: every wait returns as soon as what it waits for is seen.
HUNG = float(os.environ.get("LUMEO_E2E_HUNG", "60"))


class Skip(Exception):
    pass


class Failure(AssertionError):
    pass


def case(name):
    def register(fn):
        CASES[name] = fn
        return fn
    return register


class Context:
    def __init__(self, name, shots_dir):
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="lumeo-e2e-%s-" % name)
        self.shots_dir = shots_dir
        self._exits = []
        self._shots = []
        self.lumeo = os.environ.get("LUMEO_E2E_BINARY", "")
        # Clips are made once for all the cases of a run (each is written under a temporary name).
        self.cache = os.environ.get("LUMEO_E2E_CACHE") or self.path("media")

    def path(self, *parts):
        p = os.path.join(self.dir, *parts)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        return p

    def on_exit(self, fn):
        self._exits.append(fn)

    def log(self, text):
        print("[%s] %s" % (self.name, text), flush=True)

    def keep(self, label, shot):
        """A screenshot worth looking at: written out when the case fails (or always with LUMEO_E2E_KEEP)."""
        self._shots.append((label, shot))

    def wait_for(self, what, probe, timeout=None, interval=0.1):
        """Polls probe until it answers something true and returns that; a hung run fails after HUNG s."""
        end = time.monotonic() + (timeout or HUNG)
        while True:
            got = probe()
            if got:
                return got
            if time.monotonic() > end:
                raise Failure("gave up waiting for " + what)
            time.sleep(interval)

    def check(self, condition, message):
        if not condition:
            raise Failure(message)

    def write_shots(self):
        if not self._shots:
            return []
        os.makedirs(self.shots_dir, exist_ok=True)
        written = []
        for i, (label, shot) in enumerate(self._shots):
            if shot is None or shot.width == 0:
                continue
            p = os.path.join(self.shots_dir, "%02d-%s.png" % (i, label))
            shot.save_png(p)
            written.append(p)
        return written

    def close(self, keep_dir=False):
        while self._exits:
            fn = self._exits.pop()
            try:
                fn()
            except Exception as e:  # clean-up goes on for the rest
                print("[%s] clean-up: %s" % (self.name, e), file=sys.stderr)
        if not keep_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
