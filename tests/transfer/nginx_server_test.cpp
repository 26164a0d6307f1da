// The nginx launcher: serves its folder on 127.0.0.1 and logs connection reuse and ranges.
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using lumeo_test::NginxOptions;
using lumeo_test::NginxServer;

// Gives a connected blocking socket, which the caller must close, or -1 with nothing left open.
int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one response whose body is exactly body_len bytes; gives head and body.
std::string read_response(int fd, size_t body_len) {
  std::string got;
  char buf[4096];
  for (;;) {
    // A read may end anywhere, even inside the blank line, so the whole text is searched again
    // each time. The response is complete at head_end + 4 + body_len bytes.
    size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos && got.size() >= head_end + 4 + body_len) break;
    ssize_t n = read(fd, buf, sizeof(buf));
    // At the end of the stream or on an error, whatever has arrived is returned, so a short answer
    // shows up in the caller's checks.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(NginxServer, ServesRangesOnOneConnectionAndLogsThem) {
  lumeo_test::TempDir www;
  www.write("clip.bin", "0123456789abcdef");
  NginxOptions options;
  options.root = www.path();
  NginxServer server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(server.url("/clip.bin"), "http://127.0.0.1:" + std::to_string(server.port()) + "/clip.bin");

  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  const std::string first = "GET /clip.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::string r1 = read_response(fd, 16);
  EXPECT_NE(r1.find("200 OK"), std::string::npos);
  EXPECT_EQ(r1.substr(r1.size() - 16), "0123456789abcdef");

  // Both ends of a range count, so 4-7 is four bytes, "4567". The request goes out on the same
  // socket, as HTTP/1.1 keeps a connection open by default.
  const std::string second = "GET /clip.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=4-7\r\nCookie: k=v\r\n\r\n";
  ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  std::string r2 = read_response(fd, 4);
  EXPECT_NE(r2.find("206 Partial Content"), std::string::npos);
  EXPECT_EQ(r2.substr(r2.size() - 4), "4567");
  close(fd);

  // A client can have its answer before the log line is written, so the test waits for two
  // entries.
  auto log = server.wait_requests(2);
  ASSERT_EQ(log.size(), 2u);
  // One connection number with request counts 1 and 2 is how the log shows reuse.
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(log[0].connection_requests, 1u);
  EXPECT_EQ(log[1].connection_requests, 2u);
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[0].range, "");
  EXPECT_EQ(log[1].range, "bytes=4-7");
  EXPECT_EQ(log[0].cookie, "");
  EXPECT_EQ(log[1].cookie, "k=v");
  EXPECT_GT(log[0].msec, 0.0);
  // Equal times are allowed, because both requests can fall within the clock's resolution.
  EXPECT_LE(log[0].msec, log[1].msec);
  EXPECT_EQ(log[1].body_bytes, 4u);
  EXPECT_EQ(log[1].request, "GET /clip.bin HTTP/1.1");
}

TEST(NginxServer, WithoutKeepAliveEveryRequestHasItsOwnConnection) {
  NginxOptions options;
  options.keepalive = false;
  NginxServer server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  for (int i = 0; i < 2; ++i) {
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    const std::string req = "GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    // The 1 MiB asked for is far more than the 404 page holds, so only the server's close ends the
    // read. This relies on keep-alive being off.
    std::string r = read_response(fd, 1u << 20);  // reads to the close
    EXPECT_NE(r.find("404"), std::string::npos);
    close(fd);
  }
  auto log = server.wait_requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].connection, log[1].connection);
  EXPECT_EQ(log[1].connection_requests, 1u);
  EXPECT_EQ(log[1].status, 404);
}

TEST(NginxServer, StopLeavesThePortClosed) {
  NginxServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  // Read before the stop, while the server is known to be running.
  uint16_t port = server.port();
  server.stop();
  EXPECT_EQ(connect_loopback(port), -1);
}

}  // namespace
