# Independent codec of the cloud-storage service's bodies: gzip, then AES-128-ECB with PKCS#7
# padding keyed by the MD5 of the cookie's "sessionid" value. One job a line on standard input:
#   encode|decode <session or -> <gzip 0|1> <encrypt 0|1> <hex bytes>
# and one line of hex out per job. decode checks the padding and the gzip member whole.
import gzip
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def cipher(session):
    return Cipher(algorithms.AES(hashlib.md5(session.encode()).digest()), modes.ECB())


def encode(session, use_gzip, encrypt, data):
    if use_gzip:
        data = gzip.compress(data)
    if encrypt:
        pad = 16 - len(data) % 16
        data += bytes([pad]) * pad
        enc = cipher(session).encryptor()
        data = enc.update(data) + enc.finalize()
    return data


def decode(session, use_gzip, encrypt, data):
    if encrypt:
        dec = cipher(session).decryptor()
        data = dec.update(data) + dec.finalize()
        pad = data[-1]
        if not 1 <= pad <= 16 or data[-pad:] != bytes([pad]) * pad:
            raise ValueError("bad padding")
        data = data[:-pad]
    if use_gzip:
        data = gzip.decompress(data)
    return data


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    op, session, use_gzip, encrypt = parts[0], parts[1], parts[2] == "1", parts[3] == "1"
    data = bytes.fromhex(parts[4]) if len(parts) > 4 else b""
    fn = encode if op == "encode" else decode
    print(fn(session, use_gzip, encrypt, data).hex())
