#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "player/control/oxa_queue.h"

namespace {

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
    for (uintptr_t i = 1; i <= kItems;) {
      if (queue_push_new(q, reinterpret_cast<void *>(i)) == 0) {
        i++;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uintptr_t expected = 1;
  bool in_order = true;
  while (expected <= kItems) {
    void *item = queue_pop_new(q);
    if (!item) {
      std::this_thread::yield();
      continue;
    }
    if (reinterpret_cast<uintptr_t>(item) != expected) in_order = false;
    expected++;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(queue_get_len_new(q), 0);
  queue_destory_new(q);
}

}  // namespace
