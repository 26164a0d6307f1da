// The hub clients in a whole download: the engine started with the real transfer side, a task's hub
// queries answered by test hubs naming nginx and vsftpd files and a seeder peer, the file fetched
// from them and equal to its source, and the stop's reports arriving at the report server, where
// they are decoded field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "engine/cm_test_access.h"
#include "engine/task/p2sp_query.h"
#include "engine/task/p2sp_task.h"
#include "engine/task/task_manager.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/fake_pipe_kind.h"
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
#include "transfer/http/http_resource.h"
#include "transfer/hub/reporter.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/hub/res_query.h"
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
    ASSERT_TRUE(cdn_hub_.start());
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
    if (fake_peers_) lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_PEER);
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    // The hub clients read their servers at start: point them at loopback and start them again.
    const uint16 hub_port = hub_.port(), report_port = report_.port();
    const std::map<std::string, uint16> hub_ports = {
        {"phub", peer_hub_.port()}, {"tracker", tracker_hub_.port()}, {"cdn_manager", cdn_hub_.port()}};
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
    if (fake_peers_) on_engine([] { lumeo_test::FakePipeKind::get().stop_serving(); });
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

  static std::string raw_of(const std::string &hex) {
    std::string raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return raw;
  }

  uint32 create_by_cid(const std::string &cid_hex, uint64 size) {
    const std::string cid = raw_of(cid_hex);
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

  // A look inside a task's record on the engine loop.
  template <typename T>
  T peek(uint32 id, const std::function<T(P2SP_TASK *)> &read) {
    T value{};
    on_engine([&] {
      P2SP_TASK *task = nullptr;
      if (tm_get_task_by_id(id, &task) == SUCCESS) value = read(task);
    });
    return value;
  }

  lumeo_test::KnownPeerId peer_;
  bool with_peers_ = false;
  bool fake_peers_ = false;  // peers are the serving pipe-kind double
  TestHub hub_, peer_hub_, tracker_hub_, cdn_hub_;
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

// A resource as the connect manager let it go: its server's port or its peer id, its state and the
// blocks blamed on it, and when (wall clock) it went.
struct Gone {
  std::string name;
  uint32 state = 0;
  uint32 errors = 0;
  double at = 0;
};

std::vector<Gone> &graveyard() {
  static std::vector<Gone> gone;
  return gone;
}
std::mutex graveyard_lock;
int32 (*g_http_destroy)(RESOURCE **) = nullptr;
int32 (*g_peer_destroy)(RESOURCE **) = nullptr;

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void bury(const std::string &name, const RESOURCE *res) {
  std::lock_guard<std::mutex> guard(graveyard_lock);
  graveyard().push_back({name, res->_resource_state, res->_error_blocks, wall_seconds()});
}

// Watches the resources the engine destroys; on the engine loop.
void watch_destroyed_resources() {
  graveyard().clear();
  g_http_destroy = g_engine_links.http_resource_destroy;
  g_peer_destroy = g_engine_links.p2p_resource_destroy;
  g_engine_links.http_resource_destroy = [](RESOURCE **res) {
    bury(std::to_string(http_resource_get_url_object(reinterpret_cast<HTTP_RESOURCE *>(*res))->port), *res);
    return g_http_destroy(res);
  };
  g_engine_links.p2p_resource_destroy = [](RESOURCE **res) {
    bury(lumeo_test::FakePipeKind::res(*res)->url, *res);
    return g_peer_destroy(res);
  };
}

std::vector<Gone> buried(const std::string &name) {
  std::lock_guard<std::mutex> guard(graveyard_lock);
  std::vector<Gone> out;
  for (const Gone &g : graveyard())
    if (g.name == name) out.push_back(g);
  return out;
}

// A copy of data with one byte flipped in each 256 KiB block.
std::string corrupted(std::string data) {
  for (size_t at = 1000; at < data.size(); at += 256 * 1024) data[at] = char(~data[at]);
  return data;
}

// The server resources the task's connect manager holds in any of its lists.
uint32 server_resources(P2SP_TASK *t) {
  CONNECT_MANAGER *cm = &t->_connect_manager;
  return uint32(list_size(&cm->_idle_server_res_list) + list_size(&cm->_using_server_res_list) +
                list_size(&cm->_candidate_server_res_list) + list_size(&cm->_retry_server_res_list) +
                list_size(&cm->_discard_server_res_list));
}

// What a hub answer names beside or instead of a good copy of the file, and what becomes of it.
enum class Beside { CorruptCopy, BusyServer, Peers };
struct HubRow {
  const char *name;
  Beside beside;
  uint64 size;
  const char *good_rate;  // the good copy's limit_rate: slow enough that what is beside it takes part
};
void PrintTo(const HubRow &r, std::ostream *os) { *os << r.name; }

class HubScenarios : public HubEndToEnd, public ::testing::WithParamInterface<HubRow> {
 protected:
  void SetUp() override {
    fake_peers_ = GetParam().beside == Beside::Peers;
    HubEndToEnd::SetUp();
  }
  static std::string peer_json(const std::string &id, uint16 port) {
    return "{\"id\": \"" + id + "\", \"ip\": \"127.0.0.1\", \"tcp\": " + std::to_string(port) +
           ", \"udp\": " + std::to_string(port) + ", \"level\": 1, \"cap\": 0}";
  }
  // Fires the task's server-hub or peer timer now, as its 120 s would.
  void fire_timer(uint32 id, bool shub) {
    on_engine([&] {
      P2SP_TASK *task = nullptr;
      ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
      MSG_INFO info{};
      info._user_data = task;
      if (shub)
        pt_handle_query_shub_timeout(&info, MSG_TIMEOUT, 0, 0, task->_query_shub_timer_id);
      else
        pt_handle_query_peer_timeout(&info, MSG_TIMEOUT, 0, 0, task->_query_peer_timer_id);
    });
  }
};

// A content-id task whose hubs name, beside a good copy, a copy with a flipped byte in every block
// or peers of which one serves such a copy; or, first alone, a server that answers 503. The bad
// source is let go (after 5 blamed blocks for a server, 4 for a peer, 10 tries for a busy server)
// and never asked again, even when a later answer names it; the file ends equal to its source with
// the reference GCID.
TEST_P(HubScenarios, WhatTheHubsNameBesideAGoodCopy) {
  const HubRow &row = GetParam();
  serve("clip.bin", row.size, row.good_rate);
  const std::string data = read_all(origin_root_.path() + "/clip.bin");
  std::ofstream(copy_root_.path() + "/clip.bin", std::ios::binary)
      .write(corrupted(data).data(), std::streamsize(data.size()));
  lumeo_test::NginxOptions options;
  options.root = copy_root_.path();
  options.server_extra = "location = /busy.bin { return 503; }";
  copy_ = std::make_unique<lumeo_test::NginxServer>(options);
  ASSERT_TRUE(copy_->ok()) << copy_->error();
  // A failed server is tried again at the connect manager's next second.
  on_engine([] {
    _cm_settings_in_force()->_pipe_retry_interval_time = 0;
    watch_destroyed_resources();
  });

  auto id_of = content_ids("clip.bin");
  const std::string good = origin_->url("/clip.bin");
  const std::string bad = row.beside == Beside::BusyServer ? copy_->url("/busy.bin") : copy_->url("/clip.bin");
  const std::string good_peer = "0A0000000001003V", bad_peer = "0A0000000002003V", tracker_peer = "0A0000000003003V";
  std::vector<std::string> first = {good};
  if (row.beside == Beside::CorruptCopy) first.push_back(bad);
  if (row.beside == Beside::BusyServer) first = {bad};
  hub_.answer(known_file(row.size, id_of, first));
  if (row.beside == Beside::Peers) {
    on_engine([&] {
      lumeo_test::FakePipeKind &kind = lumeo_test::FakePipeKind::get();
      // Below the speed at which the task asks for no more sources.
      ASSERT_EQ(SUCCESS, kind.serve(data, 512 << 10));
      kind.serving_bytes_of[bad_peer] = corrupted(data);
    });
    const std::string phub = "{\"cmd\": 60, \"cid\": \"" + id_of["cid"] + "\", \"file_size\": " +
                             std::to_string(row.size) + ", \"gcid\": \"" + id_of["gcid"] + "\", \"peers\": [";
    peer_hub_.answer(phub + peer_json(good_peer, 4001) + ", " + peer_json(bad_peer, 4002) + "]}");
    peer_hub_.answer(phub + "]}");
    tracker_hub_.answer("{\"cmd\": 236, \"tracker\": 77001, \"peers\": [" + peer_json(tracker_peer, 4003) + "]}");
    tracker_hub_.answer("{\"cmd\": 236, \"tracker\": 77002, \"peers\": []}");
  }
  const uint32 id = create_by_cid(id_of["cid"], row.size);
  ASSERT_EQ(SUCCESS, ec_start_task(id));

  // The bad source is let go while the task runs.
  const std::string bad_name = row.beside == Beside::Peers ? bad_peer : std::to_string(copy_->port());
  ASSERT_TRUE(eventually([&] { return !buried(bad_name).empty(); }));
  const Gone gone = buried(bad_name).front();
  if (row.beside == Beside::BusyServer) {
    EXPECT_NE(2u, gone.state);
    EXPECT_EQ(0u, gone.errors);
  } else {
    // Let go at its 4th (peer) or 5th (server) blamed block; blocks it delivered before that may be
    // checked and blamed on it after.
    EXPECT_EQ(2u, gone.state);
    EXPECT_GE(gone.errors, row.beside == Beside::Peers ? 4u : 5u);
  }
  if (row.beside == Beside::Peers) {
    // The tracker's value goes back in its next query.
    ASSERT_TRUE(eventually([&] {
      return peek<uint32>(id, [](P2SP_TASK *t) { return t->_res_query_tracker_state; }) != RES_QUERY_REQING;
    }));
    fire_timer(id, false);
    ASSERT_TRUE(eventually([&] { return tracker_hub_.requests().size() >= 2; }));
    EXPECT_EQ("77001", tracker_hub_.decode(tracker_hub_.requests()[1].body)["last_value"]);
  } else {
    // A later answer names the bad server again (and, after the busy one, the good copy): the bad
    // one is not taken again.
    ASSERT_TRUE(eventually([&] {
      return peek<uint32>(id, [](P2SP_TASK *t) { return t->_res_query_shub_state; }) != RES_QUERY_REQING;
    }));
    hub_.answer(known_file(row.size, id_of, {bad, good}));
    fire_timer(id, true);
    ASSERT_TRUE(eventually([&] { return hub_.requests().size() >= 2; }));
  }
  EC_TASK_INFO info{};
  ASSERT_TRUE(eventually([&] {
    ec_get_task_info(id, &info);
    return info._words[EC_INFO_STATE] != EC_TASK_RUNNING;
  }));
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_TRUE(read_all(dir_.path() + "/clip.bin") == data);
  EXPECT_EQ(id_of["gcid"], peek<std::string>(id, [](P2SP_TASK *t) {
    uint8 g[20];
    return dm_get_calc_gcid(&t->_data_manager, g) ? lumeo_test::to_hex(g, 20) : std::string();
  }));
  EXPECT_EQ(1u, buried(bad_name).size());
  if (row.beside != Beside::Peers) {
    EXPECT_EQ(1u, peek<uint32>(id, server_resources));
  }

  if (row.beside == Beside::Peers) {
    const uint64 peer_bytes = peek<uint64>(id, [](P2SP_TASK *t) {
      uint64 server = 0, peer = 0, cdn = 0, lixian = 0;
      dm_get_dl_bytes(&t->_data_manager, &server, &peer, &cdn, &lixian);
      return peer;
    });
    EXPECT_GT(peer_bytes, 0u);
    on_engine([&] {
      const lumeo_test::FakePipeKind &kind = lumeo_test::FakePipeKind::get();
      EXPECT_GE(kind.count("pipe_open " + good_peer), 1u);
      EXPECT_GE(kind.count("pipe_open " + tracker_peer), 1u);
    });
  } else {
    // nginx logs a request once it ended: none began after the server was let go.
    const auto log = copy_->requests();
    for (const lumeo_test::NginxRequest &r : log) EXPECT_LE(r.started, gone.at) << r.request;
    if (row.beside == Beside::BusyServer) {
      EXPECT_EQ(10u, log.size());
      for (const lumeo_test::NginxRequest &r : log) EXPECT_EQ(503, r.status);
    }
  }
  ASSERT_EQ(SUCCESS, ec_stop_task(id));
  ec_delete_task(id);
}

INSTANTIATE_TEST_SUITE_P(, HubScenarios,
                         ::testing::Values(HubRow{"CorruptCopy", Beside::CorruptCopy, 2 << 20, "64k"},
                                           HubRow{"BusyServer", Beside::BusyServer, 1 << 20, ""},
                                           HubRow{"Peers", Beside::Peers, 8 << 20, "32k"}),
                         [](const ::testing::TestParamInfo<HubRow> &info) { return std::string(info.param.name); });

}  // namespace


namespace {

class HubCdnPeers : public HubEndToEnd {
 protected:
  void SetUp() override {
    fake_peers_ = true;
    HubEndToEnd::SetUp();
  }
};

// A task made from content id, size and GCID asks the CDN manager too: the two entries of its page
// become CDN peers from the CDN manager, whose pipes open since such a task starts in CDN mode.
TEST_F(HubCdnPeers, TheCdnManagerNamesCdnPeersWhosePipesOpen) {
  const uint64 size = 1 << 20;
  write_content("clip.bin", size);
  auto id_of = content_ids("clip.bin");
  const std::string data = read_all(origin_root_.path() + "/clip.bin");
  hub_.answer(known_file(size, id_of, {}));
  lumeo_test::HubTurn page;
  const std::string body =
      "<html><script>var list=[{ip:\"127.0.0.8\",port:8080},{ip:\"127.0.0.9\",port:80}];</script></html>";
  page.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  cdn_hub_.script(page);
  on_engine([&] { ASSERT_EQ(SUCCESS, lumeo_test::FakePipeKind::get().serve(data, 256 << 10)); });
  const std::string cid = raw_of(id_of["cid"]), gcid = raw_of(id_of["gcid"]);
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, ec_create_task_by_tcid_file_size_gcid(
                         reinterpret_cast<const uint8 *>(cid.data()), size, reinterpret_cast<const uint8 *>(gcid.data()),
                         "clip.bin", 8, dir_.path().c_str(), uint32(dir_.path().size()), &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  // Both answered: no query is left in flight when the engine stops.
  ASSERT_TRUE(eventually([&] {
    return peek<uint32>(id, [](P2SP_TASK *t) { return t->_res_query_cdn_manager_state; }) == RES_QUERY_SUCCESS &&
           peek<uint32>(id, [](P2SP_TASK *t) { return t->_res_query_shub_state; }) == RES_QUERY_SUCCESS;
  }));
  // Each CDN peer's pipe opens (the double serves the file through it).
  std::vector<std::string> opened;
  ASSERT_TRUE(eventually([&] {
    opened.clear();
    on_engine([&] {
      const lumeo_test::FakePipeKind &kind = lumeo_test::FakePipeKind::get();
      for (const lumeo_test::FakePipe *p : kind.pipes) {
        const lumeo_test::FakeRes *r = lumeo_test::FakePipeKind::res(p->base._res);
        if (r->from == 2) opened.push_back(std::to_string(r->ip) + ":" + std::to_string(r->tcp_port));
      }
    });
    std::sort(opened.begin(), opened.end());
    opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
    return opened.size() == 2;
  }));
  EXPECT_EQ((std::vector<std::string>{std::to_string(0x0800007Fu) + ":8080", std::to_string(0x0900007Fu) + ":80"}),
            opened);
  EXPECT_EQ(1u, peek<uint32>(id, [](P2SP_TASK *t) { return t->_connect_manager._cdn_mode; }));
  EXPECT_EQ(2u, peek<uint32>(id, [](P2SP_TASK *t) { return uint32(list_size(&t->_connect_manager._cdn_res_list)); }));
  ASSERT_EQ(1u, cdn_hub_.requests().size());
  std::string gcid_text = id_of["gcid"];
  for (char &c : gcid_text) c = char(std::toupper(c));
  EXPECT_NE(std::string::npos, cdn_hub_.requests()[0].head.find("gcid=" + gcid_text)) << cdn_hub_.requests()[0].head;
  ASSERT_EQ(SUCCESS, ec_stop_task(id));
  ec_delete_task(id);
}

}  // namespace
