"""The settings tab's software rows read whole: the version row ends in the version, not an ellipsis,
and the about screen shows its full title beside the back button and its text from the top, inset
from the sides, the version on its first line whole."""
from ..app import Lumeo
from ..case import case
from ..screens import CONTENT, NAV_BAR, SETTINGS_ROW0, same
from ..shapes import ends_in_dots, glyphs, shapes_spell, spells
from ..xserver import XServer
from .ways_back import TITLE, _screen, settings_root, titled

# The second section of the settings root: its header below the first section's four rows.
VERSION_ROW = SETTINGS_ROW0 + 4 * 50 + 41
# The version sits at the row's right end; the blanks before it keep "版本号" out of this box.
VERSION_TEXT = (150, VERSION_ROW + 8, 318, VERSION_ROW + 42)
# The list scrolls by as much as it overhangs the content: then the about row is above the tab bar.
SCROLLED = 41 + 4 * 50 + 41 + 4 * 50 - (CONTENT[3] - CONTENT[1])
ABOUT_ROW = (160, VERSION_ROW + 2 * 50 + 25 - SCROLLED)
TEXT_TOP = NAV_BAR[3]


def _white(p):
    return min(p) > 150


def _ink_columns(frame, rect, ink):
    shot = frame.region(*rect)
    return [x for x in range(shot.width) if any(ink(shot.pixel(x, y)) for y in range(shot.height))]


@case("about_screen")
def about_screen(ctx):
    x = XServer(ctx)
    app = Lumeo(ctx, x)
    with app.kept_last():
        _, root = settings_root(ctx, app)
        ctx.keep("settings", root.shot)
        whole, why = spells(root, VERSION_TEXT, "1.2.1.26")
        ctx.check(whole, "the version row does not end in the version 1.2.1.26: " + why)

        app.drag((160, CONTENT[3] - 20), (160, CONTENT[1] + 20))
        scrolled = _screen(ctx, app, "the settings list scrolled to its end", lambda f: not same(
            f.region(*CONTENT), root.region(*CONTENT), 0))
        app.click(*ABOUT_ROW)
        about = _screen(ctx, app, "the about screen", lambda f: titled(f) and not same(
            f.region(*CONTENT), scrolled.region(*CONTENT), 10))
        ctx.keep("about", about.shot)
        # Its letters may touch ("ay"): the title is read as not ending in an ellipsis.
        ctx.check(len(glyphs(about, TITLE, _white)) >= 10 and not ends_in_dots(about, TITLE, _white),
                  "the about screen's title is cut short")

        # The first line: the name and version, inset from the left, at the top of the text.
        first_line = None
        for top in range(TEXT_TOP, TEXT_TOP + 40, 2):
            if _ink_columns(about, (0, top, 320, top + 2), _white):
                first_line = (0, top - 2, 320, top + 20)
                break
        ctx.check(first_line is not None, "no text within 40 points below the navigation bar")
        cols = _ink_columns(about, first_line, _white)
        ctx.check(cols[0] / about.scale >= 6, "the text touches the left edge (first ink %.1f points in)"
                  % (cols[0] / about.scale))
        line, why = shapes_spell(glyphs(about, first_line, _white)[-8:], "1.2.1.26")
        ctx.check(line, "the about text's first line does not end in the version 1.2.1.26: " + why)
        app.ensure_alive("on the about screen")
