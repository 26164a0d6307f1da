"""A test super-node directory and super-node on loopback UDP, driven by the test over stdin.

Four sockets: "dir" and "sn" (the directory and the super-node), "stray" (127.0.0.1 on another
port) and "far" (127.0.0.2). Started, it prints "ready dir=P sn=P stray=P far=P". Each datagram
received is printed as "recv <socket> <sender port> <hex>". A stdin line "send <socket> <port>
<expr>" sends the bytes of a ptl_commands.py expression to 127.0.0.1:<port>; "quit" stops.
"""
import asyncio
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ptl_commands  # noqa: E402
from stdin_lines import follow_stdin  # noqa: E402

NAMESPACE = {name: getattr(ptl_commands, name) for name in dir(ptl_commands) if not name.startswith('_')}
NAMESPACE['raw'] = bytes.fromhex


class Endpoint(asyncio.DatagramProtocol):
    def __init__(self, name):
        self.name = name
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        print('recv %s %d %s' % (self.name, addr[1], data.hex()), flush=True)


async def main():
    loop = asyncio.get_running_loop()
    endpoints = {}
    for name, host in (('dir', '127.0.0.1'), ('sn', '127.0.0.1'), ('stray', '127.0.0.1'), ('far', '127.0.0.2')):
        transport, proto = await loop.create_datagram_endpoint(lambda n=name: Endpoint(n), local_addr=(host, 0))
        endpoints[name] = proto
    print('ready ' + ' '.join('%s=%d' % (n, p.transport.get_extra_info('sockname')[1])
                              for n, p in endpoints.items()), flush=True)
    done = loop.create_future()

    def handle(line):
        words = line.split(' ', 3)
        if words[0] == 'send' and len(words) == 4:
            data = eval(words[3], NAMESPACE)
            endpoints[words[1]].transport.sendto(data, ('127.0.0.1', int(words[2])))

    follow_stdin(loop, handle, done)
    await done
    for proto in endpoints.values():
        proto.transport.close()


asyncio.run(main())
