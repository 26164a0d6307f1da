// Dressed sockets through the socket proxy against the scriptable loopback HTTP server: the exact
// requests, the order of GET and POST, and responses split and joined every way a relay may.
#include "transfer/socket/socket_encap_http.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/files/settings.h"
#include "platform/sd_errcode.h"
#include "support/callback_log.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/virtual_clock.h"
#include "transfer/socket/socket_proxy.h"

// Its own namespace: the tests of a folder are compiled together.
namespace socket_encap_http_threaded_test {

namespace {

using lumeo_test::eventually;
using lumeo_test::HttpTestReply;

// One log serves the whole file, so SetUp clears it. Callbacks add to it and the test body reads
// copies through done(), in the order in which the operations completed.
lumeo_test::CallbackLog g_log;
using Done = lumeo_test::CallbackReport;

void record(const char *kind, int32 err, uint32 bytes) { g_log.add(kind, err, bytes); }
std::vector<Done> done() { return g_log.all(); }

// The comma expression logs the report and then returns 0 to the proxy. The three handlers differ
// just in the kind they log and in whether they have a byte count.
int32 on_connect(int32 err, uint32, void *) { return record("connect", err, 0), 0; }
int32 on_send(int32 err, uint32, const char *, uint32 n, void *) { return record("send", err, n), 0; }
int32 on_recv(int32 err, uint32, char *, uint32 n, void *) { return record("recv", err, n), 0; }

// The length field is taken from the body itself, so the two agree. An empty body gives a complete
// 38-byte response with length 0.
std::string response(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class SocketEncapHttp : public ::testing::Test {
 protected:
  // The server starts first because its port is needed for the address, and the module is
  // initialised before the HTTP entries are registered and the socket is made. The connect's
  // answer is entry 0 of the log, so a test's own first completion is entry 1.
  void SetUp() override {
    g_log.clear();
    ASSERT_TRUE(server_.start());
    loop_.run([&] {
      ASSERT_EQ(0, init_socket_proxy_module());
      socket_encap_http_register();
      ASSERT_EQ(0, socket_proxy_create_http_client(&sock_, SOCKET_KIND_TCP));
      const SD_SOCKADDR addr = {SD_AF_INET, htons(server_.port()), htonl(INADDR_LOOPBACK)};
      ASSERT_EQ(0, socket_proxy_connect(sock_, &addr, on_connect, nullptr));
    });
    // The wait stays outside the work given to the loop, which must be free to deliver the
    // connect's callback.
    wait(1);
    ASSERT_EQ(0, done()[0].err);
  }
  void TearDown() override {
    // The close rule: cancel what is out, close once it has come back.
    EXPECT_TRUE(eventually([&] {
      // Each try asks again whether the socket could be closed. While it could not, virtual time
      // moves 100 ms so that work waiting on a timer can come back. The module goes away after
      // that, and the server last.
      BOOL closed = FALSE;
      loop_.run([&] {
        socket_proxy_close_when_idle(sock_, DEVICE_SOCKET_TCP, &closed);
        if (!closed) clock_.advance(100);
      });
      return closed == TRUE;
    }));
    loop_.run([] { uninit_socket_proxy_module(); });
    server_.stop();
  }
  // n counts every entry since SetUp, the connect included: a test with one receive waits for 2. A
  // failed assertion here ends this helper, not the test that called it.
  void wait(size_t n) { ASSERT_TRUE(eventually([&] { return done().size() >= n; })) << n; }
  // The server's port differs from run to run, so the expected text is built on demand. It is
  // compared as a whole string, which fixes the order and spelling of the fields as well as their
  // values.
  std::string get_text() const {
    return "GET /p2p/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
           "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n\r\n";
  }
  // The same fields as the GET, with the length of the block between Host and Content-Type.
  std::string post_text(size_t len) const {
    return "POST /p2p/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
           "\r\nContent-Length: " + std::to_string(len) +
           "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n\r\n";
  }
  // This returns once the receive has been handed over, not when it is done, so the caller's
  // buffer must stay alive until wait() has seen the completion.
  void recv(char *buffer, uint32 len, bool oneshot = false) {
    loop_.run([&] {
      EXPECT_EQ(0, oneshot ? socket_proxy_uncomplete_recv(sock_, buffer, len, on_recv, nullptr)
                           : socket_proxy_recv(sock_, buffer, len, on_recv, nullptr));
    });
  }

  lumeo_test::HttpTestServer server_;
  lumeo_test::VirtualClock clock_{5000000};
  lumeo_test::LoopRunner loop_;
  SOCKET sock_ = INVALID_SOCKET;
};

TEST_F(SocketEncapHttp, AReceiveOnAFreshConnectionAsksWithAGetFirst) {
  const std::string body(100, 'x');
  const std::string reply = response(body);
  // The response is a 40-byte header and 100 body bytes. The first piece ends inside the status
  // line, the second holds the other 30 header bytes and 20 of the body, and the third holds the
  // remaining 80.
  server_.script(HttpTestReply{{reply.substr(0, 10), reply.substr(10, 50), reply.substr(60)}, false, false});
  char buffer[100] = {};
  recv(buffer, 100);
  wait(2);
  EXPECT_EQ(0, done()[1].err);
  EXPECT_EQ(100u, done()[1].bytes);
  EXPECT_EQ(body, std::string(buffer, 100));
  // The test itself sent nothing, so the one request the server saw was produced by the receive.
  ASSERT_EQ(1u, server_.request_count());
  EXPECT_EQ(get_text(), server_.requests()[0].head);
}

TEST_F(SocketEncapHttp, AHeaderAndItsBodyInOneReadAreDelivered) {
  // The 40-byte body follows a 39-byte header, 79 bytes in all. A read made for the header can
  // therefore take the body with it, and those bytes must still reach the caller's buffer.
  const std::string body = "0123456789012345678901234567890123456789";
  server_.script(HttpTestReply::raw(response(body)));
  char buffer[40] = {};
  recv(buffer, 40);
  wait(2);
  EXPECT_EQ(40u, done()[1].bytes);
  EXPECT_EQ(body, std::string(buffer, 40));
}

TEST_F(SocketEncapHttp, ABlockSentWhileTheGetGoesOutFollowsItAsAPost) {
  server_.script(HttpTestReply::raw(response("abc")));
  server_.script(HttpTestReply::raw(response("")));
  char buffer[3] = {};
  const std::string block = "peer block";
  // Both calls are made in one piece of loop work, so the send is issued before the loop can
  // handle any answer to the GET.
  loop_.run([&] {
    EXPECT_EQ(0, socket_proxy_recv(sock_, buffer, 3, on_recv, nullptr));
    EXPECT_EQ(0, socket_proxy_send(sock_, block.data(), static_cast<uint32>(block.size()), on_send, nullptr));
  });
  wait(3);
  // A finished send tells what the client wrote, not what the server has read, so the second
  // request is waited for separately.
  ASSERT_TRUE(eventually([&] { return server_.request_count() >= 2; }));
  const std::vector<lumeo_test::HttpTestRequest> r = server_.requests();
  EXPECT_EQ(get_text(), r[0].head);
  EXPECT_EQ(post_text(block.size()), r[1].head);
  EXPECT_EQ(block, r[1].body);
  // The receive and the send may finish in either order, so entries are told apart by name and not
  // by position.
  for (const Done &d : done()) {
    EXPECT_EQ(0, d.err) << d.name;
    if (d.name == "send") {
      // The sender is told the 10 bytes of its own block; the added POST header is not counted.
      EXPECT_EQ(block.size(), d.bytes);
    }
  }
  EXPECT_EQ("abc", std::string(buffer, 3));
}

TEST_F(SocketEncapHttp, AResponseWithoutLengthFailsTheReceive) {
  server_.script(HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\nbody"));
  char buffer[4] = {};
  recv(buffer, 4);
  wait(2);
  EXPECT_EQ(-1, done()[1].err);
}

TEST_F(SocketEncapHttp, AResponseHeaderOver127BytesFailsTheReceive) {
  // The header comes to 167 bytes and does contain a usable length, so the failure is due to its
  // size and not to a missing field.
  server_.script(HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Pad: " + std::string(120, 'p') +
                                    "\r\n\r\nbody"));
  char buffer[4] = {};
  recv(buffer, 4);
  wait(2);
  EXPECT_EQ(-1, done()[1].err);
}

TEST_F(SocketEncapHttp, ShortResponsesJoinedInOneReadAreTakenInTurn) {
  // 124 bytes: one read of the 127-byte header buffer holds all three.
  server_.script(HttpTestReply::raw(response("aaaaa") + response("") + response("bbbbb")));
  // Ten bytes need both non-empty bodies. The response between them adds nothing and must neither
  // end the receive nor leave its header in the data.
  char buffer[10] = {};
  recv(buffer, 10);
  wait(2);
  EXPECT_EQ(0, done()[1].err);
  EXPECT_EQ("aaaaabbbbb", std::string(buffer, 10));
}

TEST_F(SocketEncapHttp, OneShotReceivesEndAtTheFirstBytesAndTheRestWaitsForTheNext) {
  // The response is 39 header bytes and 30 body bytes. Cut at 50, the first piece brings 11 bytes
  // of body and the second the other 19.
  const std::string reply = response(std::string(30, 'r'));
  server_.script(HttpTestReply{{reply.substr(0, 50), reply.substr(50)}, false, false});
  char first[100] = {};
  recv(first, 100, true);
  wait(2);
  EXPECT_EQ(0, done()[1].err);
  const uint32 got = done()[1].bytes;
  EXPECT_GT(got, 0u);
  EXPECT_LE(got, 30u);
  // If both pieces arrived together the first receive already holds all 30 bytes and nothing is
  // left to ask for. Otherwise the second receive asks for exactly the rest, for example 19 after
  // 11.
  if (got < 30) {
    char rest[100] = {};
    recv(rest, 30 - got);
    wait(3);
    EXPECT_EQ(30 - got, done()[2].bytes);
  }
  // The second receive continues the response already begun, so it must not send another GET.
  EXPECT_EQ(1u, server_.request_count());
}

}  // namespace

}  // namespace socket_encap_http_threaded_test
