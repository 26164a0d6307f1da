// The upload server under idle, crowded and hostile clients: virtual-time idle closing, the
// connection ceilings, malformed bytes and resets, and real browsers and load tools.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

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

TEST_F(UploadLimitsTest, SilentConnectionsCloseAfterSixtyVirtualSeconds) {
  lumeo_test::VirtualClock clock;
  int port = start();
  int silent = connect_to("127.0.0.1", port);
  ASSERT_GE(silent, 0);
  int drip = connect_to("127.0.0.1", port);
  ASSERT_GE(drip, 0);
  probe(port);  // both were accepted before the probe

  clock.advance(59000);
  probe(port);
  EXPECT_FALSE(has_pending_input(silent));

  // The drip-fed header: one byte every 50 virtual seconds, for minutes.
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  for (size_t i = 0; i + 1 < request.size(); ++i) {
    ASSERT_TRUE(send_all(drip, request.substr(i, 1)));
    probe(port);
    clock.advance(i == 0 ? 1000 : 50000);
    probe(port);
  }
  // The silent one passed 60 s long ago: closed without a reply.
  EXPECT_EQ(read_to_close(silent), "");
  close(silent);
  ASSERT_TRUE(send_all(drip, request.substr(request.size() - 1)));
  EXPECT_NE(read_to_close(drip).find("200 OK"), std::string::npos);
  close(drip);
  ASSERT_EQ(http_stop_server(), 0);
}

// Descriptor numbers above max_connections get the 503; sockets from 1024 up are refused.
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
  struct rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit raised = saved;
  raised.rlim_cur = raised.rlim_max < 4096 ? raised.rlim_max : 4096;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  port = start();
  while (true) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    if (fd >= 1023) {
      fillers.push_back(fd);
      break;
    }
    fillers.push_back(fd);
  }
  int client = connect_to("127.0.0.1", port);
  ASSERT_GE(client, 1024);
  send_all(client, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(read_to_close(client), "");
  close(client);
  for (int fd : fillers) close(fd);
  probe(port);
  ASSERT_EQ(http_stop_server(), 0);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_NE(err.text().find("Got fd >= FD_SETSIZE.\n"), std::string::npos);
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
  for (int i = 0; i < 200; ++i) silent.push_back(connect_to("127.0.0.1", port));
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
