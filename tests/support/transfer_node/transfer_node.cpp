// The transfer test node: the loop, socket proxy and transfer layer in a process of its own, with
// its own peer id, ports and settings, driven by line commands on standard input and telling what
// happens on standard output, one line each:
//   start <12 hex digits of the MAC> <udp port>  -> "started <udp port> <own hash>"
//   start <MAC> <udp port> <directory ip> <own ip>   the same on WiFi with the ways of connecting:
//                            registered with the super-node, listening on TCP, taking passive
//                            connections through the accept function
//   whoami                   -> "me <peer id> <tcp port> <udp port>"
//   setting <name> <int>     -> "set"
//   way <capability> <peer id> <ip> <tcp port> <udp port>   ptl_connect -> "connect <err>"
//   tables                   -> "tables <entries>": broker, punch-hole and accept entries in all
//   hello <text>             a first command carrying the text; the other side's accept function
//                            takes the connection -> "accepted <connect type> <text>"
//   listen                   the next opening syn for no connection opens a passive connection
//   connect <ip> <port> <hash of the peer's id>   -> "connect <err>" (also for a listened one)
//   send <seed> <bytes>      a seeded stream in random-sized sends -> "sent <bytes> <sha1>"
//   expect <bytes>           random-sized receives -> "received <bytes> <sha1>"
//   close                    -> "closed"
//   virtual <ms> / advance <ms>   the clock seam (started with --virtual, the loop runs in
//                            virtual time from the first)
//   quit                     -> "bye"
// and the seeder's commands (seeder.h).
// A receive or connect error is told as "error <code>".
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/codec/sd_sha1.h"
#include "platform/device/device_facts.h"
#include "platform/files/settings.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "seeder.h"
#include "support/loop_runner.h"
#include "support/seeded_stream.h"
#include "support/one_interface.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_broker.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_punch_hole.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_encap_http.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

// Lines go out through a writer thread of their own: a test that reads none of them for a while
// (a long download logs a line for every request served) must not stop the loop on a full pipe.
struct Out {
  std::mutex lock;
  std::condition_variable ready;
  std::string text;
  bool closing = false;
  std::thread writer;
};
Out g_out;

void write_lines() {
  bool open = true;
  for (;;) {
    std::string text;
    {
      std::unique_lock<std::mutex> guard(g_out.lock);
      g_out.ready.wait(guard, [] { return !g_out.text.empty() || g_out.closing; });
      if (g_out.text.empty()) return;
      text.swap(g_out.text);
    }
    for (size_t done = 0; open && done < text.size();) {
      const ssize_t n = write(1, text.data() + done, text.size() - done);
      // The test went away: nobody is left to read.
      open = n > 0;
      if (open) done += size_t(n);
    }
  }
}

void tell(const std::string &line) {
  std::lock_guard<std::mutex> guard(g_out.lock);
  g_out.text += line + "\n";
  g_out.ready.notify_one();
}

// Everything told so far is written before the writer ends.
void close_lines() {
  {
    std::lock_guard<std::mutex> guard(g_out.lock);
    g_out.closing = true;
    g_out.ready.notify_one();
  }
  g_out.writer.join();
}

uint8 g_mac[6] = {};

int32 node_interfaces(SD_NET_INTERFACE *out, int32 room, int32 *count) {
  return lumeo_test::list_one_interface(g_mac, out, room, count);
}

std::string hex(const uint8 *d, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", d[i]);
    s += two;
  }
  return s;
}

// The one connection of this node.
struct Node {
  PTL_DEVICE *dev = nullptr;
  UDT_DEVICE *udt = nullptr;
  bool listening = false;
  std::mt19937 sizes{1};
  uint64 send_seed = 0;
  uint64 send_total = 0;
  uint64 sent = 0;
  SHA1_CTX send_sha = {};
  uint64 recv_total = 0;
  uint64 received = 0;
  char *recv_buf = nullptr;
  uint32 recv_len = 0;
  SHA1_CTX recv_sha = {};
};
Node g_node;
bool g_started = false;

// Once a stream is whole its byte count and digest are told and it ends.
bool finished(const char *what, uint64 done, uint64 *total, SHA1_CTX *sha) {
  if (done < *total) return false;
  uint8 digest[20];
  sha1_finish(sha, digest);
  tell(std::string(what) + " " + std::to_string(done) + " " + hex(digest, 20));
  *total = 0;
  return true;
}

void send_next() {
  Node &n = g_node;
  if (finished("sent", n.sent, &n.send_total, &n.send_sha)) return;
  const uint64 len = std::min<uint64>(1 + n.sizes() % 60000, n.send_total - n.sent);
  uint32 total = uint32(len);
  uint32 offset = 0;
  char *buf = nullptr;
  if (ptl_malloc_cmd_buffer(&buf, &total, &offset, n.dev) != 0) {
    tell("error nomem");
    return;
  }
  lumeo_test::fill_stream(n.send_seed, n.sent, buf + offset, len);
  sha1_update(&n.send_sha, buf + offset, unsigned(len));
  n.sent += len;
  if (ptl_send(n.dev, buf, total) != 0) {
    ptl_free_cmd_buffer(buf);
    tell("error send");
  }
}

void recv_next() {
  Node &n = g_node;
  if (finished("received", n.received, &n.recv_total, &n.recv_sha)) return;
  n.recv_len = uint32(std::min<uint64>(1 + n.sizes() % 90000, n.recv_total - n.received));
  if (ptl_recv_data(n.dev, n.recv_buf, n.recv_len, 90000) != 0) tell("error recv");
}

int32 on_connect(int32 err, PTL_DEVICE *) {
  tell("connect " + std::to_string(err));
  return 0;
}
bool g_hello_out = false;
// TCP devices whose close waits for cancellations: freed at their close notice.
std::set<PTL_DEVICE *> g_closing;

int32 on_send(int32 err, PTL_DEVICE *, uint32) {
  if (err != 0) {
    tell("error " + std::to_string(err));
    return 0;
  }
  if (g_hello_out) {
    g_hello_out = false;
    tell("hello sent");
  }
  if (g_node.send_total > 0) send_next();
  return 0;
}
int32 on_recv(int32 err, PTL_DEVICE *, uint32 had) {
  Node &n = g_node;
  if (err != 0) {
    tell("error " + std::to_string(err));
    return 0;
  }
  sha1_update(&n.recv_sha, n.recv_buf, had);
  n.received += had;
  recv_next();
  return 0;
}
int32 on_close(PTL_DEVICE *device) {
  if (g_closing.erase(device) > 0) ptl_destroy_device(device);
  return 0;
}
const PTL_DEVICE_CALLBACKS kTable = {on_connect, on_send, on_recv, on_recv, on_recv, on_close};

bool make_device(uint16 local, uint16 remote, uint32 hash, const PTL_DEVICE_CALLBACKS *table = &kTable) {
  Node &n = g_node;
  if (n.dev != nullptr || ptl_create_device(&n.dev, nullptr, table) != 0) return false;
  if (udt_device_create(udt_process_module(), &n.udt, local, remote, hash, n.dev) != 0 || udt_add_device(n.udt) != 0) {
    ptl_destroy_device(n.dev);
    n.dev = nullptr;
    return false;
  }
  n.dev->_type = PTL_DEVICE_UDT;
  n.dev->_device = n.udt;
  return true;
}

int32 on_unmatched_syn(const UDT_SYN_CMD *syn, uint32 ip, uint16 port) {
  if (seeder::seeder_wants_udt()) {
    // The seeder's connection is its own: the node's slot stays free.
    if (!make_device(syn->_dst, syn->_src, syn->_hash, &seeder::kSeederTable)) return 0;
    seeder::seeder_take_device(g_node.dev);
    UDT_DEVICE *udt = g_node.udt;
    g_node.dev = nullptr;
    g_node.udt = nullptr;
    return udt_passive_connect(udt, syn, ip, port);
  }
  if (!g_node.listening || !make_device(syn->_dst, syn->_src, syn->_hash)) return 0;
  g_node.listening = false;
  return udt_passive_connect(g_node.udt, syn, ip, port);
}

// The peer pipe module's part: the first incoming connection becomes the node's one connection.
int32 node_accept(PTL_DEVICE *device, const char *cmd, uint32 len) {
  Node &n = g_node;
  if (seeder::seeder_take_accepted(device, cmd, len)) return 0;
  if (n.dev != nullptr || len < 9) return 0;
  device->_table = &kTable;
  device->_user_data = nullptr;
  n.dev = device;
  n.udt = device->_type == PTL_DEVICE_UDT ? static_cast<UDT_DEVICE *>(device->_device) : nullptr;
  tell("accepted " + std::to_string(device->_connect_type) + " " + std::string(cmd + 9, len - 9));
  return 0;
}

// A first command as the peer protocol frames it: version, length after the version and the
// length, command byte.
void send_hello(const std::string &text) {
  Node &n = g_node;
  uint32 total = uint32(9 + text.size());
  uint32 offset = 0;
  char *buf = nullptr;
  if (n.dev == nullptr || ptl_malloc_cmd_buffer(&buf, &total, &offset, n.dev) != 0) {
    tell("error hello");
    return;
  }
  const uint32 head[2] = {62, uint32(text.size() + 1)};
  std::memcpy(buf + offset, head, 8);
  buf[offset + 8] = char(100);
  std::memcpy(buf + offset + 9, text.data(), text.size());
  g_hello_out = true;
  if (ptl_send(n.dev, buf, total) != 0) {
    g_hello_out = false;
    tell("error hello");
  }
}

void close_device() {
  Node &n = g_node;
  if (n.dev == nullptr) return;
  if (ptl_close_device(n.dev) == PTL_CLOSE_PENDING) {
    g_closing.insert(n.dev);
  } else {
    ptl_destroy_device(n.dev);
  }
  n.dev = nullptr;
  n.udt = nullptr;
}

void start(const std::string &mac_hex, int32 port, const std::string &directory, const std::string &own_ip,
           lumeo_test::LoopRunner &loop) {
  const bool ways = !directory.empty();
  for (int i = 0; i < 6; ++i) g_mac[i] = uint8(std::strtoul(mac_hex.substr(size_t(i) * 2, 2).c_str(), nullptr, 16));
  SD_HOST_FACTS facts = {};
  sd_get_host_facts(&facts);
  facts._list_interfaces = node_interfaces;
  sd_set_host_facts(&facts);
  sd_reset_net_caches();
  sd_set_net_type(ways ? NET_TYPE_WIFI : NET_TYPE_CELLULAR);
  int32 ret = -1;
  loop.run([&] {
    settings_initialize();
    init_socket_proxy_module();
    settings_set_int_item("ptl_setting.udp_port", port);
    settings_set_int_item("ptl_setting.tcp_port", 0);
    settings_set_str_item("p2p_setting.net_server_addr", ways ? directory.c_str() : "127.0.0.1");
    ptl_links_reset();
    tcp_register_ptl_links();
    udt_register_ptl_links();
    if (ways) {
      sd_set_local_ip(inet_addr(own_ip.c_str()));
      ptl_register_connect_links();
      socket_encap_http_register();
      ptl_regiest_p2p_accept_func(node_accept);
    } else {
      udt_set_unmatched_syn_hook(on_unmatched_syn);
    }
    ret = init_ptl_modular();
  });
  if (ret != 0) {
    tell("error start " + std::to_string(ret));
    return;
  }
  g_started = true;
  tell("started " + std::to_string(ptl_get_local_udp_port()) + " " + std::to_string(udt_local_peerid_hashcode()));
}

void stop(lumeo_test::LoopRunner &loop) {
  if (!g_started) return;
  seeder::seeder_stop(loop);
  loop.run([] {
    close_device();
    uninit_ptl_modular();
  });
  // A cancelled receive comes back through the speed limiter's next tick.
  for (;;) {
    uint32 closing = 0;
    loop.run([&] { closing = ptl_udp_closing_sockets() + ptl_listener_closing() + tcp_live_device_count(); });
    if (closing == 0) break;
    if (sd_clock_is_virtual()) sd_clock_advance(100);
    usleep(1000);
  }
  loop.run([] {
    for (PTL_DEVICE *device : g_closing) ptl_destroy_device(device);
    g_closing.clear();
    uninit_socket_proxy_module();
    settings_uninitialize();
  });
}

}  // namespace

int main(int argc, char **argv) {
  // A loop whose timers were laid out in real time does not follow a clock set back later.
  if (argc > 1 && std::strcmp(argv[1], "--virtual") == 0) sd_clock_set_virtual(1000000);
  g_out.writer = std::thread(write_lines);
  lumeo_test::LoopRunner loop;
  if (loop.start_result() != 0) {
    close_lines();
    return 1;
  }
  void *mem = nullptr;
  sd_malloc(90000, &mem);
  g_node.recv_buf = static_cast<char *>(mem);
  std::string line;
  std::string pending;
  char chunk[256];
  for (;;) {
    const size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      const ssize_t n = read(0, chunk, sizeof(chunk));
      if (n <= 0) break;
      pending.append(chunk, size_t(n));
      continue;
    }
    line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "start") {
      std::string mac;
      int32 port = 0;
      std::string directory;
      std::string own_ip;
      in >> mac >> port >> directory >> own_ip;
      start(mac, port, directory, own_ip, loop);
    } else if (cmd == "whoami") {
      char id[17] = {};
      uint32 tcp = 0;
      uint32 udp = 0;
      loop.run([&] {
        get_peerid(id, sizeof(id));
        tcp = ptl_get_local_tcp_port();
        udp = ptl_get_local_udp_port();
      });
      tell("me " + std::string(id) + " " + std::to_string(tcp) + " " + std::to_string(udp));
    } else if (cmd == "setting") {
      std::string name;
      int32 value = 0;
      in >> name >> value;
      loop.run([&] { settings_set_int_item(name.c_str(), value); });
      tell("set");
    } else if (cmd == "way") {
      uint32 capability = 0;
      std::string peer;
      std::string ip;
      uint32 tcp = 0;
      uint32 udp = 0;
      in >> capability >> peer >> ip >> tcp >> udp;
      loop.run([&] {
        if (g_node.dev != nullptr || ptl_create_device(&g_node.dev, nullptr, &kTable) != 0) {
          tell("error device");
          return;
        }
        const int32 ret = ptl_connect(g_node.dev, uint8(capability), nullptr, 0, peer.c_str(), inet_addr(ip.c_str()),
                                      uint16(tcp), uint16(udp));
        if (ret != 0) tell("connect " + std::to_string(ret));
      });
    } else if (cmd == "tables") {
      uint32 entries = 0;
      loop.run([&] {
        for (BOOL kind : {FALSE, TRUE}) {
          entries += ptl_active_broker_count(kind) + ptl_passive_broker_count(kind) + ptl_punch_hole_count(kind);
        }
        entries += ptl_accept_entry_count();
      });
      tell("tables " + std::to_string(entries));
    } else if (cmd == "hello") {
      std::string text;
      in >> text;
      loop.run([&] { send_hello(text); });
    } else if (cmd == "listen") {
      loop.run([] { g_node.listening = true; });
      tell("listening");
    } else if (cmd == "connect") {
      std::string ip;
      uint32 port = 0;
      uint32 hash = 0;
      in >> ip >> port >> hash;
      loop.run([&] {
        if (!make_device(udt_generate_source_port(udt_process_module()), 0, hash)) {
          tell("error device");
          return;
        }
        in_addr_t addr = inet_addr(ip.c_str());
        udt_device_connect(g_node.udt, addr, uint16(port));
      });
    } else if (cmd == "send") {
      uint64 seed = 0;
      uint64 bytes = 0;
      in >> seed >> bytes;
      loop.run([&] {
        g_node.send_seed = seed;
        g_node.send_total = bytes;
        g_node.sent = 0;
        g_node.sizes.seed(uint32(seed));
        sha1_initialize(&g_node.send_sha);
        send_next();
      });
    } else if (cmd == "expect") {
      uint64 bytes = 0;
      in >> bytes;
      loop.run([&] {
        g_node.recv_total = bytes;
        g_node.received = 0;
        sha1_initialize(&g_node.recv_sha);
        recv_next();
      });
    } else if (cmd == "close") {
      loop.run([] { close_device(); });
      tell("closed");
    } else if (cmd == "virtual") {
      uint32 ms = 0;
      in >> ms;
      sd_clock_set_virtual(ms);
      tell("virtual");
    } else if (cmd == "advance") {
      uint32 ms = 0;
      in >> ms;
      loop.run([&] { sd_clock_advance(ms); });
      loop.run([] {});
      tell("advanced");
    } else if (cmd == "quit") {
      break;
    } else if (!seeder::seeder_command(cmd, in, loop, tell)) {
      tell("error unknown " + cmd);
    }
  }
  stop(loop);
  sd_free(g_node.recv_buf);
  tell("bye");
  close_lines();
  return 0;
}
