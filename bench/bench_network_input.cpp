// The network input's loop buffer: one writer thread putting the reader's refill steps (0x20000
// and 0x4000 bytes) and one reader taking the demultiplexer's 32 KiB reads, beside memcpy of the
// same bytes (the floor) and boost's lock-free SPSC queue of bytes used in bulk.
#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <cstring>
#include <thread>
#include <vector>

#include "player/loop_buf.h"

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

}  // namespace

BENCHMARK(BM_loop_buf)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_floor)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_boost_spsc_bytes)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
