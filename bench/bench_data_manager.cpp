// The data manager beside its limits and peers: received data through dm_put_data to a real file
// (in order and shuffled within 1 MiB) against platform SHA-1 over the same bytes and dd with
// fdatasync; the uncomplete ranges of a file in 10,000 fragments against boost::icl subtraction.
// LUMEO_BENCH_DM_MB sets the file size (default 1024).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/icl/interval_set.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "engine/data/data_manager.h"
#include "engine/engine_links.h"
#include "platform/loop/asyn_frame.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/codec/sd_sha1.h"
#include "platform/files/settings.h"
#include "support/engine_start.h"

namespace {

// Ranges count these units, not bytes: the default 1024 MiB file is 65536 units.
constexpr uint32 kUnit = 16384;

uint64 file_bytes() {
  const char *mb = std::getenv("LUMEO_BENCH_DM_MB");
  return (mb ? std::strtoull(mb, nullptr, 10) : 1024ull) << 20;
}

// User plus system time of the whole process, so work on the loop thread counts as well as the
// caller's.
double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The engine loop on its own thread, as the engine runs it.
struct Loop {
  std::string dir;
  Loop() {
    ec_os_init(nullptr);
    start_asyn_frame(nullptr, nullptr, nullptr, nullptr);
    run([] { lumeo_test::start_engine_modules("file_manager"); });
    char tmpl[] = "/tmp/lumeo_bench_dm_XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    dir = mkdtemp(tmpl);
  }
  // The modules stop through run(), which needs a live loop, so the loop is stopped after them and
  // the directory goes last.
  ~Loop() {
    run([] { lumeo_test::stop_engine_modules("file_manager"); });
    stop_asyn_frame();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return;
  }
  // Posts fn to the loop thread and blocks until it has run. The job and everything fn captures by
  // reference can therefore stay on the caller's stack. Calling it from the loop thread would
  // deadlock, waiting for a message that thread could no longer reach.
  template <typename F>
  void run(F fn) {
    struct Job {
      F *fn;
      std::promise<void> done;
    } job{&fn, {}};
    auto done = job.done.get_future();
    post_message_from_other_thread(
        [](void *arg) {
          Job *j = static_cast<Job *>(arg);
          (*j->fn)();
          // Must come last: once the caller wakes, the job and fn may be gone.
          j->done.set_value();
        },
        &job);
    done.wait();
  }
};

Loop &loop() {
  // Built on first use, so a run of the SHA-1 peer alone starts no engine; its destructor runs at
  // program exit.
  static Loop l;
  return l;
}

std::vector<uint32> unit_order(uint32 units, bool shuffled) {
  std::vector<uint32> order(units);
  for (uint32 u = 0; u < units; ++u) order[u] = u;
  if (shuffled) {
    std::mt19937 rng(1);
    // 64 units of 16 KiB make the 1 MiB window. The last one is cut short: with 100 units it
    // covers 64 to 99. The fixed seed repeats the same order every run.
    for (uint32 at = 0; at < units; at += 64) std::shuffle(order.begin() + at, order.begin() + std::min(units, at + 64), rng);
  }
  return order;
}

void BM_PutDataToFile(benchmark::State &state) {
  const uint64 size = file_bytes();
  const uint32 units = uint32(size / kUnit);
  std::vector<uint32> order = unit_order(units, state.range(0) != 0);
  Loop &l = loop();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    DATA_MANAGER *dm = new DATA_MANAGER;
    l.run([&] {
      dm_init_data_manager(dm, nullptr);
      dm_set_file_info(dm, "bench.bin", (l.dir + "/").c_str(), nullptr, nullptr);
      dm_set_file_size(dm, size);
    });
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    size_t next = 0;
    // When no buffer is to be had, the job returns so the loop thread can handle other messages,
    // and this outer loop posts it again. next advances only after a put, so the retry resumes at
    // the same unit.
    while (next < order.size()) {
      l.run([&] {
        while (next < order.size()) {
          uint32 length = kUnit;
          char *buffer = nullptr;
          if (dm_get_data_buffer(dm, &length, &buffer) != SUCCESS) return;
          // memset keeps the low byte of the unit number, so unit 257 is filled with 1.
          memset(buffer, int(order[next]), kUnit);
          RANGE r{order[next], 1};
          dm_put_data(dm, &r, &buffer, kUnit, length, nullptr);
          ++next;
        }
      });
    }
    // Each poll is its own job, which lets the loop work in between. Waiting ends at DM_SUCCESS or
    // at any status from 102 up.
    uint32 status = 0;
    while (status != DM_SUCCESS && status < 102) l.run([&] { status = dm_get_status_code(dm); });
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpu_seconds() - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    bool closed = false;
    // Closing may outlast this call, so _is_closing is polled on the loop thread before the
    // manager is deleted.
    l.run([&] { dm_unit_data_manager(dm); });
    while (!closed) l.run([&] { closed = dm->_is_closing == 0; });
    std::remove((l.dir + "/bench.bin").c_str());
    delete dm;
  }
  // Already divided by the summed wall time, hence a plain counter: 1024 MiB in 2 s shows about
  // 537 MB/s.
  state.counters["MB/s"] = benchmark::Counter(double(size) * state.iterations() / 1e6 / wall);
  state.counters["CPU%"] = benchmark::Counter(100.0 * cpu / wall);
}
BENCHMARK(BM_PutDataToFile)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Peer: SHA-1 of the same bytes, in the units they arrive in.
void BM_Sha1Peer(benchmark::State &state) {
  const uint64 size = file_bytes();
  std::vector<char> unit(kUnit, 7);
  for (auto _ : state) {
    SHA1_CTX ctx;
    sha1_initialize(&ctx);
    for (uint64 at = 0; at < size; at += kUnit) sha1_update(&ctx, unit.data(), kUnit);
    uint8 d[20];
    sha1_finish(&ctx, d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(size) * state.iterations());
}
BENCHMARK(BM_Sha1Peer)->Unit(benchmark::kMillisecond)->Iterations(1);

// Peer: the disk itself, dd bs=1M conv=fdatasync.
void BM_DdPeer(benchmark::State &state) {
  const uint64 mb = file_bytes() >> 20;
  std::string file = loop().dir + "/dd.bin";
  // fdatasync makes dd flush the data before it exits, so the run covers more than filling the
  // page cache.
  std::string cmd = "dd if=/dev/zero of='" + file + "' bs=1M count=" + std::to_string(mb) +
                    " conv=fdatasync status=none";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("dd failed");
    std::remove(file.c_str());
  }
  state.SetBytesProcessed(int64_t(mb << 20) * state.iterations());
}
BENCHMARK(BM_DdPeer)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr uint32 kFragments = 10000;

void BM_UncompleteRange(benchmark::State &state) {
  Loop &l = loop();
  DATA_MANAGER *dm = new DATA_MANAGER;
  l.run([&] {
    dm_init_data_manager(dm, nullptr);
    dm_shub_no_result(dm);
    dm_set_file_size(dm, uint64(2 * kFragments) * kUnit);
    // Marks even units as received without writing data, leaving 10,000 one-unit gaps: 1, 3, up to
    // 19999.
    for (uint32 u = 0; u < 2 * kFragments; u += 2) {
      RANGE r{u, 1};
      range_list_add_range(dm_get_recved_range_list(dm), &r, nullptr, nullptr);
    }
  });
  // The whole measured loop is one job, so passes carry no thread hand-off.
  l.run([&] {
    RANGE_LIST out;
    range_list_init(&out);
    for (auto _ : state) {
      dm_get_uncomplete_range(dm, &out);
      benchmark::DoNotOptimize(out._node_size);
    }
    range_list_clear(&out);
    unit_file_info(&dm->_file_info);
    unit_correct_manager(&dm->_correct_manager);
    unit_range_manager(&dm->_range_manager);
    range_list_clear(&dm->_cid_range_list);
  });
  delete dm;
}
BENCHMARK(BM_UncompleteRange)->Unit(benchmark::kMicrosecond);

void BM_IclSubtractionPeer(benchmark::State &state) {
  using Set = boost::icl::interval_set<uint32>;
  Set received;
  // Gaps between the even units keep the set from joining them, so it holds 10,000 intervals.
  for (uint32 u = 0; u < 2 * kFragments; u += 2) received += boost::icl::interval<uint32>::right_open(u, u + 1);
  for (auto _ : state) {
    Set out;
    out += boost::icl::interval<uint32>::right_open(0, 2 * kFragments);
    out -= received;
    // Counts intervals rather than units; here both are 10,000.
    benchmark::DoNotOptimize(out.iterative_size());
  }
}
BENCHMARK(BM_IclSubtractionPeer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
