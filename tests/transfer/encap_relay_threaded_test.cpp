// Two transfer test nodes on 127.0.0.1, the caller's TCP device dressed as HTTP and the relay mode
// of the test HTTP server between them: seeded streams each way, sent and received in pieces of
// random sizes, arrive byte-exact, and every request reaches the relay exactly as the dressing
// writes it.
#include <gtest/gtest.h>

#include <string>

#include "support/http_test_server.h"
#include "support/transfer_node.h"

namespace {

using lumeo_test::node_word;
using lumeo_test::TransferNode;

TEST(EncapRelay, FiftyMegabytesEachWayArriveExactAndEveryRequestIsWrittenExactly) {
  TransferNode a(LUMEO_TRANSFER_NODE);
  TransferNode b(LUMEO_TRANSFER_NODE);
  // The caller takes a private address for its own: way 3 for a peer not behind NAT.
  a.send("start 0a00000000e1 0 127.0.0.1 10.9.0.1");
  b.send("start 0b00000000e2 0 127.0.0.1 127.0.0.1");
  ASSERT_EQ("started", node_word(a.wait_for("started|error"), 0)) << a.log();
  ASSERT_EQ("started", node_word(b.wait_for("started|error"), 0)) << b.log();
  b.send("whoami");
  const std::string me = b.wait_for("me ");
  // Started once the nodes run: their start forks this process, which wants one thread then.
  lumeo_test::HttpTestServer relay;
  relay.set_relay(true, 0x7F000001, uint16_t(std::stoi(node_word(me, 2))));
  ASSERT_TRUE(relay.start());
  const std::string host = "127.0.0.1:" + std::to_string(relay.port());
  a.send("setting p2p.http_encap_state 2");
  ASSERT_EQ("set", a.wait_for("set"));
  a.send("way 0 " + node_word(me, 1) + " 127.0.0.1 " + std::to_string(relay.port()) + " 1");
  ASSERT_EQ("connect 0", a.wait_for("connect"));
  a.send("hello relayed");
  EXPECT_EQ("accepted 2 relayed", b.wait_for("accepted"));
  ASSERT_EQ("hello sent", a.wait_for("hello sent|error"));
  lumeo_test::exchange_streams(a, b, 50u << 20);
  EXPECT_EQ(0, a.stop());
  EXPECT_EQ(0, b.stop());
  relay.stop();
  const auto requests = relay.requests();
  size_t posts = 0;
  for (const auto &r : requests) {
    const bool post = r.method == "POST";
    posts += post;
    const std::string want =
        post ? "POST /p2p/index.html HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " +
                   r.header("Content-Length") + "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n\r\n"
             : "GET /p2p/index.html HTTP/1.1\r\nHost: " + host +
                   "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n\r\n";
    ASSERT_EQ(want, r.head);
  }
  EXPECT_GT(posts, 0u);
  EXPECT_EQ(0, relay.refused_count());
}

}  // namespace
