"""Reference codec of the hub envelope and the resource query commands, for the test hub.

Each input line is a request; one output line answers it:
  decode <hex>          a logged query body -> its fields, one "name value" line each and a line
                        "." (plain head, AES-128-ECB body under the MD5 of bytes 0-7, PKCS#7
                        padding, then field by field)
  answer <seq> <json>   an answer packet for that sequence number -> hex, encrypted the same way
  plain <hex>           an answer packet given in plain -> hex, encrypted
  report <hex>          an embedded report packet (9101, 9103, 2101, 2107, 5101) -> its fields as
                        above, gunzipped first when its flag says so; each 9101 record as
                        "record<i>.<field> value"
  hubreport <hex>       a hub-family report packet (3009, 3011, 2005) -> its fields, decrypted first
"""
import gzip
import hashlib
import json
import socket
import struct
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def _cipher(head8):
    return Cipher(algorithms.AES(hashlib.md5(head8).digest()), modes.ECB())


def encrypt(packet):
    padder = padding.PKCS7(128).padder()
    body = padder.update(packet[12:]) + padder.finalize()
    enc = _cipher(packet[:8]).encryptor()
    body = enc.update(body) + enc.finalize()
    return packet[:8] + struct.pack('<I', len(body)) + body


def decrypt(packet):
    dec = _cipher(packet[:8]).decryptor()
    body = dec.update(packet[12:]) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return packet[:12] + unpadder.update(body) + unpadder.finalize()


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize('<' + fmt)
        if self.at + size > len(self.data):
            raise ValueError('short')
        values = struct.unpack_from('<' + fmt, self.data, self.at)
        self.at += size
        return values[0] if len(values) == 1 else values

    def raw(self, n):
        if self.at + n > len(self.data):
            raise ValueError('short')
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def text(self):
        return self.raw(self.take('I'))

    def ip(self):
        return socket.inet_ntoa(self.raw(4))


def _show(b):
    try:
        return b.decode()
    except UnicodeDecodeError:
        return b.hex()


def decode_query(packet):
    plain = decrypt(packet)
    version, seq, length = struct.unpack_from('<III', plain)
    r = Reader(plain[12:])
    out = {'version': version, 'seq': seq, 'length': length, 'body_len': len(plain) - 12,
           'enc_length': struct.unpack_from('<I', packet, 8)[0]}
    if version == 54:
        r.take('I'), r.take('H')
        out['cmd'] = r.take('H')
        out['flags'] = r.take('B')
        out['first'] = _show(r.text())
        out['cid'] = r.text().hex()
        out['file_size'] = r.take('Q')
        out['third'] = _show(r.text())
        out['max_res'] = r.take('I')
        out['bonus'] = r.take('B')
        out['peer_id'] = _show(r.text())
        out['ip'] = r.ip()
        out['capability'] = r.take('B')
        out['query_count'] = r.take('I')
        out['zero'] = r.take('B')
        out['ref'] = _show(r.text())
        out['partner'] = _show(r.text())
        out['product'] = r.take('I')
    elif plain[12] == 59:
        out['cmd'] = r.take('B')
        out['peer_id'] = _show(r.text())
        out['cid'] = r.text().hex()
        out['file_size'] = r.take('Q')
        out['gcid'] = r.text().hex()
        out['capability'] = r.take('I')
        out['ip'] = r.ip()
        out['zero1'] = r.take('I')
        out['bonus'] = r.take('B')
        out['kind'] = r.take('B')
        out['zero2'] = [r.take('I'), r.take('I')]
        out['p2p_capability'] = r.take('I')
        out['zero3'] = [r.raw(4).hex(), r.take('H')]
        out['one'] = r.take('B')
        out['partner'] = _show(r.text())
        out['product'] = r.take('I')
    else:
        out['cmd'] = r.take('B')
        out['last_value'] = r.take('I')
        out['one'] = r.take('B')
        out['gcid'] = r.text().hex()
        out['file_size'] = r.take('Q')
        out['peer_id'] = _show(r.text())
        out['ip'] = r.ip()
        out['tcp_port'] = r.take('H')
        out['max_res'] = r.take('B')
        out['zero1'] = [r.take('I'), r.take('B'), r.take('Q')]
        out['capability'] = r.take('I')
        out['zero2'] = [r.take('I'), r.raw(4).hex(), r.take('H')]
        out['p2p_capability'] = r.take('I')
        out['udp_port'] = r.take('H')
        out['one2'] = r.take('B')
        out['partner'] = _show(r.text())
        out['product'] = r.take('I')
    out['left'] = len(r.data) - r.at
    return out


def _text(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack('<I', len(b)) + b


def _id(plan, name, default_len=20):
    raw = bytes.fromhex(plan.get(name, '')) if plan.get(name) is not None else b''
    n = plan.get(name + '_len', len(raw))
    return struct.pack('<I', n) + raw


def _server_entry(s):
    if 'raw' in s:
        return bytes.fromhex(s['raw'])
    body = (_text(s['url']) + _text(s.get('ref', '')) + struct.pack('<IBIBBBIBIB', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) +
            struct.pack('<B', s.get('level', 0)))
    return struct.pack('<I', len(body)) + body


def _peer_entry(p, tracker=False):
    pid = p['id'].encode()
    if tracker:
        return (struct.pack('<I', len(pid)) + pid + socket.inet_aton(p['ip']) +
                struct.pack('<HHBBI', p['tcp'], p.get('udp', 0), p.get('level', 0), 0, p.get('cap', 0)))
    body = struct.pack('<I', len(pid)) + pid + _text(b'skip') + socket.inet_aton(p['ip']) + struct.pack('<H', p['tcp'])
    if p.get('short'):
        body += struct.pack('<B', p.get('cap', 0))
    else:
        body += struct.pack('<HBBI', p.get('udp', 0), p.get('level', 0), 0, p.get('cap', 0)) + b'tail'
    return struct.pack('<I', len(body)) + body


def build_answer(seq, plan):
    cmd = plan['cmd']
    seq = plan.get('seq', seq)
    if cmd in (2002, 1006) and plan.get('hub', 0) == 0:
        head_rest = struct.pack('<IHH', 0, 0, cmd)
        version = 54
    else:
        head_rest = struct.pack('<B', cmd)
        version = 65
    body = head_rest
    if cmd == 2002:
        body += struct.pack('<B', plan.get('result', 1))
        if plan.get('result', 1) == 0:
            body += struct.pack('<I', 0)
        else:
            servers = plan.get('servers', [])
            body += struct.pack('<Q', plan.get('file_size', 0)) + _id(plan, 'cid') + struct.pack('<Q', 0)
            body += struct.pack('<I', len(servers)) + b''.join(_server_entry(s) for s in servers)
            body += struct.pack('<B', 0) + _id(plan, 'gcid')
            body += struct.pack('<II', plan.get('block_size', 0), plan.get('hash_kind', 0)) + struct.pack('<B', 0)
            body += _text(bytes.fromhex(plan.get('bcids', ''))) + b'\0' * 4
            body += struct.pack('<5I', 0, plan.get('control_word', 0), 0, 0, 0) + struct.pack('<BI', 0, 0)
            body += struct.pack('<5B', 0, plan.get('control_byte', 0), 0, 0, 0)
            body += _text(plan.get('suffix', '')) + struct.pack('<IBB', 0, 0, 0)
    elif cmd == 60:
        body += struct.pack('<B', plan.get('result', 0))
        if plan.get('result', 0) == 0:
            peers = plan.get('peers', [])
            body += _id(plan, 'cid') + struct.pack('<Q', plan.get('file_size', 0)) + _id(plan, 'gcid')
            body += struct.pack('<BI', 0, len(peers)) + b''.join(_peer_entry(p) for p in peers)
            body += struct.pack('<IH', 0, 0)
    elif cmd == 236:
        peers = plan.get('peers', [])
        body += struct.pack('<BI', plan.get('result', 0), len(peers)) + b''.join(_peer_entry(p, True) for p in peers)
        body += struct.pack('<IIH', 0, plan.get('tracker', 0), 0)
    packet = struct.pack('<III', version, seq, len(body)) + body
    return encrypt(packet)


def _fields(r, out, layout):
    """Reads (name, kind) pairs: T text, H text as hex, I/Q/B numbers, R<n> raw bytes as hex."""
    for name, kind in layout:
        if kind == 'T':
            out[name] = _show(r.text())
        elif kind == 'H':
            out[name] = r.text().hex()
        elif kind.startswith('R'):
            out[name] = r.raw(int(kind[1:])).hex()
        else:
            out[name] = r.take(kind)


HUB_REPORTS = {
    3009: [('peer_id', 'T'), ('cid', 'H'), ('origin', 'T'), ('ref', 'T'), ('kind', 'I'), ('file_size', 'Q'),
           ('server', 'Q'), ('peer', 'Q'), ('cdn', 'Q'), ('w1', 'I'), ('run', 'I'), ('suffix', 'T'), ('b1', 'B'),
           ('b2', 'B'), ('b3', 'B'), ('zeros', 'R90'), ('w2', 'I'), ('product', 'I'), ('ver_text', 'T'),
           ('partner', 'T'), ('z1', 'Q'), ('z2', 'Q'), ('e1', 'T'), ('task_word', 'R4'), ('ip', 'R4'), ('z3', 'I'),
           ('w3', 'I'), ('gcid', 'H'), ('b4', 'B'), ('e2', 'T'), ('flags', 'I'), ('z4', 'I'), ('e3', 'T'),
           ('name', 'T'), ('z5', 'R32'), ('e4', 'T')],
    3011: [('peer_id', 'T'), ('origin', 'T'), ('fail', 'I'), ('ref', 'T'), ('cid', 'H'), ('file_size', 'Q'),
           ('w1', 'I'), ('product', 'I'), ('ver_text', 'T'), ('partner', 'T'), ('e1', 'T'), ('task_word', 'R4'),
           ('ip', 'R4'), ('z1', 'I'), ('w2', 'I'), ('w3', 'I'), ('w4', 'I'), ('b1', 'B'), ('e2', 'T'), ('z2', 'I'),
           ('percent', 'I')],
    2005: [('peer_id', 'T'), ('origin', 'T'), ('ref', 'T'), ('e1', 'T'), ('file_size', 'Q'), ('cid', 'H'),
           ('gcid', 'H'), ('answer', 'I'), ('block_size', 'I'), ('bcids', 'H'), ('suffix', 'T'), ('task_word', 'I'),
           ('has_user', 'B'), ('ip', 'R4'), ('w1', 'I'), ('insert', 'I'), ('partner', 'T'), ('product', 'I'),
           ('z1', 'B')],
}

EMB_COMMON = [('ver_text', 'T'), ('partner', 'T'), ('peer_id', 'T'), ('kind', 'I'), ('origin', 'T'), ('ref', 'T'),
              ('cid', 'H'), ('gcid', 'H'), ('file_size', 'Q'), ('block_size', 'I'), ('name', 'T')]
EMB_TAILS = {
    2101: [('run', 'I'), ('avg', 'I'), ('z1', 'I')],
    2107: [('fail', 'I'), ('percent', 'I'), ('ip_text', 'T'), ('run', 'I'), ('avg', 'I'), ('z1', 'I')],
    5101: ([('run', 'I'), ('avg', 'I'), ('flags', 'I')] + [('vod%d' % i, 'I') for i in range(6)] +
           [('server', 'Q'), ('peer', 'Q'), ('cdn', 'Q'), ('end', 'I'), ('fail', 'I'), ('percent', 'I')] +
           [('vod%d' % i, 'I') for i in range(6, 17)] + [('dm%d' % i, 'Q') for i in range(17)] +
           [('cm%d' % i, 'I') for i in range(22)] + [('rq%d' % i, 'I') for i in range(15)] + [('net', 'I')]),
}


def decode_hub_report(packet):
    plain = decrypt(packet)
    version, seq, length = struct.unpack_from('<III', plain)
    out = {'version': version, 'seq': seq, 'enc_length': length, 'body_len': len(plain) - 12}
    r = Reader(plain[12:])
    r.take('I'), r.take('H')
    out['cmd'] = r.take('H')
    _fields(r, out, HUB_REPORTS[out['cmd']])
    out['left'] = len(r.data) - r.at
    return out


def decode_report(packet):
    version, seq, length, count, flag = struct.unpack_from('<IIIII', packet)
    body = packet[20:]
    out = {'version': version, 'seq': seq, 'length': length, 'count': count, 'flag': flag,
           'packet_len': len(packet)}
    if flag == 1:
        body = gzip.decompress(body)
        out['plain_len'] = 20 + len(body)
    r = Reader(body)
    if out.get('plain_len', len(packet)) - 12 != length and flag != 1:
        out['length_mismatch'] = 1
    inner = struct.unpack_from('<I', body, 4)[0] if len(body) >= 8 else 0
    if inner in EMB_TAILS:
        out['inner_length'] = r.take('I')
        out['cmd'] = r.take('I')
        _fields(r, out, EMB_COMMON + EMB_TAILS[inner])
    elif inner == 9103:
        out['inner_length'] = r.take('I')
        out['cmd'] = r.take('I')
        out['ver_text'] = _show(r.text())
        out['peer_id'] = _show(r.text())
        out['time'] = r.take('I')
        out['ip'] = r.take('I')
        out['net_type'] = r.take('I')
        out['zeros'] = [r.take('Q'), r.take('Q')]
    else:
        out['cmd'] = 9101
        i = 0
        while r.at < len(body):
            start = r.at
            rest = r.take('I')
            p = 'record%d.' % i
            out[p + 'cmd'] = r.take('I')
            out[p + 'ver_text'] = _show(r.text())
            out[p + 'peer_id'] = _show(r.text())
            out[p + 'time'] = r.take('I')
            out[p + 'action'] = r.take('I')
            out[p + 'subtype'] = r.take('I')
            out[p + 'data'] = r.text().hex()
            out[p + 'partner'] = r.take('I')
            out[p + 'intact'] = int(r.at - start == rest + 4)
            i += 1
        out['records'] = i
    out['left'] = len(body) - r.at
    return out


def main():
    for line in sys.stdin:
        parts = line.strip().split(' ', 2)
        if not parts or not parts[0]:
            continue
        if parts[0] == 'decode':
            try:
                fields = decode_query(bytes.fromhex(parts[1]))
            except (ValueError, struct.error) as e:
                fields = {'error': str(e)}
            for name, value in fields.items():
                print(name, value)
            print('.')
        elif parts[0] == 'answer':
            print(build_answer(int(parts[1]), json.loads(parts[2])).hex())
        elif parts[0] == 'report':
            try:
                fields = decode_report(bytes.fromhex(parts[1]))
            except (ValueError, struct.error, OSError, EOFError) as e:
                fields = {'error': str(e)}
            for name, value in fields.items():
                print(name, value)
            print('.')
        elif parts[0] == 'hubreport':
            try:
                fields = decode_hub_report(bytes.fromhex(parts[1]))
            except (ValueError, struct.error, KeyError) as e:
                fields = {'error': repr(e)}
            for name, value in fields.items():
                print(name, value)
            print('.')
        elif parts[0] == 'plain':
            print(encrypt(bytes.fromhex(parts[1])).hex())


if __name__ == '__main__':
    main()
