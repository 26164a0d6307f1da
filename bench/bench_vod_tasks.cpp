// VOD tasks through the task manager's interface, the real engine fetching a sparse file from
// nginx on 127.0.0.1, both kinds: pure (in the engine's memory) and VOD-cache (a download-list task
// written into the cache folder, cleared after each play). 0x20000-byte reads of the whole file
// through ecm_read_vod_file (MB/s, wall and CPU seconds) beside curl -o /dev/null of the same URL;
// the time to the first 0x20000 bytes of a new task beside curl's time to its first byte; and the
// longest wait of a second thread's ecm_get_task_info while reads run (they share the task
// manager's post lock) beside the longest round trip of a bare condition-variable ping-pong.
// No figure is checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "big_file_world.h"
#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/vod/vdm_data_buffer.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "sparse_nginx.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman_world.h"
#include "timed_rounds.h"

namespace {

constexpr uint64 kRead = 0x20000;
using Clock = std::chrono::steady_clock;

using World = BigFileWorld;

std::string cache_folder(const std::string &home) { return home + "/ZRDownload/"; }

// As the application starts: the download folder is the VOD cache folder; the list loaded.
bool start_with_cache_folder(const std::string &home) {
  if (!start_taskman_on_real_engine(home)) return false;
  const std::string folder = cache_folder(home);
  std::filesystem::create_directories(folder);
  if (ecm_set_download_path(folder.c_str(), uint32(folder.size())) != SUCCESS) return false;
  if (ecm_set_vod_cache_path(folder.c_str(), uint32(folder.size())) != SUCCESS) return false;
  for (;;) {
    ECM_TASK_ID ids[1];
    uint32 count = 1;
    if (ecm_get_all_task_ids(ids, &count) == SUCCESS) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

World &world() { return big_file_world(start_with_cache_folder); }

enum class Kind { kPure, kCache };

ECM_TASK_ID create_task(Kind kind) {
  World &w = world();
  ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(&w.url);
  p._is_no_disk = kind == Kind::kPure ? 1 : 0;
  ECM_TASK_ID id = 0;
  return ecm_create_vod_task(&p, &id) == SUCCESS ? id : 0;
}

bool cache_folder_empty() {
  std::error_code ec;
  return std::filesystem::is_empty(cache_folder(world().home.path()), ec);
}

void one_round_in_seconds(benchmark::internal::Benchmark *b) {
  b->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
}
void twenty_rounds_in_ms(benchmark::internal::Benchmark *b) {
  b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
}

// After a play has stopped: a VOD-cache task is cleared with its files once it is idle, so the next
// play starts afresh.
void clear_task(ECM_TASK_ID id, Kind kind) {
  if (kind == Kind::kPure) return;
  for (;;) {
    ECM_RUNNING_STATUS status{};
    ECM_TASK_INFO info{};
    const bool idle = ecm_get_task_running_status(id, &status) == DT_TASK_NOT_FOUND &&
                      ecm_get_task_info(id, &info) == SUCCESS && info._state != ECM_TASK_RUNNING &&
                      info._state != ECM_TASK_WAITING && dt_are_background_deletes_done();
    if (idle) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ecm_clear_vod_cache();
  for (;;) {
    ECM_TASK_INFO info{};
    if (ecm_get_task_info(id, &info) != SUCCESS && dt_are_background_deletes_done() && cache_folder_empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool size_unknown(ECM_TASK_ID id) {
  ECM_TASK_INFO info{};
  return ecm_get_task_info(id, &info) == SUCCESS && info._file_size == 0;
}

// Seconds the reads of this thread have spent waiting for the size.
thread_local double t_size_wait_s = 0;

// A player's read: asked again while the data is not there yet, and while a download-list task's
// size is still unknown to the list (a read past the size it knows is refused until then).
int32 read_waiting(ECM_TASK_ID id, uint64 pos, uint64 len, char *out) {
  const auto t0 = Clock::now();
  bool waited = false;
  for (;;) {
    const int32 ret = ecm_read_vod_file(id, pos, len, out, 500);
    if (ret == VDM_ERR_READ_TIMEOUT || ret == VDM_ERR_BAD_READ) continue;
    if (ret != INVALID_ARGUMENT || !size_unknown(id)) {
      if (waited) t_size_wait_s += std::chrono::duration<double>(Clock::now() - t0).count();
      return ret;
    }
    waited = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every 0x20000-byte piece of the file in order; false at the first failed read.
bool read_whole(ECM_TASK_ID id, char *buf) {
  const uint64 size = world().server->size;
  for (uint64 pos = 0; pos < size; pos += kRead) {
    if (read_waiting(id, pos, std::min(kRead, size - pos), buf) != SUCCESS) return false;
  }
  return true;
}

void BM_vod_read_whole_file(benchmark::State &state, Kind kind) {
  std::vector<char> buf(kRead);
  ECM_TASK_ID id = 0;
  t_size_wait_s = 0;
  whole_file_rounds(state, world(), RUSAGE_SELF, [&]() -> const char * {
    id = create_task(kind);
    if (id == 0) return "create failed";
    bool ok = read_whole(id, buf.data());
    ecm_stop_vod_task(id);
    return ok ? nullptr : "read failed";
  });
  if (id != 0) clear_task(id, kind);
  state.counters["size_wait_s"] = t_size_wait_s;
}
BENCHMARK_CAPTURE(BM_vod_read_whole_file, pure, Kind::kPure)->Apply(one_round_in_seconds);
BENCHMARK_CAPTURE(BM_vod_read_whole_file, cache, Kind::kCache)->Apply(one_round_in_seconds);

void BM_curl_whole_file(benchmark::State &state) {
  const std::string cmd = "curl -s -o /dev/null '" + world().url + "'";
  whole_file_rounds(state, world(), RUSAGE_CHILDREN,
                    [&]() -> const char * { return system(cmd.c_str()) == 0 ? nullptr : "curl failed"; });
}
BENCHMARK(BM_curl_whole_file)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_vod_first_read(benchmark::State &state, Kind kind) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx or task manager");
  std::vector<char> buf(kRead);
  double cpu = 0;
  for (auto _ : state) {
    const double cpu0 = bench_figures::cpu_seconds(RUSAGE_SELF);
    ECM_TASK_ID id = create_task(kind);
    if (id == 0) return state.SkipWithError("create failed");
    if (read_waiting(id, 0, kRead, buf.data()) != SUCCESS) state.SkipWithError("read failed");
    cpu += bench_figures::cpu_seconds(RUSAGE_SELF) - cpu0;
    state.PauseTiming();
    ecm_stop_vod_task(id);
    clear_task(id, kind);
    state.ResumeTiming();
  }
  state.counters["cpu_ms"] = 1000 * cpu / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK_CAPTURE(BM_vod_first_read, pure, Kind::kPure)->Apply(twenty_rounds_in_ms);
BENCHMARK_CAPTURE(BM_vod_first_read, cache, Kind::kCache)->Apply(twenty_rounds_in_ms);

// curl's own time to the first byte, from its -w report.
void BM_curl_first_byte(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx");
  const std::string cmd = "curl -s -r 0-131071 -o /dev/null -w '%{time_starttransfer}' '" + w.url + "'";
  double total = 0;
  const double cpu0 = bench_figures::cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    FILE *f = popen(cmd.c_str(), "r");
    double ttfb = 0;
    if (f == nullptr || fscanf(f, "%lf", &ttfb) != 1) state.SkipWithError("curl failed");
    if (f != nullptr) pclose(f);
    state.SetIterationTime(ttfb);
    total += ttfb;
  }
  state.counters["ttfb_ms"] = 1000 * total / double(std::max<int64_t>(1, state.iterations()));
  // The whole command's CPU, start-up included.
  state.counters["cpu_ms"] =
      1000 * (bench_figures::cpu_seconds(RUSAGE_CHILDREN) - cpu0) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_curl_first_byte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The longest answer of ecm_get_task_info on another thread while this one reads the whole file.
void BM_task_info_wait_during_reads(benchmark::State &state, Kind kind) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx or task manager");
  std::vector<char> buf(kRead);
  for (auto _ : state) {
    ECM_TASK_ID id = create_task(kind);
    if (id == 0) return state.SkipWithError("create failed");
    std::atomic<bool> done{false};
    std::vector<double> waits_us;
    waits_us.reserve(1 << 22);
    std::thread asker([&] {
      while (!done.load()) {
        ECM_TASK_INFO info;
        const auto t0 = Clock::now();
        ecm_get_task_info(id, &info);
        waits_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
    read_whole(id, buf.data());
    done = true;
    asker.join();
    ecm_stop_vod_task(id);
    clear_task(id, kind);
    std::sort(waits_us.begin(), waits_us.end());
    state.counters["longest_wait_us"] = waits_us.empty() ? 0 : waits_us.back();
    state.counters["p99_wait_us"] = waits_us.empty() ? 0 : waits_us[waits_us.size() * 99 / 100];
    state.counters["info_calls"] = double(waits_us.size());
  }
}
BENCHMARK_CAPTURE(BM_task_info_wait_during_reads, pure, Kind::kPure)->Apply(one_round_in_seconds);
BENCHMARK_CAPTURE(BM_task_info_wait_during_reads, cache, Kind::kCache)->Apply(one_round_in_seconds);

// The same longest wait for a bare ping-pong of two threads over one mutex and condition variable.
void BM_condvar_ping_pong_longest(benchmark::State &state) {
  std::mutex m;
  std::condition_variable cv;
  uint64 asked = 0, answered = 0;
  bool stop = false;
  std::thread answerer([&] {
    std::unique_lock<std::mutex> lock(m);
    while (!stop) {
      cv.wait(lock, [&] { return stop || asked != answered; });
      answered = asked;
      cv.notify_all();
    }
  });
  std::vector<double> waits_us;
  waits_us.reserve(1 << 22);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::unique_lock<std::mutex> lock(m);
    ++asked;
    cv.notify_all();
    cv.wait(lock, [&] { return answered == asked; });
    if (waits_us.size() < waits_us.capacity()) {
      waits_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  {
    std::lock_guard<std::mutex> lock(m);
    stop = true;
  }
  cv.notify_all();
  answerer.join();
  std::sort(waits_us.begin(), waits_us.end());
  state.counters["longest_wait_us"] = waits_us.empty() ? 0 : waits_us.back();
  state.counters["p99_wait_us"] = waits_us.empty() ? 0 : waits_us[waits_us.size() * 99 / 100];
}
BENCHMARK(BM_condvar_ping_pong_longest)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
