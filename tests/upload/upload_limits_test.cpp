// The upload server under idle, crowded and hostile clients: virtual-time idle closing, the
// connection ceilings, malformed bytes and resets, and real browsers and load tools.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reception_support.h"
#include "support/descriptor_limit.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/virtual_clock.h"
#include "upload/http_service.h"
#include "upload_support.h"

using namespace upload_test;
using lumeo_test::run_command;
using lumeo_test::shell_quote;

namespace {

class UploadLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_set_server_ip(nullptr);
    bundle_.put("index.html", "<html>upload page</html>\n");
  }
  int start() {
    int port = bundle_.start_server();
    EXPECT_GT(port, 0);
    return port;
  }
  // A reply on a fresh connection: every earlier byte the server had is handled by then.
  void probe(int port) {
    ASSERT_NE(round_trip(port, "GET / HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
  }

  ConfigGuard guard_;
  Bundle bundle_;
};

// Silent connections close after 60 virtual seconds; a head must be whole within 60 seconds of the
// accept, however its bytes trickle in.
TEST_F(UploadLimitsTest, SilentConnectionsCloseAfterSixtyVirtualSeconds) {
  lumeo_test::VirtualClock clock;
  int port = start();
  int silent = connect_to("127.0.0.1", port);
  ASSERT_GE(silent, 0);
  int drip = connect_to("127.0.0.1", port);
  ASSERT_GE(drip, 0);
  int late = connect_to("127.0.0.1", port);
  ASSERT_GE(late, 0);
  probe(port);  // all three were accepted before the probe

  // The drip-fed head: a header line every 20 virtual seconds, never its end.
  ASSERT_TRUE(send_all(drip, "GET / HTTP/1.0\r\n"));
  for (int i = 0; i < 2; ++i) {
    probe(port);
    clock.advance(20000);
    ASSERT_TRUE(send_all(drip, "X-Drip: " + std::to_string(i) + "\r\n"));
  }
  probe(port);
  clock.advance(19000);  // 59 s after the accept
  probe(port);
  EXPECT_FALSE(has_pending_input(silent));
  EXPECT_FALSE(has_pending_input(drip));
  // A head that comes whole within its time is served, however late.
  ASSERT_TRUE(send_all(late, "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_NE(read_to_close(late).find("200 OK"), std::string::npos);
  close(late);

  clock.advance(2000);  // 61 s: the drip's last line came 1 s ago
  ASSERT_TRUE(send_all(drip, "X-Drip: 2\r\n"));
  probe(port);
  EXPECT_EQ(read_to_close(silent), "");
  EXPECT_EQ(read_to_close(drip), "");
  close(silent);
  close(drip);
  ASSERT_EQ(http_stop_server(), 0);
}

// Descriptor numbers above max_connections get the 503; sockets from 1024 up are served as any.
TEST_F(UploadLimitsTest, ConnectionCeilings) {
  StderrCapture err(bundle_.root() + "/stderr.txt");
  g_tarn_config.max_connections = 40;
  int port = start();
  std::vector<int> fillers;
  while (true) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd > 45) {
      close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  std::string reply = round_trip(port, "GET / HTTP/1.0\r\n\r\n");
  const std::string page =
      "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service "
      "Unavailable</H1>\nThere are too many connections in use right now.\r\nPlease try again "
      "later.\r\n</BODY></HTML>\n";
  EXPECT_EQ(reply.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << reply;
  EXPECT_NE(header_of(reply).find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(body_of(reply), page);
  for (int fd : fillers) close(fd);
  fillers.clear();
  probe(port);
  ASSERT_EQ(http_stop_server(), 0);

  g_tarn_config.max_connections = 0;
  lumeo_test::SoftDescriptorLimit raised(4096);
  ASSERT_TRUE(raised.ok());
  port = start();
  lumeo_test::HeldDescriptors held;
  ASSERT_TRUE(held.up_to(1100));
  int client = connect_to("127.0.0.1", port);
  ASSERT_GE(client, 1024);
  send_all(client, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(read_to_close(client).find("200 OK"), std::string::npos);
  close(client);
  held.release();
  probe(port);
  ASSERT_EQ(http_stop_server(), 0);
}

// One address holds at most 32 connections; the next gets the 503, other addresses are served,
// and a connection that ends gives its place back.
TEST_F(UploadLimitsTest, OneAddressHoldsAtMostItsShare) {
  int port = start();
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(connect_to("127.0.0.1", port, "127.0.0.3"));
    ASSERT_GE(held.back(), 0);
  }
  probe(port);
  std::string reply = round_trip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1", false, "127.0.0.3");
  EXPECT_EQ(reply.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << reply;
  EXPECT_NE(round_trip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1", false, "127.0.0.2").find("200 OK"),
            std::string::npos);
  for (int fd : held) EXPECT_FALSE(has_pending_input(fd));
  // The server has freed the record once it closes its side.
  shutdown(held.back(), SHUT_WR);
  EXPECT_EQ(read_to_close(held.back()), "");
  close(held.back());
  held.pop_back();
  reply = round_trip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1", false, "127.0.0.3");
  EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
  for (int fd : held) close(fd);
  ASSERT_EQ(http_stop_server(), 0);
}

// A full descriptor table rests accepting: one console line, no spin, requests already accepted
// are still served, and the waiting connection is taken once descriptors come back.
TEST_F(UploadLimitsTest, AFullDescriptorTableRestsAccepting) {
  StderrCapture err(bundle_.root() + "/stderr.txt");
  // Read through a descriptor opened now: a full table opens nothing.
  const int log_fd = open((bundle_.root() + "/stderr.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(log_fd, 0);
  auto log_text = [&] {
    fflush(stderr);
    std::string out(1 << 20, '\0');
    ssize_t n = pread(log_fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  };
  int port = start();
  std::vector<int> accepted;
  for (int i = 0; i < 3; ++i) accepted.push_back(connect_to("127.0.0.1", port));
  probe(port);
  lumeo_test::SoftDescriptorLimit limit(rlim_t(lumeo_test::open_descriptor_count() + 64));
  ASSERT_TRUE(limit.ok());
  lumeo_test::HeldDescriptors held;
  ASSERT_GT(held.fill(), 0u);
  held.give_back(1);
  // The client takes the last free descriptor; the server's accept finds the table full.
  int waiting = connect_to("127.0.0.1", port);
  ASSERT_GE(waiting, 0);
  const std::string full = "Too many open files";
  ASSERT_TRUE(lumeo_test::eventually([&] { return log_text().find(full) != std::string::npos; }));
  // Each answer takes the loop round more passes; a spinning accept would log on every one.
  for (int fd : accepted) {
    ASSERT_TRUE(send_all(fd, "PUT / HTTP/1.0\r\n\r\n"));
    EXPECT_NE(read_to_close(fd).find("501 Not Implemented"), std::string::npos);
    close(fd);
  }
  held.release();
  ASSERT_TRUE(send_all(waiting, "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_NE(read_to_close(waiting).find("200 OK"), std::string::npos);
  close(waiting);
  ASSERT_EQ(http_stop_server(), 0);
  const std::string text = log_text();
  close(log_fd);
  size_t lines = 0;
  for (size_t at = text.find(full); at != std::string::npos; at = text.find(full, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << text.substr(0, 2000);
}

// While many connections trickle heads and many more sit idle, each from addresses under their
// share, a browser's page and an upload from another address get through.
TEST_F(UploadLimitsTest, SlowAndIdleCrowdsLockNobodyOut) {
  // Held still: however long a busy machine takes to open the crowd, no head runs out of time.
  lumeo_test::VirtualClock clock;
  lumeo_test::SoftDescriptorLimit limit(8192);
  ASSERT_TRUE(limit.ok());
  // Both ends of every connection live in this process; the crowd is scaled to the table.
  const int room = int(limit.value()) - lumeo_test::open_descriptor_count() - 200;
  const int slow_count = std::min(1100, room / 6);
  const int idle_count = std::min(2000, room / 3);
  ASSERT_GE(slow_count + idle_count, 1200) << "descriptor limit " << limit.value();
  int port = start();
  std::vector<int> crowd;
  const std::string head = "GET / HTTP/1.0\r\nX-Slow: 1\r\n";
  for (int i = 0; i < slow_count + idle_count; ++i) {
    const bool slow = i < slow_count;
    const int n = slow ? i : i - slow_count;
    // 16 connections per address: below an address's share.
    const std::string from = std::string(slow ? "127.1." : "127.2.") + std::to_string(n / 16 / 250) +
                             "." + std::to_string(n / 16 % 250 + 1);
    int fd = connect_to("127.0.0.1", port, from.c_str());
    ASSERT_GE(fd, 0) << i;
    crowd.push_back(fd);
    if (slow) {
      ASSERT_TRUE(send_all(fd, head));
    }
  }
  // A pass walks the whole crowd: under a sanitizer on a crowded machine a pass may take a second,
  // so replies are waited for long (a bound, not a measure).
  const int wait_ms = 600000;
  // Every connection of the crowd was accepted before this one is answered.
  ASSERT_NE(round_trip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1", false, nullptr, wait_ms).find("200 OK"),
            std::string::npos);

  std::string page = round_trip(port, "GET / HTTP/1.0\r\nUser-Agent: Mozilla/5.0\r\n\r\n",
                                "127.0.0.1", false, "127.0.0.2", wait_ms);
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page.substr(0, 200);
  EXPECT_EQ(body_of(page), "<html>upload page</html>\n");
  const std::string clip = random_bytes(300000, 5);
  const std::string body = multipart_body("XyZ", "crowd.mp4", clip);
  std::string reply =
      round_trip(port, post_header(body.size()) + body, "127.0.0.1", false, "127.0.0.2", wait_ms);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_EQ(lumeo_test::read_file(bundle_.home() + "ZRWifi/crowd.mp4"), clip);
  // The crowd is still there: nobody was turned away to make room.
  int closed = 0;
  for (int fd : crowd) closed += has_pending_input(fd) ? 1 : 0;
  EXPECT_EQ(closed, 0);
  for (int fd : crowd) close(fd);
  EXPECT_NE(round_trip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.1", false, nullptr, wait_ms).find("200 OK"),
            std::string::npos);
  ASSERT_EQ(http_stop_server(), 0);
}

// Malformed and hostile clients get a reply or a close, and the loop goes on serving.
TEST_F(UploadLimitsTest, BadInputsNeverStopTheLoop) {
  int port = start();
  int before = lumeo_test::open_descriptor_count();
  const std::string inputs[] = {
      "GET / HTTP/1.0\r\r\n\n",
      "GET / HTTP/1.0\n\r\n",
      "GET / HTTP/1.0\r\nA: b\r\r\n\r\n",
      std::string("GET /in\0dex.html HTTP/1.0\r\n\r\n", 30),
      "GET /index.html%00.png HTTP/1.0\r\n\r\n",
      "GET /%00 HTTP/1.0\r\n\r\n",
      "GET / HTTP/1.0\r\nX: " + std::string(8192, 'v') + "\r\n\r\n",
      "GET / HTTP/1.0\r\n" + std::string(8100, 'k') + ": v\r\n\r\n",
      "\r\n\r\n",
      "GET",
      "",
      std::string(10000, '\n'),
      "POST / HTTP/1.0\r\nContent-Length: 99999\r\n\r\npartial",
  };
  for (const std::string &in : inputs) {
    std::string reply = round_trip(port, in, "127.0.0.1", true);
    EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.0 ", 0) == 0 || reply.rfind("<HTML>", 0) == 0)
        << reply.substr(0, 80);
    EXPECT_EQ(reply.find("<<no close>>"), std::string::npos);
  }
  // Many silent connections, then resets in the middle of each stage.
  std::vector<int> silent;
  for (int i = 0; i < 200; ++i) {
    // Ten per address: each stays under an address's share of connections.
    const std::string from = "127.0.1." + std::to_string(i / 10 + 1);
    silent.push_back(connect_to("127.0.0.1", port, from.c_str()));
  }
  probe(port);
  const std::string partials[] = {"", "GET / HT", "GET / HTTP/1.0\r\n", "GET / HTTP/1.0\r\nA: b\r\n\r",
                                  "GET / HTTP/1.0\r\n\r\n"};
  for (const std::string &p : partials) {
    int fd = connect_to("127.0.0.1", port);
    send_all(fd, p);
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(fd);
  }
  for (int fd : silent) close(fd);
  probe(port);
  ASSERT_EQ(http_stop_server(), 0);
  EXPECT_LE(lumeo_test::open_descriptor_count(), before);
}

TEST_F(UploadLimitsTest, ChromiumShowsTheUploadForm) {
  bundle_.copy_shipped_pages();
  int port = start();
  lumeo_test::TempDir profile;
  std::string flags = "--headless --no-sandbox --disable-gpu --no-first-run "
                      "--disable-background-networking --disable-component-update --disable-sync "
                      "--user-data-dir=" + shell_quote(profile.path());
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string dom;
  ASSERT_EQ(run_command("timeout 120 chromium " + flags + " --dump-dom " + url + " 2>/dev/null", &dom), 0);
  EXPECT_NE(dom.find("<form id=\"upload\" method=\"post\" action=\"/\" enctype=\"multipart/form-data\">"),
            std::string::npos) << dom;
  EXPECT_NE(dom.find("type=\"file\""), std::string::npos);
  EXPECT_NE(dom.find("开始上传"), std::string::npos);
  const char *shot = getenv("LUMEO_UPLOAD_SCREENSHOT");
  if (shot && *shot) {
    run_command("timeout 120 chromium " + flags + " --window-size=800,600 --screenshot=" +
                shell_quote(shot) + " " + url + " >/dev/null 2>&1");
  }
  ASSERT_EQ(http_stop_server(), 0);
}

TEST_F(UploadLimitsTest, WrkGetsOnlyOks) {
  bundle_.copy_shipped_pages();
  int port = start();
  std::string out;
  ASSERT_EQ(run_command("wrk -t2 -c16 -d10s http://127.0.0.1:" + std::to_string(port) + "/ 2>&1", &out), 0);
  EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;
  EXPECT_NE(out.find("requests in"), std::string::npos) << out;
  ASSERT_EQ(http_stop_server(), 0);
  // Every request got its record back on the free list or was freed: no connection is left.
  EXPECT_EQ(g_tarn.total_connections, 0);
}

}  // namespace
