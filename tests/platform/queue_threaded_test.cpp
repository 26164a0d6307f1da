// The ring queue shared without a lock between a producer side and one consumer thread that pops,
// runs the sizing check and reserves nodes while the producer keeps pushing.
#include "platform/mem/sd_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sd_errcode.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kItems = 400000;  // still about six laps of the 16-bit counters
#else
constexpr uint64_t kItems = 2000000;
#endif
constexpr uint64_t kReserveEvery = 50000;

// Misses in a row: waits in user space first, as a yield per miss would make a tiny ring crawl,
// then yields, then sleeps. A yield reaches only this processor's queue: on a loaded machine the
// thread waited for can sit queued behind spinners on another processor for a time slice per item.
void backoff(uint32_t &misses) {
  ++misses;
  if (misses >= 1024) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  } else if (misses % 64 == 0) {
    std::this_thread::yield();
  }
}

// An item carries its producer in the high half and a sequence number from 1 in the low half.
void *make_item(uint64_t producer, uint64_t seq) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>((producer << 32) | seq));
}

// Several producers take turns under their own lock, as the message loop's hand-over does.
TEST(QueueThreaded, ProducersAndOneConsumerMoveEveryItemInOrder) {
  for (uint64_t producers : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << producers << " producer(s)");
    ASSERT_EQ(SUCCESS, queue_alloctor_init());
    QUEUE q{};
    ASSERT_EQ(SUCCESS, queue_init(&q, 0));
    ASSERT_EQ(SUCCESS, queue_reserved(&q, 2));

    const uint64_t per_producer = kItems / producers;
    std::mutex producer_lock;
    std::vector<std::thread> threads;
    for (uint64_t id = 0; id < producers; ++id) {
      threads.emplace_back([&, id] {
        uint32_t misses = 0;
        for (uint64_t seq = 1; seq <= per_producer;) {
          int32 ret;
          {
            std::lock_guard<std::mutex> guard(producer_lock);
            ret = queue_push_without_alloc(&q, make_item(id, seq));
          }
          if (ret == SUCCESS) {
            ++seq;
            misses = 0;
          } else if (ret == QUEUE_FULL) {
            backoff(misses);
          } else {
            ADD_FAILURE() << "push returned " << ret;
            return;
          }
        }
      });
    }

    std::vector<uint64_t> next(producers, 1);
    uint64_t received = 0, out_of_order = 0, bad_status = 0;
    uint32_t misses = 0;
    while (received < per_producer * producers && bad_status == 0) {
      void *p = nullptr;
      if (queue_pop(&q, &p) != SUCCESS) ++bad_status;
      if (p == nullptr) {
        backoff(misses);
        continue;
      }
      misses = 0;
      uint64_t v = reinterpret_cast<uintptr_t>(p);
      uint64_t id = v >> 32, seq = v & 0xffffffffu;
      if (id >= producers || seq != next[id]) ++out_of_order;
      if (id < producers) next[id] = seq + 1;
      ++received;
      if (queue_check_full(&q) != SUCCESS) ++bad_status;
      // Grow and shrink the ring on purpose while the producer is running, whatever the timing.
      if (received % kReserveEvery == 0) {
        uint32 target = 2 + uint32(received / kReserveEvery % 5) * 16;
        if (queue_reserved(&q, target) != SUCCESS) ++bad_status;
      }
    }
    for (auto &t : threads) t.join();

    EXPECT_EQ(0u, bad_status);
    EXPECT_EQ(0u, out_of_order);
    EXPECT_EQ(per_producer * producers, received);
    for (uint64_t id = 0; id < producers; ++id) EXPECT_EQ(per_producer + 1, next[id]);
    void *p = make_item(9, 9);
    EXPECT_EQ(SUCCESS, queue_pop(&q, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(SUCCESS, queue_uninit(&q));
    EXPECT_EQ(SUCCESS, queue_alloctor_uninit());
  }
}

}  // namespace
