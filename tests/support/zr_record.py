#!/usr/bin/env python3
"""Resume records (".zr.cfg") built with struct from the field tables, independent of the engine.
Reads one JSON object per line on stdin and prints each record as one line of hex. Keys: version,
unit_size, file_size, zr_flag, name, origin_url, ref_url, block_size, cid_length (default 20),
cid (hex or absent), ranges [[first, count]...], bitmap (hex or absent; "bitmap_len" overrides its
length field), write_mode, slots [[block, used]...] with optional slot_num / used_num overrides.
With --read <record>: prints the byte spans the record claims, "<first byte> <end byte>" a line
(end exclusive, cut at the file size)."""
import json
import struct
import sys


def text(value):
    data = value.encode('latin-1')
    return struct.pack('<I', len(data)) + data


def record(d):
    v = d['version']
    out = struct.pack('<I', v)
    if v >= 5 or 'unit_size' in d:
        out += struct.pack('<I', d.get('unit_size', 16384))
    out += struct.pack('<QB', d.get('file_size', 0), d.get('zr_flag', 1))
    out += text(d.get('name', '')) + text(d.get('origin_url', '')) + text(d.get('ref_url', ''))
    out += struct.pack('<II', d.get('block_size', 262144), d.get('cid_length', 20))
    if 'cid' in d:
        out += struct.pack('<I', 1) + bytes.fromhex(d['cid'])
    else:
        out += struct.pack('<I', 0)
    ranges = d.get('ranges', [])
    out += struct.pack('<I', d.get('range_num', len(ranges)))
    for first, count in ranges:
        out += struct.pack('<II', first, count)
    if v >= 4:
        if 'bitmap' in d:
            bitmap = bytes.fromhex(d['bitmap'])
            out += struct.pack('<II', 1, d.get('bitmap_len', len(bitmap))) + bitmap
        else:
            out += struct.pack('<I', 0)
    if v >= 6:
        mode = d.get('write_mode', 0)
        out += struct.pack('<I', mode)
        if mode == 1:
            slots = d.get('slots', [])
            used = sum(1 for _, u in slots if u)
            out += struct.pack('<IIII', d.get('slot_num', len(slots)), d.get('used_num', used),
                               0xFFFFFFFF, 0xFFFFFFFF)
            for block, flag in slots:
                out += struct.pack('<II', block, flag)
    return out


def claimed(data):
    at = 0

    def take(fmt):
        nonlocal at
        values = struct.unpack_from(fmt, data, at)
        at += struct.calcsize(fmt)
        return values

    (version,) = take('<I')
    unit = take('<I')[0] if version >= 5 else 65536
    file_size, _ = take('<QB')
    for _ in range(3):
        (length,) = take('<I')
        at += length
    _, cid_length, has_cid = take('<III')
    if has_cid:
        at += cid_length
    (count,) = take('<I')
    spans = []
    for _ in range(count):
        first, num = take('<II')
        end = (first + num) * unit
        spans.append((first * unit, min(end, file_size) if file_size else end))
    return spans


if len(sys.argv) == 3 and sys.argv[1] == '--read':
    with open(sys.argv[2], 'rb') as f:
        for start, end in claimed(f.read()):
            print(start, end)
else:
    for line in sys.stdin:
        if line.strip():
            print(record(json.loads(line)).hex())
