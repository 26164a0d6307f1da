#include "platform/custom_fun.h"

#include <gtest/gtest.h>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "support/fault_table.h"

// The heap slots reach the pool through its hooks: a failing heap fails sd_malloc of a heap-sized
// block, and emptying the slot gives the heap back.
TEST(CustomFun, HeapSlotsReachThePool) {
  void *block = nullptr;
  {
    lumeo_test::Faults faults;
    faults.fail_heap(1);
    ASSERT_EQ(sd_malloc(8192, &block), SUCCESS);
    void *second = nullptr;
    EXPECT_EQ(sd_malloc(8192, &second), OUT_OF_MEMORY);
    EXPECT_EQ(second, nullptr);
    sd_free(block);
  }
  ASSERT_EQ(sd_malloc(8192, &block), SUCCESS);
  sd_free(block);
}
