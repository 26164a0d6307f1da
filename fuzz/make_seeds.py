#!/usr/bin/env python3
"""Writes the small seed inputs of the parser targets under fuzz/<folder>/seeds/fuzz_<name>/,
with the test suite's reference writers where one exists. Usage: make_seeds.py [target...]"""
import gzip
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUPPORT = os.path.join(TOP, 'tests', 'support')
sys.path.insert(0, SUPPORT)
import image_writer  # noqa: E402


def put(folder, target, name, data):
    d = os.path.join(TOP, 'fuzz', folder, 'seeds', 'fuzz_' + target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def tool(script, text, *args):
    return subprocess.run([sys.executable, os.path.join(SUPPORT, script), *args], input=text.encode(),
                          stdout=subprocess.PIPE, check=True).stdout.decode()


def url():
    for i, u in enumerate(['http://example.com/dir/file.mp4', 'ftp://user:pw@127.0.0.1:2121/a%20b/c.rar',
                           'https://h.example:8443/p/q.html?x=1&y=%E4%B8%AD', 'http://host?domain=name/path/f.avi',
                           'mms://media.example/live', 'rtsp://[::1]:554/s.sdp']):
        put('platform', 'url', 'u%d' % i, u.encode())


def gz():
    put('platform', 'gz', 'text', gzip.compress(b'hello, hello, hello world\n' * 4, mtime=0))
    put('platform', 'gz', 'empty', gzip.compress(b'', mtime=0))
    # A header with FEXTRA, FNAME, FCOMMENT and FHCRC.
    body = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw = body.compress(b'abc' * 50) + body.flush()
    head = b'\x1f\x8b\x08\x1e' + b'\0' * 4 + b'\x00\x03' + b'\x02\x00xy' + b'name\0' + b'note\0'
    head += struct.pack('<H', zlib.crc32(head) & 0xFFFF)
    put('platform', 'gz', 'flags', head + raw + struct.pack('<II', zlib.crc32(b'abc' * 50), 150))


def xml():
    put('platform', 'xml', 'tree', b'<?xml version="1.0"?><a x="1"><b y="2">text</b><c/><d>  two  words </d></a>')
    put('platform', 'xml', 'cdata', b'<r><![CDATA[<raw> & ]]>tail<e k="&amp;&#65;"/></r>')
    put('platform', 'xml', 'long', b'<r><t>' + b'word ' * 300 + b'</t></r>')


def zr_record():
    cid = '11' * 20
    lines = [{'version': 3, 'file_size': 10485760, 'name': 'f.zr', 'ranges': [[1, 2]]},
             {'version': 5, 'file_size': 10485760, 'name': 'film.mkv.zr', 'origin_url': 'http://127.0.0.1/film.mkv',
              'cid': cid, 'ranges': [[0, 3], [10, 2]], 'bitmap': '0100000000'},
             {'version': 6, 'file_size': 1000000, 'name': 'f.zr', 'write_mode': 1, 'ranges': [[32, 16]],
              'slots': [[2, 1], [0, 0], [0, 0], [0, 0]]}]
    out = tool('zr_record.py', ''.join(json.dumps(l) + '\n' for l in lines)).split()
    for i, h in enumerate(out):
        put('engine', 'zr_record', 'v%d' % lines[i]['version'], bytes.fromhex(h))


def torrent():
    with tempfile.TemporaryDirectory() as tmp:
        values = {
            'single': {'announce': 'http://127.0.0.1/a', 'info': {'length': 600, 'name': 'one.bin',
                       'piece length': 16384, 'pieces': {'__bytes__': '70' * 20}}},
            'multi': {'encoding': 'UTF-8', 'info': {'files': [{'length': 100, 'path': ['a.txt']},
                      {'length': 200, 'path': ['sub', 'b.txt']}], 'name': 'album', 'name.utf-8': 'album',
                      'piece length': 262144, 'pieces': {'__bytes__': '70' * 20}}},
        }
        for name, value in values.items():
            path = os.path.join(tmp, name)
            tool('torrent_maker.py', json.dumps({'path': path, 'sort': True, 'value': value}) + '\n')
            with open(path, 'rb') as f:
                put('taskman', 'torrent', name, f.read())


def images():
    with tempfile.TemporaryDirectory() as tmp:
        def made(fn, *args, **kw):
            p = os.path.join(tmp, 'x')
            fn(p, *args, **kw)
            with open(p, 'rb') as f:
                return f.read()
        for bpp in (16, 24, 32):
            put('graphics', 'bmp', 'bpp%d' % bpp, made(image_writer.bmp, 3, 2, bpp))
        put('graphics', 'bmp', 'top_down', made(image_writer.bmp, 2, 2, 24, top_down=True))
        rgb = [bytes(v for x in range(3) for v in image_writer.pattern(x, y)) for y in range(2)]
        put('graphics', 'png', 'rgb', made(image_writer.png, 3, 2, 2, rgb))
        pal = [bytes([0, 1, 2]), bytes([2, 1, 0])]
        put('graphics', 'png', 'palette', made(image_writer.png, 3, 2, 3, pal, plte=b'\xff\0\0\0\xff\0\0\0\xff',
                                               trns=b'\x80'))
        ppm = os.path.join(tmp, 'x.ppm')
        with open(ppm, 'wb') as f:
            f.write(b'P6 4 4 255\n' + bytes((x * 60 + y * 7) & 255 for y in range(4) for x in range(12)))
        for name, extra in (('baseline', []), ('progressive', ['-progressive']), ('grey', ['-grayscale'])):
            put('graphics', 'jpeg', name, subprocess.run(['cjpeg', '-quality', '50', *extra, ppm],
                                                         stdout=subprocess.PIPE, check=True).stdout)
        gifs = {
            'one': {'width': 2, 'height': 2, 'global': [[255, 0, 0], [0, 0, 255]], 'bg': 0, 'loop': None,
                    'frames': [{'left': 0, 'top': 0, 'width': 2, 'height': 2, 'indices': [0, 1, 1, 0],
                                'local': None, 'interlace': False, 'gce': None}], 'cut': None},
            'anim': {'width': 3, 'height': 2, 'global': [[0, 0, 0], [9, 9, 9], [200, 0, 0]], 'bg': 1, 'loop': 2,
                     'frames': [{'left': 0, 'top': 0, 'width': 3, 'height': 2, 'indices': [0, 1, 2, 2, 1, 0],
                                 'local': None, 'interlace': False,
                                 'gce': {'disposal': 2, 'delay': 5, 'transparent': 1}},
                                {'left': 1, 'top': 0, 'width': 2, 'height': 2, 'indices': [2, 2, 0, 0],
                                 'local': [[1, 2, 3], [4, 5, 6]], 'interlace': True,
                                 'gce': {'disposal': 3, 'delay': 0, 'transparent': None}}], 'cut': None},
        }
        for name, desc in gifs.items():
            d = os.path.join(tmp, 'g.json')
            with open(d, 'w') as f:
                json.dump(desc, f)
            out = os.path.join(tmp, 'g.gif')
            subprocess.run([sys.executable, os.path.join(SUPPORT, 'gif_writer.py'), d, out], check=True)
            with open(out, 'rb') as f:
                put('graphics', 'gif', name, f.read())


def settings():
    put('taskman', 'settings', 'items', b'system.max_running_tasks=3\n a = 12 \nb=1\nc=text=more\n=empty key\n')
    put('taskman', 'settings', 'odd', b'k\r=v\r\nno equals\nlast without end=1')


def tree_store():
    def tree(mode, value):
        return bytes.fromhex(tool('tree_file.py', mode + '\n' + json.dumps(value)).strip())
    put('taskman', 'tree_store', 'nodes', tree('write', {'counter': 4, 'records': [
        {'id': 2147483650, 'root': 1, 'first': 2, 'last': 4, 'count': 3},
        {'id': 2, 'parent': 2147483650, 'next': 3, 'name': '61', 'data': '0102'},
        {'id': 3, 'parent': 2147483650, 'prev': 2, 'next': 4, 'name': '62', 'first': 5, 'last': 5, 'count': 1},
        {'id': 4, 'parent': 2147483650, 'prev': 3, 'name': '63', 'data': 'ff'},
        {'id': 5, 'parent': 3, 'name': '64', 'valid': 0}]}))
    put('taskman', 'tree_store', 'v1', tree('write_v1', {'counter': 3, 'records': [
        {'id': 2, 'parent': 2147483650, 'next': 3, 'name': '61', 'data': '01'},
        {'id': 3, 'parent': 2147483650, 'prev': 2, 'name': '62', 'data': ''}]}))


def task_store():
    # The target's input: the header's first 80 bytes, then the record area.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'store')
        url = {'id': 1, 'type': 0, 'state': 1, 'flags': 0x1000, 'path': '/dl/', 'name': 'movie.mp4',
               'url': 'http://127.0.0.1/movie.mp4', 'ref': 'http://127.0.0.1/', 'user': '7575',
               'file_size': 1000, 'identity': '01' * 20}
        bt = {'id': 2, 'type': 1, 'state': 2, 'path': '/dl/', 'name': 'album', 'seed': '/seeds/a.torrent',
              'indexes': [0, 2], 'subs': [[0, 1, 100, 50, 0], [2, 2, 200, 200, 0]], 'file_num': 3,
              'identity': '02' * 20}
        gone = dict(url, id=3, valid=0, identity='03' * 20)
        tool('task_store.py', json.dumps({'op': 'write', 'path': path, 'counter': 3, 'running': [2] + [0] * 15,
                                          'order': [1, 2], 'records': [url, gone, bt]}) + '\n')
        with open(path, 'rb') as f:
            data = f.read()
        put('taskman', 'task_store', 'records', data[:80] + data[262220:])


def media_heads():
    # The first 32 KB of small ffmpeg files, then crafted heads for the bounds of each walk.
    lavfi = ['-f', 'lavfi', '-i', 'testsrc2=size=160x112:rate=25:duration=2',
             '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=2']
    made = {'flv': ['-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-flvflags', 'add_keyframe_index',
                    '-f', 'flv'],
            'asf': ['-c:v', 'wmv2', '-c:a', 'wmav2', '-f', 'asf'],
            'rm': ['-c:v', 'rv10', '-c:a', 'ac3', '-f', 'rm']}
    with tempfile.TemporaryDirectory() as tmp:
        for kind, args in made.items():
            path = os.path.join(tmp, 'clip.' + kind)
            subprocess.run(['ffmpeg', '-y', '-v', 'error', '-nostdin', *lavfi, *args, path], check=True)
            with open(path, 'rb') as f:
                put('engine', kind + '_head', 'ffmpeg', f.read(32768))
    pad = bytes(64)

    def be(fmt, *v):
        return struct.pack('>' + fmt, *v)

    def named(n):
        return be('H', len(n)) + n.encode()

    def num(x):
        return b'\0' + be('d', x)

    def flv(meta, size=None):
        return b'FLV\x01\x05' + be('II', 9, 0) + b'\x12' + be('I', len(meta) if size is None else size)[1:] + \
            bytes(7) + meta + pad

    def ecma(entries):
        return b'\x02' + named('onMetaData') + b'\x08' + be('I', 0) + entries + be('H', 0) + b'\x09'

    put('engine', 'flv_head', 'nested', flv(ecma((named('a') + b'\x03') * 10000 + (be('H', 0) + b'\x09') * 10000)))
    put('engine', 'flv_head', 'count', flv(ecma(named('x') + b'\x0a' + be('I', 0xFFFFFFFF))))
    put('engine', 'flv_head', 'keyframes', flv(ecma(named('keyframes') + b'\x03' + named('filepositions') +
                                                    b'\x0a' + be('I', 0xFFFFFFFF) + num(1.0))))
    put('engine', 'flv_head', 'rates', flv(ecma(named('videodatarate') + num(float('nan')) +
                                                named('AudioDataRate') + num(1e300))))
    put('engine', 'flv_head', 'size', flv(ecma(b''), 0xFFFFFF))
    guid = bytes.fromhex
    header = guid('3026b2758e66cf11a6d900aa0062ce6c') + struct.pack('<QIBB', 0, 2, 1, 2)
    props = guid('a1dcab8c47a9cf118ee400c00c205365') + struct.pack('<Q', 104) + bytes(16) + \
        struct.pack('<6Q4I', 1 << 20, 0, 0, 0, 0, 0, 2, 3200, 3200, 500000)
    data = guid('3626b2758e66cf11a6d900aa0062ce6c') + struct.pack('<Q', 1 << 19) + bytes(16) + struct.pack('<QH', 7, 0)
    put('engine', 'asf_head', 'made', header + props + data + pad)
    for size in (0, 23, (1 << 64) - 1):
        put('engine', 'asf_head', 'size%x' % size, header + guid('11' * 16) + struct.pack('<Q', size) + pad)
    rmf = b'.RMF' + be('IHII', 18, 0, 0, 4)

    def prop(offset):
        return b'PROP' + be('IH', 50, 0) + be('9I', 600000, 300000, 1000, 800, 90, 10000, 0, offset, 400) + \
            be('HH', 2, 9)
    data_chunk = b'DATA' + be('IHI', 18, 0, 90)
    for offset in (0, 0x7FFFFFFF, 0xFFFFFFFF):
        put('engine', 'rm_head', 'offset%x' % offset, rmf + prop(offset) + data_chunk + pad)


class Provided:
    """Input for a target that reads it through libFuzzer's FuzzedDataProvider: bytes are taken from
    the front, numbers from the back, most significant byte first."""

    def __init__(self):
        self.front = b''
        self.back = b''

    def number(self, value, low, high):
        span, taken = high - low, b''
        while span:
            taken += bytes([0])
            span >>= 8
        value -= low
        taken = value.to_bytes(len(taken), 'big') if taken else b''
        self.back = taken[::-1] + self.back
        return self

    def flag(self, on):
        return self.number(1 if on else 0, 0, 255)

    def piece(self, data, most):
        self.number(len(data), 0, most)
        self.front += data
        return self

    def data(self):
        return self.front + self.back


def p2p_stream():
    import p2p_commands as p
    body = bytes(range(256)) * 200

    def conversation(size, unchoked, pieces, refusals=0, units=4):
        out = Provided().number(size, 1, 1 << 20).flag(unchoked).number(refusals, 0, 2).number(0, 0, 2)
        out.number(units, 1, 64)
        for what, piece, start, count in pieces:
            out.number(what, 0, 9).piece(piece, 2048).number(start, 0, 70).number(count, 0, 20)
        return out.data()

    whole = p.request_resp(0, body[:300])
    put('transfer', 'p2p_stream', 'one_unit', conversation(300, True, [(3, whole, 0, 0)]))
    halves = p.request_resp(0, body[:200]) + p.request_resp(200, body[200:300], 53)
    put('transfer', 'p2p_stream', 'split_answers',
        conversation(300, True, [(3, halves[:7], 0, 0), (0, halves[7:150], 0, 0), (3, halves[150:], 0, 0)]))
    unit = p.request_resp(0, body[:1500]) + p.request_resp(1500, body[1500:16384]) + p.bare(113) + p.bare(114)
    put('transfer', 'p2p_stream', 'choke_and_cancel',
        conversation(40000, True, [(3, unit[:2000], 0, 0), (2, b'', 1, 2)] +
                     [(3, unit[at:at + 2048], 0, 0) for at in range(2000, len(unit), 2048)] +
                     [(3, p.bare(109) + p.bare(108) + p.bare(115), 0, 0)], refusals=1))
    opening = p.handshake_resp(0, 'PEERPEERPEERPEER', 7, 1) + p.interested_resp([(0x21, 0, 300)], 57)
    put('transfer', 'p2p_stream', 'choked_opening',
        conversation(300, False, [(3, opening + p.bare(100), 0, 0), (0, p.head(150, bytes(300)), 0, 0)]))


def ptl_rows():
    import ptl_commands as c
    supernode, directory, callee_sn = 0, 1, 2

    def datagram(out, sender, data):
        return out.number(0, 0, 7).number(sender, 0, 3).piece(data, 1500)

    def later(out, ms):
        return out.number(5, 0, 7).number(ms, 0, 45000)

    def connect(out, capability, peer):
        out.number(4, 0, 7).number(capability, 0, 255)
        out.front += peer.encode()
        return out.flag(True).number(1080, 0, 65535).number(3076, 0, 65535)

    callee = 'CALLEE0000000001'
    out = datagram(Provided().flag(True), supernode,
                   c.someonecallyou('CALLER0000000001', '198.18.0.20', 4000, 7, 4001, 4002, True))
    out = datagram(later(out, 5000), 3, c.punch_hole('CALLER0000000001', 7, 9))
    put('transfer', 'ptl_rows', 'someonecallyou', later(out, 45000).data())
    out = datagram(Provided().flag(False), supernode, c.broker2_forward(7, '198.18.0.21', 4000))
    out = datagram(out, supernode, c.udp_broker_forward(8, '198.18.0.21', 4001, callee))
    out = datagram(out, 3, c.broker2_forward(9, '198.18.0.22', 4000))
    put('transfer', 'ptl_rows', 'brokers', later(out, 45000).data())
    out = connect(Provided().flag(True), 0x41, callee)
    out = datagram(later(out, 100), directory, c.peersn_resp(1, 'SUPERNODE0000002', '198.18.0.3', 8002, callee))
    out = datagram(out, callee_sn, c.icallsomeone_resp('SUPERNODE0000002', callee, 1, '198.18.0.7', 5000, 1, 5001,
                                                       5002))
    out = datagram(out, callee_sn, c.icallsomeone_resp('SUPERNODE0000002', callee, 0, '0.0.0.0', 0, 0, 0, 0))
    put('transfer', 'ptl_rows', 'punch_hole_way', later(out, 45000).data())
    out = connect(Provided().flag(False), 0x01, callee)
    out = datagram(later(out, 100), directory, c.peersn_resp(1, 'SUPERNODE0000002', '198.18.0.3', 8002, callee))
    put('transfer', 'ptl_rows', 'tcp_broker_way', later(out, 20000).data())


def encap_recv():
    def response(body):
        return b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(body) + body

    def stream(steps):
        out = Provided()
        for what, arg in steps:
            out.number(what, 0, 5)
            if what <= 1:
                out.piece(arg, 512)
            elif what <= 3:
                out.number(arg, 1, 70000)
            elif what == 4:
                out.number(arg, 1, 20000)
        return out.data()

    two = response(bytes(range(40))) + response(b'z' * 300)
    put('transfer', 'encap_recv', 'whole_then_split',
        stream([(2, 40), (0, two[:30]), (0, two[30:70]), (3, 100), (0, two[70:]), (5, 0), (2, 200)]))
    put('transfer', 'encap_recv', 'send_and_oneshot',
        stream([(4, 500), (3, 1000), (0, response(b'q' * 50)), (2, 10), (0, response(b'w' * 10))]))
    put('transfer', 'encap_recv', 'no_length',
        stream([(2, 10), (0, b'HTTP/1.1 200 OK\r\nServer: x\r\n\r\nabc')]))


def subtitle():
    # The target's first byte picks the parser: 0 SRT, 1 SSA/ASS, 2 SMI, 3 PSB.
    srt = ('1\r\n00:00:01,000 --> 00:00:02,500\r\n第一行\r\n第二行\r\n\r\n'
           '2\r\n00:00:03,5 --> 00:00:04,25\r\n<i>slanted</i>\r\n\r\n'
           '3\r\n01:02:03.004 --> 01:02:05.000\r\ntwo\nlines\r\n')
    put('player', 'subtitle', 'srt_utf8_bom', b'\0' + b'\xef\xbb\xbf' + srt.encode())
    put('player', 'subtitle', 'srt_gbk', b'\0' + srt.encode('gbk'))
    put('player', 'subtitle', 'srt_utf16le', b'\0' + srt.encode('utf-16'))
    put('player', 'subtitle', 'srt_utf16be', b'\0' + b'\xfe\xff' + srt.encode('utf-16-be'))
    big5 = '1\n00:00:01,000 --> 00:00:02,000\n繁體中文字幕\n\n2\n00:00:02,000 --> 00:00:03,000\n電影\n'
    put('player', 'subtitle', 'srt_big5', b'\0' + big5.encode('big5'))
    ass = ('[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r\n'
           'Format: Name, Fontname, Fontsize, PrimaryColour\r\nStyle: Default,Arial,20,&H00FFFFFF\r\n\r\n'
           '[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n'
           'Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\an8}{\\b1}Top{\\b0} line\\Nsecond\r\n'
           'Dialogue: 0,0:00:03.5,0:00:05.25,Default,,0,0,0,,{\\pos(10,20)\\fs30\\c&H0000FF&}中文 tag\r\n'
           'Dialogue: 0,0:00:06.00,0:00:07.00,image,,0,0,0,,skipped\r\n'
           'Dialogue: 0,1:00:00.00,1:00:01.00,Default,,0,0,0,,{\\k20}ka{\\k30}ra{\\fad(100,200)}oke\r\n')
    put('player', 'subtitle', 'ass_tags', b'\1' + ass.encode())
    put('player', 'subtitle', 'ass_gbk', b'\1' + ass.encode('gbk'))
    ssa = ('[Script Info]\nScriptType: v4.00\n\n[Events]\n'
           'Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
           'Dialogue: Marked=0,0:00:01.00,0:00:02.00,*Default,NTP,0000,0000,0000,!Effect,plain\n')
    put('player', 'subtitle', 'ssa', b'\1' + ssa.encode())
    smi = ('<SAMI>\r\n<HEAD><TITLE>t</TITLE></HEAD>\r\n<BODY>\r\n<SYNC Start=1000><P Class=KRCC>\r\n'
           'first cue\r\n<SYNC Start=2500><P Class=KRCC>&nbsp;\r\n<SYNC Start="4000"><P>\r\n'
           '第二\r\n<SYNC Start=\'6000\'>\r\n</BODY>\r\n</SAMI>\r\n')
    put('player', 'subtitle', 'smi', b'\2' + smi.encode())
    put('player', 'subtitle', 'smi_utf16', b'\2' + smi.encode('utf-16'))
    psb = '{0:00:01}{0:00:02}first\r\n{0:00:03}{0:00:05}second|line\r\n{1:02:03}{1:02:04}中文\r\n'
    put('player', 'subtitle', 'psb', b'\3' + psb.encode())
    put('player', 'subtitle', 'psb_big5', b'\3' + '{0:00:01}{0:00:02}電影\n'.encode('big5'))


def amf_string(text):
    return struct.pack('>H', len(text)) + text.encode()


def amf_strict(values):
    return b'\x0a' + struct.pack('>I', len(values)) + b''.join(b'\x00' + struct.pack('>d', v) for v in values)


def flv_tag(kind, body):
    return bytes([kind]) + struct.pack('>I', len(body))[1:] + b'\0\0\0\0\0\0\0' + body + struct.pack('>I', 11 + len(body))


def flv_index():
    times, positions = [0.0, 2.0, 4.04, 6.0], [400.0, 9000.0, 18000.0, 27000.0]
    keyframes = (b'\x03' + amf_string('filepositions') + amf_strict(positions) + amf_string('times') +
                 amf_strict(times) + b'\0\0\x09')
    on_meta = (b'\x02' + amf_string('onMetaData') + b'\x08' + struct.pack('>I', 3) + amf_string('duration') +
               b'\x00' + struct.pack('>d', 8.0) + amf_string('title') + b'\x02' + amf_string('t') +
               amf_string('keyframes') + keyframes + b'\0\0\x09')
    head = b'FLV\x01\x05\0\0\0\x09' + b'\0\0\0\0'
    put('player', 'flv_index', 'keyframes_object', head + flv_tag(18, on_meta) + flv_tag(9, b'\x17\x00'))
    flat = (b'\x02' + amf_string('onMetaData') + b'\x08' + struct.pack('>I', 2) + amf_string('times') +
            amf_strict(times) + amf_string('filepositions') + amf_strict(positions) + b'\0\0\x09')
    put('player', 'flv_index', 'flat_arrays', head + flv_tag(18, flat) + flv_tag(8, b'\xaf\x00'))
    put('player', 'flv_index', 'two_scripts', head + flv_tag(18, on_meta) + flv_tag(18, flat) + flv_tag(9, b''))
    put('player', 'flv_index', 'body_only', on_meta)


def h264_sps():
    # The parameter sets x264 writes for baseline, high and high 4:4:4 streams, as Annex B and as avcC.
    def parameter_sets(profile, refs, pixels):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'v.h264')
            subprocess.run(['ffmpeg', '-y', '-v', 'error', '-nostdin', '-f', 'lavfi', '-i',
                            'testsrc=size=160x120:rate=5', '-frames:v', '1', '-c:v', 'libx264', '-profile:v',
                            profile, '-pix_fmt', pixels, '-x264-params', 'ref=%d' % refs, '-f', 'h264', path], check=True)
            with open(path, 'rb') as f:
                stream = f.read()
        units = [u.lstrip(b'\0') for u in stream.split(b'\0\0\1')]
        sps = next(u for u in units if u and u[0] & 0x1F == 7)
        pps = next(u for u in units if u and u[0] & 0x1F == 8)
        return sps, pps

    for profile, refs, pixels in (('baseline', 1, 'yuv420p'), ('high', 4, 'yuv420p'), ('high444', 2, 'yuv444p')):
        sps, pps = parameter_sets(profile, refs, pixels)
        put('player', 'h264_sps', profile + '_annexb', b'\0\0\0\1' + sps + b'\0\0\1' + pps)
        put('player', 'h264_sps', profile + '_avcc', b'\x01' + sps[1:4] + b'\xff\xe1' + struct.pack('>H', len(sps)) +
            sps + b'\x01' + struct.pack('>H', len(pps)) + pps)
    # An emulation-prevention byte inside the SPS.
    put('player', 'h264_sps', 'escaped', b'\0\0\0\1' + bytes.fromhex('6742c00d00000301000003000a'))


def plist():
    import plistlib
    import datetime
    value = {'name': 'Lumeo', 'count': 42, 'ratio': 0.25, 'on': True, 'off': False, 'blob': b'\0\1binary',
             'when': datetime.datetime(2020, 1, 2, 3, 4, 5), 'list': [1, 'two', [3.5], {}],
             'nested': {'a': {'b': ['c']}}, 'text': 'a & b < c 中文', 'neg': -7}
    put('host_core', 'plist', 'reference', plistlib.dumps(value, sort_keys=True))
    put('host_core', 'plist', 'empty_dict', plistlib.dumps({}))
    put('host_core', 'plist', 'array_root', plistlib.dumps([1, 2.5e300, '']))
    put('host_core', 'plist', 'hand', b'<?xml version="1.0"?><plist version="1.0"><dict><key>k</key>'
        b'<integer>0x10</integer><key>r</key><real>nan</real><key>d</key><date>1970-01-01T00:00:00Z</date>'
        b'<key>e</key><string/><key>x</key><data>  AAEC\n  </data></dict></plist>')


def kestor_reply():
    # First byte: the reply kind (0 login .. 10 playvod, 11 the file list); second: bit 0 encrypted,
    # bit 1 gzipped. The session is the target's ("sessionid=FUZZSESSION").
    def doc(name, attrs, inner=''):
        return ('<?xml version="1.0" encoding="utf-8"?><%s status="0" %s>%s</%s>' % (name, attrs, inner, name)).encode()

    def coded(use_gzip, encrypt, data):
        return bytes.fromhex(subprocess.run(
            [sys.executable, os.path.join(SUPPORT, 'kestor_codec.py')],
            input=('encode FUZZSESSION %d %d %s\n' % (use_gzip, encrypt, data.hex())).encode(),
            stdout=subprocess.PIPE, check=True).stdout.decode().strip())

    node = '<node path="/up/f.bin" name="f.bin" status="0" size="100" cid="%s" gcid="%s" icon="mp4"/>' % (
        '11' * 20, '22' * 20)
    replies = [(0, 'login', doc('login_resp', 'sessionid="NEW"')),
               (1, 'logout', doc('logout_resp', '')),
               (2, 'account', doc('account_resp', 'cookie="c" total_space="2097152" used_space="1" ref_page="http://r/"',
                                  '<vip level="2"/>')),
               (3, 'remove', doc('remove_resp', '', '<action status="0" path="/a"/>')),
               (7, 'add', doc('add_resp', 'need_upload="true" transaction_id="T" url="http://u/"')),
               (8, 'query', doc('query_resp', '', node)),
               (9, 'stat', doc('stat_resp', '', node)),
               (10, 'playvod', doc('playvod_resp', '', '<vod url="http://v/1.flv" size="9" duration="10"/>')),
               (11, 'list', doc('list_resp', 'num_nodes="2" total_nodes="30" dcid="D"',
                                node + node.replace('f.bin', 'dir').replace('mp4', 'folder')))]
    for kind, name, body in replies:
        put('taskman', 'kestor_reply', name, bytes([kind, 0]) + body)
    put('taskman', 'kestor_reply', 'login_coded', bytes([0, 3]) + coded(1, 1, replies[0][2]))
    put('taskman', 'kestor_reply', 'list_coded', bytes([11, 3]) + coded(1, 1, replies[-1][2]))
    put('taskman', 'kestor_reply', 'query_gzip', bytes([8, 2]) + coded(1, 0, replies[5][2]))


def member_reply():
    # First byte: 0 login, 1 VIP login, 2 user information, 3 server list, 4 VIP server list,
    # 5 keep-alive. The header: version, sequence, length (6 + the bytes after the header), two
    # zeros and the command; then the body.
    def reply(command, body):
        return struct.pack('<iiiihh', 100, 1, 6 + len(body), 0, 0, command) + body

    def text(t):
        t = t.encode()
        return struct.pack('<i', len(t)) + t

    login = (b'\0' + struct.pack('<q', 123456) + text('name') + struct.pack('<q', 99) + b'\1' +
             text('0123456789abcdef') + struct.pack('<i', 0) + text('http://a/1.jpg'))
    put('member', 'member_reply', 'login', b'\0' + reply(1, login))
    put('member', 'member_reply', 'login_refused', b'\0' + reply(1, b'\x03'))
    vip = (struct.pack('<hbihii', 0, 1, 2, 3, 4, 5) + text('vip one') + text('vip two') + b'\1\2' +
           struct.pack('<i', 6))
    put('member', 'member_reply', 'vip', b'\1' + reply(19, vip))
    info = (b'\0' + text('nick') + struct.pack('<ibib', 10, 2, 3, 4) + text('a') + text('b') + text('c') + b'\5\6' +
            struct.pack('<ii', 7, 8) + text('d'))
    put('member', 'member_reply', 'user_info', b'\2' + reply(3, info))
    portal = struct.pack('<i', 2) + text('127.0.0.1') + struct.pack('<h', 8080) + text('10.0.0.2') + \
        struct.pack('<h', 80)
    put('member', 'member_reply', 'portal', b'\3' + reply(23, portal))
    put('member', 'member_reply', 'portal_vip', b'\4' + reply(23, portal))
    ping = b'\0' + struct.pack('<q', 5) + b'\0' + text('x') + b'\1'
    put('member', 'member_reply', 'ping', b'\5' + reply(17, ping))


def web_reply():
    put('host_ui', 'web_reply', 'ok', b'\0HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>')
    put('host_ui', 'web_reply', 'relative', b'\1HTTP/1.1 302 Found\r\nLocation:  next/page?x=1 \r\n\r\n')
    put('host_ui', 'web_reply', 'absolute', b'\2HTTP/1.0 301 Moved\r\nlocation: http://other.example/\xe4\xb8\xad '
        b'x\r\nLOCATION: //host2/p\r\n\r\n')
    put('host_ui', 'web_reply', 'rooted', b'\0HTTP/1.1 307 Temporary\r\nLocation: /root%zz{}\r\n\r\n')


def feedback_reply():
    # First byte: the size of the pieces the reply arrives in (129 times its low bits, plus 61);
    # its top bit sends a buffer's worth of blanks after the bytes.
    put('catalogue', 'feedback_reply', 'thanks', b'\0<r><Result value="1"/><Respno value="A-17"/></r>')
    put('catalogue', 'feedback_reply', 'refused', b'\x05<?xml version="1.0"?><RESULT v="0"><respno n="x&amp;y"/>'
        b'</RESULT>')
    put('catalogue', 'feedback_reply', 'long_number', b'\x02<r><Respno v="' + b'9' * 200 + b'"/><Result v="3"/></r>')
    put('catalogue', 'feedback_reply', 'past_buffer', b'\xff<r><Result v="1"/>')


def version_answer():
    def answer(this_version, value, extra=b''):
        return (b'<?xml version="1.0" encoding="UTF-8"?><version_control><latest_version>1.3.0.1</latest_version>'
                b'<this_version>' + this_version + b'</this_version><value>' + value + b'</value>'
                b'<data>2013-01-03</data><latest_url>https://store.invalid/app</latest_url>'
                b'<message>\xe6\x96\xb0\xe7\x89\x88\xe6\x9c\xac</message><introduction>x</introduction>'
                b'<description>y</description>' + extra + b'</version_control>')
    put('catalogue', 'version_answer', 'offered', answer(b'1.2.1.26', b'2'))
    put('catalogue', 'version_answer', 'required', answer(b'1.2.1.26', b'3', b'<value>3</value><data>again</data>'))
    put('catalogue', 'version_answer', 'other_version', answer(b'1.0', b'1'))
    put('catalogue', 'version_answer', 'cut', answer(b'1.2.1.26', b'1')[:-20])
    put('catalogue', 'version_answer', 'nested', b'<version_control><x><value>2</value></x><value>12a</value>'
        b'<this_version><![CDATA[1.2.1.26]]></this_version></version_control>')


def local_records():
    # First byte: 0 a download record, 1 a staged-file record, 2 a part task's user data from the
    # title on.
    def le(*v):
        return struct.pack('<%dI' % len(v), *v)
    title = '第一集'.encode()
    put('catalogue', 'local_records', 'download', b'\0' + le(7, len(title)) + title + le(12, 1, 2, 2, 7, 8))
    put('catalogue', 'local_records', 'download_short', b'\0' + le(7, 0, 1, 2, 3, 3, 9))
    put('catalogue', 'local_records', 'wifi', b'\1' + le(1000, 1, 9) + b'movie.mkv')
    put('catalogue', 'local_records', 'wifi_path', b'\1' + le(1, 0, 8) + b'../x.avi')
    put('catalogue', 'local_records', 'user_data', b'\2' + title + b'\0' * (260 - len(title)) + le(42, 3))
    put('catalogue', 'local_records', 'user_data_gbk', b'\2' + '电影'.encode('gbk') + b'\0' * 256 + le(1, 2))


def user_properties():
    # First byte: the getter (0 integer, 1 string, 2 history entry, 3 all keys, 4 media entry,
    # 5 duration, 6 audio flag); second: which key in key order (past the last, a missing one).
    import plistlib
    settings = plistlib.dumps({'UIFontSizeKey': 30, 'on': True, 'speed': '  -12x', 'ratio': 2.5e10, 'name': 'a',
                               'list': [1]})
    history = plistlib.dumps({'http://a/1.flv': {'Date': 0, 'MovieName': 'm'}, 'http://b/': {'MovieName': 'n'}})
    media = plistlib.dumps({'/v/a.mp4': {'complete_name': 'a.mp4', 'format': 'MPEG-4', 'file_size': 9,
                                         'duration': 5000, 'overall_bit_rate': 1, 'isAudioFile': False},
                            '/v/b.mp3': {'duration': 'long', 'isAudioFile': True}, '/v/c': 3})
    for getter, key, name, doc in ((0, 0, 'integer', settings), (0, 3, 'boolean', settings),
                                   (1, 4, 'string', settings), (2, 0, 'history', history),
                                   (3, 9, 'all_keys', history), (4, 0, 'media', media),
                                   (5, 0, 'duration', media), (6, 1, 'audio', media)):
        put('app', 'user_properties', name, bytes([getter, key]) + doc)

MAKERS = {'url': url, 'gz': gz, 'xml': xml, 'zr_record': zr_record, 'torrent': torrent, 'settings': settings, 'tree_store': tree_store,
          'task_store': task_store, 'images': images, 'media_heads': media_heads,
          'p2p_stream': p2p_stream, 'ptl_rows': ptl_rows, 'encap_recv': encap_recv, 'subtitle': subtitle,
          'flv_index': flv_index, 'h264_sps': h264_sps, 'plist': plist, 'kestor_reply': kestor_reply,
          'member_reply': member_reply, 'web_reply': web_reply,
          'feedback_reply': feedback_reply, 'version_answer': version_answer, 'local_records': local_records,
          'user_properties': user_properties}

if __name__ == '__main__':
    for name in sys.argv[1:] or MAKERS:
        MAKERS[name]()
