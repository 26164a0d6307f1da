// Limits, block sizes and the capped device, straight from sl_set_speed_limit.
#include "transfer/socket/speed_limit.h"

#include <gtest/gtest.h>

#include "platform/device/device_facts.h"

namespace {

// Runs each row's download and upload rates through sl_set_speed_limit, then reads back the
// resulting state and block size. A finite rate becomes rate x 1024, and both budgets start equal
// to their limits. The block is rate x 512 rounded down to a multiple of 8192, at least 8192: 100
// gives 51200, then 49152. The capped row turns 500 into 300 x 1024 = 307200.
TEST(SpeedLimit, LimitsBlockSizesAndBudgets) {
  struct {
    uint32 download_kb;
    uint32 upload_kb;
    int32 capped;
    uint32 limit;
    uint32 block;
    uint32 upload_limit;
  } cases[] = {
      {10, 5, 0, 10240, 8192, 5120},
      {15, SL_NO_LIMIT, 0, 15360, 8192, SL_NO_LIMIT},
      {16, 0, 0, 16384, 8192, 0},
      {100, 100, 0, 102400, 49152, 102400},
      {SL_NO_LIMIT, SL_NO_LIMIT, 0, SL_NO_LIMIT, 262144, SL_NO_LIMIT},
      // 32-bit products as they come: 0x400000 x 512 wraps to 0, kept at the least block.
      {0x400000, 1, 0, 0, 8192, 1024},
      {0x3FFFFF, 1, 0, 0xFFFFFC00u, 0x7FFFE000u & (0x3FFFFFu * 512u), 1024},
      {500, 7, 1, 307200, 147456, 7168},
  };
  for (const auto &c : cases) {
    sd_set_ipad3_override(c.capped);
    ASSERT_EQ(0, sl_set_speed_limit(c.download_kb, c.upload_kb));
    SL_STATE st = {};
    sl_get_state(&st);
    EXPECT_EQ(c.limit, st._download_limit) << c.download_kb;
    EXPECT_EQ(c.limit, st._download_budget) << c.download_kb;
    EXPECT_EQ(c.block, sl_get_p2s_recv_block_size()) << c.download_kb;
    EXPECT_EQ(c.upload_limit, st._upload_limit) << c.upload_kb;
    EXPECT_EQ(c.upload_limit, st._upload_budget) << c.upload_kb;
  }
  // Keeps the last row's cap and limits from reaching tests that run later in this process.
  sd_set_ipad3_override(-1);
  sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
}

}  // namespace
