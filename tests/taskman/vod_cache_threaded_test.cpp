// VOD use of the download list through the real task manager and engine, fetching from nginx and
// the scripted server on 127.0.0.1: VOD-cache tasks made, read, stopped and cleared, downloads
// played while they run or after they finished, and the files the cache folder shares with kept
// downloads left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_links.h"
#include "engine/vod/vdm_data_buffer.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/same_bytes.h"
#include "support/taskman_real_engine.h"
#include "support/taskman_list.h"
#include "support/temp_dir.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/list/vod_tasks.h"

// Its own namespace: the tests of a folder are compiled together.
namespace vod_cache_threaded_test {

namespace {

constexpr uint64 kRead = 0x20000;
constexpr uint32 kVodBase = 0x80000000u;
constexpr int32 kBadState = 102436;
// A LAN task is known by the content id its peer gave.
constexpr char kLanCid[] = "5c1dbe0f0e6b6e6f2f3a4b5c6d7e8f9012345678";

std::atomic<bool> g_passes_held{false};
std::atomic<int> g_passes_run{0};

// Passes on the scheduler's timer can be held so that a state a pass would end stays visible.
int32 holdable_scheduler() {
  if (g_passes_held.load()) return SUCCESS;
  int32 ret = dt_scheduler();
  ++g_passes_run;
  return ret;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file under root (relative path -> bytes).
std::map<std::string, std::string> tree(const std::string &root) {
  std::map<std::string, std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = read_file(e.path().string());
  }
  return out;
}

ECM_CREATE_VOD_TASK_PARAM cache_param(std::string *url) {
  ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(url);
  p._is_no_disk = 0;
  return p;
}

bool read_again(int32 code) { return code == VDM_ERR_READ_TIMEOUT || code == VDM_ERR_BAD_READ; }

// The folder's names, for a failure's message.
std::string names_in(const std::string &folder) {
  std::string out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) out += e.path().filename().string() + " ";
  return out;
}

struct LoaderCase {
  const char *what;
  uint32 loader_delay_ms;
};
constexpr LoaderCase kLoaderCases[] = {{"list loaded on time", 0}, {"list loaded 300 ms late", 300}};

class VodCache : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    g_passes_held = false;
    arm();

    for (int i = 0; i < 7; ++i) {
      sources_.push_back(lumeo_test::patterned_bytes(300000 + 4096 * i, i));
      root_.write("f" + std::to_string(i) + ".bin", sources_.back());
    }
    // Paced so that a play's first read comes before the download is complete: the plays here
    // read through the VOD buffer, not straight from the data file.
    lumeo_test::NginxOptions options;
    options.root = root_.path();
    options.limit_rate = "100k";
    nginx_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
    home_dir_ = home_.path();
    cache_ = home_dir_ + "/ZRDownload/";
  }
  void TearDown() override {
    g_passes_held = false;
    dt_set_loader_delay_for_test(0);
    lumeo_test::stop_task_manager(started_);
  }
  // As the application starts: download folder and VOD cache are one folder.
  void start(const std::string &download = "") {
    const std::string dl = download.empty() ? cache_ : download;
    std::filesystem::create_directories(cache_);
    std::filesystem::create_directories(dl);
    std::filesystem::create_directories(home_dir_);
    started_ = true;
    lumeo_test::start_task_manager(home_dir_, dl, cache_);
  }
  std::string url(int i) const { return nginx_->url("/f" + std::to_string(i) + ".bin"); }
  uint32 state(ECM_TASK_ID id) {
    ECM_TASK_INFO info{};
    return ecm_get_task_info(id, &info) == SUCCESS ? info._state : 99;
  }
  // Out of the engine and not waiting for it: a task whose data is all there reads as finished
  // while it still runs. The engine's task is deleted in the background, and its close still
  // writes the resume record.
  bool idle(ECM_TASK_ID id) {
    ECM_RUNNING_STATUS status{};
    uint32 s = state(id);
    return ecm_get_task_running_status(id, &status) == DT_TASK_NOT_FOUND && s != ECM_TASK_WAITING && s != 99 &&
           dt_are_background_deletes_done();
  }
  // The task's state and running figures, for a wait that failed.
  std::string told(ECM_TASK_ID id) {
    ECM_RUNNING_STATUS status{};
    const int32 running = ecm_get_task_running_status(id, &status);
    return "state " + std::to_string(state(id)) + ", running " + std::to_string(running) + " (state " +
           std::to_string(status._state) + ", " + std::to_string(status._downloaded_size) + " of " +
           std::to_string(status._file_size) + " bytes, " + std::to_string(status._working_pipes) + " pipes), deletes " +
           (dt_are_background_deletes_done() ? "done" : "pending");
  }
  bool gone(const std::string &folder, const std::string &name) {
    return !std::filesystem::exists(folder + name + ".zr") && !std::filesystem::exists(folder + name + ".zr.cfg") &&
           !std::filesystem::exists(folder + name);
  }
  int32 create_download(const std::string &u, uint32 type, ECM_TASK_ID *id, bool paused = false) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = type;
    p._create_paused = paused ? 1 : 0;
    if (type == ECM_TASK_LAN) p._tcid = const_cast<char *>(kLanCid);
    p._url = const_cast<char *>(u.c_str());
    p._url_len = uint32(u.size());
    return ecm_create_task(&p, id);
  }
  // Plays the start of a URL as the player does: create, read, stop.
  ECM_TASK_ID play(int i) {
    std::string u = url(i);
    ECM_CREATE_VOD_TASK_PARAM p = cache_param(&u);
    ECM_TASK_ID id = 0;
    EXPECT_EQ(0, ecm_create_vod_task(&p, &id));
    std::string got(kRead, '\0');
    EXPECT_EQ(0, lumeo_test::read_vod_waiting(id, 0, kRead, &got[0]));
    EXPECT_TRUE(lumeo_test::same_bytes(sources_[i].substr(0, kRead), got));
    // A download finished again meanwhile has no play left to end.
    int32 stopped = ecm_stop_vod_task(id);
    EXPECT_TRUE(stopped == 0 || (id < kVodBase && stopped == kBadState)) << stopped;
    return id;
  }
  std::vector<ECM_TASK_ID> all_ids() {
    ECM_TASK_ID ids[64] = {};
    uint32 count = 64;
    EXPECT_EQ(0, ecm_get_all_task_ids(ids, &count));
    return std::vector<ECM_TASK_ID>(ids, ids + count);
  }
  // The VOD-cache tasks of the list, found by the ids handed out.
  std::vector<ECM_TASK_ID> listed(const std::vector<ECM_TASK_ID> &ids) {
    std::vector<ECM_TASK_ID> out;
    for (ECM_TASK_ID id : ids) {
      ECM_TASK_INFO info{};
      if (ecm_get_task_info(id, &info) == SUCCESS) out.push_back(id);
    }
    return out;
  }

  void arm() {
    lumeo_test::use_real_engine_in_taskman();
    lumeo_test::use_download_list(holdable_scheduler);
    EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);
  }
  // Stopped, and ready for the next start.
  void stop_and_rearm() {
    lumeo_test::stop_task_manager(true);
    started_ = false;
    arm();
  }
  // A home of its own per case; gives the cache folder relative to the temporary folder.
  std::string home_for(uint32 loader_delay_ms) {
    home_dir_ = home_.path() + "/" + std::to_string(loader_delay_ms);
    cache_ = home_dir_ + "/ZRDownload/";
    return std::to_string(loader_delay_ms) + "/ZRDownload/";
  }
  // Two passes after the load: the first is the one that corrects the folders.
  void two_passes() {
    const int passes = g_passes_run.load();
    ASSERT_TRUE(lumeo_test::eventually([&] { return g_passes_run.load() >= passes + 2; }));
  }
  // As start-up runs again over the home: its path calls meet the list still loading when the
  // loader is late.
  void restart(uint32 loader_delay_ms) {
    dt_set_loader_delay_for_test(loader_delay_ms);
    ASSERT_EQ(0, ecm_init(home_dir_.c_str(), uint32(home_dir_.size())));
    ASSERT_EQ(0, ecm_set_download_path(cache_.c_str(), uint32(cache_.size())));
    ASSERT_EQ(0, ecm_set_vod_cache_path(cache_.c_str(), uint32(cache_.size())));
    ASSERT_EQ(0, ecm_init_network(-1));
    ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
    ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
    dt_set_loader_delay_for_test(0);
  }

  // The cache folder alone or also the download folder, with downloads and the user's files in it.
  void keep_downloads(bool apart);

  lumeo_test::TempDir root_, home_;
  std::unique_ptr<lumeo_test::NginxServer> nginx_;
  std::vector<std::string> sources_;
  std::string home_dir_, cache_;
  bool started_ = false;
};

// A new VOD-cache task: no data before the server answers, then every read equals the file.
TEST_F(VodCache, NewTaskReadsAgainUntilDataThenEqualsTheFile) {
  lumeo_test::HttpTestServer server;
  const std::string body = lumeo_test::patterned_bytes(400000, 9);
  server.put_file("/held.bin", body);
  ASSERT_TRUE(server.start());
  server.hold_replies(true);
  start();
  std::string u = server.url("/held.bin");
  ECM_CREATE_VOD_TASK_PARAM p = cache_param(&u);
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  EXPECT_GT(id, kVodBase);
  EXPECT_LE(id, uint32(ECM_DOWNLOAD_LIST_MAX_ID));

  char buffer[kRead];
  EXPECT_TRUE(read_again(ecm_read_vod_file(id, 0, kRead, buffer, 10)));
  // The size is not known yet: only position 0 is readable.
  EXPECT_EQ(INVALID_ARGUMENT, ecm_read_vod_file(id, 1, kRead, buffer, 10));
  uint32 mode = 7, remaining = 7;
  EXPECT_EQ(0, ecm_vod_get_download_mode(id, &mode, &remaining));
  EXPECT_EQ(0u, mode);
  EXPECT_EQ(0u, remaining);

  server.hold_replies(false);
  EXPECT_TRUE(lumeo_test::same_bytes(body, lumeo_test::read_task_whole(id, body.size())));
  // The task played is not paused by the ordinary call.
  EXPECT_EQ(102418, ecm_pause_task(id));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_read_vod_file(id, body.size() + 1, kRead, buffer, 10));
  int32 percent = -1;
  EXPECT_EQ(0, ecm_vod_get_buffer_percent(id, &percent));
  EXPECT_GE(percent, 0);
  EXPECT_LE(percent, 100);
  uint32 record[18];
  std::fill(std::begin(record), std::end(record), 0xFFFFFFFFu);
  ecm_vod_report(id, record);
  EXPECT_EQ(0u, record[17]);

  // Stopping the running task asks the next pass to end it; meanwhile reads are refused.
  g_passes_held = true;
  ASSERT_EQ(0, ecm_stop_vod_task(id));
  if (state(id) == ECM_TASK_RUNNING) {
    EXPECT_EQ(kBadState, ecm_read_vod_file(id, 0, kRead, buffer, 10));
  }
  g_passes_held = false;
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(id); }));
  EXPECT_EQ(kBadState, ecm_vod_get_bitrate(id, 0, &mode));
}

// A URL already downloading is played from that download; ending the play leaves it running.
TEST_F(VodCache, DownloadPlayedWhileItRunsThenAfterItFinished) {
  lumeo_test::NginxOptions options;
  options.root = root_.path();
  options.limit_rate = "128k";
  nginx_ = std::make_unique<lumeo_test::NginxServer>(options);
  ASSERT_TRUE(nginx_->ok()) << nginx_->error();
  start();
  ECM_TASK_ID download = 0;
  ASSERT_EQ(0, create_download(url(5), ECM_TASK_URL, &download));
  ASSERT_LT(download, kVodBase);
  ASSERT_TRUE(lumeo_test::eventually([&] { return state(download) == ECM_TASK_RUNNING; }));

  std::string u = url(5);
  ECM_CREATE_VOD_TASK_PARAM p = cache_param(&u);
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  EXPECT_EQ(download, id);
  std::string first(kRead, '\0');
  ASSERT_EQ(0, lumeo_test::read_vod_waiting(id, 0, kRead, &first[0]));
  EXPECT_TRUE(lumeo_test::same_bytes(sources_[5].substr(0, kRead), first));
  uint32 mode = 0, remaining = 0;
  EXPECT_EQ(0, ecm_vod_get_download_mode(id, &mode, &remaining));
  EXPECT_EQ(1u, mode);
  // The play is ended as the player ends it, whatever the state shows: a download whose last
  // byte came while the first read was on its way back reads as finished, yet its engine task
  // serves the play until the play ends. Running alone: only the play ends, the download goes on
  // to its last byte. Finished and out of the engine: no play is left to end.
  const bool running = state(download) == ECM_TASK_RUNNING;
  const int32 stopped = ecm_stop_vod_task(id);
  if (running) {
    EXPECT_EQ(0, stopped);
  } else {
    EXPECT_TRUE(stopped == 0 || stopped == kBadState) << stopped;
  }
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(download) && state(download) == ECM_TASK_SUCCESS; }))
      << told(download);

  // Finished: played again through the engine, which serves the whole file.
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  EXPECT_EQ(download, id);
  EXPECT_TRUE(lumeo_test::same_bytes(sources_[5], lumeo_test::read_task_whole(id, sources_[5].size())));
  uint64 position = 0;
  EXPECT_EQ(0, ecm_vod_get_download_position(id, &position));
  EXPECT_EQ(uint64(sources_[5].size()), position);
  ecm_stop_vod_task(id);
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(download) && state(download) == ECM_TASK_SUCCESS; }));
}

// A finished LAN task is read from its file: the server sees nothing more.
TEST_F(VodCache, FinishedLanTaskIsReadFromDisk) {
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.put_file("/lan.bin", sources_[2]);
  start();
  std::string u = server.url("/lan.bin");
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, create_download(u, ECM_TASK_LAN, &id));
  ASSERT_TRUE(lumeo_test::eventually([&] { return state(id) == ECM_TASK_SUCCESS; }));
  const size_t seen = server.request_count();

  ECM_CREATE_VOD_TASK_PARAM p = cache_param(&u);
  p._type = ECM_TASK_LAN;
  p._tcid = const_cast<char *>(kLanCid);
  ECM_TASK_ID vod = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &vod));
  EXPECT_EQ(id, vod);
  EXPECT_TRUE(lumeo_test::same_bytes(sources_[2], lumeo_test::read_task_whole(vod, sources_[2].size())));
  int32 percent = 0;
  EXPECT_EQ(0, ecm_vod_get_buffer_percent(vod, &percent));
  EXPECT_EQ(100, percent);
  EXPECT_EQ(kBadState, ecm_stop_vod_task(vod));
  EXPECT_EQ(seen, server.request_count());
  EXPECT_EQ(ECM_TASK_SUCCESS, state(id));
}

// Idle VOD-cache tasks are cleared down to the newest one; an ordinary create keeps one for ever.
TEST_F(VodCache, IdleTasksClearedDownToOneAndARetainedOneStays) {
  start();
  std::vector<ECM_TASK_ID> made;
  for (int i = 0; i < 3; ++i) {
    made.push_back(play(i));
    ASSERT_TRUE(lumeo_test::eventually([&] { return idle(made.back()); }));
  }
  std::string u = url(3);
  ECM_CREATE_VOD_TASK_PARAM p = cache_param(&u);
  ECM_TASK_ID fourth = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &fourth));
  made.push_back(fourth);
  EXPECT_EQ((std::vector<ECM_TASK_ID>{made[2], fourth}), listed(made));
  EXPECT_TRUE(lumeo_test::eventually([&] { return gone(cache_, "f0.bin"); })) << names_in(cache_);
  EXPECT_TRUE(lumeo_test::eventually([&] { return gone(cache_, "f1.bin"); })) << names_in(cache_);
  EXPECT_FALSE(gone(cache_, "f2.bin")) << names_in(cache_);
  std::string got(kRead, '\0');
  EXPECT_EQ(0, lumeo_test::read_vod_waiting(fourth, 0, kRead, &got[0]));
  EXPECT_TRUE(lumeo_test::same_bytes(sources_[3].substr(0, kRead), got));
  EXPECT_EQ(0, ecm_stop_vod_task(fourth));
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(fourth); }));

  ECM_TASK_ID again = 0;
  ASSERT_EQ(0, create_download(url(3), ECM_TASK_URL, &again));
  EXPECT_EQ(fourth, again);
  uint32 mode = 0, remaining = 0;
  ASSERT_EQ(0, ecm_vod_get_download_mode(fourth, &mode, &remaining));
  EXPECT_EQ(1u, mode);
  EXPECT_EQ(0xFFFFFFFFu, remaining);
  ASSERT_TRUE(lumeo_test::eventually([&] { return state(fourth) == ECM_TASK_SUCCESS; }));
  EXPECT_EQ(0, ecm_clear_vod_cache());
  EXPECT_EQ((std::vector<ECM_TASK_ID>{fourth}), listed(made));
  EXPECT_FALSE(gone(cache_, "f3.bin")) << names_in(cache_);
  EXPECT_TRUE(lumeo_test::eventually([&] { return gone(cache_, "f2.bin"); })) << names_in(cache_);
}

// The cache folder is the download folder: playing and clearing touch nothing kept there.
void VodCache::keep_downloads(bool apart) {
  {
    home_dir_ = home_.path() + (apart ? "/apart" : "/one");
    cache_ = home_dir_ + "/ZRDownload/";
    const std::string dl = apart ? home_dir_ + "/Downloads/" : cache_;
    const std::string rel = apart ? "apart/" : "one/";
    home_.write(rel + "ZRDownload/mine.txt", "the user's own");
    home_.write(rel + "ZRDownload/sub/deep.bin", lumeo_test::patterned_bytes(5000, 3));
    start(dl);
    ECM_TASK_ID finished = 0, unfinished = 0;
    ASSERT_EQ(0, create_download(url(4), ECM_TASK_URL, &finished));
    ASSERT_TRUE(lumeo_test::eventually([&] { return idle(finished) && state(finished) == ECM_TASK_SUCCESS; }));
    ASSERT_EQ(0, create_download(url(5), ECM_TASK_URL, &unfinished, true));
    const auto kept_before = tree(home_dir_);

    std::vector<ECM_TASK_ID> played;
    for (int i : {0, 1, 2, 3, 6}) {
      played.push_back(play(i));
      EXPECT_GT(played.back(), kVodBase);
      ASSERT_TRUE(lumeo_test::eventually([&] { return idle(played.back()); }));
    }
    // Each create left the newest idle task beside the new one.
    EXPECT_EQ((std::vector<ECM_TASK_ID>{played[3], played[4]}), listed(played));
    EXPECT_EQ(0, ecm_clear_vod_cache());
    EXPECT_TRUE(listed(played).empty());
    for (int i : {0, 1, 2, 3, 6}) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      EXPECT_TRUE(lumeo_test::eventually([&] { return gone(cache_, name); })) << names_in(cache_);
    }

    auto kept_after = tree(home_dir_);
    for (const auto &[name, bytes] : kept_before) {
      if (name.rfind("ZRDownload/", 0) != 0 && name.rfind("Downloads/", 0) != 0) continue;
      ASSERT_TRUE(kept_after.count(name)) << name;
      EXPECT_TRUE(lumeo_test::same_bytes(bytes, kept_after[name])) << name;
    }
    // The finished download still plays whole.
    std::string u4 = url(4);
    ECM_CREATE_VOD_TASK_PARAM p = cache_param(&u4);
    ECM_TASK_ID again = 0;
    ASSERT_EQ(0, ecm_create_vod_task(&p, &again));
    EXPECT_EQ(finished, again);
    EXPECT_TRUE(lumeo_test::same_bytes(sources_[4], lumeo_test::read_task_whole(again, sources_[4].size())));
    std::vector<ECM_TASK_ID> ids = all_ids();
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), unfinished));
  }
}

TEST_F(VodCache, PlayingAndClearingKeepEveryDownload) { keep_downloads(false); }

TEST_F(VodCache, PlayingAndClearingKeepEveryDownloadWithTheFoldersApart) { keep_downloads(true); }

// The task manager stopped and started again over the list it kept, the cache folder set while
// the list loads (on time or late): every kept file stays byte-identical, downloads come back in
// their state, VOD-cache tasks that were running come back paused, a retained one stays retained,
// and an idle one is played again from where it is.
TEST_F(VodCache, RestartOverAKeptListKeepsDownloadsAndBringsCacheTasksBackPaused) {
  lumeo_test::HttpTestServer held;
  const std::string held_body = lumeo_test::patterned_bytes(400000, 8);
  held.put_file("/held.bin", held_body);
  ASSERT_TRUE(held.start());
  for (const LoaderCase &c : kLoaderCases) {
    SCOPED_TRACE(c.what);
    const std::string rel = home_for(c.loader_delay_ms);
    home_.write(rel + "mine.txt", "the user's own");
    home_.write(rel + "sub/deep.bin", lumeo_test::patterned_bytes(5000, 3));
    home_.write(rel + "sub/deep.bin.zr", "an unfinished one of the user's");
    home_.write(rel + "sub/deep.bin.zr.cfg", "its record");
    home_.write(rel + "orphan.bin.zr", "left by an engine");
    home_.write(rel + "orphan.bin.zr.cfg", "and its record");
    start();

    ECM_TASK_ID finished = 0, unlisted = 0, paused = 0;
    ASSERT_EQ(0, create_download(url(4), ECM_TASK_URL, &finished));
    ASSERT_EQ(0, create_download(url(3), ECM_TASK_URL, &unlisted));
    ASSERT_TRUE(lumeo_test::eventually([&] { return idle(finished) && state(finished) == ECM_TASK_SUCCESS; }));
    ASSERT_TRUE(lumeo_test::eventually([&] { return idle(unlisted) && state(unlisted) == ECM_TASK_SUCCESS; }));
    // Its task destroyed, its file kept.
    ASSERT_EQ(0, ecm_destroy_task(unlisted, FALSE));
    ASSERT_EQ(0, create_download(url(5), ECM_TASK_URL, &paused, true));
    const ECM_TASK_ID cache_idle = play(0);
    ASSERT_TRUE(lumeo_test::eventually([&] { return idle(cache_idle); }));
    const ECM_TASK_ID retained = play(1);
    ASSERT_TRUE(lumeo_test::eventually([&] { return idle(retained); }));
    ECM_TASK_ID again = 0;
    ASSERT_EQ(0, create_download(url(1), ECM_TASK_URL, &again));
    ASSERT_EQ(retained, again);
    ASSERT_TRUE(lumeo_test::eventually([&] { return idle(retained) && state(retained) == ECM_TASK_SUCCESS; }));
    // A VOD-cache task still running when the task manager stops: its server has not answered.
    held.hold_replies(true);
    std::string hu = held.url("/held.bin");
    ECM_CREATE_VOD_TASK_PARAM hp = cache_param(&hu);
    ECM_TASK_ID running = 0;
    ASSERT_EQ(0, ecm_create_vod_task(&hp, &running));
    char buffer[64];
    EXPECT_TRUE(read_again(ecm_read_vod_file(running, 0, sizeof buffer, buffer, 10)));
    ASSERT_TRUE(lumeo_test::eventually([&] { return state(running) == ECM_TASK_RUNNING && held.in_flight() > 0; }));
    const uint32 idle_state = state(cache_idle);
    std::vector<ECM_TASK_ID> ids_before = all_ids();
    std::sort(ids_before.begin(), ids_before.end());

    ecm_uninit();
    sd_uninit_network();
    const auto kept = tree(cache_);
    // Downloads here keep the engine's block-mode names: data file and record.
    for (const char *name : {"f3.bin.zr", "f3.bin.zr.cfg", "f4.bin.zr", "f4.bin.zr.cfg", "orphan.bin.zr"}) {
      ASSERT_TRUE(kept.count(name)) << name << ": " << names_in(cache_);
    }

    restart(c.loader_delay_ms);
    two_passes();

    std::vector<ECM_TASK_ID> ids_after = all_ids();
    std::sort(ids_after.begin(), ids_after.end());
    EXPECT_EQ(ids_before, ids_after);
    struct Kept {
      const char *what;
      ECM_TASK_ID id;
      uint32 state, mode, remaining;
    } tasks[] = {
        {"finished download", finished, ECM_TASK_SUCCESS, 1, 0xFFFFFFFFu},
        {"paused download", paused, ECM_TASK_PAUSED, 1, 0xFFFFFFFFu},
        {"idle cache task", cache_idle, idle_state, 0, 0},
        {"retained cache task", retained, ECM_TASK_SUCCESS, 1, 0xFFFFFFFFu},
        {"cache task that was running", running, ECM_TASK_PAUSED, 0, 0},
    };
    for (const Kept &k : tasks) {
      EXPECT_EQ(k.state, state(k.id)) << k.what;
      uint32 mode = 9, remaining = 9;
      ASSERT_EQ(0, ecm_vod_get_download_mode(k.id, &mode, &remaining)) << k.what;
      EXPECT_EQ(k.mode, mode) << k.what;
      EXPECT_EQ(k.remaining, remaining) << k.what;
    }
    auto now = tree(cache_);
    EXPECT_EQ(kept.size(), now.size()) << names_in(cache_);
    for (const auto &[name, bytes] : kept) {
      ASSERT_TRUE(now.count(name)) << name;
      EXPECT_TRUE(lumeo_test::same_bytes(bytes, now[name])) << name;
    }

    // Played again, the newest idle cache task is reused and the older one cleared.
    held.hold_replies(false);
    ECM_TASK_ID replay = 0;
    ASSERT_EQ(0, ecm_create_vod_task(&hp, &replay));
    EXPECT_EQ(running, replay);
    EXPECT_EQ(99u, state(cache_idle));
    EXPECT_TRUE(lumeo_test::same_bytes(held_body, lumeo_test::read_task_whole(replay, held_body.size())));
    const int32 stopped = ecm_stop_vod_task(replay);
    EXPECT_TRUE(stopped == 0 || stopped == kBadState) << stopped;
    stop_and_rearm();
  }
}

// A first start over a download folder the task manager never listed: only the engine's
// unfinished pairs directly in it go; a missing folder is made.
TEST_F(VodCache, FirstStartOverAFolderOfFilesTakesOnlyTheLoosePairs) {
  for (const LoaderCase &c : kLoaderCases) {
    SCOPED_TRACE(c.what);
    const std::string rel = home_for(c.loader_delay_ms);
    const std::map<std::string, std::string> stay = {
        {"film.mp4", lumeo_test::patterned_bytes(70000, 1)},
        {"mine.txt", "the user's own"},
        {"notes.zrx", "not the engine's"},
        {"sub/deep.bin", lumeo_test::patterned_bytes(5000, 3)},
        {"sub/deep.bin.zr", "an unfinished one of the user's"},
        {"sub/deep.bin.zr.cfg", "its record"},
    };
    for (const auto &[name, bytes] : stay) home_.write(rel + name, bytes);
    for (const char *loose : {"film2.mp4.zr", "film2.mp4.zr.cfg", "orphan.zr.cfg"}) home_.write(rel + loose, "x");
    started_ = true;
    restart(c.loader_delay_ms);
    two_passes();
    auto now = tree(cache_);
    EXPECT_EQ(stay.size(), now.size()) << names_in(cache_);
    for (const auto &[name, bytes] : stay) {
      ASSERT_TRUE(now.count(name)) << name;
      EXPECT_TRUE(lumeo_test::same_bytes(bytes, now[name])) << name;
    }
    stop_and_rearm();
  }
  // The folder gone between the start-up's calls and the first pass.
  home_dir_ = home_.path() + "/bare";
  cache_ = home_dir_ + "/ZRDownload/";
  std::filesystem::create_directories(cache_);
  g_passes_held = true;
  started_ = true;
  lumeo_test::start_task_manager(home_dir_, cache_, cache_);
  std::filesystem::remove(cache_);
  g_passes_held = false;
  two_passes();
  EXPECT_TRUE(std::filesystem::is_directory(cache_));
}

// A cache task cleared as soon as its play ended, while the engine still deletes its task in the
// background: once that delete and the engine's own closing are over (the task manager stopped),
// none of its files is left, its record file included.
TEST_F(VodCache, ClearedRightAfterItsPlayEndedLeavesNoFile) {
  start();
  std::vector<std::string> names;
  for (int i : {0, 1, 2, 3, 6}) {
    const ECM_TASK_ID id = play(i);
    // Ended in the list; its engine task may still be going away.
    ASSERT_TRUE(lumeo_test::eventually([&] {
      ECM_RUNNING_STATUS status{};
      const uint32 s = state(id);
      return ecm_get_task_running_status(id, &status) == DT_TASK_NOT_FOUND && s != ECM_TASK_WAITING && s != 99;
    }));
    ASSERT_EQ(0, ecm_clear_vod_cache());
    EXPECT_EQ(99u, state(id));
    names.push_back("f" + std::to_string(i) + ".bin");
  }
  ASSERT_TRUE(lumeo_test::eventually([] { return dt_are_background_deletes_done() != 0; }));
  lumeo_test::stop_task_manager(true);
  started_ = false;
  for (const std::string &name : names) {
    EXPECT_TRUE(lumeo_test::eventually([&] { return gone(cache_, name); })) << name << ": " << names_in(cache_);
  }
}

// The clearing that follows a play's stop, with no pass between them, takes the task the stop left
// running: nothing of it stays, and the next play of the URL makes a task of its own.
TEST_F(VodCache, ClearingRightAfterTheStopTakesTheStillRunningTask) {
  start();
  // A play's first read starts its task without a pass.
  g_passes_held = true;
  const ECM_TASK_ID first = play(0);
  ECM_RUNNING_STATUS status{};
  ASSERT_EQ(0, ecm_get_task_running_status(first, &status)) << "ended before the clearing";
  ASSERT_EQ(0, ecm_clear_vod_cache());
  EXPECT_EQ(99u, state(first));
  EXPECT_EQ(int32(DT_TASK_NOT_FOUND), ecm_get_task_running_status(first, &status));
  const ECM_TASK_ID second = play(0);
  EXPECT_NE(first, second);
  EXPECT_GT(second, kVodBase);
  ASSERT_EQ(0, ecm_clear_vod_cache());
  EXPECT_EQ(99u, state(second));
  g_passes_held = false;
}

// The advertisement flag as a kept record carries it (item 7 of the user data), put there on the
// task manager's thread.
struct AdBlock {
  EM_CALL_BLOCK head;
  uint32 id;
};
int32 mark_advertisement(uint32 id) {
  AdBlock block{};
  block.id = id;
  return em_call(
      [](void *b) {
        auto *ab = static_cast<AdBlock *>(b);
        const uint8 flag[4] = {1, 0, 0, 0};
        DT_TASK *task = dt_get_task_from_map(ab->id);
        em_call_done(&ab->head, task == nullptr ? int32(DT_TASK_NOT_FOUND) : dt_set_task_extra_item(task, 7, flag));
        return int32(SUCCESS);
      },
      &block);
}

// A finished advertisement loaded from the kept list: its flag goes into the player's report and
// it plays whole with the server asked nothing.
TEST_F(VodCache, FinishedAdvertisementIsReportedAsOneAndPlaysWithoutItsServer) {
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.put_file("/ad.bin", sources_[6]);
  start();
  const std::string u = server.url("/ad.bin");
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, create_download(u, ECM_TASK_URL, &id));
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(id) && state(id) == ECM_TASK_SUCCESS; }));
  ASSERT_EQ(0, mark_advertisement(id));
  ecm_uninit();
  sd_uninit_network();
  restart(0);
  const size_t seen = server.request_count();

  std::string url_text = u;
  ECM_CREATE_VOD_TASK_PARAM p = cache_param(&url_text);
  ECM_TASK_ID vod = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &vod));
  EXPECT_EQ(id, vod);
  EXPECT_TRUE(lumeo_test::same_bytes(sources_[6], lumeo_test::read_task_whole(vod, sources_[6].size())));
  uint32 record[18];
  std::fill(std::begin(record), std::end(record), 0xFFFFFFFFu);
  EXPECT_EQ(0, ecm_vod_report(vod, record));
  EXPECT_EQ(1u, record[17]);
  EXPECT_EQ(0xFFFFFFFFu, record[16]);
  // Read from its own file (102436: nothing runs to stop), or, when the engine keeps that file in
  // blocks, restarted and served from it by the engine (the play ends, 0).
  const int32 stopped = ecm_stop_vod_task(vod);
  EXPECT_TRUE(stopped == kBadState || stopped == 0) << stopped;
  ASSERT_TRUE(lumeo_test::eventually([&] { return idle(id) && state(id) == ECM_TASK_SUCCESS; }));
  EXPECT_EQ(seen, server.request_count());
}

// Reads inside the engine's wait for data, counted by a wrapper of the engine's read.
std::atomic<int> g_reads_in_engine{0};

int32 counted_engine_read(uint32 task_id, uint64 position, uint64 length, char *buffer, int32 timeout_ms) {
  ++g_reads_in_engine;
  const int32 ret = ec_vod_read_file(task_id, position, length, buffer, timeout_ms);
  --g_reads_in_engine;
  return ret;
}

// An origin that sends the header and the first bytes of a body, then holds the rest on the open
// connection until released; further requests, as the engine's other pipes make, wait for the
// release too. The first bytes are whole units, so that the engine takes them and names the file
// (until then it answers a read at once), yet fewer than a read asks for.
constexpr size_t kSentBeforeHold = kRead / 2;
struct StalledOrigin {
  std::mutex lock;
  std::condition_variable changed;
  bool asked = false;
  bool holding = false;
  bool released = false;

  // The first request goes on to the scripted reply; a later one waits, then gets the file.
  void hold_later_request() {
    std::unique_lock<std::mutex> guard(lock);
    if (!asked) {
      asked = true;
      return;
    }
    changed.wait(guard, [this] { return released; });
  }

  lumeo_test::HttpTestReply reply(const std::string &body) {
    lumeo_test::HttpTestReply r;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    r.pieces = {head + body.substr(0, kSentBeforeHold), body.substr(kSentBeforeHold)};
    r.between_pieces = [this] {
      std::unique_lock<std::mutex> guard(lock);
      holding = true;
      changed.notify_all();
      changed.wait(guard, [this] { return released; });
      holding = false;
    };
    return r;
  }
  bool held() {
    std::lock_guard<std::mutex> guard(lock);
    return holding;
  }
  void release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }
};

// A play whose origin holds the rest of its body keeps only the player's reader waiting: the calls
// a refresh tick or a paint makes meanwhile are answered while the origin still holds the body and
// the read still waits, and the read then gets its bytes.
TEST_F(VodCache, CallsAreAnsweredWhileAReadWaitsForAStalledOrigin) {
  struct Case {
    const char *what;
    uint32 no_disk;
  };
  // The pure task first: none may be made while a VOD-cache task runs.
  const Case cases[] = {{"pure VOD task", 1}, {"VOD-cache task of the list", 0}};
  EM_EC_TABLE table = *em_ec_engine_table();
  table.vod_read_file = counted_engine_read;
  em_set_ec_table(&table);
  // Before the server, whose threads may ask them until it stops.
  StalledOrigin origins[2];
  lumeo_test::HttpTestServer server;
  // A step that failed must not leave the server's threads held.
  struct ReleaseAll {
    StalledOrigin *origins;
    ~ReleaseAll() {
      for (int i = 0; i < 2; ++i) origins[i].release();
    }
  } release_all{origins};
  const std::string body = lumeo_test::patterned_bytes(300000, 5);
  for (int i = 0; i < 2; ++i) {
    const std::string path = "/stall" + std::to_string(i) + ".bin";
    server.put_file(path, body);
    server.script_for(path, origins[i].reply(body));
  }
  server.set_responder([&origins](const lumeo_test::HttpTestRequest &request, lumeo_test::HttpTestReply *) {
    for (int i = 0; i < 2; ++i) {
      if (request.target == "/stall" + std::to_string(i) + ".bin") origins[i].hold_later_request();
    }
    return false;
  });
  ASSERT_TRUE(server.start());
  start();
  // A saved film's part, as the refresh tick reads it.
  std::string film = server.url("/film.bin");
  ECM_CREATE_TASK_PARAM part{};
  part._type = ECM_TASK_URL;
  part._url = film.data();
  part._url_len = uint32(film.size());
  part._create_paused = 1;
  ECM_TASK_ID part_id = 0;
  ASSERT_EQ(0, ecm_create_task(&part, &part_id));

  for (int i = 0; i < 2; ++i) {
    const Case &c = cases[i];
    StalledOrigin &origin = origins[i];
    SCOPED_TRACE(c.what);
    std::string u = server.url("/stall" + std::to_string(i) + ".bin");
    ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(&u);
    p._is_no_disk = c.no_disk;
    ECM_TASK_ID id = 0;
    ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
    std::string got(kRead, '\0');
    // The first read starts the list's task; the origin then sends its first bytes and holds.
    ecm_read_vod_file(id, 0, kRead, &got[0], 10);
    ASSERT_TRUE(lumeo_test::eventually([&] { return origin.held(); }));

    std::atomic<bool> read_back{false};
    std::atomic<bool> sized{false};
    int32 read_result = -1;
    // The player's reader: it waits for the task to report the size and the origin's first bytes
    // (before them the engine answers a read at once), then reads; asked again while the data is
    // not there, so it ends only after the origin's release; each read's time-out merely ends a
    // hung run.
    std::thread reader([&] {
      sized = lumeo_test::eventually([&] {
        ECM_TASK_INFO info{};
        return ecm_get_task_info(id, &info) == SUCCESS && info._file_size == body.size() &&
               info._downloaded_size >= kSentBeforeHold;
      });
      if (sized) {
        do {
          read_result = ecm_read_vod_file(id, 0, kRead, &got[0], 60000);
        } while (read_again(read_result));
      }
      read_back = true;
    });
    const bool waiting =
        lumeo_test::eventually([&] { return g_reads_in_engine.load() == 1 || read_back.load(); }) && !read_back;
    EXPECT_TRUE(waiting) << (sized ? "the read came back " + std::to_string(read_result)
                                   : std::string("no size or first bytes reported"));
    if (waiting) {
      ECM_TASK_INFO info{};
      EXPECT_EQ(0, ecm_get_task_download_info(part_id, &info));
      EXPECT_EQ(uint32(ECM_TASK_PAUSED), info._state);
      EXPECT_EQ(0, ecm_get_task_info(id, &info));
      uint32 ids[8] = {}, count = 8;
      EXPECT_EQ(0, ecm_get_all_task_ids(ids, &count));
      uint32 mode = 7, remaining = 7;
      EXPECT_EQ(0, ecm_vod_get_download_mode(part_id, &mode, &remaining));
      EXPECT_FALSE(read_back.load());
      EXPECT_TRUE(origin.held());
    }

    origin.release();
    reader.join();
    EXPECT_EQ(0, read_result);
    EXPECT_TRUE(lumeo_test::same_bytes(body.substr(0, kRead), got));
    EXPECT_EQ(0, ecm_stop_vod_task(id));
  }
}

}  // namespace

}  // namespace vod_cache_threaded_test
