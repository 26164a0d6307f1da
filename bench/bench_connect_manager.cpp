// The connect manager's costs on scripted pipe kinds: one 2 s tick over 400 resources and 64
// working pipes spread over four tasks (us per tick of all four) beside a bare walk over the same
// list nodes (the floor); adding 10,000 server URLs of which half repeat (ns per add) beside
// std::unordered_set<std::string> inserts of the same texts; one task on one nginx file (real HTTP
// pipes, dispatcher and data manager): seconds until five pipes transfer and MB/s over at most
// 30 s, beside aria2c -x5 -s5 from the same nginx (which opens its connections at once), wall and
// CPU seconds for both. LUMEO_BENCH_CM_MB sets the file size (default 512).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/connect/cm_settings.h"
#include "engine/connect/connect_manager.h"
#include "engine/engine_links.h"
#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "bench_figures.h"
#include "support/cm_task.h"
#include "support/engine_start.h"
#include "support/fake_pipe_kind.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"

namespace {

constexpr int kManagers = 4;
constexpr int kResPerManager = 100;
constexpr uint32 kPipesPerManager = 16;
constexpr int kUrls = 10000;

struct Engine {
  // The resource limit is set before the connect manager module starts, and far above the 10,000
  // URLs added later, so it does not cut the adds short. The scripted pipe kinds go in last, after
  // the links are reset.
  Engine() {
    ec_os_init(nullptr);
    sd_set_net_type(NET_TYPE_WIFI);
    lumeo_test::start_engine_modules("range");
    settings_set_int_item("connect_manager.max_res_num", 1000000);
    init_connect_manager_module();
    engine_links_reset();
    lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_ALL);
  }
  ~Engine() {
    uninit_connect_manager_module();
    lumeo_test::stop_engine_modules("range");
    engine_links_reset();
  }
};

// Accepts every resource, so no add or pipe is turned down by the task's own check.
BOOL agree(DATA_MANAGER *, RESOURCE *) { return TRUE; }

std::string url(int m, int i) { return "http://s" + std::to_string(m) + "/" + std::to_string(i); }

// Four tasks with 100 servers each and 16 transferring pipes each.
struct Tasks {
  CONNECT_MANAGER cms[kManagers];
  // The first cm_create_pipes opens the pipes, the loop then marks them as downloading and gives
  // them speeds, and the second call lets each manager take in that state. The timed ticks
  // therefore start from working pipes and not from connecting ones.
  Tasks() {
    cm_set_normal_dispatch_pipe(kPipesPerManager);
    for (int m = 0; m < kManagers; ++m) {
      cm_init_connect_manager(&cms[m], nullptr, agree);
      for (int i = 0; i < kResPerManager; ++i) {
        const std::string u = url(m, i);
        cm_add_server_resource(&cms[m], -1, u.c_str(), uint32(u.size()), nullptr, 0, 0);
      }
      cm_create_pipes(&cms[m]);
    }
    for (lumeo_test::FakePipe *p : lumeo_test::FakePipeKind::get().pipes) {
      p->base._pipe_state = PIPE_DOWNLOADING;
      p->speed = 100000 + uint32(p->base._res->_level);
    }
    for (CONNECT_MANAGER &cm : cms) cm_create_pipes(&cm);
  }
  ~Tasks() {
    for (CONNECT_MANAGER &cm : cms) cm_uninit_connect_manager(&cm);
  }
};

void BM_CreatePipesTick(benchmark::State &state) {
  Engine engine;
  // Declared after the engine so that it is destroyed first: the managers must be uninitialised
  // while their module is still up.
  Tasks tasks;
  for (auto _ : state) {
    for (CONNECT_MANAGER &cm : tasks.cms) benchmark::DoNotOptimize(cm_create_pipes(&cm));
  }
  // With all four tasks at their limit this comes to 4 × 16 = 64; a lower figure means the tick
  // ran over fewer pipes than intended.
  uint32 pipes = 0;
  for (CONNECT_MANAGER &cm : tasks.cms) pipes += cm._cur_pipe_num;
  state.counters["pipes"] = pipes;
}
BENCHMARK(BM_CreatePipesTick)->Unit(benchmark::kMicrosecond);

// The floor: every node of the same lists visited once, reading the record it points at.
void BM_BareListWalk(benchmark::State &state) {
  Engine engine;
  Tasks tasks;
  for (auto _ : state) {
    uint64 sum = 0;
    for (CONNECT_MANAGER &cm : tasks.cms) {
      // Steps from one member to the next as if they were an array, both ends included. This
      // relies on the resource lists being declared side by side in CONNECT_MANAGER with nothing
      // of another type between them; the pipe lists below rely on the same.
      for (LIST *l = &cm._idle_server_res_list; l <= &cm._discard_peer_res_list; ++l) {
        for (LIST_NODE *n = LIST_BEGIN(*l); n != LIST_END(*l); n = LIST_NEXT(n))
          sum += static_cast<RESOURCE *>(LIST_VALUE(n))->_pipe_num;
      }
      for (LIST *l = &cm._connecting_server_pipe_list; l <= &cm._working_peer_pipe_list; ++l) {
        for (LIST_NODE *n = LIST_BEGIN(*l); n != LIST_END(*l); n = LIST_NEXT(n))
          sum += static_cast<DATA_PIPE *>(LIST_VALUE(n))->_speed;
      }
    }
    // Using the sum keeps the compiler from dropping the reads that the walk exists to time.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareListWalk)->Unit(benchmark::kMicrosecond);

std::vector<std::string> half_repeated_urls() {
  std::vector<std::string> out;
  for (int i = 0; i < kUrls; ++i) out.push_back("http://host" + std::to_string(i % 50) + "/file/" + std::to_string(i % (kUrls / 2)));
  return out;
}

void BM_AddServerUrls(benchmark::State &state) {
  Engine engine;
  const std::vector<std::string> urls = half_repeated_urls();
  for (auto _ : state) {
    state.PauseTiming();
    // A new manager for each iteration, since in a used one every URL would already be known and
    // all adds would be repeats.
    auto cm = std::make_unique<CONNECT_MANAGER>();
    cm_init_connect_manager(cm.get(), nullptr, agree);
    state.ResumeTiming();
    for (const std::string &u : urls) cm_add_server_resource(cm.get(), -1, u.c_str(), uint32(u.size()), nullptr, 0, 0);
    state.PauseTiming();
    cm_uninit_connect_manager(cm.get());
    // The recorded calls would otherwise pile up from one iteration to the next.
    lumeo_test::FakePipeKind::get().calls.clear();
    state.ResumeTiming();
  }
  // The inverted rate is seconds per add: an iteration of 2 ms over 10,000 adds gives 2e-7, which
  // the console prints as 200n.
  state.counters["ns_per_add"] = benchmark::Counter(double(kUrls), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddServerUrls)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetInserts(benchmark::State &state) {
  const std::vector<std::string> urls = half_repeated_urls();
  for (auto _ : state) {
    // Built and freed inside the timed loop, so this figure includes releasing the 5,000 strings,
    // while the manager's teardown above is not timed.
    std::unordered_set<std::string> set;
    for (const std::string &u : urls) set.insert(u);
    benchmark::DoNotOptimize(set.size());
  }
  state.counters["ns_per_add"] = benchmark::Counter(double(kUrls), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnorderedSetInserts)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;
constexpr double kMaxSeconds = 30;

struct NginxFile {
  lumeo_test::TempDir root;
  // Megabytes become bytes by the shift: the default 512 gives 536,870,912. The constructor shifts
  // back to get the number of 1 MiB blocks to write.
  uint64 size = uint64(bench_figures::env_int("LUMEO_BENCH_CM_MB", 512)) << 20;
  // A pointer because the server can start only once the file and its root exist. Being declared
  // after root, it is also stopped before the directory is removed.
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  NginxFile() {
    FILE *f = std::fopen((root.path() + "/big.bin").c_str(), "wb");
    std::string block(1 << 20, 'z');
    for (uint64 i = 0; i < size >> 20; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    lumeo_test::NginxOptions o;
    o.root = root.path();
    nginx = std::make_unique<lumeo_test::NginxServer>(o);
  }
};

NginxFile &nginx_file() {
  static NginxFile file;
  return file;
}

// A pipe on the working list need not be transferring yet, so the state is checked as well. Call
// it on the loop, as the list belongs to the running task.
uint32 transferring(CONNECT_MANAGER *cm) {
  uint32 n = 0;
  for (LIST_NODE *p = LIST_BEGIN(cm->_working_server_pipe_list); p != LIST_END(cm->_working_server_pipe_list);
       p = LIST_NEXT(p))
    n += static_cast<DATA_PIPE *>(LIST_VALUE(p))->_pipe_state == PIPE_DOWNLOADING;
  return n;
}

void BM_OneTaskFivePipes(benchmark::State &state) {
  NginxFile &file = nginx_file();
  sd_set_net_type(NET_TYPE_WIFI);
  for (auto _ : state) {
    lumeo_test::TempDir out;
    lumeo_test::DataManagerLoop loop("http_pipe");
    lumeo_test::CmTask task;
    const std::string url = file.nginx->url("/big.bin");
    const double cpu0 = bench_figures::cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    // Everything that touches the task goes through loop.run. The lambdas capture locals by
    // reference and their results are read straight afterwards, so run must have finished the work
    // when it returns.
    loop.run([&] {
      task.start(out.path(), file.size);
      cm_add_origin_server_resource(&task.cm, -1, url.c_str(), uint32(url.size()), nullptr, 0, nullptr);
      ds_start_dispatcher(&task.ds);
    });
    // The ramp stays at -1 if no sample sees five pipes transferring at once. Samples are at least
    // 20 ms apart, so both times are no finer than that.
    double ramp = -1, secs = 0;
    uint64 bytes = 0;
    bool done = false;
    while (!done && secs < kMaxSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      secs = std::chrono::duration<double>(Clock::now() - t0).count();
      loop.run([&] {
        if (ramp < 0 && transferring(&task.cm) >= 5) ramp = secs;
        uint64 server = 0, peer = 0, cdn = 0, lixian = 0;
        dm_get_dl_bytes(&task.dm, &server, &peer, &cdn, &lixian);
        bytes = server;
        done = dm_get_status_code(&task.dm) == DM_SUCCESS;
      });
    }
    // Manual time ends at the last sample, so the teardown below does not count.
    state.SetIterationTime(secs);
    state.counters["ramp_s"] = ramp;
    state.counters["MB_per_s"] = double(bytes) / secs / 1e6;
    state.counters["cpu_s"] = bench_figures::cpu_seconds(RUSAGE_SELF) - cpu0;
    state.counters["done"] = done;
    loop.run([&] { task.stop(); });
    // Empty rounds give the loop turns to finish what the stop left pending before the task is
    // released.
    for (int i = 0; i < 200; ++i) loop.run([] {});
    loop.run([&] { task.release(); });
  }
}
BENCHMARK(BM_OneTaskFivePipes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Aria2cFiveConnections(benchmark::State &state) {
  NginxFile &file = nginx_file();
  const std::string name = "lumeo-bench-cm-aria2c-" + std::to_string(getpid());
  for (auto _ : state) {
    // Covers only children that have ended and been waited for, so aria2c is counted while the
    // nginx still running is not.
    const double cpu0 = bench_figures::cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    // -k1M lowers aria2c's minimum piece size, so that a small LUMEO_BENCH_CM_MB can still be
    // split over five connections.
    const int rc = lumeo_test::run_command("aria2c -q -x5 -s5 -k1M --file-allocation=none --allow-overwrite=true "
                                           "--auto-file-renaming=false -d /dev/shm -o " + name + " " +
                                           file.nginx->url("/big.bin"));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    // Takes the full file size, so the figure holds only when done is 1.
    state.counters["MB_per_s"] = double(file.size) / secs / 1e6;
    state.counters["cpu_s"] = bench_figures::cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    state.counters["done"] = rc == 0;
    // The download sits in memory-backed storage and would go on occupying it after the run.
    unlink(("/dev/shm/" + name).c_str());
  }
}
BENCHMARK(BM_Aria2cFiveConnections)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
