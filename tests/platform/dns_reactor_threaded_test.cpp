// The resolver thread through the loop: answers and failures kept for their lifetimes in virtual
// time, names too long for the cache, cancellation and time-out while a resolution blocks, a stop
// that leaves a lookup never answered, and the real getaddrinfo on names of /etc/hosts.
#include "platform/loop/dns_reactor.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"
#include "support/dns_guard.h"
#include "support/loop_runner.h"
#include "support/virtual_clock.h"

// Its own namespace: the tests of a folder are compiled together.
namespace dns_reactor_threaded_test {

namespace {

using lumeo_test::eventually;
using lumeo_test::LoopRunner;

struct Done {
  int32 errcode;
  uint32 count;
};

std::mutex g_lock;
// Written by the completion callback and read by the test's thread, so every access holds g_lock.
std::map<uint32, Done> g_done;  // by message id

int32 on_done(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  const uint32 count = static_cast<OP_PARA_DNS *>(info->_operation_parameter)->_ip_count;
  std::lock_guard<std::mutex> guard(g_lock);
  g_done[msgid] = {errcode, count};
  return 0;
}

// The injected resolver: counts calls, fails names starting "bad", and can hold callers on a latch.
std::atomic<int32> g_calls{0};
// g_hold keeps a caller inside the resolver, and g_inside tells the test that a caller has got
// there.
std::atomic<bool> g_hold{false};
std::atomic<bool> g_inside{false};

int32 counting_resolver(const char *host, uint32 *address) {
  ++g_calls;
  g_inside = true;
  // The hold ends by itself after 10000 sleeps of a millisecond, about ten seconds, so a test that
  // never releases it doesn't block the resolver thread for good.
  for (int i = 0; i < 10000 && g_hold.load(); ++i) usleep(1000);
  g_inside = false;
  if (strncmp(host, "bad", 3) == 0) return DNS_LOOKUP_FAILED;
  *address = htonl(0x0A000000u + uint32(strlen(host)));
  return SUCCESS;
}

class DnsReactor : public ::testing::Test {
 protected:
  DnsReactor() {
    g_calls = 0;
    g_hold = false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_done.clear();
  }
  ~DnsReactor() override { lumeo_test::resolve_only_local_names(); }

  // Posts from inside the loop through loop_.run and returns the message id that wait() looks up.
  // want is the number of addresses asked for, and the length includes the NUL. The resolver's
  // answer goes into ips, so the array must live until the lookup has ended.
  uint32 post(const std::string &host, uint32 *ips, uint32 want = 4, int32 timeout = -1) {
    OP_PARA_DNS para = {const_cast<char *>(host.c_str()), uint32(host.size() + 1), ips, want};
    MSG_INFO info = {0, 0, DEVICE_NONE, OP_DNS_PARSER, 0, &para, nullptr};
    uint32 id = 0;
    loop_.run([&] { EXPECT_EQ(SUCCESS, post_message(&info, on_done, 1, timeout, &id)); });
    return id;
  }
  // Polls until on_done has stored the result for this id. The lock is taken anew for each poll,
  // so the callback can get in between. If the result never comes, the expectation fails and a
  // zeroed Done is returned.
  Done wait(uint32 id) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> guard(g_lock);
      return g_done.count(id) > 0;
    }));
    std::lock_guard<std::mutex> guard(g_lock);
    return g_done[id];
  }
  Done resolve(const std::string &host, uint32 *ips) { return wait(post(host, ips)); }

  lumeo_test::VirtualClock clock_{9000000};
  // Members are initialised in the order they are declared, so the clock and the injected resolver
  // are in place before loop_ is constructed. Moving this line below loop_ would let the loop
  // start with another resolver.
  bool installed_ = (dns_reactor_set_resolver(counting_resolver), true);
  LoopRunner loop_;
};

TEST_F(DnsReactor, FailuresAreKeptFiveSecondsAnswersThirty) {
  uint32 ips[4] = {};
  // A fresh failure reports its error and leaves the count at the 4 asked for, while the same
  // failure from the cache reports SUCCESS with 0 addresses. After 4999 ms the cache answers and
  // calls stays at 1; 2 ms more pass the five seconds and the resolver runs again. Answers do the
  // same around 30000 ms.
  struct {
    const char *host;
    uint32 advance_ms;
    int32 errcode;
    uint32 count;
    int32 calls;
  } steps[] = {
      {"bad.example", 0, DNS_LOOKUP_FAILED, 4, 1},
      {"bad.example", 4999, SUCCESS, 0, 1},
      {"bad.example", 2, DNS_LOOKUP_FAILED, 4, 2},
      {"www.example", 0, SUCCESS, 1, 3},
      {"www.example", 29999, SUCCESS, 1, 3},
      {"www.example", 2, SUCCESS, 1, 4},
  };
  for (const auto &s : steps) {
    clock_.advance(s.advance_ms);
    // Cleared so that an answer from the cache has to write the address again to pass.
    ips[0] = 0;
    const Done d = resolve(s.host, ips);
    EXPECT_EQ(s.errcode, d.errcode) << s.host << " +" << s.advance_ms;
    EXPECT_EQ(s.count, d.count) << s.host << " +" << s.advance_ms;
    EXPECT_EQ(s.calls, g_calls.load()) << s.host << " +" << s.advance_ms;
    if (s.count == 1) {
      EXPECT_EQ(htonl(0x0A00000Bu), ips[0]);
    }
  }
}

TEST_F(DnsReactor, NameTooLongForTheCacheIsResolvedEveryTime) {
  // 196 letters and ".com" make 200 characters, hence the expected address 10.0.0.200.
  const std::string host = std::string(196, 'h') + ".com";
  uint32 ips[1] = {};
  for (int32 round = 1; round <= 2; ++round) {
    const Done d = resolve(host, ips);
    EXPECT_EQ(SUCCESS, d.errcode);
    EXPECT_EQ(1u, d.count);
    EXPECT_EQ(htonl(0x0A000000u + 200), ips[0]);
    // The count rises with each round, which shows that the first answer wasn't kept.
    EXPECT_EQ(round, g_calls.load());
  }
  const std::string longest = std::string(127, 'k');
  // The first lookup calls the resolver and the second is answered from the cache, so the two
  // calls above grow to three and not four.
  resolve(longest, ips);
  resolve(longest, ips);
  EXPECT_EQ(3, g_calls.load()) << "a name of 127 characters with its NUL still fits";
}

// The resolution runs to its end: the caller's array is written and the cache filled, while the
// loop reports the cancellation or the time-out.
TEST_F(DnsReactor, CancelAndTimeOutWhileTheResolverBlocks) {
  struct {
    const char *host;
    bool cancel;
    int32 errcode;
  } cases[] = {{"cancel.example", true, MSG_CANCELLED}, {"timeout.example", false, MSG_TIMEOUT}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    uint32 ips[2] = {};
    // Set before the post, or the resolver could finish before the test acts.
    g_hold = true;
    const int32 calls = g_calls.load();
    const uint32 id = post(c.host, ips, 2, c.cancel ? -1 : 100);
    // The cancellation or time-out must hit a lookup that is already running, not one still
    // waiting in the queue.
    ASSERT_TRUE(eventually([] { return g_inside.load(); }));
    if (c.cancel) {
      loop_.run([&] { cancel_message_by_msgid(id); });
    } else {
      // The time-out was 100 ms of virtual time, so a step of 200 passes it without a real wait.
      clock_.advance(200);
    }
    g_hold = false;
    EXPECT_EQ(c.errcode, wait(id).errcode);
    EXPECT_EQ(htonl(0x0A000000u + uint32(strlen(c.host))), ips[0]);
    ips[0] = 0;
    EXPECT_EQ(SUCCESS, resolve(c.host, ips).errcode);
    // calls was read before the first post. One more call in total means that the interrupted
    // lookup filled the cache and the second one used it.
    EXPECT_EQ(calls + 1, g_calls.load()) << "answered from the cache";
    EXPECT_EQ(htonl(0x0A000000u + uint32(strlen(c.host))), ips[0]);
  }
}

// A nameserver that never answers: the loop's stop returns while the lookup still waits, and the
// lookup, answered later, ends by itself.
std::mutex g_gate_lock;
std::condition_variable g_gate_changed;
// This flag and g_waiting are guarded by g_gate_lock, and a change to either that a waiter depends
// on is followed by a notify on g_gate_changed.
bool g_gate_open = false;
int32 g_waiting = 0;

// Announces its arrival through g_waiting, blocks until the gate opens, then announces that it is
// leaving. The test uses the first signal to know when to stop the loop and the second to know
// that the lookup is past the gate.
int32 gated_resolver(const char *, uint32 *address) {
  std::unique_lock<std::mutex> lock(g_gate_lock);
  ++g_waiting;
  g_gate_changed.notify_all();
  g_gate_changed.wait(lock, [] { return g_gate_open; });
  --g_waiting;
  g_gate_changed.notify_all();
  *address = htonl(0x0A000001u);
  return SUCCESS;
}

TEST_F(DnsReactor, StopLeavesALookupThatNeverAnswers) {
  dns_reactor_set_resolver(gated_resolver);
  g_gate_open = false;
  uint32 ips[1] = {};
  post("silent.example", ips);
  {
    std::unique_lock<std::mutex> lock(g_gate_lock);
    // Stopping earlier could catch the lookup before it reached the resolver, and the blocked case
    // would go untested.
    g_gate_changed.wait(lock, [] { return g_waiting == 1; });
  }
  std::atomic<bool> stopped{false};
  // The stop runs on its own thread so that, if it blocked, the test could still see that, open
  // the gate and end.
  std::thread stopper([&] {
    stop_asyn_frame();
    stopped = true;
  });
  // An expectation rather than an assertion: returning here would destroy a thread that hasn't
  // been joined, which ends the whole program.
  EXPECT_TRUE(eventually([&] { return stopped.load(); })) << "the stop waits for the lookup";
  {
    std::lock_guard<std::mutex> lock(g_gate_lock);
    g_gate_open = true;
    g_gate_changed.notify_all();
  }
  stopper.join();
  std::unique_lock<std::mutex> lock(g_gate_lock);
  // The lookup outlives the stop, so the test waits for it to pass the gate before it looks at the
  // array.
  g_gate_changed.wait(lock, [] { return g_waiting == 0; });
  EXPECT_EQ(0u, ips[0]) << "an abandoned lookup wrote to the caller's array";
}

TEST_F(DnsReactor, RealResolverOnLocalNames) {
  // A null resolver brings back the real one in place of the counting resolver set by the fixture.
  dns_reactor_set_resolver(nullptr);
  for (const char *host : {"localhost", "127.0.0.1"}) {
    uint32 ips[3] = {};
    const Done d = resolve(host, ips);
    EXPECT_EQ(SUCCESS, d.errcode) << host;
    EXPECT_EQ(1u, d.count) << host;
    EXPECT_EQ(htonl(INADDR_LOOPBACK), ips[0]) << host;
  }
  uint32 address = 0;
  // The test support's own resolver is called directly here, without the loop: it must refuse a
  // name that isn't local and still answer "localhost".
  EXPECT_EQ(DNS_LOOKUP_FAILED, lumeo_test::resolve_local_names_only("name.invalid", &address));
  EXPECT_EQ(SUCCESS, lumeo_test::resolve_local_names_only("localhost", &address));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), address);
}

}  // namespace

}  // namespace dns_reactor_threaded_test
