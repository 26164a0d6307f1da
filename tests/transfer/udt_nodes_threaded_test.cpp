// The reliable UDP transport over real sockets: two transfer test nodes, each with its own peer
// id, UDP socket and loop, stream to each other on 127.0.0.1, directly or through a relay that
// loses and reorders datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "support/netns_lab.h"
#include "support/process.h"
#include "support/transfer_node.h"

namespace {

using lumeo_test::TransferNode;

// Each test drives two nodes with text commands and reads back their reply lines. Starting a node
// yields the port and hash that the other side must quote to reach it, so both nodes are started
// before either connects. The listening node then gets ready first, the other connects, and the
// streams run both ways at once. A test ends by stopping both nodes and expecting 0 from each.
struct Started {
  uint16_t port = 0;
  uint32_t hash = 0;
};

// Waits for either reply, so a refused start shows up as a wrong first word with the node's log.
// The check is an EXPECT because gtest's ASSERT macros need a function that returns void.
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
  // The listening reply is awaited before a connects; otherwise the request could reach b before
  // it is ready to take it.
  b.send("listen");
  ASSERT_EQ("listening", b.wait_for("listening"));
  a.send("connect " + b_ip + " " + std::to_string(at_b.port) + " " + std::to_string(at_b.hash));
  // Each end reports the connection separately, and both must do so before any data is sent.
  ASSERT_EQ("connect 0", a.wait_for("connect|error")) << a.log();
  ASSERT_EQ("connect 0", b.wait_for("connect|error")) << b.log();
}

// Two started nodes with a connection from a to b.
void connected_pair(TransferNode &a, TransferNode &b, const std::string &mac_a, const std::string &mac_b,
                    const std::string &b_ip = "127.0.0.1") {
  // A failed ASSERT leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. What start returns for a is dropped, since only the side being
  // connected to has to be addressed.
  ASSERT_TRUE(a.running() && b.running());
  start(a, mac_a);
  const Started at_b = start(b, mac_b);
  connect(a, b, at_b, b_ip);
}

// A relay on 127.0.0.1 between a node that sends to its port `near` and one that answers to its
// port `far`. Each way it drops every 37th datagram and holds every 11th back until the next one
// has passed, so batches of sends and of receives meet losses, resends and packets out of order.
class LossyRelay {
 public:
  LossyRelay(uint16_t far_port) {
    to_far_.sin_family = AF_INET;
    to_far_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_far_.sin_port = htons(far_port);
    near_ = bound_socket();
    far_ = bound_socket();
    stop_ = eventfd(0, EFD_CLOEXEC);
    // Started last, because run() reads the sockets, the event descriptor and the far address
    // straight away.
    thread_ = std::thread([this] { run(); });
  }
  ~LossyRelay() {
    // An eventfd takes an 8-byte integer. Writing it wakes the endless poll in run(), and the join
    // comes before the closes so the thread never polls a closed descriptor.
    const uint64_t one = 1;
    if (write(stop_, &one, sizeof(one)) != ssize_t(sizeof(one))) std::abort();
    thread_.join();
    close(near_);
    close(far_);
    close(stop_);
  }
  uint16_t near_port() const { return port_of(near_); }

 private:
  // One direction's state, touched only by the relay thread. The count includes dropped datagrams,
  // and an empty held string means that nothing is waiting.
  struct Way {
    uint64_t count = 0;
    std::string held;
  };
  static int bound_socket() {
    uint16_t port = 0;
    const int fd = lumeo_test::loopback_udp_socket(4 << 20, &port);
    if (fd < 0) std::abort();
    return fd;
  }
  static uint16_t port_of(int fd) {
    sockaddr_in at = {};
    socklen_t len = sizeof(at);
    getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
    return ntohs(at.sin_port);
  }
  static void pass(Way &way, int out, const sockaddr_in &to, const std::string &datagram) {
    auto send_one = [&](const std::string &d) {
      sendto(out, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    };
    // The drop test comes first, so datagram 407 (11 * 37) is dropped, not held. Normally 11 is
    // held, then 12 goes out followed by 11. If the next one is dropped, the wait lasts longer:
    // 110 is held, 111 (3 * 37) is lost, and 112 releases 110.
    ++way.count;
    if (way.count % 37 == 0) return;
    if (way.count % 11 == 0 && way.held.empty()) {
      way.held = datagram;
      return;
    }
    send_one(datagram);
    if (!way.held.empty()) send_one(way.held);
    way.held.clear();
  }
  void run() {
    pollfd fds[3] = {{near_, POLLIN, 0}, {far_, POLLIN, 0}, {stop_, POLLIN, 0}};
    char buf[2048];
    // Poll has no timeout and reports a socket again while datagrams remain queued, so reading one
    // per round is enough.
    while (poll(fds, 3, -1) >= 0 && (fds[2].revents & POLLIN) == 0) {
      if (fds[0].revents & POLLIN) {
        // The sender's address is stored as the return address for replies. The length is reset
        // each time because recvfrom overwrites it.
        socklen_t len = sizeof(to_near_);
        const ssize_t n = recvfrom(near_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&to_near_), &len);
        if (n > 0) pass(to_far_way_, far_, to_far_, std::string(buf, size_t(n)));
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = recv(far_, buf, sizeof(buf), 0);
        // The port stays 0 until the near node has sent something; before that there is nowhere to
        // pass a reply.
        if (n > 0 && to_near_.sin_port != 0) pass(to_near_way_, near_, to_near_, std::string(buf, size_t(n)));
      }
    }
  }

  sockaddr_in to_far_ = {};
  sockaddr_in to_near_ = {};
  Way to_far_way_;
  Way to_near_way_;
  int near_ = -1;
  int far_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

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
  // Each network namespace has its own loopback, so b must be reached at its lab address, not
  // 127.0.0.1.
  ASSERT_NO_FATAL_FAILURE(connected_pair(a, b, "0a0000000005", "0b0000000006", lab.address(1)));
  lumeo_test::exchange_streams(a, b, 100u << 20);
  EXPECT_EQ(0, a.stop());
  EXPECT_EQ(0, b.stop());
}

TEST(UdtNodes, StreamsEachWayArriveIdenticalThroughARelayThatLosesAndReorders) {
  TransferNode a(LUMEO_TRANSFER_NODE);
  TransferNode b(LUMEO_TRANSFER_NODE);
  ASSERT_TRUE(a.running() && b.running());
  start(a, "0a0000000007");
  Started at_b = start(b, "0b0000000008");
  // The relay needs b's port and a needs the relay's, so it is built between start and connect,
  // and connected_pair can't be used. Only the port is replaced; the hash remains b's.
  LossyRelay relay(at_b.port);
  at_b.port = relay.near_port();
  ASSERT_NO_FATAL_FAILURE(connect(a, b, at_b));
  lumeo_test::exchange_streams(a, b, 20u << 20);
  EXPECT_EQ(0, a.stop());
  EXPECT_EQ(0, b.stop());
}

TEST(UdtNodes, ANodeThatClosesMakesTheOtherReportAReset) {
  TransferNode a(LUMEO_TRANSFER_NODE);
  TransferNode b(LUMEO_TRANSFER_NODE);
  ASSERT_NO_FATAL_FAILURE(connected_pair(a, b, "0a0000000003", "0b0000000004"));
  // b sends no data, so the 1000 bytes can't arrive. Waiting for either word makes a wrong success
  // fail at once.
  a.send("expect 1000");
  b.send("close");
  ASSERT_EQ("closed", b.wait_for("closed"));
  EXPECT_EQ("error 17408", a.wait_for("error|received")) << a.log();
  EXPECT_EQ(0, a.stop());
  EXPECT_EQ(0, b.stop());
}

}  // namespace
