#!/usr/bin/env python3
"""Torrent files written with a plain bencode writer. Reads one JSON object per line on stdin:
  {"path", "value"}: value is JSON where {"__bytes__": hex} is a byte string, {"__int__": "digits"} an
  integer, objects are dictionaries (keys in the given order unless "sort": true) and lists lists.
Prints, per line, the SHA-1 of the exact bytes of the top dictionary's "info" value (or "-")."""
import hashlib
import json
import sys


def enc(v, sort):
    if isinstance(v, dict) and '__bytes__' in v:
        b = bytes.fromhex(v['__bytes__'])
        return str(len(b)).encode() + b':' + b
    if isinstance(v, dict) and '__int__' in v:
        return b'i' + v['__int__'].encode() + b'e'
    if isinstance(v, bool):
        raise ValueError('no booleans in bencode')
    if isinstance(v, int):
        return b'i' + str(v).encode() + b'e'
    if isinstance(v, str):
        b = v.encode('utf-8')
        return str(len(b)).encode() + b':' + b
    if isinstance(v, list):
        return b'l' + b''.join(enc(x, sort) for x in v) + b'e'
    keys = sorted(v) if sort else list(v)
    return b'd' + b''.join(enc(k, sort) + enc(v[k], sort) for k in keys) + b'e'


for line in sys.stdin:
    if not line.strip():
        continue
    d = json.loads(line)
    value, sort = d['value'], d.get('sort', False)
    data = enc(value, sort)
    open(d['path'], 'wb').write(data)
    info = value.get('info') if isinstance(value, dict) else None
    print(hashlib.sha1(enc(info, sort)).hexdigest() if info is not None else '-', flush=True)
