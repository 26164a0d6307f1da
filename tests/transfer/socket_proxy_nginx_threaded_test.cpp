// Real traffic through the socket proxy and its limiter: a large ffmpeg-made file from nginx on
// 127.0.0.1, at a limit in virtual time and without one.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"

namespace {

using lumeo_test::eventually;

// Fetches one file `rounds` times over one keep-alive connection, entirely from proxy callbacks on
// the loop thread, with one-shot receives of the limiter's block size.
struct Fetch {
  SOCKET sock = INVALID_SOCKET;
  std::string request;
  // Borrowed from the fixture's content_, which must outlive the fetch.
  const std::string *expect = nullptr;
  int rounds = 1;
  uint32 block = 0;
  // One buffer, resized to block in start(), serves every receive. That works because a new
  // receive is issued after the previous one's bytes have been checked.
  std::vector<char> buf;
  std::string head;
  bool in_body = false;
  uint64 body_got = 0;
  uint64 total_body = 0;
  // mismatch and bad_head record what went wrong in take(); on_received turns either of them into
  // a failed state.
  bool mismatch = false;
  std::string bad_head;
  int32 err = 0;
  std::map<uint32, uint64> per_second;  // refill period (tick / 5) -> bytes received
  // The test thread polls this while the loop thread runs the callbacks. It is stored after the
  // other results are written, so a reader that sees a non-zero state also sees those results.
  std::atomic<int> state{0};            // 0 running, 1 done, 2 failed

  void fail(int32 e) {
    err = e;
    state.store(2);
  }
  // A refusal by the call itself brings no callback to continue the chain, so it has to end the
  // fetch here. The same holds for receive().
  void send_request() {
    int32 r = socket_proxy_send(sock, request.data(), uint32(request.size()), on_sent, this);
    if (r != 0) fail(r);
  }
  void receive() {
    int32 r = socket_proxy_uncomplete_recv(sock, buf.data(), block, on_received, this);
    if (r != 0) fail(r);
  }
  // Header bytes are gathered in head until the blank line is found, which may take several
  // pieces. Whatever follows it in the same piece is already body, and later pieces are compared
  // with the file directly.
  void take(const char *data, uint32 n) {
    uint32 at = 0;
    if (!in_body) {
      head.append(data, n);
      size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) return;
      const std::string want_len = "Content-Length: " + std::to_string(expect->size()) + "\r\n";
      if (head.compare(0, 15, "HTTP/1.1 200 OK") != 0 || head.find(want_len) == std::string::npos) {
        bad_head = head.substr(0, end);
      }
      // Finds where the body starts in this piece. If 150 bytes came before and this piece has
      // 350, head holds 500; with the blank line at 246 the body part is 500 - 246 - 4 = 250
      // bytes, so it starts at 350 - 250 = 100.
      at = uint32(n - (head.size() - end - 4));
      in_body = true;
      body_got = 0;
    }
    const uint32 body_n = n - at;
    // The size test comes first so that a body longer than the file is reported without memcmp
    // reading past the end of the expected content.
    if (body_got + body_n > expect->size() ||
        memcmp(expect->data() + body_got, data + at, body_n) != 0) {
      mismatch = true;
    }
    body_got += body_n;
    total_body += body_n;
  }
  // The three static callbacks get their Fetch through the user pointer and drive the chain:
  // connected sends the request, sent starts a receive, and received either receives again or
  // sends the next request.
  static int32 on_connected(int32 err, uint32, void *user) {
    Fetch *f = static_cast<Fetch *>(user);
    if (err != 0) {
      f->fail(err);
    } else {
      f->send_request();
    }
    return 0;
  }
  static int32 on_sent(int32 err, uint32, const char *, uint32, void *user) {
    Fetch *f = static_cast<Fetch *>(user);
    if (err != 0) {
      f->fail(err);
    } else {
      f->receive();
    }
    return 0;
  }
  static int32 on_received(int32 err, uint32, char *data, uint32 n, void *user) {
    Fetch *f = static_cast<Fetch *>(user);
    if (err != 0) {
      f->fail(err);
      return 0;
    }
    SL_STATE st = {};
    sl_get_state(&st);
    // Bytes are counted against the period in which they were delivered, response headers
    // included, because the limiter charges those too.
    f->per_second[st._tick / SL_TICKS_PER_REFILL] += n;
    f->take(data, n);
    if (f->mismatch || !f->bad_head.empty()) {
      f->fail(-1);
    } else if (f->in_body && f->body_got == f->expect->size()) {
      f->in_body = false;
      f->head.clear();
      if (--f->rounds == 0) {
        f->state.store(1);
      } else {
        f->send_request();
      }
    } else {
      f->receive();
    }
    return 0;
  }
};

class ProxyFromNginx : public ::testing::Test {
 protected:
  // The server's root is the clip's own directory, so the request needs just the file name. The
  // size check matters because the test without a limit relies on 24 rounds passing a fixed byte
  // count.
  void SetUp() override {
    clip_ = lumeo_test::media_clip("transfer_20m.mkv");
    ASSERT_FALSE(clip_.empty());
    content_ = lumeo_test::read_file(clip_);
    ASSERT_GE(content_.size(), 20u * 1000 * 1000);
    lumeo_test::NginxOptions options;
    options.root = clip_.substr(0, clip_.rfind('/'));
    server_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    sd_set_net_type(NET_TYPE_WIFI);
    loop_.run([] { EXPECT_EQ(0, init_socket_proxy_module()); });
  }
  void TearDown() override {
    loop_.run([] {
      sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
      uninit_socket_proxy_module();
    });
  }
  // The block size is read from the limiter here, so a test must set its limit before calling
  // start(). f must stay alive until the fetch has ended, since the callbacks hold its address.
  void start(Fetch *f, int rounds) {
    f->expect = &content_;
    f->rounds = rounds;
    f->request = "GET /" + clip_.substr(clip_.rfind('/') + 1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    loop_.run([&] {
      f->block = sl_get_p2s_recv_block_size();
      f->buf.resize(f->block);
      ASSERT_EQ(0, socket_proxy_create(&f->sock, SOCKET_KIND_TCP));
      const SD_SOCKADDR addr = {SD_AF_INET, htons(server_->port()), htonl(INADDR_LOOPBACK)};
      ASSERT_EQ(0, socket_proxy_connect(f->sock, &addr, Fetch::on_connected, f));
    });
  }
  void close(Fetch *f) {
    loop_.run([&] { socket_proxy_close(f->sock); });
  }

  lumeo_test::VirtualClock clock_{5000000};
  lumeo_test::LoopRunner loop_;
  std::string clip_;
  std::string content_;
  std::unique_ptr<lumeo_test::NginxServer> server_;
};

TEST_F(ProxyFromNginx, LimitedTo100KBsTheFileArrivesWholeAndEverySecondStaysInBudget) {
  loop_.run([] { sl_set_speed_limit(100, SL_NO_LIMIT); });
  Fetch f;
  start(&f, 1);
  // A second's refill is the limit plus a tenth: 102400 + 10240 = 112640 bytes.
  const uint32 refill = 100 * 1024 + 100 * 1024 / 10;
  // Virtual time moves one timer period at a time, once the transfer has stopped at the limiter.
  auto parked = [&] {
    // A finished or failed fetch also ends the wait, because no further receive would then reach
    // the limiter's queue.
    if (f.state.load() != 0) return true;
    SL_STATE st = {};
    loop_.run([&] { sl_get_state(&st); });
    // A fetch has one receive out at a time, so one queued receive means the whole transfer stands
    // still until the budget is refilled.
    return st._recv_queued == 1;
  };
  // The bound stops a transfer that makes no progress. A clip of 20,000,000 bytes needs about 178
  // refills of 112640, or some 890 steps.
  for (int step = 0; step < 20000 && f.state.load() == 0; ++step) {
    ASSERT_TRUE(eventually(parked)) << "step " << step;
    clock_.advance(SL_TIMER_MS);
    // The empty call returns after the loop has run it, which gives the loop a turn at the new
    // time before the next check.
    loop_.run([] {});
  }
  ASSERT_EQ(1, f.state.load()) << "error " << f.err << " " << f.bad_head;
  EXPECT_EQ(content_.size(), f.total_body);
  SL_STATE st = {};
  loop_.run([&] { sl_get_state(&st); });
  ASSERT_EQ(49152u, f.block);
  EXPECT_GT(st._recv_blocked_passes, 0u);
  // No period may deliver more than 112640 + 49152 = 161792 bytes, so the file must spread over
  // more than its size divided by that: for 20,000,000 bytes, over more than 123 periods.
  EXPECT_GT(f.per_second.size(), content_.size() / (refill + f.block));
  for (const auto &[second, bytes] : f.per_second) {
    // The extra block allows for a receive that was let through in one period and delivered in the
    // next.
    EXPECT_LE(bytes, uint64(refill) + f.block) << "virtual second " << second;
  }
  close(&f);
  auto log = server_->wait_requests(1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(200, log[0].status);
}

TEST_F(ProxyFromNginx, WithoutALimitHundredsOfMegabytesNeverBlockAPass) {
  loop_.run([] { sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT); });
  // One refill first: the budget then holds what a second's refill gives when there is no limit.
  for (uint32 i = 0; i < SL_TICKS_PER_REFILL; ++i) {
    clock_.advance(SL_TIMER_MS);
    loop_.run([] {});
  }
  SL_STATE refilled = {};
  loop_.run([&] { sl_get_state(&refilled); });
  // Five timer periods have been counted, so exactly one refill has taken place. The clock is not
  // advanced again, and the whole transfer has to live on that one budget.
  ASSERT_EQ(SL_TICKS_PER_REFILL, refilled._tick);
  const int rounds = 24;  // more than 429,496,728 bytes inside one second
  Fetch f;
  start(&f, rounds);
  ASSERT_TRUE(eventually([&] { return f.state.load() != 0; }));
  ASSERT_EQ(1, f.state.load()) << "error " << f.err << " " << f.bad_head;
  EXPECT_EQ(uint64(rounds) * content_.size(), f.total_body);
  EXPECT_GT(f.total_body, 429496728u);
  SL_STATE st = {};
  loop_.run([&] { sl_get_state(&st); });
  EXPECT_EQ(262144u, f.block);
  EXPECT_EQ(0u, st._recv_blocked_passes);
  EXPECT_EQ(0u, st._send_blocked_passes);
  close(&f);
  auto log = server_->wait_requests(rounds);
  ASSERT_EQ(size_t(rounds), log.size());
  // nginx numbers the requests within a connection, so a last value equal to the number of rounds
  // shows that they all used the same connection.
  EXPECT_EQ(uint64(rounds), log.back().connection_requests);
}

}  // namespace
