// The loopback HTTP server fixture: request log per connection, scripted replies in order, files
// with ranges, and the echo path.
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Client {
  int fd = -1;
  explicit Client(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(0x7F000001);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void send_text(const std::string &s) const { ASSERT_EQ(ssize_t(s.size()), send(fd, s.data(), s.size(), MSG_NOSIGNAL)); }
  // Reads one response with Content-Length, or until close.
  std::string response() const {
    std::string got;
    char buf[4096];
    for (;;) {
      size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t cl = got.find("Content-Length: ");
        if (cl != std::string::npos && cl < head) {
          size_t len = std::stoul(got.substr(cl + 16));
          if (got.size() >= head + 4 + len) return got;
        }
      }
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) return got;
      got.append(buf, size_t(n));
    }
  }
};

TEST(HttpTestServer, ScriptsFilesRangesEchoAndLog) {
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.put_file("/f.bin", "0123456789");
  server.script_for("/s", lumeo_test::HttpTestReply::raw("HTTP/1.1 302 Found\r\nLocation: /f.bin\r\nContent-Length: 0\r\n\r\n"));
  {
    Client c(server.port());
    ASSERT_GE(c.fd, 0);
    c.send_text("GET /s HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(0u, c.response().find("HTTP/1.1 302 Found\r\nLocation: /f.bin"));
    c.send_text("GET /f.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=2-4\r\n\r\n");
    std::string r = c.response();
    EXPECT_EQ(0u, r.find("HTTP/1.1 206"));
    EXPECT_NE(std::string::npos, r.find("Content-Range: bytes 2-4/10\r\n"));
    EXPECT_EQ("234", r.substr(r.size() - 3));
    c.send_text("GET /f.bin HTTP/1.1\r\nRange: bytes=20-\r\n\r\n");
    EXPECT_EQ(0u, c.response().find("HTTP/1.1 416"));
  }
  {
    Client c(server.port());
    c.send_text("POST /echo HTTP/1.1\r\nContent-Length: 3\r\nX-A: b\r\n\r\nabc");
    std::string r = c.response();
    EXPECT_NE(std::string::npos, r.find("\r\n\r\nPOST /echo HTTP/1.1\r\nContent-Length: 3\r\nX-A: b\r\n\r\nabc"));
  }
  server.script(lumeo_test::HttpTestReply::close_now());
  {
    Client c(server.port());
    c.send_text("GET /f.bin HTTP/1.1\r\n\r\n");
    EXPECT_EQ("", c.response());
  }
  server.stop();
  auto log = server.requests();
  ASSERT_EQ(5u, log.size());
  EXPECT_EQ(1, log[0].connection);
  EXPECT_EQ(1, log[2].connection);
  EXPECT_EQ(3, log[2].index_on_connection);
  EXPECT_EQ("bytes=20-", log[2].header("range"));
  EXPECT_EQ(2, log[3].connection);
  EXPECT_EQ("abc", log[3].body);
  EXPECT_EQ("b", log[3].header("X-A"));
  EXPECT_FALSE(log[3].has_header("Range"));
  EXPECT_EQ(3, server.connection_count());
}

}  // namespace
