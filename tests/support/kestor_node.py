# Reads the cloud client's mirror-tree file through tree_file.py and decodes each live node's
# 2856-byte data block by its field offsets. Input: the support folder on the first line, the file
# as hex on the second. Output: one "name<TAB>field<TAB>value" line per field (the last record of
# each id wins).
import struct
import sys

folder, _, hex_text = sys.stdin.read().partition('\n')
sys.path.insert(0, folder.strip())
import tree_file  # noqa: E402

INTS = {'zero': 0, 'handle': 4, 'is_dir': 8, 'file_kind': 12, 'revision': 16, 'last_modified': 28,
        'num_files': 32, 'num_dirs': 36, 'local_revision': 40, 'local_time': 52, 'has_thumbnail': 56}
U64 = {'size': 20, 'local_size': 44}
TEXT = {'local_path': (60, 1024), 'dcid': (1084, 64), 'url': (1188, 1024), 'node_id': (2212, 64),
        'transaction_id': (2276, 64), 'section': (2344, 32), 'thumbnail_url': (2376, 256)}
RAW = {'cid': (1148, 20), 'gcid': (1168, 20), 'reserved1': (2340, 4), 'reserved2': (2632, 224)}

nodes = {}
for r in tree_file.read(bytes.fromhex(hex_text.strip()))['records']:
    if not r['valid']:
        continue
    nodes[r['id']] = r
for r in nodes.values():
    data = bytes.fromhex(r['data'])
    if len(data) != 2856:
        continue
    f = {k: struct.unpack_from('<i', data, o)[0] for k, o in INTS.items()}
    f.update({k: struct.unpack_from('<Q', data, o)[0] for k, o in U64.items()})
    f.update({k: data[o:o + n].split(b'\0')[0].decode('latin-1') for k, (o, n) in TEXT.items()})
    f.update({k: data[o:o + n].hex() for k, (o, n) in RAW.items()})
    name = bytes.fromhex(r['name']).decode('latin-1')
    for k, v in f.items():
        print('%s\t%s\t%s' % (name, k, v))
