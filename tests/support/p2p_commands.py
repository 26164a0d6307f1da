"""Reference layouts of the peer protocol's commands, written with struct.

As a script (through ptl_reference.h): each input line is an expression whose bytes are printed as
hex. The test seeder imports the builders for the commands it sends.
"""
import socket
import struct

VERSION = 62


def head(cmd, body, version=VERSION):
    return struct.pack('<IIB', version, len(body) + 1, cmd) + body


def udt(command):
    """The same command in a buffer with the reliable UDP header room in front."""
    return b'\0' * 33 + command


def common_tail(product, public, capability, tail, version, tail_from, tail_len=None):
    """The fields after the peer id, as far as a peer of `version` writes them."""
    out = struct.pack('<I', product)
    if version >= 52:
        out += struct.pack('<QQB', 0, 0, public)
    if version >= 55:
        out += struct.pack('<IIII', 0, 0, 0, 0)
    if version >= 58:
        out += struct.pack('<I', capability)
    if version >= 59:
        out += struct.pack('<I', 4)
    if version >= tail_from:
        out += struct.pack('<BI', 0, len(tail) if tail_len is None else tail_len) + tail
    return out


def handshake(pipe_id, gcid, size, peerid, ip, port, product, public, capability=105, tail=b'',
              version=VERSION, gcid_len=20, peerid_len=16, ip_len=None):
    body = (struct.pack('<IBI', pipe_id, 1, gcid_len) + gcid + struct.pack('<QBI', size, 1, peerid_len) +
            peerid.encode() + struct.pack('<I', len(ip) if ip_len is None else ip_len) + ip.encode() +
            struct.pack('<I', port) + common_tail(product, public, capability, tail, version, 61))
    return head(100, body, version)


def handshake_resp(result, peerid, product, public, capability=105, tail=b'', version=VERSION, peerid_len=16):
    body = struct.pack('<BI', result, peerid_len) + peerid.encode() + common_tail(
        product, public, capability, tail, version, 60)
    return head(101, body, version)


def refused(result, version=VERSION):
    return head(101, bytes([result]), version)


def interested():
    return head(102, struct.pack('<BII', 1, 0, 0xFFFFFFFF))


def interested_resp(entries=(), version=VERSION):
    """entries: (size byte, start, length); the byte counts come from the size byte."""
    body = struct.pack('<BI', 0, len(entries))
    for size, start, length in entries:
        body += bytes([size]) + start.to_bytes(size & 15, 'little') + length.to_bytes(size >> 4, 'little')
    return head(103, body, version)


def request(pos, length):
    return head(106, struct.pack('<BQQIB', 1, pos, length, 8192, 5) + b'\0' * 24 + b'\0')


def request_resp(pos, data, version=VERSION, result=0):
    """A data answer as a peer of `version` sends it, trailing bytes included."""
    body = bytes([result])
    if version >= 54:
        body += struct.pack('<QI', pos, len(data))
    body += data
    if version >= 58:
        body += b'\0' * 25
    return head(107, body, version)


def bare(cmd, version=VERSION):
    return head(cmd, b'', version)


def peer_hash(peerid, ip, port):
    """The peer hash of a 16-byte id, a dotted address and a port, as four little-endian bytes."""
    h = 0
    for b in peerid + socket.inet_aton(ip) + struct.pack('<H', port):
        c = b - 256 if b >= 128 else b
        h = ((h << 4) + c) & 0xFFFFFFFF
        top = h & 0xF0000000
        if top:
            h ^= top >> 24
            h &= ~top & 0xFFFFFFFF
    return struct.pack('<I', h & 0x7FFFFFFF)
