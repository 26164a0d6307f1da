// A local file played through vrn_* into a video window on the headless host: the events the
// application sees, the picture on the composed screen against ffmpeg's frames, and pausing.
#include "player/control/vrn_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ui/window/host_display.h"
#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/frame_recorder.h"
#include "support/player/vrn_host.h"
#include "support/video_reference.h"
#include "ui/video/video_view.h"

// The race finder's suppressions for the uninstrumented libraries are in playback_threaded_test.cpp.

namespace {

using lumeo_test::VideoHost;
using lumeo_test::VrnEvent;
using lumeo_test::VrnHost;
using lumeo_test::VrnWatcher;
using lumeo_test::play_on_opened;

// The player's rectangle {0, 0, 320, 240} at scale 2: the 320x240 clip fills 640x480 pixels, its
// frame-number bars (20 pixels each) in the lowest 32 rows.
constexpr int32 kScreenW = 640, kScreenH = 480, kBarsRow = 464;

struct Snapshot {
  int32 number;
  std::vector<uint8_t> rgb;  // 640x480
};

Snapshot snapshot(bool with_picture) {
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  Snapshot s{-1, {}};
  std::vector<uint8_t> row(320);
  for (int32 x = 0; x < 320; ++x) row[x] = static_cast<uint8_t>(lumeo_test::green(VideoHost::at(f, 2 * x + 1, kBarsRow)));
  s.number = lumeo_test::frame_number_from_luma(row.data(), 320, 0);
  if (!with_picture) return s;
  s.rgb.reserve(static_cast<size_t>(kScreenW) * kScreenH * 3);
  for (int32 y = 0; y < kScreenH; ++y) {
    for (int32 x = 0; x < kScreenW; ++x) {
      const uint32 p = VideoHost::at(f, x, y);
      s.rgb.push_back(static_cast<uint8_t>(lumeo_test::red(p)));
      s.rgb.push_back(static_cast<uint8_t>(lumeo_test::green(p)));
      s.rgb.push_back(static_cast<uint8_t>(lumeo_test::blue(p)));
    }
  }
  return s;
}

// ffmpeg's frame n, converted and placed as the renderer does (BT.601, bilinear, the picture two
// texels in, which at scale 2 is four pixels) and scaled to the screen.
std::vector<uint8_t> reference_frame(const std::string &clip, int32 n) {
  const std::string rgb = lumeo_test::clip_frame_placed(
      clip, n,
      "format=yuv444p,scale=640:480:flags=bilinear+accurate_rnd:out_color_matrix=bt601,"
      "pad=644:484:4:4:black,crop=640:480:0:0");
  EXPECT_FALSE(rgb.empty());
  return std::vector<uint8_t>(rgb.begin(), rgb.end());
}

// The picture without its first 8 rows and columns, where the sampler blends its edge texels
// with the border that the placement leaves.
std::vector<uint8_t> inner(const std::vector<uint8_t> &rgb) {
  std::vector<uint8_t> out;
  for (int32 y = 8; y < kScreenH; ++y) {
    const size_t at = (static_cast<size_t>(y) * kScreenW + 8) * 3;
    if (at + (kScreenW - 8) * 3 > rgb.size()) break;
    out.insert(out.end(), rgb.begin() + static_cast<long>(at), rgb.begin() + static_cast<long>(at + (kScreenW - 8) * 3));
  }
  return out;
}

bool load(VRN_PLAYER *p, const std::string &path) {
  VRN_LOAD_INFO info{};
  snprintf(info.url, sizeof info.url, "%s", path.c_str());
  snprintf(info.name, sizeof info.name, "main");
  info.source_type = 3;
  return vrn_send_cmd(p, VRN_CMD_LOAD, &info) == 0;
}

bool seen(const VrnWatcher &w, int32 event) {
  return std::any_of(w.events.begin(), w.events.end(), [&](const VrnEvent &e) { return e.event == event; });
}

// The events, with buffering rounds ((0, 1) then (0, 3)) after the first play left out.
std::vector<std::pair<int32, int32>> without_buffering(const std::vector<VrnEvent> &events) {
  std::vector<std::pair<int32, int32>> out;
  for (size_t i = 0; i < events.size(); ++i) {
    const VrnEvent &e = events[i];
    if (e.event == 0 && e.state == VRN_STATE_BUFFERING && i + 1 < events.size() && events[i + 1].event == 0 &&
        events[i + 1].state == VRN_STATE_PLAYING && !out.empty() && out.back() == std::make_pair(0, 3)) {
      ++i;
      continue;
    }
    out.push_back({e.event, e.state});
  }
  return out;
}

// In virtual time with the deterministic sink as the sound, so what is shown does not depend on
// the machine's speed; the picture goes through the window, the renderer and the compositor.
TEST(VrnPlayback, LocalFilePlaysInTheWindowWithPictureAndEvents) {
  VrnHost host;
  const std::string clip = lumeo_test::media_clip("vrn_main.mp4");
  ASSERT_FALSE(clip.empty());
  VrnWatcher w;
  play_on_opened(&w);
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  lumeo_test::FakeAudioSink sink;
  sink.attach(p->engine);
  ASSERT_TRUE(load(p, clip));
  std::vector<int32> numbers;
  std::vector<Snapshot> samples;
  VideoView *view = lumeo_test::video_view_of(p->video_window);
  uint32 presented = 0;
  ASSERT_TRUE(host.run_until([&] {
    if (p->state == VRN_STATE_PLAYING && view->presented_frames() != presented) {
      presented = view->presented_frames();
      Snapshot s = snapshot(false);
      if (numbers.empty() || s.number != numbers.back()) {
        numbers.push_back(s.number);
        if (s.number > 0 && s.number % 20 == 7 && samples.size() < 4) {
          Snapshot full = snapshot(true);
          if (full.number == s.number) samples.push_back(std::move(full));
        }
      }
    }
    return seen(w, VRN_EVENT_FINISHED);
  }));
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_GE(numbers.size(), 50u) << "of the clip's 100 frames";
  EXPECT_LE(numbers.back(), 99);
  ASSERT_FALSE(samples.empty());
  for (const Snapshot &s : samples) {
    EXPECT_GE(lumeo_test::psnr(inner(reference_frame(clip, s.number)), inner(s.rgb)), 35.0) << "frame " << s.number;
  }

  VRN_VIDEO_INFO *info = new VRN_VIDEO_INFO{};
  info->downloaded_play_time = 77;
  EXPECT_EQ(0, vrn_get_video_info(p, info));
  EXPECT_STREQ(clip.c_str(), info->url);
  EXPECT_EQ(4, info->length);
  EXPECT_EQ(320, info->width);
  EXPECT_EQ(240, info->height);
  EXPECT_EQ(77, info->downloaded_play_time);
  EXPECT_EQ(0, vrn_get_downloaded_keytimes_by_sec(p, info));
  const int64 kept = info->downloaded_play_time;
  EXPECT_EQ(0, vrn_get_video_info(p, info));
  EXPECT_EQ(kept, info->downloaded_play_time);
  delete info;
  bool ok = false;
  const std::string probed = lumeo_test::run_tool(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " + clip, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("320,240", probed.substr(0, probed.find_first_of("\r\n")));

  EXPECT_EQ(VRN_STATE_PLAYING, p->state);
  EXPECT_TRUE(host.close(p, &w));
  const std::vector<std::pair<int32, int32>> want = {{0, 0}, {0, 2}, {0, 3}, {2, 3}, {0, 6}, {3, 6}};
  EXPECT_EQ(want, without_buffering(w.events));
  EXPECT_TRUE(w.errors.empty());
  EXPECT_FALSE(w.off_thread);
}

TEST(VrnPlayback, PausedPictureHoldsOneFrame) {
  VrnHost host;
  VrnWatcher w;
  play_on_opened(&w);
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  lumeo_test::FakeAudioSink sink;
  sink.attach(p->engine);
  ASSERT_TRUE(load(p, lumeo_test::media_clip("vrn_main.mp4")));
  ASSERT_TRUE(host.run_until([&] { return p->state == VRN_STATE_PLAYING && snapshot(false).number >= 50; }));
  ASSERT_EQ(0, vrn_send_cmd(p, VRN_CMD_PAUSE, nullptr));
  ASSERT_TRUE(host.run_until([&] { return p->state == VRN_STATE_PAUSED; }));
  // Frames already handed to the renderer may still land: wait until one is shown twice.
  int32 held = -1;
  ASSERT_TRUE(host.run_until([&] {
    const int32 a = snapshot(false).number, b = snapshot(false).number;
    held = a;
    return a == b;
  }));
  std::vector<int32> later;
  for (int32 i = 0; i < 20; ++i) {
    lumeo_test::pump();
    later.push_back(snapshot(false).number);
  }
  EXPECT_EQ(std::vector<int32>(20, held), later);
  EXPECT_GE(held, 45);
  EXPECT_LE(held, 60);
  EXPECT_TRUE(host.close(p, &w));
}

}  // namespace
