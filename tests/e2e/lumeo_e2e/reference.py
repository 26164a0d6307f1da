"""A shot of the window checked against a reference picture committed beside the case: equal within a
small per-channel tolerance everywhere but in masked rectangles (what changes from run to run).

LUMEO_E2E_UPDATE_REFERENCES=1 writes the shot as the new reference instead of checking it (the
masked parts painted flat magenta, so that the picture shows what is left out)."""
import os

from . import xwd
from .case import Failure

UPDATE = os.environ.get("LUMEO_E2E_UPDATE_REFERENCES", "") not in ("", "0")
MASK = (255, 0, 255)


def masked(frame, masks):
    """The frame's shot with the rectangles (points) painted MASK."""
    shot = frame.shot
    rgb = bytearray(shot.rgb)
    fill = bytes(MASK)
    for rect in masks:
        x, y, w, h = frame.pixel_rect(*rect)
        x0, y0, x1, y1 = max(0, x), max(0, y), min(shot.width, x + w), min(shot.height, y + h)
        for r in range(y0, y1):
            rgb[(r * shot.width + x0) * 3:(r * shot.width + x1) * 3] = fill * (x1 - x0)
    return xwd.Shot(shot.width, shot.height, bytes(rgb))


def differing(a, b, tolerance):
    """The pixels of two pictures of one size where some channel differs by more than tolerance,
    and a copy of b with those pixels painted red."""
    ra, rb = a.rgb, b.rgb
    marked = bytearray(rb)
    count = 0
    row = a.width * 3
    for start in range(0, len(ra), row):
        # Most rows match to the byte: only the others are looked at pixel by pixel.
        if ra[start:start + row] == rb[start:start + row]:
            continue
        for i in range(start, start + row, 3):
            if (abs(ra[i] - rb[i]) > tolerance or abs(ra[i + 1] - rb[i + 1]) > tolerance
                    or abs(ra[i + 2] - rb[i + 2]) > tolerance):
                count += 1
                marked[i:i + 3] = b"\xff\x00\x00"
    return count, xwd.Shot(b.width, b.height, bytes(marked))


def check(ctx, frame, path, masks, tolerance=10, allowed=0.0005):
    """The frame matches the reference at path outside masks: at most allowed (a share) of the pixels
    differ by more than tolerance. With LUMEO_E2E_UPDATE_REFERENCES the frame becomes the reference."""
    shot = masked(frame, masks)
    if UPDATE:
        shot.save_png(path)
        ctx.log("reference written: %s" % path)
        return
    if not os.path.exists(path):
        raise Failure("no reference %s (LUMEO_E2E_UPDATE_REFERENCES=1 writes it)" % path)
    want = xwd.load_png(path)
    ctx.keep("reference", want)
    if (want.width, want.height) != (shot.width, shot.height):
        raise Failure("the window is %dx%d, the reference %dx%d (made on the default screen)"
                      % (shot.width, shot.height, want.width, want.height))
    count, marked = differing(want, shot, tolerance)
    if count > allowed * shot.width * shot.height:
        ctx.keep("differences", marked)
        raise Failure("%d pixels differ from %s by more than %d (at most %d may)"
                      % (count, os.path.basename(path), tolerance, int(allowed * shot.width * shot.height)))
    ctx.log("matches %s: %d pixels differ" % (os.path.basename(path), count))
