// Pure VOD tasks through the task manager's interface, the real engine fetching a sparse file from
// nginx on 127.0.0.1: 0x20000-byte reads of the whole file through ecm_read_vod_file (MB/s, wall
// and CPU seconds) beside curl -o /dev/null of the same URL; the time to the first 0x20000 bytes
// of a new task beside curl's time to its first byte; and the longest wait of a second thread's
// ecm_get_task_info while reads run (they share the task manager's post lock) beside the longest
// round trip of a bare condition-variable ping-pong. No figure is checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "big_file_world.h"
#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/vdm_data_buffer.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "sparse_nginx.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/em_ec_adapter.h"
#include "taskman/em_engine.h"
#include "taskman_world.h"
#include "timed_rounds.h"

namespace {

constexpr uint64 kRead = 0x20000;
using Clock = std::chrono::steady_clock;

using World = BigFileWorld;

World &world() { return big_file_world([](const std::string &home) { return start_taskman_on_real_engine(home); }); }

ECM_TASK_ID create_task() {
  World &w = world();
  ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(&w.url);
  ECM_TASK_ID id = 0;
  return ecm_create_vod_task(&p, &id) == SUCCESS ? id : 0;
}

// A player's read: asked again while the data is not there yet.
int32 read_waiting(ECM_TASK_ID id, uint64 pos, uint64 len, char *out) {
  int32 ret;
  while ((ret = ecm_read_vod_file(id, pos, len, out, 500)) == VDM_ERR_READ_TIMEOUT || ret == VDM_ERR_BAD_READ) {
  }
  return ret;
}

// Every 0x20000-byte piece of the file in order; false at the first failed read.
bool read_whole(ECM_TASK_ID id, char *buf) {
  const uint64 size = world().server->size;
  for (uint64 pos = 0; pos < size; pos += kRead) {
    if (read_waiting(id, pos, std::min(kRead, size - pos), buf) != SUCCESS) return false;
  }
  return true;
}

void BM_pure_vod_read_whole_file(benchmark::State &state) {
  std::vector<char> buf(kRead);
  whole_file_rounds(state, world(), RUSAGE_SELF, [&]() -> const char * {
    ECM_TASK_ID id = create_task();
    if (id == 0) return "create failed";
    bool ok = read_whole(id, buf.data());
    ecm_stop_vod_task(id);
    return ok ? nullptr : "read failed";
  });
}
BENCHMARK(BM_pure_vod_read_whole_file)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_curl_whole_file(benchmark::State &state) {
  const std::string cmd = "curl -s -o /dev/null '" + world().url + "'";
  whole_file_rounds(state, world(), RUSAGE_CHILDREN,
                    [&]() -> const char * { return system(cmd.c_str()) == 0 ? nullptr : "curl failed"; });
}
BENCHMARK(BM_curl_whole_file)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_pure_vod_first_read(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx or task manager");
  std::vector<char> buf(kRead);
  for (auto _ : state) {
    ECM_TASK_ID id = create_task();
    if (id == 0) return state.SkipWithError("create failed");
    if (read_waiting(id, 0, kRead, buf.data()) != SUCCESS) state.SkipWithError("read failed");
    state.PauseTiming();
    ecm_stop_vod_task(id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_pure_vod_first_read)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// curl's own time to the first byte, from its -w report.
void BM_curl_first_byte(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx");
  const std::string cmd = "curl -s -r 0-131071 -o /dev/null -w '%{time_starttransfer}' '" + w.url + "'";
  double total = 0;
  for (auto _ : state) {
    FILE *f = popen(cmd.c_str(), "r");
    double ttfb = 0;
    if (f == nullptr || fscanf(f, "%lf", &ttfb) != 1) state.SkipWithError("curl failed");
    if (f != nullptr) pclose(f);
    state.SetIterationTime(ttfb);
    total += ttfb;
  }
  state.counters["ttfb_ms"] = 1000 * total / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_curl_first_byte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The longest answer of ecm_get_task_info on another thread while this one reads the whole file.
void BM_task_info_wait_during_reads(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx or task manager");
  std::vector<char> buf(kRead);
  for (auto _ : state) {
    ECM_TASK_ID id = create_task();
    if (id == 0) return state.SkipWithError("create failed");
    std::atomic<bool> done{false};
    double longest_us = 0;
    uint64 calls = 0;
    std::thread asker([&] {
      while (!done.load()) {
        ECM_TASK_INFO info;
        const auto t0 = Clock::now();
        ecm_get_task_info(id, &info);
        longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        ++calls;
      }
    });
    read_whole(id, buf.data());
    done = true;
    asker.join();
    ecm_stop_vod_task(id);
    state.counters["longest_wait_us"] = longest_us;
    state.counters["info_calls"] = double(calls);
  }
}
BENCHMARK(BM_task_info_wait_during_reads)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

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
  double longest_us = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::unique_lock<std::mutex> lock(m);
    ++asked;
    cv.notify_all();
    cv.wait(lock, [&] { return answered == asked; });
    longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  {
    std::lock_guard<std::mutex> lock(m);
    stop = true;
  }
  cv.notify_all();
  answerer.join();
  state.counters["longest_wait_us"] = longest_us;
}
BENCHMARK(BM_condvar_ping_pong_longest)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
