// The hub clients in a whole download: the engine started with the real transfer side, a content-id
// task's server-hub query answered by the test hub with two servers, the file fetched from them and
// equal to its source, and the stop's reports arriving at the report server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/p2sp_task.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/http_test_server.h"
#include "support/known_peer_id.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/on_engine.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "support/test_hub.h"
#include "transfer/reporter.h"
#include "transfer/res_query.h"
#include "transfer/transfer_links.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::on_engine;
using lumeo_test::TestHub;

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HubEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    sd_set_net_type(NET_TYPE_WIFI);
    ASSERT_TRUE(hub_.start());
    // Each report is answered as its server would: the hub family with its command + 1, sealed.
    report_.set_responder([](const lumeo_test::HttpTestRequest &r, lumeo_test::HttpTestReply *reply) {
      std::string answer(r.body.substr(0, 8));
      answer.resize(8);
      if (uint8(answer[0]) == 54) {
        const uint16 reply_cmd = uint16(std::stoi(TestHub::decode_hub_report(r.body)["cmd"]) + 1);
        answer += std::string("\x09\0\0\0\0\0\0\0\0\0", 10) + char(reply_cmd & 0xFF) + char(reply_cmd >> 8) + '\0';
        answer = TestHub::encrypt(answer);
      } else {
        answer += std::string("\x08\0\0\0\x8E\x23\0\0\0\0\0\0", 12);  // 9102
      }
      *reply = lumeo_test::HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                                              "\r\n\r\n" + answer);
      return true;
    });
    ASSERT_TRUE(report_.start());
    pt_register_engine_links();
    // No peers here: the peer transport's UDP port stays shut.
    g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
    g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    // The hub clients read their servers at start: point them at loopback and start them again.
    const uint16 hub_port = hub_.port(), report_port = report_.port();
    on_engine([&] {
      for (const char *key : {"shub", "phub", "partner_cdn", "tracker", "bt_hub", "cdn_manager"}) {
        settings_set_str_item((std::string("res_query_setting.") + key + "_addr").c_str(), "127.0.0.1");
        settings_set_int_item((std::string("res_query_setting.") + key + "_port").c_str(), hub_port);
      }
      for (const char *key :
           {"reporter_setting.shub_addr", "reporter_setting.stat_hub_addr", "reporter_setting.emb_hub_report_host"})
        settings_set_str_item(key, "127.0.0.1");
      for (const char *key :
           {"reporter_setting.shub_port", "reporter_setting.stat_hub_port", "reporter_setting.emb_hub_report_port"})
        settings_set_int_item(key, report_port);
      uninit_res_query_module();
      init_res_query_module();
      uninit_reporter_module();
      init_reporter_module();
    });
  }
  void TearDown() override {
    if (IsSkipped()) return;
    // Reports still out when the loop stops would leave their records behind.
    EXPECT_TRUE(eventually([&] {
      bool idle = true;
      on_engine([&] {
        for (uint32 kind = REPORT_KIND_SHUB; kind <= REPORT_KIND_EMB; ++kind) {
          REPORT_CONN_STATE st = {};
          reporter_peek(kind, &st);
          idle = idle && st._queued == 0 && !st._in_flight && !st._retry_waiting;
        }
      });
      return idle;
    }));
    ec_uninit();
    engine_links_reset();
  }

  void serve(const std::string &name, uint64 size) {
    std::mt19937 gen(5);
    std::string data(size, '\0');
    for (char &c : data) c = char(gen());
    std::ofstream(origin_root_.path() + "/" + name, std::ios::binary).write(data.data(), std::streamsize(size));
    std::ofstream(copy_root_.path() + "/" + name, std::ios::binary).write(data.data(), std::streamsize(size));
    // Slow enough that the task takes both.
    lumeo_test::NginxOptions options;
    options.limit_rate = "400k";
    options.root = origin_root_.path();
    origin_ = std::make_unique<lumeo_test::NginxServer>(options);
    options.root = copy_root_.path();
    copy_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(origin_->ok() && copy_->ok());
  }

  lumeo_test::KnownPeerId peer_;
  TestHub hub_;
  lumeo_test::HttpTestServer report_;
  lumeo_test::TempDir origin_root_, copy_root_, dir_;
  std::unique_ptr<lumeo_test::NginxServer> origin_, copy_;
};

TEST_F(HubEndToEnd, ServersNamedByTheHubServeTheFileAndTheStopIsReported) {
  const uint64 size = 1 << 20;
  serve("clip.bin", size);
  // The hub knows the file: its ids and block hashes from the reference, and the copy.
  std::string ids;
  ASSERT_TRUE(lumeo_test::run_shell(
      "echo '" + origin_root_.path() + "/clip.bin' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py", &ids));
  std::map<std::string, std::string> id_of;
  std::string bcids, block_size;
  std::istringstream lines(ids);
  for (std::string key, value; lines >> key >> value;) {
    if (key == "bcid")
      bcids += value;
    else if (key == "block_size")
      block_size = value;
    else
      id_of[key] = value;
  }
  hub_.answer("{\"cmd\": 2002, \"file_size\": " + std::to_string(size) + ", \"cid\": \"" + id_of["cid"] +
              "\", \"gcid\": \"" + id_of["gcid"] + "\", \"bcids\": \"" + bcids + "\", \"block_size\": " + block_size +
              ", \"hash_kind\": 1, \"servers\": [{\"url\": \"" + origin_->url("/clip.bin") +
              "\", \"level\": 1}, {\"url\": \"" + copy_->url("/clip.bin") + "\", \"level\": 1}]}");
  std::string cid;
  for (size_t i = 0; i + 1 < id_of["cid"].size(); i += 2)
    cid += char(std::stoi(id_of["cid"].substr(i, 2), nullptr, 16));
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, ec_create_new_task_by_tcid(reinterpret_cast<const uint8 *>(cid.data()), size, "clip.bin", 8,
                                                dir_.path().c_str(), uint32(dir_.path().size()), &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  EC_TASK_INFO info{};
  ASSERT_TRUE(eventually([&] {
    ec_get_task_info(id, &info);
    const uint32 state = info._words[EC_INFO_STATE];
    return state == EC_TASK_SUCCESS || state == EC_TASK_FAILED;
  }));
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_TRUE(read_all(dir_.path() + "/clip.bin") == read_all(origin_root_.path() + "/clip.bin"));
  // The hub was asked by content id and its servers served the file.
  ASSERT_GE(hub_.requests().size(), 1u);
  auto query = hub_.decode(hub_.requests()[0].body);
  EXPECT_EQ(query["cmd"], "2001");
  EXPECT_EQ(query["flags"], "1");
  EXPECT_EQ(query["cid"], id_of["cid"]);
  EXPECT_FALSE(copy_->wait_requests(1).empty());
  EXPECT_FALSE(origin_->wait_requests(1).empty());
  ASSERT_EQ(SUCCESS, ec_stop_task(id));
  // The stop's statistics report reaches the statistics hub.
  bool stat_seen = false;
  ASSERT_TRUE(eventually([&] {
    for (const auto &r : report_.requests()) {
      auto f = TestHub::decode_hub_report(r.body);
      if (f["cmd"] != "3009") continue;
      stat_seen = true;
      EXPECT_EQ(f["cid"], id_of["cid"]);
      EXPECT_EQ(f["kind"], "2");
      EXPECT_EQ(f["file_size"], std::to_string(size));
    }
    return stat_seen;
  }));
  ec_delete_task(id);
}

}  // namespace
