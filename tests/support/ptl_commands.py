"""Reference layouts of the transfer layer's UDP commands, written with struct.

As a script: each input line names a command and its arguments; the command's bytes are printed
as hex, one line each. The test super-node imports the answer builders.
"""
import socket
import struct
import sys

VERSION = 59


def peerid(text):
    raw = text.encode()[:16]
    return struct.pack('<I', 16) + raw + b'\0' * (16 - len(raw))


def ip(dotted):
    return socket.inet_aton(dotted)


def head(cmd, version=VERSION):
    return struct.pack('<IB', version, cmd)


def get_peersn(pid):
    return head(0) + peerid(pid)


def get_mysn(own, left=None):
    body = peerid(own) + struct.pack('<I', 1 if left else 0)
    if left:
        body += peerid(left)
    return head(1) + body


def ping_sn(own):
    return head(2) + peerid(own) + struct.pack('<IHII', 0, 0, 0, 0)


def punch_hole(own, src, dst):
    return head(5) + peerid(own) + struct.pack('<HH', int(src), int(dst))


def icallsomeone(own, callee, vport):
    return head(3) + peerid(own) + peerid(callee) + struct.pack('<HIHII', int(vport), 0, 0, 0, 0)


def broker2(seq, addr, port, callee):
    return head(130) + struct.pack('<I', int(seq)) + ip(addr) + struct.pack('<H', int(port)) + peerid(callee)


def udp_broker(seq, addr, port, callee, own):
    return (head(134) + struct.pack('<I', int(seq)) + ip(addr) + struct.pack('<H', int(port)) + peerid(callee) +
            peerid(own))


def control_check(data):
    mask = (1 << 64) - 1
    h, k = 1, 4
    for b in data:
        h = (h ^ (((h << 8) + b * ((h & 63) + k)) & mask)) & mask
        k += 3
    return h


def control(seq):
    first = struct.pack('<IIBI', VERSION, 13, 132, int(seq))
    return first + struct.pack('<Q', control_check(first))


def control_resp(value):
    return struct.pack('<IIBI', VERSION, 5, 133, int(value))


def mysn_resp(result, count, sn, addr, port, version=VERSION):
    body = struct.pack('<BHI', result, 0, count)
    if count:
        body += peerid(sn) + ip(addr) + struct.pack('<H', port)
    return head(254, version) + body


def ping_resp(sn, version=VERSION):
    return head(253, version) + peerid(sn)


def logout(sn, version=VERSION):
    return head(11, version) + peerid(sn)


def peersn_resp(result, sn, addr, port, queried, version=VERSION):
    body = struct.pack('<BI', result, 0) + peerid(sn) + ip(addr) + struct.pack('<H', port)
    if version >= 51:
        body += peerid(queried)
    if version >= 52:
        body += struct.pack('<I', 0)
    return head(255, version) + body


def someonecallyou(caller, addr, port, vport, port2, port3, tail=False, version=VERSION):
    body = peerid(caller) + ip(addr) + struct.pack('<HHIHH', port, vport, 0, port2, port3)
    if tail:
        body += struct.pack('<HB', 0, 0)
    return head(4, version) + body


def broker2_forward(seq, addr, port, version=VERSION):
    return head(131, version) + struct.pack('<I', seq) + ip(addr) + struct.pack('<H', port)


def udp_broker_forward(seq, addr, port, pid, version=VERSION):
    return head(135, version) + struct.pack('<I', seq) + ip(addr) + struct.pack('<H', port) + peerid(pid)


def icallsomeone_resp(pid, callee, online, addr, port, vport, port2, port3, version=VERSION):
    body = peerid(pid) + peerid(callee) + struct.pack('<B', online)
    if online:
        body += ip(addr) + struct.pack('<HHIH', port, vport, 0, port2)
        if version >= 59:
            body += struct.pack('<H', port3)
    return head(252, version) + body


def udt_data(src, dst, h, seq, ack, win, num, payload_hex=''):
    payload = bytes.fromhex(payload_hex)
    return head(18) + struct.pack('<HHIIIIII', src, dst, h, seq, ack, win, len(payload), num) + payload


def udt_ack(src, dst, h, win, next_send, ack, highest, next_packet, bits=''):
    raw = bytearray((len(bits) + 7) // 8)
    for i, c in enumerate(bits):
        if c == '1':
            raw[i // 8] |= 0x80 >> (i % 8)
    return (head(17) + struct.pack('<HHIIIIIII', src, dst, h, win, next_send, ack, highest, next_packet, len(bits)) +
            bytes(raw))


def udt_syn(answer, src, dst, h, seq, ack, win):
    return head(6) + struct.pack('<IHHIIIII', answer, src, dst, h, seq, ack, win, 0)


def udt_short(cmd, src, dst, h):
    return head(cmd) + struct.pack('<HHI', src, dst, h)


def udt_hash(raw):
    """ELF hash over at most 16 bytes read as signed characters, up to a terminator; 4 bytes LE."""
    h = 0
    for c in raw[:16]:
        if c == 0:
            break
        h = (h * 16 + (c - 256 if c >= 128 else c)) & 0xFFFFFFFF
        top = h & 0xF0000000
        if top:
            h = (h ^ (top >> 24)) & ~top & 0xFFFFFFFF
    return struct.pack('<I', h)


BUILDERS = {name: globals()[name] for name in (
    'get_peersn', 'get_mysn', 'ping_sn', 'punch_hole', 'icallsomeone', 'broker2', 'udp_broker', 'control',
    'control_resp')}

if __name__ == '__main__':
    for line in sys.stdin:
        words = line.split()
        if words:
            print(BUILDERS[words[0]](*words[1:]).hex())
