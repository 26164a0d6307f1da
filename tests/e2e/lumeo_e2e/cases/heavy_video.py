"""A heavy video on two processors: 3840x2160 10-bit HEVC at 60 pictures a second, more than two processors
decode in real time, shows moving pictures while it plays: the late ones are thinned, never all dropped,
so neither a black screen, one frozen picture nor a slideshow.

The play itself is the measure, not a clock: while the pictures move, most shots of the window find a
picture not seen before, at whatever rate the shots come (a busy machine takes them slowly and thins
the pictures too); a slideshow of one picture every two or three seconds gives the same picture to
shot after shot. The play lasts as long as its sound (40 s: time for the shots of a busy machine), the
pictures the first 3 s of it.
"""
import os

from .. import media
from ..app import Lumeo
from ..case import HUNG, Failure, case
from ..player import band_fraction
from ..xserver import XServer

SOUND = 40
# Band positions that count as different pictures: the band moves 1/180 of its width each picture.
STEP = 0.01
# The last pictures of the clip: seen, the pictures have played through.
END = 0.8
# The share of the shots from the first picture on that find a new one: a watchable rate gives nearly
# every shot one, a slideshow one in five or fewer. One picture alone never moved.
SHARE = 1 / 3
# Spots above the band, clear of the overlays, where the clip's test pattern is never dark.
PATTERN = [(100, 80), (240, 80), (380, 80)]


def _picture_shown(frame):
    return all(frame.at(*p) is not None and max(frame.at(*p)) > 100 for p in PATTERN)


def _two_processors():
    allowed = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in allowed[:2])


@case("heavy_video_moves")
def heavy_video_moves(ctx):
    clip = media.heavy_clip(ctx.cache, sound=SOUND)
    x = XServer(ctx)
    app = Lumeo(ctx, x, [clip], prefix=["taskset", "-c", _two_processors()])
    seen = []  # band positions of the pictures seen, in order
    shots = []  # for each shot showing a picture: whether it was a new one
    state = {"playing": False, "closed": False}

    def played():
        f = app.shot()
        if not f.landscape:
            if state["playing"]:
                state["closed"] = True
                return True
            return None
        state["playing"] = True
        b = band_fraction(f) if _picture_shown(f) else None
        if b is None:
            return None
        new = all(abs(b - s) > STEP for s in seen)
        shots.append(new)
        if new:
            seen.append(b)
            ctx.keep("picture-%d" % len(seen), f.shot)
        return max(seen) >= END

    with app.kept_last():
        ctx.wait_for("the heavy clip's pictures to play through, or its play to end", played, timeout=SOUND + HUNG)
    ctx.log("band positions seen on two processors: %s" % ", ".join("%.2f" % s for s in seen))
    ctx.check(seen == sorted(seen), "the pictures ran backwards: band at %r" % (seen,))
    moving = shots[shots.index(True):] if seen else []
    ctx.log("%d different pictures in %d shots from the first" % (len(seen), len(moving)))
    if len(seen) < 2 or len(seen) < SHARE * len(moving):
        raise Failure("%d different pictures in %d shots from the first (band at %r): the picture stood still, "
                      "stayed black or moved as a slideshow" % (len(seen), len(moving), seen))
