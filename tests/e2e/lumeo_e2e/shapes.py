"""Reading text without OCR: the player's length text ("HH:MM:SS" of a clip whose length is
known) gives the shapes of its characters, which then read the position text drawn beside it in the
same font; a text whose content is known is checked by which of its characters look alike."""

def _white(p):
    return min(p) > 150


def _dark(p):
    return max(p) < 110


def glyphs(frame, rect, ink=_white):
    """The shapes of a one-line text (white by default), left to right: (width, set of (x, y) pixels)."""
    shot = frame.region(*rect)
    cols = []
    for x in range(shot.width):
        cols.append([y for y in range(shot.height) if ink(shot.pixel(x, y))])
    out, run = [], []
    for x, ys in enumerate(cols + [[]]):
        if ys:
            run.append((x, ys))
        elif run:
            x0 = run[0][0]
            out.append((len(run), frozenset((cx - x0, y) for cx, cys in run for y in cys)))
            run = []
    return out


def alphabet(frame, rect, text):
    """Shapes named by the characters of text, when the shapes found match it one to one."""
    shapes = glyphs(frame, rect)
    if len(shapes) != len(text):
        return None
    return {shape: ch for shape, ch in zip(shapes, text)}


def distance(a, b):
    """Pixels that differ between two shapes, at the best of nine offsets of one pixel."""
    best = None
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            moved = frozenset((x + dx, y + dy) for x, y in a[1])
            d = len(moved ^ b[1])
            best = d if best is None else min(best, d)
    return best


def read_shape(shape, known):
    """The character of the nearest known shape ('?' when none is near)."""
    best, name = None, "?"
    for k, ch in known.items():
        if abs(k[0] - shape[0]) > 1:
            continue
        d = distance(shape, k)
        if d <= max(2, len(k[1]) // 4) and (best is None or d < best):
            best, name = d, ch
    return name


def read(frame, rect, known):
    """The text in rect, each shape named by the nearest known one ('?' when none is near)."""
    return "".join(read_shape(shape, known) for shape in glyphs(frame, rect))


def spells(frame, rect, text, ink=_dark):
    """Whether the dark text in rect has the shape of text: one shape per character, and two shapes
    alike exactly where the characters are the same (the font itself need not be known)."""
    return shapes_spell(glyphs(frame, rect, ink), text)


def shapes_spell(shapes, text):
    """Whether shapes (of glyphs()) have the shape of text, as spells() says."""
    chars = text.replace(" ", "")
    if len(shapes) != len(chars):
        return False, "%d shapes for %d characters" % (len(shapes), len(chars))
    for i in range(len(chars)):
        for j in range(i + 1, len(chars)):
            a, b = shapes[i], shapes[j]
            alike = abs(a[0] - b[0]) <= 1 and distance(a, b) <= max(2, min(len(a[1]), len(b[1])) // 4)
            if alike != (chars[i] == chars[j]):
                return False, "characters %d %r and %d %r %s" % (i, chars[i], j, chars[j],
                                                                 "look alike" if alike else "differ")
    return True, ""


def ends_in_dots(frame, rect, ink=_dark):
    """Whether the one-line text in rect ends in an ellipsis: its last three shapes small and alike."""
    shapes = glyphs(frame, rect, ink)
    if len(shapes) < 4:
        return False
    def height(shape):
        ys = [y for _, y in shape[1]]
        return max(ys) - min(ys) + 1
    tallest = max(height(s) for s in shapes)
    return all(height(s) * 3 < tallest for s in shapes[-3:])
