// Whole objects on the segment H.264 path ("5.1" with a hardware reader) in virtual time: the
// sync clips' frame numbers against the fake sink's sound, buffering around segment waits, the
// preview after a seek, and the end of a video-only clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/media/host_asset_reader.h"
#include "player/base/oxa_base.h"
#include "player/decode/dec_proxy.h"
#include "player/decode/i264_dec.h"
#include "player/control/oxa_player.h"
#include "support/player/playback_session.h"
#include "support/player/reporter_double.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::clip;
using lumeo_test::kSecond;
using lumeo_test::Session;
using lumeo_test::VirtualPlayback;

class SegmentPlayback : public ::testing::Test {
 protected:
  // Test processes run side by side: each keeps its segment files in a home of its own.
  void SetUp() override {
    oxa_set_home_dir(home.path().c_str());
    i264_temp_folder_forget();
    oxa_set_os_version("5.1");
    oxa_set_hardware_h264_reader(1);
    decoder_proxy_register_new_table(i264_dec_table());
    ASSERT_EQ(oxa_obj_init("/tmp"), 0);
    lumeo_test::clear_reported_actions();
  }
  void TearDown() override {
    oxa_obj_uninit();
    decoder_proxy_register_new_table(nullptr);
    oxa_set_hardware_h264_reader(-1);
    oxa_set_os_version(nullptr);
    oxa_set_cpu_count(0);
    oxa_set_home_dir(nullptr);
    i264_temp_folder_forget();
  }
  lumeo_test::TempDir home;
  VirtualPlayback clock;
};

// Segment-ending keyframes show twice; otherwise every picture follows the one before.
void expect_rising(const std::vector<lumeo_test::ShownFrame> &frames, const std::string &what) {
  for (size_t i = 1; i < frames.size(); i++) ASSERT_GE(frames[i].number, frames[i - 1].number) << what << " at " << i;
}

TEST_F(SegmentPlayback, SoundAndPicturesStayInSync) {
  for (const char *name : {"sync.mp4", "sync.mkv"}) {
    Session s(&clock);
    ASSERT_TRUE(s.open(clip(name))) << name;
    int32 type = 0;
    ASSERT_EQ(oxa_get_video_frame_type(&type), 0);
    ASSERT_EQ(type, OXA_VFT_NV12) << name << ": the segment path's pictures";
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED)) << name;
    s.close();
    EXPECT_EQ(s.log.new_states(), (std::vector<int32>{11, 3, 4, 12, 4, 13, 14, 16}))
        << name << ": no wait reported at the first open";
    EXPECT_EQ(s.log.changes()[5].code, OXA_CODE_END_OF_STREAM) << name;
    expect_rising(s.frames.frames(), name);
    lumeo_test::expect_in_window(s, std::string(name) + " on the segment path", 6);
  }
}

// Without sound nothing is late: the first group shows, and the play ends after the last picture.
TEST_F(SegmentPlayback, AVideoOnlyClipShowsEveryFrameToTheLast) {
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync_video_only.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
  std::vector<lumeo_test::ShownFrame> shown = s.frames.frames();
  s.close();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().number, 0);
  EXPECT_EQ(shown.back().number, 99) << "the last picture before the end";
  std::vector<bool> seen(100, false);
  for (const lumeo_test::ShownFrame &f : shown) {
    if (f.number >= 0 && f.number < 100) seen[static_cast<size_t>(f.number)] = true;
  }
  for (int32 n = 0; n < 100; n++) EXPECT_TRUE(seen[static_cast<size_t>(n)]) << "frame " << n;
  expect_rising(shown, "video only");
  EXPECT_EQ(s.log.changes()[5].code, OXA_CODE_END_OF_STREAM);
}

// A first segment the reader never opens shows nothing while its time passes; the play goes
// on to the second segment's last picture before it ends, and a good open clears the flag.
TEST_F(SegmentPlayback, AFailedSegmentPassesAndThePlayEndsAfterTheLastPicture) {
  host_asset_reader_fail_next_opens(I264_OPEN_ATTEMPTS);
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync_video_only.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
  std::vector<lumeo_test::ShownFrame> shown = s.frames.frames();
  int32 broken = -1;
  EXPECT_EQ(oxa_is_hard_dec_broken(&broken), 0);
  EXPECT_EQ(broken, 0) << "the second segment opened";
  EXPECT_EQ(s.log.changes()[5].code, OXA_CODE_END_OF_STREAM);
  s.close();
  host_asset_reader_fail_next_opens(0);
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(shown.front().number, 50) << "the first segment showed nothing";
  EXPECT_EQ(shown.back().number, 99) << "the end waits for the segment still to be read";
}

// A seek waits for its first segment with the buffering state around the wait, and shows the
// keyframe at or before the target first.
TEST_F(SegmentPlayback, ASeekBuffersUntilItsSegmentAndShowsTheKeyframeFirst) {
  oxa_set_cpu_count(2);
  std::string path = clip("sync.mp4");
  std::vector<int32> keys = lumeo_test::keyframes(path);
  Session s(&clock);
  ASSERT_TRUE(s.open(path));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() >= 10; }, 10 * kSecond));
  size_t states_before = s.log.new_states().size();
  size_t frames_before = s.frames.frames().size();
  oxa_obj_seek(s.handle, 3);
  ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() > frames_before + 10; }, 10 * kSecond));
  std::vector<int32> states = s.log.new_states();
  std::vector<lumeo_test::ShownFrame> shown = s.frames.frames();
  s.close();
  std::vector<int32> after(states.begin() + static_cast<std::ptrdiff_t>(states_before), states.end());
  auto buffering = std::find(after.begin(), after.end(), OXA_STATE_BUFFERING);
  ASSERT_NE(buffering, after.end()) << "the wait for the new segment";
  ASSERT_NE(buffering + 1, after.end());
  EXPECT_EQ(buffering[1], OXA_STATE_PLAYING) << "its state back after the wait";
  size_t first = frames_before;
  while (first < shown.size() && shown[first].number < 50) first++;  // pictures shown before the seek took hold
  ASSERT_LT(first, shown.size());
  EXPECT_EQ(shown[first].number, lumeo_test::key_at_or_before(keys, 75));
}

// Closing mid-segment and a burst of seeks: every thread ends, nothing hangs.
TEST_F(SegmentPlayback, CloseMidSegmentAndABurstOfSeeks) {
  {
    Session s(&clock);
    ASSERT_TRUE(s.open(clip("sync.mp4")));
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    clock.run_for(300000);
    s.close();
  }
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  ASSERT_TRUE(clock.run_until([&] { return !s.frames.frames().empty(); }, 10 * kSecond));
  for (int32 i = 0; i < 50; i++) {
    oxa_obj_seek(s.handle, i % 6);
    clock.run_for(7000);
  }
  size_t shown = s.frames.frames().size();
  EXPECT_TRUE(clock.run_until([&] { return s.frames.frames().size() > shown + 5 || s.log.seen(OXA_STATE_STOPPED); },
                              20 * kSecond))
      << "pictures again after the burst";
  s.close();
}

}  // namespace
