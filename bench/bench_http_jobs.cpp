// 100 get-files of 100 KB from nginx on 127.0.0.1 through ecm_http_get_file, one after another
// and eight in flight, beside curl -o of the same URLs one by one and curl --parallel with eight
// at once: wall and CPU seconds of each row. No figure is checked.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>

#include "bench_figures.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/nginx_server.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/ecm_http.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_startup.h"
#include "taskman_world.h"
#include "timed_rounds.h"

namespace {

// Runs the same batch of downloads through the task manager and through curl, against one nginx
// and one output directory set up on first use. The task manager rows go through get_files, which
// starts jobs while fewer than the given width are running and sleeps on a condition variable
// until on_get_file reports one finished. The curl rows build a single command line beforehand and
// run it as a child process. All rows hand their round to rounds, which passes on whether the
// setup succeeded and whose CPU time to count.
constexpr int kFiles = 100;
using Clock = std::chrono::steady_clock;

struct World {
  lumeo_test::TempDir root, home, out;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  bool ready = false;
};

World &world() {
  static World w;
  // Set before the setup is tried, so a failed setup is not repeated; ready then stays false and
  // tells the benchmarks.
  static bool made = false;
  if (made) return w;
  made = true;
  if (!lumeo_test::nginx_available()) return w;
  w.root.write("f.bin", std::string(100 * 1024, 'x'));
  lumeo_test::NginxOptions options;
  options.root = w.root.path();
  w.nginx = std::make_unique<lumeo_test::NginxServer>(options);
  if (!w.nginx->ok()) return w;
  w.ready = start_taskman_on_real_engine(w.home.path());
  return w;
}

// Jobs in flight and failures, told by the owners' event 5.
struct Flight {
  std::mutex lock;
  std::condition_variable changed;
  // Both are guarded by lock.
  int running = 0, failed = 0;
};

// Events other than the finish are ignored, so each job lowers the count once.
void on_get_file(const MINI_HTTP_CALLBACK_PARAM *param) {
  if (param->_type != MINI_HTTP_EVENT_FINISHED) return;
  Flight *f = static_cast<Flight *>(param->_user_data);
  std::lock_guard<std::mutex> guard(f->lock);
  --f->running;
  if (param->_result != 0) ++f->failed;
  // Notified with the lock held: Flight lives on get_files' stack, and the waiter cannot return
  // and end its life before the guard lets go.
  f->changed.notify_all();
}

// kFiles get-files with at most `width` in flight; false when any failed.
bool get_files(int width) {
  World &w = world();
  const std::string url = w.nginx->url("/f.bin");
  Flight flight;
  for (int i = 0; i < kFiles; ++i) {
    {
      // The lock covers only the wait and the count; it is free again before the job starts, so a
      // callback can take it.
      std::unique_lock<std::mutex> guard(flight.lock);
      flight.changed.wait(guard, [&] { return flight.running < width; });
      // Counted before the job starts, so one that finishes before the call returns cannot take
      // the count below zero.
      ++flight.running;
    }
    ECM_HTTP_GET_FILE_PARAM p;
    memset(&p, 0, sizeof p);
    p._url = const_cast<char *>(url.data());
    p._url_len = uint32(url.size());
    snprintf(p._file_path, sizeof p._file_path, "%s", w.out.path().c_str());
    p._file_path_len = uint32(strlen(p._file_path));
    // The index gives each job its own file name; snprintf's return value is the length.
    p._file_name_len = uint32(snprintf(p._file_name, sizeof p._file_name, "f%d.bin", i));
    p._callback = on_get_file;
    p._user_data = &flight;
    uint32 id = 0;
    // A job that did not start gives its place back here; otherwise the final wait would not end.
    if (ecm_http_get_file(&p, &id) != SUCCESS) {
      std::lock_guard<std::mutex> guard(flight.lock);
      --flight.running;
      ++flight.failed;
    }
  }
  std::unique_lock<std::mutex> guard(flight.lock);
  // Waits for the last job even after a failure, because the callbacks hold a pointer to flight
  // and the URL is a local too.
  flight.changed.wait(guard, [&] { return flight.running == 0; });
  return flight.failed == 0;
}

template <class Round>
void rounds(benchmark::State &state, int who, Round round) {
  // Turns the round's true or false into what timed_rounds takes: null for success, otherwise the
  // error text.
  timed_rounds(state, world().ready, who, [&]() -> const char * { return round() ? nullptr : "a download failed"; });
}

// With a width of 1 each job waits until the one before has finished.
void BM_get_files_sequential(benchmark::State &state) { rounds(state, RUSAGE_SELF, [] { return get_files(1); }); }
BENCHMARK(BM_get_files_sequential)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_get_files_eight_in_flight(benchmark::State &state) {
  rounds(state, RUSAGE_SELF, [] { return get_files(8); });
}
BENCHMARK(BM_get_files_eight_in_flight)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The curl command for all files: -o per URL, in one process.
std::string curl_command(const char *options) {
  World &w = world();
  std::string cmd = std::string("curl -s ") + options;
  for (int i = 0; i < kFiles; ++i) {
    // Every URL needs its own -o. The c prefix keeps these files apart from the f files of
    // get_files.
    cmd += " -o '" + w.out.path() + "/c" + std::to_string(i) + ".bin' '" + w.nginx->url("/f.bin") + "'";
  }
  return cmd;
}

void BM_curl_sequential(benchmark::State &state) {
  // Built outside the rounds, so assembling the string is not timed.
  const std::string cmd = curl_command("");
  // system() returns after the command has ended and been waited for, so its CPU time is already
  // in RUSAGE_CHILDREN.
  rounds(state, RUSAGE_CHILDREN, [&] { return system(cmd.c_str()) == 0; });
}
BENCHMARK(BM_curl_sequential)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_curl_parallel_eight(benchmark::State &state) {
  const std::string cmd = curl_command("--no-progress-meter --parallel --parallel-max 8");
  rounds(state, RUSAGE_CHILDREN, [&] { return system(cmd.c_str()) == 0; });
}
BENCHMARK(BM_curl_parallel_eight)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
