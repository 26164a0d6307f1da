// The task manager's blocking call beside plain thread hand-overs (a mutex with a condition
// variable, an eventfd pair), and a settings change beside the bare file steps it needs and
// beside a one-row sqlite update with synchronous=FULL.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cond_server.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_system_path.h"
#include "platform/loop/asyn_frame.h"

#ifdef LUMEO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

// The value given to em_call_done becomes the return value of the em_post_function call that is
// waiting on this block; read_done relies on the same path.
int32 answer(void *block) {
  em_call_done(static_cast<EM_CALL_BLOCK *>(block), 1);
  return 0;
}

// A function-local static is initialised once even when eight benchmark threads arrive together:
// the others wait for the first to finish. The OS layer is set up before the frame, and a failed
// start aborts the run.
void start_loop() {
  static bool started = [] {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    return em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr) == SUCCESS;
  }();
  if (!started) abort();
}

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Per-call times of the main thread's round trips, as p50 and p99 in nanoseconds.
template <class Call>
void timed_round_trips(benchmark::State &state, Call call) {
  std::vector<int64_t> times;
  // Room for 1,048,576 samples is taken up front, so no push_back reallocates inside the measured
  // loop. Once the vector is full, later calls still run but are no longer sampled.
  times.reserve(1 << 20);
  for (auto _ : state) {
    int64_t start = now_ns();
    call();
    if (times.size() < times.capacity()) times.push_back(now_ns() - start);
  }
  state.SetItemsProcessed(state.iterations());
  // Counters from several threads are added together by default, so only thread 0 reports;
  // otherwise the eight-thread row would show the sum of eight medians. The empty check protects
  // the indexing below.
  if (state.thread_index() != 0 || times.empty()) return;
  std::sort(times.begin(), times.end());
  // With 1000 sorted samples this reads index 500 and the p99 line index 990. A single sample
  // gives index 0 for both.
  state.counters["p50_ns"] = double(times[times.size() / 2]);
  state.counters["p99_ns"] = double(times[times.size() * 99 / 100]);
}

void BM_em_post_function(benchmark::State &state) {
  start_loop();
  timed_round_trips(state, [] {
    // The block lives on the caller's stack, which works because the call does not return until
    // answer has marked it done.
    EM_CALL_BLOCK block{};
    benchmark::DoNotOptimize(em_post_function(answer, &block));
  });
}
// Real time is used because the work is done on another thread, whose processor time the calling
// thread's CPU clock would not show.
BENCHMARK(BM_em_post_function)->UseRealTime()->Threads(1)->Threads(8);

void BM_mutex_condvar_round_trip(benchmark::State &state) {
  static bench_peers::CondServer *server = new bench_peers::CondServer();
  timed_round_trips(state, [] { server->call(); });
}
BENCHMARK(BM_mutex_condvar_round_trip)->UseRealTime()->Threads(1)->Threads(8);

// Member order matters: the thread starts in its own initialiser and at once uses both
// descriptors, so it must stay declared after them.
struct EventfdServer {
  int to = eventfd(0, EFD_CLOEXEC);
  int from = eventfd(0, EFD_CLOEXEC);
  std::mutex callers;
  std::thread thread{[this] {
    for (;;) {
      uint64_t v = 0;
      // A read takes the whole eventfd counter and resets it to zero, so a value above 1 would
      // mean that two requests had merged. The thread then ends instead of sending one answer for
      // two.
      if (read(to, &v, sizeof v) != sizeof v || v > 1) return;
      v = 1;
      if (write(from, &v, sizeof v) != sizeof v) return;
    }
  }};
  void call() {
    // The lock covers both the request and its answer, so a single request is in flight and no
    // caller can take another's answer. With eight threads, each sample therefore includes the
    // wait for this lock.
    std::lock_guard<std::mutex> one(callers);
    uint64_t v = 1;
    if (write(to, &v, sizeof v) != sizeof v) abort();
    if (read(from, &v, sizeof v) != sizeof v) abort();
  }
};

void BM_eventfd_round_trip(benchmark::State &state) {
  // The server is never deleted: its thread is never joined, and destroying a joinable std::thread
  // would terminate the process.
  static EventfdServer *server = new EventfdServer();
  timed_round_trips(state, [] { server->call(); });
}
BENCHMARK(BM_eventfd_round_trip)->UseRealTime()->Threads(1)->Threads(8);

// Timer lateness: a 10 ms and a 1000 ms repeating timer run together for LUMEO_BENCH_TIMER_SECONDS
// (60 by default); each firing is compared with start + k * period on the monotonic clock.
uint32 timer_seconds() {
  const char *text = getenv("LUMEO_BENCH_TIMER_SECONDS");
  // An unset, non-numeric, zero or negative setting falls back to 60.
  return text != nullptr && atoi(text) > 0 ? uint32(atoi(text)) : 60;
}

struct Lateness {
  int64_t period_ns = 0;
  int64_t start_ns = 0;
  int64_t fired = 0;
  int64_t prev_ns = 0;
  std::vector<int64_t> late_ns;  // against start + k * period: drift included
  std::vector<int64_t> gap_ns;   // against the previous firing + period
  // Example with start 0 and a 10 ms period: firings at 10.2 and 20.5 ms give lateness 0.2 and 0.5
  // ms, but gaps of 0.2 and 0.3 ms. The count is raised first, so the first firing is due at one
  // period, not at zero. A prev_ns of 0 means nothing has fired yet.
  void fire(int64_t at) {
    ++fired;
    late_ns.push_back(at - (start_ns + fired * period_ns));
    gap_ns.push_back(at - ((prev_ns != 0 ? prev_ns : start_ns) + period_ns));
    prev_ns = at;
  }
  // Sorting in place loses the order of the firings, so this belongs after the last fire. Both
  // vectors grow together, so one empty check covers both. With 60 samples the p99 index is 59,
  // the same sample as the maximum.
  void report(benchmark::State &state, const std::string &name) {
    if (late_ns.empty()) return;
    std::sort(late_ns.begin(), late_ns.end());
    state.counters[name + "_p50_us"] = double(late_ns[late_ns.size() / 2]) / 1000.0;
    state.counters[name + "_p99_us"] = double(late_ns[late_ns.size() * 99 / 100]) / 1000.0;
    state.counters[name + "_max_us"] = double(late_ns.back()) / 1000.0;
    std::sort(gap_ns.begin(), gap_ns.end());
    state.counters[name + "_gap_p50_us"] = double(gap_ns[gap_ns.size() / 2]) / 1000.0;
    state.counters[name + "_gap_p99_us"] = double(gap_ns[gap_ns.size() * 99 / 100]) / 1000.0;
  }
};

Lateness g_fast, g_slow;
std::atomic<bool> g_timers_done{false};
uint32 g_fast_id = 0, g_slow_id = 0;
int64_t g_end_ns = 0;

int32 on_timer(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  // A cancelled timer also calls back; that is not a firing and must not enter the samples.
  if (errcode == MSG_CANCELLED) return 0;
  int64_t at = now_ns();
  (msgid == g_fast_id ? g_fast : g_slow).fire(at);
  // Whichever timer first fires at or past the end stops both, after its own firing is recorded.
  // The flag is set last, so a benchmark that sees it finds both cancels already issued.
  if (at >= g_end_ns && !g_timers_done) {
    em_cancel_timer(g_fast_id);
    em_cancel_timer(g_slow_id);
    g_timers_done = true;
  }
  return 0;
}

int32 arm_timers(void *block) {
  g_end_ns = now_ns() + int64_t(timer_seconds()) * 1000000000;
  // Assigning a fresh Lateness also clears the samples of an earlier run. The start time is taken
  // before the timer is armed, so the arming delay counts as lateness.
  g_fast = Lateness{10000000, now_ns()};
  g_slow = Lateness{1000000000, now_ns()};
  em_start_timer(on_timer, -1, 10, 0, nullptr, &g_fast_id);
  em_start_timer(on_timer, -1, 1000, 0, nullptr, &g_slow_id);
  em_call_done(static_cast<EM_CALL_BLOCK *>(block), 0);
  return 0;
}

int32 read_done(void *block) {
  em_call_done(static_cast<EM_CALL_BLOCK *>(block), g_timers_done ? 1 : 0);
  return 0;
}

void BM_em_timer_lateness(benchmark::State &state) {
  start_loop();
  for (auto _ : state) {
    g_timers_done = false;
    EM_CALL_BLOCK block{};
    em_post_function(arm_timers, &block);
    for (;;) {
      // Polling ten times a second keeps the extra load on the loop small. The row's own time is
      // therefore coarse by up to about 100 ms; the results are in the counters.
      usleep(100000);
      EM_CALL_BLOCK poll{};
      if (em_post_function(read_done, &poll) == 1) break;
    }
  }
  g_fast.report(state, "t10ms");
  g_slow.report(state, "t1000ms");
}
BENCHMARK(BM_em_timer_lateness)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

// The peer: one thread waiting on two timerfds with poll.
void BM_timerfd_lateness(benchmark::State &state) {
  for (auto _ : state) {
    Lateness fast, slow;
    int fd_fast = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    int fd_slow = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    // The first pair is the interval and the second the first expiry. Both are set because a zero
    // first expiry would leave the timer disarmed.
    itimerspec a{{0, 10000000}, {0, 10000000}}, b{{1, 0}, {1, 0}};
    fast = Lateness{10000000, now_ns()};
    timerfd_settime(fd_fast, 0, &a, nullptr);
    slow = Lateness{1000000000, now_ns()};
    timerfd_settime(fd_slow, 0, &b, nullptr);
    int64_t end = now_ns() + int64_t(timer_seconds()) * 1000000000;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd_fast;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd_fast, &ev);
    ev.data.fd = fd_slow;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd_slow, &ev);
    while (now_ns() < end) {
      epoll_event got[2];
      // The 100 ms limit lets the loop check the end time even when nothing fires. A failed wait
      // returns -1, and the loop below then does nothing.
      int n = epoll_wait(ep, got, 2, 100);
      int64_t at = now_ns();
      for (int i = 0; i < n; ++i) {
        uint64_t count = 0;
        if (read(got[i].data.fd, &count, sizeof count) != sizeof count) continue;
        // One read can report several expiries, and each is recorded at the same moment. If the
        // fast timer is first read at 31 ms with a count of 3, lateness is 21, 11 and 1 ms, and
        // the gaps are 21, -10 and -10 ms.
        for (uint64_t k = 0; k < count; ++k) (got[i].data.fd == fd_fast ? fast : slow).fire(at);
      }
    }
    epoll_ctl(ep, EPOLL_CTL_DEL, fd_fast, nullptr);
    epoll_ctl(ep, EPOLL_CTL_DEL, fd_slow, nullptr);
    close(ep);
    close(fd_fast);
    close(fd_slow);
    fast.report(state, "t10ms");
    slow.report(state, "t1000ms");
  }
}
BENCHMARK(BM_timerfd_lateness)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

std::string bench_dir() {
  static std::string dir = [] {
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal.
    char templ[] = "/tmp/lumeo_bench_taskman_XXXXXX";
    const char *made = mkdtemp(templ);
    if (made == nullptr) abort();
    return std::string(made);
  }();
  return dir;
}

void BM_settings_change_60_keys(benchmark::State &state) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  em_set_system_path(bench_dir().c_str());
  em_settings_initialize();
  for (int i = 0; i < 60; ++i) em_settings_set_int_item(("system.key_" + std::to_string(i)).c_str(), i * 1000);
  int32 n = 0;
  // The value differs from the stored one every time: key_30 starts at 30000 and the first write
  // is 1, so no iteration sets an unchanged value.
  for (auto _ : state) em_settings_set_int_item("system.key_30", ++n);
  em_settings_uninitialize();
}
BENCHMARK(BM_settings_change_60_keys)->UseRealTime();

// The bare steps of one safe save of the same bytes: write a temporary, flush, rename, flush the folder.
void BM_physical_replace_60_lines(benchmark::State &state) {
  std::string body;
  for (int i = 0; i < 60; ++i) body += "system.key_" + std::to_string(i) + "=" + std::to_string(i * 1000) + "\n";
  std::string target = bench_dir() + "/raw.cfg", tmp = target + ".tmp";
  for (auto _ : state) {
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (write(fd, body.data(), body.size()) != ssize_t(body.size())) abort();
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. The folder's fsync below then makes the rename itself durable.
    fsync(fd);
    close(fd);
    rename(tmp.c_str(), target.c_str());
    int dir = open(bench_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(dir);
    close(dir);
  }
}
BENCHMARK(BM_physical_replace_60_lines)->UseRealTime();

#ifdef LUMEO_BENCH_SQLITE
void BM_sqlite_update_full_sync(benchmark::State &state) {
  sqlite3 *db = nullptr;
  std::string path = bench_dir() + "/settings.db";
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS s(k TEXT PRIMARY KEY, v TEXT);", nullptr,
               nullptr, nullptr);
  for (int i = 0; i < 60; ++i) {
    std::string sql = "INSERT OR REPLACE INTO s VALUES('system.key_" + std::to_string(i) + "','" +
                      std::to_string(i * 1000) + "');";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_stmt *stmt = nullptr;
  // No transaction is opened around the update, so each step commits on its own and pays for its
  // own flush.
  sqlite3_prepare_v2(db, "UPDATE s SET v=?1 WHERE k='system.key_30';", -1, &stmt, nullptr);
  int n = 0;
  for (auto _ : state) {
    sqlite3_bind_int(stmt, 1, ++n);
    sqlite3_step(stmt);
    // A stepped statement must be reset before it can be bound again in the next iteration.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_sqlite_update_full_sync)->UseRealTime();
#endif

// ---- The download list's running table and scheduler pass ----

// Sixteen running slots, rewritten by a writer thread while the benchmark thread reads one.
struct RunningTableLoad {
  ECM_TASK_RECORD records[DT_RUNNING_SLOTS] = {};
  DT_TASK tasks[DT_RUNNING_SLOTS] = {};
  std::atomic<bool> stop{false};
  std::thread writer;
  RunningTableLoad() {
    dt_init_running_table();
    dt_set_max_running_task_num(DT_RUNNING_SLOTS);
    for (uint32 i = 0; i < DT_RUNNING_SLOTS; ++i) {
      records[i]._task_id = i + 1;
      records[i]._file_size = 1000;
      tasks[i]._record = &records[i];
      dt_add_running_task(&tasks[i], i + 1);
    }
    // The writer starts only after the table is filled, because it copies the slots once and from
    // then on changes nothing but the downloaded size.
    writer = std::thread([this] {
      DT_RUNNING_SLOT slots[DT_RUNNING_SLOTS];
      dt_copy_running_table(slots);
      for (uint64 k = 0; !stop.load(std::memory_order_relaxed); ++k) {
        for (DT_RUNNING_SLOT &s : slots) s._status._downloaded_size = k;
        dt_write_running_table(slots);
      }
    });
  }
  ~RunningTableLoad() {
    // The writer is joined before the table is cleared; otherwise it could write its old slots
    // back afterwards.
    stop = true;
    writer.join();
    dt_init_running_table();
  }
};

void BM_running_status_read(benchmark::State &state) {
  RunningTableLoad load;
  ECM_RUNNING_STATUS out;
  uint64 busy = 0;
  for (auto _ : state) {
    // A failed read is counted and not retried, so reads/s includes the busy ones.
    if (dt_get_running_task(7, &out) != SUCCESS) ++busy;
    benchmark::DoNotOptimize(out);
  }
  state.counters["busy"] = double(busy);
  state.counters["reads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_running_status_read)->UseRealTime();

void BM_mutex_guarded_16_slots_read(benchmark::State &state) {
  std::mutex lock;
  ECM_RUNNING_STATUS slots[DT_RUNNING_SLOTS] = {};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    ECM_RUNNING_STATUS copy[DT_RUNNING_SLOTS] = {};
    for (uint64 k = 0; !stop.load(std::memory_order_relaxed); ++k) {
      // The copy is filled before the lock is taken, so the reader waits at most for the memcpy.
      for (ECM_RUNNING_STATUS &s : copy) s._downloaded_size = k;
      std::lock_guard<std::mutex> guard(lock);
      memcpy(slots, copy, sizeof slots);
    }
  });
  ECM_RUNNING_STATUS out;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> guard(lock);
      out = slots[6];
    }
    benchmark::DoNotOptimize(out);
  }
  stop = true;
  writer.join();
  state.counters["reads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_mutex_guarded_16_slots_read)->UseRealTime();

// An engine that runs every task and reports a growing downloaded size.
std::atomic<uint32> g_bench_handles{0};
std::atomic<uint64> g_bench_downloaded{0};

int32 bench_running(void) { return 1; }

template <class... A>
void bench_ignore(A &&...) {}

// The args parameter arrives with its parentheses, so it turns bench_ignore into a call. An entry
// foo with (uint32 id) and (id) becomes bench_foo(uint32 id), which ignores id and returns
// SUCCESS.
#define BENCH_ENTRY(name, params, args) \
  int32 bench_##name params {          \
    bench_ignore args;                  \
    return SUCCESS;                     \
  }
EM_EC_FORWARDED_CALLS(BENCH_ENTRY)
EM_EC_STARTING_CALLS(BENCH_ENTRY)
#undef BENCH_ENTRY
int32 bench_create(const char *, uint32, const char *, uint32, const char *, uint32, const char *, uint32,
                   const char *, uint32, uint32 *task_id) {
  *task_id = ++g_bench_handles;
  return SUCCESS;
}
int32 bench_info(uint32, EC_TASK_INFO *info) {
  memset(info, 0, sizeof *info);
  info->_words[EC_INFO_STATE] = EC_TASK_RUNNING;
  // The size is 1 TiB; at 4096 bytes a pass it would take 268,435,456 passes to reach, so the
  // tasks stay unfinished throughout the run.
  ec_info_set_u64(info, EC_INFO_FILE_SIZE, 1ull << 40);
  ec_info_set_u64(info, EC_INFO_DOWNLOADED, g_bench_downloaded.load());
  return SUCCESS;
}

void BM_scheduler_pass_16_running_10000_listed(benchmark::State &state) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  char home[] = "/tmp/lumeo-bench-list-XXXXXX";
  if (mkdtemp(home) == nullptr) abort();
  em_set_system_path(home);
  em_settings_initialize();
  em_settings_set_str_item("system.download_path", home);
  EM_EC_TABLE table{};
#define BENCH_FILL(name, params, args) table.name = bench_##name;
  EM_EC_FORWARDED_CALLS(BENCH_FILL)
  EM_EC_STARTING_CALLS(BENCH_FILL)
#undef BENCH_FILL
  table.check_running = bench_running;
  table.create_continue_task_by_url = bench_create;
  table.get_task_info = bench_info;
  em_set_ec_table(&table);
  em_engine_reset();
  em_notify_init_network(0, 0, 0);
  dt_init_slabs();
  dt_init();
  dt_set_max_running_task_num(DT_RUNNING_SLOTS);
  std::vector<uint32> ids;
  for (int i = 0; i < 10000; ++i) {
    std::string url = "http://127.0.0.1/file" + std::to_string(i) + ".bin";
    ECM_CREATE_TASK_PARAM p{};
    p._type = 0;
    p._url = url.data();
    p._url_len = uint32(url.size());
    // Tasks are created paused, so the 10,000 are only listed; the first DT_RUNNING_SLOTS of them
    // are started explicitly after the save below.
    p._create_paused = 1;
    uint32 id = 0;
    if (dt_create_task_impl(&p, &id, FALSE, FALSE) == SUCCESS) ids.push_back(id);
  }
  dt_save_tasks();
  for (uint32 i = 0; i < DT_RUNNING_SLOTS && i < ids.size(); ++i) dt_start_task_impl(dt_get_task_from_map(ids[i]));
  for (auto _ : state) {
    // Each pass sees a new downloaded size, so the running tasks always have progress to take in.
    g_bench_downloaded += 4096;
    dt_update_running_task();
    dt_clear_dead_task();
    dt_save_running_tasks(FALSE);
    dt_save_order_list();
    dt_save_tasks();
  }
  // Both counts are read before dt_clear and show what was really listed and running, even if some
  // creates failed.
  state.counters["listed"] = double(dt_get_task_num_in_map());
  state.counters["running"] = double(dt_get_running_task_num());
  dt_clear();
  dt_uninit();
  dt_uninit_slabs();
  // The table is a local of this function, so it is unregistered before it goes out of scope.
  em_set_ec_table(nullptr);
  em_settings_uninitialize();
  std::string cleanup = std::string("rm -rf '") + home + "'";
  if (system(cleanup.c_str()) != 0) abort();
}
BENCHMARK(BM_scheduler_pass_16_running_10000_listed)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
