"""A subtitle track inside the file: an ASS line with a hard line break (\\N) is drawn on two lines, and
a line leaves the screen at its end time, not when the next one comes. The picture's position band is the
witness of the time."""
from .. import media
from ..app import Lumeo
from ..case import Failure, case
from ..player import band_fraction, picture_colour
from ..xserver import XServer

SECONDS = 15
# The two-line line's start and end, once the controls have hidden (they cover the subtitle's place).
FIRST = (7.0, 9.0)
NEXT = (13.0, 14.0)  # later than the first line may leave on a busy machine
EVENTS = [(FIRST[0], FIRST[1], "Upper\\NLower"), (NEXT[0], NEXT[1], "Next")]
# Where the subtitle stands: the lower part of the picture, below the position band.
SUBTITLE_AREA = (20, 200, 460, 318)
# The play window looks for the due text twice a second; on a busy machine its timer comes late while
# the pictures go on. Before the fix the line stayed until the next one replaced it.
LOOK = 0.5
LATE = 2.5
# The picture left and right of the control bar's buttons, clear of a centred subtitle: the controls hidden.
BESIDE_CONTROLS = [(120, 270), (360, 270)]


def _ink_rows(frame):
    """Rows of the subtitle area holding the text's white (the clip's palette colours all have a dark channel)."""
    shot = frame.region(*SUBTITLE_AREA)
    rows = []
    for y in range(shot.height):
        if sum(1 for x in range(0, shot.width, 2) if min(shot.pixel(x, y)) > 200) >= 3:
            rows.append(y)
    return rows


def _lines(rows):
    """Runs of rows with ink; a gap of more than two rows parts two runs."""
    runs = []
    for y in rows:
        if runs and y - runs[-1][1] <= 2:
            runs[-1][1] = y
        else:
            runs.append([y, y])
    return runs


@case("inner_subtitles")
def inner_subtitles(ctx):
    clip = media.subtitled_clip(ctx.cache, SECONDS, EVENTS)
    x = XServer(ctx)
    app = Lumeo(ctx, x, [clip])
    seen = {}

    def look(want_text):
        def probe():
            f = app.shot()
            if not f.landscape:
                raise Failure("the player closed while waiting (seen: %r)" % seen)
            if picture_colour(f, BESIDE_CONTROLS) is None:
                return None
            at = band_fraction(f)
            if at is None:
                return None
            rows = _ink_rows(f)
            if bool(rows) == want_text:
                seen["at"], seen["lines"] = at * SECONDS, _lines(rows)
                return f
            return None
        return probe

    with app.kept_last():
        ctx.wait_for("the player", lambda: app.shot().landscape)
        shown = ctx.wait_for("the first subtitle line", look(True))
        ctx.keep("shown", shown.shot)
        ctx.check(len(seen["lines"]) == 2, "the line with \\N is drawn as %d line(s) of text, rows %r"
                  % (len(seen["lines"]), seen["lines"]))
        ctx.check(seen["at"] >= FIRST[0] - 0.3, "the line came at %.2f s, before its start" % seen["at"])
        gone = ctx.wait_for("the first subtitle line to leave", look(False))
        ctx.keep("gone", gone.shot)
        ctx.check(seen["at"] <= FIRST[1] + LOOK + LATE,
                  "the line due to leave at %.1f s was still shown until %.2f s" % (FIRST[1], seen["at"]))
    ctx.log("the first line left at %.2f s of the picture (its end: %.1f s)" % (seen["at"], FIRST[1]))
