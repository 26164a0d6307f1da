// sd_malloc/sd_free of 8-4095 bytes against glibc malloc and jemalloc, on 1, 2, 4 and 8 threads.
// Time is per batch of 64 allocations and 64 frees; items/s counts allocations. Then 70,000 blocks
// of 40 bytes held at once and freed, which uses up the pool's small classes and its top, as a
// store's load does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/mem/mempool.h"

namespace {

constexpr int kBatch = 64;

// Sizes spread over 8..4095 the same way for every allocator.
std::vector<uint32> make_sizes() {
  std::vector<uint32> sizes(4096);
  uint32 seed = 7;
  for (auto &s : sizes) {
    seed = seed * 1664525u + 1013904223u;
    s = 8 + (seed >> 8) % (4095 - 8 + 1);
  }
  return sizes;
}

const std::vector<uint32> &sizes() {
  static const std::vector<uint32> s = make_sizes();
  return s;
}

void setup_pool(const benchmark::State &state) {
  if (state.thread_index() == 0) {
    mpool_set_passthrough(FALSE);
    if (!g_mpool) default_mpool_init();
  }
}

[[maybe_unused]] void *sd_get(uint32 n) {
  void *p = nullptr;
  sd_malloc(n, &p);
  return p;
}

[[maybe_unused]] void sd_put(void *p) { sd_free(p); }

template <class Alloc, class Free>
void run(benchmark::State &state, Alloc alloc, Free release) {
  const auto &sz = sizes();
  size_t at = size_t(state.thread_index()) * 97;
  void *held[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) held[i] = alloc(sz[(at + i) % sz.size()]);
    for (int i = 0; i < kBatch; ++i) release(held[i]);
    at += kBatch;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

[[maybe_unused]] void BM_sd_malloc(benchmark::State &state) {
  setup_pool(state);
  run(state, sd_get, sd_put);
}

void BM_glibc_malloc(benchmark::State &state) {
  run(state, [](uint32 n) { return malloc(n); }, [](void *p) { free(p); });
}

constexpr size_t kHeld = 70000;

template <class Alloc, class Free>
void run_held(benchmark::State &state, Alloc alloc, Free release) {
  std::vector<void *> held(kHeld);
  for (auto _ : state) {
    for (void *&p : held) p = alloc(40);
    for (void *p : held) release(p);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kHeld));
}

[[maybe_unused]] void BM_sd_malloc_held(benchmark::State &state) {
  setup_pool(state);
  run_held(state, sd_get, sd_put);
}

void BM_glibc_malloc_held(benchmark::State &state) {
  run_held(state, [](uint32 n) { return malloc(n); }, [](void *p) { free(p); });
}

}  // namespace

// The jemalloc build of this file links jemalloc in place of glibc's malloc, so there "malloc" is
// jemalloc's.
#ifdef LUMEO_BENCH_JEMALLOC
BENCHMARK(BM_glibc_malloc)->Name("BM_jemalloc")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_glibc_malloc_held)->Name("BM_jemalloc_held70000")->Unit(benchmark::kMillisecond);
#else
BENCHMARK(BM_sd_malloc)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_glibc_malloc)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_sd_malloc_held)->Name("BM_sd_malloc_held70000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glibc_malloc_held)->Name("BM_glibc_malloc_held70000")->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
