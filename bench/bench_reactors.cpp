// File and name-resolution reactors through the loop: write and read MB/s of posted 1 MB
// operations beside direct pwrite+fsync and pread, a reservation beside posix_fallocate, and a
// cached resolution beside getaddrinfo("localhost").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/loop/dns_reactor.h"
#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "platform/loop/sd_thread.h"

namespace {

// Runs batches of operations through the loop thread and times them against direct calls that do
// the same work. A benchmark fills parameter blocks and a Batch of messages pointing at them, and
// run_batch hands the batch to the loop thread, where post_batch posts each message with
// count_done as its callback. The shared counter g_left tells the benchmark thread when the last
// callback has run. A Loop object must be alive around each run_batch, and only one batch can be
// under way at a time, since there is one counter.
constexpr uint32 kChunk = 1024 * 1024;
constexpr int kChunks = 64;

std::atomic<int> g_left{0};

// Ignores what the callback is told, so a batch ends when every message has been called back,
// whatever the outcome.
int32 count_done(const MSG_INFO *, int32, int16, uint32, uint32) {
  --g_left;
  return 0;
}

// The messages hold bare pointers to parameter blocks owned by the benchmark, which must outlive
// the run.
struct Batch {
  std::vector<MSG_INFO> infos;
};

void post_batch(void *arg) {
  Batch *b = static_cast<Batch *>(arg);
  for (MSG_INFO &info : b->infos) post_message(&info, count_done, 1, -1, nullptr);
}

// Posts every message from the loop thread and waits for all callbacks.
void run_batch(Batch *b) {
  // Set before the hand-over: callbacks may start at once, and a later store would wipe out their
  // decrements and leave the wait below without an end.
  g_left = int(b->infos.size());
  post_message_from_other_thread(post_batch, b);
  while (g_left.load() > 0) sd_sleep(1);
}

struct Loop {
  Loop() {
    // Initialised once per process and left up by the destructor, while the frame starts and stops
    // with each Loop.
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    start_asyn_frame(nullptr, nullptr, nullptr, nullptr);
  }
  ~Loop() { stop_asyn_frame(); }
};

std::string temp_path(const char *name) {
  const char *dir = getenv("TMPDIR");
  // The process id keeps benches running side by side off each other's files.
  return std::string(dir ? dir : "/tmp") + "/lumeo_bench_" + name + "_" + std::to_string(getpid());
}

void BM_FileTransfer_Loop(benchmark::State &state) {
  const bool write = state.range(0) == 1;
  Loop loop;
  const std::string path = temp_path("loop");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  std::vector<char> data(size_t(kChunk) * kChunks, 'd');
  // Fills all 64 MB first, so reads find data and writes go over existing bytes instead of growing
  // the file.
  if (pwrite(fd, data.data(), data.size(), 0) < 0) state.SkipWithError("pwrite");
  // Sized once, up front: the messages keep addresses of its elements, which a growing vector
  // would move.
  std::vector<OP_PARA_FSRW> paras(kChunks);
  Batch batch;
  for (int i = 0; i < kChunks; ++i) {
    batch.infos.push_back({uint32(fd), 0, DEVICE_FS, uint16(write ? OP_WRITE : OP_READ), 0, &paras[i], nullptr});
  }
  for (auto _ : state) {
    // Rewrites the blocks whole, so nothing left by the previous round carries over. Block 3
    // covers bytes 3145728 to 4194303 of both the buffer and the file.
    for (int i = 0; i < kChunks; ++i) paras[i] = {&data[size_t(i) * kChunk], kChunk, uint64(i) * kChunk, 0};
    run_batch(&batch);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk * kChunks);
  close(fd);
  unlink(path.c_str());
}
BENCHMARK(BM_FileTransfer_Loop)->Arg(1)->Arg(0)->ArgName("write")->UseRealTime();

void BM_FileTransfer_Direct(benchmark::State &state) {
  const bool write = state.range(0) == 1;
  const std::string path = temp_path("direct");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  std::vector<char> data(size_t(kChunk) * kChunks, 'd');
  if (pwrite(fd, data.data(), data.size(), 0) < 0) state.SkipWithError("pwrite");
  for (auto _ : state) {
    for (int i = 0; i < kChunks; ++i) {
      char *at = &data[size_t(i) * kChunk];
      if (write) {
        benchmark::DoNotOptimize(pwrite(fd, at, kChunk, off_t(i) * kChunk));
        // Syncs after each 1 MB chunk, so a write round has 64 syncs, not one at the end.
        fsync(fd);
      } else {
        benchmark::DoNotOptimize(pread(fd, at, kChunk, off_t(i) * kChunk));
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk * kChunks);
  close(fd);
  unlink(path.c_str());
}
BENCHMARK(BM_FileTransfer_Direct)->Arg(1)->Arg(0)->ArgName("write")->UseRealTime();

void BM_Reserve1G_Loop(benchmark::State &state) {
  Loop loop;
  for (auto _ : state) {
    const std::string path = temp_path("reserve");
    // The length counts the terminating zero.
    OP_PARA_FSOPEN para = {const_cast<char *>(path.c_str()), uint32(path.size() + 1), 1, 1ull << 30, 0};
    Batch batch;
    batch.infos.push_back({0, 0, DEVICE_FS, OP_OPEN, 0, &para, nullptr});
    run_batch(&batch);
    state.PauseTiming();
    // Removed outside the timing, so each round reserves a new file and the cost of deleting 1 GB
    // stays out of the figure.
    unlink(path.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Reserve1G_Loop)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Reserve1G_Fallocate(benchmark::State &state) {
  for (auto _ : state) {
    const std::string path = temp_path("fallocate");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(posix_fallocate(fd, 0, off_t(1) << 30));
    fsync(fd);
    close(fd);
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Reserve1G_Fallocate)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Resolve_LoopCached(benchmark::State &state) {
  Loop loop;
  char host[] = "localhost";
  uint32 ips[1];
  OP_PARA_DNS para = {host, sizeof(host), ips, 1};
  Batch batch;
  batch.infos.push_back({0, 0, DEVICE_NONE, OP_DNS_PARSER, 0, &para, nullptr});
  run_batch(&batch);  // fills the cache
  // 100 resolutions a round, so the hand-over to the loop thread is not what is measured.
  batch.infos.assign(100, batch.infos[0]);
  for (auto _ : state) run_batch(&batch);
  // Counts single resolutions, not rounds, to compare with the one call per round below.
  state.SetItemsProcessed(int64_t(state.iterations()) * 100);
}
BENCHMARK(BM_Resolve_LoopCached)->UseRealTime();

void BM_Resolve_Getaddrinfo(benchmark::State &state) {
  for (auto _ : state) {
    uint32 address = 0;
    benchmark::DoNotOptimize(dns_resolve_getaddrinfo("localhost", &address));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Resolve_Getaddrinfo)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
