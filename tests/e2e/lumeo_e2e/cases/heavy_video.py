"""A heavy video on two processors: 3840x2160 10-bit HEVC at 60 pictures a second, more than two processors
decode in real time, shows moving pictures while it plays: the late ones are thinned, never all dropped,
so neither a black screen nor one frozen picture."""
import os

from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..player import band_fraction
from ..xserver import XServer

# Band positions that count as different pictures: the band moves 1/180 of its width each picture.
STEP = 0.01
PICTURES = 4
# Spots above the band, clear of the overlays, where the clip's test pattern is never dark.
PATTERN = [(100, 80), (240, 80), (380, 80)]


def _picture_shown(frame):
    return all(frame.at(*p) is not None and max(frame.at(*p)) > 100 for p in PATTERN)


def _two_processors():
    allowed = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in allowed[:2])


@case("heavy_video_moves")
def heavy_video_moves(ctx):
    clip = media.heavy_clip(ctx.cache)
    x = XServer(ctx)
    app = Lumeo(ctx, x, [clip], prefix=["taskset", "-c", _two_processors()])
    seen = []  # band positions of the pictures seen, in order
    state = {"playing": False}

    def moved():
        f = app.shot()
        if not f.landscape:
            if state["playing"]:
                raise Failure("the player closed having shown %d different pictures (band at %r): the "
                              "picture stood still or stayed black" % (len(seen), seen))
            return None
        state["playing"] = True
        b = band_fraction(f) if _picture_shown(f) else None
        if b is not None and all(abs(b - s) > STEP for s in seen):
            seen.append(b)
            ctx.keep("picture-%d" % len(seen), f.shot)
        return f if len(seen) >= PICTURES else None

    with app.kept_last():
        ctx.wait_for("%d different pictures of the heavy clip" % PICTURES, moved)
    ctx.check(seen == sorted(seen), "the pictures ran backwards: band at %r" % (seen,))
    ctx.log("band positions seen on two processors: %s" % ", ".join("%.2f" % s for s in seen))
