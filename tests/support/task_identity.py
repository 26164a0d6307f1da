# Reference for the download list's task identities: the URL identity {length, hash, sum, zeros}
# and the file-name identity (CRC-16/X-25 over folder then name, high half from the name's hash).
# Input: JSON lines {"url": hex} or {"path": hex, "name": hex}; output one hex identity a line.
import json
import struct
import sys


def url_hash(data):
    h = 0
    for b in data:
        s = b - 256 if b >= 128 else b
        h = (h * 16 + (s & 0xFFFFFFFF)) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h = (h ^ (g >> 24)) & ~g & 0xFFFFFFFF
    return h & 0x7FFFFFFF


def url_sum(data):
    return sum(b - 256 if b >= 128 else b for b in data) & 0xFFFFFFFF


def crc16_x25(data, crc=0xFFFF):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


for line in sys.stdin:
    if not line.strip():
        continue
    d = json.loads(line)
    if 'url' in d:
        u = bytes.fromhex(d['url'])
        print((struct.pack('<III', len(u), url_hash(u), url_sum(u)) + b'\0' * 8).hex())
    else:
        path, name = bytes.fromhex(d['path']), bytes.fromhex(d['name'])
        low = crc16_x25(path + name) ^ 0xFFFF
        print('%08x' % (((url_hash(name) & 0xFFFF) << 16) | low))
