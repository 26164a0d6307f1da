// The seeder's serving side: it reads the downloading pipe's commands off its device and answers
// them from the file, with the faults a test asks for.
#include "seeder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/net/net_facts.h"
#include "transfer/socket/tcp_device.h"

namespace seeder {
namespace {

// Upper limit for one whole command, its first eight bytes included.
constexpr uint32 kRecvRoom = 70000;

// The state shared by the callbacks and the line commands. A null dev means no connection, and
// there is at most one at a time. got counts the bytes of the current command already in recv, and
// sending is true while one ptl_send is under way.
struct State {
  void (*tell)(const std::string &) = nullptr;
  lumeo_test::LoopRunner *loop = nullptr;
  std::string data;
  uint32 version = 62;
  uint8 result = 0;
  // Position and length of each range; interested_resp walks them once, so they must be added in
  // ascending order.
  std::vector<std::pair<uint64, uint64>> holes;
  bool seeding = false;
  bool auto_unchoke = true;
  bool answer_cancel = true;
  bool stall = false;
  // Requests kept back by stall, oldest first; they still count in outstanding.
  std::deque<std::pair<uint64, uint64>> held;
  int wrong_pos = 0;
  bool choke_with_data = false;
  bool close_after_handshake = false;
  bool close_mid_unit = false;
  bool close_after_send = false;
  uint32 requests = 0;
  uint32 outstanding = 0;
  uint32 max_outstanding = 0;
  uint32 keepalives = 0;
  PTL_DEVICE *dev = nullptr;
  char recv[kRecvRoom] = {};
  uint32 got = 0;
  std::deque<std::string> to_send;
  bool sending = false;
  int listen_fd = -1;
  std::thread acceptor;
  // What the seeder's own handshake names, when it opens the connection.
  std::string gcid;
  uint64 file_size = 0;
  std::string peer_id = "0B0000000099003V";
};
State g;

std::string u8s(uint8 v) { return std::string(1, char(v)); }
// The bytes go out in the machine's own order, and the receive side reads them back with memcpy in
// the same way.
std::string u32s(uint32 v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string u64s(uint64 v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

// The length field counts the id byte and the body, but not the version or itself. An empty body
// gives length 1 and nine bytes in all.
std::string command(uint8 id, const std::string &body) { return u32s(g.version) + u32s(uint32(body.size() + 1)) + u8s(id) + body; }

// The fields after the peer id, as far as the seeder's version writes them.
std::string common_tail(uint32 tail_from) {
  // The version steps add up: version 54 writes 4 + 17 bytes, version 62 writes 50. tail_from
  // differs between the two callers, so at version 60 the handshake answer has the last five bytes
  // and the handshake does not.
  std::string s = u32s(7);
  if (g.version >= 52) s += u64s(0) + u64s(0) + u8s(1);
  if (g.version >= 55) s += std::string(16, '\0');
  if (g.version >= 58) s += u32s(0x41);
  if (g.version >= 59) s += u32s(4);
  if (g.version >= tail_from) s += u8s(0) + u32s(0);
  return s;
}

std::string handshake_resp() {
  std::string body = u8s(g.result);
  // A refusal is the result byte alone.
  if (g.result == 0) body += u32s(16) + g.peer_id.substr(0, 16) + common_tail(60);
  return command(101, body);
}

std::string handshake() {
  const std::string ip = "127.0.0.1";
  // The length 20 is fixed, so g.gcid must hold exactly 20 bytes, which means 40 hex digits in
  // tcp_connect.
  const std::string body = u32s(0x80000077u) + u8s(1) + u32s(20) + g.gcid + u64s(g.file_size) + u8s(1) + u32s(16) +
                           g.peer_id.substr(0, 16) + u32s(uint32(ip.size())) + ip + u32s(0) + common_tail(61);
  return command(100, body);
}

// The file without the holes, as entries with eight-byte fields.
std::string interested_resp() {
  std::vector<std::pair<uint64, uint64>> have;
  uint64 at = 0;
  for (const auto &h : g.holes) {
    // For a 1000-byte file with the hole {200, 100} the entries are {0, 200} and {300, 700}. A
    // hole at position 0 adds no empty entry in front of it.
    if (h.first > at) have.push_back({at, h.first - at});
    at = h.first + h.second;
  }
  if (at < g.data.size()) have.push_back({at, g.data.size() - at});
  std::string body = u8s(0) + u32s(uint32(have.size()));
  for (const auto &r : have) body += u8s(0x88) + u64s(r.first) + u64s(r.second);
  return command(103, body);
}

std::string data_answer(uint64 pos, uint64 len) {
  // A range running past the end is cut short, and one starting there gives no bytes.
  const std::string bytes = pos < g.data.size() ? g.data.substr(pos, len) : std::string();
  std::string body = u8s(0);
  // Below version 54 there is no position field, so wrong_pos changes nothing in the answer. From
  // 54 on only the position is shifted by one; the bytes are still those asked for.
  if (g.version >= 54) body += u64s(g.wrong_pos > 0 ? pos + 1 : pos) + u32s(uint32(bytes.size()));
  body += bytes;
  // These bytes count in the command's length but not in the data length written above.
  if (g.version >= 58) body += std::string(25, '\x5a');
  return command(107, body);
}

void close_device() {
  if (g.dev == nullptr) return;
  PTL_DEVICE *dev = g.dev;
  // Cleared before the close, so that an error reported for a cancelled receive finds no device
  // and on_recv stays silent.
  g.dev = nullptr;
  g.to_send.clear();
  g.sending = false;
  // A pending close leaves the device to on_close; otherwise it is destroyed here. Doing both
  // would free it twice.
  if (ptl_close_device(dev) != PTL_CLOSE_PENDING) ptl_destroy_device(dev);
  g.tell("closed");
}

void pump() {
  // One send is under way at a time. on_send calls pump again, which keeps the queue in order.
  if (g.sending || g.to_send.empty() || g.dev == nullptr) return;
  const std::string bytes = g.to_send.front();
  g.to_send.pop_front();
  uint32 total = uint32(bytes.size());
  uint32 offset = 0;
  char *buffer = nullptr;
  if (ptl_malloc_cmd_buffer(&buffer, &total, &offset, g.dev) != 0) return g.tell("error nomem");
  // The allocator takes total and offset by address: the command goes in at offset, and the total
  // it leaves is what gets sent.
  std::memcpy(buffer + offset, bytes.data(), bytes.size());
  // Set before ptl_send, so that an on_send arriving during the call is not overwritten.
  g.sending = true;
  if (ptl_send(g.dev, buffer, total) != 0) g.tell("error send");
}

void send(const std::string &bytes) {
  g.to_send.push_back(bytes);
  pump();
}

void answer(uint64 pos, uint64 len) {
  --g.outstanding;
  // The choke is queued first and so reaches the peer ahead of the data.
  if (g.choke_with_data) {
    g.choke_with_data = false;
    send(command(113, ""));
  }
  std::string bytes = data_answer(pos, len);
  // Counted down after data_answer, which still reads it for this answer.
  if (g.wrong_pos > 0) --g.wrong_pos;
  if (g.close_mid_unit) {
    g.close_mid_unit = false;
    // The close is left to on_send, because closing here would drop the queued half.
    g.close_after_send = true;
    bytes.resize(bytes.size() / 2);
  }
  send(bytes);
}

void recv_head() {
  g.got = 0;
  // Nine bytes cover the version, the length and the command id, the least on_recv accepts. With
  // no device this does nothing, so it may follow a handler that closed the connection.
  if (g.dev != nullptr && ptl_recv_cmd(g.dev, g.recv, 9, kRecvRoom) != 0) g.tell("error recv");
}

void handle(uint8 id) {
  g.tell("got " + std::to_string(id));
  switch (id) {
    case 100:
      if (g.close_after_handshake) return close_device();
      return send(handshake_resp());
    case 102:
      send(interested_resp());
      // Below version 58 no unchoke follows the offer.
      if (g.version >= 58 && g.auto_unchoke) send(command(114, ""));
      return;
    case 105: ++g.keepalives; return;
    case 106: {
      uint64 pos = 0;
      uint64 len = 0;
      // The id is at offset 8 and one unread byte follows at 9, so the position starts at 10 and
      // the length at 18.
      std::memcpy(&pos, g.recv + 10, 8);
      std::memcpy(&len, g.recv + 18, 8);
      ++g.requests;
      ++g.outstanding;
      // Taken before the stall check, so held requests count. Without a stall each request is
      // answered within this call and the maximum stays at 1; three requests held together make it
      // 3.
      g.max_outstanding = std::max(g.max_outstanding, g.outstanding);
      if (g.stall) return g.held.push_back({pos, len});
      return answer(pos, len);
    }
    case 108:
      // Reset together with held: a held request released after this would take the unsigned
      // counter below zero.
      g.outstanding = 0;
      g.held.clear();
      if (g.answer_cancel) send(command(109, ""));
      return;
    default: return;
  }
}

int32 on_connect(int32 err, PTL_DEVICE *) {
  g.tell("connect " + std::to_string(err));
  if (err != 0) return 0;
  // The seeder opened the connection: it speaks first.
  if (!g.gcid.empty()) {
    send(handshake());
    // Queued right behind the handshake, without waiting for its answer.
    send(command(102, u8s(1) + u32s(0) + u32s(0xFFFFFFFFu)));
  }
  recv_head();
  return 0;
}

int32 on_send(int32 err, PTL_DEVICE *, uint32) {
  // Must come first, since pump returns at once while sending is set.
  g.sending = false;
  if (err != 0) {
    g.tell("error " + std::to_string(err));
    return 0;
  }
  // Waits until the queue is empty, so that whatever was queued goes out before the close.
  if (g.close_after_send && g.to_send.empty()) {
    g.close_after_send = false;
    close_device();
    return 0;
  }
  pump();
  return 0;
}

int32 on_recv(int32 err, PTL_DEVICE *, uint32 had) {
  if (err != 0) {
    if (g.dev != nullptr) g.tell("error " + std::to_string(err));
    return 0;
  }
  g.got += had;
  uint32 len = 0;
  std::memcpy(&len, g.recv + 4, 4);
  // The length leaves out the first eight bytes: a length of 18 makes a 26-byte command, of which
  // 17 bytes are still to come after the first nine. The 64-bit sum cannot wrap on a huge length.
  const uint64 total = uint64(len) + 8;
  if (g.got < 9 || total > kRecvRoom) {
    g.tell("error framing");
    return 0;
  }
  if (g.got < total) {
    // Appends behind what has come; on_recv runs again and checks the same head with the larger
    // count.
    if (ptl_recv_cmd(g.dev, g.recv + g.got, uint32(total - g.got), kRecvRoom - g.got) != 0) g.tell("error recv");
    return 0;
  }
  handle(uint8(g.recv[8]));
  recv_head();
  return 0;
}

int32 on_close(PTL_DEVICE *device) {
  // Frees a device whose close was pending in close_device.
  ptl_destroy_device(device);
  return 0;
}

void adopt_tcp(int fd) {
  if (ptl_create_device(&g.dev, nullptr, &kSeederTable) != 0) return g.tell("error device");
  TCP_DEVICE *tcp = nullptr;
  if (tcp_device_create(&tcp, fd, g.dev) != 0) return g.tell("error tcp");
  g.dev->_type = PTL_DEVICE_TCP;
  g.dev->_device = tcp;
  g.tell("accepted");
  recv_head();
}

void tcp_listen() {
  g.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof(addr);
  // The port was left at 0, so the system picks one and getsockname reads it back.
  if (bind(g.listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(g.listen_fd, 4) != 0 ||
      getsockname(g.listen_fd, reinterpret_cast<sockaddr *>(&addr), &alen) != 0) {
    return g.tell("error listen");
  }
  g.tell("tcp_port " + std::to_string(ntohs(addr.sin_port)));
  // This thread only accepts; the device is made on the loop thread, which owns the state. It ends
  // when accept4 fails, as it does once seeder_stop shuts the socket down.
  g.acceptor = std::thread([] {
    for (;;) {
      const int fd = accept4(g.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      g.loop->run([fd] {
        if (g.dev != nullptr) {
          // A second connection is dropped while one is in use.
          close(fd);
        } else {
          adopt_tcp(fd);
        }
      });
    }
  });
}

void tcp_connect(const std::string &ip, uint16 port) {
  if (ptl_create_device(&g.dev, nullptr, &kSeederTable) != 0) return g.tell("error device");
  TCP_DEVICE *tcp = nullptr;
  if (tcp_device_create(&tcp, INVALID_SOCKET, g.dev) != 0) return g.tell("error tcp");
  g.dev->_type = PTL_DEVICE_TCP;
  g.dev->_device = tcp;
  // Success here means only that the attempt has begun; on_connect tells the result and sends the
  // handshake.
  if (tcp_device_connect(tcp, inet_addr(ip.c_str()), port) != 0) g.tell("error connect");
}

std::string unhex(const std::string &hex) {
  std::string out;
  // "0aff" becomes two bytes. An odd last digit is ignored, and std::stoi throws on a pair that
  // does not start with a hex digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

// One handler serves all three receive slots. The extern declaration in the header gives this
// const object external linkage and lets the functions above use it.
const PTL_DEVICE_CALLBACKS kSeederTable = {on_connect, on_send, on_recv, on_recv, on_recv, on_close};

bool seeder_wants_udt(void) { return g.seeding && g.dev == nullptr; }

void seeder_take_device(PTL_DEVICE *device) { g.dev = device; }

bool seeder_take_accepted(PTL_DEVICE *device, const char *cmd, uint32 len) {
  // On false the device has not been touched and stays with the caller.
  if (!seeder_wants_udt() || len < 9 || len > kRecvRoom) return false;
  device->_table = &kSeederTable;
  device->_user_data = nullptr;
  g.dev = device;
  g.tell("accepted " + std::to_string(device->_connect_type));
  // handle reads its fields from g.recv, so the command already read must be copied there before
  // the normal receive cycle starts.
  std::memcpy(g.recv, cmd, len);
  handle(uint8(g.recv[8]));
  recv_head();
  return true;
}

bool seeder_command(const std::string &cmd, std::istringstream &in, lumeo_test::LoopRunner &loop,
                    void (*tell)(const std::string &)) {
  // The seeder's state is the loop thread's: every change goes there.
  auto on_loop = [&loop](const std::function<void()> &fn) { loop.run(fn); };
  // Set once, before the acceptor thread that reads them exists.
  if (g.loop == nullptr) {
    on_loop([&] {
      g.tell = tell;
      g.loop = &loop;
    });
  }
  if (cmd == "seed") {
    std::string path;
    uint32 version = 0;
    in >> path >> version;
    std::ifstream file(path, std::ios::binary);
    // Read on the calling thread, so a large file does not hold up the loop. A file that cannot be
    // opened gives "seeding 0".
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    on_loop([&] {
      g.data = std::move(data);
      g.version = version;
      g.seeding = true;
      tell("seeding " + std::to_string(g.data.size()));
    });
  } else if (cmd == "tcp_listen") {
    tcp_listen();
  } else if (cmd == "tcp_connect") {
    std::string ip;
    uint32 port = 0;
    std::string gcid_hex;
    uint64 size = 0;
    in >> ip >> port >> gcid_hex >> size;
    on_loop([&] {
      g.file_size = size;
      g.gcid = unhex(gcid_hex);
      tcp_connect(ip, uint16(port));
    });
  } else if (cmd == "result") {
    uint32 r = 0;
    in >> r;
    on_loop([r] { g.result = uint8(r); });
  } else if (cmd == "holes") {
    uint64 pos = 0;
    uint64 len = 0;
    in >> pos >> len;
    on_loop([pos, len] { g.holes.push_back({pos, len}); });
  } else if (cmd == "no_unchoke") {
    on_loop([] { g.auto_unchoke = false; });
  } else if (cmd == "cancel_ack_off") {
    on_loop([] { g.answer_cancel = false; });
  } else if (cmd == "unchoke" || cmd == "choke" || cmd == "refuse" || cmd == "fin") {
    const uint8 id = cmd == "unchoke" ? 114 : cmd == "choke" ? 113 : cmd == "refuse" ? 112 : 115;
    on_loop([id] { send(command(id, "")); });
  } else if (cmd == "stall") {
    on_loop([] { g.stall = true; });
  } else if (cmd == "release") {
    uint32 n = 0;
    in >> n;
    on_loop([n] {
      // Asking for more than is held sends what there is: release 5 with two held sends two.
      for (uint32 i = 0; i < n && !g.held.empty(); ++i) {
        const auto r = g.held.front();
        g.held.pop_front();
        answer(r.first, r.second);
      }
    });
  } else if (cmd == "flow") {
    on_loop([] {
      // Later requests are answered at once, after the held ones have gone out in order.
      g.stall = false;
      while (!g.held.empty()) {
        const auto r = g.held.front();
        g.held.pop_front();
        answer(r.first, r.second);
      }
    });
  } else if (cmd == "wrong_pos") {
    // Reading the stream on the loop thread relies on run returning after the function is done.
    on_loop([&in] { in >> g.wrong_pos; });
  } else if (cmd == "choke_with_data") {
    on_loop([] { g.choke_with_data = true; });
  } else if (cmd == "close_after_handshake") {
    on_loop([] { g.close_after_handshake = true; });
  } else if (cmd == "close_mid_unit") {
    on_loop([] { g.close_mid_unit = true; });
  } else if (cmd == "close") {
    on_loop([] { close_device(); });
  } else if (cmd == "stats") {
    on_loop([] {
      g.tell("stats " + std::to_string(g.requests) + " " + std::to_string(g.max_outstanding) + " " +
             std::to_string(g.keepalives) + " " + std::to_string(g.outstanding));
    });
  } else {
    return false;
  }
  return true;
}

void seeder_stop(lumeo_test::LoopRunner &loop) {
  loop.run([] { close_device(); });
  if (g.listen_fd >= 0) {
    // Closing the descriptor alone would not wake a thread blocked in accept4; the shutdown does.
    shutdown(g.listen_fd, SHUT_RDWR);
    close(g.listen_fd);
  }
  // The loop must still be running here, as the acceptor may be inside a run call of its own.
  if (g.acceptor.joinable()) g.acceptor.join();
}

}  // namespace seeder
