// Eight producer threads posting to one consumer: the framework's event queue (general lane,
// events made with create_event and destroyed after the pop) against a std::deque under a
// std::mutex moving records of the same size made with new and freed with delete.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mem/mempool.h"
#include "ui/event/eui_thread.h"
#include "ui/event/event_queue.h"

namespace {

constexpr int kProducers = 8;
constexpr int kPerProducer = 20000;
// The consumer ends an iteration by this count alone: 8 producers times 20000 events is 160000
// pops.
constexpr int kTotal = kProducers * kPerProducer;

// Spins through 63 misses and yields on the 64th. A successful pop does not reset the count, so it
// covers the whole iteration.
inline void backoff(uint32_t &misses) {
  if (++misses % 64 == 0) std::this_thread::yield();
}

void BM_event_queue_8to1(benchmark::State &state) {
  default_mpool_init();
  eui_thread_init();
  EVENT_QUEUE *q = create_event_queue();
  init_event_queue(q);
  uint64_t sum = 0;
  for (auto _ : state) {
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t) {
      // The queue pointer is copied into each thread; it stays valid because the producers are
      // joined before the queue is torn down.
      producers.emplace_back([q] {
        for (int i = 0; i < kPerProducer; ++i) push_event(q, create_event(nullptr, 2000, nullptr, nullptr));
      });
    }
    uint32_t misses = 0;
    for (int got = 0; got < kTotal;) {
      EVENT *e = nullptr;
      if (!try_pop_event(q, &e)) {
        backoff(misses);
        continue;
      }
      sum += uint64_t(get_event_id(e));
      // Each event is made on a producer's thread and destroyed here on the consumer's, so the
      // cost of that crossing is part of the figure.
      destroy_event(e);
      ++got;
    }
    // All 160000 events are already popped by now, so the next iteration starts with an empty
    // queue.
    for (auto &p : producers) p.join();
  }
  benchmark::DoNotOptimize(sum);
  // Teardown runs in the reverse order of the setup.
  uninit_event_queue(q);
  destroy_event_queue(q);
  eui_thread_uninit();
  default_mpool_uninit();
  state.SetItemsProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_mutex_deque_8to1(benchmark::State &state) {
  std::mutex lock;
  std::deque<EVENT *> q;
  uint64_t sum = 0;
  for (auto _ : state) {
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t) {
      producers.emplace_back([&] {
        for (int i = 0; i < kPerProducer; ++i) {
          // The allocation stays outside the lock, so producers contend only for the push_back.
          EVENT *e = new EVENT{};
          e->event_id = 2000;
          std::lock_guard<std::mutex> guard(lock);
          q.push_back(e);
        }
      });
    }
    uint32_t misses = 0;
    for (int got = 0; got < kTotal;) {
      EVENT *e = nullptr;
      {
        // The inner block releases the lock before the delete or the backoff; yielding while
        // holding it would stall the producers.
        std::lock_guard<std::mutex> guard(lock);
        if (!q.empty()) {
          e = q.front();
          q.pop_front();
        }
      }
      if (e == nullptr) {
        backoff(misses);
        continue;
      }
      sum += uint64_t(e->event_id);
      delete e;
      ++got;
    }
    for (auto &p : producers) p.join();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kTotal);
}

}  // namespace

// Wall time is used because most of the work happens on producer threads, whose CPU time the
// benchmark thread's clock would miss.
BENCHMARK(BM_event_queue_8to1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mutex_deque_8to1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
