// The task manager's blocking call beside plain thread hand-overs (a mutex with a condition
// variable, an eventfd pair), and a settings change beside the bare file steps it needs and
// beside a one-row sqlite update with synchronous=FULL.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/sd_file.h"
#include "taskman/em_asyn_frame.h"
#include "taskman/em_settings.h"
#include "taskman/em_system_path.h"

#ifdef LUMEO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

int32 answer(void *block) {
  em_call_done(static_cast<EM_CALL_BLOCK *>(block), 1);
  return 0;
}

void start_loop() {
  static bool started = [] {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    return em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr) == SUCCESS;
  }();
  if (!started) abort();
}

void BM_em_post_function(benchmark::State &state) {
  start_loop();
  for (auto _ : state) {
    EM_CALL_BLOCK block{};
    benchmark::DoNotOptimize(em_post_function(answer, &block));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_em_post_function)->UseRealTime()->Threads(1)->Threads(8);

// The peer: one server thread answering requests under a mutex and two condition variables.
struct CondServer {
  std::mutex lock;
  std::condition_variable request, reply;
  std::mutex callers;  // one request in flight, as with the post lock
  bool pending = false, done = false, quit = false;
  std::thread thread{[this] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      request.wait(guard, [this] { return pending || quit; });
      if (quit) return;
      pending = false;
      done = true;
      reply.notify_one();
    }
  }};
  ~CondServer() {
    {
      std::lock_guard<std::mutex> guard(lock);
      quit = true;
    }
    request.notify_one();
    thread.join();
  }
  void call() {
    std::lock_guard<std::mutex> one(callers);
    std::unique_lock<std::mutex> guard(lock);
    pending = true;
    request.notify_one();
    reply.wait(guard, [this] { return done; });
    done = false;
  }
};

void BM_mutex_condvar_round_trip(benchmark::State &state) {
  static CondServer *server = new CondServer();
  for (auto _ : state) server->call();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_condvar_round_trip)->UseRealTime()->Threads(1)->Threads(8);

struct EventfdServer {
  int to = eventfd(0, EFD_CLOEXEC);
  int from = eventfd(0, EFD_CLOEXEC);
  std::mutex callers;
  std::thread thread{[this] {
    for (;;) {
      uint64_t v = 0;
      if (read(to, &v, sizeof v) != sizeof v || v > 1) return;
      v = 1;
      if (write(from, &v, sizeof v) != sizeof v) return;
    }
  }};
  void call() {
    std::lock_guard<std::mutex> one(callers);
    uint64_t v = 1;
    if (write(to, &v, sizeof v) != sizeof v) abort();
    if (read(from, &v, sizeof v) != sizeof v) abort();
  }
};

void BM_eventfd_round_trip(benchmark::State &state) {
  static EventfdServer *server = new EventfdServer();
  for (auto _ : state) server->call();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_eventfd_round_trip)->UseRealTime()->Threads(1)->Threads(8);

std::string bench_dir() {
  static std::string dir = [] {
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
  sqlite3_prepare_v2(db, "UPDATE s SET v=?1 WHERE k='system.key_30';", -1, &stmt, nullptr);
  int n = 0;
  for (auto _ : state) {
    sqlite3_bind_int(stmt, 1, ++n);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_sqlite_update_full_sync)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
