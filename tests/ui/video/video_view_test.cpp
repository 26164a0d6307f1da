// The video view and video windows on the real host: frames through the renderer to the
// composed screen, own buffers, short frames, TV-out, subtitles and bad inputs.
#include "ui/video/video_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/window/host_backend.h"
#include "support/process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/video_reference.h"
#include "ui/view/widget.h"
#include "support/video_fixture.h"

using lumeo_test::VideoHost;
using lumeo_test::control_calls;
using lumeo_test::solid_rgba;
using lumeo_test::video_view_of;

namespace {

// The window rectangle is in layout units and the screen has two pixels per unit, so 160x120
// covers 320x240 pixels. The destination rectangle is already in pixels and matches that size; the
// source is in picture texels.
const SD_RECT kWin{0, 0, 160, 120};
const SD_RECT kDst{0, 0, 320, 240};
const SD_RECT kSrc{0, 0, 64, 48};

// A non-zero own asks for a view that draws from its own buffer, and a null src makes a window
// that has no source rectangle yet.
WIDGET *make_window(int32 own = 0, const SD_RECT *src = &kSrc) {
  return create_video_window(7, &kWin, &kDst, src, 1, 0, own);
}

TEST(VideoView, FrameReachesTheScreenAtTheViewsFrame) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  auto red = solid_rgba(64, 48, 255, 0, 0);
  // The line size is in bytes: 64 pixels of four bytes make 256.
  EXPECT_EQ(0, window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0));
  EXPECT_EQ(1u, video_view_of(w)->presented_frames());
  // Frames go in as red, green, blue, alpha bytes, while screen pixels read back with alpha in the
  // top byte, so opaque red is 0xFFFF0000.
  EXPECT_EQ(0xFFFF0000u, host.px(160, 120));
  EXPECT_EQ(0xFFFF0000u, host.px(318, 238));
  // The window covers pixels 0 to 319 across and 0 to 239 down, so 320 and 240 are the first ones
  // outside and must keep the background.
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(320, 120));
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(160, 240));
  EXPECT_EQ(0u, video_view_of(w)->renderer()->last_gl_error);
  destroy_window(w);
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(160, 120));
}


// The picture's shape reaches the renderer with the next rectangle: a 4:3 picture turned a quarter
// stands 180x240 pixels in the middle of its 320x240-pixel window, bars beside it.
TEST(VideoView, ShapeTakesEffectWithTheNextRectangle) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(0, set_window_video_shape(w, 1, 1, 90));
  EXPECT_EQ(0, video_view_of(w)->renderer()->picture_turn);  // not before the rectangle
  ASSERT_EQ(0, set_window_video_rect(w, &kDst, &kSrc));
  EXPECT_EQ(90, video_view_of(w)->renderer()->picture_turn);
  auto red = solid_rgba(64, 48, 255, 0, 0);
  EXPECT_EQ(0, window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0));
  // Centred in 320 pixels, a picture 180 wide runs from 70 to 250. So 75 and 245 are just inside,
  // 65 and 255 just outside.
  for (int32 x : {75, 160, 245}) EXPECT_EQ(0xFFFF0000u, host.px(x, 120)) << x;
  for (int32 x : {5, 65, 255, 315}) EXPECT_NE(0xFFFF0000u, host.px(x, 120)) << x;
  destroy_window(w);
}

// Headless, frames are loaded but drawn only when the screen is read, and then only the last.
TEST(VideoView, OnDemandFramesAreDrawnWhenTheScreenIsRead) {
  VideoHost host;
  host_display_set_on_demand(TRUE);
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  auto red = solid_rgba(64, 48, 255, 0, 0), green = solid_rgba(64, 48, 0, 255, 0);
  EXPECT_EQ(0, window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0));
  EXPECT_EQ(0, window_video_render(w, green.data(), static_cast<int32>(green.size()), 256, 0, 0));
  // Both frames count as presented as soon as they are loaded, while the drawn count stays at zero
  // until a pixel is read.
  EXPECT_EQ(2u, vv->presented_frames());
  EXPECT_EQ(0u, vv->drawn_frames());
  EXPECT_EQ(0xFF00FF00u, host.px(160, 120));
  EXPECT_EQ(1u, vv->drawn_frames());
  EXPECT_EQ(0xFF00FF00u, host.px(318, 238));
  // A second read with no new frame in between reuses the composed picture and draws nothing.
  EXPECT_EQ(1u, vv->drawn_frames());
  EXPECT_EQ(0u, vv->renderer()->last_gl_error);
  // The switch belongs to the display and not to this window, so it is put back before leaving.
  host_display_set_on_demand(FALSE);
  destroy_window(w);
}

// testsrc2 through window, view, renderer and compositor against ffmpeg's own conversion with the
// same placement (the picture 2 texels in, the area's first 640x360 texels shown).
TEST(VideoView, TestPatternOnTheComposedScreenMatchesFfmpeg) {
  VideoHost host;
  oxa_set_video_frame_type(3);
  lumeo_test::TempDir dir;
  std::string src, rgb;
  ASSERT_TRUE(lumeo_test::testsrc2_reference(dir, &src, &rgb));
  // Three bytes per pixel without padding, the same order in which the screen is packed further
  // down, so the two buffers compare byte by byte.
  ASSERT_EQ(rgb.size(), 640u * 360 * 3);
  const std::vector<uint8_t> want(rgb.begin(), rgb.end());
  // The window's 100 to 280 units become pixel rows 200 to 560. That is why the read below adds
  // 200 to y, and why rows 199 and 560 must show the background.
  const SD_RECT win{0, 100, 320, 280}, dst{0, 0, 640, 360}, s{0, 0, 640, 360};
  WIDGET *w = create_video_window(1, &win, &dst, &s, 1, 0, 0);
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(0, window_video_render(w, src.data(), static_cast<int32>(src.size()), 640, 320, 320));
  const std::string png = dir.file("screen.png");
  // The frame must be composed before it is saved or read through host_display_frame, which is
  // used directly here.
  host_display_pass(nullptr);
  ASSERT_EQ(SUCCESS, host_display_save_png(png.c_str()));
  EXPECT_GT(lumeo_test::read_file(png).size(), 1000u);
  std::vector<uint8_t> got;
  for (int32 y = 0; y < 360; ++y) {
    for (int32 x = 0; x < 640; ++x) {
      const uint32 p = VideoHost::at(host_display_frame(), x, 200 + y);
      got.push_back(static_cast<uint8_t>(lumeo_test::red(p)));
      got.push_back(static_cast<uint8_t>(lumeo_test::green(p)));
      got.push_back(static_cast<uint8_t>(lumeo_test::blue(p)));
    }
  }
  // Two separate colour conversions may round differently, so closeness is required instead of
  // equality.
  EXPECT_GE(lumeo_test::psnr(want, got), 35.0);
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(10, 199));
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(10, 560));
  destroy_window(w);
}

TEST(VideoView, SizeModeWithoutRendererAnswersOneAndMinusOne) {
  VideoHost host;
  void *view = create_video_widget_view(nullptr, nullptr, &kWin, 1, 0);
  ASSERT_NE(nullptr, view);
  // A view made without a window has no renderer until it gets a rectangle. Setting the mode then
  // answers 1 and reading it answers -1.
  EXPECT_EQ(1, set_video_size_mode(view, 1));
  EXPECT_EQ(-1, get_video_size_mode(view));
  // The handle is cast back to WidgetView first and only then down to VideoView. Going straight
  // from void to the derived type would skip any pointer adjustment between base and derived.
  auto *vv = static_cast<VideoView *>(static_cast<WidgetView *>(view));
  EXPECT_EQ(0, vv->has_video_rect());
  EXPECT_EQ(1, vv->open_video_subtitle());
  EXPECT_EQ(1, vv->set_video_ps(100, 100, 100));
  // Refreshing and rendering answer 0 even with no renderer, so a zero from them does not prove
  // that anything was drawn.
  EXPECT_EQ(0, refresh_video(view));
  EXPECT_EQ(0, render_video(view, "abcd", 4, 4, 0, 0));
  destroy_widget_view(view);
}

// Overlays given before the renderer exists wait (as pointers) and reach it with the rectangle.
TEST(VideoView, OverlaysWaitForTheRendererAndReachItWithTheRectangle) {
  VideoHost host;
  void *view = create_video_widget_view(nullptr, nullptr, &kWin, 1, 0);
  ASSERT_NE(nullptr, view);
  auto *vv = static_cast<VideoView *>(static_cast<WidgetView *>(view));
  const auto logo = solid_rgba(8, 8, 0, 0, 255);
  const auto sub = solid_rgba(40, 10, 255, 255, 255);
  const SD_RECT logo_at{4, 4, 12, 12}, sub_at{10, 200, 50, 210};
  const SD_SIZE logo_size{8, 8}, sub_size{40, 10};
  EXPECT_EQ(0, vv->set_video_logo(&logo_at, logo.data(), &logo_size));
  EXPECT_EQ(0, vv->set_video_subtitle(&sub_at, sub.data(), &sub_size));
  // Creates the renderer and hands over the waiting overlays, so it has to come after both of them
  // are set.
  ASSERT_EQ(0, set_video_rect(view, &kDst, &kSrc, 0));
  ES2Renderer *r = vv->renderer();
  ASSERT_NE(nullptr, r);
  // The same address, not a copy, so the logo's pixels must stay alive for as long as the renderer
  // may draw them.
  EXPECT_EQ(logo.data(), r->video_logo_buffer);
  EXPECT_EQ(40, r->subtitle_width);
  EXPECT_EQ(10, r->subtitle_height);
  EXPECT_EQ(0u, r->last_gl_error);
  destroy_widget_view(view);
}

TEST(VideoView, WindowWithoutSourceMakesRendererButRefusesGeometryUntilBothCome) {
  VideoHost host;
  WIDGET *w = make_window(0, nullptr);
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  EXPECT_EQ(1, vv->has_video_rect());
  // Each call needs both rectangles. A destination alone is refused, and so is a source alone
  // right after it, because the halves of two refused calls are not joined.
  EXPECT_EQ(1, set_window_video_rect(w, &kDst, nullptr));
  EXPECT_EQ(1, set_window_video_rect(w, nullptr, &kSrc));
  EXPECT_EQ(0, set_window_video_rect(w, &kDst, &kSrc));
  EXPECT_EQ(0, set_window_video_size_mode(w, 1));
  EXPECT_EQ(1, get_window_video_size_mode(w));
  destroy_window(w);
}

TEST(VideoView, OwnBufferIsDrawnOnEveryFrameAndLayout) {
  VideoHost host;
  WIDGET *w = make_window(1);
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  char *buf = vv->get_video_buffer();
  ASSERT_NE(nullptr, buf);
  // The buffer is packed at four bytes per pixel, so one line of 64 pixels is 256 bytes.
  EXPECT_EQ(64 * 4, vv->get_video_buffer_mempitch());
  auto red = solid_rgba(64, 48, 255, 0, 0);
  std::memcpy(buf, red.data(), red.size());
  auto green = solid_rgba(64, 48, 0, 255, 0);
  // With an own buffer the passed frame's pixels are ignored: green is handed in, yet the red
  // copied into the buffer is shown.
  window_video_render(w, green.data(), static_cast<int32>(green.size()), 256, 0, 0);
  EXPECT_EQ(0xFFFF0000u, host.px(160, 120));
  // A null frame still draws and counts here, since the picture comes from the own buffer. The
  // layout change below adds a third presentation without any render call.
  window_video_render(w, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(2u, vv->presented_frames());
  SD_RECT bigger{0, 0, 200, 150};
  set_widget_rect(w, &bigger);
  EXPECT_EQ(3u, vv->presented_frames());
  EXPECT_EQ(0xFFFF0000u, host.px(160, 120));
  destroy_window(w);
}

TEST(VideoView, PictureSettingsArePassedTimesTwoHundredTruncated) {
  VideoHost host;
  oxa_set_video_frame_type(3);
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  // Each value is multiplied by 200 and held as a fraction of 100: 0.5 becomes 100 and is stored
  // as 1.0, and 1.25 becomes 250 and is stored as 2.5.
  EXPECT_EQ(0, set_window_video_ps(w, 0.5f, 1.0f, 1.25f));
  ES2Renderer *r = video_view_of(w)->renderer();
  EXPECT_FLOAT_EQ(1.0f, r->default_brightness);
  EXPECT_FLOAT_EQ(2.0f, r->default_contrast);
  EXPECT_FLOAT_EQ(2.5f, r->default_saturation);
  // Converting a NaN or a float beyond the integer's range is undefined in C++, so these inputs
  // check that the call still answers 0.
  EXPECT_EQ(0, set_window_video_ps(w, 1e30f, -1e30f, std::nanf("")));
  destroy_window(w);
}

// Frames one byte short of what the renderer reads are refused (the last picture stays); the
// exact length is drawn.
TEST(VideoView, ShortFramesAreRefusedPerLayout) {
  struct Case {
    int32 type, w, h, ly, lu, lv;
  };
  const Case cases[] = {
      {3, 64, 48, 64, 32, 32}, {3, 64, 47, 64, 32, 32}, {7, 64, 47, 64, 64, 0}, {8, 64, 47, 256, 0, 0},
      {8, 100, 1, 400, 0, 0},  // one line of four-byte pixels: 399 refused, 400 drawn
  };
  VideoHost host;
  for (const Case &c : cases) {
    // The frame type is set globally, so it must be chosen before the window and its renderer are
    // made.
    oxa_set_video_frame_type(c.type);
    const SD_RECT src{0, 0, c.w, c.h};
    WIDGET *w = make_window(0, &src);
    ASSERT_NE(nullptr, w);
    VideoView *vv = video_view_of(w);
    // The larger of one line of four-byte pixels and the layout's own length. The last row needs
    // at least 100 times 4, which is 400 bytes.
    const int64 need = std::max<int64>(c.w * 4, es2_frame_length(c.type, c.ly, c.lu, c.lv, c.w, c.h));
    std::vector<char> frame(static_cast<size_t>(need), 0x40);
    // The vector really holds the full length and only the stated size is one short, so the
    // refusal must come from the size argument.
    window_video_render(w, frame.data(), static_cast<int32>(need - 1), c.ly, c.lu, c.lv);
    EXPECT_EQ(0u, vv->presented_frames()) << c.type << " " << c.h;
    window_video_render(w, frame.data(), static_cast<int32>(need), c.ly, c.lu, c.lv);
    EXPECT_EQ(1u, vv->presented_frames()) << c.type << " " << c.h;
    // The length is sufficient here, so only the negative line size can be the reason for refusal,
    // and the count stays at 1.
    window_video_render(w, frame.data(), static_cast<int32>(need), -c.ly, c.lu, c.lv);
    EXPECT_EQ(1u, vv->presented_frames()) << "negative line size";
    EXPECT_EQ(0u, vv->renderer()->last_gl_error);
    destroy_window(w);
  }
}

TEST(VideoView, NullWindowsViewsAndFramesAnswerClearly) {
  VideoHost host;
  // With a null window or view these calls answer 0, the same value as success, so callers cannot
  // tell the two apart by the result.
  EXPECT_EQ(0, set_window_video_rect(nullptr, &kDst, &kSrc));
  EXPECT_EQ(0, window_video_render(nullptr, "x", 1, 1, 0, 0));
  EXPECT_EQ(0, window_video_render_subtitle_pic(nullptr, "x"));
  EXPECT_EQ(0, set_window_video_size_mode(nullptr, 1));
  EXPECT_EQ(0, get_window_video_size_mode(nullptr));
  EXPECT_EQ(0, refresh_window_video(nullptr));
  EXPECT_EQ(0, set_window_video_ps(nullptr, 1, 1, 1));
  EXPECT_EQ(0, create_window_video_subtitle(nullptr, 0));
  EXPECT_EQ(0, set_window_video_subtitle_attribute(nullptr, nullptr, 0, 10, 0));
  EXPECT_EQ(0, render_window_video_subtitle_text(nullptr, "x", nullptr));
  EXPECT_EQ(0, set_video_rect(nullptr, &kDst, &kSrc, 0));
  EXPECT_EQ(0, render_video(nullptr, nullptr, 0, 0, 0, 0));
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  // A null frame that claims 100000 bytes must be turned away before anything is read; the
  // presented count below confirms that nothing was drawn.
  EXPECT_EQ(0, window_video_render(w, nullptr, 100000, 256, 0, 0));
  EXPECT_EQ(0, window_video_render_subtitle_pic(w, nullptr));
  EXPECT_EQ(0u, video_view_of(w)->presented_frames());
  const SD_RECT empty{0, 0, 0, 0};
  // Empty rectangles are refused with 1 on either side, even when the other rectangle is valid.
  EXPECT_EQ(1, set_window_video_rect(w, &empty, &kSrc));
  EXPECT_EQ(1, set_window_video_rect(w, &kDst, &empty));
  destroy_window(w);
  const SD_RECT zero{0, 0, 0, 0};
  WIDGET *z = create_video_window(2, &zero, &kDst, &kSrc, 1, 0, 0);
  // Creating a window of zero size may give a window or null, and both are accepted. If there is
  // one, rendering to it must still answer 0.
  if (z != nullptr) {
    auto px = solid_rgba(64, 48, 1, 2, 3);
    EXPECT_EQ(0, window_video_render(z, px.data(), static_cast<int32>(px.size()), 256, 0, 0));
    destroy_window(z);
  }
}

}  // namespace

namespace {

// The order matters, because the last entry becomes the external screen's mode and the expected
// sizes follow from 1280x720.
const HOST_SCREEN_MODE kModes[] = {{640, 480}, {1280, 720}};

// Starts from zeros, so a frame that the host does not fill in reads as empty instead of as stack
// garbage.
HOST_RECTF frame_of(HOST_VIEW *v) {
  HOST_RECTF f{};
  host_view_frame_f(v, &f);
  return f;
}

// Pixels of the frame inside the box that are not the background.
int32 inked(const SD_BITMAP *f, int32 l, int32 t, int32 r, int32 b, uint32 background) {
  // The right and bottom bounds are not counted, so neighbouring boxes can share an edge.
  int32 n = 0;
  for (int32 y = t; y < b; ++y)
    for (int32 x = l; x < r; ++x) n += VideoHost::at(f, x, y) != background ? 1 : 0;
  return n;
}

TEST(VideoViewTvOut, ConnectMovesTheViewAndZoomsTheSubtitleDisconnectReturnsIt) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  HOST_VIEW *view = vv->hostView();
  ASSERT_EQ(0, create_window_video_subtitle(w, 0));
  // A second create while the subtitle exists is refused with -1.
  EXPECT_EQ(-1, create_window_video_subtitle(w, 0));
  const SD_RECT label{10, 20, 110, 60};
  ASSERT_EQ(0, set_window_video_subtitle_attribute(w, &label, 1, 16, 0xFFFFFFFFu));
  EXPECT_FLOAT_EQ(16.0f, vv->subtitle_font_points());

  ASSERT_EQ(SUCCESS, host_screen_connect_external(kModes, 2));
  EXPECT_EQ(std::vector<int32>{1}, control_calls());
  ASSERT_EQ(1, vv->is_tvout_running());
  EXPECT_EQ(vv->tv_window(), host_view_superview(view));
  // The label and its font grow by the same factor. Left 10 becomes 22.5, top 20 becomes 45, width
  // 100 becomes 225, height 40 becomes 90 and the 16 point font becomes 36.
  EXPECT_FLOAT_EQ(2.25f, vv->zoom());
  const HOST_RECTF lf = frame_of(vv->subtitle_label_view());
  EXPECT_FLOAT_EQ(22.5f, lf.x);
  EXPECT_FLOAT_EQ(45.0f, lf.y);
  EXPECT_FLOAT_EQ(225.0f, lf.width);
  EXPECT_FLOAT_EQ(90.0f, lf.height);
  EXPECT_FLOAT_EQ(36.0f, vv->subtitle_font_points());
  EXPECT_FLOAT_EQ(1280.0f, frame_of(view).width);

  auto red = solid_rgba(64, 48, 255, 0, 0);
  window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0);
  host_display_pass(nullptr);
  const SD_BITMAP *ext = host_display_external_frame();
  ASSERT_NE(nullptr, ext);
  EXPECT_EQ(1280, ext->width);
  EXPECT_EQ(720, ext->height);
  // A 4:3 picture 720 high is 960 wide, which leaves 160 pixels of bar on each side of 1280. So x
  // 640 is in the picture and x 20 in a bar. Row 500 also lies well below the label, which ends at
  // 135.
  EXPECT_EQ(0xFFFF0000u, VideoHost::at(ext, 640, 500));
  EXPECT_EQ(0xFF000000u, VideoHost::at(ext, 20, 360));  // the 4:3 picture leaves bars at the sides
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(160, 120));  // gone from the device

  ASSERT_EQ(SUCCESS, host_screen_disconnect_external());
  EXPECT_EQ((std::vector<int32>{1, 0}), control_calls());
  EXPECT_EQ(0, vv->is_tvout_running());
  EXPECT_EQ(nullptr, vv->tv_window());
  EXPECT_EQ(host.root(), host_view_superview(view));
  // The view goes back to the bottom of the root's children, so views above it still cover it.
  EXPECT_EQ(0, host_view_index_in_superview(view));
  const HOST_RECTF back = frame_of(view);
  EXPECT_FLOAT_EQ(320.0f, back.width);
  EXPECT_FLOAT_EQ(480.0f, back.height);
  EXPECT_FLOAT_EQ(1.0f, vv->zoom());
  window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0);
  // Returning restores the pixel rectangle given at creation; the external screen's size must not
  // stay in the renderer.
  const SD_RECT used = vv->renderer()->video_rect;
  EXPECT_EQ(kDst.right, used.right);
  EXPECT_EQ(kDst.bottom, used.bottom);
  host_display_pass(nullptr);
  EXPECT_EQ(nullptr, host_display_external_frame());
  EXPECT_EQ(0u, vv->renderer()->last_gl_error);
  destroy_window(w);
}

TEST(VideoViewTvOut, WindowMadeWhileConnectedGoesThereAtOnce) {
  VideoHost host;
  ASSERT_EQ(SUCCESS, host_screen_connect_external(kModes, 2));
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  EXPECT_EQ(1, vv->is_tvout_running());
  EXPECT_EQ(vv->tv_window(), host_view_superview(vv->hostView()));
  EXPECT_EQ(std::vector<int32>{1}, control_calls());
  HOST_SCREEN_MODE mode{};
  host_screen_current_mode(HOST_SCREEN_EXTERNAL, &mode);
  EXPECT_EQ(1280, mode.width);  // the last listed mode
  EXPECT_EQ(vv->renderer()->video_rect.right, 1280);
  destroy_window(w);
  // Destroying the video window also has to give up the external window it was using.
  EXPECT_EQ(nullptr, host_view_external_window());
}

TEST(VideoViewTvOut, DisabledTvOutStaysOnTheDevice) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  vv->setup_TVout(0);
  ASSERT_EQ(SUCCESS, host_screen_connect_external(kModes, 2));
  EXPECT_EQ(0, vv->is_tvout_running());
  // Detection still reports the connected screen. Only the move to it is held back, so no control
  // call is made either.
  EXPECT_EQ(1, vv->detect_TVout());
  EXPECT_TRUE(control_calls().empty());
  // Enabling it while a screen is already connected moves the view at once, with no new connect
  // needed.
  vv->setup_TVout(1);
  EXPECT_EQ(1, vv->is_tvout_running());
  destroy_window(w);
}

TEST(VideoViewSubtitle, LabelShowsTextInARealFontAtItsFrame) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  const SD_RECT at{0, 60, 160, 100};
  ASSERT_EQ(0, create_window_video_subtitle(w, 0));
  // The text colour is read as red, green, blue, alpha from the top byte down, so 0xFFFF00FF is
  // opaque yellow.
  set_window_video_subtitle_attribute(w, &at, 0, 20, 0xFFFF00FFu);
  ASSERT_EQ(0, render_window_video_subtitle_text(w, "Hello", nullptr));
  EXPECT_EQ("Hello", vv->subtitle_text());
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  // Yellow ink inside the label's pixels (y 120-200 at scale 2), none above it.
  int32 yellow = 0;
  for (int32 y = 120; y < 200; ++y)
    for (int32 x = 0; x < 320; ++x) {
      const uint32 p = VideoHost::at(f, x, y);
      // Only strong yellow counts, which leaves out the blended pixels at the edges of the glyphs.
      yellow += (lumeo_test::red(p) > 200 && lumeo_test::green(p) > 200 && lumeo_test::blue(p) < 60) ? 1 : 0;
    }
  EXPECT_GT(yellow, 50);
  // Stops two rows above the label's first pixel row at 120.
  EXPECT_EQ(0, inked(f, 0, 0, 320, 118, lumeo_test::kVideoRoot));
  // NULL text: the label stays, empty.
  ASSERT_EQ(0, render_window_video_subtitle_text(w, nullptr, nullptr));
  EXPECT_NE(nullptr, vv->subtitle_label_view());
  EXPECT_EQ("", vv->subtitle_text());
  host_display_pass(nullptr);
  EXPECT_EQ(0, inked(host_display_frame(), 0, 120, 320, 200, lumeo_test::kVideoRoot));
  destroy_window(w);
}

// A subtitle's line break parts its text into two lines, one above the other.
TEST(VideoViewSubtitle, LineBreakDrawsTwoLines) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  const SD_RECT at{0, 20, 160, 100};
  ASSERT_EQ(0, create_window_video_subtitle(w, 0));
  set_window_video_subtitle_attribute(w, &at, 0, 20, 0xFFFF00FFu);
  ASSERT_EQ(0, render_window_video_subtitle_text(w, "Hello\nWorld", nullptr));
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  // Runs of rows with yellow ink in the label's pixels (y 40-200 at scale 2).
  int32 runs = 0;
  // A run starts at an inked row that follows an empty one. The words have no detached parts such
  // as the dot of an i, so each line gives a single run and the gap between the lines splits them.
  bool inside = false;
  for (int32 y = 40; y < 200; ++y) {
    bool ink = false;
    // The scan of a row stops at its first yellow pixel, as one is enough to mark the row.
    for (int32 x = 0; x < 320 && !ink; ++x) {
      const uint32 p = VideoHost::at(f, x, y);
      ink = lumeo_test::red(p) > 200 && lumeo_test::green(p) > 200 && lumeo_test::blue(p) < 60;
    }
    if (ink && !inside) ++runs;
    inside = ink;
  }
  EXPECT_EQ(2, runs);
  destroy_window(w);
}

TEST(VideoViewSubtitle, PictureShowsScaledToItsFrameAndHidesTheLabel) {
  VideoHost host;
  WIDGET *w = make_window();
  ASSERT_NE(nullptr, w);
  VideoView *vv = video_view_of(w);
  render_window_video_subtitle_text(w, "x", nullptr);
  auto green = solid_rgba(8, 4, 0, 255, 0);
  // Units 20 to 60 by 20 to 40 are pixels 40 to 120 by 40 to 80, so the 8x4 picture is stretched
  // to 80x40. Pixel 119,79 is its last corner and column 120 is already background.
  const SD_RECT at{20, 20, 60, 40};
  ASSERT_EQ(0, vv->render_video_subtitle_image(green.data(), 8, 4, &at));
  EXPECT_TRUE(host_view_is_hidden(vv->subtitle_label_view()));
  EXPECT_FALSE(host_view_is_hidden(vv->subtitle_image_view()));
  EXPECT_EQ(0xFF00FF00u, host.px(40, 40));
  EXPECT_EQ(0xFF00FF00u, host.px(119, 79));
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(120, 79));
  // A null picture takes the shown one away, and the background comes back.
  ASSERT_EQ(0, vv->render_video_subtitle_image(nullptr, 0, 0, nullptr));
  EXPECT_EQ(lumeo_test::kVideoRoot, host.px(40, 40));
  EXPECT_EQ(-1, vv->create_video_subtitle(1));
  EXPECT_EQ(-1, vv->create_video_subtitle(2));
  EXPECT_EQ(0, vv->destory_video_subtitle());
  EXPECT_EQ(nullptr, vv->subtitle_label_view());
  destroy_window(w);
}

// A frame of a known colour from a render thread reaches the SDL window's pixels at the video
// view's place, with no input: the loop wakes, composes and presents. In a process of its own,
// started afresh: the GL driver's threads that earlier cases left would be missing in a forked copy.
std::string window_scenario() {
  // Must be set before the backend starts, because SDL reads the driver name when its video part
  // is initialised.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string out;
  {
    VideoHost host(false);
    if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) return "skip";
    const SD_RECT win{40, 60, 200, 180}, dst{0, 0, 320, 240}, src{0, 0, 64, 48};
    WIDGET *w = create_video_window(6, &win, &dst, &src, 1, 0, 0);
    if (w == nullptr) return "no window";
    auto green = lumeo_test::solid_rgba(64, 48, 0, 255, 0);
    host_run_pass(FALSE, nullptr);
    // The lambda holds the window and the pixels by reference, so the thread must be joined before
    // either goes away. The early returns all come before this point, since destroying a thread
    // that has not been joined ends the process.
    std::thread render([&] { window_video_render(w, green.data(), static_cast<int32>(green.size()), 256, 0, 0); });
    int32 ww = 0, wh = 0;
    host_backend_window_size(&ww, &wh);
    std::vector<uint32> shown(size_t(ww) * size_t(wh));
    // Window pixel of a frame pixel (the window is the 640x960 frame at its size or halved).
    auto at = [&](int32 fx, int32 fy) { return shown[size_t(fy * wh / 960) * size_t(ww) + size_t(fx * ww / 640)]; };
    bool seen = false;
    // The pass count is bounded, so a picture that never arrives is reported as a failure instead
    // of looping for ever.
    for (int32 pass = 0; pass < 1000 && !seen; ++pass) {
      host_run_pass(TRUE, nullptr);
      host_backend_read_window(shown.data(), ww, wh);
      seen = at(160, 240) == 0xFF00FF00u;
    }
    render.join();
    if (!seen) out += "video ";
    // Away from the top and left edges, where the renderer's border texels show.
    if (at(90, 130) != 0xFF00FF00u || at(398, 358) != 0xFF00FF00u) out += "corners ";
    // The view covers pixels 80 to 400 by 120 to 360, so both of these points lie 10 pixels
    // outside it.
    if (at(70, 110) != lumeo_test::kVideoRoot || at(410, 370) != lumeo_test::kVideoRoot) out += "outside ";
    destroy_window(w);
    host_backend_stop();
  }
  // Failed checks add their names to one string, so a single run can report several of them at
  // once.
  return out.empty() ? "ok" : out;
}

// Registered during static initialisation, so the role is already known when the test program is
// started again as a child. The exit code is 0 either way; the verdict travels as text through the
// descriptor.
const lumeo_test::ChildRoleEntry kWindowRole("video_window", [](int out_fd, const char *) {
  lumeo_test::write_all(out_fd, window_scenario());
  return 0;
});

TEST(VideoViewWindow, RenderThreadsPictureReachesTheWindowWithoutInput) {
  const std::string got = lumeo_test::run_child_role("video_window", "");
  // The child cannot skip the parent's test by itself, so it sends a word that is turned into a
  // skip here.
  if (got == "skip") GTEST_SKIP() << "SDL's offscreen video driver is not available";
  EXPECT_EQ("ok", got);
}

}  // namespace
