// The download-list calls through the real task-manager thread and a scripted engine: creates
// while the list loads, scheduler passes in virtual time, a reader of the running table on
// another thread while tasks start, run and stop, and the VOD calls on list tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/task/task_manager.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "support/fake_engine.h"
#include "support/loop_runner.h"
#include "support/taskman_list.h"
#include "support/temp_dir.h"
#include "support/url_task.h"
#include "support/virtual_clock.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/list/dt_vod.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/tree/tree_manager.h"
#include "taskman/list/vod_tasks.h"

namespace {

using lumeo_test::FakeEngine;

std::atomic<int> g_passes{0};
std::mutex g_seen_lock;
std::vector<std::string> g_seen;

int32 on_state(uint32 task_id, const ECM_TASK_INFO *info, int32) {
  std::lock_guard<std::mutex> guard(g_seen_lock);
  g_seen.push_back(std::to_string(task_id) + ":" + std::to_string(info->_state) + ":" + info->_file_path +
                   info->_file_name + ":" + std::to_string(info->_file_size));
  return 0;
}

std::vector<std::string> seen() {
  std::lock_guard<std::mutex> guard(g_seen_lock);
  return g_seen;
}

int32 counted_scheduler() {
  int32 ret = dt_scheduler();
  ++g_passes;
  return ret;
}

class TaskCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    sd_uninit_network();
    FakeEngine::install();
    lumeo_test::use_download_list(counted_scheduler);
    download_ = dir_.path() + "/dl";
    dir_.write("dl/.keep", "");
  }
  void TearDown() override {
    ecm_uninit();
    dt_set_loader_delay_for_test(0);
    em_set_hooks(nullptr);
    em_set_module(EM_MODULE_DOWNLOAD_LIST, nullptr);
    FakeEngine::remove();
    sd_uninit_network();
  }
  void init() {
    ASSERT_EQ(0, ecm_init(dir_.path().c_str(), uint32(dir_.path().size())));
  }
  void network_up() {
    ASSERT_EQ(0, ecm_set_download_path(download_.c_str(), uint32(download_.size())));
    ASSERT_EQ(0, ecm_init_network(-1));
    ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
  }
  // One scheduler period, waited for until the pass has run.
  void tick() {
    int before = g_passes.load();
    clock_.advance(EM_SCHEDULER_PERIOD_MS);
    ASSERT_TRUE(lumeo_test::eventually([&] { return g_passes.load() > before; }));
  }
  int32 create(const std::string &url, ECM_TASK_ID *id) { return lumeo_test::create_url_task(url, id); }
  // A download created once the list has loaded and started by the next pass; the network is up.
  void start_one(const std::string &url, ECM_TASK_ID *id) {
    ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
    tick();
    ASSERT_EQ(0, create(url, id));
    tick();
    ASSERT_EQ(ECM_TASK_RUNNING, state(*id));
  }
  uint32 state(ECM_TASK_ID id) {
    ECM_TASK_INFO info{};
    EXPECT_EQ(0, ecm_get_task_info(id, &info));
    return info._state;
  }

  lumeo_test::VirtualClock clock_{7000000};
  lumeo_test::TempDir dir_;
  std::string download_;
};

// The loader thread is slow to run: creates meanwhile are held, not lost, and nothing reaches an
// empty list that looks loaded.
TEST_F(TaskCalls, CreateRightAfterInitIsHeldUntilTheLoadEnds) {
  dt_set_loader_delay_for_test(300);
  init();
  ECM_TASK_ID first = 0, second = 0;
  ASSERT_EQ(0, create("http://127.0.0.1/held.bin", &first));
  EXPECT_NE(0u, first);
  EXPECT_EQ(EM_CALL_IN_FLIGHT, create("http://127.0.0.1/held2.bin", &second));
  ECM_TASK_INFO info{};
  EXPECT_EQ(EM_CALL_IN_FLIGHT, ecm_get_task_info(first, &info));
  ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
  tick();
  ASSERT_EQ(0, ecm_get_task_info(first, &info));
  EXPECT_STREQ("held.bin", info._file_name);
  EXPECT_EQ(0, em_get_critical_error());
  uint32 ids[4] = {}, count = 4;
  ASSERT_EQ(0, ecm_get_all_task_ids(ids, &count));
  EXPECT_EQ(1u, count);
}

TEST_F(TaskCalls, BadArgumentsAndUnknownIds) {
  ECM_TASK_ID id = 0;
  EXPECT_EQ(-1, ecm_create_task(nullptr, &id));
  init();
  EXPECT_EQ(INVALID_ARGUMENT, ecm_create_task(nullptr, &id));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_resume_task(0));
  EXPECT_EQ(INVALID_ARGUMENT, ecm_get_task_info(1, nullptr));
  EXPECT_EQ(nullptr, ecm_get_task_url(0));
  ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
  ECM_TASK_INFO info{};
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_get_task_info(12345, &info));
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_get_task_info(0xA0000001u, &info));
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_pause_task(12345));
  EXPECT_EQ(nullptr, ecm_get_task_url(12345));
  ECM_RUNNING_STATUS status{};
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_get_task_running_status(12345, &status));
}

// Slots are copied whole under the table's flag, so each read is of one pass: the speed and the
// downloaded size the engine reported together.
TEST_F(TaskCalls, RunningStatusReadsAreNeverTorn) {
  init();
  network_up();
  ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, create("http://127.0.0.1/run.bin", &id));
  tick();
  ASSERT_EQ(ECM_TASK_RUNNING, state(id));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      ECM_RUNNING_STATUS s{};
      if (ecm_get_task_running_status(id, &s) == 0) {
        ++reads;
        if (s._dl_speed != 0 && s._downloaded_size != uint64(s._dl_speed) * 1000) ++torn;
      }
    }
  });
  struct Joiner {
    std::atomic<bool> &stop;
    std::thread &thread;
    ~Joiner() {
      stop = true;
      thread.join();
    }
  } joiner{stop, reader};
  // A pass that finds the table's flag held past its few tries leaves the change to the next
  // pass, and the reader may be descheduled holding it: passes run until the state comes.
  auto ticks_until = [&](uint32 want) {
    return lumeo_test::eventually([&] {
      tick();
      return state(id) == want;
    });
  };
  for (uint32 k = 1; k <= 20; ++k) {
    uint32 handle = FakeEngine::last_handle();
    EC_TASK_INFO info;
    memset(&info, 0, sizeof info);
    info._words[EC_INFO_STATE] = EC_TASK_RUNNING;
    info._words[EC_INFO_SPEED] = k;
    ec_info_set_u64(&info, EC_INFO_FILE_SIZE, 1000000);
    ec_info_set_u64(&info, EC_INFO_DOWNLOADED, uint64(k) * 1000);
    FakeEngine::set_task_info(handle, info);
    tick();
    if (k % 5 == 0) {
      ASSERT_EQ(0, ecm_pause_task(id));
      ASSERT_TRUE(ticks_until(ECM_TASK_PAUSED));
      ASSERT_EQ(0, ecm_resume_task(id));
      ASSERT_TRUE(ticks_until(ECM_TASK_RUNNING));
    }
  }
  ASSERT_TRUE(lumeo_test::eventually([&] { return reads.load() > 0; }));
  stop = true;
  EXPECT_EQ(0, torn.load());
  EXPECT_TRUE(lumeo_test::eventually([] { return dt_are_background_deletes_done() != 0; }));
}

void set_engine_task(uint32 handle, uint32 state, uint64 size, uint64 downloaded) {
  EC_TASK_INFO info;
  memset(&info, 0, sizeof info);
  info._words[EC_INFO_STATE] = state;
  ec_info_set_u64(&info, EC_INFO_FILE_SIZE, size);
  ec_info_set_u64(&info, EC_INFO_DOWNLOADED, downloaded);
  FakeEngine::set_task_info(handle, info);
}

// With the network up the create's own pass starts the task before the list is saved: the
// application hears running, then success.
TEST_F(TaskCalls, StateCallbackSeesRunningThenSuccess) {
  {
    std::lock_guard<std::mutex> guard(g_seen_lock);
    g_seen.clear();
  }
  init();
  network_up();
  ASSERT_EQ(0, ecm_set_task_state_changed_callback(on_state));
  ECM_TASK_ID id = 0;
  ASSERT_NO_FATAL_FAILURE(start_one("http://127.0.0.1/clip.mp4", &id));
  set_engine_task(FakeEngine::last_handle(), EC_TASK_SUCCESS, 5000, 5000);
  tick();
  ASSERT_EQ(ECM_TASK_SUCCESS, state(id));
  std::string folder = download_ + "\\";
  std::string prefix = std::to_string(id) + ":";
  EXPECT_EQ(seen(), (std::vector<std::string>{prefix + "1:" + folder + "clip.mp4:0",
                                              prefix + "3:" + folder + "clip.mp4:5000"}));
  uint32 ids[2] = {}, count = 2;
  ASSERT_EQ(0, ecm_get_all_task_ids(ids, &count));
  EXPECT_EQ(1u, count);
}

// The engine's notice of a task's end runs the list's pass at once: the clock stands still here, so
// no period's pass can take the end instead. The notice goes when the task manager stops.
TEST_F(TaskCalls, AnEngineTaskEndIsTakenWithoutWaitingForTheNextPeriod) {
  init();
  network_up();
  ECM_TASK_ID id = 0;
  ASSERT_NO_FATAL_FAILURE(start_one("http://127.0.0.1/ends.mp4", &id));
  set_engine_task(FakeEngine::last_handle(), EC_TASK_SUCCESS, 5000, 5000);
  const TM_END_NOTICE notice = tm_task_end_notice();
  ASSERT_NE(nullptr, notice);
  std::thread engine(notice);
  engine.join();
  EXPECT_TRUE(lumeo_test::eventually([&] { return state(id) == ECM_TASK_SUCCESS; }));
  ecm_uninit();
  EXPECT_EQ(nullptr, tm_task_end_notice());
}

// The stored running ids restart a download after a restart of the task manager only with auto
// start on; with it off the task comes back paused.
TEST_F(TaskCalls, RunningTaskAfterARestartFollowsAutoStart) {
  for (int32 auto_start : {1, 0}) {
    SCOPED_TRACE(auto_start);
    FakeEngine::install();
    init();
    network_up();
    ASSERT_EQ(0, ecm_settings_set_int_item("system.task_auto_start", auto_start));
    ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
    ECM_TASK_ID id = 0;
    ASSERT_EQ(0, create("http://127.0.0.1/again" + std::to_string(auto_start) + ".bin", &id));
    tick();
    ASSERT_EQ(ECM_TASK_RUNNING, state(id));
    set_engine_task(FakeEngine::last_handle(), EC_TASK_RUNNING, 5000, 1000);
    tick();
    ASSERT_EQ(0, ecm_uninit());
    sd_uninit_network();
    init();
    network_up();
    ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
    tick();
    tick();
    EXPECT_EQ(auto_start ? ECM_TASK_RUNNING : ECM_TASK_PAUSED, state(id));
    ECM_TASK_INFO info{};
    ASSERT_EQ(0, ecm_get_task_info(id, &info));
    EXPECT_EQ(1000u, info._downloaded_size);
    ASSERT_EQ(0, ecm_destroy_task(id, FALSE));
    ASSERT_EQ(0, ecm_uninit());
    sd_uninit_network();
  }
}

// The VOD calls on download-list tasks: refusals while loading and without a cache folder, the
// pure-flag create beside a running VOD-cache task, a paused download resumed for playing and
// that play ended, the calls that need a running task, and the download mode.
class VodCacheCodes : public TaskCalls {
 protected:
  void SetUp() override {
    TaskCalls::SetUp();
    EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);
  }
  void TearDown() override {
    TaskCalls::TearDown();
    em_set_module(EM_MODULE_VOD_TASKS, nullptr);
  }
  void loaded() { ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read)); }
  // The download folder is the VOD cache too.
  void cache_up() {
    network_up();
    ASSERT_EQ(0, ecm_set_vod_cache_path(download_.c_str(), uint32(download_.size())));
  }
  int32 create_vod(const std::string &url, uint32 pure_flag, ECM_TASK_ID *id) {
    ECM_CREATE_VOD_TASK_PARAM p{};
    p._type = ECM_TASK_URL;
    p._url = const_cast<char *>(url.c_str());
    p._url_len = uint32(url.size());
    p._is_no_disk = pure_flag;
    return ecm_create_vod_task(&p, id);
  }
  int32 create_paused(const std::string &url, ECM_TASK_ID *id) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = ECM_TASK_URL;
    p._url = const_cast<char *>(url.c_str());
    p._url_len = uint32(url.size());
    p._create_paused = 1;
    return ecm_create_task(&p, id);
  }
};

constexpr uint32 kVodBase = 0x80000000u;
constexpr int32 kBadState = 102436;

TEST_F(VodCacheCodes, RefusalsWhileLoadingAndWithoutACacheFolder) {
  dt_set_loader_delay_for_test(300);
  init();
  ECM_TASK_ID id = 7;
  char buffer[16];
  uint32 mode = 0, remaining = 0;
  EXPECT_EQ(EM_CALL_IN_FLIGHT, create_vod("http://127.0.0.1/a.bin", 0, &id));
  EXPECT_EQ(0u, id);
  EXPECT_EQ(EM_CALL_IN_FLIGHT, ecm_vod_resume_task(kVodBase + 1));
  EXPECT_EQ(EM_CALL_IN_FLIGHT, ecm_read_vod_file(kVodBase + 1, 0, sizeof buffer, buffer, 10));
  EXPECT_EQ(EM_CALL_IN_FLIGHT, ecm_vod_get_download_mode(kVodBase + 1, &mode, &remaining));
  loaded();

  struct Case {
    const char *what;
    int32 got, want;
  };
  const Case cases[] = {
      {"resume of no task", ecm_vod_resume_task(kVodBase + 1), DT_TASK_NOT_FOUND},
      {"resume of id 0", ecm_vod_resume_task(0), INVALID_ARGUMENT},
      {"stop of no task", ecm_stop_vod_task(kVodBase + 1), DT_TASK_NOT_FOUND},
      {"read of no task", ecm_read_vod_file(12, 0, sizeof buffer, buffer, 10), DT_TASK_NOT_FOUND},
      {"mode of id 0", ecm_vod_get_download_mode(0, &mode, &remaining), INVALID_ARGUMENT},
      {"mode of a pure id", ecm_vod_get_download_mode(0xA0000001u, &mode, &remaining), INVALID_ARGUMENT},
      {"mode without out", ecm_vod_get_download_mode(3, nullptr, &remaining), INVALID_ARGUMENT},
      {"mode of no task", ecm_vod_get_download_mode(3, &mode, &remaining), DT_TASK_NOT_FOUND},
      {"cache task without a folder", create_vod("http://127.0.0.1/a.bin", 0, &id), EM_NO_SYSTEM_PATH},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, c.got) << c.what;
  EXPECT_EQ(0u, id);
  // Without a cache folder a non-zero pure-flag word still makes a task, in the default folder
  // ("vod_defaultpath/", relative), which a task on disk needs to exist.
  EXPECT_EQ(EM_NO_SYSTEM_PATH, create_vod("http://127.0.0.1/b.bin", 2, &id));
  ASSERT_EQ(0, create_vod("http://127.0.0.1/b.bin", 3, &id));
  EXPECT_GT(id, kVodBase);
  ECM_TASK_INFO info{};
  ASSERT_EQ(0, ecm_get_task_info(id, &info));
  EXPECT_EQ(1u, info._is_no_disk);
}

// A download paused by the user and resumed for playing goes back to paused when the play ends.
TEST_F(VodCacheCodes, PausedDownloadResumedForPlayingIsPausedAgainAfter) {
  init();
  loaded();
  cache_up();
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, create_paused("http://127.0.0.1/kept.bin", &id));
  ASSERT_EQ(ECM_TASK_PAUSED, state(id));
  ECM_TASK_ID vod = 0;
  ASSERT_EQ(0, create_vod("http://127.0.0.1/kept.bin", 0, &vod));
  EXPECT_EQ(id, vod);
  uint32 mode = 0, remaining = 0;
  ASSERT_EQ(0, ecm_vod_get_download_mode(id, &mode, &remaining));
  EXPECT_EQ(1u, mode);
  EXPECT_EQ(0xFFFFFFFFu, remaining);

  // Paused: the calls that need a running task refuse.
  int32 percent = 0;
  uint32 bitrate = 0;
  uint64 position = 0;
  EXPECT_EQ(kBadState, ecm_vod_get_buffer_percent(id, &percent));
  EXPECT_EQ(kBadState, ecm_vod_get_bitrate(id, 0, &bitrate));
  EXPECT_EQ(kBadState, ecm_vod_get_download_position(id, &position));

  // A VOD-cache task runs beside it, so ending the play is left to the next pass.
  ECM_TASK_ID cache = 0;
  ASSERT_EQ(0, create_vod("http://127.0.0.1/beside.bin", 0, &cache));
  tick();
  ASSERT_EQ(ECM_TASK_RUNNING, state(cache));
  ASSERT_EQ(0, ecm_vod_resume_task(id));
  EXPECT_EQ(kBadState, ecm_vod_resume_task(id));
  tick();
  ASSERT_EQ(ECM_TASK_RUNNING, state(id));
  set_engine_task(FakeEngine::last_handle(), EC_TASK_RUNNING, 100000, 1000);
  char buffer[64];
  EXPECT_EQ(INVALID_ARGUMENT, ecm_read_vod_file(id, 1, sizeof buffer, buffer, 10));
  tick();
  EXPECT_EQ(INVALID_ARGUMENT, ecm_read_vod_file(id, 100001, sizeof buffer, buffer, 10));
  EXPECT_EQ(0, ecm_read_vod_file(id, 0, sizeof buffer, buffer, 10));
  EXPECT_EQ(DT_TASK_IN_PLAY, ecm_pause_task(id));
  uint32 record[18];
  std::fill(std::begin(record), std::end(record), 0xFFFFFFFFu);
  EXPECT_EQ(0, ecm_vod_report(id, record));
  EXPECT_EQ(0u, record[17]);
  FakeEngine::clear_calls();
  ASSERT_EQ(0, ecm_stop_vod_task(id));
  EXPECT_TRUE(FakeEngine::calls_of({"stop_vod"}).empty());
  ASSERT_TRUE(lumeo_test::eventually([&] { return state(id) == ECM_TASK_PAUSED; }));
  EXPECT_EQ(ECM_TASK_RUNNING, state(cache));
}

// A download running alone: only its play ends, in the engine.
TEST_F(VodCacheCodes, StopOfADownloadRunningAloneEndsOnlyThePlay) {
  init();
  loaded();
  cache_up();
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, create("http://127.0.0.1/alone.bin", &id));
  tick();
  ASSERT_EQ(ECM_TASK_RUNNING, state(id));
  set_engine_task(FakeEngine::last_handle(), EC_TASK_RUNNING, 100000, 1000);
  tick();
  char buffer[64];
  ASSERT_EQ(0, ecm_read_vod_file(id, 0, sizeof buffer, buffer, 10));
  FakeEngine::clear_calls();
  EXPECT_EQ(0, ecm_stop_vod_task(id));
  EXPECT_EQ((std::vector<std::string>{"stop_vod"}), FakeEngine::calls_of({"stop_vod", "stop_task"}));
  tick();
  EXPECT_EQ(ECM_TASK_RUNNING, state(id));
  // No longer the task played: the ordinary pause takes it.
  EXPECT_EQ(0, ecm_pause_task(id));
}

// A pure-flag create while a VOD-cache task runs is refused; the running one keeps its task.
TEST_F(VodCacheCodes, PureFlagCreateBesideARunningCacheTask) {
  init();
  loaded();
  cache_up();
  ECM_TASK_ID id = 0, second = 0;
  ASSERT_EQ(0, create_vod("http://127.0.0.1/v1.bin", 0, &id));
  EXPECT_GT(id, kVodBase);
  tick();
  ASSERT_EQ(ECM_TASK_RUNNING, state(id));
  EXPECT_EQ(DT_VOD_CACHE_TASK_RUNS, create_vod("http://127.0.0.1/v2.bin", 2, &second));
  EXPECT_EQ(0u, second);
  uint32 mode = 7, remaining = 7;
  ASSERT_EQ(0, ecm_vod_get_download_mode(id, &mode, &remaining));
  EXPECT_EQ(0u, mode);
  EXPECT_EQ(0u, remaining);
  EXPECT_EQ(0, create_vod("http://127.0.0.1/v2.bin", 0, &second));
  EXPECT_EQ(id + 1, second);
}

}  // namespace

namespace {

// A download mode set on the task manager's thread, as a loaded record's item would give it.
struct ModeBlock {
  EM_CALL_BLOCK head;
  uint32 id, mode, duration;
};
int32 set_download_mode(uint32 id, uint32 mode, uint32 duration) {
  ModeBlock block{};
  block.id = id;
  block.mode = mode;
  block.duration = duration;
  return em_call(
      [](void *b) {
        auto *mb = static_cast<ModeBlock *>(b);
        em_call_done(&mb->head, dt_set_task_download_mode(mb->id, mb->mode, mb->duration));
        return int32(SUCCESS);
      },
      &block);
}

}  // namespace

// Each download mode with its remaining seconds as virtual time passes, and what a clearing of
// the cache does with the idle VOD-cache task in it: a task is kept while its time runs (up to
// the last second) and cleared once it ran out, by a clearing that finds a cache task at all;
// an ended time reads as 0 seconds left.
TEST_F(VodCacheCodes, DownloadModesTimedAndClearedInVirtualTime) {
  init();
  loaded();
  cache_up();
  struct Row {
    const char *what;
    uint32 mode, duration;
    uint32 left30, left100, left101;  // remaining seconds 30, 100 and 101 s after the mode was set
    int cleared_at;                   // the clearing (100 or 101 s on) that removes it; 0: none
    ECM_TASK_ID id;
  };
  constexpr uint32 kEver = 0xFFFFFFFFu;
  Row rows[] = {
      {"cache task", 0, 0, 0, 0, 0, 100, 0},
      {"set back to cache", 0, 500, 0, 0, 0, 100, 0},
      {"kept for ever", 1, 0, kEver, kEver, kEver, 0, 0},
      {"kept for ever, said so", 1, kEver, kEver, kEver, kEver, 0, 0},
      {"kept 100 s", 1, 100, 70, 0, 0, 101, 0},
      {"kept 200 s", 1, 200, 170, 100, 99, 0, 0},
      {"another mode, 100 s", 2, 100, 70, 0, 0, 101, 0},
  };
  // Each made, its play ended and kept out of the next create's clearing for now.
  int n = 0;
  for (Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(0, create_vod("http://127.0.0.1/mode" + std::to_string(n++) + ".bin", 0, &r.id));
    ASSERT_GT(r.id, kVodBase);
    ASSERT_EQ(0, ecm_stop_vod_task(r.id));
    ASSERT_TRUE(lumeo_test::eventually([&] {
      tick();
      return state(r.id) == ECM_TASK_PAUSED;
    }));
    ASSERT_EQ(0, set_download_mode(r.id, 1, 0));
  }
  ECM_TASK_ID download = 0;
  ASSERT_EQ(0, create("http://127.0.0.1/mode-download.bin", &download));

  // Every mode set at the same second.
  for (const Row &r : rows) ASSERT_EQ(0, set_download_mode(r.id, r.mode, r.duration)) << r.what;
  auto check = [&](uint32 Row::*left, int at) {
    for (const Row &r : rows) {
      uint32 mode = 9, remaining = 9;
      int32 ret = ecm_vod_get_download_mode(r.id, &mode, &remaining);
      if (r.cleared_at != 0 && r.cleared_at < at) {
        EXPECT_EQ(DT_TASK_NOT_FOUND, ret) << r.what << " at " << at;
        continue;
      }
      ASSERT_EQ(0, ret) << r.what << " at " << at;
      EXPECT_EQ(r.mode, mode) << r.what << " at " << at;
      EXPECT_EQ(r.*left, remaining) << r.what << " at " << at;
    }
    uint32 mode = 9, remaining = 9;
    ASSERT_EQ(0, ecm_vod_get_download_mode(download, &mode, &remaining));
    EXPECT_EQ(1u, mode);
    EXPECT_EQ(kEver, remaining);
  };
  auto clear_and_check = [&](int at) {
    ASSERT_EQ(0, ecm_clear_vod_cache());
    for (const Row &r : rows) {
      ECM_TASK_INFO info{};
      const bool gone = r.cleared_at != 0 && r.cleared_at <= at;
      EXPECT_EQ(gone ? DT_TASK_NOT_FOUND : 0, ecm_get_task_info(r.id, &info)) << r.what << " at " << at;
    }
    ECM_TASK_INFO info{};
    EXPECT_EQ(0, ecm_get_task_info(download, &info));
  };
  clock_.advance(30000);
  check(&Row::left30, 30);
  clock_.advance(70000);
  check(&Row::left100, 100);
  clear_and_check(100);
  clock_.advance(1000);
  check(&Row::left101, 101);
  // Run out, but no task counts as cache any more: the clearing has nothing to look at.
  ASSERT_EQ(0, ecm_clear_vod_cache());
  for (const Row &r : rows) {
    ECM_TASK_INFO info{};
    if (r.cleared_at == 101) EXPECT_EQ(0, ecm_get_task_info(r.id, &info)) << r.what;
  }
  // With a cache task beside them (a new one, still waiting or running) they go.
  ECM_TASK_ID fresh = 0;
  ASSERT_EQ(0, create_vod("http://127.0.0.1/mode-fresh.bin", 0, &fresh));
  clear_and_check(101);
  ECM_TASK_INFO info{};
  EXPECT_EQ(0, ecm_get_task_info(fresh, &info));
  ASSERT_EQ(0, ecm_stop_vod_task(fresh));
  ASSERT_TRUE(lumeo_test::eventually([&] {
    tick();
    return state(fresh) == ECM_TASK_PAUSED;
  }));

  // A no-disk task has no download mode.
  ECM_TASK_ID no_disk = 0;
  ASSERT_EQ(0, create_vod("http://127.0.0.1/mode-nodisk.bin", 3, &no_disk));
  uint32 mode = 9, remaining = 9;
  EXPECT_EQ(DT_RECORD_MISMATCH, ecm_vod_get_download_mode(no_disk, &mode, &remaining));
  EXPECT_EQ(DT_RECORD_MISMATCH, set_download_mode(no_disk, 1, 0));
}
