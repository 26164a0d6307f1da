// Ordinary URL downloads through the real task manager and the real engine from nginx on
// 127.0.0.1: each task that reports success plays, through the engine, as the source's bytes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../engine/cm_test_access.h"
#include "engine/ec_interface.h"
#include "platform/files/sd_file.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "support/download_parts.h"
#include "support/fault_table.h"
#include "support/on_engine.h"
#include "support/process.h"
#include "support/resume_spans.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_startup.h"

namespace {

// What the state callback was told, in order.
struct StateLog {
  struct Event {
    uint32 id, state;
    std::string folder, name;
    uint64 size, downloaded;
  };
  static inline std::mutex mutex;
  static inline std::vector<Event> events;
  static int32 on_change(uint32 id, const ECM_TASK_INFO *info, int32) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({id, info->_state, info->_file_path, info->_file_name, info->_file_size, info->_downloaded_size});
    return 0;
  }
  static std::vector<Event> of(uint32 id) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Event> out;
    for (const Event &e : events)
      if (e.id == id) out.push_back(e);
    return out;
  }
};

// How many tasks run at one moment, counted on the task manager's thread.
struct RunningBlock {
  EM_CALL_BLOCK head;
  uint32 running;
};
uint32 running_now() {
  RunningBlock block{};
  EXPECT_EQ(0, em_call(
                   [](void *b) {
                     auto *rb = static_cast<RunningBlock *>(b);
                     dt_walk_task_map(
                         [](DT_TASK *task, void *user) {
                           if (dt_get_task_state(task) == ECM_TASK_RUNNING) ++*static_cast<uint32 *>(user);
                           return int32(SUCCESS);
                         },
                         &rb->running);
                     em_call_done(&rb->head, SUCCESS);
                     return int32(SUCCESS);
                   },
                   &block));
  return block.running;
}

// The order list as the task manager's thread holds it.
struct OrderBlock {
  EM_CALL_BLOCK head;
  std::vector<uint32> *ids;
};
std::vector<uint32> order_list() {
  std::vector<uint32> ids;
  OrderBlock block{};
  block.ids = &ids;
  EXPECT_EQ(0, em_call(
                   [](void *b) {
                     auto *ob = static_cast<OrderBlock *>(b);
                     em_call_done(&ob->head, dt_copy_order_list_ids(ob->ids));
                     return int32(SUCCESS);
                   },
                   &block));
  return ids;
}

// Scheduler passes run so far: the list's pass wrapped to count itself.
struct Passes {
  static inline std::atomic<uint32> count{0};
  static inline int32 (*list_pass)(void) = nullptr;
  static int32 counted(void) {
    const int32 ret = list_pass();
    ++count;
    return ret;
  }
  // Waits until n more passes have run.
  static bool wait(uint32 n) {
    const uint32 from = count.load();
    return lumeo_test::eventually([&] { return count.load() - from >= n; });
  }
};

// Engine deletes wait while held, as on a machine too busy to run the worker that deletes an
// ended task's engine task.
struct HeldDeletes {
  static inline std::mutex mutex;
  static inline std::condition_variable cv;
  static inline bool held = false;
  static inline std::atomic<uint32> waiting{0};
  static int32 deleted(uint32 task_id) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (held) {
        ++waiting;
        cv.wait(lock, [] { return !held; });
        --waiting;
      }
    }
    return em_ec_engine_table()->delete_task(task_id);
  }
  static void set(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    held = on;
    cv.notify_all();
  }
  // Holds deletes for its scope.
  struct Scope {
    Scope() { set(true); }
    ~Scope() { set(false); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
  };
};

// Engine tasks the task manager has started so far: the engine table's start wrapped to count.
struct EngineStarts {
  static inline std::atomic<uint32> count{0};
  static inline EM_EC_TABLE table{};
  static int32 counted(uint32 task_id) {
    ++count;
    return em_ec_engine_table()->start_task(task_id);
  }
  static void install() {
    table = *em_ec_engine_table();
    table.start_task = counted;
    table.delete_task = HeldDeletes::deleted;
    em_set_ec_table(&table);
  }
};

// Seconds since the epoch, the clock of nginx's log.
double epoch_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A loopback port bound and not listening: connections to it are refused, and while it is held
// no other server takes it.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;
  bool ok() const { return port_ != 0; }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The engine gives a source up after one retry and a task without a live source after one idle
// tick, where the platform's figures keep trying for days. The engine runs once a task exists.
void engine_gives_up_soon() {
  ASSERT_TRUE(lumeo_test::eventually([] { return iec_check_running() != 0; }));
  lumeo_test::on_engine([] {
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1;
    _cm_settings_in_force()->_pipe_retry_interval_time = 0;
    _cm_settings_in_force()->_status_idle_ticks = 1;
  });
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UrlDownloadEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    EngineStarts::install();
    // Other tests of this process may have left their own hooks and list module.
    EM_HOOKS hooks = em_get_default_hooks();
    Passes::list_pass = hooks.dt_scheduler;
    hooks.dt_scheduler = Passes::counted;
    em_set_hooks(&hooks);
    EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
    em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
    std::string error;
    ASSERT_TRUE(parts_.start(2, &error)) << error;

    started_ = true;
    ASSERT_TRUE(lumeo_test::start_taskman_with_network(home_.path()));
    folder_ = home_.path() + "/dl";
    ASSERT_EQ(0, sd_ensure_path_exist((folder_ + "/").c_str()));
    ASSERT_EQ(0, ecm_set_download_path(folder_.c_str(), uint32(folder_.size())));
    {
      std::lock_guard<std::mutex> lock(StateLog::mutex);
      StateLog::events.clear();
    }
    ASSERT_EQ(0, ecm_set_task_state_changed_callback(StateLog::on_change));
  }
  void TearDown() override {
    if (started_) lumeo_test::stop_taskman_on_real_engine();
  }
  // A finished download is kept as the engine wrote it (blocks under ".zr" with their record) and
  // plays through the engine: the digest of what a play reads.
  std::string played_sha256(uint32 id, const std::string &source) {
    const std::string got = lumeo_test::read_task_whole(id, size_t(std::filesystem::file_size(source)));
    return lumeo_test::sha256_of_bytes(got);
  }
  // The task's info once it has ended (success or failure).
  ECM_TASK_INFO wait_end(uint32 id) {
    ECM_TASK_INFO info{};
    EXPECT_TRUE(lumeo_test::eventually([&] {
      return ecm_get_task_info(id, &info) == 0 &&
             (info._state == ECM_TASK_SUCCESS || info._state == ECM_TASK_FAILED);
    })) << "task " << id << " state " << info._state;
    return info;
  }
  // Pauses the task once it runs with data, and waits until it reads paused; info as then.
  void pause_with_data(uint32 id, ECM_TASK_INFO *info) {
    ASSERT_TRUE(lumeo_test::eventually([&] {
      return ecm_get_task_info(id, info) == 0 && info->_state == ECM_TASK_RUNNING && info->_downloaded_size > 0;
    }));
    ASSERT_EQ(0, ecm_pause_task(id));
    ASSERT_TRUE(lumeo_test::eventually(
        [&] { return ecm_get_task_info(id, info) == 0 && info->_state == ECM_TASK_PAUSED; }));
  }
  uint32 create(const std::string &url, std::string user_data = std::string()) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = ECM_TASK_URL;
    p._url = const_cast<char *>(url.c_str());
    p._url_len = uint32(url.size());
    p._user_data = user_data.empty() ? nullptr : user_data.data();
    p._user_data_len = uint32(user_data.size());
    ECM_TASK_ID id = 0;
    // While the loader reads the stored tasks after a start, the list answers "in flight"; a caller
    // asks again once it is read.
    int32 ret = 0;
    EXPECT_TRUE(lumeo_test::eventually([&] { return (ret = ecm_create_task(&p, &id)) != EM_CALL_IN_FLIGHT; }));
    EXPECT_EQ(0, ret);
    return id;
  }
  lumeo_test::TempDir home_;
  // The home of a task manager in another process.
  lumeo_test::TempDir other_home_;
  lumeo_test::PartsServer parts_;
  std::string folder_;
  bool started_ = false;
};

TEST_F(UrlDownloadEngine, TwoPartsFinishUnderTheirNamesWithTheSourceBytes) {
  std::vector<uint32> ids;
  for (int n = 1; n <= 2; ++n) ids.push_back(create(parts_.url(n)));
  for (size_t i = 0; i < ids.size(); ++i) {
    ECM_TASK_INFO info{};
    ASSERT_TRUE(lumeo_test::eventually([&] {
      return ecm_get_task_info(ids[i], &info) == 0 && (info._state == 3 || info._state == 4);
    })) << "task " << ids[i] << " state " << info._state;
    ASSERT_EQ(3u, info._state) << "failed with " << info._failed_code;
    const std::string name = info._file_name;
    EXPECT_EQ("part" + std::to_string(i + 1) + ".mp4", name);
    const std::string path = folder_ + "/" + name;
    EXPECT_TRUE(std::filesystem::exists(path + ".zr")) << path;
    EXPECT_TRUE(std::filesystem::exists(path + ".zr.cfg")) << path;
    EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[i]), played_sha256(ids[i], parts_.sources[i])) << path;
  }
}

TEST_F(UrlDownloadEngine, AUrlTaskWithoutANameRunsToSuccessAndAnswersForItself) {
  // About 50 MB of MP4.
  const std::string source = parts_.root.path() + "/film.mp4";
  bool made = false;
  lumeo_test::run_tool("ffmpeg -y -v error -f lavfi -i testsrc=d=28:s=1280x720 -c:v mpeg4 -q:v 1 -pix_fmt yuv420p -an '" +
                           source + "'",
                       &made);
  ASSERT_TRUE(made);
  const std::string bytes = read_file(source);
  const std::string url = parts_.nginx->url("/film.mp4");
  const uint32 id = create(url);
  const ECM_TASK_INFO end = wait_end(id);
  ASSERT_EQ(ECM_TASK_SUCCESS, end._state) << "failed with " << end._failed_code;

  // The pass that saves a new task has mostly started it already: (waiting,) running, success,
  // each announced once.
  std::vector<uint32> states;
  for (const StateLog::Event &e : StateLog::of(id)) states.push_back(e.state);
  if (!states.empty() && states.front() == ECM_TASK_WAITING) states.erase(states.begin());
  EXPECT_EQ((std::vector<uint32>{ECM_TASK_RUNNING, ECM_TASK_SUCCESS}), states);
  const StateLog::Event last = StateLog::of(id).back();
  EXPECT_EQ(folder_ + "\\", last.folder);
  EXPECT_EQ("film.mp4", last.name);
  EXPECT_EQ(uint64(bytes.size()), last.size);
  EXPECT_EQ(uint64(bytes.size()), last.downloaded);

  const std::vector<uint32> order = order_list();
  EXPECT_EQ(order.end(), std::find(order.begin(), order.end(), id));
  const char *stored_url = ecm_get_task_url(id);
  ASSERT_NE(nullptr, stored_url);
  EXPECT_EQ(url, stored_url);
  uint32 ids[16] = {}, count = 16;
  ASSERT_EQ(0, ecm_get_all_task_ids(ids, &count));
  EXPECT_EQ((std::vector<uint32>{id}), std::vector<uint32>(ids, ids + count));
  std::string same = url;
  ECM_EIGENVALUE query{ECM_TASK_URL, same.data(), uint32(same.size()), {}};
  ECM_TASK_ID found = 0;
  ASSERT_EQ(0, ecm_get_task_id_by_eigenvalue(&query, &found));
  EXPECT_EQ(id, found);
  // Last, as a play restarts the finished task to serve it.
  EXPECT_EQ(lumeo_test::sha256_of(source), played_sha256(id, source));
}

TEST_F(UrlDownloadEngine, DestroyRemovesTheFilesOnlyWhenAsked) {
  const auto slow_server = parts_.throttled("100k");
  ASSERT_TRUE(slow_server->ok()) << slow_server->error();

  // A running task: its data file and resume record go.
  const uint32 running = create(slow_server->url("/part1.mp4"));
  const std::string zr = folder_ + "/part1.mp4.zr";
  ASSERT_TRUE(lumeo_test::eventually([&] {
    ECM_TASK_INFO info{};
    return ecm_get_task_info(running, &info) == 0 && info._state == ECM_TASK_RUNNING &&
           std::filesystem::exists(zr) && std::filesystem::exists(zr + ".cfg");
  }));
  ASSERT_EQ(0, ecm_destroy_task(running, TRUE));
  EXPECT_TRUE(lumeo_test::eventually([&] {
    return !std::filesystem::exists(zr) && !std::filesystem::exists(zr + ".cfg");
  }));

  // A finished task: its file goes with it, or stays when the files are kept.
  const std::string done = folder_ + "/part2.mp4.zr";
  for (const BOOL delete_files : {TRUE, FALSE}) {
    const uint32 id = create(parts_.url(2));
    ASSERT_EQ(ECM_TASK_SUCCESS, wait_end(id)._state);
    ASSERT_TRUE(std::filesystem::exists(done));
    ASSERT_EQ(0, ecm_destroy_task(id, delete_files));
    uint32 ids[4] = {}, count = 4;
    ASSERT_EQ(0, ecm_get_all_task_ids(ids, &count));
    EXPECT_EQ(0u, count);
    if (delete_files) {
      EXPECT_TRUE(lumeo_test::eventually([&] { return !std::filesystem::exists(done); }));
    } else {
      EXPECT_TRUE(std::filesystem::exists(done));
      std::filesystem::remove(done);
      std::filesystem::remove(done + ".cfg");
    }
  }
}

TEST_F(UrlDownloadEngine, APausedTaskResumesToTheSourceBytes) {
  const auto held = parts_.held();
  ASSERT_TRUE(held->ok());
  const uint32 id = create(held->url(1));
  ECM_TASK_INFO info{};
  ASSERT_NO_FATAL_FAILURE(pause_with_data(id, &info));
  ASSERT_LT(info._downloaded_size, uint64(std::filesystem::file_size(parts_.sources[0])));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/part1.mp4.zr"));
  held->release();

  ASSERT_EQ(0, ecm_resume_task(id));
  ASSERT_EQ(ECM_TASK_SUCCESS, wait_end(id)._state);
  EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[0]), played_sha256(id, parts_.sources[0]));
}

TEST_F(UrlDownloadEngine, APausedTaskAsksNothingUntilResumedThenAsksOnlyForWhatItLacks) {
  const auto slow_server = parts_.throttled("20k");
  ASSERT_TRUE(slow_server->ok()) << slow_server->error();
  const uint64 size = uint64(std::filesystem::file_size(parts_.sources[0]));
  const uint32 id = create(slow_server->url("/part1.mp4"));
  ECM_TASK_INFO info{};
  ASSERT_NO_FATAL_FAILURE(pause_with_data(id, &info));
  const double paused_at = epoch_now();
  const uint64 kept = info._downloaded_size;
  ASSERT_LT(kept, size);
  // Passes that would start it again, had the pause not held.
  ASSERT_TRUE(Passes::wait(3));
  ASSERT_EQ(0, ecm_get_task_info(id, &info));
  EXPECT_EQ(ECM_TASK_PAUSED, info._state);
  // What the task had received is on disk and named by its resume record.
  const std::vector<lumeo_test::Span> claims = lumeo_test::claimed(folder_ + "/part1.mp4.zr.cfg");
  uint64 claimed_bytes = 0;
  for (const lumeo_test::Span &c : claims) claimed_bytes += c.second - c.first;
  EXPECT_GE(claimed_bytes, kept);
  ASSERT_FALSE(claims.empty());
  EXPECT_EQ(0u, claims.front().first);

  const double resumed_at = epoch_now();
  ASSERT_EQ(0, ecm_resume_task(id));
  ASSERT_EQ(ECM_TASK_SUCCESS, wait_end(id)._state);
  ASSERT_TRUE(lumeo_test::eventually([&] { return !lumeo_test::nginx_holds_connections(slow_server->port()); }));

  size_t before = 0, after = 0;
  // nginx stamps a request with its cached clock, in milliseconds, taken at the start of its loop
  // pass: a request the resume sent may read a little earlier than the resume.
  const double stamp_slack = 0.05;
  for (const lumeo_test::NginxRequest &r : slow_server->requests()) {
    EXPECT_FALSE(r.started > paused_at + stamp_slack && r.started < resumed_at - stamp_slack)
        << "asked " << r.range << " at " << r.started << " while paused (" << paused_at << " to " << resumed_at << ")";
    if (r.started < paused_at) {
      ++before;
      continue;
    }
    ++after;
    // The resume asks on past what it kept, never again from the start.
    lumeo_test::Span asked;
    ASSERT_TRUE(lumeo_test::asked_span(r, &asked)) << r.range;
    for (const lumeo_test::Span &c : claims) {
      EXPECT_FALSE(asked.first < c.second && c.first < asked.second)
          << r.range << " asks for kept bytes " << c.first << "-" << c.second;
    }
  }
  EXPECT_NE(0u, before);
  EXPECT_NE(0u, after);
  EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[0]), played_sha256(id, parts_.sources[0]));
}

TEST_F(UrlDownloadEngine, OneOrdinaryDownloadRunsAtATimeWithAMaximumOfTwo) {
  ASSERT_EQ(0, ecm_set_max_tasks(2));
  const auto slow_server = parts_.throttled("1m");
  ASSERT_TRUE(slow_server->ok()) << slow_server->error();
  std::vector<uint32> ids;
  for (int n = 1; n <= 2; ++n) ids.push_back(create(slow_server->url("/part" + std::to_string(n) + ".mp4")));
  ids.push_back(create(parts_.url(1) + "?third"));
  // Sampled until all have ended, each sample one moment of the task manager: never two running
  // together, and each ends in success.
  size_t most = 0;
  ASSERT_TRUE(lumeo_test::eventually([&] {
    most = std::max<size_t>(most, running_now());
    size_t ended = 0;
    for (uint32 id : ids) {
      ECM_TASK_INFO info{};
      if (ecm_get_task_info(id, &info) != 0) return false;
      ended += info._state == ECM_TASK_SUCCESS || info._state == ECM_TASK_FAILED;
    }
    return ended == ids.size();
  }));
  EXPECT_EQ(1u, most);
  for (uint32 id : ids) {
    ECM_TASK_INFO info{};
    ASSERT_EQ(0, ecm_get_task_info(id, &info));
    EXPECT_EQ(ECM_TASK_SUCCESS, info._state) << id << " failed with " << info._failed_code;
  }
}

TEST_F(UrlDownloadEngine, UserDataBeginningWithACookieReachesTheServerAsIt) {
  const struct {
    std::string item, cookie;
  } cases[] = {{"Cookie: a=1", "a=1"}, {"no cookie here", ""}};
  for (int n = 1; n <= 2; ++n) {
    const auto &c = cases[n - 1];
    const uint32 id = create(parts_.url(n), c.item);
    ASSERT_EQ(ECM_TASK_SUCCESS, wait_end(id)._state) << c.item;
  }
  const std::vector<lumeo_test::NginxRequest> log = parts_.nginx->wait_requests(2);
  for (int n = 1; n <= 2; ++n) {
    const std::string asked = "GET /part" + std::to_string(n) + ".mp4 HTTP/1.1";
    bool seen = false;
    for (const auto &r : log) {
      if (r.request != asked) continue;
      seen = true;
      EXPECT_EQ(cases[n - 1].cookie, r.cookie) << cases[n - 1].item;
    }
    EXPECT_TRUE(seen) << asked;
  }
}

// A failed task starts again at a pass only with "ui.failed_auto_restart" on and a failure code
// that may restart (the engine's own negative codes do, a short disk's 112 does not). A restart
// comes in the pass that clears the failure, so from outside the task keeps running on new
// engine tasks and is seen failed at most while its old engine task is still being deleted.
TEST_F(UrlDownloadEngine, AFailedTaskStartsAgainOnlyWhenTheSettingAndItsCodeAllow) {
  const RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  const auto slow_server = parts_.throttled("20k");
  ASSERT_TRUE(slow_server->ok()) << slow_server->error();
  lumeo_test::Faults faults;
  constexpr uint64_t kPlentyKb = 100ull * 1024 * 1024;
  faults.free_disk_kb(kPlentyKb);
  enum Reason { kMissing, kRefused, kShortDisk };
  const struct {
    const char *name;
    Reason reason;
    uint32 code;
    bool may_restart;
  } reasons[] = {
      {"404", kMissing, 0x80000000u | 404, true},
      {"refused", kRefused, 0x80000000u | ECONNREFUSED, true},
      {"short disk", kShortDisk, 112, false},
  };
  for (const BOOL on : {FALSE, TRUE}) {
    ASSERT_EQ(0, ecm_settings_set_bool_item("ui.failed_auto_restart", on));
    for (const auto &r : reasons) {
      SCOPED_TRACE(testing::Message() << r.name << " with restart " << on);
      const std::string url = r.reason == kMissing   ? parts_.nginx->url("/missing.mp4")
                              : r.reason == kRefused ? refusing.url("/part1.mp4")
                                                     : slow_server->url("/part1.mp4");
      const uint32 starts = EngineStarts::count.load();
      const uint32 id = create(url);
      ASSERT_NO_FATAL_FAILURE(engine_gives_up_soon());
      if (r.reason == kShortDisk) {
        ASSERT_TRUE(lumeo_test::eventually([&] {
          ECM_TASK_INFO info{};
          return ecm_get_task_info(id, &info) == 0 && info._state == ECM_TASK_RUNNING && info._downloaded_size > 0;
        }));
        faults.free_disk_kb(99 * 1024);
      }
      if (on && r.may_restart) {
        // Its first engine task fails, and the task runs on a second one.
        EXPECT_TRUE(lumeo_test::eventually([&] { return EngineStarts::count.load() - starts >= 2; }));
        ECM_TASK_INFO info{};
        ASSERT_EQ(0, ecm_get_task_info(id, &info));
        EXPECT_EQ(ECM_TASK_RUNNING, info._state) << "failed with " << info._failed_code;
      } else {
        const ECM_TASK_INFO end = wait_end(id);
        EXPECT_EQ(ECM_TASK_FAILED, end._state);
        EXPECT_EQ(r.code, end._failed_code);
        faults.free_disk_kb(kPlentyKb);
        ASSERT_TRUE(Passes::wait(3));
        EXPECT_EQ(1u, EngineStarts::count.load() - starts);
        ECM_TASK_INFO info{};
        ASSERT_EQ(0, ecm_get_task_info(id, &info));
        EXPECT_EQ(ECM_TASK_FAILED, info._state);
      }
      faults.free_disk_kb(kPlentyKb);
      ASSERT_EQ(0, ecm_destroy_task(id, TRUE));
    }
  }
}

// The restart of a failed task meets its old engine task, for the same URL, while the worker
// still deletes it: the task starts once the delete is done and never fails for the clash.
TEST_F(UrlDownloadEngine, ARestartWaitsForTheDeleteOfTheFailedEngineTask) {
  const RefusingPort refusing;
  ASSERT_TRUE(refusing.ok());
  ASSERT_EQ(0, ecm_settings_set_bool_item("ui.failed_auto_restart", TRUE));
  const uint32 starts = EngineStarts::count.load();
  uint32 id = 0;
  {
    const HeldDeletes::Scope held;
    id = create(refusing.url("/part1.mp4"));
    ASSERT_NO_FATAL_FAILURE(engine_gives_up_soon());
    ASSERT_TRUE(lumeo_test::eventually([] { return HeldDeletes::waiting.load() == 1; }));
    // Passes that would restart it, had its old engine task gone.
    ASSERT_TRUE(Passes::wait(3));
    ECM_TASK_INFO info{};
    ASSERT_EQ(0, ecm_get_task_info(id, &info));
    EXPECT_EQ(1u, EngineStarts::count.load() - starts);
    EXPECT_EQ(ECM_TASK_FAILED, info._state);
    EXPECT_EQ(0x80000000u | ECONNREFUSED, info._failed_code);
  }
  EXPECT_TRUE(lumeo_test::eventually([&] { return EngineStarts::count.load() - starts >= 2; }));
  ECM_TASK_INFO info{};
  ASSERT_EQ(0, ecm_get_task_info(id, &info));
  EXPECT_NE(uint32(TASK_EXISTS), info._failed_code);
  ASSERT_EQ(0, ecm_destroy_task(id, TRUE));
}

TEST_F(UrlDownloadEngine, ADownloadCutByAStopRestartsOrWaitsPausedAsTheSettingSays) {
  std::vector<std::pair<uint32, int>> ended;
  for (const int32 auto_start : {1, 0}) {
    const auto held = parts_.held();
    ASSERT_TRUE(held->ok());
    const int part = auto_start == 1 ? 1 : 2;
    const std::string zr = folder_ + "/part" + std::to_string(part) + ".mp4.zr";
    ASSERT_EQ(0, ecm_settings_set_int_item("system.task_auto_start", auto_start));
    const uint32 id = create(held->url(part));
    ASSERT_TRUE(lumeo_test::eventually([&] {
      ECM_TASK_INFO info{};
      return ecm_get_task_info(id, &info) == 0 && info._state == ECM_TASK_RUNNING && info._downloaded_size > 0 &&
             std::filesystem::exists(zr);
    }));
    ecm_uninit();
    sd_uninit_network();
    held->release();
    ASSERT_TRUE(lumeo_test::start_taskman_with_network(home_.path()));
    if (auto_start == 0) {
      ECM_TASK_INFO info{};
      ASSERT_TRUE(lumeo_test::eventually([&] { return ecm_get_task_info(id, &info) == 0; }));
      EXPECT_EQ(ECM_TASK_PAUSED, info._state);
      ASSERT_EQ(0, ecm_resume_task(id));
    }
    ASSERT_EQ(ECM_TASK_SUCCESS, wait_end(id)._state) << "auto start " << auto_start;
    ended.emplace_back(id, part);
  }
  // Played once both have ended: a play restarts its finished task to serve it.
  for (const auto &[id, part] : ended) {
    EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[part - 1]), played_sha256(id, parts_.sources[part - 1]));
  }
}

// A VOD-cache task, made as the player makes one, on the task manager's thread.
struct VodCreateBlock {
  EM_CALL_BLOCK head;
  ECM_CREATE_TASK_PARAM *param;
  uint32 id;
};
uint32 create_vod_cache_task(const std::string &url) {
  ECM_CREATE_TASK_PARAM p{};
  p._type = ECM_TASK_URL;
  p._url = const_cast<char *>(url.c_str());
  p._url_len = uint32(url.size());
  VodCreateBlock block{};
  block.param = &p;
  // Made as the interface makes tasks: never while the loader thread still holds the list.
  int32 ret = EM_CALL_IN_FLIGHT;
  EXPECT_TRUE(lumeo_test::eventually([&] {
    ret = em_call(
        [](void *b) {
          auto *vb = static_cast<VodCreateBlock *>(b);
          em_call_done(&vb->head, dt_is_task_locked() ? int32(EM_CALL_IN_FLIGHT)
                                                      : dt_create_task_impl(vb->param, &vb->id, TRUE, FALSE));
          return int32(SUCCESS);
        },
        &block);
    return ret != EM_CALL_IN_FLIGHT;
  }));
  EXPECT_EQ(0, ret);
  return block.id;
}

// Under a maximum of two one ordinary download runs at a time, and a VOD-cache task runs beside
// it while the second ordinary download waits; each ends with its source's bytes.
TEST_F(UrlDownloadEngine, AVodCacheTaskRunsBesideAnOrdinaryDownload) {
  ASSERT_EQ(0, ecm_set_max_tasks(2));
  const std::string cache = home_.path() + "/cache";
  ASSERT_EQ(0, sd_ensure_path_exist((cache + "/").c_str()));
  ASSERT_EQ(0, ecm_set_vod_cache_path(cache.c_str(), uint32(cache.size())));
  const auto slow_server = parts_.throttled("100k");
  ASSERT_TRUE(slow_server->ok()) << slow_server->error();
  // A pass starts waiting tasks only while no ordinary download runs: the cache task comes first.
  const uint32 vod = create_vod_cache_task(slow_server->url("/part2.mp4"));
  ASSERT_GT(vod, DT_VOD_TASK_ID_BASE);
  const uint32 first = create(slow_server->url("/part1.mp4"));
  const uint32 second = create(slow_server->url("/part1.mp4?second"));
  auto state_of = [](uint32 id) {
    ECM_TASK_INFO info{};
    return ecm_get_task_info(id, &info) == 0 ? info._state : ECM_TASK_DELETED;
  };
  uint32 waiting_one = 0;
  ASSERT_TRUE(lumeo_test::eventually([&] {
    if (state_of(vod) != ECM_TASK_RUNNING) return false;
    const uint32 a = state_of(first), b = state_of(second);
    if (a == ECM_TASK_RUNNING && b != ECM_TASK_RUNNING) waiting_one = b;
    if (b == ECM_TASK_RUNNING && a != ECM_TASK_RUNNING) waiting_one = a;
    return (a == ECM_TASK_RUNNING) != (b == ECM_TASK_RUNNING);
  }));
  EXPECT_EQ(ECM_TASK_WAITING, waiting_one);
  for (const uint32 id : {first, second, vod}) {
    EXPECT_EQ(ECM_TASK_SUCCESS, wait_end(id)._state) << id;
  }
  EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[0]), played_sha256(first, parts_.sources[0]));
  EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[1]), played_sha256(vod, parts_.sources[1]));
}

// The task manager in a process of its own downloads until its resume record names bytes and is
// killed with SIGKILL; this process takes its home, and the task goes on past what was kept and ends
// with the source's bytes.
TEST_F(UrlDownloadEngine, ADownloadWhoseProcessIsKilledResumesInTheNextPastWhatItKept) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the driver program is not run under the race checker";
#endif
  // Big enough that the data goes to disk as it comes, not kept for the close; the server stops
  // half-way until the kill, so the kill always comes before the end however slow this machine is.
  constexpr uint64_t kSize = 24ull << 20;
  const std::string source = parts_.root.path() + "/big.bin";
  lumeo_test::write_random_file(source, kSize, 50);
  lumeo_test::HeldParts held({source}, kSize / 2);
  ASSERT_TRUE(held.ok());
  const std::string home = other_home_.path();
  const std::string log = home + "/driver.log";
  const std::string record = home + "/dl/part1.mp4.zr.cfg";
  const std::string url = held.url(1);
  posix_spawn_file_actions_t to_log;
  posix_spawn_file_actions_init(&to_log);
  posix_spawn_file_actions_addopen(&to_log, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> argv = {const_cast<char *>(LUMEO_TASKMAN_DRIVER), const_cast<char *>(home.c_str()),
                              const_cast<char *>(url.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(0, posix_spawn(&pid, argv[0], &to_log, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&to_log);
  std::vector<lumeo_test::Span> claims;
  const bool kept = lumeo_test::eventually([&] {
    claims = lumeo_test::claimed(record);
    return !claims.empty() || waitpid(pid, nullptr, WNOHANG) == pid;
  });
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(kept) << read_file(log);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the driver ended before the kill: " << read_file(log);
  claims = lumeo_test::claimed(record);
  ASSERT_FALSE(claims.empty());
  EXPECT_EQ(0u, claims.front().first);
  uint32 id = 0;
  ASSERT_EQ(1, sscanf(read_file(log).c_str(), "task %u", &id)) << read_file(log);
  // The dead driver's held replies go out to closed sockets and end; what is asked from here on is
  // the next process's.
  held.release();
  ASSERT_TRUE(lumeo_test::eventually([&] { return held.server.in_flight() == 0; }));
  const size_t asked_before = held.server.request_count();

  ecm_uninit();
  sd_uninit_network();
  ASSERT_TRUE(lumeo_test::start_taskman_with_network(home));
  ECM_TASK_INFO info{};
  ASSERT_TRUE(lumeo_test::eventually([&] { return ecm_get_task_info(id, &info) == 0; }));
  if (info._state == ECM_TASK_PAUSED) {
    ASSERT_EQ(0, ecm_resume_task(id));
  }
  ASSERT_EQ(ECM_TASK_SUCCESS, wait_end(id)._state);
  const std::vector<lumeo_test::HttpTestRequest> asked = held.server.requests();
  ASSERT_LT(asked_before, asked.size()) << "the next process asked for nothing";
  for (size_t i = asked_before; i < asked.size(); ++i) {
    const std::string range = asked[i].header("Range");
    lumeo_test::Span span;
    ASSERT_TRUE(lumeo_test::asked_span(range, &span)) << range;
    EXPECT_GT(span.first, 0u) << range;
    for (const lumeo_test::Span &c : claims) {
      EXPECT_FALSE(span.first < c.second && c.first < span.second)
          << range << " asks for kept bytes " << c.first << "-" << c.second;
    }
  }
  EXPECT_EQ(lumeo_test::sha256_of(source), played_sha256(id, source));
}

// This engine has no BT side (no tracker client, no peer wire): a task made from a torrent is kept
// in the list, its start is refused with 2058 without an engine task or a request anywhere, and a
// destroy with files still removes what a download of it would have left.
TEST_F(UrlDownloadEngine, ATorrentTaskIsKeptAndFailsAtItsStartWithTheEnginesRefusal) {
  const std::string content = parts_.sources[0];
  const std::string seed = home_.path() + "/clip.torrent";
  ASSERT_EQ(0, lumeo_test::run_command("mktorrent -a " + lumeo_test::shell_quote(parts_.nginx->url("/announce")) +
                                       " -n clip.mp4 -o " + lumeo_test::shell_quote(seed) + " " +
                                       lumeo_test::shell_quote(content) + " >/dev/null"));
  const uint32 starts_before = EngineStarts::count.load();
  ECM_CREATE_TASK_PARAM p{};
  p._type = ECM_TASK_BT;
  p._seed_file_path = const_cast<char *>(seed.c_str());
  p._seed_file_path_len = uint32(seed.size());
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, ecm_create_task(&p, &id));
  const ECM_TASK_INFO end = wait_end(id);
  EXPECT_EQ(ECM_TASK_FAILED, end._state);
  EXPECT_EQ(2058u, end._failed_code);
  EXPECT_STREQ("clip.mp4", end._file_name);
  EXPECT_EQ(uint64(std::filesystem::file_size(content)), end._file_size);
  ASSERT_FALSE(StateLog::of(id).empty());
  EXPECT_EQ(ECM_TASK_FAILED, StateLog::of(id).back().state);
  EXPECT_EQ(starts_before, EngineStarts::count.load());
  EXPECT_TRUE(parts_.nginx->requests().empty());
  uint32 ids[4] = {}, count = 4;
  ASSERT_EQ(0, ecm_get_all_task_ids(ids, &count));
  EXPECT_EQ((std::vector<uint32>{id}), std::vector<uint32>(ids, ids + count));

  const std::vector<std::string> left = {"clip.mp4", "clip.mp4.zr", "clip.mp4.zr.cfg"};
  for (const std::string &f : left) std::ofstream(folder_ + "/" + f) << "x";
  std::ofstream(folder_ + "/other.mp4") << "x";
  ASSERT_EQ(0, ecm_destroy_task(id, TRUE));
  for (const std::string &f : left) EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + f)) << f;
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/other.mp4"));
}

}  // namespace
