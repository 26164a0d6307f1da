// Ring queue: emptiness, node reuse and release, adaptive sizing, the 16-bit counters and the
// bound that keeps them meaningful.
#include "platform/mem/sd_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sd_errcode.h"

// Its own namespace: the tests of a folder are compiled together.
namespace queue_test {

namespace {

void *item(uintptr_t v) { return reinterpret_cast<void *>(v); }
uintptr_t value(void *p) { return reinterpret_cast<uintptr_t>(p); }

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SUCCESS, queue_alloctor_init()); }
  void TearDown() override {
    if (live_) {
      EXPECT_EQ(SUCCESS, queue_uninit(&q_));
    }
    EXPECT_EQ(SUCCESS, queue_alloctor_uninit());
  }
  void init(uint32 capacity) {
    ASSERT_EQ(SUCCESS, queue_init(&q_, capacity));
    live_ = true;
  }
  // Pops everything and checks it comes out as first, first + 1, ...
  void drain_in_order(uintptr_t first, int32 count) {
    for (int32 k = 0; k < count; ++k) {
      void *p = item(0xdead);
      ASSERT_EQ(SUCCESS, queue_pop(&q_, &p));
      ASSERT_EQ(first + uintptr_t(k), value(p)) << "pop " << k;
    }
    void *p = item(0xdead);
    ASSERT_EQ(SUCCESS, queue_pop(&q_, &p));
    EXPECT_EQ(nullptr, p);
  }
  // The ring walked from the head must hold exactly the two fixed nodes plus the spare ones.
  int32 ring_length() {
    int32 n = 0;
    QUEUE_NODE *node = q_._queue_head;
    do {
      node = node->_nxt_node.load();
      ++n;
    } while (node != q_._queue_head && n < 100000);
    return n;
  }

  QUEUE q_{};
  bool live_ = false;
};

TEST_F(QueueTest, NewQueueHoldsNothingUntilANodeExists) {
  init(0);
  EXPECT_EQ(2, queue_target_capacity(&q_));
  EXPECT_EQ(0, queue_spare_nodes(&q_));
  void *p = item(1);
  EXPECT_EQ(SUCCESS, queue_pop(&q_, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(QUEUE_FULL, queue_push_without_alloc(&q_, item(7)));
  EXPECT_EQ(0, queue_size(&q_));

  ASSERT_EQ(SUCCESS, queue_reserved(&q_, 0));
  EXPECT_EQ(2, queue_spare_nodes(&q_));
  EXPECT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(7)));
  EXPECT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(8)));
  EXPECT_EQ(QUEUE_FULL, queue_push_without_alloc(&q_, item(9)));
  drain_in_order(7, 2);
  EXPECT_EQ(4, ring_length());
}

// Each pop frees the node leaving the front while the element count before it or the spare-node
// count exceeds the target; the rest stay for reuse.
TEST_F(QueueTest, PopsFreeNodesDownToTheTarget) {
  struct Case {
    uint32 capacity;
    int32 pushes;
    int32 spare_after;
  } cases[] = {{0, 100, 2}, {1, 1, 1}, {10, 100, 10}, {200, 100, 100}, {0, 70000, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " pushes " << c.pushes);
    init(c.capacity);
    if (c.pushes > QUEUE_MAX_NODES) {
      // Interleaved so the counters cross the 16-bit wrap while the ring stays small.
      for (int32 k = 0; k < c.pushes; ++k) {
        ASSERT_EQ(SUCCESS, queue_push(&q_, item(uintptr_t(k) + 1)));
        void *p = nullptr;
        ASSERT_EQ(SUCCESS, queue_pop(&q_, &p));
        ASSERT_EQ(uintptr_t(k) + 1, value(p));
      }
    } else {
      for (int32 k = 0; k < c.pushes; ++k) ASSERT_EQ(SUCCESS, queue_push(&q_, item(uintptr_t(k) + 1)));
      EXPECT_EQ(c.pushes, queue_size(&q_));
      EXPECT_EQ(c.pushes, queue_spare_nodes(&q_));
      drain_in_order(1, c.pushes);
    }
    EXPECT_EQ(0, queue_size(&q_));
    EXPECT_EQ(c.spare_after, queue_spare_nodes(&q_));
    EXPECT_EQ(c.spare_after + 2, ring_length());
    ASSERT_EQ(SUCCESS, queue_uninit(&q_));
    live_ = false;
  }
}

TEST_F(QueueTest, PopWithoutDeallocKeepsNodesUntilRecycled) {
  struct Case {
    int32 pops;
    int32 spare_after_recycle;
  } cases[] = {{0, 100}, {50, 50}, {99, 2}, {100, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pops " << c.pops);
    init(0);
    for (int32 k = 0; k < 100; ++k) ASSERT_EQ(SUCCESS, queue_push(&q_, item(uintptr_t(k) + 1)));
    for (int32 k = 0; k < c.pops; ++k) {
      void *p = nullptr;
      ASSERT_EQ(SUCCESS, queue_pop_without_dealloc(&q_, &p));
      ASSERT_EQ(uintptr_t(k) + 1, value(p));
    }
    EXPECT_EQ(100, queue_spare_nodes(&q_));
    ASSERT_EQ(SUCCESS, queue_recycle(&q_));
    EXPECT_EQ(c.spare_after_recycle, queue_spare_nodes(&q_));
    EXPECT_EQ(c.spare_after_recycle + 2, ring_length());
    // Recycled nodes came from behind the tail: what is still queued is intact and pushable after.
    ASSERT_EQ(SUCCESS, queue_push(&q_, item(101)));
    drain_in_order(uintptr_t(c.pops) + 1, 101 - c.pops);
    ASSERT_EQ(SUCCESS, queue_uninit(&q_));
    live_ = false;
  }
}

TEST_F(QueueTest, SteadyStateReusesNodesAcrossCounterWrap) {
  init(0);
  ASSERT_EQ(SUCCESS, queue_reserved(&q_, 8));
  uint16 made = q_._queue_node_made.load();
  uint16 freed = q_._queue_node_freed.load();
  uintptr_t next_in = 1, next_out = 1;
  // Bursts of 1..8 pushes, then pops: about 4.5 laps of the 16-bit counters.
  for (int32 round = 0; round < 65536; ++round) {
    int32 burst = round % 8 + 1;
    for (int32 k = 0; k < burst; ++k) ASSERT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(next_in++)));
    for (int32 k = 0; k < burst; ++k) {
      void *p = nullptr;
      ASSERT_EQ(SUCCESS, queue_pop(&q_, &p));
      ASSERT_EQ(next_out++, value(p));
    }
  }
  EXPECT_EQ(made, q_._queue_node_made.load());
  EXPECT_EQ(freed, q_._queue_node_freed.load());
  EXPECT_EQ(10, ring_length());
}

// Twelve successive nearly-full checks grow the ring by half; twelve successive less-than-half
// checks halve the target. n spare nodes, e elements left after each pop.
TEST_F(QueueTest, CheckFullGrowsAndShrinksAfterTwelveChecksInARow) {
  struct Case {
    int32 n, e;
    int32 target_after_11, target_after_12, spare_after_12, spare_after_drain;
  } cases[] = {
      {10, 9, 10, 15, 15, 15},  // no free node besides the popped one: grow by half
      {2, 1, 2, 3, 3, 3},       // at least one more node
      {3, 2, 3, 4, 4, 4},
      {10, 8, 10, 10, 10, 10},  // two free nodes, half or more used: steady
      {10, 5, 10, 10, 10, 10},
      {10, 4, 10, 5, 10, 5},    // under half used: target halves, nodes go on later pops
      {3, 0, 3, 2, 3, 2},       // never below 2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " e " << c.e);
    init(0);
    ASSERT_EQ(SUCCESS, queue_reserved(&q_, uint32(c.n)));
    uintptr_t next_in = 1, next_out = 1;
    for (int32 k = 0; k <= c.e; ++k) ASSERT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(next_in++)));
    for (int32 round = 1; round <= 12; ++round) {
      void *p = nullptr;
      ASSERT_EQ(SUCCESS, queue_pop(&q_, &p));
      ASSERT_EQ(next_out++, value(p));
      ASSERT_EQ(SUCCESS, queue_check_full(&q_));
      if (round == 11) {
        EXPECT_EQ(c.target_after_11, queue_target_capacity(&q_));
      }
      ASSERT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(next_in++)));
    }
    EXPECT_EQ(c.target_after_12, queue_target_capacity(&q_));
    EXPECT_EQ(c.spare_after_12, queue_spare_nodes(&q_));
    EXPECT_EQ(c.spare_after_12 + 2, ring_length());
    drain_in_order(next_out, int32(next_in - next_out));
    EXPECT_EQ(c.spare_after_drain, queue_spare_nodes(&q_));
    ASSERT_EQ(SUCCESS, queue_uninit(&q_));
    live_ = false;
  }
}

TEST_F(QueueTest, BrokenStreakDoesNotGrow) {
  init(0);
  ASSERT_EQ(SUCCESS, queue_reserved(&q_, 4));
  for (uintptr_t k = 1; k <= 4; ++k) ASSERT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(k)));
  uintptr_t next_in = 5;
  void *p = nullptr;
  // 11 nearly-full checks, one roomy check, 11 nearly-full checks: no growth.
  for (int32 round = 0; round < 23; ++round) {
    ASSERT_EQ(SUCCESS, queue_pop(&q_, &p));
    if (round == 11) {
      ASSERT_EQ(SUCCESS, queue_pop(&q_, &p));  // leaves 2 of 4 used: neither nearly full nor sparse
      ASSERT_EQ(SUCCESS, queue_check_full(&q_));
      ASSERT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(next_in++)));
    } else {
      ASSERT_EQ(SUCCESS, queue_check_full(&q_));
    }
    ASSERT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(next_in++)));
  }
  EXPECT_EQ(4, queue_spare_nodes(&q_));
  EXPECT_EQ(4, queue_target_capacity(&q_));
}

TEST_F(QueueTest, CheckEmptyShedsFreeNodesOnTheTwelfthSparseCheck) {
  struct Case {
    int32 n, e, checks;
    int32 spare_after, target_after;
  } cases[] = {
      {20, 2, 11, 20, 20},
      {20, 2, 12, 10, 10},
      {20, 9, 12, 10, 10},
      {20, 10, 12, 20, 20},  // half used is not sparse
      {3, 1, 12, 2, 2},
      {40, 19, 12, 20, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " e " << c.e << " checks " << c.checks);
    init(0);
    ASSERT_EQ(SUCCESS, queue_reserved(&q_, uint32(c.n)));
    for (int32 k = 0; k < c.e; ++k) ASSERT_EQ(SUCCESS, queue_push_without_alloc(&q_, item(uintptr_t(k) + 1)));
    for (int32 k = 0; k < c.checks; ++k) ASSERT_EQ(SUCCESS, queue_check_empty(&q_));
    EXPECT_EQ(c.spare_after, queue_spare_nodes(&q_));
    EXPECT_EQ(c.target_after, queue_target_capacity(&q_));
    EXPECT_EQ(c.spare_after + 2, ring_length());
    drain_in_order(1, c.e);
    ASSERT_EQ(SUCCESS, queue_uninit(&q_));
    live_ = false;
  }
}

// The counters compare as signed 16-bit values, so a ring may never count more than 32767 spare
// nodes; beyond that queue_push reports the queue full instead of losing what it holds.
TEST_F(QueueTest, RingStopsAtTheLargestCountableSize) {
  init(0);
  for (int32 k = 0; k < QUEUE_MAX_NODES; ++k) ASSERT_EQ(SUCCESS, queue_push(&q_, item(uintptr_t(k) + 1)));
  EXPECT_EQ(QUEUE_FULL, queue_push(&q_, item(0xbad)));
  EXPECT_EQ(QUEUE_MAX_NODES, queue_size(&q_));
  drain_in_order(1, QUEUE_MAX_NODES);
  ASSERT_EQ(SUCCESS, queue_reserved(&q_, 100000));
  EXPECT_EQ(QUEUE_MAX_NODES, queue_spare_nodes(&q_));
  EXPECT_EQ(QUEUE_MAX_NODES, queue_target_capacity(&q_));
}

TEST(QueueAllocator, NodesMadeBeforeTheSlabAreGivenBackAfterIt) {
  QUEUE q{};
  ASSERT_EQ(SUCCESS, queue_init(&q, 0));
  for (uintptr_t k = 1; k <= 300; ++k) ASSERT_EQ(SUCCESS, queue_push(&q, item(k)));
  ASSERT_EQ(SUCCESS, queue_alloctor_init());
  ASSERT_NE(nullptr, gp_queueslab);
  for (uintptr_t k = 301; k <= 600; ++k) ASSERT_EQ(SUCCESS, queue_push(&q, item(k)));
  for (uintptr_t k = 1; k <= 600; ++k) {
    void *p = nullptr;
    ASSERT_EQ(SUCCESS, queue_pop(&q, &p));
    ASSERT_EQ(k, value(p));
  }
  EXPECT_EQ(SUCCESS, queue_uninit(&q));
  EXPECT_EQ(SUCCESS, queue_alloctor_uninit());
  EXPECT_EQ(nullptr, gp_queueslab);
}

}  // namespace

}  // namespace queue_test
