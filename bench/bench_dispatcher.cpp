// The dispatcher's rounds: a normal and a VOD round over 64 pipes and 10,000 wanted fragments (us
// per round) beside the same subtractions and intersections alone, with our range lists (the
// floor) and with boost::icl; a per-pipe round from pi_notify_dispatch_data_finish to the range
// stored on the pipe, beside the range-list subtraction and largest-node search it rests on; a
// 50 MB file from nginx over five HTTP pipes into the data manager (MB/s, wall and CPU seconds,
// the share of bytes received twice) beside aria2c -x5 -s5 -k1M from the same nginx; and the same
// file over one and over five pipes from an nginx that limits each connection's rate, beside
// aria2c with one and with five connections, where more connections genuinely fetch faster.
#include <benchmark/benchmark.h>

#include <boost/icl/interval_set.hpp>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"

#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/dispatch_doubles.h"
#include "support/dispatch_download.h"
#include "support/engine_start.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"

namespace {

constexpr uint32 kFragments = 10000;
constexpr uint32 kUnits = 4 * kFragments;
constexpr int kBusy = 32, kIdle = 24, kPartial = 8;

// Wanted: two units of every four. Busy pipes hold a wanted fragment each; partial pipes can
// deliver a random stretch of the file.
struct World {
  std::unique_ptr<ds_test::Source> src;
  std::unique_ptr<ds_test::Manager> mgr;
  DS_DATA_SOURCE table{};
  DISPATCHER ds{};
  DATA_MANAGER dm{};
  std::vector<RANGE> assigned, partial;

  World() {
    ec_os_init(nullptr);
    lumeo_test::start_engine_modules("data_manager");
    ds_test::install();
    build_globla_pipe_function_table();
    src = std::make_unique<ds_test::Source>();
    mgr = std::make_unique<ds_test::Manager>();
    src->file_size = uint64(kUnits) * DEFAULT_DATA_UNIT_SIZE;
    for (uint32 f = 0; f < kFragments; ++f) ds_test::add(&src->uncomplete, 4 * f, 2);
    std::mt19937 rng(5);
    for (int i = 0; i < kBusy; ++i) {
      const uint32 f = uint32(rng() % kFragments);
      mgr->idle(kUnits).assigned(4 * f, 2).speed(100 * 1024);
      assigned.push_back(RANGE{4 * f, 2});
    }
    for (int i = 0; i < kIdle; ++i) mgr->idle(kUnits).speed(50 * 1024 + uint32(i));
    for (int i = 0; i < kPartial; ++i) {
      const uint32 start = uint32(rng() % (kUnits / 2));
      mgr->pipe(ds_test::Manager::WORKING_SERVER).can(start, kUnits / 8).speed(10 * 1024);
      partial.push_back(RANGE{start, kUnits / 8});
    }
    table = src->table();
    ds_init_dispatcher(&ds, &table, mgr->cm());
  }
  ~World() {
    ds_unit_dispatcher(&ds);
    mgr.reset();
    src.reset();
    lumeo_test::stop_engine_modules("data_manager");
  }
};

// Left for the process's end to take back: a download's loop stops the modules whose slabs hold
// the world's lists, so the world's own teardown at exit would free into slabs already gone.
World &world() {
  static World *w = new World;
  return *w;
}

void round(benchmark::State &state, BOOL vod) {
  World &w = world();
  w.src->vod = vod;
  for (auto _ : state) {
    ds_do_dispatch(&w.ds);
    ds_test::record().hand_outs.clear();
  }
}

void BM_NormalRound(benchmark::State &state) { round(state, FALSE); }
void BM_VodRound(benchmark::State &state) { round(state, TRUE); }

// The floor: the round's list work alone with our range lists.
void BM_RoundListWorkFloor(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    RANGE_LIST left, overlap, can;
    range_list_init(&left);
    range_list_init(&overlap);
    range_list_init(&can);
    range_list_cp_range_list(&w.src->uncomplete, &left);
    for (const RANGE &r : w.assigned) range_list_delete_range(&left, &r, nullptr, nullptr);
    for (const RANGE &r : w.partial) {
      range_list_clear(&can);
      range_list_add_range(&can, &r, nullptr, nullptr);
      get_range_list_overlap_list(&can, &w.src->uncomplete, &overlap);
      RANGE_LIST_NODE *max = nullptr;
      range_list_get_max_node(&overlap, &max);
      benchmark::DoNotOptimize(max);
    }
    benchmark::DoNotOptimize(range_list_get_total_num(&left));
    range_list_clear(&left);
    range_list_clear(&overlap);
    range_list_clear(&can);
  }
}

void BM_RoundListWorkIcl(benchmark::State &state) {
  World &w = world();
  using Set = boost::icl::interval_set<uint32>;
  using Iv = boost::icl::interval<uint32>;
  Set wanted;
  for (uint32 f = 0; f < kFragments; ++f) wanted += Iv::right_open(4 * f, 4 * f + 2);
  for (auto _ : state) {
    Set left = wanted;
    for (const RANGE &r : w.assigned) left -= Iv::right_open(r._index, r._index + r._num);
    for (const RANGE &r : w.partial) {
      Set overlap = wanted & Iv::right_open(r._index, r._index + r._num);
      uint32 best = 0;
      for (const auto &iv : overlap) best = std::max(best, boost::icl::length(iv));
      benchmark::DoNotOptimize(best);
    }
    benchmark::DoNotOptimize(boost::icl::length(left));
  }
}

// Per pipe: the notice a pipe gives when it has received its range, through the common table and
// the data manager's link to the range the kind stores as its uncomplete list.
void BM_PerPipeDispatch(benchmark::State &state) {
  World &w = world();
  w.src->vod = FALSE;
  g_engine_links.dt_dispatch_at_pipe = [](P2SP_TASK *, DATA_PIPE *pipe) { return ds_dispatch_at_pipe(&world().ds, pipe); };
  ds_test::Pipe &p = w.mgr->idle(kUnits);
  p.dp._data_manager = &w.dm;
  w.ds._head_unit = 0;
  for (auto _ : state) {
    range_list_clear(&w.ds._overalloc_range_list);
    pi_notify_dispatch_data_finish(&p.dp);
    benchmark::DoNotOptimize(p.dp._uncomplete_ranges._head_node);
    ds_test::record().hand_outs.clear();
  }
}

void BM_PerPipeFloor(benchmark::State &state) {
  World &w = world();
  RANGE_LIST handed;
  range_list_init(&handed);
  for (auto _ : state) {
    RANGE_LIST source;
    range_list_init(&source);
    range_list_cp_range_list(&w.src->uncomplete, &source);
    range_list_delete_range_list(&source, &handed);
    RANGE_LIST_NODE *max = nullptr;
    range_list_get_max_node(&source, &max);
    benchmark::DoNotOptimize(max);
    range_list_clear(&source);
  }
}

using Clock = std::chrono::steady_clock;

struct Served {
  std::string clip;
  uint64 size = 0;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  explicit Served(const std::string &limit_rate) {
    clip = lumeo_test::media_clip("transfer_50m.mkv");
    size = lumeo_test::read_file(clip).size();
    lumeo_test::NginxOptions o;
    o.root = clip.substr(0, clip.rfind('/'));
    o.limit_rate = limit_rate;
    nginx = std::make_unique<lumeo_test::NginxServer>(o);
  }
  std::string url() const { return nginx->url(clip.substr(clip.rfind('/'))); }
};

Served &served() {
  static Served s("");
  return s;
}

// 4 MB/s for each connection: one pipe needs about 12 s for the file, five about 2.5 s.
Served &served_limited() {
  static Served s("4m");
  return s;
}

void report(benchmark::State &state, double secs, double cpu, uint64 bytes, bool ok) {
  state.SetIterationTime(secs);
  state.counters["MB_per_s"] = double(bytes) / (1 << 20) / secs;
  state.counters["wall_s"] = secs;
  state.counters["cpu_s"] = cpu;
  if (!ok) state.SkipWithError("download failed");
}

void BM_DownloadPipes(benchmark::State &state, Served &(*source)()) {
  Served &s = source();
  if (!s.nginx->ok()) return state.SkipWithError("nginx did not start");
  for (auto _ : state) {
    lumeo_test::TempDir out;
    lumeo_test::DataManagerLoop loop("http_pipe");
    ds_test::DispatchDownload d;
    const double cpu0 = bench_figures::cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    loop.run([&] { d.start(s.url(), out.path(), "copy.bin", s.size, int(state.range(0))); });
    bool settled = false;
    while (!settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      loop.run([&] { settled = d.settled(); });
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    uint32 status = 0;
    uint64 twice = 0;
    loop.run([&] {
      status = d.status();
      twice = d.discarded_bytes();
      d.stop();
    });
    report(state, secs, bench_figures::cpu_seconds(RUSAGE_SELF) - cpu0, s.size, status == DM_SUCCESS);
    state.counters["received_twice_share"] = double(twice) / double(s.size);
    loop.run([&] { d.close_file(); });
    for (int closed = 0; closed == 0;) loop.run([&] { closed = dm_test::calls().file_closed; });
    for (int i = 0; i < 20; ++i) loop.run([] {});
    loop.run([&] { d.release(); });
  }
}

// aria2c with state.range(0) connections.
void BM_Aria2c(benchmark::State &state, Served &(*source)()) {
  Served &s = source();
  if (!s.nginx->ok()) return state.SkipWithError("nginx did not start");
  lumeo_test::TempDir out;
  const std::string n = std::to_string(state.range(0));
  for (auto _ : state) {
    const double cpu0 = bench_figures::cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    const int rc = lumeo_test::run_command("aria2c -q -x" + n + " -s" + n + " -k1M --file-allocation=none "
                                           "--allow-overwrite=true --auto-file-renaming=false -d '" + out.path() +
                                           "' -o copy.bin " + s.url());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    report(state, secs, bench_figures::cpu_seconds(RUSAGE_CHILDREN) - cpu0, s.size, rc == 0);
  }
}

}  // namespace

BENCHMARK(BM_NormalRound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VodRound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundListWorkFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundListWorkIcl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerPipeDispatch)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PerPipeFloor)->Unit(benchmark::kNanosecond);
// Whole downloads: a few timed runs each.
static void timed_downloads(benchmark::internal::Benchmark *b) {
  b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_DownloadPipes, unlimited, served)->Arg(5)->Arg(1)->Apply(timed_downloads);
BENCHMARK_CAPTURE(BM_Aria2c, unlimited, served)->Arg(5)->Apply(timed_downloads);
BENCHMARK_CAPTURE(BM_DownloadPipes, per_connection_4MBps, served_limited)->Arg(5)->Arg(1)->Apply(timed_downloads);
BENCHMARK_CAPTURE(BM_Aria2c, per_connection_4MBps, served_limited)->Arg(5)->Arg(1)->Apply(timed_downloads);
BENCHMARK_MAIN();
