// The transfer layer on the real loop and shared UDP socket against the python test super-node:
// registration and pings in virtual time, the sender rule, the super-node lookup with its cache,
// the buffer allowance, sends gathered into batches, and start and stop.
#include "transfer/ptl/ptl_supernode.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/test_supernode.h"
#include "support/virtual_clock.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_proxy.h"

// Its own namespace: the tests of a folder are compiled together.
namespace ptl_supernode_threaded_test {

namespace {

using lumeo_test::eventually;

const char kSn[] = "SN00000000000001";

std::mutex g_lock;
std::vector<std::string> g_rows;        // rows reached, by name
std::vector<char *> g_kept;             // buffers the data row kept
std::vector<int> g_low;                 // buffer-low reports
struct Answer {
  int32 err;
  uint32 ip;
  uint16 port;
};
std::vector<Answer> g_answers;

void note_row(const char *name) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_rows.push_back(name);
}
size_t rows_named(const std::string &name) {
  std::lock_guard<std::mutex> guard(g_lock);
  size_t n = 0;
  for (const auto &r : g_rows) n += r == name;
  return n;
}
size_t answer_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_answers.size();
}

// Data datagrams mark that everything a socket sent before has been handled.
int32 data_row(const void *, char **, uint32, uint32, uint16) {
  note_row("data");
  return 0;
}
int32 keeping_data_row(const void *, char **buffer, uint32, uint32, uint16) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_kept.push_back(*buffer);
  *buffer = nullptr;
  g_rows.push_back("data");
  return 0;
}
int32 someone_row(const void *, char **, uint32, uint32, uint16) {
  note_row("4");
  return 0;
}
int32 broker2_row(const void *, char **, uint32, uint32, uint16) {
  note_row("131");
  return 0;
}
int32 udp_broker_row(const void *, char **, uint32, uint32, uint16) {
  note_row("135");
  return 0;
}
std::vector<int> g_burst;  // the byte after each data head, in arrival order
int32 burst_row(const void *, char **buffer, uint32 len, uint32, uint16) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_burst.push_back(len > 5 ? static_cast<uint8>((*buffer)[5]) : -1);
  return 0;
}
void on_low(BOOL low) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_low.push_back(low);
}
int32 on_peersn(int32 err, uint32 ip, uint16 port, void *) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_answers.push_back({err, ip, port});
  return 0;
}

const std::string kMarker = "raw('3b00000012')";

class PtlSuperNode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sn_.ready());
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_rows.clear();
      g_kept.clear();
      g_low.clear();
      g_answers.clear();
    }
    ptl_links_reset();
    g_ptl_links._data = data_row;
    g_ptl_links._someonecallyou = someone_row;
    g_ptl_links._broker2 = broker2_row;
    g_ptl_links._udp_broker = udp_broker_row;
    g_ptl_links._set_udp_buffer_low = on_low;
    loop_.run([] {
      ASSERT_EQ(0, settings_initialize());
      ASSERT_EQ(0, init_socket_proxy_module());
    });
  }
  void TearDown() override {
    stop();
    loop_.run([] {
      uninit_socket_proxy_module();
      settings_uninitialize();
    });
    ptl_links_reset();
    sd_set_net_type(NET_TYPE_WIFI);
  }
  void start(uint32 net_type = NET_TYPE_WIFI, int32 max_buffers = 192, int32 min_buffers = 10) {
    sd_set_net_type(net_type);
    const uint16 dir = sn_.port("dir");
    loop_.run([&] {
      settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
      settings_set_int_item("p2p_setting.net_server_port", dir);
      settings_set_int_item("ptl_setting.udp_port", 0);
      settings_set_int_item("ptl_setting.max_udp_buffer_num", max_buffers);
      settings_set_int_item("ptl_setting.min_udp_buffer_num", min_buffers);
      ASSERT_EQ(0, init_ptl_modular());
      port_ = ptl_get_local_udp_port();
    });
    started_ = true;
  }
  void stop() {
    if (!started_) return;
    loop_.run([] { uninit_ptl_modular(); });
    started_ = false;
    // The cancelled receive may wait in the speed limiter for its next tick.
    ASSERT_TRUE(eventually([&] {
      uint32 closing = 0;
      loop_.run([&] {
        closing = ptl_udp_closing_sockets();
        if (closing != 0) clock_.advance(100);
      });
      return closing == 0;
    }));
  }
  // Registers with the test super-node as the directory assigns it.
  void register_sn() {
    ASSERT_TRUE(sn_.wait_for("dir", 1));
    send("dir", "mysn_resp(1, 1, '" + std::string(kSn) + "', '127.0.0.1', " + std::to_string(sn_.port("sn")) + ")");
    ASSERT_TRUE(sn_.wait_for("sn", 2));
  }
  void send(const std::string &socket, const std::string &expr) { sn_.send(socket, port_, expr); }
  // Sends a marker after what the socket sent and waits until the loop handled it.
  void settle(const std::string &socket) {
    const size_t before = rows_named("data");
    send(socket, kMarker);
    ASSERT_TRUE(eventually([&] { return rows_named("data") > before; }));
  }
  MYSN_INFO mysn() {
    MYSN_INFO info = {};
    loop_.run([&] { info = g_mysn_info; });
    return info;
  }
  void advance(uint32 ms) {
    loop_.run([&] { clock_.advance(ms); });
    loop_.run([] {});
  }

  lumeo_test::TestSuperNode sn_;
  lumeo_test::VirtualClock clock_{5000000};
  lumeo_test::LoopRunner loop_;
  uint16 port_ = 0;
  bool started_ = false;
};

TEST_F(PtlSuperNode, RegistersPingsEvery45SecondsAndLeavesASilentSuperNode) {
  start();
  lumeo_test::SuperNodeDatagram first;
  ASSERT_TRUE(sn_.wait_for("dir", 1, &first));
  EXPECT_EQ(29u, first.bytes.size());
  send("dir", "mysn_resp(1, 1, '" + std::string(kSn) + "', '127.0.0.1', " + std::to_string(sn_.port("sn")) + ")");
  ASSERT_TRUE(sn_.wait_for("sn", 2));
  EXPECT_TRUE(mysn()._registered);
  EXPECT_EQ(1, mysn()._unanswered);
  advance(45000);
  ASSERT_TRUE(sn_.wait_for("sn", 2));
  EXPECT_EQ(2, mysn()._unanswered);
  // An answer naming another super-node changes nothing; the registered one clears the count.
  send("sn", "ping_resp('SN00000000000009')");
  settle("sn");
  EXPECT_EQ(2, mysn()._unanswered);
  send("sn", "ping_resp('" + std::string(kSn) + "')");
  settle("sn");
  EXPECT_EQ(0, mysn()._unanswered);
  for (int tick = 1; tick <= 4; ++tick) {
    advance(45000);
    ASSERT_TRUE(sn_.wait_for("sn", 2)) << tick;
  }
  EXPECT_EQ(4, mysn()._unanswered);
  advance(45000);
  lumeo_test::SuperNodeDatagram leave;
  ASSERT_TRUE(sn_.wait_for("dir", 1, &leave));
  ASSERT_EQ(49u, leave.bytes.size());
  EXPECT_EQ(std::string(kSn), std::string(leave.bytes.begin() + 33, leave.bytes.end()));
  EXPECT_FALSE(mysn()._registered);
}

TEST_F(PtlSuperNode, ALogoutReRegisters) {
  start();
  register_sn();
  send("stray", "logout('" + std::string(kSn) + "')");
  lumeo_test::SuperNodeDatagram leave;
  ASSERT_TRUE(sn_.wait_for("dir", 1, &leave));
  EXPECT_EQ(49u, leave.bytes.size());
  EXPECT_FALSE(mysn()._registered);
}

TEST_F(PtlSuperNode, OnlyTheDirectoryAndTheRegisteredSuperNodeAreHeard) {
  start();
  ASSERT_TRUE(sn_.wait_for("dir", 1));
  const std::string assign =
      "mysn_resp(1, 1, '" + std::string(kSn) + "', '127.0.0.1', " + std::to_string(sn_.port("sn")) + ")";
  for (const char *other : {"stray", "far", "sn"}) {
    send(other, assign);
    settle(other);
    EXPECT_FALSE(mysn()._registered) << other;
  }
  send("dir", assign);
  ASSERT_TRUE(sn_.wait_for("sn", 2));
  advance(45000);
  ASSERT_TRUE(sn_.wait_for("sn", 2));
  const std::string ping = "ping_resp('" + std::string(kSn) + "')";
  for (const char *other : {"stray", "far", "dir"}) {
    send(other, ping);
    settle(other);
    EXPECT_EQ(2, mysn()._unanswered) << other;
  }
  // Requests to act towards an address the packet names.
  const std::vector<std::string> asks = {
      "someonecallyou('CALLER0000000001', '1.2.3.4', 1001, 77, 1002, 1003)",
      "broker2_forward(1, '5.6.7.8', 1080)",
      "udp_broker_forward(3, '5.6.7.8', 3027, 'REQ0000000000001')",
  };
  for (const char *other : {"stray", "far", "dir"}) {
    for (const auto &ask : asks) send(other, ask);
    settle(other);
  }
  EXPECT_EQ(0u, rows_named("4") + rows_named("131") + rows_named("135"));
  for (const auto &ask : asks) send("sn", ask);
  settle("sn");
  EXPECT_EQ(1u, rows_named("4"));
  EXPECT_EQ(1u, rows_named("131"));
  EXPECT_EQ(1u, rows_named("135"));
  // A lookup answer from elsewhere leaves the query waiting and the cache empty.
  loop_.run([] { ASSERT_EQ(0, ptl_get_peersn("A1B2C3D4E5F6003V", on_peersn, nullptr)); });
  ASSERT_TRUE(sn_.wait_for("dir", 0));
  const std::string answer = "peersn_resp(1, 'SN00000000000002', '4.3.2.1', 8002, 'A1B2C3D4E5F6003V')";
  for (const char *other : {"stray", "far", "sn"}) {
    send(other, answer);
    settle(other);
  }
  EXPECT_EQ(0u, answer_count());
  uint32 cached = 1;
  loop_.run([&] { cached = ptl_peersn_cache_count(); });
  EXPECT_EQ(0u, cached);
}

TEST_F(PtlSuperNode, LookupAnswersCachesRetriesAndRefusals) {
  start(NET_TYPE_CELLULAR);
  const std::string peer = "A1B2C3D4E5F6003V";
  loop_.run([&] { ASSERT_EQ(0, ptl_get_peersn(peer.c_str(), on_peersn, nullptr)); });
  // On a cellular network the first datagram to the directory is the lookup, not a registration.
  lumeo_test::SuperNodeDatagram ask;
  ASSERT_TRUE(sn_.wait_for("dir", 0, &ask));
  EXPECT_EQ(25u, ask.bytes.size());
  EXPECT_TRUE(sn_.received("dir").empty());
  send("dir", "peersn_resp(1, 'SN00000000000002', '4.3.2.1', 8002, '" + peer + "')");
  ASSERT_TRUE(eventually([] { return answer_count() == 1; }));
  EXPECT_EQ(0, g_answers[0].err);
  EXPECT_EQ(inet_addr("4.3.2.1"), g_answers[0].ip);
  EXPECT_EQ(8002, g_answers[0].port);
  // A fresh entry answers through a zero-delay message, without the directory.
  loop_.run([&] {
    ASSERT_EQ(0, ptl_get_peersn(peer.c_str(), on_peersn, nullptr));
    EXPECT_EQ(1u, answer_count());
  });
  ASSERT_TRUE(eventually([] { return answer_count() == 2; }));
  EXPECT_EQ(0, g_answers[1].err);
  // One that goes stale before the message runs falls back to the directory.
  loop_.run([&] {
    ASSERT_EQ(0, ptl_get_peersn(peer.c_str(), on_peersn, nullptr));
    clock_.advance(PTL_CACHE_PEERSN_TIMEOUT);
  });
  ASSERT_TRUE(sn_.wait_for("dir", 0));
  EXPECT_EQ(2u, answer_count());
  // A refusal is 18008 and is not cached.
  send("dir", "peersn_resp(0, 'SN00000000000003', '9.9.9.9', 1, '" + peer + "')");
  ASSERT_TRUE(eventually([] { return answer_count() == 3; }));
  EXPECT_EQ(PTL_ERR_PEERSN_REFUSED, g_answers[2].err);
  const PEERSN_CACHE_DATA *entry = nullptr;
  PEERSN_CACHE_DATA copy = {};
  loop_.run([&] {
    entry = ptl_peersn_cache_find(peer.c_str());
    if (entry != nullptr) copy = *entry;
  });
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(inet_addr("4.3.2.1"), copy._sn_ip);
  // An answer for no query, and one from a version-50 directory, are dropped.
  send("dir", "peersn_resp(1, 'SN00000000000004', '9.9.9.9', 1, 'NOQUERY000000001')");
  send("dir", "peersn_resp(1, 'SN00000000000004', '9.9.9.9', 1, '" + peer + "', 50)");
  settle("dir");
  uint32 cached = 0;
  loop_.run([&] { cached = ptl_peersn_cache_count(); });
  EXPECT_EQ(1u, cached);
  // Unanswered: sent again by each pass at or after 10 s, five sends in all, then -1.
  loop_.run([] { ASSERT_EQ(0, ptl_get_peersn("SILENT0000000001", on_peersn, nullptr)); });
  ASSERT_TRUE(sn_.wait_for("dir", 0));
  for (int pass = 1; pass <= 4; ++pass) {
    advance(PTL_PEERSN_REQ_TIMEOUT);
    ASSERT_TRUE(sn_.wait_for("dir", 0)) << pass;
  }
  EXPECT_EQ(3u, answer_count());
  advance(PTL_PEERSN_REQ_TIMEOUT);
  ASSERT_TRUE(eventually([] { return answer_count() == 4; }));
  EXPECT_EQ(-1, g_answers[3].err);
  // At stop a pending query is answered -2.
  loop_.run([] { ASSERT_EQ(0, ptl_get_peersn("PENDING000000001", on_peersn, nullptr)); });
  stop();
  ASSERT_EQ(5u, answer_count());
  EXPECT_EQ(-2, g_answers[4].err);
}

TEST_F(PtlSuperNode, TheCacheIsCleanedFrom200Entries) {
  for (uint32 entries : {199u, 200u}) {
    start(NET_TYPE_CELLULAR);
    loop_.run([&] {
      uint32 now = 0;
      sd_time_ms(&now);
      for (uint32 i = 0; i < entries; ++i) {
        const std::string id = "PEER" + std::to_string(100000000000u + i);
        ASSERT_EQ(0, ptl_peersn_cache_store(id.c_str(), 1, 2, now - PTL_CACHE_PEERSN_TIMEOUT));
      }
    });
    advance(PTL_CACHE_PEERSN_TIMEOUT);
    uint32 left = 0;
    loop_.run([&] { left = ptl_peersn_cache_count(); });
    EXPECT_EQ(entries == 200 ? 0u : 199u, left) << entries;
    stop();
  }
}

TEST_F(PtlSuperNode, BufferAllowanceAndLowMark) {
  g_ptl_links._data = keeping_data_row;
  start(NET_TYPE_CELLULAR, 12, 10);
  for (int i = 0; i < 12; ++i) send("stray", kMarker);
  ASSERT_TRUE(eventually([] { return rows_named("data") == 12; }));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    ASSERT_EQ(std::vector<int>{TRUE}, g_low);
  }
  // None left: a 13th datagram waits in the socket until a buffer is freed.
  send("stray", kMarker);
  loop_.run([] {});
  EXPECT_EQ(12u, rows_named("data"));
  std::vector<char *> kept;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    kept.swap(g_kept);
  }
  loop_.run([&] { ptl_free_udp_buffer(kept.back()); });
  kept.pop_back();
  ASSERT_TRUE(eventually([] { return rows_named("data") == 13; }));
  loop_.run([&] {
    for (char *b : kept) ptl_free_udp_buffer(b);
    std::lock_guard<std::mutex> guard(g_lock);
    for (char *b : g_kept) ptl_free_udp_buffer(b);
    g_kept.clear();
  });
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ((std::vector<int>{TRUE, FALSE}), g_low);
}

// Several receives stay posted on the shared socket: a burst reaches the dispatcher in the order
// it was sent, and the receives beyond the first never take the buffers under the low mark.
TEST_F(PtlSuperNode, ABurstArrivesInOrderAndTheLowMarkIsLeftAlone) {
  g_ptl_links._data = burst_row;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_burst.clear();
  }
  start(NET_TYPE_CELLULAR, 12, 10);
  const int kBurst = 60;
  for (int i = 0; i < kBurst; ++i) {
    char hex[8];
    snprintf(hex, sizeof(hex), "%02x", i);
    send("stray", "raw('3b00000012" + std::string(hex) + "')");
  }
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_burst.size() == size_t(kBurst);
  }));
  std::lock_guard<std::mutex> guard(g_lock);
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(i, g_burst[size_t(i)]) << i;
  EXPECT_TRUE(g_low.empty());
}

// The batched send call as a socket that takes only part of a batch: at most `takes` datagrams
// (all when negative), then SD_WOULD_BLOCK when `blocks`, else a short count.
struct BatchSocket {
  const char *name;
  int takes;
  bool blocks;
};
BatchSocket g_batch_socket;
std::atomic<int> g_batch_calls{0};
int32 partial_batch_send(SOCKET sock, const SD_DATAGRAM *out, uint32 count, uint32 *sent) {
  ++g_batch_calls;
  const uint32 take = g_batch_socket.takes < 0 ? count : std::min(count, uint32(g_batch_socket.takes));
  *sent = 0;
  const int32 ret = take > 0 ? sd_sendto_batch(sock, out, take, sent) : SUCCESS;
  if (ret != SUCCESS || *sent < count) return g_batch_socket.blocks ? SD_WOULD_BLOCK : ret;
  return ret;
}

// Sends gathered over a pass leave several per system call; what the socket does not take of a
// batch follows through the socket proxy. Every datagram arrives whole and in the order sent, and
// each send's done call runs once.
TEST_F(PtlSuperNode, GatheredSendsArriveWholeAndInOrderWhateverPartOfABatchTheSocketTakes) {
  const BatchSocket kCases[] = {
      {"takes all", -1, false}, {"takes 3, short", 3, false}, {"takes none, blocked", 0, true},
      {"takes 3, blocked", 3, true}};
  start();
  uint16_t rx_port = 0;
  const int rx = lumeo_test::loopback_udp_socket(1 << 20, &rx_port);
  ASSERT_LE(0, rx);
  // Only a lost datagram reaches this bound.
  const timeval lost = {60, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &lost, sizeof(lost));
  // More than one batch holds, so a full gather sends before the pass ends.
  const int kSends = 150;
  const uint32 kLen = 1440;
  std::vector<std::vector<char>> data(kSends, std::vector<char>(kLen));
  for (const BatchSocket &c : kCases) {
    SCOPED_TRACE(c.name);
    g_batch_socket = c;
    g_batch_calls = 0;
    std::vector<int> done(kSends, 0);
    for (int i = 0; i < kSends; ++i) std::fill(data[size_t(i)].begin(), data[size_t(i)].end(), char(i));
    loop_.run([&] {
      _ptl_udp_set_batch_send(partial_batch_send);
      ptl_udp_gather_sends();
      ptl_udp_gather_sends();
      for (int i = 0; i < kSends; ++i) {
        auto count = [](void *arg) { ++*static_cast<int *>(arg); };
        ptl_udp_sendto_kept(data[size_t(i)].data(), kLen, htonl(INADDR_LOOPBACK), rx_port, count,
                            &done[size_t(i)]);
      }
      // Only full gathers have gone; the inner end of a nested pair sends nothing more.
      ptl_udp_send_gathered();
      if (c.takes < 0) EXPECT_EQ(int(kSends / SD_DATAGRAMS_AT_ONCE), g_batch_calls.load());
      ptl_udp_send_gathered();
    });
    std::vector<char> got(2048);
    for (int i = 0; i < kSends; ++i) {
      const ssize_t n = recv(rx, got.data(), got.size(), 0);
      ASSERT_EQ(ssize_t(kLen), n) << i;
      ASSERT_EQ(std::vector<char>(kLen, char(i)), std::vector<char>(got.begin(), got.begin() + n)) << i;
    }
    ASSERT_TRUE(eventually([&] {
      bool all = true;
      loop_.run([&] { all = std::all_of(done.begin(), done.end(), [](int d) { return d == 1; }); });
      return all;
    }));
    loop_.run([] { _ptl_udp_set_batch_send(nullptr); });
    // Several datagrams per call: one call per full gather and one for the rest.
    if (c.takes < 0) EXPECT_EQ(int(kSends / SD_DATAGRAMS_AT_ONCE) + 1, g_batch_calls.load());
  }
  close(rx);
}

TEST_F(PtlSuperNode, WapOpensNoSocketAndStopLeavesNoDescriptor) {
  const int before = lumeo_test::open_descriptor_count();
  start(NET_TYPE_WAP);
  SOCKET s = 0;
  loop_.run([&] { s = ptl_get_global_udp_socket(); });
  EXPECT_EQ(INVALID_SOCKET, s);
  stop();
  start(NET_TYPE_WIFI);
  loop_.run([&] { s = ptl_get_global_udp_socket(); });
  EXPECT_NE(INVALID_SOCKET, s);
  stop();
  loop_.run([] {});
  EXPECT_TRUE(eventually([&] { return lumeo_test::open_descriptor_count() == before; }));
}

TEST_F(PtlSuperNode, ATakenPortMovesTheBindOn) {
  const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
  ASSERT_EQ(0, getsockname(taken, reinterpret_cast<sockaddr *>(&addr), &len));
  const uint16 port = ntohs(addr.sin_port);
  sd_set_net_type(NET_TYPE_CELLULAR);
  uint16 bound = 0;
  loop_.run([&] {
    settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
    settings_set_int_item("ptl_setting.udp_port", port);
    ASSERT_EQ(0, init_ptl_modular());
    bound = ptl_get_local_udp_port();
  });
  started_ = true;
  EXPECT_NE(port, bound);
  EXPECT_NE(0, bound);
  close(taken);
}

// Start steps that record their order and fail on request.
std::vector<std::string> g_steps;
int g_fail_at = -1;
template <int N>
int32 step_init() {
  g_steps.push_back("+" + std::to_string(N));
  return N == g_fail_at ? -7 : 0;
}
template <int N>
int32 step_uninit() {
  g_steps.push_back("-" + std::to_string(N));
  return 0;
}

TEST_F(PtlSuperNode, AFailedStartStepUndoesTheEarlierOnesInReverse) {
  PTL_START_STEP *s = g_ptl_links._steps;
  s[PTL_STEP_TCP_DEVICE] = {"tcp_device", step_init<0>, step_uninit<0>};
  s[PTL_STEP_UDT] = {"udt", step_init<1>, step_uninit<1>};
  s[PTL_STEP_ACTIVE_PUNCH_HOLE] = {"active_punch_hole", step_init<2>, step_uninit<2>};
  s[PTL_STEP_LISTENER] = {"listener", step_init<3>, step_uninit<3>};
  sd_set_net_type(NET_TYPE_CELLULAR);
  const int before = lumeo_test::open_descriptor_count();
  for (int fail = 0; fail <= 3; ++fail) {
    g_steps.clear();
    g_fail_at = fail;
    int32 ret = 0;
    loop_.run([&] {
      settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
      settings_set_int_item("ptl_setting.udp_port", 0);
      ret = init_ptl_modular();
    });
    EXPECT_EQ(-7, ret);
    std::vector<std::string> want;
    for (int i = 0; i <= fail; ++i) want.push_back("+" + std::to_string(i));
    for (int i = fail - 1; i >= 0; --i) want.push_back("-" + std::to_string(i));
    EXPECT_EQ(want, g_steps) << fail;
    loop_.run([&] { EXPECT_EQ(INVALID_SOCKET, ptl_get_global_udp_socket()); });
  }
  loop_.run([] {});
  EXPECT_TRUE(eventually([&] { return lumeo_test::open_descriptor_count() == before; }));
  g_fail_at = -1;
}

}  // namespace

}  // namespace ptl_supernode_threaded_test
