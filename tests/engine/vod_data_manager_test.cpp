// The VOD window's length by bitrate, file size and mode, over the VOD buffer's size.
#include "engine/vod_data_manager.h"
#include "support/engine_fixture.h"

namespace {

// Runs a table of bitrates, file sizes and modes through the window calculation, with the VOD
// buffer set up around each test, then checks the byte rate it rests on.
constexpr uint64 kUnit = 16384;

class VodWindowTest : public EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    ASSERT_EQ(SUCCESS, vdm_buffer_init());
  }
  // Undoes the set-up in reverse order, the buffer before the base fixture.
  void TearDown() override {
    vdm_buffer_uninit();
    EngineDataTest::TearDown();
  }
};

TEST_F(VodWindowTest, WindowIsSixtySecondsOfMediaCappedByTheBuffer) {
  const uint64 mb = 1024 * 1024;
  // Without a bitrate, 300 MB counts as 262144 bytes a second: sixty seconds make 960 units, so
  // the 629-unit cap decides. At 65536 they make 240, less one.
  struct Case {
    const char *what;
    uint32 bitrate;
    uint64 file_size;
    BOOL no_disk;
    // 700 units exceed the 630 there are; the unsigned result must be 0, not wrap.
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
  for (const Case &c : cases) {
    EXPECT_EQ(c.bytes, vdm_window_length(c.bitrate, c.file_size, c.no_disk, c.index_units)) << c.what;
  }
  // 800001 / 8 is 100000.125, rounded up.
  EXPECT_EQ(100001u, vdm_byte_rate(800001, 1));
  // One byte past 200 MB already takes the larger default rate.
  EXPECT_EQ(262144u, vdm_byte_rate(0, 209715201));
}

}  // namespace
