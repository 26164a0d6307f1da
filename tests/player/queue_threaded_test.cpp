/*
 * Checks a fixed-size ring of pointers, first call by call on one thread, then with a producer and
 * a consumer thread working against each other. The threaded test sends the numbers 1 to 2000000
 * as pointer values through 64 slots, so either side can meet a full or empty ring and must retry,
 * while the consumer checks that the numbers arrive in order with none lost.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "player/control/oxa_queue.h"

namespace {

// A side that finds the ring full or empty yields a few times, then sleeps: while the other side is
// off its processor, a spin only keeps it off longer on a busy machine.
void wait_for_other_side(uint32_t &misses) {
  // Misses 1 to 15 in a row yield, and from the 16th on each one sleeps. Callers set the count
  // back to 0 after a success, so it covers one wait only.
  if (++misses < 16) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

TEST(RingQueue, RefusesFullPushAndBadArguments) {
  EXPECT_EQ(queue_create_new(0), nullptr);
  OXA_QUEUE *q = queue_create_new(2);
  ASSERT_NE(q, nullptr);
  int a, b, c;
  EXPECT_EQ(queue_push_new(q, nullptr), -1);
  EXPECT_EQ(queue_push_new(q, &a), 0);
  EXPECT_EQ(queue_push_new(q, &b), 0);
  EXPECT_EQ(queue_is_full_new(q), 1);
  EXPECT_EQ(queue_push_new(q, &c), -1);
  EXPECT_EQ(queue_get_len_new(q), 2);
  EXPECT_EQ(queue_pop_new(q), &a);
  EXPECT_EQ(queue_push_new(q, &c), 0);  // wraps around
  EXPECT_EQ(queue_pop_new(q), &b);
  EXPECT_EQ(queue_pop_new(q), &c);
  EXPECT_EQ(queue_pop_new(q), nullptr);
  EXPECT_EQ(queue_is_empty_new(q), 1);
  queue_destory_new(q);

  EXPECT_EQ(queue_push_new(nullptr, &a), -1);
  EXPECT_EQ(queue_pop_new(nullptr), nullptr);
  EXPECT_EQ(queue_get_len_new(nullptr), 0);
  EXPECT_EQ(queue_is_full_new(nullptr), 0);
  EXPECT_EQ(queue_is_empty_new(nullptr), 1);
  queue_destory_new(nullptr);
}

TEST(RingQueue, MovesMillionsInOrderBetweenTwoThreads) {
  constexpr uintptr_t kItems = 2000000;
  OXA_QUEUE *q = queue_create_new(64);
  ASSERT_NE(q, nullptr);
  std::thread producer([q] {
    uint32_t misses = 0;
    // Counting starts at 1 because 0 would be a null pointer, which push refuses and pop returns
    // for an empty ring. A refused push leaves i alone, so the same number is tried again.
    for (uintptr_t i = 1; i <= kItems;) {
      if (queue_push_new(q, reinterpret_cast<void *>(i)) == 0) {
        i++;
        misses = 0;
      } else {
        wait_for_other_side(misses);
      }
    }
  });
  uintptr_t expected = 1;
  bool in_order = true;
  uint32_t misses = 0;
  while (expected <= kItems) {
    void *item = queue_pop_new(q);
    if (!item) {
      wait_for_other_side(misses);
      continue;
    }
    misses = 0;
    if (reinterpret_cast<uintptr_t>(item) != expected) in_order = false;
    expected++;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(queue_get_len_new(q), 0);
  queue_destory_new(q);
}

}  // namespace
