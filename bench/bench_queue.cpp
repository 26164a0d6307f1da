// Single-producer single-consumer throughput: the ring queue shared without a lock against a
// std::deque guarded by a std::mutex. Each iteration moves a batch of pointers from a producer
// thread to the benchmark thread; both sides wait the same way when the queue is full or empty.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/mem/mempool.h"
#include "platform/mem/sd_queue.h"

namespace {

constexpr uint64_t kBatch = 1 << 20;

struct PlatformStart {
  PlatformStart() {
    default_mpool_init();
    queue_alloctor_init();
  }
};
const PlatformStart g_start;

void *as_item(uint64_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

inline void backoff(uint32_t &misses) {
  if (++misses % 64 == 0) std::this_thread::yield();
}

// Argument 0: the consumer pops and runs the sizing check after each item, as the queue's users
// do, from a ring of 2. Otherwise a ring of that many nodes, popped without ever freeing a node.
void BM_queue_spsc(benchmark::State &state) {
  const bool adaptive = state.range(0) == 0;
  QUEUE q;
  queue_init(&q, 0);
  queue_reserved(&q, uint32(state.range(0)));
  uint64_t sum = 0;
  for (auto _ : state) {
    std::thread producer([&q] {
      uint32_t misses = 0;
      for (uint64_t i = 1; i <= kBatch;) {
        if (queue_push_without_alloc(&q, as_item(i)) == 0)
          ++i;
        else
          backoff(misses);
      }
    });
    uint32_t misses = 0;
    for (uint64_t got = 0; got < kBatch;) {
      void *p = nullptr;
      if (adaptive)
        queue_pop(&q, &p);
      else
        queue_pop_without_dealloc(&q, &p);
      if (p == nullptr) {
        backoff(misses);
        continue;
      }
      sum += reinterpret_cast<uintptr_t>(p);
      ++got;
      if (adaptive) queue_check_full(&q);
    }
    producer.join();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ring"] = queue_spare_nodes(&q);
  queue_uninit(&q);
  state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
}

void BM_mutex_deque_spsc(benchmark::State &state) {
  std::mutex lock;
  std::deque<void *> q;
  uint64_t sum = 0;
  for (auto _ : state) {
    std::thread producer([&] {
      for (uint64_t i = 1; i <= kBatch; ++i) {
        std::lock_guard<std::mutex> guard(lock);
        q.push_back(as_item(i));
      }
    });
    uint32_t misses = 0;
    for (uint64_t got = 0; got < kBatch;) {
      void *p = nullptr;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!q.empty()) {
          p = q.front();
          q.pop_front();
        }
      }
      if (p == nullptr) {
        backoff(misses);
        continue;
      }
      sum += reinterpret_cast<uintptr_t>(p);
      ++got;
    }
    producer.join();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
}

}  // namespace

BENCHMARK(BM_queue_spsc)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mutex_deque_spsc)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
