// The transfer layer's TCP listener on the real loop: the port it binds, the accept entries that
// read a first command in pieces and hand it on, the commands they drop, the receive time-out in
// virtual time, and a stop that leaves no entry, device or descriptor behind.
#include "transfer/ptl/ptl_accept.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "support/loop_runner.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/tcp_client.h"
#include "support/virtual_clock.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"

namespace {

using lumeo_test::eventually;

std::mutex g_lock;
std::vector<std::string> g_accepted;
std::vector<PTL_DEVICE *> g_taken;
std::vector<std::string> g_taken_recv;
char g_taken_buffer[16];

size_t accepted_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_accepted.size();
}

int32 recorder(PTL_DEVICE *, const char *cmd, uint32 len) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_accepted.emplace_back(cmd, len);
  return 0;
}

int32 taken_recv(int32 err, PTL_DEVICE *, uint32 n) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_taken_recv.push_back(err == 0 ? std::string(g_taken_buffer, n) : "error");
  return 0;
}
int32 taken_close(PTL_DEVICE *device) { return ptl_destroy_device(device); }
const PTL_DEVICE_CALLBACKS kTakenTable = {nullptr, nullptr, taken_recv, nullptr, nullptr, taken_close};

// Takes the connection over as the peer pipe module does: its own table from here on.
int32 taker(PTL_DEVICE *device, const char *cmd, uint32 len) {
  device->_table = &kTakenTable;
  device->_user_data = nullptr;
  // One lock for both: a test that sees the accept counted finds the device beside it.
  std::lock_guard<std::mutex> guard(g_lock);
  g_accepted.emplace_back(cmd, len);
  g_taken.push_back(device);
  return 0;
}

void put_u32(std::string *s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}

// A command with the peer protocol's 9-byte head and total bytes in all.
std::string command(uint32_t version, uint8_t id, size_t total) {
  std::string s;
  put_u32(&s, version);
  put_u32(&s, uint32_t(total - 8));
  s.push_back(char(id));
  for (size_t i = s.size(); i < total; ++i) s.push_back(char('a' + i % 26));
  return s;
}

// True once the far side closed the connection (whatever it sent before is skipped).
bool sees_end(int fd) {
  char c[64];
  for (;;) {
    const ssize_t n = read(fd, c, sizeof(c));
    if (n == 0) return true;
    // Closed with bytes it never read: a reset.
    if (n < 0) return errno == ECONNRESET;
  }
}

class PtlAccept : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_accepted.clear();
      g_taken.clear();
      g_taken_recv.clear();
    }
    ptl_links_reset();
    tcp_register_ptl_links();
    ptl_accept_register_ptl_links();
    ptl_regiest_p2p_accept_func(recorder);
    sd_set_net_type(NET_TYPE_WIFI);
    loop_.run([] {
      ASSERT_EQ(0, settings_initialize());
      ASSERT_EQ(0, init_socket_proxy_module());
      ASSERT_EQ(0, init_tcp_modular());
    });
    before_ = lumeo_test::open_descriptor_count();
  }
  void TearDown() override {
    stop();
    EXPECT_EQ(before_, lumeo_test::open_descriptor_count());
    loop_.run([] {
      uninit_tcp_modular();
      uninit_socket_proxy_module();
      settings_uninitialize();
    });
    ptl_links_reset();
  }
  uint16 start(uint16 port = 0) {
    const uint16 want = port != 0 ? port : lumeo_test::pick_free_port();
    int32 ret = -1;
    uint16 bound = 0;
    loop_.run([&] {
      settings_set_int_item("ptl_setting.tcp_port", want);
      ret = ptl_start_listener();
      bound = ptl_get_local_tcp_port();
    });
    EXPECT_EQ(0, ret);
    started_ = ret == 0;
    return bound;
  }
  // Stops the listener and lets the cancellations come back (the limiter moves on its clock).
  void stop() {
    if (!started_) return;
    started_ = false;
    loop_.run([] { ptl_stop_listener(); });
    ASSERT_TRUE(eventually([&] {
      uint32 live = 1;
      loop_.run([&] {
        live = tcp_live_device_count() + ptl_listener_closing();
        if (live != 0) clock_.advance(100);
      });
      return live == 0;
    }));
  }
  uint32 entries() {
    uint32 n = 0;
    loop_.run([&] { n = ptl_accept_entry_count(); });
    return n;
  }

  lumeo_test::VirtualClock clock_{5000000};
  lumeo_test::LoopRunner loop_;
  int before_ = 0;
  bool started_ = false;
};

TEST_F(PtlAccept, BindsTheSettingPortAndMovesOnWhenItIsTaken) {
  const uint16 free_port = lumeo_test::pick_free_port();
  EXPECT_EQ(free_port, start(free_port));
  stop();
  // A listener on every address holds the port: the bind moves on.
  uint16 held = 0;
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(holder, 1));
  socklen_t len = sizeof(addr);
  getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &len);
  held = ntohs(addr.sin_port);
  const uint16 moved = start(held);
  EXPECT_NE(held, moved);
  EXPECT_NE(0, moved);
  const int fd = lumeo_test::connect_loopback(moved);
  EXPECT_GE(fd, 0);
  close(fd);
  close(holder);
}

TEST_F(PtlAccept, AFirstCommandInPiecesReachesTheFunctionWhole) {
  const uint16 port = start();
  const std::string cmd = command(62, 100, 300);
  const int fd = lumeo_test::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // Cut inside the head, at its end and inside the body.
  const size_t cuts[] = {0, 3, 9, 150, cmd.size()};
  for (size_t i = 0; i + 1 < sizeof(cuts) / sizeof(cuts[0]); ++i) {
    lumeo_test::write_all(fd, cmd.substr(cuts[i], cuts[i + 1] - cuts[i]));
    usleep(2000);
  }
  ASSERT_TRUE(eventually([] { return accepted_count() == 1; }));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(cmd, g_accepted[0]);
  }
  // Not taken over: the connection is closed with its entry.
  EXPECT_TRUE(sees_end(fd));
  close(fd);
  EXPECT_EQ(0u, entries());
}

TEST_F(PtlAccept, VersionsAndSizesOutsideTheLimitsAreDroppedUnread) {
  struct Case {
    const char *name;
    uint32_t version;
    uint8_t id;
    size_t total;
    bool taken;
  } cases[] = {
      {"version 41", 41, 100, 60, false},
      {"version 42", 42, 100, 60, true},
      {"version 255", 255, 100, 60, true},
      {"version 256", 256, 100, 60, false},
      {"403 bytes, the largest", 62, 100, 403, true},
      {"404 bytes", 62, 100, 404, false},
      {"a head announcing 8 bytes", 62, 100, 8, false},
      {"a head announcing just itself", 62, 100, 9, true},
      {"132 with no broker waiting", 59, 132, 21, false},
  };
  const uint16 port = start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = accepted_count();
    std::string cmd = command(c.version, c.id, c.total < 9 ? 9 : c.total);
    if (c.total < 9) cmd[4] = char(c.total - 8);
    const int fd = lumeo_test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    lumeo_test::write_all(fd, cmd);
    EXPECT_TRUE(sees_end(fd));
    close(fd);
    ASSERT_TRUE(eventually([&] { return entries() == 0; }));
    EXPECT_EQ(before + (c.taken ? 1 : 0), accepted_count());
  }
}

TEST_F(PtlAccept, AStalledConnectionGoesAtTheReceiveTimeOut) {
  const uint16 port = start();
  const int fd = lumeo_test::connect_loopback(port);
  ASSERT_GE(fd, 0);
  lumeo_test::write_all(fd, command(62, 100, 60).substr(0, 5));
  ASSERT_TRUE(eventually([&] { return entries() == 1; }));
  loop_.run([&] { clock_.advance(SOCKET_PROXY_RECV_TIMEOUT - 100); });
  loop_.run([] {});
  EXPECT_EQ(1u, entries());
  ASSERT_TRUE(eventually([&] {
    loop_.run([&] { clock_.advance(100); });
    return entries() == 0;
  }));
  EXPECT_TRUE(sees_end(fd));
  close(fd);
  EXPECT_EQ(0u, accepted_count());
}

TEST_F(PtlAccept, ATakenConnectionStaysOpenForItsNewOwner) {
  ptl_regiest_p2p_accept_func(taker);
  const uint16 port = start();
  const int fd = lumeo_test::connect_loopback(port);
  ASSERT_GE(fd, 0);
  lumeo_test::write_all(fd, command(62, 100, 40) + "next");
  ASSERT_TRUE(eventually([] { return accepted_count() == 1; }));
  PTL_DEVICE *device = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    device = g_taken.at(0);
  }
  EXPECT_EQ(0u, entries());
  EXPECT_EQ(PTL_CONNECT_ACCEPTED_TCP, device->_connect_type);
  loop_.run([&] { EXPECT_EQ(0, ptl_recv_cmd(device, g_taken_buffer, 4, sizeof(g_taken_buffer))); });
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_taken_recv.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ("next", g_taken_recv[0]);
  }
  int32 closed = -1;
  loop_.run([&] { closed = ptl_close_device(device); });
  ASSERT_EQ(0, closed);
  loop_.run([&] { ptl_destroy_device(device); });
  EXPECT_TRUE(sees_end(fd));
  close(fd);
}

TEST_F(PtlAccept, StopDropsEveryEntryAndClosesTheListener) {
  const uint16 port = start();
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    fds.push_back(lumeo_test::connect_loopback(port));
    ASSERT_GE(fds.back(), 0);
  }
  lumeo_test::write_all(fds[0], command(62, 100, 60).substr(0, 12));
  ASSERT_TRUE(eventually([&] { return entries() == 5; }));
  stop();
  EXPECT_EQ(0u, entries());
  for (int fd : fds) {
    EXPECT_TRUE(sees_end(fd));
    close(fd);
  }
  EXPECT_EQ(-1, lumeo_test::connect_loopback(port));
  EXPECT_EQ(0u, accepted_count());
}

TEST_F(PtlAccept, ManyConnectionsOpenedAndDroppedLeaveNothing) {
  const uint16 port = start();
  for (int i = 0; i < 100; ++i) {
    const int fd = lumeo_test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    if (i % 3 == 0) lumeo_test::write_all(fd, command(62, 100, 60).substr(0, size_t(i % 20)));
    close(fd);
  }
  ASSERT_TRUE(eventually([&] { return entries() == 0 && accepted_count() == 0; }));
  ASSERT_TRUE(eventually([&] {
    uint32 live = 1;
    loop_.run([&] { live = tcp_live_device_count(); });
    return live == 0;
  }));
}

// The loop ends while the entries a stop dropped still wait for their cancellations (the clock
// never moves, so none comes back): the forced close after the loop's death frees their devices
// and closes every socket, the listener's too.
TEST(PtlAcceptLoopDeath, DevicesWaitingForCancellationsAreFreedWhenTheLoopDies) {
  ptl_links_reset();
  tcp_register_ptl_links();
  ptl_accept_register_ptl_links();
  ptl_regiest_p2p_accept_func(recorder);
  sd_set_net_type(NET_TYPE_WIFI);
  lumeo_test::VirtualClock clock(5000000);
  const int before = lumeo_test::open_descriptor_count();
  auto loop = std::make_unique<lumeo_test::LoopRunner>();
  uint16 port = 0;
  loop->run([&] {
    ASSERT_EQ(0, settings_initialize());
    ASSERT_EQ(0, init_socket_proxy_module());
    ASSERT_EQ(0, init_tcp_modular());
    settings_set_int_item("ptl_setting.tcp_port", lumeo_test::pick_free_port());
    ASSERT_EQ(0, ptl_start_listener());
    port = ptl_get_local_tcp_port();
  });
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(lumeo_test::connect_loopback(port));
    ASSERT_GE(fds.back(), 0);
  }
  lumeo_test::write_all(fds[1], command(62, 100, 60).substr(0, 5));
  ASSERT_TRUE(eventually([&] {
    uint32 n = 0;
    loop->run([&] { n = ptl_accept_entry_count(); });
    return n == 3;
  }));
  uint32 waiting = 0;
  uint32 listeners = 0;
  loop->run([&] {
    // The modules go down in the engine's order; the loop then dies before any notice is back.
    ptl_stop_listener();
    uninit_tcp_modular();
    waiting = tcp_live_device_count();
    listeners = ptl_listener_closing();
    uninit_socket_proxy_module();
  });
  EXPECT_EQ(3u, waiting);
  EXPECT_EQ(1u, listeners);
  loop.reset();
  force_close_ptl_modular_res();
  EXPECT_EQ(0u, tcp_live_device_count());
  EXPECT_EQ(0u, ptl_listener_closing());
  force_close_socket_proxy_res();
  settings_uninitialize();
  // The engine's side of each connection is closed: the clients' own three are all that is left.
  EXPECT_EQ(before + 3, lumeo_test::open_descriptor_count());
  ptl_links_reset();
  if (lumeo_test::open_descriptor_count() != before + 3) {
    for (int fd : fds) close(fd);
    return;
  }
  for (int fd : fds) {
    EXPECT_TRUE(sees_end(fd));
    close(fd);
  }
}

}  // namespace
