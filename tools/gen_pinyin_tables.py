#!/usr/bin/env python3
"""Writes src/app/data/pinyin_tables.cpp: the first-letter table of U+4E00..U+9FA5 and the syllables of
GB2312's hanzi by area/position code, as the local list's sorting and search read them.

Readings come from ICU (`uconv -x Han-Latin`, Debian's icu-devtools), GB2312 codes from python's
"gb2312" codec. The first level of GB2312 is ordered by pinyin, so its syllables are stored as runs
in code order: a character whose reading falls outside the order of its neighbours (a second
reading) takes the run it stands in. The second level is stored code by code. The letter u with
diaeresis is written V. The build never runs this script; the output is committed, and a test
reruns it and compares.

    tools/gen_pinyin_tables.py [OUTPUT]   (default: stdout)
"""

import subprocess
import sys
import unicodedata

FIRST_CP, LAST_CP = 0x4E00, 0x9FA5
LEVEL1 = (1601, 5589)
LEVEL2 = (5601, 8794)

# Ideographs ICU gives no reading: unit characters read as their two syllables, and two local
# characters; their first letters.
UNREAD_FIRST_LETTERS = {
    0x5159: "s",  # shi ke, decagram
    0x5161: "b",  # bai ke, hectogram
    0x55E7: "j",  # jia lun, gallon
    0x685B: "j",  # a local character, read jian
    0x70EA: "z",  # zheng
    0x74E7: "s",  # shi wa, decawatt
    0x74F0: "f",  # fen wa, deciwatt
    0x74F1: "h",  # hao wa, milliwatt
    0x74FC: "b",  # bai wa, hectowatt
    0x7505: "l",  # li wa, centiwatt
}

# Entries the table must hold whatever ICU reads.
FIRST_LETTER_HEAD = "ydkqsxnwzssxjbym"
FIRST_LETTER_TAIL = "bgychjxy"
FIRST_LETTER_CHECKS = {0x4E00: "y", 0x4E2D: "z", 0x4EBA: "r", 0x56FD: "g", 0x554A: "a",
                       0x7535: "d", 0x89C6: "s", 0x9891: "p"}

LEVEL1_RUNS = [
    (1601, 1602, "A"), (1603, 1615, "AI"), (1616, 1624, "AN"), (1625, 1627, "ANG"), (1628, 1636, "AO"),
    (1637, 1654, "BA"), (1655, 1662, "BAI"), (1663, 1677, "BAN"), (1678, 1689, "BANG"), (1690, 1712, "BAO"),
    (1713, 1727, "BEI"), (1728, 1731, "BEN"), (5505, 5506, "ZHUA"), (5507, 5507, "ZHUAI"),
    (5508, 5513, "ZHUAN"), (5514, 5520, "ZHUANG"), (5521, 5526, "ZHUI"), (5527, 5528, "ZHUN"),
    (5529, 5539, "ZHUO"), (5540, 5554, "ZI"), (5555, 5561, "ZONG"), (5562, 5565, "ZOU"), (5566, 5573, "ZU"),
    (5574, 5575, "ZUAN"), (5576, 5579, "ZUI"), (5580, 5581, "ZUN"), (5582, 5589, "ZUO"),
    (3593, 3593, "MIU"),
]

LEVEL2_CODES = {
    "CHU": [5601, 5927, 6680, 6732, 7109, 7238, 7290, 7343, 8150, 8260, 8573, 8777],
    "GAI": [5604, 5875, 5982, 7414, 7464],
    "NIAN": [5605, 5994, 7393, 8004, 8651, 8683],
    "SA": [5606, 5677, 7493, 7559, 7610],
    "WU": [5603],
    "PI": [5607],
    "LV": [6744, 7321, 7586, 7918, 7989, 8158],
    "NV": [7704, 7847, 8412],
}


def gb2312_char(code):
    area, pos = divmod(code, 100)
    if not (1 <= pos <= 94):
        return None
    try:
        return bytes([area + 160, pos + 160]).decode("gb2312")
    except UnicodeDecodeError:
        return None


def icu_readings(chars):
    """ICU's reading of each character (one a line), tone marks dropped, u with diaeresis as v."""
    run = subprocess.run(["uconv", "-x", "Han-Latin"], input="\n".join(chars) + "\n",
                         capture_output=True, text=True, check=True)
    lines = run.stdout.split("\n")[:len(chars)]
    readings = []
    for line in lines:
        text = unicodedata.normalize("NFD", line.strip()).replace("u\u0308", "v")
        text = "".join(ch for ch in text if not unicodedata.combining(ch))
        readings.append(text.upper() if text.isascii() and text.isalpha() else None)
    return readings


def first_letters():
    chars = [chr(cp) for cp in range(FIRST_CP, LAST_CP + 1)]
    letters = []
    for cp, reading in zip(range(FIRST_CP, LAST_CP + 1), icu_readings(chars)):
        letters.append(reading[0].lower() if reading else UNREAD_FIRST_LETTERS[cp])
    letters[:len(FIRST_LETTER_HEAD)] = FIRST_LETTER_HEAD
    letters[-len(FIRST_LETTER_TAIL):] = FIRST_LETTER_TAIL
    for cp, letter in FIRST_LETTER_CHECKS.items():
        letters[cp - FIRST_CP] = letter
    assert len(letters) == 20902 and not set(letters) & set("iuv"), "bad first-letter table"
    return "".join(letters)


def gb_order_key(syllable):
    """GB2312 sorts u with diaeresis just after plain u: lu, lv, luan, lue."""
    return syllable.replace("V", "U\x01")


def level1_runs():
    codes = [c for c in range(LEVEL1[0], LEVEL1[1] + 1) if gb2312_char(c)]
    readings = icu_readings([gb2312_char(c) for c in codes])
    # The longest run of readings in GB2312's own order is trusted; the rest are second readings.
    keys = [gb_order_key(r) for r in readings]
    best = longest_ordered(keys)
    order = sorted(best)
    syllables = list(readings)
    for i in range(len(codes)):
        if i in best:
            continue
        before = [readings[j] for j in order if j < i][-1:]
        after = [readings[j] for j in order if j > i][:1]
        # Between two runs, the one whose syllable is nearer the reading; the earlier on a tie.
        syllables[i] = min(before + after, key=lambda s: edit_distance(s, readings[i]))
    by_code = dict(zip(codes, syllables))
    for start, end, syllable in LEVEL1_RUNS:
        for code in range(start, end + 1):
            by_code[code] = syllable
    runs = []
    for code in codes:
        if not runs or runs[-1][1] != by_code[code]:
            runs.append((code, by_code[code]))
    return runs


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def longest_ordered(keys):
    """Indexes of one longest non-decreasing subsequence (patience sorting)."""
    import bisect
    tails, tail_idx, prev = [], [], [-1] * len(keys)
    for i, key in enumerate(keys):
        pos = bisect.bisect_right(tails, key)
        if pos == len(tails):
            tails.append(key)
            tail_idx.append(i)
        else:
            tails[pos] = key
            tail_idx[pos] = i
        prev[i] = tail_idx[pos - 1] if pos > 0 else -1
    chosen, i = set(), tail_idx[-1]
    while i >= 0:
        chosen.add(i)
        i = prev[i]
    return chosen


def level2_codes():
    codes = [c for c in range(LEVEL2[0], LEVEL2[1] + 1) if gb2312_char(c)]
    readings = icu_readings([gb2312_char(c) for c in codes])
    by_code = {c: r for c, r in zip(codes, readings) if r}
    for syllable, listed in LEVEL2_CODES.items():
        for code in listed:
            by_code[code] = syllable
    return sorted(by_code.items())


def c_string_lines(text, width=100):
    return ['    "%s"' % text[i:i + width] for i in range(0, len(text), width)]


def main():
    letters = first_letters()
    runs = level1_runs()
    codes = level2_codes()
    syllables = sorted({s for _, s in runs} | {s for _, s in codes})
    index = {s: i for i, s in enumerate(syllables)}
    out = ["// Generated by tools/gen_pinyin_tables.py from ICU's Han-Latin readings and python's \"gb2312\"",
           "// codec; do not edit.",
           '#include "app/data/pinyin_tables.h"', "",
           "const char firstLetterArray[PINYIN_FIRST_LETTER_COUNT + 1] ="]
    out += c_string_lines(letters)
    out[-1] += ";"
    out += ["", "const char *const kPinyinSyllables[%d] = {" % len(syllables)]
    for i in range(0, len(syllables), 10):
        out.append("    " + " ".join('"%s",' % s for s in syllables[i:i + 10]))
    out += ["};", "", "const uint16 kPinyinSyllableCount = %d;" % len(syllables), ""]
    out.append("const PINYIN_CODE kPinyinLevel1Runs[%d] = {" % len(runs))
    for i in range(0, len(runs), 8):
        out.append("    " + " ".join("{%d, %d}," % (c, index[s]) for c, s in runs[i:i + 8]))
    out += ["};", "const uint16 kPinyinLevel1RunCount = %d;" % len(runs), ""]
    out.append("const PINYIN_CODE kPinyinLevel2Codes[%d] = {" % len(codes))
    for i in range(0, len(codes), 8):
        out.append("    " + " ".join("{%d, %d}," % (c, index[s]) for c, s in codes[i:i + 8]))
    out += ["};", "const uint16 kPinyinLevel2CodeCount = %d;" % len(codes), ""]
    text = "\n".join(out)
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
