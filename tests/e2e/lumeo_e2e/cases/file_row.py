"""A file copied into the media folder slowly while the list shows: its row first appears with the
part that was there, and once the copy has ended it shows the whole file's size, duration and
picture. The same clip lies beside it whole from the start, so the two rows' media lines and
pictures must end alike (same text in the same font and place)."""
import os
import shutil
import subprocess
import tempfile
import time

from ..app import Lumeo
from ..case import Failure, case
from ..screens import drawn, same
from ..xserver import XServer
from .launch import home_with_documents, wait_home

# Letter "C": its header under the search row, then the rows of clip_a and clip_b, 70 points each.
ROW_A = 64 + 45 + 23
ROW_B = ROW_A + 70
SCREEN = (1280, 1200)  # the portrait window at its full size, two pixels a point
CHUNK = 256 * 1024


def media_line(top):
    """The grey media line (110, 40, 250, 15) of a row, with room for its ink, left of the section
    index (whose letters stand at other heights beside each row)."""
    return (110, top + 36, 290, top + 62)


def picture(top):
    return (0, top, 100, top + 70)


def name(top):
    return (110, top + 8, 300, top + 34)


def big_clip(folder):
    """Ten seconds of a moving test picture at 4 Mbit/s with sound: some MB, its index in front."""
    path = os.path.join(folder, "file-row-10s.mp4")
    if os.path.exists(path):
        return path
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, suffix=".mp4")
    os.close(fd)
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10",
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10", "-c:v", "libx264",
           "-preset", "ultrafast", "-b:v", "4M", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
           "-movflags", "+faststart", tmp]
    if subprocess.run(cmd).returncode != 0:
        os.unlink(tmp)
        raise RuntimeError("ffmpeg could not make " + path)
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)
    return path


def _bright(p):
    return max(p) - min(p) > 120


def rows_alike(frame):
    return (same(frame.region(*media_line(ROW_A)), frame.region(*media_line(ROW_B)), 10)
            and same(frame.region(*picture(ROW_A)), frame.region(*picture(ROW_B)), 10))


@case("file_row_follows_copy")
def file_row_follows_copy(ctx):
    x = XServer(ctx, screen=SCREEN)
    home, docs = home_with_documents(ctx)
    clip = big_clip(ctx.cache)
    with open(clip, "rb") as f:
        data = f.read()
    ctx.check(len(data) >= 3 * 1024 * 1024, "the clip is only %d bytes" % len(data))
    shutil.copy(clip, os.path.join(docs, "clip_a.mp4"))
    app = Lumeo(ctx, x, home=home)
    with app.kept_last():
        wait_home(ctx, app)
        # The whole file's row is there with its picture (the test pattern's bright colours, not the
        # grey default picture) before the copy starts.
        ctx.wait_for("clip_a's row with its picture",
                     lambda: app.shot().region(*picture(ROW_A)).fraction(_bright) > 0.3)
        growing = os.path.join(docs, "clip_b.mp4")
        with open(growing, "wb") as out:
            out.write(data[:CHUNK])
            out.flush()
            # The list finds the new file at its next look and shows what had come so far.
            partial = ctx.wait_for("clip_b's row while it is copied in",
                                   lambda: (lambda f: f if drawn(f.region(*name(ROW_B)), 2) else None)(app.shot()))
            ctx.keep("partial", partial.shot)
            ctx.check(not same(partial.region(*media_line(ROW_A)), partial.region(*media_line(ROW_B)), 10),
                      "clip_b's first row already reads as the whole file's")
            # The rest comes in over a few seconds, longer than a look of the list.
            copy_started = time.monotonic()
            for at in range(CHUNK, len(data), CHUNK):
                out.write(data[at:at + CHUNK])
                out.flush()
                time.sleep(0.15)
        copied = time.monotonic()
        ctx.log("copied in %.1f s" % (copied - copy_started))
        try:
            final = ctx.wait_for("clip_b's row reading as clip_a's (size, duration, picture)",
                                 lambda: (lambda f: f if rows_alike(f) else None)(app.shot()))
        except Failure:
            ctx.keep("not-alike", app.shot().shot)
            raise
        ctx.log("row redone %.1f s after the copy ended" % (time.monotonic() - copied))
        ctx.keep("final", final.shot)
