#!/usr/bin/env python3
"""Reference content ids of a file, from hashlib alone: block size and count, each block's SHA-1
(BCID), the GCID over them and the three-sample CID. Reads a path on stdin; prints one
"key value" per line."""
import hashlib
import os
import sys

path = sys.stdin.read().strip()
size = os.path.getsize(path)
block = 2097152
for candidate in (262144, 524288, 1048576, 2097152):
    if candidate * 512 >= size:
        block = candidate
        break
count = (size + block - 1) // block
bcids = []
with open(path, 'rb') as f:
    for _ in range(count):
        bcids.append(hashlib.sha1(f.read(block)).hexdigest())
    if size <= 61440:
        f.seek(0)
        cid = hashlib.sha1(f.read()).hexdigest()
    else:
        h = hashlib.sha1()
        for offset in (0, size // 3, size - 20480):
            f.seek(offset)
            h.update(f.read(20480))
        cid = h.hexdigest()
print('block_size', block)
print('block_count', count)
for i, b in enumerate(bcids):
    print('bcid', b)
print('gcid', hashlib.sha1(b''.join(bytes.fromhex(b) for b in bcids)).hexdigest())
print('cid', cid)
