// The hub clients in a whole download: the engine started with the real transfer side, a task's hub
// queries answered by test hubs naming nginx and vsftpd files and a seeder peer, the file fetched
// from them and equal to its source, and the stop's reports arriving at the report server, where
// they are decoded field by field.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/ftp_server.h"
#include "support/http_test_server.h"
#include "support/known_peer_id.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/on_engine.h"
#include "support/python_ref.h"
#include "support/reporter_settings.h"
#include "support/seeder_peer.h"
#include "support/temp_dir.h"
#include "support/test_hub.h"
#include "transfer/reporter.h"
#include "transfer/ptl_modular.h"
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
    ASSERT_TRUE(peer_hub_.start());
    ASSERT_TRUE(tracker_hub_.start());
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
    if (with_peers_) {
      // The peer transport on ports of the system's choosing, without HTTP encapsulation.
      g_engine_links.init_ptl_modular = [] {
        settings_set_int_item("ptl_setting.udp_port", 0);
        settings_set_int_item("ptl_setting.tcp_port", 0);
        settings_set_int_item("p2p.http_encap_state", 0);
        settings_set_int_item("p2p.http_encap_test_count", 0);
        return init_ptl_modular();
      };
    } else {
      // No peers here: the peer transport's UDP port stays shut.
      g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
      g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
    }
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    // The hub clients read their servers at start: point them at loopback and start them again.
    const uint16 hub_port = hub_.port(), report_port = report_.port();
    const std::map<std::string, uint16> hub_ports = {{"phub", peer_hub_.port()}, {"tracker", tracker_hub_.port()}};
    on_engine([&] {
      for (const char *key : {"shub", "phub", "partner_cdn", "tracker", "bt_hub", "cdn_manager"}) {
        const auto own = hub_ports.find(key);
        settings_set_str_item((std::string("res_query_setting.") + key + "_addr").c_str(), "127.0.0.1");
        settings_set_int_item((std::string("res_query_setting.") + key + "_port").c_str(),
                              own == hub_ports.end() ? hub_port : own->second);
      }
      lumeo_test::point_reporter_at(report_port);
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
    // A download limit a test set is kept in the settings the next engine reads.
    on_engine([] {
      settings_set_int_item("system.download_limit_speed", -1);
      settings_set_int_item("system.upload_limit_speed", -1);
    });
    ec_uninit();
    engine_links_reset();
  }

  // The same random file in both served folders.
  void write_content(const std::string &name, uint64 size) {
    std::mt19937 gen(5);
    std::string data(size, '\0');
    for (char &c : data) c = char(gen());
    std::ofstream(origin_root_.path() + "/" + name, std::ios::binary).write(data.data(), std::streamsize(size));
    std::ofstream(copy_root_.path() + "/" + name, std::ios::binary).write(data.data(), std::streamsize(size));
  }

  void serve(const std::string &name, uint64 size, const std::string &limit_rate = "400k") {
    write_content(name, size);
    // Slow enough that the task takes both.
    lumeo_test::NginxOptions options;
    options.limit_rate = limit_rate;
    options.root = origin_root_.path();
    origin_ = std::make_unique<lumeo_test::NginxServer>(options);
    options.root = copy_root_.path();
    copy_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(origin_->ok() && copy_->ok());
  }

  // The reference's ids of a served file: "cid", "gcid", "bcids" (all, in order) and "block_size".
  std::map<std::string, std::string> content_ids(const std::string &name) {
    std::string ids;
    EXPECT_TRUE(lumeo_test::run_shell(
        "echo '" + origin_root_.path() + "/" + name + "' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py", &ids));
    std::map<std::string, std::string> id_of;
    std::istringstream lines(ids);
    for (std::string key, value; lines >> key >> value;) {
      if (key == "bcid")
        id_of["bcids"] += value;
      else
        id_of[key] = value;
    }
    return id_of;
  }

  // A server-hub answer that knows the file by its reference ids and names these servers.
  static std::string known_file(uint64 size, std::map<std::string, std::string> &id_of,
                                const std::vector<std::string> &servers) {
    std::string list;
    for (const std::string &url : servers)
      list += std::string(list.empty() ? "" : ", ") + "{\"url\": \"" + url + "\", \"level\": 1}";
    return "{\"cmd\": 2002, \"file_size\": " + std::to_string(size) + ", \"cid\": \"" + id_of["cid"] +
           "\", \"gcid\": \"" + id_of["gcid"] + "\", \"bcids\": \"" + id_of["bcids"] +
           "\", \"block_size\": " + id_of["block_size"] + ", \"hash_kind\": 1, \"servers\": [" + list + "]}";
  }

  uint32 create_by_cid(const std::string &cid_hex, uint64 size) {
    std::string cid;
    for (size_t i = 0; i + 1 < cid_hex.size(); i += 2) cid += char(std::stoi(cid_hex.substr(i, 2), nullptr, 16));
    uint32 id = 0;
    EXPECT_EQ(SUCCESS, ec_create_new_task_by_tcid(reinterpret_cast<const uint8 *>(cid.data()), size, "clip.bin", 8,
                                                  dir_.path().c_str(), uint32(dir_.path().size()), &id));
    return id;
  }

  // Starts the task and waits until it succeeded or failed.
  void run_task(uint32 id) {
    ASSERT_EQ(SUCCESS, ec_start_task(id));
    EC_TASK_INFO info{};
    ASSERT_TRUE(eventually([&] {
      ec_get_task_info(id, &info);
      const uint32 state = info._words[EC_INFO_STATE];
      return state == EC_TASK_SUCCESS || state == EC_TASK_FAILED;
    }));
    EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  }

  lumeo_test::KnownPeerId peer_;
  bool with_peers_ = false;
  TestHub hub_, peer_hub_, tracker_hub_;
  lumeo_test::HttpTestServer report_;
  lumeo_test::TempDir origin_root_, copy_root_, dir_;
  std::unique_ptr<lumeo_test::NginxServer> origin_, copy_;
};

TEST_F(HubEndToEnd, ServersNamedByTheHubServeTheFileAndTheStopIsReported) {
  const uint64 size = 1 << 20;
  serve("clip.bin", size);
  // The hub knows the file: its ids and block hashes from the reference, and the copy.
  auto id_of = content_ids("clip.bin");
  hub_.answer(known_file(size, id_of, {origin_->url("/clip.bin"), copy_->url("/clip.bin")}));
  const uint32 id = create_by_cid(id_of["cid"], size);
  run_task(id);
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

// Each request any hub or the report server received, decoded by the reference, as one text:
// what a credential check searches.
std::string everything_received(const std::vector<const TestHub *> &hubs, const lumeo_test::HttpTestServer &report) {
  std::string all;
  auto add = [&](const std::map<std::string, std::string> &fields) {
    for (const auto &[key, value] : fields) all += key + "=" + value + "\n";
  };
  for (const TestHub *hub : hubs)
    for (const auto &r : hub->requests()) {
      all += r.head;
      add(hub->decode(r.body));
    }
  for (const auto &r : report.requests()) {
    all += r.head;
    add(uint8(r.body[0]) == 54 ? TestHub::decode_hub_report(r.body) : TestHub::decode_report(r.body));
  }
  return all;
}

// A URL task the server hub does not know: its origin serves the file, and the stop reports what
// the task learnt to the hub (2005) and its statistics (3009, 2101, 5101), every URL without the
// user name and password it was given.
TEST_F(HubEndToEnd, AFileTheHubDidNotKnowIsReportedWithoutCredentials) {
  // 900 KB at 150 KB/s however many connections the task opens: the run lasts past the 2 seconds
  // a stop report needs.
  const uint64 size = 900 * 1024;
  serve("clip.mp4", size, "");
  ASSERT_EQ(SUCCESS, ec_set_limit_speed(150, uint32(-1)));
  auto id_of = content_ids("clip.mp4");
  for (int i = 0; i < 4; ++i) hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  const std::string port = std::to_string(origin_->port());
  const std::string url = "http://user:secret@127.0.0.1:" + port + "/clip.mp4";
  const std::string ref = "http://u:pw@127.0.0.1/";
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, ec_create_new_task_by_url(url.c_str(), uint32(url.size()), ref.c_str(), uint32(ref.size()),
                                               nullptr, 0, dir_.path().c_str(), uint32(dir_.path().size()),
                                               "clip.mp4", 8, &id));
  run_task(id);
  EXPECT_TRUE(read_all(dir_.path() + "/clip.mp4") == read_all(origin_root_.path() + "/clip.mp4"));
  ASSERT_EQ(SUCCESS, ec_stop_task(id));

  std::map<std::string, std::map<std::string, std::string>> reports;
  ASSERT_TRUE(eventually([&] {
    for (const auto &r : report_.requests()) {
      auto f = uint8(r.body[0]) == 54 ? TestHub::decode_hub_report(r.body) : TestHub::decode_report(r.body);
      reports[f["cmd"]] = f;
    }
    return reports.size() == 4;
  })) << [&] {
    std::string got;
    for (const auto &[cmd, f] : reports) got += cmd + " run=" + (f.count("run") ? f.at("run") : "") + " ";
    return got;
  }();
  const std::string plain_origin = "http://127.0.0.1:" + port + "/clip.mp4";
  const std::string plain_ref = "http://127.0.0.1/";
  for (const char *cmd : {"2005", "3009", "2101", "5101"}) {
    SCOPED_TRACE(cmd);
    auto &f = reports[cmd];
    ASSERT_EQ(f.count("error"), 0u) << f["error"];
    EXPECT_EQ(f["left"], "0");
    EXPECT_EQ(f["peer_id"], lumeo_test::KnownPeerId::kPeerId);
    EXPECT_EQ(f["origin"], plain_origin);
    EXPECT_EQ(f["ref"], plain_ref);
    EXPECT_EQ(f["cid"], id_of["cid"]);
    EXPECT_EQ(f["file_size"], std::to_string(size));
  }
  auto &insert = reports["2005"];
  EXPECT_EQ(insert["gcid"], id_of["gcid"]);
  EXPECT_EQ(insert["bcids"], id_of["bcids"]);
  EXPECT_EQ(insert["block_size"], id_of["block_size"]);
  EXPECT_EQ(insert["suffix"], "");  // only a hub's answer gives the task a suffix
  EXPECT_EQ(insert["has_user"], "1");
  EXPECT_EQ(insert["answer"], "90");
  EXPECT_EQ(insert["insert"], "1");
  const uint32 ip = sd_get_local_ip();
  EXPECT_EQ(insert["ip"], lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(&ip), 4));
  // The embedded statistics agree with each other and with the bytes the origin served.
  auto &stat = reports["2101"], &stop = reports["5101"];
  for (auto *f : {&stat, &stop}) {
    EXPECT_EQ((*f)["gcid"], id_of["gcid"]);
    EXPECT_EQ((*f)["block_size"], id_of["block_size"]);
    EXPECT_EQ((*f)["name"], "clip.mp4");
  }
  const uint32 run = uint32(std::stoul(stop["run"]));
  EXPECT_GE(run, 3u);
  EXPECT_EQ(stat["run"], stop["run"]);
  EXPECT_EQ(stop["server"], std::to_string(size));
  EXPECT_EQ(stop["peer"], "0");
  EXPECT_EQ(stop["cdn"], "0");
  EXPECT_EQ(stop["avg"], std::to_string(size / run));
  EXPECT_EQ(stat["avg"], stop["avg"]);
  EXPECT_EQ(reports["3009"]["server"], std::to_string(size));

  const std::string all = everything_received({&hub_, &peer_hub_, &tracker_hub_}, report_);
  EXPECT_NE(all.find(plain_origin), std::string::npos);
  EXPECT_EQ(all.find("secret"), std::string::npos);
  EXPECT_EQ(all.find(":pw"), std::string::npos);
  ec_delete_task(id);
}

// Sources of each kind a hub can name: an FTP server, a seeder peer, and all kinds at once.
struct Sources {
  const char *name;
  bool nginx, ftp, peer;
};
void PrintTo(const Sources &s, std::ostream *os) { *os << s.name; }

class HubSources : public HubEndToEnd, public ::testing::WithParamInterface<Sources> {
 protected:
  static constexpr uint64 kSize = 1 << 20;
  void SetUp() override {
    if (GetParam().ftp && !lumeo_test::ftp_server_available(lumeo_test::FtpServerKind::Vsftpd))
      GTEST_SKIP() << "vsftpd not installed";
    write_content("clip.bin", kSize);
    // The seeder's process is forked before the engine or any server thread runs.
    if (GetParam().peer) {
      seeder_ = std::make_unique<lumeo_test::SeederPeer>(LUMEO_TRANSFER_NODE, origin_root_.path() + "/clip.bin", 62);
      with_peers_ = true;
    }
    HubEndToEnd::SetUp();
  }
  std::unique_ptr<lumeo_test::SeederPeer> seeder_;
  std::unique_ptr<lumeo_test::FtpServer> ftp_;
};

TEST_P(HubSources, TheTaskDownloadsFromTheSourcesItsHubsName) {
  const Sources &c = GetParam();
  std::vector<std::string> servers;
  if (c.nginx) {
    serve("clip.bin", kSize);
    servers.push_back(origin_->url("/clip.bin"));
  }
  if (c.ftp) {
    lumeo_test::FtpServerOptions options;
    options.kind = lumeo_test::FtpServerKind::Vsftpd;
    options.root = copy_root_.path();
    ftp_ = std::make_unique<lumeo_test::FtpServer>(options);
    ASSERT_TRUE(ftp_->ok()) << ftp_->error();
    servers.push_back(ftp_->url("/clip.bin"));
  }
  auto id_of = content_ids("clip.bin");
  hub_.answer(known_file(kSize, id_of, servers));
  if (c.peer) {
    peer_hub_.answer("{\"cmd\": 60, \"cid\": \"" + id_of["cid"] + "\", \"file_size\": " + std::to_string(kSize) +
                     ", \"gcid\": \"" + id_of["gcid"] + "\", \"peers\": [{\"id\": \"" + seeder_->peer_id +
                     "\", \"ip\": \"127.0.0.1\", \"tcp\": " + std::to_string(seeder_->tcp_port) +
                     ", \"udp\": " + std::to_string(seeder_->udp_port) + ", \"level\": 1, \"cap\": 0}]}");
  }
  const uint32 id = create_by_cid(id_of["cid"], kSize);
  run_task(id);
  EXPECT_TRUE(read_all(dir_.path() + "/clip.bin") == read_all(origin_root_.path() + "/clip.bin"));
  // The peer hub was asked for the file the server hub named.
  if (c.peer) {
    ASSERT_GE(peer_hub_.requests().size(), 1u);
    auto query = peer_hub_.decode(peer_hub_.requests()[0].body);
    EXPECT_EQ(query["cmd"], "59");
    EXPECT_EQ(query["gcid"], id_of["gcid"]);
  }
  // A source that is the only one served the whole file.
  if (c.ftp && !c.peer) {
    const auto commands = ftp_->commands();
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const std::string &l) { return l.rfind("RETR clip.bin", 0) == 0; }))
        << ::testing::PrintToString(commands);
  }
  if (c.peer && !c.ftp) {
    EXPECT_GE(seeder_->stats()[0], (kSize + 16383) / 16384);
  }
  ASSERT_EQ(SUCCESS, ec_stop_task(id));
  ec_delete_task(id);
}

INSTANTIATE_TEST_SUITE_P(, HubSources,
                         ::testing::Values(Sources{"Vsftpd", false, true, false}, Sources{"Seeder", false, false, true},
                                           Sources{"NginxVsftpdAndSeeder", true, true, true}),
                         [](const ::testing::TestParamInfo<Sources> &info) { return std::string(info.param.name); });

}  // namespace
