// The video view and video windows on the real host: frames through the renderer to the
// composed screen, own buffers, short frames, TV-out, subtitles and bad inputs.
#include "ui/video_view.h"

#include <gtest/gtest.h>

#include <string>

#include "support/media_maker.h"
#include "support/temp_dir.h"
#include "ui/video/video_fixture.h"

using lumeo_test::VideoHost;
using lumeo_test::control_calls;
using lumeo_test::solid_rgba;
using lumeo_test::video_view_of;

namespace {

const SD_RECT kWin{0, 0, 160, 120};
const SD_RECT kDst{0, 0, 320, 240};
const SD_RECT kSrc{0, 0, 64, 48};

WIDGET *make_window(int32 own = 0, const SD_RECT *src = &kSrc) {
  return create_video_window(7, &kWin, &kDst, src, 1, 0, own);
}

TEST(VideoView, FrameReachesTheScreenAtTheViewsFrame) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  auto red = solid_rgba(64, 48, 255, 0, 0);
  EXPECT_EQ(0, window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0));
  EXPECT_EQ(1u, video_view_of(w)->presented_frames());
  EXPECT_EQ(0xFFFF0000u, host.px(160, 120));
  EXPECT_EQ(0xFFFF0000u, host.px(318, 238));
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(320, 120));
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(160, 240));
  EXPECT_EQ(0u, video_view_of(w)->renderer()->last_gl_error);
  destroy_window(w);
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(160, 120));
}

}  // namespace
