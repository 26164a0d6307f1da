// A P2SP task on the whole engine that takes a peer coming in through the engine's own listener:
// the seeder (the transfer test node, a process of its own on 127.0.0.1) connects and names the
// task's GCID, the real connect manager adopts or refuses it, and the task downloads from the peer
// and from nginx, its origin, at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/connect/connect_manager.h"
#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/task/p2sp_task.h"
#include "engine/task/task_manager.h"
#include "engine/vod/vod_data_manager.h"
#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/content_id_ref.h"
#include "support/fake_hub_queries.h"
#include "support/known_peer_id.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/on_engine.h"
#include "support/python_ref.h"
#include "support/seeder_peer.h"
#include "support/temp_dir.h"
#include "support/transfer_node.h"
#include "transfer/p2p/p2p_resource.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/transfer_links.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::on_engine;

// What the task's connect manager holds of its peers.
struct PeerView {
  uint32 using_res = 0;
  int32 from = -1;
  uint32 max_retry = 99;
};

class P2spPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_set_net_type(NET_TYPE_WIFI);
    sd_set_local_ip(inet_addr("127.0.0.1"));
  }
  void TearDown() override {
    if (engine_up_) ec_uninit();
    engine_links_reset();
  }

  // A file of random bytes, a seeder holding it (forked while this process has no other thread)
  // and nginx serving it, rate-limited so the peer has its share to take.
  void serve(const std::string &name, uint64 size) {
    name_ = name;
    lumeo_test::write_random_file(root_.path() + "/" + name, size, uint32(size));
    seeder_ = std::make_unique<lumeo_test::SeederPeer>(LUMEO_TRANSFER_NODE, root_.path() + "/" + name, 62);
    lumeo_test::NginxOptions options;
    options.root = root_.path();
    options.limit_rate = "1m";
    nginx_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
    gcid_ = lumeo_test::reference_content_id(root_.path() + "/" + name, "gcid");
    ASSERT_EQ(20u, gcid_.size());
    lumeo_test::ShubAnswer found;
    found.error = false;
    found.found = true;
    found.file_size = size;
    found.cid = lumeo_test::reference_content_id(root_.path() + "/" + name, "cid");
    found.gcid = gcid_;
    found_ = found;
  }

  // The whole engine with the transfer layer's listener on a port of the system's choosing; the
  // reports a task sends stay in the process.
  void start_engine() {
    pt_register_engine_links();
    lumeo_test::FakeHubQueries::install();
    lumeo_test::FakeHubQueries::script_shub({found_});
    g_engine_links.init_ptl_modular = [] {
      settings_set_int_item("ptl_setting.udp_port", 0);
      settings_set_int_item("ptl_setting.tcp_port", 0);
      return init_ptl_modular();
    };
    g_engine_links.reporter_dw_stat = [](P2SP_TASK *) { return int32(SUCCESS); };
    g_engine_links.reporter_dw_fail = [](P2SP_TASK *) { return int32(SUCCESS); };
    g_engine_links.reporter_insertsres = [](P2SP_TASK *) { return int32(SUCCESS); };
    g_engine_links.emb_reporter_common_task_download_stat = [](P2SP_TASK *) { return int32(SUCCESS); };
    g_engine_links.emb_reporter_common_task_download_fail = [](P2SP_TASK *) { return int32(SUCCESS); };
    g_engine_links.emb_reporter_common_stop_task = [](P2SP_TASK *, const VOD_STOP_STAT *) { return int32(SUCCESS); };
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    engine_up_ = true;
  }

  // A task by the origin's URL, started; returns once it knows its GCID, as a peer names it.
  void start_task() {
    const std::string url = nginx_->url("/" + name_);
    ASSERT_EQ(SUCCESS, ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0,
                                                 dir_.path().c_str(), uint32(dir_.path().size()), name_.c_str(),
                                                 uint32(name_.size()), &id_));
    ASSERT_EQ(SUCCESS, ec_start_task(id_));
    ASSERT_TRUE(eventually([&] {
      BOOL known = FALSE;
      on_engine([&] { known = tm_is_task_exist(reinterpret_cast<const uint8 *>(gcid_.data())); });
      return known == TRUE;
    }));
  }

  // The seeder dials the engine's listener and sends its handshake naming the task's GCID.
  void peer_connects(uint64 size) {
    uint16 port = 0;
    on_engine([&] { port = ptl_get_local_tcp_port(); });
    ASSERT_NE(0, port);
    seeder_->node.send("tcp_connect 127.0.0.1 " + std::to_string(port) + " " +
                       lumeo_test::to_hex(reinterpret_cast<const uint8 *>(gcid_.data()), 20) + " " +
                       std::to_string(size));
    ASSERT_EQ("connect 0", seeder_->node.wait_for("connect"));
  }

  // Served, engine up and the task running with its GCID known.
  void start(const std::string &name, uint64 size) {
    ASSERT_NO_FATAL_FAILURE(serve(name, size));
    ASSERT_NO_FATAL_FAILURE(start_engine());
    ASSERT_NO_FATAL_FAILURE(start_task());
  }

  PeerView peers() {
    PeerView v;
    on_engine([&] {
      P2SP_TASK *task = nullptr;
      if (tm_get_task_by_id(id_, &task) != SUCCESS) return;
      LIST *using_res = &task->_connect_manager._using_peer_res_list;
      v.using_res = list_size(using_res);
      if (v.using_res == 0) return;
      RESOURCE *res = static_cast<RESOURCE *>(LIST_VALUE(LIST_BEGIN(*using_res)));
      v.from = g_engine_links.p2p_get_from(res);
      v.max_retry = res->_max_retry_time;
    });
    return v;
  }

  // Waits for the task to end, which must be a success, then stops and deletes it; the file it
  // wrote must equal the served one.
  void expect_whole_file() {
    EC_TASK_INFO info{};
    EXPECT_TRUE(eventually([&] {
      ec_get_task_info(id_, &info);
      const uint32 state = info._words[EC_INFO_STATE];
      return state == EC_TASK_SUCCESS || state == EC_TASK_FAILED;
    }));
    EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
    EXPECT_EQ(SUCCESS, ec_stop_task(id_));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id_));
    EXPECT_TRUE(lumeo_test::read_file(root_.path() + "/" + name_) == lumeo_test::read_file(dir_.path() + "/" + name_));
  }

  // The engine answers handshakes with its peer id, made from a hardware address.
  lumeo_test::KnownPeerId peer_id_;
  lumeo_test::TempDir root_;
  lumeo_test::TempDir dir_;
  std::string name_;
  std::string gcid_;
  lumeo_test::ShubAnswer found_;
  std::unique_ptr<lumeo_test::SeederPeer> seeder_;
  std::unique_ptr<lumeo_test::NginxServer> nginx_;
  uint32 id_ = 0;
  bool engine_up_ = false;
};

// Above 10 MB a task by URL leaves origin-only mode at the hub's answer and takes peers: the one
// that connects is adopted as a passive resource, answered, and serves units beside nginx.
TEST_F(P2spPeer, APeerAtTheListenerServesPartOfATaskBesideTheOrigin) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = (16u << 20) + 4321;
  ASSERT_NO_FATAL_FAILURE(start("both.bin", size));
  // The origin has given its first bytes before the peer comes.
  ASSERT_TRUE(eventually([&] {
    EC_TASK_INFO now{};
    ec_get_task_info(id_, &now);
    return ec_info_u64(&now, EC_INFO_DOWNLOADED) > 0;
  }));
  ASSERT_NO_FATAL_FAILURE(peer_connects(size));
  // Answered as an accepted handshake, then asked what it has.
  EXPECT_EQ("got 101", seeder_->node.wait_for("got 101"));
  EXPECT_EQ("got 102", seeder_->node.wait_for("got 102"));
  EXPECT_EQ("got 106", seeder_->node.wait_for("got 106"));
  const PeerView v = peers();
  EXPECT_EQ(1u, v.using_res);
  EXPECT_EQ(int32(P2P_FROM_PASSIVE), v.from);
  EXPECT_EQ(0u, v.max_retry);

  ASSERT_NO_FATAL_FAILURE(expect_whole_file());
  // The units the peer was not asked for came from the origin.
  const auto stats = seeder_->stats();
  EXPECT_GT(stats[0], 0u);
  EXPECT_LT(stats[0], (size + 16383) / 16384);
  EXPECT_LE(stats[1], 12u);
}

// A task still in origin-only mode (below 10 MB) refuses the peer: the connection is dropped
// unanswered, the pipe and resource made for it go, and the task ends from the origin alone.
TEST_F(P2spPeer, ATaskInOriginOnlyModeRefusesThePeerAndDropsIt) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = (3u << 20) + 17;
  ASSERT_NO_FATAL_FAILURE(start("origin.bin", size));
  ASSERT_NO_FATAL_FAILURE(peer_connects(size));
  EXPECT_EQ("error", lumeo_test::node_words(seeder_->node.wait_for("error|got")).at(0)) << seeder_->node.log();
  uint32 entries = 1;
  on_engine([&] { entries = ptl_accept_entry_count(); });
  EXPECT_EQ(0u, entries);
  EXPECT_EQ(0u, peers().using_res);
  ASSERT_NO_FATAL_FAILURE(expect_whole_file());
  EXPECT_EQ(0u, seeder_->stats()[0]);
}

}  // namespace
