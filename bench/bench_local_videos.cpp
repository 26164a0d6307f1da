// The saved-film list on the main thread, over the real task manager with the scripted engine:
// - the refresh's reads of 200 films of 4 parts each (one blocking call per part), beside the 800
//   bare task-information reads it rests on, and the 16.7 ms of a frame at 60 Hz ("frame_ms");
// - the start-up's load and reconciliation of a list file of 200 such films (a third each stored
//   waiting, running and paused), beside the bare tree reads of the same 200 nodes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_delegate.h"
#include "catalogue/local/local_module.h"
#include "catalogue/local/local_task_records.h"
#include "fake_engine_task_manager.h"
#include "host/core/host_loop.h"
#include "local_films.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"

namespace {

constexpr int kFilms = 200;
constexpr int kParts = 4;
constexpr double kFrameNs = 1e9 / 60;

// The task manager with a scripted engine in a fresh folder, holding kFilms x kParts tasks. The
// network stays down: the tasks wait.
struct TaskManager {
  std::vector<LOCAL_DOWNLOAD_TASK_INFO> films;
  std::string home;
  TaskManager() {
    char folder[] = "/tmp/bench_local_XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    home = std::string(folder) + "/";
    bench_local::start_fake_engine_task_manager(home);
    films = bench_local::make_films(kFilms, kParts, false, "r");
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

void BM_RefreshStates(benchmark::State &state) {
  TaskManager &tm = task_manager();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_local::refresh_states(tm.films.data(), tm.films.size()));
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

// The task manager's films written to "<home>local_task_info.dat" in list order, stored waiting,
// running and paused in turn, and the framework up (the module's hidden timer widget needs it).
struct ListFile {
  std::string path;
  ListFile() {
    TaskManager &tm = task_manager();
    init_resource_path();
    g_home_path = tm.home.data();
    host_loop_init();
    auto *delegate = new bench_ui::BenchDelegate();
    if (!delegate->didFinishLaunchingWithOptions(nullptr)) abort();
    path = tm.home + LOCAL_TASK_FILE_NAME;
    int32 tree = 0;
    if (ecm_open_tree(path.c_str(), 1, &tree) != 0) abort();
    int32 stored = 0;
    for (LOCAL_DOWNLOAD_TASK_INFO film : tm.films) {
      film.state = stored;
      stored = (stored + 1) % 3;
      const std::vector<uint8> record = local_download_record(film);
      uint32 node = 0;
      if (ecm_create_node(tree, uint32(tree), LOCAL_DOWNLOAD_NODE_NAME, uint32(sizeof LOCAL_DOWNLOAD_NODE_NAME - 1),
                          record.data(), uint32(record.size()), &node) != 0) {
        abort();
      }
    }
    ecm_close_tree(tree);
  }
};

ListFile &list_file() {
  static ListFile f;
  return f;
}

// A module made and initialised on the file: its nodes loaded, each film's first part read and its
// stored state applied, the task manager's ids matched, the waiting films resumed. Nothing in the
// file changes, so every round meets the same file.
void BM_Reconcile200Films(benchmark::State &state) {
  list_file();
  size_t listed = 0;
  for (auto _ : state) {
    void *holder = nullptr;
    if (local_create(&holder) != 0) return state.SkipWithError("create");
    local_init(holder);
    state.PauseTiming();
    listed = (*static_cast<LOCAL_MODULE **>(holder))->tasks->size();
    local_uninit(holder);
    local_destroy(holder);
    state.ResumeTiming();
  }
  if (listed != size_t(kFilms)) state.SkipWithError(("listed " + std::to_string(listed)).c_str());
  state.counters["frame_ms"] = kFrameNs / 1e6;
}
BENCHMARK(BM_Reconcile200Films)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the tree calls of that load alone (open, the children counted then listed, each
// node's name, data length and data, close).
void BM_BareTreeReads200Nodes(benchmark::State &state) {
  const std::string &path = list_file().path;
  std::vector<uint8> data;
  uint32 read = 0;
  for (auto _ : state) {
    int32 tree = 0;
    if (ecm_open_tree(path.c_str(), 1, &tree) != 0) return state.SkipWithError("open");
    uint32 count = 0;
    ecm_get_node_children(tree, uint32(tree), nullptr, &count);
    std::vector<uint32> children(count);
    ecm_get_node_children(tree, uint32(tree), children.data(), &count);
    read = 0;
    for (uint32 child : children) {
      benchmark::DoNotOptimize(ecm_get_node_name(tree, child));
      uint32 length = 0;
      ecm_get_node_data(tree, child, nullptr, &length);
      data.resize(length);
      if (ecm_get_node_data(tree, child, data.data(), &length) == 0) ++read;
    }
    ecm_close_tree(tree);
  }
  if (read != uint32(kFilms)) state.SkipWithError(("read " + std::to_string(read)).c_str());
}
BENCHMARK(BM_BareTreeReads200Nodes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
