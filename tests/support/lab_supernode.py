"""The directory and super-node of the NAT lab, on UDP port 8000 of the address given, driven over stdin.

It answers get mysn with itself and learns each node's address and port from the node's own pings;
a lookup finds a node it learnt (or was told to know) and names itself. It forwards icallsomeone (3)
to the callee as someonecallyou (4) and answers the caller with 252, broker2 (130) as 131 and udp
broker (134) as 135, each with the addresses it saw. A second socket on the other address given
is a public host that is no super-node. Two listeners, each on UDP and TCP, tell what reaches them:
"trap" (port 8001 of the other address) and "target" (port 8002 of the super-node's address).

Lines out: "ready", "registered <peer id> <ip> <port>", "asked <cmd> <callee>", "answered 3 <online>",
"unanswered <cmd> [<virtual port of a 3>]", "<trap|target> got <cmd|tcp> <sender ip>", "done <order>",
"bye". Lines in: "know <peer id>" (a lookup finds it though it never registered), "silent <cmd>"
(such requests go unanswered), "repeat <cmd>" (forwarded twice), "send <sn|rogue> <peer id>
<expr>" (a ptl_commands.py expression to where the node was seen), "quit".
"""
import asyncio
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ptl_commands  # noqa: E402
from stdin_lines import follow_stdin  # noqa: E402

NAMESPACE = {name: getattr(ptl_commands, name) for name in dir(ptl_commands) if not name.startswith('_')}
SN_ID = 'LABSUPERNODE0001'
PORT = 8000


def tell(line):
    print(line, flush=True)


def pid_at(data, at):
    return data[at + 4:at + 20].rstrip(b'\0').decode(errors='replace')


class SuperNode(asyncio.DatagramProtocol):
    def __init__(self, address):
        self.address = address
        self.transport = None
        self.nodes = {}
        self.known = set()
        self.silent = set()
        self.repeat = set()

    def connection_made(self, transport):
        self.transport = transport

    def to(self, pid, data, times=1):
        for _ in range(times):
            self.transport.sendto(data, self.nodes[pid])

    def datagram_received(self, data, addr):
        if len(data) < 5:
            return
        cmd = data[4]
        if cmd == 1:
            self.transport.sendto(ptl_commands.mysn_resp(1, 1, SN_ID, self.address, PORT), addr)
        elif cmd == 2 and len(data) >= 25:
            pid = pid_at(data, 5)
            if self.nodes.get(pid) != addr:
                self.nodes[pid] = addr
                tell('registered %s %s %d' % (pid, addr[0], addr[1]))
            self.transport.sendto(ptl_commands.ping_resp(SN_ID), addr)
        elif cmd in self.silent:
            tell('unanswered %d %s' % (cmd, struct.unpack_from('<H', data, 45)[0] if cmd == 3 and len(data) >= 47 else ''))
        elif cmd == 0 and len(data) >= 25:
            pid = pid_at(data, 5)
            found = pid in self.nodes or pid in self.known
            tell('asked 0 %s' % pid)
            self.transport.sendto(ptl_commands.peersn_resp(1 if found else 0, SN_ID, self.address if found else
                                                           '0.0.0.0', PORT if found else 0, pid), addr)
        elif cmd == 3 and len(data) >= 47:
            caller, callee = pid_at(data, 5), pid_at(data, 25)
            (vport,) = struct.unpack_from('<H', data, 45)
            tell('asked 3 %s' % callee)
            if callee in self.nodes:
                there = self.nodes[callee]
                self.to(callee, ptl_commands.someonecallyou(caller, addr[0], addr[1], vport, 0, 0))
                self.transport.sendto(ptl_commands.icallsomeone_resp(caller, callee, 1, there[0], there[1], vport, 0, 0),
                                      addr)
                tell('answered 3 1')
            else:
                self.transport.sendto(ptl_commands.icallsomeone_resp(caller, callee, 0, '0.0.0.0', 0, 0, 0, 0), addr)
                tell('answered 3 0')
        elif cmd == 130 and len(data) >= 35:
            seq, ip, port = struct.unpack_from('<I4sH', data, 5)
            callee = pid_at(data, 15)
            tell('asked 130 %s' % callee)
            if callee in self.nodes:
                self.to(callee, ptl_commands.broker2_forward(seq, '.'.join(map(str, ip)), port),
                        2 if 130 in self.repeat else 1)
        elif cmd == 134 and len(data) >= 55:
            seq, ip, port = struct.unpack_from('<I4sH', data, 5)
            callee, requester = pid_at(data, 15), pid_at(data, 35)
            tell('asked 134 %s' % callee)
            if callee in self.nodes:
                self.to(callee, ptl_commands.udp_broker_forward(seq, '.'.join(map(str, ip)), port, requester),
                        2 if 134 in self.repeat else 1)


class Sender(asyncio.DatagramProtocol):
    def __init__(self):
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport


class Listener(asyncio.DatagramProtocol):
    def __init__(self, name):
        self.name = name

    def datagram_received(self, data, addr):
        tell('%s got %d %s' % (self.name, data[4] if len(data) > 4 else -1, addr[0]))

    async def on_stream(self, reader, writer):
        tell('%s got tcp %s' % (self.name, writer.get_extra_info('peername')[0]))
        await reader.read()
        writer.close()


async def main():
    loop = asyncio.get_running_loop()
    sn_address, rogue_address = sys.argv[1], sys.argv[2]
    _, sn = await loop.create_datagram_endpoint(lambda: SuperNode(sn_address), local_addr=(sn_address, PORT))
    _, rogue = await loop.create_datagram_endpoint(Sender, local_addr=(rogue_address, PORT))
    sockets = {'sn': sn, 'rogue': rogue}
    servers = []
    for name, address, port in (('trap', rogue_address, PORT + 1), ('target', sn_address, PORT + 2)):
        listener = Listener(name)
        await loop.create_datagram_endpoint(lambda l=listener: l, local_addr=(address, port))
        servers.append(await asyncio.start_server(listener.on_stream, address, port))
    done = loop.create_future()

    def handle(line):
        words = line.split(' ', 3)
        if words[0] == 'know':
            sn.known.add(words[1])
        elif words[0] == 'silent':
            sn.silent.add(int(words[1]))
        elif words[0] == 'repeat':
            sn.repeat.add(int(words[1]))
        elif words[0] == 'send' and len(words) == 4:
            sockets[words[1]].transport.sendto(eval(words[3], NAMESPACE), sn.nodes[words[2]])
        tell('done ' + words[0])

    follow_stdin(loop, handle, done)
    tell('ready')
    await done
    for s in sockets.values():
        s.transport.close()
    for server in servers:
        server.close()
    tell('bye')


asyncio.run(main())
