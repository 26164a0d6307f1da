// The reliable UDP transport over real sockets: two transfer test nodes, each with its own peer
// id, UDP socket and loop, stream to each other on 127.0.0.1.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/netns_lab.h"
#include "support/transfer_node.h"

namespace {

using lumeo_test::TransferNode;

struct Started {
  uint16_t port = 0;
  uint32_t hash = 0;
};

Started start(TransferNode &node, const std::string &mac) {
  node.send("start " + mac + " 0");
  const std::string line = node.wait_for("started|error");
  Started s;
  std::istringstream in(line);
  std::string word;
  in >> word >> s.port >> s.hash;
  EXPECT_EQ("started", word) << node.log();
  return s;
}

// Opens a connection from a to b.
void connect(TransferNode &a, TransferNode &b, const Started &at_b, const std::string &b_ip = "127.0.0.1") {
  b.send("listen");
  ASSERT_EQ("listening", b.wait_for("listening"));
  a.send("connect " + b_ip + " " + std::to_string(at_b.port) + " " + std::to_string(at_b.hash));
  ASSERT_EQ("connect 0", a.wait_for("connect|error")) << a.log();
  ASSERT_EQ("connect 0", b.wait_for("connect|error")) << b.log();
}

// Two started nodes with a connection from a to b.
void connected_pair(TransferNode &a, TransferNode &b, const std::string &mac_a, const std::string &mac_b,
                    const std::string &b_ip = "127.0.0.1") {
  ASSERT_TRUE(a.running() && b.running());
  start(a, mac_a);
  const Started at_b = start(b, mac_b);
  connect(a, b, at_b, b_ip);
}

TEST(UdtNodes, HundredMegabytesEachWayAtOnceArriveIdentical) {
  TransferNode a(LUMEO_TRANSFER_NODE);
  TransferNode b(LUMEO_TRANSFER_NODE);
  ASSERT_NO_FATAL_FAILURE(connected_pair(a, b, "0a0000000001", "0b0000000002"));
  lumeo_test::exchange_streams(a, b, 100u << 20);
  EXPECT_EQ(0, a.stop());
  EXPECT_EQ(0, b.stop());
}

TEST(UdtNodes, HundredMegabytesEachWayAcrossAShapedLinkBetweenNamespaces) {
  lumeo_test::NetnsLab lab("delay 50ms loss 1% reorder 25% 50% duplicate 1%");
  if (!lab.ready()) GTEST_SKIP() << "no network namespace lab here: " << lab.failed_step() << " failed";
  TransferNode a(lab.exec_in(0, {LUMEO_TRANSFER_NODE}));
  TransferNode b(lab.exec_in(1, {LUMEO_TRANSFER_NODE}));
  ASSERT_NO_FATAL_FAILURE(connected_pair(a, b, "0a0000000005", "0b0000000006", lab.address(1)));
  lumeo_test::exchange_streams(a, b, 100u << 20);
  EXPECT_EQ(0, a.stop());
  EXPECT_EQ(0, b.stop());
}

TEST(UdtNodes, ANodeThatClosesMakesTheOtherReportAReset) {
  TransferNode a(LUMEO_TRANSFER_NODE);
  TransferNode b(LUMEO_TRANSFER_NODE);
  ASSERT_NO_FATAL_FAILURE(connected_pair(a, b, "0a0000000003", "0b0000000004"));
  a.send("expect 1000");
  b.send("close");
  ASSERT_EQ("closed", b.wait_for("closed"));
  EXPECT_EQ("error 17408", a.wait_for("error|received")) << a.log();
  EXPECT_EQ(0, a.stop());
  EXPECT_EQ(0, b.stop());
}

}  // namespace
