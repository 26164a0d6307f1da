#!/usr/bin/env python3
"""Reference sampled content id of a file, from hashlib alone: the MD5 of four 4096-byte blocks,
upper-case hex, each digit d written as 15 - d. Reads a path on stdin; prints the id, or "none"
for files under 8192 bytes."""
import hashlib
import os
import sys

path = sys.stdin.read().strip()
size = os.path.getsize(path)
if size < 8192:
    print('none')
    sys.exit(0)
text = ''
with open(path, 'rb') as f:
    for offset in (4096, 2 * (size // 3), size // 3, size - 8192):
        f.seek(offset)
        text += hashlib.md5(f.read(4096)).hexdigest().upper()
print(''.join('%X' % (15 - int(c, 16)) for c in text))
