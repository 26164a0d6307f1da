// The saved-film list's refresh on the main thread: the state of 200 films of 4 parts each read
// from the task manager (one blocking call per part), beside the 800 bare task-information reads
// it rests on, and the 16.7 ms of a frame at 60 Hz (the "frame_ms" counter).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/local_module.h"
#include "fake_engine_task_manager.h"
#include "platform/platform_start.h"
#include "support/fake_engine.h"
#include "taskman/dt_internal.h"
#include "taskman/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/em_engine.h"
#include "taskman/em_startup.h"
#include "taskman/tree_manager.h"

namespace {

constexpr int kFilms = 200;
constexpr int kParts = 4;
constexpr double kFrameNs = 1e9 / 60;

// The task manager with a scripted engine in a fresh folder, holding kFilms x kParts tasks.
struct TaskManager {
  std::vector<LOCAL_DOWNLOAD_TASK_INFO> films;
  std::string home;
  TaskManager() {
    char folder[] = "/tmp/bench_local_XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    home = std::string(folder) + "/";
    bench_local::start_fake_engine_task_manager(home);
    for (int f = 0; f < kFilms; ++f) {
      LOCAL_DOWNLOAD_TASK_INFO info{};
      for (int p = 0; p < kParts; ++p) {
        const std::string url = "http://127.0.0.1:9/f" + std::to_string(f) + "p" + std::to_string(p) + ".mp4";
        ECM_CREATE_TASK_PARAM param{};
        param._type = ECM_TASK_URL;
        param._url = const_cast<char *>(url.c_str());
        param._url_len = uint32(url.size());
        ECM_TASK_ID id = 0;
        if (ecm_create_task(&param, &id) != 0) abort();
        info.parts.push_back(id);
      }
      info.key = info.parts[0];
      films.push_back(info);
    }
  }
  ~TaskManager() {
    bench_local::stop_fake_engine_task_manager();
    std::filesystem::remove_all(home);
  }
};

TaskManager &task_manager() {
  static TaskManager tm;
  return tm;
}

// The refresh's reads: every film's state recomputed from its parts, in list order.
void BM_RefreshStates(benchmark::State &state) {
  TaskManager &tm = task_manager();
  for (auto _ : state) {
    int32 unfinished = 0;
    for (LOCAL_DOWNLOAD_TASK_INFO &film : tm.films) {
      local_func_reset_download_task_status(&film);
      if (film.state != int32(ECM_TASK_SUCCESS)) ++unfinished;
    }
    benchmark::DoNotOptimize(unfinished);
  }
  state.counters["frame_ms"] = kFrameNs / 1e6;
}
BENCHMARK(BM_RefreshStates)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same 800 task-information reads with nothing around them.
void BM_BareInfoReads(benchmark::State &state) {
  TaskManager &tm = task_manager();
  for (auto _ : state) {
    for (const LOCAL_DOWNLOAD_TASK_INFO &film : tm.films) {
      for (uint32 id : film.parts) {
        ECM_TASK_INFO info{};
        benchmark::DoNotOptimize(ecm_get_task_download_info(id, &info));
      }
    }
  }
}
BENCHMARK(BM_BareInfoReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
