#!/usr/bin/env python3
"""Reference reader of media heads: where a RealMedia, ASF or FLV file keeps its index and its
bitrate. Usage: media_index.py TYPE HEAD_BYTES[,HEAD_BYTES...] FILE [FILE_SIZE]; TYPE is rm, wmv, flv or
other. Prints "code first_unit unit_count bitrate" per head (count 0 when no index range was found).
Reads must leave one byte of the head after them; a short read is code -4 (-1 for GUIDs and
raw byte blocks), as the engine's reader answers."""
import math
import struct
import sys

UNIT = 16384
HEAD_SHORT = 18547


class Short(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Bad(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Head:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n, code=-4):
        if self.pos + n >= len(self.data):
            raise Short(code)
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def un(self, fmt, code=-4):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt), code))[0]


def units(first, end, size):
    end = min(end, size)
    if end <= first:
        return (0, 0)
    return (first // UNIT, (end - 1) // UNIT - first // UNIT + 1)


def rm(head, size):
    h = Head(head)
    h.un('>I'); h.un('>I'); h.un('>H'); h.un('>I'); h.un('>I')
    prop = None
    try:
        while True:
            cid = h.take(4); h.un('>I'); h.un('>H')
            if cid == b'PROP':
                f = [h.un('>I') for _ in range(9)] + [h.un('>H'), h.un('>H')]
                prop = (f[1], f[7])
            elif cid == b'MDPR':
                h.un('>H'); h.take(28)
                for _ in range(2):
                    h.take(h.un('B'))
                h.take(h.un('>I'))
            elif cid == b'CONT':
                for _ in range(4):
                    h.take(h.un('>H'))
            elif cid == b'DATA':
                h.un('>I')
                break
            else:
                raise Bad(-2)
    except Short:
        pass
    if prop is None:
        raise Bad(-2)
    return units(prop[1], size, size), prop[0]


HEADER = bytes.fromhex('3026b2758e66cf11a6d900aa0062ce6c')
FILE_PROPS = bytes.fromhex('a1dcab8c47a9cf118ee400c00c205365')
DATA = bytes.fromhex('3626b2758e66cf11a6d900aa0062ce6c')


def wmv(head, size):
    h = Head(head)
    if h.take(16, -1) != HEADER:
        raise Bad(-1)
    h.un('<Q'); h.un('<I'); h.take(2)
    fsize, rate = 0, 0
    while True:
        start = h.pos
        guid = h.take(16, -1)
        osize = h.un('<Q')
        if guid == DATA:
            h.take(16, -1); h.un('<Q'); h.un('<H')
            end = start + osize
            return units(end, min(fsize, size), size), rate
        if guid == FILE_PROPS:
            h.take(16, -1)
            fsize = h.un('<Q')
            for _ in range(5):
                h.un('<Q')
            rate = [h.un('<I') for _ in range(4)][3]
        elif osize < 24:
            raise Bad(-1)
        else:
            h.take(osize - 24)


NUMBERS = {n.lower() for n in (
    'audiocodecid audiosamplerate audiodatarate audiosamplesize audiodelay videocodecid framerate '
    'videodatarate height width datasize audiosize videosize filesize lasttimestamp '
    'lastvideoframetimestamp lastkeyframetimestamp lastkeyframelocation duration').split()}


def as_int(x):
    if math.isnan(x) or math.isinf(x) or x >= 2.0 ** 63 or x < -2.0 ** 63:
        return 0
    return int(x)


def amf(h, kind, name, parent, depth, found):
    if depth > 64:
        raise Bad(-1)
    if kind == 0:
        x = struct.unpack('>d', h.take(8, -1))[0]
        if name.lower() in NUMBERS:
            found[name.lower()] = as_int(x)
    elif kind == 1:
        h.un('B')
    elif kind in (2, 4):
        h.take(h.un('>H'))
    elif kind == 12:
        h.take(h.un('>I'))
    elif kind == 11:
        h.take(10)
    elif kind in (5, 6):
        pass
    elif kind in (3, 8):
        if kind == 8:
            h.un('>I')
        while True:
            n = h.take(h.un('>H')).decode('latin-1')
            t = h.un('B')
            if n == '' and t == 9:
                break
            amf(h, t, n, kind, depth + 1, found)
    elif kind == 10:
        count = h.un('>I')
        per = 9 if parent == 3 and name in ('filepositions', 'times') else 1
        if count > max(len(h.data) - h.pos, 0) // per:
            raise Bad(-1)
        for _ in range(count):
            amf(h, h.un('B'), '', 10, depth + 1, found)
    else:
        raise Bad(-1)


def flv(head, size, ranges):
    h = Head(head)
    h.take(5, -1)
    h.pos = h.un('>I')
    h.un('>I'); h.un('B')
    dsize = int.from_bytes(h.take(3, -1), 'big')
    start = h.pos + 7
    ranges.append(units(start, start + dsize, size))
    if len(head) < start + dsize:
        raise Bad(HEAD_SHORT)
    h.pos = start
    found = {}
    while h.pos < start + dsize:
        amf(h, h.un('B'), '', 0, 0, found)
    rate = (found.get('audiodatarate', 0) + found.get('videodatarate', 0)) * 1024
    return None, rate % 2 ** 32


def main():
    kind, path = sys.argv[1], sys.argv[3]
    with open(path, 'rb') as f:
        data = f.read()
    size = int(sys.argv[4]) if len(sys.argv) > 4 else len(data)
    for head_len in sys.argv[2].split(','):
        answer(kind, data[:int(head_len)], size)


def answer(kind, head, size):
    code, rng, rate, ranges = 0, (0, 0), 0, []
    try:
        if kind == 'rm':
            rng, rate = rm(head, size)
        elif kind == 'wmv':
            rng, rate = wmv(head, size)
        elif kind == 'flv':
            _, rate = flv(head, size, ranges)
        else:
            rng, rate = (0, 1), 0x200000
    except (Short, Bad) as e:
        code = e.code
    if ranges:
        rng = ranges[0]
    print(code, rng[0], rng[1], rate)


if __name__ == '__main__':
    main()
