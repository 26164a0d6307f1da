// The socket proxy and its speed limiter on the real loop: loopback listeners, the resolver seam,
// virtual time for every time-out and cache age, and the close rule across all three places a
// socket's work can wait.
#include "transfer/socket/socket_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/loop/dns_reactor.h"
#include "support/dns_guard.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/virtual_clock.h"
#include "transfer/socket/cmd_proxy.h"
#include "transfer/socket/speed_limit.h"

// Its own namespace: the tests of a folder are compiled together.
namespace socket_proxy_threaded_test {

namespace {

using lumeo_test::eventually;

// One shape for all callbacks, so tests can read completions by their position. pending is the
// count the proxy passes with the answer, for the operations of that socket still out.
struct Done {
  int32 err;
  uint32 pending;
  uint32 bytes;
  SOCKET accepted;
};

// The lock guards g_done, which callbacks fill while the test thread polls it. The helpers return
// counts and copies, so no reference into the growing vector escapes.
std::mutex g_lock;
std::vector<Done> g_done;

void record(Done d) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_done.push_back(d);
}
size_t done_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_done.size();
}
Done done_at(size_t i) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_done.at(i);
}

int32 on_connect(int32 err, uint32 pending, void *) {
  record({err, pending, 0, INVALID_SOCKET});
  return 0;
}
int32 on_send(int32 err, uint32 pending, const char *, uint32 n, void *) {
  record({err, pending, n, INVALID_SOCKET});
  return 0;
}
int32 on_recv(int32 err, uint32 pending, char *, uint32 n, void *) {
  record({err, pending, n, INVALID_SOCKET});
  return 0;
}
int32 on_recvfrom(int32 err, uint32 pending, char *, uint32 n, SD_SOCKADDR *, void *) {
  record({err, pending, n, INVALID_SOCKET});
  return 0;
}

// The resolver seam: counts calls, answers "*.test" names with loopback, fails "bad*", and can
// hold callers on a latch; other names go to the local-only resolver.
std::atomic<int32> g_calls{0};
// While this is set, callers stay inside the resolver, which keeps a name look-up out for as long
// as a test needs.
std::atomic<bool> g_hold{false};
std::atomic<bool> g_empty{false};
// This counter is not reset between tests, so a test compares it with a value it read earlier.
std::atomic<int32> g_returned{0};

// The call is counted before the latch, so a test can wait for g_calls to reach 1 and know that
// the look-up is being held.
int32 seam_resolver(const char *host, uint32 *address) {
  ++g_calls;
  // The sleep is in real time, which the virtual clock does not move. After 20000 rounds of 1 ms
  // the caller goes on even if nobody released it.
  for (int i = 0; i < 20000 && g_hold.load(); ++i) usleep(1000);
  // The destructor counts the return on every path out of the function, after the latch and the
  // answer.
  struct Count {
    ~Count() { ++g_returned; }
  } count;
  // Tested before the suffix, so that "bad-known.test" fails although it ends in ".test".
  if (strncmp(host, "bad", 3) == 0) return DNS_LOOKUP_FAILED;
  const size_t n = strlen(host);
  // More than five characters means something must stand before the suffix. For "slow.test", n is
  // 9 and the comparison starts at index 4.
  if (n > 5 && strcmp(host + n - 5, ".test") == 0) {
    if (g_empty) return DNS_LOOKUP_FAILED;
    *address = htonl(INADDR_LOOPBACK);
    return SUCCESS;
  }
  return lumeo_test::resolve_local_names_only(host, address);
}

// A listening TCP socket on 127.0.0.1, made with plain calls.
struct Listener {
  int fd = -1;
  uint16 port = 0;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. Nothing
  // accepts on its own: connections complete in the kernel's queue until a test takes them. The
  // backlog sets how many fit there.
  explicit Listener(int backlog = 16) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(fd, backlog);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

SD_SOCKADDR loopback(uint16 port) { return {SD_AF_INET, htons(port), htonl(INADDR_LOOPBACK)}; }

class SocketProxy : public ::testing::Test {
 protected:
  // Puts shared state back to a known start: no recorded answers, the seam resolver, a direct
  // network type and no local address. All of it is in place before the module is initialised on
  // the loop.
  SocketProxy() {
    g_calls = 0;
    g_hold = false;
    g_empty = false;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_done.clear();
    }
    dns_reactor_set_resolver(seam_resolver);
    sd_set_net_type(NET_TYPE_WIFI);
    sd_set_local_ip(0);
    loop_.run([] { EXPECT_EQ(0, init_socket_proxy_module()); });
  }
  // The latch opens first so that no look-up stays blocked while the module goes away. Names put
  // in the common cache by a test are removed, since that table outlives the fixture.
  ~SocketProxy() override {
    g_hold = false;
    loop_.run([] { uninit_socket_proxy_module(); });
    lumeo_test::resolve_only_local_names();
    sd_set_net_type(NET_TYPE_WIFI);
    sl_set_byte_totals_source(nullptr);
    for (int32 i = 0; i < DNS_COMMON_CACHE_SIZE; ++i) dns_common_cache_set_name(i, nullptr);
  }
  // n is the total since the list was last empty, not the number of new answers.
  void wait_done(size_t n) { ASSERT_TRUE(eventually([&] { return done_count() >= n; })) << n; }
  SOCKET make(int32 kind) {
    SOCKET s = INVALID_SOCKET;
    loop_.run([&] { EXPECT_EQ(0, socket_proxy_create(&s, kind)); });
    return s;
  }
  // A TCP socket the proxy connected to l; its connect's answer is the next one done.
  SOCKET connected_to(const Listener &l) {
    SOCKET s = make(SOCKET_KIND_TCP);
    // Taken before the connect is issued, so the helper also works when earlier answers are
    // already recorded.
    const size_t before = done_count();
    loop_.run([&] { socket_proxy_connect_by_domain(s, "127.0.0.1", l.port, on_connect, nullptr); });
    wait_done(before + 1);
    EXPECT_EQ(0, done_at(before).err);
    return s;
  }

  lumeo_test::VirtualClock clock_{5000000};
  lumeo_test::LoopRunner loop_;
};

TEST_F(SocketProxy, BadArgumentsAreRefusedWithoutCallback) {
  SOCKET s = make(SOCKET_KIND_TCP);
  SOCKET u = make(SOCKET_KIND_UDP);
  char buf[8] = {};
  const SD_SOCKADDR addr = loopback(1);
  loop_.run([&] {
    // Each call has one bad argument: a name of two characters, a null pointer or a zero length.
    // Since "ab" is refused even with a valid port and handler, such a name must not reach the
    // resolver.
    const int32 results[] = {
        socket_proxy_connect_by_domain(s, "ab", 80, on_connect, nullptr),
        socket_proxy_connect_by_domain(s, nullptr, 80, on_connect, nullptr),
        socket_proxy_connect_by_domain(s, "abc.test", 80, nullptr, nullptr),
        socket_proxy_connect(s, nullptr, on_connect, nullptr),
        socket_proxy_connect(s, &addr, nullptr, nullptr),
        socket_proxy_accept(s, nullptr, nullptr),
        socket_proxy_send(s, buf, 0, on_send, nullptr),
        socket_proxy_send(s, nullptr, 4, on_send, nullptr),
        socket_proxy_recv(s, nullptr, 4, on_recv, nullptr),
        socket_proxy_recv(s, buf, 4, nullptr, nullptr),
        socket_proxy_sendto(u, buf, 0, &addr, on_send, nullptr),
        socket_proxy_sendto(u, buf, 4, nullptr, on_send, nullptr),
        socket_proxy_sendto_by_domain(u, buf, 4, "ab", 80, on_send, nullptr),
        socket_proxy_recvfrom(u, buf, 4, nullptr, nullptr),
    };
    for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) {
      EXPECT_EQ(SOCKET_PROXY_BAD_ARGUMENT, results[i]) << i;
    }
  });
  // Thirty virtual seconds give any timer started by mistake the chance to fire before the checks
  // that nothing was called back and nothing was looked up.
  clock_.advance(30000);
  loop_.run([&] {
    socket_proxy_close(s);
    socket_proxy_close(u);
  });
  EXPECT_EQ(0u, done_count());
  EXPECT_EQ(0, g_calls.load());
}

TEST_F(SocketProxy, ConnectsByAddressAndByNameAndFailsOnClosedPort) {
  Listener l;
  SOCKET a = make(SOCKET_KIND_TCP);
  SOCKET b = make(SOCKET_KIND_TCP);
  loop_.run([&] { EXPECT_EQ(0, socket_proxy_connect_by_domain(a, "127.0.0.1", l.port, on_connect, nullptr)); });
  wait_done(1);
  EXPECT_EQ(0, done_at(0).err);
  // A numeric address is used without asking the resolver. The connection also fills in the local
  // address, which the fixture had set to 0.
  EXPECT_EQ(0, g_calls.load());
  EXPECT_EQ(htonl(INADDR_LOOPBACK), sd_get_local_ip());
  loop_.run([&] { EXPECT_EQ(0, socket_proxy_connect_by_domain(b, "localhost", l.port, on_connect, nullptr)); });
  wait_done(2);
  EXPECT_EQ(0, done_at(1).err);
  // "localhost" is not numeric, so it takes the one resolver call.
  EXPECT_EQ(1, g_calls.load());

  SOCKET c = make(SOCKET_KIND_TCP);
  // The temporary is destroyed at the end of this statement, which closes its socket. The port
  // number is real but nobody listens on it any more.
  const uint16 closed_port = Listener().port;  // released again at once
  loop_.run([&] {
    const SD_SOCKADDR addr = loopback(closed_port);
    EXPECT_EQ(0, socket_proxy_connect(c, &addr, on_connect, nullptr));
  });
  wait_done(3);
  EXPECT_EQ(ECONNREFUSED, done_at(2).err);
  loop_.run([&] {
    for (SOCKET s : {a, b, c}) socket_proxy_close(s);
  });
}

TEST_F(SocketProxy, KnownNamesAreKeptUnder30000Seconds) {
  Listener l(64);
  // Listing the name in the common cache is what makes its answer last; "other.test" is not listed
  // and serves for comparison.
  dns_common_cache_set_name(3, "known.test");
  // Each row moves the clock first, then connects, and gives the running total of resolver calls.
  // "known.test" is asked once, is still held 29999 seconds later, and is asked again at exactly
  // 30000, so the age must stay below the limit. "other.test" is asked again after 31 seconds.
  struct {
    const char *host;
    uint32 advance_ms;
    int32 calls;
  } steps[] = {
      {"known.test", 0, 1},
      {"known.test", 29999u * 1000, 1},
      {"known.test", 1000, 2},
      {"other.test", 31000, 3},
      {"other.test", 31000, 4},
  };
  std::vector<SOCKET> socks;
  size_t n = 0;
  for (const auto &st : steps) {
    clock_.advance(st.advance_ms);
    SOCKET s = make(SOCKET_KIND_TCP);
    socks.push_back(s);
    loop_.run([&] { EXPECT_EQ(0, socket_proxy_connect_by_domain(s, st.host, l.port, on_connect, nullptr)); });
    wait_done(++n);
    EXPECT_EQ(0, done_at(n - 1).err) << st.host;
    EXPECT_EQ(st.calls, g_calls.load()) << st.host << " +" << st.advance_ms;
  }
  // A failed resolution stores nothing: the name is asked again.
  dns_common_cache_set_name(4, "bad-known.test");
  // The name is listed like "known.test", so a stored failure would answer the second round.
  // Instead both rounds reach the resolver and the count goes from 4 to 6.
  for (int round = 0; round < 2; ++round) {
    clock_.advance(6000);
    SOCKET s = make(SOCKET_KIND_TCP);
    socks.push_back(s);
    loop_.run([&] { EXPECT_EQ(0, socket_proxy_connect_by_domain(s, "bad-known.test", l.port, on_connect, nullptr)); });
    wait_done(++n);
    EXPECT_EQ(DNS_LOOKUP_FAILED, done_at(n - 1).err);
  }
  EXPECT_EQ(6, g_calls.load());
  loop_.run([&] {
    for (SOCKET s : socks) socket_proxy_close(s);
  });
}

TEST_F(SocketProxy, BlockedResolutionTimesOutOrIsCancelled) {
  g_hold = true;
  SOCKET a = make(SOCKET_KIND_TCP);
  loop_.run([&] { EXPECT_EQ(0, socket_proxy_connect_by_domain(a, "slow.test", 80, on_connect, nullptr)); });
  // The clock must not move before the look-up is really inside the resolver, or the test would
  // time out a request that had not yet got there.
  ASSERT_TRUE(eventually([] { return g_calls.load() == 1; }));
  // One millisecond past the 30-second limit. The empty call after it gives the loop a turn to
  // notice.
  clock_.advance(30001);
  loop_.run([] {});
  g_hold = false;  // a time-out reaches the owner once the blocked look-up returns
  wait_done(1);
  EXPECT_EQ(MSG_TIMEOUT, done_at(0).err);
  g_hold = true;
  SOCKET b = make(SOCKET_KIND_TCP);
  uint32 pending = 0;
  // Connect, count and cancel happen in one piece of loop work, so no answer can slip in between:
  // the count must be 1, the waiting look-up.
  loop_.run([&] {
    EXPECT_EQ(0, socket_proxy_connect_by_domain(b, "slow2.test", 80, on_connect, nullptr));
    socket_proxy_peek_op_count(b, DEVICE_SOCKET_TCP, &pending);
    socket_proxy_cancel(b, DEVICE_SOCKET_TCP);
  });
  EXPECT_EQ(1u, pending);
  g_hold = false;
  wait_done(2);
  EXPECT_EQ(MSG_CANCELLED, done_at(1).err);
  // The count given to the callback no longer includes the operation being answered, so 0 tells
  // the owner that the socket is idle.
  EXPECT_EQ(0u, done_at(1).pending);
  g_hold = false;
  loop_.run([&] {
    socket_proxy_close(a);
    socket_proxy_close(b);
  });
}

// One echo connection on a plain thread; data goes through the limited send and receive.
TEST_F(SocketProxy, DataThroughTheLimiterArrivesIntactAndPeerCloseGives2249) {
  Listener l;
  // The inner loop repeats partial writes, and MSG_NOSIGNAL turns a write to a closed connection
  // into an error instead of a signal. The outer loop ends when the client shuts its sending side
  // and recv returns 0.
  std::thread echo([&] {
    int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    char buf[65536];
    for (;;) {
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = send(c, buf + off, size_t(n - off), MSG_NOSIGNAL);
        if (w <= 0) break;
        off += w;
      }
    }
    close(c);
  });
  const uint32 size = 1 << 20;
  std::vector<char> out(size), in(size);
  // The second term shifts the pattern every 251 bytes, so it does not simply repeat every 256 and
  // a lost or moved block shows up in the comparison.
  for (uint32 i = 0; i < size; ++i) out[i] = char(i * 7 + i / 251);
  SOCKET s = make(SOCKET_KIND_TCP);
  loop_.run([&] { socket_proxy_connect_by_domain(s, "127.0.0.1", l.port, on_connect, nullptr); });
  wait_done(1);
  ASSERT_EQ(0, done_at(0).err);
  // Both directions start together. A megabyte can exceed the socket buffers, and without a
  // receive the echo thread could block on its writes and stop reading.
  loop_.run([&] {
    EXPECT_EQ(0, socket_proxy_send(s, out.data(), size, on_send, nullptr));
    EXPECT_EQ(0, socket_proxy_recv(s, in.data(), size, on_recv, nullptr));
  });
  // The send and the receive may finish in either order, which does not matter here: both must
  // report no error and the full size.
  wait_done(3);
  EXPECT_EQ(0, done_at(1).err);
  EXPECT_EQ(size, done_at(1).bytes);
  EXPECT_EQ(0, done_at(2).err);
  EXPECT_EQ(size, done_at(2).bytes);
  EXPECT_TRUE(out == in);
  // A one-shot receive completes with the first bytes.
  loop_.run([&] {
    socket_proxy_send(s, out.data(), 10, on_send, nullptr);
    socket_proxy_uncomplete_recv(s, in.data(), size, on_recv, nullptr);
  });
  wait_done(5);
  EXPECT_EQ(0, done_at(4).err);
  // The fifth answer can be the send's or the receive's, and both must lie between 1 and 10 bytes
  // although the receive offered a megabyte.
  EXPECT_GE(10u, done_at(4).bytes);
  EXPECT_LT(0u, done_at(4).bytes);
  shutdown(l.fd, SHUT_RDWR);
  // Ending the sending side makes the echo thread close its end. Joining it before the next
  // receive guarantees that the peer's close has already happened.
  loop_.run([&] { shutdown(int(s), SHUT_WR); });
  echo.join();
  loop_.run([&] { socket_proxy_recv(s, in.data(), 4096, on_recv, nullptr); });
  wait_done(6);
  EXPECT_EQ(SOCKET_CLOSED_BY_PEER, done_at(5).err);
  loop_.run([&] { socket_proxy_close(s); });
}

TEST_F(SocketProxy, ReceiveTimeOutsInVirtualTime) {
  Listener l;
  // No one accepts this connection. It completes in the listener's queue and no data is ever sent,
  // so both receives can end just by time-out.
  SOCKET s = make(SOCKET_KIND_TCP);
  loop_.run([&] { socket_proxy_connect_by_domain(s, "127.0.0.1", l.port, on_connect, nullptr); });
  wait_done(1);
  char a[16], b[16];
  loop_.run([&] {
    socket_proxy_uncomplete_recv(s, a, sizeof(a), on_recv, nullptr);
    socket_proxy_recv(s, b, sizeof(b), on_recv, nullptr);
  });
  // At 9999 ms nothing may have ended. Two more milliseconds pass the 10-second limit and the
  // first answer must arrive, reporting the other receive as still pending.
  clock_.advance(9999);
  loop_.run([] {});
  EXPECT_EQ(1u, done_count());
  clock_.advance(2);
  wait_done(2);
  EXPECT_EQ(MSG_TIMEOUT, done_at(1).err);
  EXPECT_EQ(1u, done_at(1).pending);
  clock_.advance(10000);
  wait_done(3);
  EXPECT_EQ(MSG_TIMEOUT, done_at(2).err);
  EXPECT_EQ(0u, done_at(2).pending);
  loop_.run([&] { socket_proxy_close(s); });
}

TEST_F(SocketProxy, CancelReachesLimiterLoopAndResolutionThenClosesAtZero) {
  // Counted before the socket is made, so that the comparison at the end shows whether its
  // descriptor was given back.
  const int fds_before = lumeo_test::open_descriptor_count();
  g_hold = true;
  SOCKET u = make(SOCKET_KIND_UDP);
  char a[64], b[64];
  const char msg[] = "ping";
  loop_.run([&] {
    sl_set_speed_limit(1, SL_NO_LIMIT);  // budget 1024: a 64-byte receive goes, the next waits
    SD_SOCKADDR any = {SD_AF_INET, 0, htonl(INADDR_LOOPBACK)};
    // Port 0 gives the socket an address of its own, on which it can wait for datagrams.
    sd_socket_bind(u, &any);
    EXPECT_EQ(0, socket_proxy_recvfrom(u, a, sizeof(a), on_recvfrom, nullptr));
    EXPECT_EQ(0, socket_proxy_sendto_by_domain(u, msg, 4, "slow.test", 9, on_send, nullptr));
  });
  // Once the resolver has been entered, the send is known to be waiting there and not somewhere
  // earlier.
  ASSERT_TRUE(eventually([] { return g_calls.load() == 1; }));
  uint32 pending = 0;
  BOOL closed = FALSE;
  loop_.run([&] {
    SL_STATE st = {};
    sl_get_state(&st);
    // Two receive-froms: the first went to the loop, the second must wait on the budget.
    EXPECT_EQ(0, socket_proxy_recvfrom(u, b, 1024, on_recvfrom, nullptr));
    // The three operations wait in three places: the first receive on the loop, the send in the
    // look-up, and the second receive in the limiter, where 1024 - 64 = 960 bytes cannot cover its
    // 1024.
    socket_proxy_peek_op_count(u, DEVICE_SOCKET_UDP, &pending);
    // The call cancels whatever is out and reports FALSE, because the socket must stay open until
    // all three have come back.
    EXPECT_EQ(0, socket_proxy_close_when_idle(u, DEVICE_SOCKET_UDP, &closed));
  });
  EXPECT_EQ(3u, pending);
  EXPECT_FALSE(closed);
  // The timer step lets the limiter hand back its cancelled request, and opening the latch lets
  // the look-up return.
  clock_.advance(SL_TIMER_MS);
  g_hold = false;
  wait_done(3);
  std::vector<uint32> counts;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(MSG_CANCELLED, done_at(i).err) << i;
    counts.push_back(done_at(i).pending);
  }
  // The order of the three answers is not fixed, so the test asks just that one of them reported
  // nothing left.
  EXPECT_EQ(0u, *std::min_element(counts.begin(), counts.end()));
  loop_.run([&] {
    // With nothing out any more, the same call now closes the socket.
    EXPECT_EQ(0, socket_proxy_close_when_idle(u, DEVICE_SOCKET_UDP, &closed));
    sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
  });
  EXPECT_TRUE(closed);
  g_hold = false;
  // A minute later there must be no fourth answer, such as a late time-out for an operation
  // already cancelled.
  clock_.advance(60000);
  loop_.run([] {});
  EXPECT_EQ(3u, done_count());
  EXPECT_EQ(fds_before, lumeo_test::open_descriptor_count());
}

TEST_F(SocketProxy, OnlyHttpClientSocketsTakeTheWrappedRoad) {
  // Static because the lambdas below become plain function pointers and so cannot capture
  // anything. It is set again by hand for the case where the test is run more than once.
  static std::atomic<int32> routed{0};
  routed = 0;
  // The stubs count the call and report success without calling the handler, which is why the test
  // expects no completion at the end.
  SOCKET_ENCAP_ENTRIES entries = {
      [](SOCKET, const char *, uint32, SOCKET_PROXY_SEND_HANDLER, void *) { return ++routed, 0; },
      [](SOCKET, char *, uint32, SOCKET_PROXY_RECV_HANDLER, void *) { return ++routed, 0; },
      [](SOCKET, char *, uint32, SOCKET_PROXY_RECV_HANDLER, void *) { return ++routed, 0; },
  };
  socket_proxy_set_encap_entries(&entries);
  char buf[8] = {};
  loop_.run([&] {
    SOCKET w = INVALID_SOCKET;
    ASSERT_EQ(0, socket_proxy_create_http_client(&w, SOCKET_KIND_TCP));
    EXPECT_EQ(0, socket_proxy_send(w, buf, 4, on_send, nullptr));
    EXPECT_EQ(0, socket_proxy_recv(w, buf, 4, on_recv, nullptr));
    EXPECT_EQ(0, socket_proxy_uncomplete_recv(w, buf, 4, on_recv, nullptr));
    EXPECT_EQ(3, routed.load());
    uint32 queued = 0;
    // An empty limiter queue shows that these calls went to the entries instead of through the
    // speed limit.
    speed_limit_peek_op_count(w, DEVICE_SOCKET_TCP, &queued);
    EXPECT_EQ(0u, queued);
    EXPECT_EQ(0, socket_proxy_close(w));
  });
  // This also ends the use of the local table. From here on a send on such a socket has no road to
  // take and returns -1 instead of falling back to the plain one.
  socket_proxy_set_encap_entries(nullptr);
  loop_.run([&] {
    SOCKET w = INVALID_SOCKET;
    ASSERT_EQ(0, socket_proxy_create_http_client(&w, SOCKET_KIND_TCP));
    EXPECT_EQ(-1, socket_proxy_send(w, buf, 4, on_send, nullptr));
    EXPECT_EQ(0, socket_proxy_close(w));
  });
  EXPECT_EQ(3, routed.load());
  EXPECT_EQ(0u, done_count());
}

// Listening sockets on loopback ports base, base+256, ... (count of them), all or none.
struct HeldPorts {
  std::vector<int> fds;
  // A run counts when every port of it can be bound: base 20000 with count 3 means 20000, 20256
  // and 20512. One failure releases those already taken, so fds is empty after a failed try.
  bool hold(uint16 base, int count) {
    for (int k = 0; k < count; ++k) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Stored before the bind, so release() also closes the descriptor whose bind or listen
      // failed.
      fds.push_back(fd);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16(base + 256 * k));
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
        release();
        return false;
      }
    }
    return true;
  }
  void release() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
    fds.clear();
  }
  ~HeldPorts() { release(); }
};

TEST_F(SocketProxy, BindStepsThePortBy256) {
  // Find P with P, P+256 and P+512 free, hold the first two.
  HeldPorts held;
  uint16 base = 20000;
  while (base < 40000 && !held.hold(base, 3)) base += 97;
  // fds is empty here if every base tried had a taken port.
  if (held.fds.empty()) GTEST_SKIP() << "no free run of ports";
  // Frees the third port. The entry is removed as well, because release() would otherwise close
  // that number a second time, when it might belong to another socket.
  close(held.fds[2]);
  held.fds.pop_back();
  SOCKET s = make(SOCKET_KIND_TCP);
  SD_SOCKADDR addr = loopback(base);
  int32 ret = -1;
  // With base and base + 256 held, the bind must move on to base + 512 and write the port it got
  // back into addr, in network order.
  loop_.run([&] { ret = socket_proxy_bind(s, &addr); });
  held.release();
  loop_.run([&] { socket_proxy_close(s); });
  EXPECT_EQ(0, ret);
  EXPECT_EQ(base + 512, ntohs(addr._sin_port));
}

TEST_F(SocketProxy, BindTakesAFreePortWhenAllThreeAreTaken) {
  // Another engine on the machine holds the port and both steps after it.
  HeldPorts held;
  uint16 base = 21000;
  while (base < 41000 && !held.hold(base, 3)) base += 89;
  if (held.fds.empty()) GTEST_SKIP() << "no free run of ports";
  SOCKET s = make(SOCKET_KIND_TCP);
  SD_SOCKADDR addr = loopback(base);
  int32 ret = -1;
  SD_SOCKADDR bound = {};
  // The port is read twice, from the address the bind filled in and from the socket itself,
  // because the caller relies on the two being the same.
  loop_.run([&] {
    ret = socket_proxy_bind(s, &addr);
    sd_getsockname(s, &bound);
  });
  held.release();
  loop_.run([&] { socket_proxy_close(s); });
  ASSERT_EQ(0, ret);
  uint16 port = ntohs(addr._sin_port);
  EXPECT_NE(0, port);
  EXPECT_EQ(port, ntohs(bound._sin_port));
  // The ports were still held during the bind, so none of them can be the answer; the port has to
  // come from outside the three steps.
  for (int k = 0; k < 3; ++k) EXPECT_NE(base + 256 * k, port);
}

TEST_F(SocketProxy, TickRefillsAndBlockedPasses) {
  static std::atomic<uint32> recved{0};
  recved = 0xFFFFFF00u;  // the first measure crosses the 32-bit wrap
  // Replaces the source of the byte totals, so measured speed depends on this test's number and
  // not on real traffic. The fixture's destructor removes it again.
  sl_set_byte_totals_source([](uint32 *r, uint32 *s) {
    *r = recved.load();
    *s = 0;
  });
  // The module is started anew after the source is in place, so its first reading is the value
  // just below the wrap.
  loop_.run([] {
    uninit_socket_proxy_module();
    init_socket_proxy_module();
    sl_set_speed_limit(10, SL_NO_LIMIT);
  });
  // Calls the timer handler directly, five ticks to one refill, without moving the clock. The test
  // can then choose separately how much time passes.
  auto tick5 = [&] {
    loop_.run([] {
      for (int i = 0; i < 5; ++i) speed_limit_timer_handler(nullptr, MSG_TIMEOUT, 0, 0, 0);
    });
  };
  struct {
    uint32 bytes;      // received since the last measure
    uint32 speed;      // as measured over the first slot (which counts twice)
    uint32 budget;
  } steps[] = {
      {5120, 10240, 0},                  // equal to the limit: nothing next second
      {0, 0, 10240 + 1024},              // wait: the 5120 still lies in the window
  };
  // The sum wraps: 0xFFFFFF00 + 5120 becomes 4864. The difference in 32-bit arithmetic is still
  // 5120, which counts twice and gives the expected speed of 10240, equal to the limit of 10 *
  // 1024.
  recved = recved + steps[0].bytes;
  tick5();
  SL_STATE st = {};
  sl_get_state(&st);
  EXPECT_EQ(steps[0].speed, st._download_speed);
  EXPECT_EQ(steps[0].budget, st._download_budget);
  clock_.advance(3500);  // the window moves past it
  tick5();
  sl_get_state(&st);
  EXPECT_EQ(0u, st._download_speed);
  EXPECT_EQ(steps[1].budget, st._download_budget);

  // A request equal to the budget waits; after ten blocked passes it goes anyway.
  Listener l;
  SOCKET s = make(SOCKET_KIND_TCP);
  loop_.run([&] { socket_proxy_connect_by_domain(s, "127.0.0.1", l.port, on_connect, nullptr); });
  wait_done(1);
  ASSERT_EQ(0, done_at(0).err);
  std::vector<char> buf(20000);
  // The budget is 11264 and so is the request; it must be smaller to pass, so it is queued. The
  // call already makes one attempt, which is the first blocked pass.
  loop_.run([&] { EXPECT_EQ(0, socket_proxy_recv(s, buf.data(), 11264, on_recv, nullptr)); });
  sl_get_state(&st);
  EXPECT_EQ(1u, st._recv_queued);
  EXPECT_EQ(1u, st._recv_blocked);
  // Nine more passes bring the count to 10 and the request still waits. The next one lets it go
  // and sets the count back to 0.
  loop_.run([&] {
    for (int i = 0; i < 9; ++i) speed_limit_update_request();
  });
  sl_get_state(&st);
  EXPECT_EQ(1u, st._recv_queued);
  EXPECT_EQ(10u, st._recv_blocked);
  loop_.run([&] { speed_limit_update_request(); });
  sl_get_state(&st);
  EXPECT_EQ(0u, st._recv_queued);
  EXPECT_EQ(0u, st._recv_blocked);
  EXPECT_EQ(11264u, st._download_budget);  // a forced release leaves the budget as it was

  // A cancelled head completes with -2 and its requested length.
  loop_.run([&] {
    // The first cancel is for the forced receive, now on the loop. The new one asks for 12000,
    // more than the budget of 11264, so it is still in the limiter's queue when it is cancelled.
    socket_proxy_cancel(s, DEVICE_SOCKET_TCP);
    EXPECT_EQ(0, socket_proxy_recv(s, buf.data(), 12000, on_recv, nullptr));
    socket_proxy_cancel(s, DEVICE_SOCKET_TCP);
    speed_limit_update_request();
  });
  wait_done(3);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(MSG_CANCELLED, done_at(i).err);
  // The two cancelled receives come back from different places and in no fixed order, so either
  // answer may carry the 12000.
  bool saw_length = done_at(1).bytes == 12000 || done_at(2).bytes == 12000;
  EXPECT_TRUE(saw_length);
  loop_.run([&] { socket_proxy_close(s); });
}

// A receive is charged what arrived: the rest of its charge goes back to the budget, unless the
// budget it came from was refilled while it waited.
TEST_F(SocketProxy, AReceiveIsChargedWhatArrived) {
  Listener l;
  SOCKET s = connected_to(l);
  // The test holds the other end with plain calls, so it decides exactly how many bytes arrive.
  const int peer = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::vector<char> buf(50000);
  const std::vector<char> out(700, 'x');
  SL_STATE st = {};
  loop_.run([&] {
    sl_set_speed_limit(100, SL_NO_LIMIT);
    EXPECT_EQ(0, socket_proxy_uncomplete_recv(s, buf.data(), 50000, on_recv, nullptr));
    sl_get_state(&st);
  });
  // The full buffer size is charged when the receive starts: 102400 - 50000 = 52400 is left.
  EXPECT_EQ(102400u - 50000, st._download_budget);
  ASSERT_EQ(700, write(peer, out.data(), 700));
  wait_done(2);
  ASSERT_EQ(0, done_at(1).err);
  EXPECT_EQ(700u, done_at(1).bytes);
  loop_.run([&] { sl_get_state(&st); });
  // With 700 bytes delivered, the unused 49300 go back and the budget is 101700.
  EXPECT_EQ(102400u - 700, st._download_budget);

  loop_.run([&] { EXPECT_EQ(0, socket_proxy_uncomplete_recv(s, buf.data(), 50000, on_recv, nullptr)); });
  // A whole refill period passes while the second receive is out, so the budget is set to 102400 +
  // 10240 whatever had been charged before.
  clock_.advance(SL_TIMER_MS * SL_TICKS_PER_REFILL);
  loop_.run([] {});
  loop_.run([&] { sl_get_state(&st); });
  EXPECT_EQ(102400u + 10240, st._download_budget);
  ASSERT_EQ(300, write(peer, out.data(), 300));
  wait_done(3);
  EXPECT_EQ(300u, done_at(2).bytes);
  loop_.run([&] { sl_get_state(&st); });
  // The unused 49700 of this receive are not added, because its charge belonged to the earlier
  // budget. Adding them would lift the new budget above one refill.
  EXPECT_EQ(102400u + 10240, st._download_budget);
  close(peer);
  loop_.run([&] { socket_proxy_close(s); });
}

// A datagram goes out in the call while nothing of its socket waits; one that waits is read in the
// call and charged what arrived, unless the budget cannot cover the buffer: a queued receive takes
// it then.
TEST_F(SocketProxy, DatagramsGoAndComeInTheCallAndAreChargedWhatArrived) {
  SOCKET u = make(SOCKET_KIND_UDP);
  SD_SOCKADDR at = loopback(0);
  std::vector<char> buf(1600);
  const char msg[8] = {'d', 'a', 't', 'a', 'g', 'r', 'a', 'm'};
  uint32 got = 0;
  SD_SOCKADDR from = {};
  SL_STATE st = {};
  loop_.run([&] {
    ASSERT_EQ(0, socket_proxy_bind(u, &at));
    // The bind asked for port 0. Reading the address back gives the real port, so the socket can
    // send datagrams to itself.
    ASSERT_EQ(0, sd_getsockname(u, &at));
    sl_set_speed_limit(100, SL_NO_LIMIT);
    // Nothing has been sent yet, so the call reports that it would block. The later check of the
    // budget shows that this try cost nothing.
    EXPECT_EQ(SD_WOULD_BLOCK, socket_proxy_recvfrom_now(u, buf.data(), 1600, &got, &from));
    EXPECT_EQ(0, socket_proxy_sendto(u, msg, 8, &at, on_send, nullptr));
    // The send's callback has already run inside the call, before the loop got another turn.
    EXPECT_EQ(1u, done_count());
    EXPECT_EQ(SUCCESS, socket_proxy_recvfrom_now(u, buf.data(), 1600, &got, &from));
    sl_get_state(&st);
  });
  EXPECT_EQ(0, done_at(0).err);
  EXPECT_EQ(8u, done_at(0).bytes);
  EXPECT_EQ(8u, got);
  EXPECT_EQ(0, memcmp(msg, buf.data(), 8));
  EXPECT_EQ(at._sin_port, from._sin_port);
  // The 1600-byte buffer had to fit the budget, but just the 8 bytes that arrived are taken from
  // it.
  EXPECT_EQ(102400u - 8, st._download_budget);

  loop_.run([&] {
    sl_set_speed_limit(1, SL_NO_LIMIT);
    EXPECT_EQ(0, socket_proxy_sendto(u, msg, 8, &at, on_send, nullptr));
    // A limit of 1 gives a budget of 1024, less than the 1600-byte buffer. The datagram is left
    // where it is and nothing is charged, so the budget checked below is still 1024.
    EXPECT_EQ(SOCKET_PROXY_RECV_LIMITED, socket_proxy_recvfrom_now(u, buf.data(), 1600, &got, &from));
    sl_get_state(&st);
    EXPECT_EQ(1024u, st._download_budget);
    // The buffer of 1000 fits the 1024, so this receive passes and picks up the datagram that was
    // refused above.
    EXPECT_EQ(0, socket_proxy_recvfrom(u, buf.data(), 1000, on_recvfrom, nullptr));
  });
  // Two sends and the queued receive make three answers; the receives made in the call do not
  // report through a callback.
  wait_done(3);
  EXPECT_EQ(0, done_at(2).err);
  EXPECT_EQ(8u, done_at(2).bytes);
  loop_.run([&] {
    sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
    socket_proxy_close(u);
  });
}

// The timer comes late on a busy loop; the refill still keeps to the clock's second: one call a
// second late counts the ticks it missed.
TEST_F(SocketProxy, ATimerThatComesLateStillRefillsOnTheSecond) {
  Listener l;
  SOCKET s = connected_to(l);
  std::vector<char> buf(5000);
  SL_STATE st = {};
  // Nothing is sent: the receive waits in the loop and holds its charge.
  loop_.run([&] {
    sl_set_speed_limit(10, SL_NO_LIMIT);
    EXPECT_EQ(0, socket_proxy_recv(s, buf.data(), 5000, on_recv, nullptr));
    sl_get_state(&st);
  });
  // The charge is visible in the budget, 10240 - 5000 = 5240, so the later refill cannot be
  // mistaken for an untouched value.
  EXPECT_EQ(10240u - 5000, st._download_budget);
  const uint32 tick = st._tick;
  // All five timer periods pass in one jump, as if the loop had been busy. The missed ticks must
  // be added, or the refill would come five timer calls later.
  clock_.advance(SL_TIMER_MS * SL_TICKS_PER_REFILL);
  loop_.run([] {});
  loop_.run([&] { sl_get_state(&st); });
  EXPECT_GE(st._tick, tick + SL_TICKS_PER_REFILL);
  // The budget is set to the limit plus a tenth, 11264, and not raised by the 5000 still out.
  EXPECT_EQ(10240u + 1024, st._download_budget);
  // The receive uses this test's buffer, so its cancelled answer is awaited before the buffer and
  // the socket go away.
  loop_.run([&] { socket_proxy_cancel(s, DEVICE_SOCKET_TCP); });
  wait_done(2);
  loop_.run([&] { socket_proxy_close(s); });
}

TEST_F(SocketProxy, NoLimitNeverBlocksAPass) {
  SOCKET s = make(SOCKET_KIND_TCP);
  std::vector<char> buf(1 << 20);
  loop_.run([&] {
    sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
    // 600 requests of 1 MiB ask for 629145600 bytes with no refill in between, and still none may
    // stay in the limiter.
    for (int i = 0; i < 600; ++i) socket_proxy_recv(s, buf.data(), uint32(buf.size()), on_recv, nullptr);
  });
  SL_STATE st = {};
  sl_get_state(&st);
  EXPECT_EQ(0u, st._recv_queued);
  EXPECT_EQ(0u, st._recv_blocked_passes);
  loop_.run([&] { socket_proxy_cancel(s, DEVICE_SOCKET_TCP); });
  // Every cancelled receive must answer once. They share one buffer, which has to live until the
  // last of them is back.
  wait_done(600);
  loop_.run([&] { socket_proxy_close(s); });
}

TEST_F(SocketProxy, UninitDropsQueuedRequestsAndResolutionsSilently) {
  g_hold = true;
  SOCKET s = make(SOCKET_KIND_TCP);
  SOCKET t = make(SOCKET_KIND_TCP);
  char buf[4096];
  loop_.run([&] {
    // Both budgets are 1024, so the receive and the send of 2000 bytes stay in the limiter's
    // queues. The connect below waits in the resolver instead, which gives uninit both kinds of
    // work to drop.
    sl_set_speed_limit(1, 1);
    socket_proxy_recv(s, buf, 2000, on_recv, nullptr);
    socket_proxy_send(s, buf, 2000, on_send, nullptr);
    EXPECT_EQ(0, socket_proxy_connect_by_domain(t, "slow.test", 80, on_connect, nullptr));
  });
  ASSERT_TRUE(eventually([] { return g_calls.load() == 1; }));
  loop_.run([] { uninit_socket_proxy_module(); });
  // Read after uninit and before the latch opens, so the next wait is for this very look-up to
  // return.
  const int32 returned = g_returned.load();
  g_hold = false;
  ASSERT_TRUE(eventually([&] { return g_returned.load() > returned; }));
  // The answer reaches the loop some time after the look-up returns, when the reactor's thread runs.
  EXPECT_TRUE(eventually([&] {
    // Starts at 1 so that the check cannot succeed unless the proxy's own count was read.
    uint32 out = 1;
    loop_.run([&] { out = socket_proxy_lookups_out(); });
    return out == 0;
  }));
  // A minute of virtual time and two turns of the loop give any forgotten request its chance to
  // answer; none may.
  clock_.advance(60000);
  loop_.run([] {});
  loop_.run([] {});
  EXPECT_EQ(0u, done_count());
  EXPECT_EQ(-1, fcntl(int(t), F_GETFD)) << "a socket waiting on a name is closed";
  // Uninit dropped the requests of s but left the socket to its owner. The module is then started
  // and stopped three times, and left started because the fixture's destructor stops it once more.
  loop_.run([&] {
    socket_proxy_close(s);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(0, init_socket_proxy_module());
      EXPECT_EQ(0, uninit_socket_proxy_module());
    }
    init_socket_proxy_module();
  });
}

TEST_F(SocketProxy, CommandProxiesFollowTheCloseRule) {
  // Builds a proxy by hand, with both buffers and one entry in each list allocated separately, so
  // that destroying it has something of every kind to free.
  auto make_proxy = [&](int32 state, SOCKET sock) {
    void *mem = nullptr;
    sd_malloc(sizeof(CMD_PROXY), &mem);
    CMD_PROXY *p = static_cast<CMD_PROXY *>(mem);
    memset(p, 0, sizeof(*p));
    p->_device_type = DEVICE_SOCKET_TCP;
    p->_state = state;
    p->_sock = sock;
    list_init(&p->_cmd_list);
    list_init(&p->_recv_list);
    sd_malloc(32, reinterpret_cast<void **>(&p->_data_buffer));
    sd_malloc(64, reinterpret_cast<void **>(&p->_recv_buffer));
    void *cmd = nullptr;
    sd_malloc(sizeof(CMD_PROXY_CMD), &cmd);
    sd_malloc(16, reinterpret_cast<void **>(&static_cast<CMD_PROXY_CMD *>(cmd)->_data));
    list_push(&p->_cmd_list, cmd);
    void *rec = nullptr;
    sd_malloc(sizeof(CMD_PROXY_RECV_RECORD), &rec);
    sd_malloc(16, reinterpret_cast<void **>(&static_cast<CMD_PROXY_RECV_RECORD *>(rec)->_text));
    list_push(&p->_recv_list, rec);
    return p;
  };
  char buf[16];
  // While an operation is out, the first destroy must leave the proxy allocated in the closing
  // state, and a proxy already closing stays there. A running proxy with nothing out and a closed
  // one are freed at once.
  struct {
    int32 state;
    bool pending;
    int32 state_after;  // 0: freed
  } cases[] = {
      {CMD_PROXY_STATE_CONNECTING, true, CMD_PROXY_STATE_CLOSING},
      {CMD_PROXY_STATE_RUNNING, true, CMD_PROXY_STATE_CLOSING},
      {CMD_PROXY_STATE_RECEIVING, true, CMD_PROXY_STATE_CLOSING},
      {CMD_PROXY_STATE_CLOSING, false, CMD_PROXY_STATE_CLOSING},
      {CMD_PROXY_STATE_RUNNING, false, 0},
      {CMD_PROXY_STATE_CLOSED, false, 0},
  };
  size_t callbacks = 0;
  for (const auto &c : cases) {
    SOCKET s = make(SOCKET_KIND_TCP);
    loop_.run([&] {
      if (c.pending) {
        // With a limit of 0 the budget covers nothing, so the receive stays in the limiter and the
        // socket counts as busy.
        sl_set_speed_limit(0, SL_NO_LIMIT);
        socket_proxy_recv(s, buf, sizeof(buf), on_recv, nullptr);
      }
      CMD_PROXY *p = make_proxy(c.state, c.state == CMD_PROXY_STATE_CLOSED ? INVALID_SOCKET : s);
      EXPECT_EQ(0, cmd_proxy_destroy(p));
      // Just a proxy that is expected to survive may be looked at here. In the other cases the
      // memory has been freed and p must not be touched.
      if (c.state_after != 0) {
        EXPECT_EQ(c.state_after, p->_state) << c.state;
        // The operation belongs to the test's socket, so the test plays the part of its last
        // answer: it marks the proxy closed, takes the socket away from it and destroys it for
        // good.
        p->_state = CMD_PROXY_STATE_CLOSED;
        p->_sock = INVALID_SOCKET;
        cmd_proxy_destroy(p);
      }
      // Closes the sockets that the destroy did not. For a running proxy with nothing out the
      // destroy has closed it, and a second close could hit a descriptor reused by someone else.
      if (c.state == CMD_PROXY_STATE_CLOSED || c.state_after != 0) socket_proxy_close(s);
      if (!c.pending) {
        EXPECT_EQ(-1, fcntl(int(s), F_GETFD)) << c.state;
      }
    });
    if (c.pending) {
      // A timer step lets the limiter return the cancelled receive, whose buffer is shared by the
      // cases, before the next case starts.
      clock_.advance(SL_TIMER_MS);
      wait_done(++callbacks);
      EXPECT_EQ(MSG_CANCELLED, done_at(callbacks - 1).err);
    }
  }
  loop_.run([] {
    sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
    init_cmd_proxy_module();
    EXPECT_EQ(0u, list_size(cmd_proxy_list()));
    uninit_cmd_proxy_module();
  });
}

}  // namespace

namespace {

// Connects to the listener until its accept queue is full: the last socket's connect then stays in
// progress (the kernel drops its handshake). All are closed by the destructor.
struct FullBacklog {
  // The connections stay open as long as the object lives, which is what keeps the queue full.
  std::vector<int> fds;
  bool full = false;
  explicit FullBacklog(uint16 port) {
    for (int i = 0; i < 64 && !full; ++i) {
      // Non-blocking, so that a connect the kernel does not answer returns at once instead of
      // holding up the test.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
      fds.push_back(fd);
      pollfd p = {fd, POLLOUT, 0};
      // A completed connect makes the socket writable. If poll finds nothing within 300 ms the
      // handshake was not finished, which is the sign that the queue is full. A test skips if 64
      // connections do not get that far.
      full = poll(&p, 1, 300) == 0;
    }
  }
  ~FullBacklog() {
    for (int fd : fds) close(fd);
  }
};

// Points the WAP gateway at a loopback port for one test.
struct GatewayAt {
  // The complete facts are kept here, so the destructor can put back every field and not just the
  // three changed.
  SD_HOST_FACTS saved = {};
  explicit GatewayAt(uint16 port) {
    sd_get_host_facts(&saved);
    SD_HOST_FACTS facts = saved;
    facts._wap_probe_ip = htonl(INADDR_LOOPBACK);
    facts._wap_default_ip = htonl(INADDR_LOOPBACK);
    facts._wap_port = port;
    sd_set_host_facts(&facts);
    // The cached results are dropped after each change of the facts; otherwise a gateway found
    // earlier would still be used.
    sd_reset_net_caches();
  }
  ~GatewayAt() {
    sd_set_host_facts(&saved);
    sd_reset_net_caches();
  }
};

// The port the kernel chose for this end, in host order, which is how the listener's side sees the
// connection.
uint16 local_port(SOCKET s) {
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  getsockname(int(s), reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

// Peer ports of every connection waiting in the listener's queue.
std::vector<uint16> accept_all(int listen_fd) {
  std::vector<uint16> ports;
  // Runs until accept4 reports an error, so the listening socket must already be non-blocking. The
  // flag passed here applies to the accepted sockets and would not stop the last call from
  // waiting.
  for (;;) {
    sockaddr_in a = {};
    socklen_t len = sizeof(a);
    int c = accept4(listen_fd, reinterpret_cast<sockaddr *>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) break;
    ports.push_back(ntohs(a.sin_port));
    close(c);
  }
  return ports;
}

}  // namespace

namespace {

TEST_F(SocketProxy, ConnectWaitsOnAFullBacklogUntilItsTimeOut) {
  Listener l(0);
  // The queue is filled before the proxy connects, so its handshake gets no answer and the connect
  // can end by time-out alone.
  FullBacklog filler(l.port);
  if (!filler.full) GTEST_SKIP() << "the kernel kept accepting into the queue";
  SOCKET s = make(SOCKET_KIND_TCP);
  loop_.run([&] {
    const SD_SOCKADDR addr = loopback(l.port);
    EXPECT_EQ(0, socket_proxy_connect(s, &addr, on_connect, nullptr));
  });
  // One millisecond short of the limit there must be no answer. Two more go past it.
  clock_.advance(SOCKET_PROXY_CONNECT_TIMEOUT - 1);
  loop_.run([] {});
  EXPECT_EQ(0u, done_count());
  clock_.advance(2);
  wait_done(1);
  EXPECT_EQ(MSG_TIMEOUT, done_at(0).err);
  EXPECT_EQ(0u, done_at(0).pending);
  loop_.run([&] { socket_proxy_close(s); });
}

TEST_F(SocketProxy, WapNetworksConnectThroughTheGatewayWithoutResolving) {
  Listener gateway(16);
  GatewayAt at(gateway.port);
  // Set after the gateway facts are in place, so the first connect under this type already finds
  // the test's own listener.
  sd_set_net_type(NET_TYPE_WAP);
  SOCKET a = make(SOCKET_KIND_TCP);
  SOCKET b = make(SOCKET_KIND_TCP);
  loop_.run([&] {
    // The address comes from a range reserved for documentation, so a connect that ignored the
    // gateway could not succeed there.
    const SD_SOCKADDR far = {SD_AF_INET, htons(80), inet_addr("192.0.2.7")};
    EXPECT_EQ(0, socket_proxy_connect(a, &far, on_connect, nullptr));
  });
  wait_done(1);
  EXPECT_EQ(0, done_at(0).err);
  loop_.run([&] { EXPECT_EQ(0, socket_proxy_connect_by_domain(b, "far-away.test", 80, on_connect, nullptr)); });
  wait_done(2);
  EXPECT_EQ(0, done_at(1).err);
  // Neither connect asked the resolver, not even the one by name: the connection goes to the
  // gateway, so the name is not needed here.
  EXPECT_EQ(0, g_calls.load());

  // accept_all() stops at the first failed accept, which an empty queue gives just on a
  // non-blocking listener.
  fcntl(gateway.fd, F_SETFL, O_NONBLOCK);
  std::vector<uint16> peers = accept_all(gateway.fd);
  for (SOCKET s : {a, b}) {
    // Each socket's own port must be among the peers, which proves that both reached the gateway.
    // Further peers are allowed, since looking for the gateway may connect to it as well.
    EXPECT_NE(peers.end(), std::find(peers.begin(), peers.end(), local_port(s))) << "socket " << s;
  }
  loop_.run([&] {
    socket_proxy_close(a);
    socket_proxy_close(b);
  });
}

TEST_F(SocketProxy, GatewayThatNeverAcceptsTimesOutAt16000) {
  Listener gateway(0);
  GatewayAt at(gateway.port);
  sd_set_net_type(NET_TYPE_WAP);
  sd_get_proxy(nullptr, nullptr);  // the probe runs while the queue still has room
  FullBacklog filler(gateway.port);
  if (!filler.full) GTEST_SKIP() << "the kernel kept accepting into the queue";
  SOCKET s = make(SOCKET_KIND_TCP);
  loop_.run([&] { EXPECT_EQ(0, socket_proxy_connect_by_domain(s, "far-away.test", 80, on_connect, nullptr)); });
  // Checked like the direct connect, one millisecond before the limit and one after, but against
  // the gateway's own time-out.
  clock_.advance(SOCKET_PROXY_GATEWAY_TIMEOUT - 1);
  loop_.run([] {});
  EXPECT_EQ(0u, done_count());
  clock_.advance(2);
  wait_done(1);
  EXPECT_EQ(MSG_TIMEOUT, done_at(0).err);
  EXPECT_EQ(0, g_calls.load());
  loop_.run([&] { socket_proxy_close(s); });
}

// Operations cancelled (or still waiting) when the module goes away come back to the loop later;
// their records must still be valid then, and nobody is called back after uninit.
TEST_F(SocketProxy, UninitWithOperationsStillOnTheLoop) {
  Listener l(16);
  Listener gateway(16);
  GatewayAt at(gateway.port);
  SOCKET conn = make(SOCKET_KIND_TCP);
  SOCKET reader = make(SOCKET_KIND_TCP);
  SOCKET wap = make(SOCKET_KIND_TCP);
  SOCKET lis = make(SOCKET_KIND_TCP);
  loop_.run([&] {
    const SD_SOCKADDR addr = loopback(l.port);
    EXPECT_EQ(0, socket_proxy_connect(reader, &addr, on_connect, nullptr));
  });
  wait_done(1);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // The reader's connect has been answered. Dropping that entry lets the final check demand a
    // count of zero.
    g_done.clear();
  }
  // The reader's receive may still refer to this buffer after the uninit, so it has to live until
  // no operation is left.
  char buf[64];
  loop_.run([&] {
    SD_SOCKADDR any = loopback(0);
    EXPECT_EQ(0, socket_proxy_bind(lis, &any));
    EXPECT_EQ(0, socket_proxy_listen(lis, 4));
    // The accept handler has another signature, so a small lambda passes its answer on to the same
    // list as the connects.
    EXPECT_EQ(0, socket_proxy_accept(lis, [](int32 e, uint32 p, SOCKET, void *) { return on_connect(e, p, nullptr); },
                                     nullptr));
    const SD_SOCKADDR addr = loopback(l.port);
    EXPECT_EQ(0, socket_proxy_connect(conn, &addr, on_connect, nullptr));
    EXPECT_EQ(0, socket_proxy_recv_browser(reader, buf, sizeof(buf), on_recv, nullptr));
    // The network type is changed around this one connect, so it takes the gateway road while the
    // others stay direct.
    sd_set_net_type(NET_TYPE_WAP);
    EXPECT_EQ(0, socket_proxy_connect(wap, &addr, on_connect, nullptr));
    sd_set_net_type(NET_TYPE_WIFI);
    socket_proxy_cancel(conn, DEVICE_SOCKET_TCP);
    socket_proxy_cancel(reader, DEVICE_SOCKET_TCP);
    socket_proxy_cancel(wap, DEVICE_SOCKET_TCP);
    // The uninit follows the cancels in the same piece of loop work, so none of the cancelled
    // operations has come back yet. The accept is not cancelled at all and is still waiting.
    EXPECT_EQ(0, uninit_socket_proxy_module());
  });
  loop_.run([] {});
  loop_.run([&] {
    // A fresh module while the listener's accept is still out on the loop.
    EXPECT_EQ(0, init_socket_proxy_module());
    EXPECT_EQ(0, uninit_socket_proxy_module());
    EXPECT_EQ(0, init_socket_proxy_module());
    // The accept was started under the first module and is cancelled under a later one, so its
    // record has to survive the restarts in between.
    socket_proxy_cancel(lis, DEVICE_SOCKET_TCP);
  });
  // A cancelled operation comes back to the loop when the loop gets to it; only then is its
  // record (from the first module's pools) given back.
  EXPECT_TRUE(eventually([&] {
    // The sum covers all four sockets, and 0 means that every operation has come back and given up
    // its record.
    uint32 left = 0;
    loop_.run([&] {
      for (SOCKET s : {conn, reader, wap, lis}) {
        uint32 n = 0;
        socket_proxy_peek_op_count(s, DEVICE_SOCKET_TCP, &n);
        left += n;
      }
    });
    return left == 0;
  }));
  EXPECT_EQ(0u, done_count());
  // The sockets are closed once nothing refers to them any more. Until then the loop could still
  // be waiting on their descriptors.
  loop_.run([&] {
    for (SOCKET s : {conn, reader, wap, lis}) socket_proxy_close(s);
  });
}

}  // namespace

}  // namespace socket_proxy_threaded_test
