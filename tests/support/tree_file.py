#!/usr/bin/env python3
"""Tree store files built and read with struct from the field tables, independent of the task
manager. Stdin holds the mode on its first line, then one JSON object (or hex text).

  hash     {"hex": ...}                  -> the 64-bit name/data hash as a decimal number
  write    {"counter", "reserved" (hex, 64 bytes), "records": [record...]} -> file as hex
           record: {"valid", "id", "parent", "prev", "next", "first", "last", "count",
                    "root", "data", "name", "extra" (hex), "ctime", "mtime", "res": [3],
                    "extra_flag", "length" (overrides L), "data_hash"/"name_hash" (override)}
  read     file as hex                    -> {"version", "counter", "reserved", "records": [...]}
                                             each record with its "offset"
  compact  file as hex                    -> the file with its dead records dropped, as hex
  write_v1 {"counter", "records": [{"valid", "id", "parent", "prev", "next", "first", "last",
           "count", "data", "name"}], "version" (default 1), "tail" (hex appended)} -> hex
"""
import json
import struct
import sys

RECORD = struct.Struct('<IIIIIIIIII QQ II III II')
assert RECORD.size == 84


def crc16_x25(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def key_hash(data):
    if not data:
        return 0
    h = 0xFFFFFFFF
    for b in data:
        h = ((h << 4) + b) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h = (h ^ (g >> 24)) & ~g & 0xFFFFFFFF
    return (h << 32) | (crc16_x25(data) << 16) | (len(data) & 0xFFFF)


def record_bytes(r):
    data = bytes.fromhex(r.get('data', ''))
    name = bytes.fromhex(r.get('name', ''))
    extra = bytes.fromhex(r.get('extra', ''))
    length = r.get('length', 84 + len(data) + len(name) + len(extra))
    res = r.get('res', [0, 0, 0])
    fixed = RECORD.pack(r['id'], r.get('parent', 0), r.get('prev', 0), r.get('next', 0), r.get('first', 0),
                        r.get('last', 0), r.get('count', 0), len(data), len(name), r.get('root', 0),
                        r.get('data_hash', key_hash(data)), r.get('name_hash', key_hash(name)),
                        r.get('ctime', 0), r.get('mtime', 0), res[0], res[1], res[2],
                        r.get('extra_flag', 1 if extra else 0), len(extra))
    return struct.pack('<HHI', r.get('valid', 1), 0xFFFF, length) + fixed + data + name + extra


def write(d):
    reserved = bytes.fromhex(d.get('reserved', '00' * 64))
    head = struct.pack('<HHII', 0, 2, 0, d.get('counter', 1)) + reserved
    body = b''.join(record_bytes(r) for r in d.get('records', []))
    return head + (body if body else b'\0')


def read(blob):
    version, = struct.unpack_from('<H', blob, 2)
    counter, = struct.unpack_from('<I', blob, 8)
    out = {'version': version, 'counter': counter, 'reserved': blob[12:76].hex(), 'records': []}
    off = 76
    while off + 92 <= len(blob):
        valid, marker, length = struct.unpack_from('<HHI', blob, off)
        f = RECORD.unpack_from(blob, off + 8)
        dl, nl, el = f[7], f[8], f[18]
        body = blob[off + 92:off + 8 + length]
        out['records'].append({
            'offset': off, 'valid': valid, 'marker': marker, 'length': length, 'id': f[0], 'parent': f[1],
            'prev': f[2], 'next': f[3], 'first': f[4], 'last': f[5], 'count': f[6], 'root': f[9],
            'data_hash': f[10], 'name_hash': f[11], 'ctime': f[12], 'mtime': f[13], 'res': list(f[14:17]),
            'extra_flag': f[17], 'data': body[:dl].hex(), 'name': body[dl:dl + nl].hex(),
            'extra': body[dl + nl:dl + nl + el].hex()})
        off += 8 + length
    out['end'] = off
    return out


def compact(blob):
    out = bytearray(blob[:76])
    off = 76
    while off + 92 <= len(blob):
        valid, _, length = struct.unpack_from('<HHI', blob, off)
        if valid == 1:
            out += blob[off:off + 8 + length]
        off += 8 + length
    if len(out) == 76:
        out += b'\0'
    return bytes(out)


def write_v1(d):
    out = struct.pack('<HHII', 0, d.get('version', 1), 0, d.get('counter', 1))
    for r in d.get('records', []):
        data = bytes.fromhex(r.get('data', ''))
        name = bytes.fromhex(r.get('name', ''))
        out += struct.pack('<11I', r.get('valid', 1), 0, r['id'], r.get('parent', 0), r.get('prev', 0),
                           r.get('next', 0), r.get('first', 0), r.get('last', 0), r.get('count', 0),
                           len(data), len(name)) + data + name
    return out + bytes.fromhex(d.get('tail', ''))


def main():
    mode, _, text = sys.stdin.read().partition('\n')
    mode, text = mode.strip(), text.strip()
    if mode == 'hash':
        print(key_hash(bytes.fromhex(json.loads(text)['hex'])))
    elif mode == 'write':
        print(write(json.loads(text)).hex())
    elif mode == 'read':
        print(json.dumps(read(bytes.fromhex(text))))
    elif mode == 'compact':
        print(compact(bytes.fromhex(text)).hex())
    elif mode == 'write_v1':
        print(write_v1(json.loads(text)).hex())


if __name__ == '__main__':
    main()
