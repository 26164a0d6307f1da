// The network input's loop buffer: one writer thread putting the reader's refill steps (0x20000
// and 0x4000 bytes) and one reader taking the demultiplexer's 32 KiB reads, beside memcpy of the
// same bytes (the floor) and boost's lock-free SPSC queue of bytes used in bulk. And the player's
// network reader taking a 1 GiB file from nginx on 127.0.0.1 through the task manager and the real
// engine as the demultiplexer reads it (MB/s, wall and CPU seconds), beside curl -o /dev/null of
// the same URL. No figure is checked.
#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/loop_buf.h"
#include "player/net_download.h"
#include "big_file_world.h"
#include "support/taskman_list.h"
#include "taskman/em_startup.h"
#include "taskman/vod_tasks.h"
#include "taskman_world.h"

namespace {

constexpr int64_t kBytes = 256 << 20;
constexpr int32_t kTake = 32768;

void BM_loop_buf(benchmark::State &state) {
  const int32_t step = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> in(static_cast<size_t>(step), 7), out(kTake);
  LoopBuf buf;
  if (InitLoopBuf(&buf, LOOP_BUF_NET_SIZE) != 0) state.SkipWithError("no buffer");
  for (auto _ : state) {
    std::thread writer([&] {
      for (int64_t sent = 0; sent < kBytes;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(step, kBytes - sent));
        for (int32_t put = 0; put < n;) {
          int32_t k = PutLoopBuf(&buf, in.data() + put, n - put);
          if (k == 0) std::this_thread::yield();
          put += k;
        }
        sent += n;
      }
    });
    for (int64_t got = 0; got < kBytes;) {
      int32_t k = GetLoopBuf(&buf, out.data(), kTake);
      if (k == 0) std::this_thread::yield();
      got += k;
    }
    writer.join();
    benchmark::DoNotOptimize(out.data());
  }
  ReleaseLoopBuf(&buf);
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_memcpy_floor(benchmark::State &state) {
  const int32_t step = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> in(static_cast<size_t>(step), 7), ring(LOOP_BUF_NET_SIZE), out(kTake);
  for (auto _ : state) {
    for (int64_t done = 0; done < kBytes; done += step) {
      memcpy(ring.data(), in.data(), static_cast<size_t>(step));
      for (int32_t at = 0; at < step; at += kTake) memcpy(out.data(), ring.data() + at, kTake);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_boost_spsc_bytes(benchmark::State &state) {
  const int32_t step = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> in(static_cast<size_t>(step), 7), out(kTake);
  boost::lockfree::spsc_queue<uint8_t> q(LOOP_BUF_NET_SIZE - 1);
  for (auto _ : state) {
    std::thread writer([&] {
      for (int64_t sent = 0; sent < kBytes;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(step, kBytes - sent));
        for (size_t put = 0; put < n;) {
          size_t k = q.push(in.data() + put, n - put);
          if (k == 0) std::this_thread::yield();
          put += k;
        }
        sent += static_cast<int64_t>(n);
      }
    });
    for (int64_t got = 0; got < kBytes;) {
      size_t k = q.pop(out.data(), kTake);
      if (k == 0) std::this_thread::yield();
      got += static_cast<int64_t>(k);
    }
    writer.join();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

// The task manager with its download list, VOD tasks and VOD cache, as the application starts it.
bool start_for_plays(const std::string &home) {
  lumeo_test::use_download_list(dt_scheduler);
  EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
  em_set_module(EM_MODULE_VOD_TASKS, &vod);
  if (!start_taskman_on_real_engine(home)) return false;
  const std::string cache = home + "/";
  netdownload_set_file_size_interrupt(0);
  return ecm_set_download_path(cache.c_str(), uint32(cache.size())) == 0 &&
         ecm_set_vod_cache_path(cache.c_str(), uint32(cache.size())) == 0 && netdownload_init(home.c_str());
}

BigFileWorld &network() { return big_file_world(start_for_plays); }

// The demultiplexer's 32 KiB reads through the reader, waiting as the I/O proxy does where the
// bytes are still to come.
void BM_net_reader_whole_file(benchmark::State &state) {
  std::vector<uint8> buf(kTake);
  whole_file_rounds(state, network(), RUSAGE_SELF, [&]() -> const char * {
    NET_DOWNLOAD *r = netdownload_open(network().url.c_str());
    if (!r) return "open failed";
    uint64 got = 0;
    for (;;) {
      int32 length = kTake;
      const int32 rc = netdownload_read(buf.data(), &length, r);
      if (rc == -3 || rc > 0) got += uint64(length);
      if (rc == -3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (rc == 0 || rc == -1 || rc == -2) break;
    }
    netdownload_close(r);
    return got == network().server->size ? nullptr : "short read";
  });
}

void BM_curl_whole_file(benchmark::State &state) {
  const std::string cmd = "curl -s -o /dev/null '" + network().url + "'";
  whole_file_rounds(state, network(), RUSAGE_CHILDREN,
             [&]() -> const char * { return system(cmd.c_str()) == 0 ? nullptr : "curl failed"; });
}

}  // namespace

BENCHMARK(BM_net_reader_whole_file)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_curl_whole_file)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_loop_buf)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_floor)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_boost_spsc_bytes)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
