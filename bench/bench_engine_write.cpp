// A download's data written through the file record (64 KiB buffers in shuffled order, the data
// synced before each resume record that claims it, the close's last record included) beside dd bs=1M conv=fdatasync and fio randwrite
// 64k with end_fsync, plain and with our syncs, on the same disk: MB/s, and the share of time spent
// saving records.
// LUMEO_BENCH_WRITE_MB sets the size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/data_buffer.h"
#include "engine/data/file_info.h"
#include "engine/data/file_manager.h"
#include "platform/custom_fun.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/sd_file.h"
#include "platform/files/settings.h"
#include "support/engine_loop.h"
#include "support/engine_start.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The settings row with a buffer budget that holds the whole file.
int32 big_buffer_settings(void) {
  const int32 ret = settings_initialize();
  return ret != SUCCESS ? ret : settings_set_int_item("data_buffer.max_alloc_buffer_size", 64 << 20);
}
constexpr ENGINE_MODULE kBigBufferSettings[] = {{"settings", big_buffer_settings, settings_uninitialize}};

using Clock = std::chrono::steady_clock;

uint64 total_bytes() {
  const char *v = getenv("LUMEO_BENCH_WRITE_MB");
  return uint64(v && *v ? atoi(v) : 1024) << 20;
}

// Nanoseconds spent in the record's own sync, rename and folder sync.
std::atomic<uint64> g_record_ns{0};

bool is_record_temporary(int fd) {
  char link[64], target[512] = {};
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  return n > 4 && std::string(target, size_t(n)).ends_with(".cfg.tmp");
}
uint64 since(Clock::time_point t0) {
  return uint64(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}
int timed_fsync(int fd) {
  const bool record = is_record_temporary(fd);
  const Clock::time_point t0 = Clock::now();
  int r = ::fsync(fd);
  if (record) g_record_ns += since(t0);
  return r;
}
int timed_dir_fsync(int fd) {
  const Clock::time_point t0 = Clock::now();
  int r = ::fsync(fd);
  g_record_ns += since(t0);
  return r;
}
int timed_rename(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  const Clock::time_point t0 = Clock::now();
  int r = ::renameat2(from_dir, from, to_dir, to, flags);
  g_record_ns += since(t0);
  return r;
}

int32 ignore(FILE_INFO *, void *, int32) { return 0; }
std::atomic<bool> g_closed{false};
int32 on_close(FILE_INFO *, void *, int32) {
  g_closed = true;
  return 0;
}

void BM_FileRecord(benchmark::State &state) {
  const uint64 size = total_bytes();
  const uint32 units_per_buffer = 4;
  const uint32 buffers = uint32(size / (16384 * units_per_buffer));
  for (auto _ : state) {
    lumeo_test::TempDir dir;
    lumeo_test::EngineLoop loop(
        [] { lumeo_test::start_engine_modules("file_manager", kBigBufferSettings); },
        [] { lumeo_test::stop_engine_modules("file_manager", kBigBufferSettings); });
    std::vector<uint32> order(buffers);
    for (uint32 i = 0; i < buffers; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    FILE_INFO fi;
    g_closed = false;
    loop.run([&] {
      init_file_info(&fi, nullptr);
      file_info_register_callbacks(&fi, ignore, on_close, nullptr, ignore, nullptr);
      file_info_set_user_name(&fi, "bench.bin", (dir.path() + "/").c_str());
      file_info_set_final_file_name(&fi, "bench.bin.zr");
      file_info_set_zr_flag(&fi);
      file_info_set_filesize(&fi, size);
    });
    g_record_ns = 0;
    g_custom_fun.fsync.store(timed_fsync);
    g_custom_fun.dir_fsync.store(timed_dir_fsync);
    g_custom_fun.renameat2.store(timed_rename);
    const Clock::time_point t0 = Clock::now();
    const uint32 batch = 256;  // 16 MiB in memory at a time
    for (uint32 at = 0; at < buffers; at += batch) {
      const uint32 end = std::min(buffers, at + batch);
      loop.run([&] {
        for (uint32 i = at; i < end; ++i) {
          uint32 length = 16384 * units_per_buffer;
          char *data = nullptr;
          if (dm_get_buffer_from_data_buffer(&length, &data) != SUCCESS) continue;
          memset(data, int(order[i] & 0xFF), length);
          RANGE r = {order[i] * units_per_buffer, units_per_buffer};
          file_info_put_safe_data(&fi, &r, &data, length, length);
        }
        file_info_flush_data_to_file(&fi, TRUE);
      });
      const uint32 want = end * units_per_buffer;
      for (;;) {
        uint32 written = 0;
        // The count walks every run; it is asked only once the file has nothing left to write.
        loop.run([&] {
          const TMP_FILE *f = fi._tmp_file;
          if (f && !f->_is_writing && list_size(&f->_pending_writes) == 0)
            written = uint32(range_list_get_total_num(&fi._written_ranges));
        });
        if (written >= want) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    loop.run([&] { file_info_close_tmp_file(&fi); });
    while (!g_closed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    g_custom_fun.fsync.store(nullptr);
    g_custom_fun.dir_fsync.store(nullptr);
    g_custom_fun.renameat2.store(nullptr);
    loop.run([&] { unit_file_info(&fi); });
    state.SetIterationTime(secs);
    state.counters["MBps"] = double(size) / double(1 << 20) / secs;
    state.counters["record_share"] = double(g_record_ns.load()) / 1e9 / secs;
  }
}

enum class Peer { kDd, kFio, kFioSameSyncs };

// kFioSameSyncs makes the syncs our path must make: a write-back start per SD_WRITE_BACK_WINDOW
// written, and a data sync per FM_RECORD_BATCH_BYTES, the most often a record may claim data while
// writes queue.
void BM_Peer(benchmark::State &state, Peer peer) {
  const uint64 size = total_bytes();
  for (auto _ : state) {
    lumeo_test::TempDir dir;
    const std::string file = dir.file("peer.bin");
    const std::string mb = std::to_string(size >> 20);
    const std::string fio = "fio --name=w --filename=" + file + " --rw=randwrite --bs=64k --size=" + mb +
                            "m --end_fsync=1 --ioengine=psync --output=/dev/null";
    const std::string cmd =
        peer == Peer::kDd ? "dd if=/dev/zero of=" + file + " bs=1M count=" + mb + " conv=fdatasync status=none"
        : peer == Peer::kFio
            ? fio
            : fio + " --sync_file_range=write:" + std::to_string(SD_WRITE_BACK_WINDOW / 65536) +
                  " --fdatasync=" + std::to_string(FM_RECORD_BATCH_BYTES / 65536);
    const Clock::time_point t0 = Clock::now();
    int rc = lumeo_test::run_command(cmd + " 2>/dev/null");
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["MBps"] = double(size) / double(1 << 20) / secs;
    state.counters["ok"] = rc == 0 ? 1 : 0;
  }
}

}  // namespace

BENCHMARK(BM_FileRecord)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Peer, dd_fdatasync, Peer::kDd)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Peer, fio_randwrite_64k, Peer::kFio)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Peer, fio_randwrite_64k_same_syncs, Peer::kFioSameSyncs)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
