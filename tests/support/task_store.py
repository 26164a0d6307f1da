#!/usr/bin/env python3
"""Task store files ("ecm_task_store.dat") built and read with struct from the field tables,
independent of the task manager. Reads one JSON object per line on stdin:
  {"op": "write", "path", "counter", "running": [16 ids], "order": [ids], "records": [rec...],
   "tail": hex appended after the records}
  {"op": "compact", "src", "dst"}      live records squeezed together, header copied
  {"op": "read", "path"}               prints one JSON line per record found by a plain walk
  {"op": "record", ...rec}             prints the hex of one record with its 8-byte header
A rec: valid (1), type (0..6), state, flags (extra type-word bits), id, path, name, url, ref,
user (hex), tcid (hex), seed, indexes [..], subs [[index, state, size, done, code]..], file_size,
downloaded, start, finish, failed, file_num, name_id, identity (hex, 20 bytes), len (override)."""
import json
import struct
import sys

RECORDS = 262220
NEW_SIZE = 262221


def crc16_x25(data, crc=0xFFFF):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def record_body(r):
    bt = r.get('type', 0) == 1
    path = r.get('path', '').encode('latin-1')
    name = r.get('name', '').encode('latin-1')
    user = bytes.fromhex(r.get('user', ''))
    word = r.get('type', 0) | (r.get('state', 0) << 4) | r.get('flags', 0)
    if user:
        word |= 0x2000
    if bt:
        seed = r.get('seed', '').encode('latin-1')
        idx = r.get('indexes', [])
        subs = r.get('subs', [])
        parts = path + name + seed + user + b''.join(struct.pack('<H', i) for i in idx)
        parts += b''.join(struct.pack('<HHQQI', *s) for s in subs)
        url_len, ref_len = len(idx), len(seed)
    else:
        url = r.get('url', '').encode('latin-1')
        ref = r.get('ref', '').encode('latin-1')
        tcid = bytes.fromhex(r.get('tcid', ''))
        if ref:
            word |= 0x1000
        if tcid:
            word |= 0x0800
        parts = path + name + url + ref + user + tcid
        url_len, ref_len = len(url), len(ref)
    ident = bytes.fromhex(r.get('identity', '00' * 20))
    rec = struct.pack('<IHBBHHI', r['id'], word, len(path), len(name), url_len, ref_len, len(user))
    rec += ident + struct.pack('<QQIIIII', r.get('file_size', 0), r.get('downloaded', 0), r.get('start', 0),
                               r.get('finish', 0), r.get('failed', 0), r.get('file_num', 0), r.get('name_id', 0))
    assert len(rec) == 72
    return rec + parts


def record(r):
    body = record_body(r)
    crc = crc16_x25(body) ^ 0xFFFF
    return struct.pack('<HHI', r.get('valid', 1), crc, r.get('len', len(body))) + body


def header(counter, running, order):
    running = (list(running) + [0] * 16)[:16]
    out = struct.pack('<HHII', 0, 1, 0, counter) + struct.pack('<16I', *running)
    out += struct.pack('<I', len(order)) + b''.join(struct.pack('<I', i) for i in order)
    return out + b'\0' * (RECORDS - len(out))


def write(d):
    data = header(d.get('counter', 0), d.get('running', []), d.get('order', []))
    body = b''.join(record(r) for r in d.get('records', [])) + bytes.fromhex(d.get('tail', ''))
    data += body if body else b'\0'
    with open(d['path'], 'wb') as f:
        f.write(data)


def walk(data):
    pos = RECORDS
    while pos + 8 <= len(data):
        valid, crc, length = struct.unpack_from('<HHI', data, pos)
        if valid > 1 or length > 8331 or pos + 8 + length > len(data):
            break
        yield pos, valid, crc, data[pos + 8:pos + 8 + length]
        pos += 8 + length


def compact(d):
    data = open(d['src'], 'rb').read()
    count = struct.unpack_from('<I', data, 76)[0]
    out = bytearray(data[:80 + 4 * count]) + b'\0' * (RECORDS - 80 - 4 * count)
    body = b''.join(data[p:p + 8 + len(b)] for p, v, c, b in walk(data) if v == 1)
    out += body if body else b'\0'
    open(d['dst'], 'wb').write(bytes(out))


def read(d):
    data = open(d['path'], 'rb').read()
    for pos, valid, crc, body in walk(data):
        rid, word = struct.unpack_from('<IH', body, 0)
        print(json.dumps({'pos': pos, 'valid': valid, 'id': rid, 'word': word,
                          'crc_ok': crc == crc16_x25(body) ^ 0xFFFF}))


for line in sys.stdin:
    if not line.strip():
        continue
    d = json.loads(line)
    op = d.get('op')
    if op == 'write':
        write(d)
    elif op == 'compact':
        compact(d)
    elif op == 'read':
        read(d)
    elif op == 'record':
        print(record(d).hex())
    print('done', flush=True)
