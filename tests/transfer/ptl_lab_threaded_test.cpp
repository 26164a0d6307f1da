// The ways of connecting between two transfer test nodes across real NAT routers: hosts in
// network namespaces behind nftables masquerade, the lab super-node on the public segment. Each
// way connects, hands the caller's first command to the callee's accept function and carries a
// seeded stream each way byte-exact; the failures end in one 11279 with the tables empty. Skipped,
// naming the failed step, where the namespaces or rules cannot be made.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/nat_lab.h"
#include "support/transfer_node.h"

// Its own namespace: the tests of a folder are compiled together.
namespace ptl_lab_threaded_test {

namespace {

using lumeo_test::NatLab;
using lumeo_test::TransferNode;
using lumeo_test::node_word;

const uint8_t kNated = 0x01;
const uint8_t kSameNat = 0x04;
const uint8_t kNewUdt = 0x40;
const uint64_t kStreamBytes = 8u << 20;

std::string supernode_script() { return std::string(LUMEO_TEST_SUPPORT_DIR) + "/lab_supernode.py"; }

// One node on a lab host, started and registered with the super-node.
struct LabNode {
  std::string host;
  std::unique_ptr<TransferNode> node;
  std::string id;
  std::string tcp_port;
  std::string udp_port;
};

class PtlLab : public ::testing::Test {
 protected:
  void make(NatLab::Nat r1 = NatLab::Nat::kPortPreserving, NatLab::Nat r2 = NatLab::Nat::kPortPreserving) {
    ASSERT_EQ("", NatLab::routes_into_lab());
    lab_ = std::make_unique<NatLab>(r1, r2);
    if (!lab_->ready()) GTEST_SKIP() << "no NAT lab here: " << lab_->failed_step() << " failed";
    sn_ = std::make_unique<TransferNode>(
        lab_->exec_in("pub", {"python3", supernode_script(), NatLab::address("pub"), "198.18.0.2"}));
    ASSERT_EQ("ready", sn_->wait_for("ready"));
  }
  void TearDown() override {
    for (auto &n : nodes_) {
      if (n.node && n.node->running()) EXPECT_EQ(0, n.node->stop()) << n.host << ":\n" << n.node->log();
    }
    if (relay_) relay_->stop();
    if (sn_) sn_->stop();
    lab_.reset();
    EXPECT_EQ("", NatLab::routes_into_lab());
    EXPECT_EQ("", NatLab::namespaces_left());
  }
  // A node on the host, virtual-clocked when asked, registered with the super-node.
  // own_ip: the address the node takes for its own, when not the host's.
  LabNode &start(const std::string &host, const std::string &mac, bool virtual_clock = false,
                 const std::string &own_ip = "") {
    std::vector<std::string> argv = {LUMEO_TRANSFER_NODE};
    if (virtual_clock) argv.push_back("--virtual");
    nodes_.push_back({host, std::make_unique<TransferNode>(lab_->exec_in(host, argv)), "", "", ""});
    LabNode &n = nodes_.back();
    n.node->send("start " + mac + " 0 " + NatLab::address("pub") + " " +
                 (own_ip.empty() ? NatLab::address(host) : own_ip));
    EXPECT_EQ("started", node_word(n.node->wait_for("started|error"), 0)) << n.node->log();
    n.node->send("whoami");
    const std::string me = n.node->wait_for("me ");
    n.id = node_word(me, 1);
    n.tcp_port = node_word(me, 2);
    n.udp_port = node_word(me, 3);
    // Hosts behind a router are seen at the router's public address.
    const std::string seen = sn_->wait_for("registered " + n.id);
    const char router = host[0] == 'a' ? '1' : '2';
    EXPECT_EQ(NatLab::address(host[0] == 'p' ? host : std::string("r") + router), node_word(seen, 2));
    return n;
  }
  // The way from the caller; "connect <err>" as the caller told it.
  std::string way(LabNode &caller, uint8_t capability, const LabNode &callee, const std::string &ip = "",
                  const std::string &tcp_port = "") {
    caller.node->send("way " + std::to_string(capability) + " " + callee.id + " " +
                      (ip.empty() ? NatLab::address(callee.host) : ip) + " " +
                      (tcp_port.empty() ? callee.tcp_port : tcp_port) + " " + callee.udp_port);
    return caller.node->wait_for("connect");
  }
  // The caller's first command reaches the callee's accept function, then a seeded stream goes
  // each way at once; the callee's connect type as it accepted it.
  std::string carry(LabNode &caller, LabNode &callee) {
    caller.node->send("hello from-" + caller.host);
    const std::string accepted = callee.node->wait_for("accepted");
    EXPECT_EQ("from-" + caller.host, node_word(accepted, 2)) << callee.node->log();
    EXPECT_EQ("hello sent", caller.node->wait_for("hello sent|error"));
    lumeo_test::exchange_streams(*caller.node, *callee.node, kStreamBytes);
    return node_word(accepted, 1);
  }
  // Virtual time moves on the node in steps until its connect report comes.
  std::string advance_until_connect(LabNode &n, uint32_t step_ms) {
    for (;;) {
      n.node->send("advance " + std::to_string(step_ms));
      const std::string line = n.node->wait_for("advanced|connect");
      if (line != "advanced") return line;
    }
  }
  // Once stopped, the node's log holds every connect report it made.
  static int connect_reports(const LabNode &n) {
    int count = 0;
    std::istringstream in(n.node->log());
    for (std::string line; std::getline(in, line);) count += line.rfind("connect ", 0) == 0;
    return count;
  }
  void stop(LabNode &n) {
    EXPECT_EQ(0, n.node->stop()) << n.node->log();
  }

  std::unique_ptr<NatLab> lab_;
  std::unique_ptr<TransferNode> sn_;
  std::deque<LabNode> nodes_;  // references stay valid as nodes are added
  std::unique_ptr<lumeo_test::HttpTestServer> relay_;
};

TEST_F(PtlLab, EveryWayConnectsAndCarriesAStreamEachWay) {
  struct Case {
    const char *name;
    const char *caller;
    const char *callee;
    uint8_t capability;
    const char *accepted_type;
  } cases[] = {
      {"3: private to public", "a1", "p1", 0, "2"},
      {"1: two hosts behind one router", "a1", "a2", kSameNat, "2"},
      {"5: public to public, new UDT", "p1", "p2", kNewUdt, "4"},
      {"7: private to a NAT-ed peer, hole punched", "a1", "b1", kNated | kNewUdt, "6"},
      {"9: public to a NAT-ed peer, UDP broker", "p1", "b1", kNated | kNewUdt, "8"},
      {"11: public to a NAT-ed peer without new UDT, TCP broker", "p1", "b1", kNated, "10"},
  };
  make();
  if (IsSkipped()) return;
  int mac = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nodes_.clear();
    char a[13];
    char b[13];
    snprintf(a, sizeof(a), "0a00000000%02x", ++mac);
    snprintf(b, sizeof(b), "0b00000000%02x", mac);
    LabNode &caller = start(c.caller, a);
    LabNode &callee = start(c.callee, b);
    ASSERT_EQ("connect 0", way(caller, c.capability, callee)) << caller.node->log();
    EXPECT_EQ(c.accepted_type, carry(caller, callee));
    stop(caller);
    stop(callee);
    EXPECT_EQ(1, connect_reports(caller));
  }
}

}  // namespace

namespace {

// Each failure ends in one 11279 and leaves no broker, punch-hole or accept entry behind.
TEST_F(PtlLab, FailuresEndInOneReportAndEmptyTables) {
  make();
  if (IsSkipped()) return;
  LabNode &callee = start("b1", "0b0000000001");
  LabNode offline = {"b1", nullptr, "0B00000000FF003V", "1", "1"};
  LabNode unknown = {"b1", nullptr, "0B00000000FE003V", "1", "1"};
  sn_->send("know " + offline.id);
  ASSERT_EQ("done know", sn_->wait_for("done know"));
  struct Case {
    const char *name;
    const char *caller;
    uint8_t capability;
    const LabNode *callee;
    const char *silent;   // the request the super-node leaves unanswered
    uint32_t interval;    // its resend interval; 0 when the failure comes at once
    int sends;
  } cases[] = {
      {"a failed lookup", "a1", kNated | kNewUdt, &unknown, nullptr, 0, 0},
      {"an offline callee", "a1", kNated | kNewUdt, &offline, nullptr, 0, 0},
      {"an unanswered icallsomeone", "a1", kNated | kNewUdt, &callee, "3", 10000, 3},
      {"an unanswered broker2", "p1", kNated, &callee, "130", 6000, 3},
      {"an unanswered udp broker", "p1", kNated | kNewUdt, &callee, "134", 6000, 3},
  };
  int mac = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char id[13];
    snprintf(id, sizeof(id), "0a00000000%02x", ++mac);
    LabNode &caller = start(c.caller, id, true);
    if (c.silent != nullptr) {
      sn_->send(std::string("silent ") + c.silent);
      ASSERT_EQ("done silent", sn_->wait_for("done silent"));
    }
    caller.node->send("way " + std::to_string(c.capability) + " " + c.callee->id + " " +
                      NatLab::address(callee.host) + " 1 1");
    std::string report;
    if (c.silent == nullptr) {
      report = caller.node->wait_for("connect");
    } else {
      // Each send is seen before time moves on by one interval.
      for (int i = 0; i < c.sends; ++i) {
        ASSERT_NE("", sn_->wait_for(std::string("unanswered ") + c.silent));
        caller.node->send("advance " + std::to_string(c.interval));
        report = caller.node->wait_for("advanced|connect");
        if (i + 1 < c.sends) {
          ASSERT_EQ("advanced", report);
        }
      }
    }
    EXPECT_EQ("connect 11279", report);
    caller.node->send("tables");
    EXPECT_EQ("tables 0", caller.node->wait_for("tables"));
    stop(caller);
    EXPECT_EQ(1, connect_reports(caller));
  }
  // A device withdrawn while its broker waits: the entry goes at its next event, unreported.
  LabNode &caller = start("p1", "0a00000000aa", true);
  caller.node->send("way " + std::to_string(kNated | kNewUdt) + " " + callee.id + " " + NatLab::address("b1") +
                    " 1 1");
  ASSERT_NE("", sn_->wait_for("unanswered 134"));
  caller.node->send("close");
  ASSERT_EQ("closed", caller.node->wait_for("closed"));
  caller.node->send("tables");
  EXPECT_EQ("tables 1", caller.node->wait_for("tables"));
  caller.node->send("advance 6000");
  ASSERT_EQ("advanced", caller.node->wait_for("advanced|connect"));
  caller.node->send("tables");
  EXPECT_EQ("tables 0", caller.node->wait_for("tables"));
  stop(caller);
  EXPECT_EQ(0, connect_reports(caller));
}

// Routers that give every mapping a port of its own defeat the hole punch: the syns find no
// hole and the connect fails after its 40 s of syns.
TEST_F(PtlLab, RandomMappingRoutersDefeatTheHolePunch) {
  make(NatLab::Nat::kRandom, NatLab::Nat::kRandom);
  if (IsSkipped()) return;
  LabNode &callee = start("b1", "0b0000000001");
  LabNode &caller = start("a1", "0a0000000001", true);
  caller.node->send("way " + std::to_string(kNated | kNewUdt) + " " + callee.id + " " + NatLab::address("b1") +
                    " 1 1");
  ASSERT_NE("", sn_->wait_for("answered 3 1"));
  EXPECT_EQ("connect 11279", advance_until_connect(caller, 4000));
  caller.node->send("tables");
  EXPECT_EQ("tables 0", caller.node->wait_for("tables"));
  stop(caller);
  EXPECT_EQ(1, connect_reports(caller));
  callee.node->send("tables");
  EXPECT_EQ("tables 1", callee.node->wait_for("tables")) << "the callee still punches";
}

// With the dressing on, way 3 runs through a relay on the public segment in front of the callee's
// listener; the relay refuses a connection that is not dressed.
TEST_F(PtlLab, DressedWayThreeRunsThroughARelayThatRefusesPlainTraffic) {
  make();
  if (IsSkipped()) return;
  LabNode &caller = start("a1", "0a0000000001");
  LabNode &callee = start("p1", "0b0000000001");
  // Started once the nodes run: their start forks this process, which wants one thread then.
  relay_ = std::make_unique<lumeo_test::HttpTestServer>();
  relay_->set_relay(true, ntohl(inet_addr(NatLab::address("p1").c_str())), uint16_t(std::stoi(callee.tcp_port)));
  bool listening = false;
  ASSERT_TRUE(lab_->run_in("pub", [&] { listening = relay_->start(ntohl(inet_addr("198.18.0.2"))); }));
  ASSERT_TRUE(listening);
  const std::string relay_port = std::to_string(relay_->port());
  ASSERT_EQ("connect 0", way(caller, 0, callee, "198.18.0.2", relay_port));
  caller.node->send("hello plain");
  ASSERT_TRUE(lumeo_test::eventually([&] { return relay_->refused_count() == 1; }));
  caller.node->send("close");
  ASSERT_EQ("closed", caller.node->wait_for("closed"));
  EXPECT_EQ(0u, relay_->request_count());

  caller.node->send("setting p2p.http_encap_state 2");
  ASSERT_EQ("set", caller.node->wait_for("set"));
  ASSERT_EQ("connect 0", way(caller, 0, callee, "198.18.0.2", relay_port));
  EXPECT_EQ("2", carry(caller, callee));
  const auto requests = relay_->requests();
  ASSERT_FALSE(requests.empty());
  for (const auto &r : requests) {
    EXPECT_EQ("198.18.0.2:" + relay_port, r.header("Host")) << r.head;
    EXPECT_EQ("Close", r.header("Connection")) << r.head;
  }
  EXPECT_EQ(1, relay_->refused_count());
  EXPECT_EQ(2, relay_->connection_count());
}

// A public host that is not the super-node names its own listener ("trap") in 4, 131, 135 and
// 252: nothing reaches the trap. The same commands from the super-node naming "target" act; a 131
// repeated with the same number, address and port makes one connection, and a 252 naming one port
// three times one syn.
TEST_F(PtlLab, OnlyTheOwnSuperNodeIsHeard) {
  make();
  if (IsSkipped()) return;
  LabNode &peer = start("p1", "0b0000000001");
  // A caller on a public host that takes itself for private waits on its icallsomeone (way 7).
  LabNode &caller = start("p2", "0a0000000001", true, "10.9.0.5");
  sn_->send("silent 3");
  ASSERT_EQ("done silent", sn_->wait_for("done silent"));
  caller.node->send("way " + std::to_string(kNated | kNewUdt) + " " + peer.id + " " + NatLab::address("p1") + " 1 1");
  const std::string vport = node_word(sn_->wait_for("unanswered 3"), 2);
  const std::string trap = "'198.18.0.2', 8001";
  const std::string target = "'198.18.0.1', 8002";
  // The command text with %s as the listener's address and port, and %p as its port.
  auto naming = [](std::string expr, const std::string &listener, const std::string &port) {
    for (size_t at; (at = expr.find("%s")) != std::string::npos;) expr.replace(at, 2, listener);
    for (size_t at; (at = expr.find("%p")) != std::string::npos;) expr.replace(at, 2, port);
    return expr;
  };
  struct Row {
    const LabNode *to;
    std::string expr;  // %s: the named listener
    std::string acts;  // what reaches the target from the node
    int sn_sends;
  } rows[] = {
      {&peer, "someonecallyou('" + caller.id + "', %s, 99, 0, 0)", "5", 1},
      {&peer, "broker2_forward(7, %s)", "tcp", 2},
      {&peer, "udp_broker_forward(8, %s, 'REQUESTER0000001')", "6", 1},
      // Three equal candidate ports: one syn.
      {&caller, "icallsomeone_resp('" + caller.id + "', '" + peer.id + "', 1, %s, " + vport + ", %p, %p)", "6", 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.expr);
    const std::string to_trap = naming(r.expr, trap, "8001");
    const std::string to_target = naming(r.expr, target, "8002");
    sn_->send("send rogue " + r.to->id + " " + to_trap);
    ASSERT_EQ("done send", sn_->wait_for("done send"));
    for (int i = 0; i < r.sn_sends; ++i) {
      sn_->send("send sn " + r.to->id + " " + to_target);
      ASSERT_EQ("done send", sn_->wait_for("done send"));
    }
    EXPECT_NE("", sn_->wait_for("target got " + r.acts + " " + NatLab::address(r.to->host)));
  }
  stop(caller);
  stop(peer);
  sn_->stop();
  const std::string heard = sn_->log();
  EXPECT_EQ(std::string::npos, heard.find("trap got")) << heard;
  auto count = [&](const std::string &line) {
    size_t n = 0;
    for (size_t at = heard.find(line); at != std::string::npos; at = heard.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(1u, count("target got tcp")) << heard;
  // The caller's clock never moved: the one tick of syns.
  EXPECT_EQ(1u, count("target got 6 " + NatLab::address("p2"))) << heard;
}

}  // namespace

}  // namespace ptl_lab_threaded_test
