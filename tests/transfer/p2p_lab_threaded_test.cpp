// Peer downloads across real NAT routers: the engine's peer pipe on a host of the lab (its loop
// thread entered the host's network namespace), a seeder transfer test node on another, the lab
// super-node on the public segment. The pipe reaches the seeder by the way the lab leaves it and
// the units it records reassemble byte-identical. Skipped, naming the failed step, where the
// namespaces or rules cannot be made.
#include "engine/data_pipe.h"
#include "transfer/p2p/p2p_data_pipe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/nat_lab.h"
#include "support/on_engine.h"
#include "support/one_interface.h"
#include "support/peer_pipe_run.h"
#include "support/pipe_double.h"
#include "support/seeder_peer.h"
#include "support/temp_dir.h"
#include "support/transfer_node.h"
#include "transfer/p2p/p2p_internal.h"
#include "transfer/p2p/p2p_resource.h"

// Its own namespace: the tests of a folder are compiled together.
namespace p2p_lab_threaded_test {

namespace {

using lumeo_test::eventually;
using lumeo_test::NatLab;
using lumeo_test::node_words;
using lumeo_test::on_engine;
using lumeo_test::TransferNode;

const uint8 kGcid[20] = {0x47, 0x43, 0x49, 0x44, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const uint8 kCid[20] = {0x43, 0x49, 0x44, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const uint8 kNated = 0x01;
const uint8 kNewUdt = 0x40;
const uint64 kFileBytes = 3u << 20;
const char kPublicSegment[] = "198.18.0.2";

uint8 g_engine_mac[6] = {};

int32 engine_interfaces(SD_NET_INTERFACE *out, int32 room, int32 *count) {
  return lumeo_test::list_one_interface(g_engine_mac, out, room, count);
}

// A seeder node on a lab host, registered with the super-node and serving the file.
struct LabSeeder {
  std::string host;
  std::unique_ptr<TransferNode> node;
  std::string id;
  uint16 tcp_port = 0;
  uint16 udp_port = 0;
};

class P2pLab : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", NatLab::routes_into_lab());
    file_ = dir_.path() + "/seeded.bin";
    lumeo_test::write_random_file(file_, kFileBytes, 55);
    content_ = lumeo_test::read_file(file_);
    ASSERT_EQ(kFileBytes, content_.size());
    lab_ = std::make_unique<NatLab>();
    if (!lab_->ready()) GTEST_SKIP() << "no NAT lab here: " << lab_->failed_step() << " failed";
    sn_ = std::make_unique<TransferNode>(lab_->exec_in(
        "pub", {"python3", std::string(LUMEO_TEST_SUPPORT_DIR) + "/lab_supernode.py", NatLab::address("pub"),
                kPublicSegment}));
    ASSERT_EQ("ready", sn_->wait_for("ready"));
    SD_HOST_FACTS facts = {};
    sd_get_host_facts(&facts);
    saved_facts_ = facts;
    facts._list_interfaces = engine_interfaces;
    sd_set_host_facts(&facts);
    facts_set_ = true;
  }
  void TearDown() override {
    stop_engine();
    if (facts_set_) {
      sd_set_host_facts(&saved_facts_);
      sd_reset_net_caches();
    }
    for (auto &s : seeders_) EXPECT_EQ(0, s.node->stop()) << s.host << ":\n" << s.node->log();
    if (relay_) relay_->stop();
    if (sn_) sn_->stop();
    lab_.reset();
    EXPECT_EQ("", NatLab::routes_into_lab());
  }

  // Every seeder is forked before the engine or the relay starts a thread.
  LabSeeder &start_seeder(const std::string &host, const std::string &mac) {
    seeders_.push_back({host, std::make_unique<TransferNode>(lab_->exec_in(host, {LUMEO_TRANSFER_NODE})), "", 0, 0});
    LabSeeder &s = seeders_.back();
    s.node->send("start " + mac + " 0 " + NatLab::address("pub") + " " + NatLab::address(host));
    EXPECT_EQ("started", node_words(s.node->wait_for("started|error")).at(0)) << s.node->log();
    s.node->send("whoami");
    const auto me = node_words(s.node->wait_for("me "));
    s.id = me.at(1);
    s.tcp_port = uint16(std::stoul(me.at(2)));
    s.udp_port = uint16(std::stoul(me.at(3)));
    EXPECT_NE("", sn_->wait_for("registered " + s.id));
    s.node->send("seed " + file_ + " 62");
    EXPECT_EQ("seeding", node_words(s.node->wait_for("seeding|error")).at(0)) << s.node->log();
    return s;
  }

  // The engine with its transfer layer as the engine registers it, its loop thread on the host,
  // registered with the lab's super-node under a MAC of its own.
  void start_engine(const std::string &host, uint8 mac_low, int32 encap_state) {
    const uint8 mac[6] = {0x0a, 0, 0, 0, 0x55, mac_low};
    std::memcpy(g_engine_mac, mac, 6);
    sd_reset_net_caches();
    sd_set_net_type(NET_TYPE_WIFI);
    sd_set_local_ip(inet_addr(NatLab::address(host).c_str()));
    lumeo_test::EngineDoubles::install();
    int32 ret = -1;
    ASSERT_TRUE(lab_->run_in(host, [&] { ret = ec_init(nullptr); })) << "entering " << host;
    ASSERT_EQ(0, ret);
    engine_up_ = true;
    lumeo_test::PeerModules modules;
    modules.connect_links = true;
    modules.http_dressing = true;
    modules.encap_state = encap_state;
    modules.server = NatLab::address("pub");
    on_engine([&] { ret = lumeo_test::init_peer_modules(modules); });
    ASSERT_EQ(0, ret);
    uint32 task_id = 0;
    ASSERT_EQ(0, ec_create_task_by_tcid_file_size_gcid(kCid, content_.size(), kGcid, "f", 1, "/tmp/", 5, &task_id));
    char id[17] = {};
    on_engine([&] { get_peerid(id, sizeof(id)); });
    // The engine knows how the world sees it once the super-node has learnt its address.
    ASSERT_NE("", sn_->wait_for("registered " + std::string(id)));
  }
  void stop_engine() {
    if (!engine_up_) return;
    engine_up_ = false;
    close_pipe();
    lumeo_test::stop_peer_engine();
    d_ = std::make_unique<lumeo_test::PipeDouble>();
  }

  // The pipe for the whole file from a peer at the address and ports given.
  void open(const LabSeeder &seeder, uint8 capability, const std::string &ip, uint16 tcp_port) {
    on_engine([&] {
      ASSERT_EQ(0, p2p_resource_create(&res_, seeder.id.c_str(), kGcid, content_.size(), capability,
                                       inet_addr(ip.c_str()), tcp_port, seeder.udp_port, 0, P2P_FROM_PEER_HUB));
      d_->set_file_size(content_.size());
      d_->set_change_range([](DATA_PIPE *p, const RANGE *r) { return p2p_pipe_change_ranges(p, r, FALSE); });
      d_->script_in_order(content_.size(), 64);
      ASSERT_EQ(0, p2p_pipe_create(nullptr, res_, &pipe_, nullptr));
      d_->attach(pipe_);
      ASSERT_EQ(0, p2p_pipe_open(pipe_));
    });
  }
  uint32 state() {
    uint32 s = 0;
    on_engine([&] { s = pipe_->_pipe_state; });
    return s;
  }
  void finish() {
    lumeo_test::wait_for_units(*d_, content_.size(), [&] { return state() == PIPE_FAILURE; });
  }
  // The connect type of the seeder's last accepted connection, from the lines read so far.
  static std::string accepted_type(const TransferNode &node) {
    std::istringstream in(node.log());
    std::string type;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("accepted ", 0) == 0) type = node_words(line).at(1);
    }
    return type;
  }
  void close_pipe() { lumeo_test::close_peer_pipe(*d_, &pipe_, &res_); }

  lumeo_test::TempDir dir_;
  std::string file_;
  std::string content_;
  std::unique_ptr<NatLab> lab_;
  std::unique_ptr<TransferNode> sn_;
  std::deque<LabSeeder> seeders_;  // references stay valid as seeders are added
  std::unique_ptr<lumeo_test::HttpTestServer> relay_;
  std::unique_ptr<lumeo_test::PipeDouble> d_ = std::make_unique<lumeo_test::PipeDouble>();
  SD_HOST_FACTS saved_facts_ = {};
  bool facts_set_ = false;
  bool engine_up_ = false;
  RESOURCE *res_ = nullptr;
  DATA_PIPE *pipe_ = nullptr;
};

TEST_F(P2pLab, DownloadsAcrossRoutersAreByteIdentical) {
  struct Case {
    const char *name;
    const char *engine;
    const char *seeder;
    uint8 capability;
    int32 encap_state;
    bool relayed;           // the pipe dials the relay in front of the seeder's listener
    const char *accepted;   // the seeder's connect type as it accepted the pipe's connection
    int32 device;
  } cases[] = {
      {"private engine to a seeder behind another router, hole punched", "a1", "b1", kNated | kNewUdt, 0, false,
       "6", PTL_DEVICE_UDT},
      {"public engine to a NAT-ed seeder without new UDT, TCP broker", "p1", "b1", kNated, 0, false, "10",
       PTL_DEVICE_TCP},
      {"dressed as HTTP through the relay in front of a public seeder", "a1", "p1", 0, 2, true, "2",
       PTL_DEVICE_TCP},
  };
  if (IsSkipped()) return;
  int mac = 0;
  std::vector<LabSeeder *> seeders;
  for (const Case &c : cases) {
    char text[13];
    std::snprintf(text, sizeof(text), "0b00000000%02x", ++mac);
    seeders.push_back(&start_seeder(c.seeder, text));
  }
  ASSERT_FALSE(HasFailure());
  // The relay's threads start once every process is forked.
  relay_ = std::make_unique<lumeo_test::HttpTestServer>();
  const LabSeeder &relayed = *seeders[2];
  relay_->set_relay(true, ntohl(inet_addr(NatLab::address(relayed.host).c_str())), relayed.tcp_port);
  bool listening = false;
  ASSERT_TRUE(lab_->run_in("pub", [&] { listening = relay_->start(ntohl(inet_addr(kPublicSegment))); }));
  ASSERT_TRUE(listening);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    LabSeeder &seeder = *seeders[i];
    ASSERT_NO_FATAL_FAILURE(start_engine(c.engine, uint8(i + 1), c.encap_state));
    if (c.relayed) {
      open(seeder, c.capability, kPublicSegment, relay_->port());
    } else {
      open(seeder, c.capability, NatLab::address(c.seeder), seeder.tcp_port);
    }
    finish();
    EXPECT_NE(uint32(PIPE_FAILURE), state()) << seeder.node->log();
    std::string got;
    ASSERT_TRUE(d_->reassemble(content_.size(), &got));
    EXPECT_TRUE(got == content_) << "the download differs from the seeded file";
    int32 type = -1;
    on_engine([&] { type = p2p_pipe_of(pipe_)->_device->_type; });
    EXPECT_EQ(c.device, type);
    seeder.node->send("stats");
    const auto stats = node_words(seeder.node->wait_for("stats"));
    EXPECT_EQ(std::to_string((content_.size() + 16383) / 16384), stats.at(1));
    EXPECT_LE(std::stoul(stats.at(2)), 12u) << "requests outstanding at once";
    // Its lines come in order: an accepted connection was told before the stats.
    EXPECT_EQ(c.accepted, accepted_type(*seeder.node)) << seeder.node->log();
    stop_engine();
  }
  // Only the dressed pipe crossed the relay, every request of it dressed.
  const auto requests = relay_->requests();
  ASSERT_FALSE(requests.empty());
  for (const auto &r : requests) EXPECT_EQ(std::string(kPublicSegment) + ":" + std::to_string(relay_->port()),
                                           r.header("Host")) << r.head;
  EXPECT_EQ(0, relay_->refused_count());
  EXPECT_EQ(1, relay_->connection_count());
}

}  // namespace

}  // namespace p2p_lab_threaded_test
