"""Where things are on lumeo's screens, in points, and what a drawn screen looks like."""

# Portrait (320x480): status bar, navigation bar, tab bar (three 106-point tabs at the bottom).
NAV_BAR = (0, 20, 320, 64)
CONTENT = (0, 64, 320, 431)
TAB_BAR = (0, 431, 318, 480)
TABS = {"videos": (53, 455), "url": (159, 455), "settings": (265, 455)}
WIFI_BUTTON = (289, 42)
BACK_BUTTON = (30, 42)
# Settings lists: a 41-point header above each grouped section, 50-point rows.
SETTINGS_ROW0 = 64 + 41

# Landscape player (480x320 screen points). The layout table's rectangles are points of the turned
# root view, which lies below the 20-point status bar as on the phone: a rectangle's top is 20 points
# lower on the screen. The video window (0, -20, 480, 300) covers the whole screen.
ROOT_TOP = 20


def on_screen(left, top, right, bottom):
    """A layout-table rectangle on the screen."""
    return (left, top + ROOT_TOP, right, bottom + ROOT_TOP)


VIDEO_WINDOW = on_screen(0, -20, 480, 300)
HEAD_BAR = on_screen(0, 0, 480, 43)
CONTROL_BAR = on_screen(0, 192, 480, 310)
PLAY_BUTTON = (203 + 37, ROOT_TOP + 192 + 37)
SEEK_TRACK = on_screen(65 + 6, 192 + 80 + 10, 65 + 334, 192 + 80 + 20)
POSITION_TEXT = on_screen(15, 192 + 92, 65, 192 + 108)
NOTICE = on_screen(300, 80, 420, 140)
VOLUME = on_screen(430, 46, 480, 276)
EFFECT_BUTTON = on_screen(0, 125, 32, 195)
EFFECT_PANEL = on_screen(0, 0, 260, 320)
# Where only the picture shows, whatever overlay is up: between the head bar and the control bar,
# clear of the notice, the volume window and the effect button.
PICTURE_SPOTS = [(x, y) for x in (60, 120, 180, 240, 280) for y in (80, 120, 195)] + [(360, 80), (400, 195)]


def dark(rgb, limit=24):
    return max(rgb) <= limit


def drawn(shot, min_colours=4):
    """Something is drawn: not one flat colour and not all black."""
    return shot.width > 0 and shot.distinct() >= min_colours and shot.fraction(dark) < 0.97


def same(a, b, tolerance=6):
    """Two crops of the same size equal within a small per-channel tolerance (encoder noise aside)."""
    if a.width != b.width or a.height != b.height:
        return False
    ra, rb = a.rgb, b.rgb
    return all(abs(x - y) <= tolerance for x, y in zip(ra, rb))
