// The P2SP task through the engine's front: creates checked against the download folder, and
// whole downloads from nginx on 127.0.0.1 with the hub client absent (queries go unanswered).
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/vod/vod_data_manager.h"
#include "engine/data/data_manager.h"
#include "engine/data_pipe.h"
#include "engine/ec_interface.h"
#include "engine/data/file_manager.h"
#include "engine/task/p2sp_task.h"
#include "engine/task/task_manager.h"
#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "cm_test_access.h"
#include "engine_front_fixture.h"
#include "support/content_id_ref.h"
#include "support/fake_hub_queries.h"
#include "support/fake_pipe_kind.h"
#include "support/ftp_server.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/loopback_engine.h"
#include "support/nginx_server.h"
#include "support/resume_spans.h"
#include "support/ports.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "platform/loop/op_handlers.h"
#include "support/virtual_clock.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"
#include "transfer/transfer_links.h"

namespace {

using lumeo_test::eventually;


bool exists(const std::string &path) { return std::ifstream(path).good(); }

EC_TASK_INFO board(uint32 id) {
  EC_TASK_INFO info{};
  ec_get_task_info(id, &info);
  return info;
}

// The reports a stop sends, in order; written on the engine thread before the stop is answered.
std::vector<std::string> &reports() {
  static std::vector<std::string> sent;
  return sent;
}
int32 report(const char *name) {
  reports().push_back(name);
  return SUCCESS;
}

lumeo_test::ShubAnswer ShubNotFound() {
  lumeo_test::ShubAnswer a;
  a.error = false;
  a.found = false;
  return a;
}

// The resources a caller adds: an offline-cloud server copy and an offline-cloud peer.
EC_RESOURCE_INFO offline_copy(const std::string &url) {
  EC_RESOURCE_INFO server{};
  server._kind = 0;
  server._file_index = -1;
  server._server._url = url.c_str();
  server._server._url_len = uint32(url.size());
  return server;
}
EC_RESOURCE_INFO offline_peer() {
  EC_RESOURCE_INFO peer{};
  peer._kind = 1;
  peer._file_index = -1;
  memcpy(peer._peer._peer_id, "0123456789abcdef", 16);
  peer._peer._ip = 0x0100007f;
  peer._peer._tcp_port = 9;
  return peer;
}

class P2spTask : public ::testing::Test {
 protected:
  void SetUp() override {
    lumeo_test::use_loopback_engine_links();
    reports().clear();
    g_engine_links.reporter_dw_stat = [](P2SP_TASK *) { return report("stat"); };
    g_engine_links.reporter_dw_fail = [](P2SP_TASK *) { return report("fail"); };
    g_engine_links.reporter_insertsres = [](P2SP_TASK *) { return report("insertsres"); };
    g_engine_links.emb_reporter_common_task_download_stat = [](P2SP_TASK *) { return report("emb_stat"); };
    g_engine_links.emb_reporter_common_task_download_fail = [](P2SP_TASK *) { return report("emb_fail"); };
    g_engine_links.emb_reporter_common_stop_task = [](P2SP_TASK *, const VOD_STOP_STAT *stat) {
      return report(stat == nullptr ? "emb_stop_empty" : "emb_stop");
    };
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
  }
  void TearDown() override {
    ec_uninit();
    engine_links_reset();
  }
  int32 create_by_url(const std::string &url, const std::string &name, uint32 *id, bool resume = false,
                      const std::string &ref = "") {
    auto create = resume ? ec_create_continue_task_by_url : ec_create_new_task_by_url;
    return create(url.c_str(), uint32(url.size()), ref.empty() ? nullptr : ref.c_str(), uint32(ref.size()), nullptr,
                  0, dir.path().c_str(), uint32(dir.path().size()), name.c_str(), uint32(name.size()), id);
  }
  // A new task for a content id (20 raw bytes) and size.
  int32 create_by_cid(const std::string &cid, uint64 size, const std::string &name, uint32 *id) {
    return ec_create_new_task_by_tcid(reinterpret_cast<const uint8 *>(cid.data()), size, name.c_str(),
                                      uint32(name.size()), dir.path().c_str(), uint32(dir.path().size()), id);
  }
  // A look inside the task's record on the engine thread.
  template <typename T>
  T peek(uint32 id, T (*read)(P2SP_TASK *)) {
    T value{};
    lumeo_test::on_engine([&] {
      P2SP_TASK *task = nullptr;
      if (tm_get_task_by_id(id, &task) == SUCCESS) value = read(task);
    });
    return value;
  }
  uint32 shub_state(uint32 id) {
    return peek<uint32>(id, [](P2SP_TASK *t) { return t->_res_query_shub_state; });
  }
  // A file of size random bytes served by a fresh nginx.
  void serve(const std::string &name, uint64 size, uint32 seed, const std::string &limit_rate = "") {
    lumeo_test::write_random_file(root.path() + "/" + name, size, seed);
    lumeo_test::NginxOptions options;
    options.root = root.path();
    options.limit_rate = limit_rate;
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx->ok()) << nginx->error();
  }
  // The python reference id ("cid" or "gcid") of a served file, as 20 raw bytes.
  std::string reference_id(const std::string &name, const std::string &key) {
    return lumeo_test::reference_content_id(root.path() + "/" + name, key);
  }
  // A found server-hub answer with the python reference ids of a served file, naming these servers.
  lumeo_test::ShubAnswer found_with_reference_ids(const std::string &name, uint64 size,
                                                  const std::vector<lumeo_test::HubServer> &servers) {
    lumeo_test::ShubAnswer found;
    found.error = false;
    found.found = true;
    found.file_size = size;
    found.cid = reference_id(name, "cid");
    found.gcid = reference_id(name, "gcid");
    found.servers = servers;
    return found;
  }
  uint64 bytes_sent(const std::string &path) {
    uint64 total = 0;
    for (const lumeo_test::NginxRequest &r : nginx->requests()) {
      if (r.request.find(" " + path + " ") != std::string::npos) total += r.body_bytes;
    }
    return total;
  }
  // nginx's log, one request a line, for a failure message.
  std::string request_log() {
    std::string text;
    for (const lumeo_test::NginxRequest &r : nginx->requests()) {
      text += "\n  connection " + std::to_string(r.connection) + " #" + std::to_string(r.connection_requests) + " " +
              r.request + " " + std::to_string(r.status) + " range " + (r.range.empty() ? "-" : r.range) +
              " sent " + std::to_string(r.body_bytes);
    }
    return text;
  }
  // A second server with a copy of a served file, under another name.
  std::unique_ptr<lumeo_test::NginxServer> serve_copy(const lumeo_test::TempDir &copy_root, const std::string &name,
                                                      const std::string &copy_name, const std::string &limit_rate) {
    std::filesystem::copy_file(root.path() + "/" + name, copy_root.path() + "/" + copy_name,
                               std::filesystem::copy_options::overwrite_existing);
    lumeo_test::NginxOptions options;
    options.root = copy_root.path();
    options.limit_rate = limit_rate;
    auto server = std::make_unique<lumeo_test::NginxServer>(options);
    EXPECT_TRUE(server->ok()) << server->error();
    return server;
  }
  bool same_file(const std::string &name) {
    return lumeo_test::read_file(root.path() + "/" + name) == lumeo_test::read_file(dir.path() + "/" + name);
  }
  lumeo_test::TempDir root;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  // Starts the task and waits for it to end; the final board.
  EC_TASK_INFO run_to_end(uint32 id) {
    EXPECT_EQ(SUCCESS, ec_start_task(id));
    return wait_end(id);
  }
  // Waits for a started task to end; the final board.
  EC_TASK_INFO wait_end(uint32 id) {
    EC_TASK_INFO info{};
    EXPECT_TRUE(eventually([&] {
      info = board(id);
      const uint32 state = info._words[EC_INFO_STATE];
      // The board never shows the whole size downloaded before it is written.
      const uint64 size = ec_info_u64(&info, EC_INFO_FILE_SIZE);
      if (size != 0 && ec_info_u64(&info, EC_INFO_DOWNLOADED) == size) {
        EXPECT_EQ(size, ec_info_u64(&info, EC_INFO_WRITTEN));
      }
      return state == EC_TASK_SUCCESS || state == EC_TASK_FAILED;
    }));
    return info;
  }
  // A new task for a served file, stopped and deleted once bytes are written; its record stays.
  // The engine's own limit holds the whole task, however many connections it opens, well short of
  // the file's end when the stop comes.
  void download_part(const std::string &name, uint64 bytes) {
    struct Unlimit {
      ~Unlimit() { ec_set_limit_speed(uint32(-1), uint32(-1)); }
    } unlimit;
    ASSERT_EQ(SUCCESS, ec_set_limit_speed(1024, uint32(-1)));
    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/" + name), name, &id));
    ASSERT_EQ(SUCCESS, ec_start_task(id));
    ASSERT_TRUE(eventually([&] {
      const EC_TASK_INFO info = board(id);
      return ec_info_u64(&info, EC_INFO_WRITTEN) >= bytes || info._words[EC_INFO_STATE] != EC_TASK_RUNNING;
    }));
    EXPECT_EQ(uint32(EC_TASK_RUNNING), board(id)._words[EC_INFO_STATE]);
    ASSERT_EQ(SUCCESS, ec_stop_task(id));
    ASSERT_EQ(TASK_DELETED, ec_delete_task(id));
    ASSERT_TRUE(exists(dir.path() + "/" + name + ".zr.cfg"));
  }
  lumeo_test::TempDir dir;
};

// Below 16 KiB the data manager waits for the server hub; a failed query lets it go on.
TEST_F(P2spTask, ASmallFileCompletesAfterItsServerHubQueryFailed) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  serve("tiny.bin", 12 * 1024, 3);
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/tiny.bin"), "tiny.bin", &id));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(uint32(RES_QUERY_FAILED), shub_state(id));
  const std::vector<lumeo_test::HubQuery> queries = lumeo_test::FakeHubQueries::queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ("shub_url", queries[0].hub);
  EXPECT_EQ(nginx->url("/tiny.bin"), queries[0].url);
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  // Not played: an empty play record first. No hub answered: the stop tells of the resource it
  // found itself, then the statistics, each to both servers.
  EXPECT_EQ((std::vector<std::string>{"emb_stop_empty", "insertsres", "stat", "emb_stat"}), reports());
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("tiny.bin"));
}

// Under a speed limit the pipes ask only for what the limit allows now, so nginx sends hardly more
// than the file: no range asked whole and dropped, no piece fetched twice, not even when a loaded
// machine leaves a pipe still reading its range at the next round. A failure shows nginx's log.
TEST_F(P2spTask, UnderASpeedLimitNginxSendsLittleMoreThanTheFile) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = 4 * 1024 * 1024;
  serve("limited.bin", size, 11);
  ASSERT_EQ(SUCCESS, ec_set_limit_speed(2048, uint32(-1)));
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/limited.bin"), "limited.bin", &id));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE] << request_log();
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("limited.bin"));
  // A request is logged once its connection is done with it.
  ASSERT_TRUE(eventually([&] { return !lumeo_test::nginx_holds_connections(nginx->port()); }));
  const uint64 sent = bytes_sent("/limited.bin");
  EXPECT_GE(sent, size) << request_log();
  EXPECT_LE(sent, size + size / 10) << request_log();
  EXPECT_EQ(SUCCESS, ec_set_limit_speed(uint32(-1), uint32(-1)));
}

// The hubs never see a user's password, in the URL or the referrer.
TEST_F(P2spTask, QueriesCarryNoCredentials) {
  lumeo_test::FakeHubQueries::script_shub({ShubNotFound(), ShubNotFound(), ShubNotFound(), ShubNotFound()});
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url("ftp://u:secret@127.0.0.1:9/dir/f%41.bin", "f.bin", &id, false,
                                   "http://r:refpass@127.0.0.1:9/page"));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  ASSERT_TRUE(eventually([&] { return shub_state(id) == RES_QUERY_FAILED; }));
  const std::vector<lumeo_test::HubQuery> queries = lumeo_test::FakeHubQueries::queries();
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ("ftp://127.0.0.1:9/dir/fA.bin", queries[0].url);  // the front decodes the URL
  EXPECT_EQ("http://127.0.0.1:9/page", queries[0].ref_url);
  for (const lumeo_test::HubQuery &q : queries) {
    EXPECT_EQ(std::string::npos, q.url.find("secret")) << q.url;
    EXPECT_EQ(std::string::npos, q.ref_url.find("refpass")) << q.ref_url;
  }
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

// A pipe still closing when the engine stops is let finish: its socket's last answer comes on the
// loop, and nothing of it is left behind (LSan).
TEST_F(P2spTask, AStopLetsPipesThatAreClosingFinish) {
  // An FTP server that takes the connection into its queue and never says a word.
  uint16_t port = 0;
  const int listener = lumeo_test::listen_loopback(4, &port);
  ASSERT_GE(listener, 0);
  lumeo_test::FakeHubQueries::script_shub({ShubNotFound(), ShubNotFound(), ShubNotFound(), ShubNotFound()});
  uint32 id = 0;
  const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/f.bin";
  ASSERT_EQ(SUCCESS, create_by_url(url, "f.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  pollfd queued{listener, POLLIN, 0};
  ASSERT_EQ(1, poll(&queued, 1, 30000)) << "the task's pipe never connected";
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_EQ(SUCCESS, ec_uninit());
  EXPECT_EQ(0, dp_closing_pipe_count());
  close(listener);
}

// A URL the server hub does not know (its name in GBK, decoded by the front) is asked again as
// GBK read as UTF-8, then as BIG5 read as UTF-8, then as UTF-8 written as GBK, and then given up.
TEST_F(P2spTask, AnUnknownGbkUrlWalksTheEncodingLadder) {
  std::vector<lumeo_test::ShubAnswer> unknown(8, ShubNotFound());
  lumeo_test::FakeHubQueries::script_shub(unknown);
  // "电影.bin" in GBK, %-escaped.
  const std::string url = "http://127.0.0.1:9/%B5%E7%D3%B0.bin";
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(url, "film.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  ASSERT_TRUE(eventually([&] { return shub_state(id) == RES_QUERY_FAILED; }));
  const std::vector<lumeo_test::HubQuery> queries = lumeo_test::FakeHubQueries::queries();
  std::string ref;
  ASSERT_TRUE(lumeo_test::run_shell(
      "python3 -c \"import sys; g=bytes.fromhex('b5e7d3b0'); "
      "sys.stdout.write(' '.join([g.hex(), g.decode('gbk').encode('utf-8').hex(), "
      "g.decode('big5').encode('utf-8').hex()]))\"", &ref));
  std::vector<std::string> expected;
  for (size_t at = 0; at < ref.size();) {
    const size_t end = std::min(ref.find(' ', at), ref.size());
    expected.push_back(ref.substr(at, end - at));
    at = end + 1;
  }
  auto path_hex = [](const std::string &u) {
    const std::string p = u.substr(u.rfind('/') + 1, u.size() - u.rfind('/') - 5);
    return lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(p.data()), p.size());
  };
  // The last rung, UTF-8 to GBK, reads these bytes leniently where python's codec refuses them.
  ASSERT_EQ(4u, queries.size());
  ASSERT_EQ(3u, expected.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(expected[i], path_hex(queries[i].url)) << i;
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

TEST_F(P2spTask, DownloadsAFileFromNginxWhole) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = 5 * 1024 * 1024 + 1234;
  serve("clip.bin", size, 7);

  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/clip.bin"), "clip.bin", &id));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(100u, info._words[EC_INFO_PERCENT]);
  EXPECT_EQ(size, ec_info_u64(&info, EC_INFO_FILE_SIZE));
  char small[4];
  int32 room = sizeof(small);
  EXPECT_EQ(FILE_NAME_BUFFER_TOO_SMALL, ec_get_task_file_name(id, small, &room));
  EXPECT_EQ(9, room);
  char name[64];
  room = sizeof(name);
  ASSERT_EQ(SUCCESS, ec_get_task_file_name(id, name, &room));
  EXPECT_STREQ("clip.bin", name);
  uint8 cid[20];
  ASSERT_EQ(SUCCESS, ec_get_task_tcid(id, cid));
  std::string ref;
  ASSERT_TRUE(lumeo_test::run_shell(
      "echo '" + root.path() + "/clip.bin' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py", &ref));
  EXPECT_NE(std::string::npos, ref.find("cid " + lumeo_test::to_hex(cid, 20) + "\n")) << ref;
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_NOT_STARTED, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("clip.bin"));
  EXPECT_FALSE(exists(dir.path() + "/clip.bin.zr"));
  EXPECT_FALSE(exists(dir.path() + "/clip.bin.zr.cfg"));
}

// What a create finds in the download folder and in the tasks already there.
TEST_F(P2spTask, CreateChecks) {
  const std::string url = "http://127.0.0.1:9/dir/movie.bin";
  std::ofstream(dir.path() + "/done.bin") << "x";
  std::ofstream(dir.path() + "/stale.bin.zr") << "partial";
  // "corvane://" + base64("AA" + url + "ZZ") + "/"
  const std::string link = "corvane://QUFodHRwOi8vMTI3LjAuMC4xOjkvbGluay5iaW5aWg==/";
  const std::string short_link = "corvane://QUJDRA==/";  // "ABCD"
  // host/extra/GCID/CID/size in hex/name
  const std::string vod = "http://127.0.0.1:9/x/" + std::string(40, '1') + "/" + std::string(40, '2') + "/1000000/";
  const std::string vod_small = "http://127.0.0.1:9/x/" + std::string(40, '5') + "/" + std::string(40, '6') + "/1000/";
  const std::string vod_other =
      "http://127.0.0.1:9/x/" + std::string(40, '3') + "/" + std::string(40, '4') + "/1000000/";
  struct Case {
    const char *what;
    std::string url;
    std::string name;
    bool resume;
    int32 result;
  } cases[] = {
      {"finished file exists", url, "done.bin", false, FINISHED_FILE_EXISTS},
      {"stale data file", url, "stale.bin", false, SUCCESS},
      {"resume without record", "http://127.0.0.1:9/other.bin", "none.bin", true, NO_RESUME_RECORD},
      {"same URL in other case", "HTTP://127.0.0.1:9/DIR/movie.bin", "again.bin", false, TASK_EXISTS},
      {"link decodes to a URL", link, "link.bin", false, SUCCESS},
      {"link of 4 characters", short_link, "short.bin", false, INVALID_URL},
      {"name with a separator", "http://127.0.0.1:9/x.bin", "a/b.bin", false, INVALID_FILE_NAME},
      {"empty URL", "", "empty.bin", false, INVALID_URL},
      {"VOD form lends its name", vod + "movie.flv", "", false, SUCCESS},
      {"VOD form of a GCID already there", vod + "other.flv", "", false, TASK_EXISTS},
      {"VOD form naming \"..\"", vod_other + "..", "", false, INVALID_FILE_NAME},
      // Refused after the data manager was set up: answered once its file has closed.
      {"VOD form of a small size", vod_small + "small.flv", "", false, DM_SIZE_BEFORE_HUB},
  };
  std::string vod_name;
  for (const Case &c : cases) {
    uint32 id = 0;
    EXPECT_EQ(c.result, create_by_url(c.url, c.name, &id, c.resume)) << c.what;
    if (c.url == vod + "movie.flv") {
      // A CID task under the name the link gave.
      vod_name = peek<std::string>(id, [](P2SP_TASK *t) {
        const char *name = nullptr;
        file_info_get_user_file_name(&t->_data_manager._file_info, &name);
        return std::string(name ? name : "") + (t->_create_type == TASK_CREATE_NEW_BY_CID ? " cid" : "");
      });
    }
  }
  EXPECT_EQ("movie.flv cid", vod_name);
  EXPECT_FALSE(exists(dir.path() + "/stale.bin.zr"));
  // The link's URL is the origin: a second task for it is refused.
  uint32 id = 0;
  EXPECT_EQ(TASK_EXISTS, create_by_url("http://127.0.0.1:9/link.bin", "link2.bin", &id));
}

}  // namespace

namespace {

// A task stopped part way keeps its data and record; a continue create fetches only the rest.
TEST_F(P2spTask, AStoppedDownloadResumesByUrl) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = 8 * 1024 * 1024;
  serve("part.bin", size, 11, "2m");
  ASSERT_NO_FATAL_FAILURE(download_part("part.bin", size / 4));
  uint32 id = 0;

  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/part.bin"), "part.bin", &id, true));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("part.bin"));
  // Only the first run asked from the start: the second began where the record left off.
  uint32 from_start = 0;
  for (const lumeo_test::NginxRequest &r : nginx->requests()) {
    from_start += r.range.empty() || r.range.rfind("bytes=0-", 0) == 0;
  }
  EXPECT_EQ(1u, from_start);
}

// A server hub naming a copy on a second server: a task above 10 MB leaves origin-only mode at the
// answer, one below stays in it. The servers of that answer come while the mode is still on and
// wait for the next re-query, so neither fetches from the copy yet.
TEST_F(P2spTask, AHubAnswerEndsOriginOnlyModeAboveTenMegabytes) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  struct Case {
    uint64 size;
    bool origin_only_after;
  } cases[] = {{12u << 20, false}, {8u << 20, true}};
  lumeo_test::TempDir copy_root;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "f" + std::to_string(c.size) + ".bin";
    serve(name, c.size, uint32(c.size), "8m");
    const auto copy = serve_copy(copy_root, name, "copy.bin", "8m");
    const lumeo_test::ShubAnswer found = found_with_reference_ids(name, c.size, {{copy->url("/copy.bin"), 0, false}});
    lumeo_test::FakeHubQueries::script_shub({found});
    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/" + name), name, &id));
    const EC_TASK_INFO info = run_to_end(id);
    EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
    EXPECT_EQ(uint32(RES_QUERY_SUCCESS), shub_state(id));
    EXPECT_EQ(c.origin_only_after,
              peek<bool>(id, [](P2SP_TASK *t) { return bool(cm_get_origin_mode(&t->_connect_manager)); }));
    uint64 copy_bytes = 0;
    for (const lumeo_test::NginxRequest &r : copy->requests()) copy_bytes += r.body_bytes;
    EXPECT_EQ(0u, copy_bytes);
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
    EXPECT_TRUE(same_file(name));
  }
}

// A CID task fetches from the servers its hub names (a copy on each of two servers) and checks the
// file against the hub's ids.
TEST_F(P2spTask, ACidTaskDownloadsFromTheServersItsHubNames) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = 6 * 1024 * 1024 + 77;
  serve("a.bin", size, 21, "4m");
  lumeo_test::TempDir other_root;
  const auto other = serve_copy(other_root, "a.bin", "b.bin", "4m");

  const lumeo_test::ShubAnswer found =
      found_with_reference_ids("a.bin", size, {{nginx->url("/a.bin"), 0, false}, {other->url("/b.bin"), 0, false}});
  lumeo_test::FakeHubQueries::script_shub({found});
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_cid(found.cid, size, "c.bin", &id));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  const std::vector<lumeo_test::HubQuery> queries = lumeo_test::FakeHubQueries::queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ("shub_cid", queries[0].hub);
  const std::string gcid = peek<std::string>(id, [](P2SP_TASK *t) {
    uint8 g[20];
    return dm_get_calc_gcid(&t->_data_manager, g) ? std::string(reinterpret_cast<char *>(g), 20) : std::string();
  });
  EXPECT_EQ(found.gcid, gcid);
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ((std::vector<std::string>{"emb_stop_empty", "stat", "emb_stat"}), reports());
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_EQ(lumeo_test::read_file(root.path() + "/a.bin"), lumeo_test::read_file(dir.path() + "/c.bin"));
  // Both servers served: nginx logs a cut request once its connection closes.
  EXPECT_TRUE(eventually([&] { return bytes_sent("/a.bin") > 0; }));
  uint64 other_bytes = 0;
  for (const lumeo_test::NginxRequest &r : other->requests()) other_bytes += r.body_bytes;
  EXPECT_GT(other_bytes, 0u);
}

// An answer whose size contradicts the one the task knows ends the query as failed, taking nothing.
TEST_F(P2spTask, AnAnswerContradictingTheKnownSizeIsRefused) {
  const std::string cid(20, '\x11');
  lumeo_test::ShubAnswer found;
  found.error = false;
  found.found = true;
  found.file_size = 5000000;
  found.cid = cid;
  found.gcid = std::string(20, '\x22');
  lumeo_test::FakeHubQueries::script_shub({found});
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_cid(cid, 4000000, "s.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  ASSERT_TRUE(eventually([&] { return shub_state(id) != RES_QUERY_REQING; }));
  EXPECT_EQ(uint32(RES_QUERY_FAILED), shub_state(id));
  EXPECT_FALSE(peek<bool>(id, [](P2SP_TASK *t) { return bool(t->_is_gcid_ok); }));
  EXPECT_FALSE(peek<bool>(id, [](P2SP_TASK *t) { return bool(t->_is_shub_ok); }));
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

// A task by ftp:// URL: vsftpd serves the file, which ends identical.
TEST_F(P2spTask, DownloadsAFileFromVsftpdWhole) {
  lumeo_test::FtpServerOptions options;
  options.kind = lumeo_test::FtpServerKind::Vsftpd;
  options.root = root.path();
  lumeo_test::write_random_file(root.path() + "/pub.bin", 5 * 1024 * 1024 + 99, 31);
  if (!lumeo_test::ftp_server_available(options.kind)) GTEST_SKIP() << "vsftpd not installed";
  lumeo_test::FtpServer ftp(options);
  ASSERT_TRUE(ftp.ok()) << ftp.error();
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(ftp.url("/pub.bin"), "pub.bin", &id));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(100u, info._words[EC_INFO_PERCENT]);
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("pub.bin"));
  EXPECT_FALSE(exists(dir.path() + "/pub.bin.zr.cfg"));
}

// Resources the caller adds: an offline-cloud server copy is taken once and a second add is no
// error; an offline-cloud peer waits for the task's GCID and is dropped without one.
TEST_F(P2spTask, AddedResources) {
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url("http://127.0.0.1:9/origin.bin", "added.bin", &id));
  const std::string copy_url = "http://127.0.0.1:9/copy.bin";
  const EC_RESOURCE_INFO server = offline_copy(copy_url);
  const EC_RESOURCE_INFO peer = offline_peer();
  auto cdn_count = [&] {
    return peek<uint32>(id, [](P2SP_TASK *t) { return uint32(list_size(&t->_connect_manager._cdn_res_list)); });
  };
  EXPECT_EQ(SUCCESS, ec_add_task_resource(id, &peer));
  EXPECT_EQ(0u, cdn_count());
  EXPECT_EQ(SUCCESS, ec_add_task_resource(id, &server));
  EXPECT_EQ(SUCCESS, ec_add_task_resource(id, &server));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  // The refused connects' results come back before the engine stops, which would leave them.
  EXPECT_TRUE(lumeo_test::eventually([] { return socket_proxy_loop_records_out() == 0; }));
}

// The detail code of a task that went idle: its flags with the network class.
TEST_F(P2spTask, DetailCodeByNetworkClass) {
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url("http://127.0.0.1:9/idle.bin", "idle.bin", &id));
  struct Case {
    uint32 net;
    uint32 cls;
  } cases[] = {{0x10001, 0x50000}, {0x10002, 0x60000}, {0x20001, 0x90000}, {0x20002, 0xA0000},
               {0x40003, 0xD0000}, {0x40002, 0xE0000}, {0x40004, 0xF0000}, {0x40000, 0xC0000},
               {NET_TYPE_WIFI, 0}};
  for (const Case &c : cases) {
    sd_set_net_type(c.net);
    const uint32 code = peek<uint32>(id, [](P2SP_TASK *t) {
      t->_detail_flags = 0x2000000;  // the server hub answered
      return pt_get_detail_err_code(t);
    });
    EXPECT_EQ(0x80000000u | 0x2000000u | c.cls, code) << std::hex << c.net;
  }
  sd_set_net_type(NET_TYPE_WIFI);
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

// The per-second update turns CDN mode on while the task is slow, unless the setting forbids it.
TEST_F(P2spTask, CdnModeOnWhileSlow) {
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url("http://127.0.0.1:9/slow.bin", "slow.bin", &id));
  auto cdn_mode = [&] { return peek<uint32>(id, [](P2SP_TASK *t) { return t->_connect_manager._cdn_mode; }); };
  EXPECT_EQ(0u, cdn_mode());
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  // Nothing arrives from the origin: below 10 KB/s at the first update.
  EXPECT_TRUE(eventually([&] { return cdn_mode() == 1; }));
  lumeo_test::on_engine([] { settings_set_int_item("system.enable_cdn_mode", 0); });
  EXPECT_TRUE(eventually([&] { return cdn_mode() == 0; }));
  lumeo_test::on_engine([] { settings_set_int_item("system.enable_cdn_mode", 1); });
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

}  // namespace

namespace {

size_t shub_queries() {
  size_t n = 0;
  for (const lumeo_test::HubQuery &q : lumeo_test::FakeHubQueries::queries()) n += q.hub.rfind("shub", 0) == 0;
  return n;
}

struct OriginLook {
  uint32 err = 0;
  uint32 retries = 0;
  bool origin_only = false;
};

OriginLook origin_look(P2SP_TASK *t) {
  OriginLook look;
  const RESOURCE *origin = t->_connect_manager._origin_res;
  if (origin != nullptr) {
    look.err = origin->_err_code;
    look.retries = origin->_retry_times;
  }
  look.origin_only = cm_get_origin_mode(&t->_connect_manager);
  return look;
}

// An origin that keeps failing holds the task in origin-only mode until its last try fails; then
// the task asks the hubs anew for other places, over HTTP and over FTP alike.
TEST_F(P2spTask, AnOriginWhoseRetriesRunOutEndsOriginOnlyMode) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  if (!lumeo_test::ftp_server_available(lumeo_test::FtpServerKind::Vsftpd)) GTEST_SKIP() << "vsftpd not installed";
  serve("present.bin", 1000, 1);
  lumeo_test::FtpServerOptions options;
  options.kind = lumeo_test::FtpServerKind::Vsftpd;
  options.root = root.path();
  lumeo_test::FtpServer ftp(options);
  ASSERT_TRUE(ftp.ok()) << ftp.error();
  // Two tries at once after each other: the second is the last.
  lumeo_test::on_engine([] {
    _cm_settings_in_force()->_max_orgin_res_retry_times = 2;
    _cm_settings_in_force()->_pipe_retry_interval_time = 0;
  });
  const std::string urls[] = {nginx->url("/missing.bin"), ftp.url("/missing.bin")};
  for (const std::string &url : urls) {
    SCOPED_TRACE(url);
    lumeo_test::FakeHubQueries::script_shub({});
    const size_t queries_before = shub_queries();
    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_url(url, "missing.bin", &id));
    ASSERT_EQ(SUCCESS, ec_start_task(id));
    OriginLook at_end;
    ASSERT_TRUE(eventually([&] {
      const OriginLook look = peek<OriginLook>(id, origin_look);
      // The first failure leaves the mode on.
      if (look.retries == 0) {
        EXPECT_TRUE(look.origin_only) << look.err;
      }
      at_end = look;
      return !look.origin_only;
    }));
    EXPECT_EQ(1u, at_end.retries);
    EXPECT_NE(0u, at_end.err);
    // The start's query, then the one the end of the mode asks.
    EXPECT_TRUE(eventually([&] { return shub_queries() == queries_before + 2; }));
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  }
  EXPECT_EQ(2u, nginx->wait_requests(2).size());
}

// An origin answering 404 and nothing else to take the file from: once the task has been idle
// for its ticks it fails, even though its size never became known.
TEST_F(P2spTask, ATaskWhoseOnlySourceIsMissingFailsOnceIdle) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  serve("present.bin", 1000, 1);
  lumeo_test::on_engine([] {
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1;
    _cm_settings_in_force()->_pipe_retry_interval_time = 0;
    _cm_settings_in_force()->_status_idle_ticks = 2;
  });
  lumeo_test::FakeHubQueries::script_shub({});
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/missing.bin"), "missing.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  const EC_TASK_INFO end = wait_end(id);
  EXPECT_EQ(uint32(EC_TASK_FAILED), end._words[EC_INFO_STATE]);
  EXPECT_NE(0u, end._words[EC_INFO_FAILURE_CODE]);
  EXPECT_EQ(0u, ec_info_u64(&end, EC_INFO_FILE_SIZE));
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

// A redirect to an FTP URL: the HTTP origin is given up and the FTP place becomes the task's
// origin, which serves the whole file.
TEST_F(P2spTask, ARedirectToFtpBecomesTheOrigin) {
  if (!lumeo_test::ftp_server_available(lumeo_test::FtpServerKind::Vsftpd)) GTEST_SKIP() << "vsftpd not installed";
  lumeo_test::write_random_file(root.path() + "/pub.bin", 3 * 1024 * 1024 + 5, 41);
  lumeo_test::FtpServerOptions options;
  options.kind = lumeo_test::FtpServerKind::Vsftpd;
  options.root = root.path();
  lumeo_test::FtpServer ftp(options);
  ASSERT_TRUE(ftp.ok()) << ftp.error();
  lumeo_test::HttpTestServer http;
  ASSERT_TRUE(http.start());
  const std::string target = ftp.url("/pub.bin");
  http.script_for("/moved.bin", lumeo_test::HttpTestReply::status(302, "Location: " + target + "\r\n"));
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(http.url("/moved.bin"), "pub.bin", &id, false, "http://127.0.0.1:9/page"));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(target, peek<std::string>(id, [](P2SP_TASK *t) {
              const char *url = nullptr;
              return std::string(dm_get_origin_url(&t->_data_manager, &url) ? url : "");
            }));
  EXPECT_EQ(1u, http.request_count());
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("pub.bin"));
}

// Before the server hub answered, an origin pipe keeps a first unit only when a whole unit came:
// a shorter body read to its close is fetched again once the answer is in.
TEST_F(P2spTask, AShortFirstUnitWaitsForTheServerHub) {
  const std::string body(10000, 'q');
  lumeo_test::HttpTestServer http;
  ASSERT_TRUE(http.start());
  http.set_responder([&](const lumeo_test::HttpTestRequest &, lumeo_test::HttpTestReply *reply) {
    *reply = lumeo_test::HttpTestReply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, true);
    return true;
  });
  lumeo_test::ShubAnswer not_found = ShubNotFound();
  not_found.held = true;
  lumeo_test::FakeHubQueries::script_shub({not_found});
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(http.url("/short.bin"), "short.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  // The body came whole twice and was not taken.
  ASSERT_TRUE(eventually([&] { return http.request_count() >= 3; }));
  EXPECT_EQ(0u, peek<uint64>(id, [](P2SP_TASK *t) { return dm_get_download_data_size(&t->_data_manager); }));
  lumeo_test::on_engine([] { lumeo_test::FakeHubQueries::release_held(); });
  const EC_TASK_INFO info = wait_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_EQ(body, lumeo_test::read_file(dir.path() + "/short.bin"));
}

}  // namespace

namespace {

// Established client connections to a port on this machine, as `ss -tn` lists them.
uint32 connections_to(uint16 port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  uint32 n = 0;
  while (std::getline(in, line)) {
    char local[64], remote[64], st[8];
    if (sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, st) != 3) continue;
    const char *colon = strchr(remote, ':');
    if (colon != nullptr && strtoul(colon + 1, nullptr, 16) == port && strcmp(st, "01") == 0) ++n;
  }
  return n;
}

// The most connections seen to any of the ports at one time, and to all of them together, while alive.
class ConnectionWatch {
 public:
  explicit ConnectionWatch(std::vector<uint16> ports) : ports_(std::move(ports)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        uint32 all = 0;
        for (uint16 port : ports_) {
          const uint32 n = connections_to(port);
          most_each_ = std::max(most_each_.load(), n);
          all += n;
        }
        most_all_ = std::max(most_all_.load(), all);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~ConnectionWatch() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint32 most_each() const { return most_each_; }
  uint32 most_all() const { return most_all_; }

 private:
  std::vector<uint16> ports_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32> most_each_{0}, most_all_{0};
  std::thread thread_;
};

// 64 MB by URL from nginx and from vsftpd: the file ends equal under its python content id, no
// record is left, and the task never holds more than five connections to its server.
TEST_F(P2spTask, DownloadsSixtyFourMegabytesWhole) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  if (!lumeo_test::ftp_server_available(lumeo_test::FtpServerKind::Vsftpd)) GTEST_SKIP() << "vsftpd not installed";
  const uint64 size = 64ull << 20;
  serve("big.bin", size, 64);
  lumeo_test::FtpServerOptions options;
  options.kind = lumeo_test::FtpServerKind::Vsftpd;
  options.root = root.path();
  lumeo_test::FtpServer ftp(options);
  ASSERT_TRUE(ftp.ok()) << ftp.error();
  const std::string cid = reference_id("big.bin", "cid");
  struct Case {
    std::string url;
    uint16 port;
    std::string name;
  } cases[] = {{nginx->url("/big.bin"), nginx->port(), "http.bin"}, {ftp.url("/big.bin"), ftp.port(), "ftp.bin"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_url(c.url, c.name, &id));
    ConnectionWatch watch({c.port});
    const EC_TASK_INFO info = run_to_end(id);
    watch.finish();
    EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
    EXPECT_EQ(100u, info._words[EC_INFO_PERCENT]);
    uint8 tcid[20];
    ASSERT_EQ(SUCCESS, ec_get_task_tcid(id, tcid));
    EXPECT_EQ(cid, std::string(reinterpret_cast<char *>(tcid), 20));
    EXPECT_LE(watch.most_each(), 5u);
    EXPECT_GT(watch.most_each(), 0u);
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
    EXPECT_EQ(lumeo_test::read_file(root.path() + "/big.bin"), lumeo_test::read_file(dir.path() + "/" + c.name));
    EXPECT_FALSE(exists(dir.path() + "/" + c.name + ".zr"));
    EXPECT_FALSE(exists(dir.path() + "/" + c.name + ".zr.cfg"));
  }
}

// A URL that first redirects and sets a cookie: the pipes carry the cookie to the target, and
// a URL whose name is GBK bytes: both end equal.
TEST_F(P2spTask, RedirectWithCookieAndGbkNamedUrl) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  serve("target.bin", 3 * 1024 * 1024 + 17, 91);
  const std::string gbk_name = "\xB5\xE7\xD3\xB0.bin";  // "电影.bin" in GBK
  std::filesystem::copy_file(root.path() + "/target.bin", root.path() + "/" + gbk_name);
  lumeo_test::HttpTestServer http;
  ASSERT_TRUE(http.start());
  const std::string target = nginx->url("/target.bin");
  http.set_responder([&](const lumeo_test::HttpTestRequest &, lumeo_test::HttpTestReply *reply) {
    *reply = lumeo_test::HttpTestReply::status(302, "Location: " + target + "\r\nSet-Cookie: pass=k42; Path=/\r\n");
    return true;
  });
  struct Case {
    std::string url;
    std::string served;
    std::string name;
  } cases[] = {{http.url("/start.bin"), "target.bin", "cookie.bin"},
               {nginx->url("/%B5%E7%D3%B0.bin"), gbk_name, "gbk.bin"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_url(c.url, c.name, &id));
    const EC_TASK_INFO info = run_to_end(id);
    EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
    EXPECT_EQ(lumeo_test::read_file(root.path() + "/" + c.served), lumeo_test::read_file(dir.path() + "/" + c.name));
  }
  uint32 redirected = 0;
  for (const lumeo_test::NginxRequest &r : nginx->requests()) {
    if (r.request.find("/target.bin") == std::string::npos) continue;
    ++redirected;
    EXPECT_EQ("pass=k42", r.cookie);
  }
  EXPECT_GT(redirected, 0u);
}

// In block write mode the finished data stays in its ".zr" file with its record, and the task ends.
TEST_F(P2spTask, BlockWriteModeKeepsItsDataFileAndRecord) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  serve("blocks.bin", 3 * 1024 * 1024 + 4321, 12);
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/blocks.bin"), "blocks.bin", &id));
  ASSERT_EQ(SUCCESS, ec_set_task_write_mode(id, 1));
  EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(exists(dir.path() + "/blocks.bin.zr"));
  EXPECT_TRUE(exists(dir.path() + "/blocks.bin.zr.cfg"));
  EXPECT_FALSE(exists(dir.path() + "/blocks.bin"));
  ASSERT_TRUE(eventually([] { return pt_live_task_count() == 0; }));
  // Continue creates on the finished file, deleted at once, again and again: each time the task's
  // record is freed once its file closed, however the delete meets the close the create began.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/blocks.bin"), "blocks.bin", &id, true));
    if (round % 3 == 1) {
      ASSERT_EQ(SUCCESS, ec_start_task(id));
      ASSERT_EQ(SUCCESS, ec_stop_task(id));
    } else if (round % 3 == 2) {
      info = run_to_end(id);
      EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
      ASSERT_EQ(SUCCESS, ec_stop_task(id));
    }
    ASSERT_EQ(TASK_DELETED, ec_delete_task(id));
    ASSERT_TRUE(eventually([] { return pt_live_task_count() == 0; })) << pt_live_task_count();
  }
  EXPECT_TRUE(exists(dir.path() + "/blocks.bin.zr.cfg"));
}

// Bad answers from the origin, one table: each ends in a clear state with nothing left behind. The
// first answer is the bad one; later ones serve the file, so a task that gets over it ends whole.
// An origin that never serves (404, an empty file) leaves the task running at 0 %, as an idle
// origin does.
TEST_F(P2spTask, BadOriginAnswers) {
  const std::string body = std::string(200000, 'a') + std::string(100000, 'b');
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char *what;
    std::string first;  // the first reply, raw
    bool first_closes;
    bool later_too;     // every reply is the bad one
    bool ends_whole;
  } cases[] = {
      {"disposition naming ../../x", ok_head + "Content-Disposition: attachment; filename=\"../../x\"\r\n\r\n" + body,
       false, true, true},
      {"short body", ok_head + "\r\n" + body.substr(0, 50000), true, false, true},
      {"reset mid-body", ok_head + "\r\n" + body.substr(0, 120000), true, false, true},
      // The file changes on the server while it downloads: the old size's data is forgotten.
      {"size change mid-download",
       "HTTP/1.1 200 OK\r\nContent-Length: 450000\r\n\r\n" + std::string(150000, 'o'), true, false, true},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, true, false},
      {"empty file", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    lumeo_test::TempDir top;
    const std::string down = top.path() + "/a/b";  // "../../x" from here stays inside top
    std::filesystem::create_directories(down);
    lumeo_test::HttpTestServer http;
    ASSERT_TRUE(http.start());
    std::atomic<int> served{0};
    http.set_responder([&](const lumeo_test::HttpTestRequest &request, lumeo_test::HttpTestReply *reply) {
      if (served++ == 0 || c.later_too) {
        *reply = lumeo_test::HttpTestReply::raw(c.first, c.first_closes);
        return true;
      }
      const std::string range = request.header("Range");
      uint64 from = 0;
      if (range.rfind("bytes=", 0) == 0) from = std::stoull(range.substr(6));
      *reply = lumeo_test::HttpTestReply::raw(
          "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size() - from) +
          "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
          std::to_string(body.size()) + "\r\n\r\n" + body.substr(from));
      return true;
    });
    const std::string url = http.url("/bad.bin");
    uint32 id = 0;
    ASSERT_EQ(SUCCESS, ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0,
                                                 down.c_str(), uint32(down.size()), nullptr, 0, &id));
    if (c.ends_whole) {
      const EC_TASK_INFO info = run_to_end(id);
      EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
      EXPECT_EQ(body, lumeo_test::read_file(down + "/bad.bin"));
    } else {
      ASSERT_EQ(SUCCESS, ec_start_task(id));
      ASSERT_TRUE(eventually([&] { return peek<OriginLook>(id, origin_look).err != 0; }));
      const EC_TASK_INFO info = board(id);
      EXPECT_EQ(uint32(EC_TASK_RUNNING), info._words[EC_INFO_STATE]);
      EXPECT_EQ(0u, info._words[EC_INFO_PERCENT]);
    }
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
    // Nothing outside the folder, and only the file itself inside it.
    EXPECT_FALSE(exists(top.path() + "/x"));
    EXPECT_FALSE(exists(top.path() + "/a/x"));
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(down)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(c.ends_whole ? std::vector<std::string>{"bad.bin"} : std::vector<std::string>{}, names);
  }
}


// A file replaced on its server between runs by one of another size: the resumed task forgets
// what it had, fetches the new file from the origin only and ends equal to it.
TEST_F(P2spTask, AFileReplacedBetweenRunsIsFetchedAnew) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  struct Case {
    const char *what;
    uint64 new_size;
  } cases[] = {
      {"smaller", 3 * 1024 * 1024 + 777},
      {"larger", 12 * 1024 * 1024 + 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint64 size = 8 * 1024 * 1024;
    serve("swap.bin", size, 21, "2m");
    ASSERT_NO_FATAL_FAILURE(download_part("swap.bin", size / 8));
    lumeo_test::write_random_file(root.path() + "/swap.bin", c.new_size, 22);

    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/swap.bin"), "swap.bin", &id, true));
    const EC_TASK_INFO info = run_to_end(id);
    EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
    EXPECT_EQ(c.new_size, ec_info_u64(&info, EC_INFO_FILE_SIZE));
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
    EXPECT_TRUE(same_file("swap.bin"));
    std::filesystem::remove(dir.path() + "/swap.bin");
  }
}


// A file replaced by a shorter one, resumed from a record that holds every byte of the new size: each range the task wants
// lies past the new end, so the first answer is a 416 "bytes */N". The task learns the size from
// it and fetches the new file, where a pipe that only failed would ask the same range for ever.
TEST_F(P2spTask, A416NamingANewLengthTeachesTheSize) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 old_size = 8 * 1024 * 1024, kept = 5 * 1024 * 1024;
  const uint64 new_sizes[] = {3 * 1024 * 1024 + 777, kept};  // past the new end, and at it
  for (const uint64 new_size : new_sizes) {
    SCOPED_TRACE(new_size);
    serve("cut.bin", new_size, 41);
    lumeo_test::TempDir old;
    lumeo_test::write_random_file(old.path() + "/cut.bin", old_size, 40);
    {
      std::string data = lumeo_test::read_file(old.path() + "/cut.bin").substr(0, kept);
      data.resize(old_size);
      std::ofstream(dir.path() + "/cut.bin.zr", std::ios::binary).write(data.data(), std::streamsize(data.size()));
    }
    const std::string record = lumeo_test::resume_record(
        "{\"version\":6,\"unit_size\":16384,\"file_size\":" + std::to_string(old_size) +
        ",\"zr_flag\":1,\"name\":\"cut.bin.zr\",\"origin_url\":\"" + nginx->url("/cut.bin") +
        "\",\"ranges\":[[0," + std::to_string(kept / 16384) + "]],\"write_mode\":0}");
    ASSERT_FALSE(record.empty());
    std::ofstream(dir.path() + "/cut.bin.zr.cfg", std::ios::binary).write(record.data(), std::streamsize(record.size()));

    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/cut.bin"), "cut.bin", &id, true));
    const EC_TASK_INFO info = run_to_end(id);
    EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
    EXPECT_EQ(new_size, ec_info_u64(&info, EC_INFO_FILE_SIZE));
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
    EXPECT_TRUE(same_file("cut.bin"));
    // The 416s came, each for a range past the new end, and the pipe that got one asked within it.
    uint32 refused = 0;
    for (const lumeo_test::NginxRequest &r : nginx->requests()) {
      if (r.status != 416) continue;
      ++refused;
      lumeo_test::Span asked;
      ASSERT_TRUE(lumeo_test::asked_span(r, &asked)) << r.range;
      EXPECT_GE(asked.first, new_size) << r.range;
    }
    EXPECT_GE(refused, 1u);
    std::filesystem::remove(dir.path() + "/cut.bin");
  }
}


// A server that ignores Range answers every request with the whole file: the task turns range
// support off, takes the file over one pipe, and the others stop asking instead of each reading
// the file again from its start.
TEST_F(P2spTask, AServerIgnoringRangesServesTheFileOnce) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = 12 * 1024 * 1024 + 99;
  lumeo_test::write_random_file(root.path() + "/whole.bin", size, 31);
  lumeo_test::NginxOptions options;
  options.root = root.path();
  options.server_extra = "max_ranges 0;";
  options.limit_rate = "2m";
  nginx = std::make_unique<lumeo_test::NginxServer>(options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/whole.bin"), "whole.bin", &id));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_FALSE(peek<bool>(id, [](P2SP_TASK *t) {
    return g_engine_links.http_resource_is_support_range(t->_connect_manager._origin_res) == TRUE;
  }));
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("whole.bin"));
  // Once a ranged request got the whole file, at most one pipe reads it from the start again: the
  // one that takes the file over. Pipes that asked a Range before then learn from their answer.
  const std::vector<lumeo_test::NginxRequest> log = nginx->requests();
  double known = 0;
  for (const lumeo_test::NginxRequest &r : log) {
    if (!r.range.empty() && r.status == 200 && (known == 0 || r.started < known)) known = r.started;
  }
  ASSERT_NE(0, known);
  uint32 rereads = 0;
  for (const lumeo_test::NginxRequest &r : log) rereads += r.range.empty() && r.started > known;
  EXPECT_LE(rereads, 1u);
}


// The engine in virtual time, its clock set before the engine starts.
class P2spTaskVirtual : public P2spTask {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<lumeo_test::VirtualClock>(5000000);
    P2spTask::SetUp();
  }
  void TearDown() override {
    P2spTask::TearDown();
    clock_.reset();
  }
  // Time moves on the loop thread, between two passes: moved from the test thread, it could move
  // while the pass that ran the last call still fires the timers that call let expire.
  void advance(uint32 ms) {
    lumeo_test::on_engine([&] { clock_->advance(ms); });
    lumeo_test::on_engine([] {});
  }
  std::unique_ptr<lumeo_test::VirtualClock> clock_;
};

struct LimiterLook {
  uint32 tick = 0;
  uint32 recved = 0;  // bytes the reactor received on TCP sockets
  uint32 limit = 0;
  bool parked = false;  // no pipe waits on the network except behind the limiter
};

// A download under the speed limit, timed by the limiter's virtual ticks: no virtual second carries
// more than a second's refill and one forced block, and the file takes at least its size less one
// block divided by the limit.
TEST_F(P2spTaskVirtual, TheSpeedLimitHoldsEveryVirtualSecond) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = 4 * 1024 * 1024 + 123;
  serve("slow.bin", size, 41);
  // One pipe: each virtual step then waits for that pipe alone.
  lumeo_test::on_engine([] { _cm_settings_in_force()->_max_pipe_num_each_server = 1; });
  ASSERT_EQ(SUCCESS, ec_set_limit_speed(256, uint32(-1)));
  auto look = [] {
    LimiterLook l;
    lumeo_test::on_engine([&] {
      SL_STATE st = {};
      sl_get_state(&st);
      l.tick = st._tick;
      l.recved = socket_tcp_device_recved_bytes();
      l.limit = st._download_limit;
      l.parked = st._recv_queued != 0;
    });
    return l;
  };
  ASSERT_TRUE(eventually([&] { return look().limit == 256u * 1024; }));
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx->url("/slow.bin"), "slow.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  // Work of the loop's other threads that no timer ends: virtual time must not run past it.
  auto disk_busy = [&] {
    return peek<bool>(id, [](P2SP_TASK *t) {
      const TMP_FILE *file = t->_data_manager._file_info._tmp_file;
      return file != nullptr && (file->_is_writing || file->_is_reading || file->_is_open_pending);
    });
  };
  auto pipe_on_network = [&] {
    return peek<bool>(id, [](P2SP_TASK *t) {
      for (LIST *pipes : {&t->_connect_manager._working_server_pipe_list,
                          &t->_connect_manager._connecting_server_pipe_list}) {
        for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes); n = LIST_NEXT(n)) {
          DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(n));
          const HTTP_DATA_PIPE *http = reinterpret_cast<const HTTP_DATA_PIPE *>(pipe);
          const HTTP_PIPE_STATE state = http_pipe_get_state(pipe);
          if ((state == HTTP_PIPE_STATE_CONNECTING || state == HTTP_PIPE_STATE_REQUESTING ||
               state == HTTP_PIPE_STATE_READING) &&
              !http->_wait_buffer && !http->_wait_file_size) {
            return true;
          }
        }
      }
      return false;
    });
  };
  std::map<uint32, uint64> per_second;
  LimiterLook last = look();
  const uint32 first_tick = last.tick;
  for (int step = 0; step < 5000 && board(id)._words[EC_INFO_STATE] == EC_TASK_RUNNING; ++step) {
    // Time moves once the pipe stopped at the limiter or waits on nothing but a timer, or all
    // arrived and the task's next second is due; never while the disk works.
    ASSERT_TRUE(eventually([&] {
      const EC_TASK_INFO now = board(id);
      if (now._words[EC_INFO_STATE] != EC_TASK_RUNNING) return true;
      if (disk_busy()) return false;
      return ec_info_u64(&now, EC_INFO_DOWNLOADED) == size || look().parked || !pipe_on_network();
    })) << "step " << step;
    const LimiterLook now = look();
    per_second[now.tick / SL_TICKS_PER_REFILL] += now.recved - last.recved;
    last = now;
    advance(SL_TIMER_MS);
  }
  const EC_TASK_INFO info = wait_end(id);
  ASSERT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  const LimiterLook end = look();
  per_second[end.tick / SL_TICKS_PER_REFILL] += end.recved - last.recved;
  const uint64 limit = 256 * 1024;
  const uint64 refill = limit + limit / 10;
  const uint64 block = sl_get_p2s_recv_block_size();
  for (const auto &[second, bytes] : per_second) {
    EXPECT_LE(bytes, refill + block) << "virtual second " << second;
  }
  EXPECT_GE(uint64(end.tick - first_tick) * SL_TIMER_MS, (size - block) * 1000 / limit);
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(same_file("slow.bin"));
  ASSERT_EQ(SUCCESS, ec_set_limit_speed(uint32(-1), uint32(-1)));
  ASSERT_TRUE(eventually([&] { return look().limit == SL_NO_LIMIT; }));
}


// The server hub's statistics over a scripted run in virtual time: the ladder of an unknown GBK URL
// asks four times; three not-found answers and a failure, after 300, 900, 600 and 1200 ms, fold
// into the 18 words as worked out by hand. No peer hub or tracker was asked.
TEST_F(P2spTaskVirtual, TheQueryStatisticsOfAScriptedRun) {
  const uint32 delays[] = {300, 900, 600, 1200};
  std::vector<lumeo_test::ShubAnswer> script;
  for (uint32 delay : delays) {
    lumeo_test::ShubAnswer a = ShubNotFound();
    a.delay_ms = delay;
    script.push_back(a);
  }
  script.back().error = true;
  lumeo_test::FakeHubQueries::script_shub(script);
  const std::string url = "http://127.0.0.1:9/%B5%E7%D3%B0.bin";
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(url, "film.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  for (int step = 0; step < 100 && shub_state(id) != RES_QUERY_FAILED; ++step) {
    advance(100);
  }
  ASSERT_EQ(uint32(RES_QUERY_FAILED), shub_state(id));
  ASSERT_EQ(4u, lumeo_test::FakeHubQueries::queries().size());
  const RES_QUERY_REPORT_PARA got =
      peek<RES_QUERY_REPORT_PARA>(id, [](P2SP_TASK *t) { return t->_res_query_report_para; });
  // Running mean: 300; (900 + 300) / 2 = 600; (600 + 600 * 2) / 3 = 600; (1200 + 600 * 3) / 4 = 750.
  const uint32 want[18] = {5000000 + 300 + 900 + 600, 0, 0,  // the last server-hub query's time
                           1200, 300, 750, 3, 1,               // server hub: max, min, mean, answers, failures
                           0, 0, 0, 0, 0,                      // peer hub
                           0, 0, 0, 0, 0};                     // tracker
  uint32 words[18];
  std::memcpy(words, &got, sizeof(words));
  for (int i = 0; i < 18; ++i) EXPECT_EQ(want[i], words[i]) << "word " << i;
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}


// Unanswered server-hub queries in virtual time: the 120 s timer asks again; a task by URL goes on
// asking while servers are wanted, a task by content id stops after two re-queries. A task by URL,
// in origin-only mode until then, leaves it at the first turn.
TEST_F(P2spTaskVirtual, TheServerHubIsAskedAgainEveryTwoMinutes) {
  lumeo_test::on_engine([] {
    _cm_settings_in_force()->_status_idle_ticks = 1000000;
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1000000;
  });
  struct Case {
    const char *what;
    bool by_cid;
    size_t by_420s;
  } cases[] = {{"by URL", false, 4}, {"by content id", true, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    lumeo_test::FakeHubQueries::script_shub({});
    const size_t before = lumeo_test::FakeHubQueries::queries().size();
    uint32 id = 0;
    if (c.by_cid) {
      const std::string cid(20, '\x5a');
      ASSERT_EQ(SUCCESS, create_by_cid(cid, 4000000, "c.bin", &id));
    } else {
      ASSERT_EQ(SUCCESS, create_by_url("http://127.0.0.1:9/u.bin", "u.bin", &id));
    }
    ASSERT_EQ(SUCCESS, ec_start_task(id));
    uint32 elapsed_s = 0;
    auto asked_by = [&](uint32 second) {
      for (; elapsed_s < second; ++elapsed_s) {
        advance(1000);
      }
      EXPECT_EQ(uint32(EC_TASK_RUNNING), board(id)._words[EC_INFO_STATE]) << second;
      return lumeo_test::FakeHubQueries::queries().size() - before;
    };
    // Counted half-way between the timer's turns. The first turn also ends origin-only mode.
    EXPECT_EQ(1u, asked_by(60));
    if (!c.by_cid) {
      EXPECT_TRUE(peek<OriginLook>(id, origin_look).origin_only);
    }
    EXPECT_EQ(2u, asked_by(180));
    EXPECT_FALSE(peek<OriginLook>(id, origin_look).origin_only);
    EXPECT_EQ(3u, asked_by(300));
    EXPECT_EQ(c.by_420s, asked_by(420));
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  }
}


// A play whose origin never gives a byte (it never connects, or answers every request with a server
// error and keeps its retries) fails when the stored idle count (60 s) has passed since its task
// started: not before, and not at the board's next second after. The board's seconds run from
// another task's start, out of step with the play's by a part of a second. A play that gets bytes
// is not held to that count.
TEST_F(P2spTaskVirtual, APlayWithoutAByteFailsWhenItsIdleCountRunsOut) {
  const std::string silent = "http://127.0.0.1:9/silent.bin", failing = "http://127.0.0.1:9/500.bin";
  uint32 count = 0;
  lumeo_test::on_engine([&] {
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1000000;
    lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_HTTP).open_error[failing] = 500;
    count = cm_play_idle_ticks();
  });
  ASSERT_EQ(60u, count);
  uint32 other = 0;
  ASSERT_EQ(SUCCESS, create_by_url("http://127.0.0.1:9/other.bin", "other.bin", &other));
  ASSERT_EQ(SUCCESS, ec_start_task(other));
  const uint32 step_ms = 50;
  for (uint32 offset_ms : {370u, 830u}) {
    for (const std::string &url : {silent, failing}) {
      SCOPED_TRACE(url + " started " + std::to_string(offset_ms) + " ms into the board's second");
      advance(offset_ms);
      uint32 id = 0;
      ASSERT_EQ(SUCCESS, create_by_url(url, "play.bin", &id));
      ASSERT_EQ(SUCCESS, ec_start_task(id));
      lumeo_test::on_engine([&] {
        P2SP_TASK *task = nullptr;
        ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
        dm_set_vod_mode(&task->_data_manager, TRUE);
      });
      uint32 elapsed_ms = 0;
      while (elapsed_ms < (count + 2) * 1000 && board(id)._words[EC_INFO_STATE] == EC_TASK_RUNNING) {
        advance(step_ms);
        elapsed_ms += step_ms;
      }
      const EC_TASK_INFO end = board(id);
      EXPECT_EQ(uint32(EC_TASK_FAILED), end._words[EC_INFO_STATE]);
      EXPECT_NE(0u, end._words[EC_INFO_FAILURE_CODE]);
      EXPECT_GE(elapsed_ms, count * 1000);
      EXPECT_LE(elapsed_ms, count * 1000 + step_ms);
      EXPECT_EQ(SUCCESS, ec_stop_task(id));
      EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
    }
  }
  // A play whose server sends a unit each second plays on past the count.
  lumeo_test::ShubAnswer found;
  found.error = false;
  found.found = true;
  found.file_size = 8u << 20;
  found.cid = std::string(20, '\x41');
  found.gcid = std::string(20, '\x42');
  found.servers = {{"http://127.0.0.1:9/served.bin", 0, false}};
  lumeo_test::FakeHubQueries::script_shub({found});
  lumeo_test::on_engine([&] {
    ASSERT_EQ(SUCCESS, lumeo_test::FakePipeKind::get().serve(std::string(found.file_size, 'x'), 16384));
  });
  uint32 served = 0;
  ASSERT_EQ(SUCCESS, create_by_cid(found.cid, found.file_size, "served.bin", &served));
  ASSERT_EQ(SUCCESS, ec_start_task(served));
  lumeo_test::on_engine([&] {
    P2SP_TASK *task = nullptr;
    ASSERT_EQ(SUCCESS, tm_get_task_by_id(served, &task));
    dm_set_vod_mode(&task->_data_manager, TRUE);
  });
  for (uint32 elapsed_ms = 0; elapsed_ms < count * 1000 + 500; elapsed_ms += step_ms) advance(step_ms);
  const EC_TASK_INFO playing = board(served);
  EXPECT_EQ(uint32(EC_TASK_RUNNING), playing._words[EC_INFO_STATE]);
  EXPECT_NE(0u, ec_info_u64(&playing, EC_INFO_DOWNLOADED));
  lumeo_test::on_engine([] { lumeo_test::FakePipeKind::get().stop_serving(); });
  EXPECT_EQ(SUCCESS, ec_stop_task(served));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(served));
  EXPECT_EQ(uint32(EC_TASK_RUNNING), board(other)._words[EC_INFO_STATE]);
  EXPECT_EQ(SUCCESS, ec_stop_task(other));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(other));
}


struct QueryStates {
  uint32 words[5] = {};
  bool operator==(const QueryStates &o) const { return std::memcmp(words, o.words, sizeof(words)) == 0; }
};
QueryStates query_states(P2SP_TASK *t) {
  return {{t->_res_query_shub_state, t->_res_query_phub_state, t->_res_query_tracker_state,
           t->_res_query_cdn_manager_state, t->_res_query_partner_cdn_state}};
}

// A task whose origin is on a private address (the pipe-kind double: nothing ever connects) asks
// no hub and keeps every query state at 4; once nothing came for 300 s it fails with its origin's
// error code.
TEST_F(P2spTaskVirtual, ALanOriginAsksNoHubAndFailsAfterFiveSilentMinutes) {
  const std::string url = "http://10.0.0.5/lan.bin";
  const int32 kNoRoute = 10065;
  lumeo_test::on_engine([&] {
    // Neither the idle rule nor the origin's tries may end the task first.
    _cm_settings_in_force()->_status_idle_ticks = 1000000;
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1000000;
    lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_HTTP).open_error[url] = kNoRoute;
  });
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(url, "lan.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  const QueryStates unused = {{RES_QUERY_END, RES_QUERY_END, RES_QUERY_END, RES_QUERY_END, RES_QUERY_END}};
  uint32 failed_at = 0;
  for (uint32 second = 1; second <= 305 && failed_at == 0; ++second) {
    advance(1000);
    const EC_TASK_INFO info = board(id);
    if (info._words[EC_INFO_STATE] == EC_TASK_FAILED) {
      failed_at = second;
      EXPECT_EQ(uint32(kNoRoute), info._words[EC_INFO_FAILURE_CODE]);
    }
    EXPECT_TRUE(unused == peek<QueryStates>(id, query_states)) << second;
  }
  EXPECT_GE(failed_at, 300u);
  EXPECT_LE(failed_at, 301u);
  EXPECT_TRUE(lumeo_test::FakeHubQueries::queries().empty());
  lumeo_test::on_engine([] { EXPECT_GE(lumeo_test::FakePipeKind::get().count("pipe_open http://10.0.0.5/"), 1u); });
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

// CDN mode by the task's speed at each second, one row each: on below 10 KB/s, off once the speed
// less the CDN speed is over 20 KB/s, unchanged between; never changed in VOD mode; off whenever
// "system.enable_cdn_mode" is 0. A server and a CDN server (type 106) of the hub's answer are pipe-
// kind doubles whose speeds the rows set.
TEST_F(P2spTaskVirtual, CdnModeFollowsTheSpeed) {
  struct Row {
    const char *what;
    uint32 server_kb, cdn_kb;
    bool on_before, vod, enabled, on_after;
  } rows[] = {
      {"slow", 5, 0, false, false, true, true},
      {"fast", 30, 0, true, false, true, false},
      {"between", 15, 0, true, false, true, true},
      {"between, off", 15, 0, false, false, true, false},
      {"fast with the CDN's share", 15, 10, true, false, true, true},
      {"fast beside the CDN", 25, 10, true, false, true, false},
      {"slow in VOD mode", 5, 0, false, true, true, false},
      {"fast in VOD mode", 30, 0, true, true, true, true},
      {"slow, disabled", 5, 0, true, false, false, false},
  };
  lumeo_test::on_engine([] {
    _cm_settings_in_force()->_status_idle_ticks = 1000000;
    lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_HTTP);
  });
  const std::string server = "http://127.0.0.1:9/s.bin", cdn = "http://127.0.0.1:9/cdn.bin";
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    lumeo_test::ShubAnswer found;
    found.error = false;
    found.found = true;
    found.file_size = 50u << 20;
    found.cid = std::string(20, '\x31');
    found.gcid = std::string(20, '\x32');
    found.servers = {{server, 0, false}, {cdn, 106, false}};
    lumeo_test::FakeHubQueries::script_shub({found});
    uint32 id = 0;
    ASSERT_EQ(SUCCESS, create_by_cid(found.cid, found.file_size, "c.bin", &id));
    ASSERT_EQ(SUCCESS, ec_start_task(id));
    // The answer, then the board's first refresh after a measured second judges the task slow and
    // the CDN server gets its pipe. Which tick that is varies with where the board's period stands
    // at the start, so a few virtual seconds are allowed.
    advance(1);
    ASSERT_EQ(uint32(RES_QUERY_SUCCESS), shub_state(id));
    const auto cdn_pipe_open = [&] {
      bool open = false;
      lumeo_test::on_engine([&] { open = !lumeo_test::FakePipeKind::get().pipes_of(cdn).empty(); });
      return open;
    };
    for (int second = 0; second < 4 && !cdn_pipe_open(); ++second) advance(1000);
    lumeo_test::on_engine([&] {
      lumeo_test::FakePipeKind &kind = lumeo_test::FakePipeKind::get();
      ASSERT_FALSE(kind.pipes_of(server).empty());
      ASSERT_FALSE(kind.pipes_of(cdn).empty());
      kind.set_state(server, PIPE_DOWNLOADING, r.server_kb * 1024);
      kind.set_state(cdn, PIPE_DOWNLOADING, r.cdn_kb * 1024);
      P2SP_TASK *task = nullptr;
      ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
      pt_set_cdn_mode(task, r.on_before);
      if (r.vod) dm_set_vod_mode(&task->_data_manager, TRUE);
      settings_set_int_item("system.enable_cdn_mode", r.enabled ? 1 : 0);
    });
    for (int second = 0; second < 2; ++second) {
      advance(1000);
    }
    EXPECT_EQ(uint32(EC_TASK_RUNNING), board(id)._words[EC_INFO_STATE]);
    EXPECT_EQ(r.on_after ? 1u : 0u, peek<uint32>(id, [](P2SP_TASK *t) { return t->_connect_manager._cdn_mode; }));
    lumeo_test::on_engine([] { settings_set_int_item("system.enable_cdn_mode", 1); });
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  }
}


// An offline-cloud copy added twice is taken once, as a CDN resource whose pipe opens at once; a
// peer added before the task knows its GCID adds nothing. Both adds answer 0.
TEST_F(P2spTaskVirtual, AnOfflineCopyGetsACdnPipe) {
  lumeo_test::on_engine([] { lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_HTTP | lumeo_test::FAKE_KIND_PEER); });
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url("http://127.0.0.1:9/origin.bin", "added.bin", &id));
  const std::string copy_url = "http://127.0.0.1:9/copy.bin";
  const EC_RESOURCE_INFO server = offline_copy(copy_url);
  const EC_RESOURCE_INFO peer = offline_peer();
  EXPECT_EQ(SUCCESS, ec_add_task_resource(id, &peer));
  EXPECT_EQ(SUCCESS, ec_add_task_resource(id, &server));
  EXPECT_EQ(SUCCESS, ec_add_task_resource(id, &server));
  EXPECT_EQ(1u, peek<uint32>(id, [](P2SP_TASK *t) { return uint32(list_size(&t->_connect_manager._cdn_res_list)); }));
  EXPECT_EQ(1u, peek<uint32>(id, [](P2SP_TASK *t) { return uint32(list_size(&t->_connect_manager._cdn_pipe_list)); }));
  lumeo_test::on_engine([&] {
    const lumeo_test::FakePipeKind &kind = lumeo_test::FakePipeKind::get();
    EXPECT_EQ(1u, kind.count("pipe_open " + copy_url));
    EXPECT_TRUE(kind.find_res(copy_url) != nullptr && kind.find_res(copy_url)->quarn);
    EXPECT_EQ(0u, kind.count("res_create 0123456789abcdef"));
  });
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}


// A slow server (nginx at 4 KB/s) and a CDN server (type 106) named by the hub: the CDN server is
// asked for nothing until the task's first second found it slow and turned CDN mode on.
TEST_F(P2spTaskVirtual, TheCdnServerIsAskedOnlyAfterASlowSecond) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const uint64 size = 2u << 20;
  serve("slow.bin", size, 61, "4k");
  lumeo_test::TempDir cdn_root;
  const auto cdn = serve_copy(cdn_root, "slow.bin", "cdn.bin", "");
  const lumeo_test::ShubAnswer found =
      found_with_reference_ids("slow.bin", size, {{nginx->url("/slow.bin"), 0, false}, {cdn->url("/cdn.bin"), 106, false}});
  lumeo_test::FakeHubQueries::script_shub({found});
  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_cid(found.cid, size, "c.bin", &id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  advance(1);
  ASSERT_EQ(uint32(RES_QUERY_SUCCESS), shub_state(id));
  // The slow server delivers while no second has passed: the CDN server has no pipe.
  ASSERT_TRUE(eventually([&] {
    return peek<uint64>(id, [](P2SP_TASK *t) {
             uint64 server = 0, peer = 0, cdn_bytes = 0, lixian = 0;
             dm_get_dl_bytes(&t->_data_manager, &server, &peer, &cdn_bytes, &lixian);
             return server;
           }) > 0;
  }));
  EXPECT_EQ(0u, peek<uint32>(id, [](P2SP_TASK *t) { return uint32(list_size(&t->_connect_manager._cdn_pipe_list)); }));
  EXPECT_EQ(1u, peek<uint32>(id, [](P2SP_TASK *t) { return uint32(list_size(&t->_connect_manager._cdn_res_list)); }));
  EXPECT_EQ(0u, peek<uint32>(id, [](P2SP_TASK *t) { return t->_connect_manager._cdn_mode; }));
  EXPECT_TRUE(cdn->requests().empty());
  // Which board tick first follows a measured second varies with the board's period at the start.
  const auto cdn_mode = [&] { return peek<uint32>(id, [](P2SP_TASK *t) { return t->_connect_manager._cdn_mode; }); };
  for (int second = 0; second < 4 && cdn_mode() == 0; ++second) advance(1000);
  EXPECT_EQ(1u, cdn_mode());
  const std::vector<lumeo_test::NginxRequest> asked = cdn->wait_requests(1);
  ASSERT_FALSE(asked.empty());
  for (const lumeo_test::NginxRequest &r : asked) EXPECT_NE(std::string::npos, r.request.find("/cdn.bin"));
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

}  // namespace
