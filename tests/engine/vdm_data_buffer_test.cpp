// The VOD buffer's size setting, its size-class allocator and the VOD window it bounds.
#include <set>
#include <vector>

#include "engine/vod/vdm_data_buffer.h"
#include "engine/vod/vod_data_manager.h"
#include "support/engine_fixture.h"

// Its own namespace: the tests of a folder are compiled together.
namespace vdm_data_buffer_test {

namespace {

// Allocation granule: lengths round up to whole units and the buffer size rounds down to them, so
// the expectations below are written as multiples of it.
constexpr uint32 kUnit = 16384;

class VdmDataBufferTest : public EngineDataTest {
 protected:
  // Module init also puts the size back to its default of 640 units, which the tests here rely on
  // unless they set their own.
  void SetUp() override {
    EngineDataTest::SetUp();
    ASSERT_EQ(SUCCESS, vdm_buffer_init());
  }
  // Runs even after a test that has already called vdm_buffer_uninit() itself, so a second call in
  // a row has to be harmless. The module goes down before the base fixture it was started on.
  void TearDown() override {
    vdm_buffer_uninit();
    EngineDataTest::TearDown();
  }
};

uint32 buffer_size() {
  uint32 bytes = 0;
  vdm_get_vod_buffer_size(&bytes);
  return bytes;
}

TEST_F(VdmDataBufferTest, SizeIsSetInWholeUnitsOnlyBeforeTheBufferExists) {
  EXPECT_EQ(640 * kUnit, buffer_size());
  struct Case {
    int32 bytes;
    int32 code;
    uint32 size_after;
  } cases[] = {
      {1048576, VDM_ERR_BUFFER_TOO_SMALL, 640 * kUnit}, {-1, VDM_ERR_BUFFER_TOO_SMALL, 640 * kUnit},
      {2097151, VDM_ERR_BUFFER_TOO_SMALL, 640 * kUnit}, {2097152, SUCCESS, 128 * kUnit},
      {3000000, SUCCESS, 183 * kUnit},
  };
  // The cases share one module state, so their order matters: a refused size must leave the
  // previous one, here still the default. 3000000 / 16384 is 183.1, which is kept as 183 units.
  for (const Case &c : cases) {
    EXPECT_EQ(c.code, vdm_set_vod_buffer_size(c.bytes)) << c.bytes;
    EXPECT_EQ(c.size_after, buffer_size()) << c.bytes;
  }
  EXPECT_FALSE(vdm_is_buffer_alloced());
  ASSERT_EQ(SUCCESS, vdm_vod_malloc_vod_buffer());
  EXPECT_TRUE(vdm_is_buffer_alloced());
  // 4000000 is large enough to pass the minimum, so only the existing buffer can be the reason for
  // this refusal.
  EXPECT_EQ(VDM_ERR_BUFFER_ALLOCATED, vdm_set_vod_buffer_size(4000000));
  EXPECT_EQ(183 * kUnit, buffer_size());
  vdm_buffer_uninit();
  EXPECT_FALSE(vdm_is_buffer_alloced());
  EXPECT_EQ(640 * kUnit, buffer_size()) << "a module start begins at the default again";
}

TEST_F(VdmDataBufferTest, RequestsTakeTheirClassFromTheLength) {
  ASSERT_EQ(SUCCESS, vdm_vod_malloc_vod_buffer());
  struct Case {
    uint32 length;
    int32 code;
    uint64 cut_by;
  } cases[] = {
      {0, VDM_ERR_BAD_CLASS, 0},         {1, SUCCESS, kUnit},          {kUnit, SUCCESS, kUnit},
      {kUnit + 1, SUCCESS, 2 * kUnit},   {10 * kUnit, SUCCESS, 10 * kUnit}, {163841, VDM_ERR_BAD_CLASS, 0},
      {0xFFFFFFFF, VDM_ERR_BAD_CLASS, 0},
  };
  // Nothing is freed between cases, so each success must cut a fresh block. That is why length 1
  // and length kUnit, both of the one-unit class, each raise the cut total by a unit.
  for (const Case &c : cases) {
    uint64 cut0, used0, cut1, used1;
    vdm_get_vod_buffer_usage(&cut0, &used0);
    // Starts non-null so that a refused request passes only if the allocator itself clears the
    // pointer.
    char *block = reinterpret_cast<char *>(1);
    EXPECT_EQ(c.code, vdm_malloc_data_buffer(c.length, &block)) << c.length;
    vdm_get_vod_buffer_usage(&cut1, &used1);
    EXPECT_EQ(c.cut_by, cut1 - cut0) << c.length;
    EXPECT_EQ(c.cut_by, used1 - used0) << c.length;
    EXPECT_EQ(c.code == SUCCESS, block != nullptr) << c.length;
    if (block) memset(block, 0xA5, c.length);  // the whole block is the caller's
  }
}

TEST_F(VdmDataBufferTest, FreedBlocksAreReusedByTheirClassAndTheRegionRunsOut) {
  ASSERT_EQ(SUCCESS, vdm_set_vod_buffer_size(2097152));
  char *none = nullptr;
  EXPECT_EQ(OUT_OF_MEMORY, vdm_malloc_data_buffer(kUnit, &none)) << "no region yet";
  ASSERT_EQ(SUCCESS, vdm_vod_malloc_vod_buffer());
  // 128 units: twelve blocks of ten and two of three leave two units.
  std::vector<char *> tens, threes;
  for (int i = 0; i < 12; i++) {
    char *b = nullptr;
    ASSERT_EQ(SUCCESS, vdm_malloc_data_buffer(10 * kUnit, &b));
    tens.push_back(b);
  }
  for (int i = 0; i < 2; i++) {
    char *b = nullptr;
    ASSERT_EQ(SUCCESS, vdm_malloc_data_buffer(3 * kUnit, &b));
    threes.push_back(b);
  }
  std::set<char *> distinct(tens.begin(), tens.end());
  distinct.insert(threes.begin(), threes.end());
  EXPECT_EQ(14u, distinct.size());
  EXPECT_EQ(OUT_OF_MEMORY, vdm_malloc_data_buffer(3 * kUnit, &none)) << "two units left";
  char *a = nullptr, *b = nullptr;
  ASSERT_EQ(SUCCESS, vdm_malloc_data_buffer(kUnit, &a));
  ASSERT_EQ(SUCCESS, vdm_malloc_data_buffer(kUnit, &b));
  EXPECT_EQ(VDM_ERR_ALLOC_LIMIT, vdm_malloc_data_buffer(kUnit, &none)) << "every byte is cut";

  // Freeing returns a block to its own class and leaves the cut total alone. Thirteen units are
  // now free, yet the two-unit request below still fails, because larger blocks are not split.
  ASSERT_EQ(SUCCESS, vdm_free_data_buffer(tens[4], 10 * kUnit));
  ASSERT_EQ(SUCCESS, vdm_free_data_buffer(threes[1], 3 * kUnit));
  EXPECT_EQ(VDM_ERR_ALLOC_LIMIT, vdm_malloc_data_buffer(2 * kUnit, &none)) << "no block of two to give";
  char *again = nullptr;
  // 9 units and 5 bytes round up to the ten-unit class, so the block freed from tens comes back.
  ASSERT_EQ(SUCCESS, vdm_malloc_data_buffer(9 * kUnit + 5, &again));
  EXPECT_EQ(tens[4], again);
  ASSERT_EQ(SUCCESS, vdm_malloc_data_buffer(3 * kUnit, &again));
  EXPECT_EQ(threes[1], again);
  uint64 cut = 0, used = 0;
  vdm_get_vod_buffer_usage(&cut, &used);
  // Both totals equal the full 128 units: reuse cut nothing new, and the two freed blocks count as
  // used again.
  EXPECT_EQ(2097152u, cut);
  EXPECT_EQ(2097152u, used);
}

// Relies on the default 640-unit size. The expected values fit 60 seconds of bytes capped at 630
// units, less one unit with a disk or less the index units without one. At 262144 bytes a second,
// 60 seconds is 960 units, so the cap gives 629; at 65536 it is 240 units, giving 239.
TEST_F(VdmDataBufferTest, WindowIsSixtySecondsOfMediaCappedByTheBuffer) {
  const uint64 mb = 1024 * 1024;
  struct Case {
    const char *what;
    uint32 bitrate;
    uint64 file_size;
    BOOL no_disk;
    uint64 index_units;
    uint64 bytes;
  } cases[] = {
      {"300 MB without bitrate", 0, 300 * mb, FALSE, 0, 629 * kUnit},
      {"200 MB exactly keeps the small rate", 0, 209715200, FALSE, 0, 60 * 65536 - kUnit},
      {"100 MB without bitrate", 0, 100 * mb, FALSE, 0, 60 * 65536 - kUnit},
      {"a bitrate rounds up to bytes", 800001, 300 * mb, FALSE, 0, 60 * 100001 - kUnit},
      {"a high bitrate meets the buffer cap", 8000000, 100 * mb, FALSE, 0, 629 * kUnit},
      {"no-disk less the index units", 0, 300 * mb, TRUE, 5, 630 * kUnit - 5 * kUnit},
      {"an index larger than the window", 0, 300 * mb, TRUE, 700, 0},
  };
  // With 700 index units against a 630-unit cap the result must stop at 0, since an unsigned
  // subtraction would wrap to a huge window.
  for (const Case &c : cases) {
    EXPECT_EQ(c.bytes, vdm_window_length(c.bitrate, c.file_size, c.no_disk, c.index_units)) << c.what;
  }
  // A given bitrate wins over the file size: 800001 / 8 is 100000.125, rounded up. Without one the
  // size decides, and one byte past 209715200 moves to the higher rate.
  EXPECT_EQ(100001u, vdm_byte_rate(800001, 1));
  EXPECT_EQ(262144u, vdm_byte_rate(0, 209715201));
}

}  // namespace

}  // namespace vdm_data_buffer_test
