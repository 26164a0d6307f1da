// Whole plays of the player module in the launched application: clips made by ffmpeg play in
// real time on the headless host; positions are the ones the player reports.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/player/app_playwnd.h"
#include "app/player/player_controlbar.h"
#include "app/data/app_tree.h"
#include "app/data/history.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_logic.h"
#include "app/player/player_headbar.h"
#include "catalogue/local/local_module.h"
#include "support/app_support.h"
#include "support/dns_guard.h"
#include "support/http_test_server.h"
#include "support/search_service_server.h"
#include "host/core/host_app.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/views/host_view.h"
#include "player/subtitle/oxa_socket.h"
#include "player/subtitle/oxa_subtitle.h"
#include "player_support.h"
#include "support/media_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/player/frame_recorder.h"
#include "support/video_reference.h"
#include "ui/window/corvane_delegate.h"
#include "ui/resource/resource_path.h"
#include "ui/video/video_view.h"

// Its own namespace: the tests of a folder are compiled together.
namespace player_road_test {

namespace {

using lumeo_test::current_player;
using lumeo_test::pump_until;

APP_MODULE_ID current_module() {
  APP_MODULE_SCHEDULER *s = nullptr;
  APP_MODULE_ID id = 0;
  if (app_module_get_module_scheduler(&s) == SUCCESS) app_module_scheduler_get_current_module(s, &id);
  return id;
}

// The hub's listeners but the local-videos module's three (network, lock, unlock), which it keeps
// from the player's first close until shut-down.
uint32 listener_count() {
  SYSTEM_EVENT *hub = nullptr;
  if (app_module_get_system_event(&hub) != SUCCESS) return 0;
  uint32 n = 0;
  for (const APP_LISTENERS &l : hub->lists) n += list_size(&l.list);
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  if (app_module_get_module_scheduler(&scheduler) == SUCCESS && scheduler->local != nullptr) n -= 3;
  return n;
}

HISTORY_WIFI_RECORD wifi_record(const std::string &path) {
  HISTORY *history = nullptr;
  HISTORY_WIFI_RECORD record{};
  if (app_module_get_history(&history) == SUCCESS) history_get_wifi_movie_record(history, path.c_str(), &record);
  return record;
}

// The play window's own picture as the renderer last presented it: rgb24 rows, top-down.
struct WindowPicture {
  int32 width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool window_picture(VideoView *view, WindowPicture *out) {
  const HOST_VIEW_CONTENT *content = host_view_content(view->hostView());
  if (content == nullptr) return false;
  const SD_BITMAP *b = content->acquire(content->user);
  if (b != nullptr) {
    out->width = b->width;
    out->height = b->height;
    out->rgb.resize(size_t(b->width) * b->height * 3);
    for (int32 y = 0; y < b->height; ++y) {
      const uint8 *s = b->pixels + size_t(y) * b->pitch;  // BGRA
      uint8_t *d = out->rgb.data() + size_t(y) * b->width * 3;
      for (int32 x = 0; x < b->width; ++x, s += 4, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    }
  }
  content->release(content->user);
  return b != nullptr;
}

// The largest difference between the channels of one pixel (0 for a grey picture) and the
// brightest channel, over the whole window.
struct Colours {
  int32 spread = 0, brightest = 0;
};

Colours colours_of(const WindowPicture &pic) {
  Colours c;
  for (size_t i = 0; i + 2 < pic.rgb.size(); i += 3) {
    const int32 hi = std::max({pic.rgb[i], pic.rgb[i + 1], pic.rgb[i + 2]});
    const int32 lo = std::min({pic.rgb[i], pic.rgb[i + 1], pic.rgb[i + 2]});
    c.spread = std::max(c.spread, hi - lo);
    c.brightest = std::max(c.brightest, hi);
  }
  return c;
}

VideoView *view_of(VRN_PLAYER *vrn) {
  return static_cast<VideoView *>(static_cast<WidgetView *>(vrn_get_video_window(vrn)->view));
}

// The picture of the playing window once it has taken four frames: picture settings wait for the
// frame after a drawn one, so those the play started with are on it by then. A play that gives
// way to the next one meanwhile is left for that one.
WindowPicture settled_picture(PLAYER *p) {
  int32 engine = 0;
  VideoView *view = nullptr;
  uint32 from = 0;
  pump_until([&] {
    VRN_PLAYER *vrn = p->play_window != nullptr ? p->play_window->vrn_player : nullptr;
    if (vrn == nullptr || vrn->state != VRN_STATE_PLAYING) return false;
    if (vrn->engine.load() != engine) {
      engine = vrn->engine.load();
      view = view_of(vrn);
      from = view->presented_frames();
      return false;
    }
    return view->presented_frames() >= from + 4;
  });
  WindowPicture pic;
  EXPECT_TRUE(window_picture(view, &pic));
  return pic;
}

// Where the renderer puts a picture in size mode 0: the texels from (0, 0) shown over the whole
// window and the picture's first texel among them.
struct Placement {
  int32 shown_w = 0, shown_h = 0;  // texels across the window
  int32 x = 0, y = 0;              // the picture's origin
  int32 picture_w = 0, picture_h = 0;
};

Placement placement_of(const ES2Renderer *r) {
  Placement p;
  p.shown_w = r->sub_img_width;
  p.shown_h = r->sub_img_height;
  r->picture_origin(&p.x, &p.y);
  p.picture_w = r->video_src_rect.right - r->video_src_rect.left;
  p.picture_h = r->video_src_rect.bottom - r->video_src_rect.top;
  return p;
}

// The frame number in the picture's bars (its lowest 16 rows), read at each bar's middle.
int32 frame_number_of(const WindowPicture &pic, const Placement &at) {
  std::vector<uint8_t> row(size_t(at.picture_w), 0);
  const double ky = double(pic.height) / at.shown_h, kx = double(pic.width) / at.shown_w;
  const int32 y = int32((at.y + at.picture_h - 8 + 0.5) * ky);
  for (int32 sx = 0; sx < at.picture_w; ++sx) {
    const int32 x = int32((at.x + sx + 0.5) * kx);
    if (x < pic.width && y < pic.height) row[size_t(sx)] = pic.rgb[(size_t(y) * pic.width + x) * 3 + 1];
  }
  return lumeo_test::frame_number_from_luma(row.data(), at.picture_w, 0);
}

// ffmpeg's frame n put where the renderer puts it: into a texture-like canvas at the picture's
// origin, the shown texels cut out and scaled over the window, each plane sampled bilinearly at
// its own size as the GL sampler does, then BT.601.
std::vector<uint8_t> reference_picture(const std::string &clip, int32 n, const Placement &at, int32 w, int32 h) {
  const int32 canvas_w = std::max(at.shown_w, at.x + at.picture_w), canvas_h = std::max(at.shown_h, at.y + at.picture_h);
  const std::string place = "pad=" + std::to_string(canvas_w) + ":" + std::to_string(canvas_h) + ":" +
                            std::to_string(at.x) + ":" + std::to_string(at.y) + ":black,crop=" +
                            std::to_string(at.shown_w) + ":" + std::to_string(at.shown_h) + ":0:0,scale=" +
                            std::to_string(w) + ":" + std::to_string(h) +
                            ":flags=bilinear+accurate_rnd+full_chroma_int+full_chroma_inp:in_color_matrix=bt601";
  const std::string rgb = lumeo_test::clip_frame_placed(clip, n, place);
  return std::vector<uint8_t>(rgb.begin(), rgb.end());
}

class PlayerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 0);
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    player_reset_run_marks();
    lumeo_test::watch_commands();
    player_playwnd_reset_seek_mark();
  }
  void TearDown() override {
    if (current_module() == APP_MODULE_PLAYER) player_call_to_leave_final(current_player());
    lumeo_test::settle_core();
    player_set_file_list_calls(nullptr);
    player_playwnd_set_command_observer(nullptr, nullptr);
  }
  // The clip's core player reports "playing".
  static bool playing() {
    PLAYER *p = current_player();
    return p != nullptr && p->play_window != nullptr && p->play_window->vrn_player != nullptr &&
           p->play_window->vrn_player->state == VRN_STATE_PLAYING;
  }
  static int32 position() {
    PLAYER *p = current_player();
    if (p == nullptr || p->play_window == nullptr || p->play_window->vrn_player == nullptr) return -1;
    VRN_VIDEO_INFO info{};
    vrn_get_video_info(p->play_window->vrn_player, &info);
    return info.position;
  }
  static std::string clip(const std::string &name) {
    const std::string path = lumeo_test::media_clip(name);
    EXPECT_FALSE(path.empty()) << name;
    return path;
  }

  lumeo_test::AppScope app;
};

TEST_F(PlayerRoad, HandedOverFilePlaysInLandscapeAndPatternZeroLeavesAtItsEnd) {
  const std::string path = clip("sync.mp4");
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "sync.mp4"));
  PLAYER *p = current_player();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(APP_MODULE_PLAYER, current_module());
  EXPECT_EQ(3, host_device_orientation());
  EXPECT_EQ(5u, listener_count() - 1);  // the five of the play beside init's home listener
  pump_until(playing);
  EXPECT_TRUE(host_idle_timer_disabled());
  EXPECT_EQ(1, app.delegate()->getNotifyTransportMode()) << "events re-posted at once while playing";
  EXPECT_EQ(PLAYER_SOURCE_FILE_OR_URL, p->source);
  EXPECT_EQ(0.5, p->brightness);

  pump_until([] { return current_module() != APP_MODULE_PLAYER; });
  EXPECT_EQ(APP_MODULE_MAIN, current_module());
  EXPECT_EQ(1, host_device_orientation());
  for (const char *key : {"EffectBrightKey", "EffectContrastKey", "EffectSaturationKey", "EffectSpeedKey"}) {
    EXPECT_EQ(50, get_int_value(key, ORVEL_SETTING_FILE)) << key;
  }
  const HISTORY_WIFI_RECORD record = wifi_record(path);
  EXPECT_EQ(0, record.position_s);
  EXPECT_EQ(2, record.state);
  EXPECT_EQ(nullptr, p->play_window);
  EXPECT_EQ(nullptr, p->background);
  EXPECT_EQ(0u, listener_count());
  EXPECT_FALSE(host_idle_timer_disabled());
  EXPECT_EQ(0, app.delegate()->getNotifyTransportMode());
}

// The window at entry 48 shows the clip's frames as the renderer fits the 4:3 picture into it;
// each sampled picture carries its own frame number, so what is compared does not depend on
// the machine's speed.
TEST_F(PlayerRoad, HandedOverFileShowsTheClipsFramesAsTheRendererFitsThem) {
  const std::string path = clip("vrn_main.mp4");
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "vrn_main.mp4"));
  PLAYER *p = current_player();
  ASSERT_NE(nullptr, p);
  pump_until(playing);
  VRN_PLAYER *vrn = p->play_window->vrn_player;
  VideoView *view = static_cast<VideoView *>(static_cast<WidgetView *>(vrn_get_video_window(vrn)->view));
  HOST_RECTF frame{};
  ASSERT_EQ(SUCCESS, host_view_frame_f(view->hostView(), &frame));
  EXPECT_EQ((std::vector<float>{0, -20, 480, 320}), (std::vector<float>{frame.x, frame.y, frame.width, frame.height}));
  ASSERT_NE(nullptr, view->renderer());
  EXPECT_EQ(0, view->renderer()->get_size_mode());
  EXPECT_EQ(0.0f, view->renderer()->spriteTexcoords[0]);
  EXPECT_EQ(0.0f, view->renderer()->spriteTexcoords[1]);
  // The 4:3 picture fitted by height into the 3:2 window and centred: 360 x 240 texels shown,
  // the picture 20 texels in and two down (the renderer's border).
  const Placement at = placement_of(view->renderer());
  EXPECT_EQ((std::vector<int32>{360, 240, 20, 2, 320, 240}),
            (std::vector<int32>{at.shown_w, at.shown_h, at.x, at.y, at.picture_w, at.picture_h}));

  // The first picture shown at or after each target, while the play lasts.
  const int32 targets[] = {5, 40, 75};
  std::vector<std::pair<int32, WindowPicture>> samples;
  uint32 presented = 0;
  pump_until([&] {
    if (samples.size() == std::size(targets)) return true;
    // The play has ended and its window gone.
    if (current_module() != APP_MODULE_PLAYER || p->play_window == nullptr || p->play_window->vrn_player != vrn) return true;
    if (view->presented_frames() == presented) return false;
    presented = view->presented_frames();
    WindowPicture pic;
    if (!window_picture(view, &pic)) return false;
    const int32 n = frame_number_of(pic, at);
    if (n >= targets[samples.size()]) samples.emplace_back(n, std::move(pic));
    return false;
  });
  ASSERT_FALSE(samples.empty());
  for (const auto &[n, pic] : samples) {
    EXPECT_EQ(960, pic.width);
    EXPECT_EQ(640, pic.height);
    EXPECT_LE(n, 99);
    EXPECT_GE(lumeo_test::psnr(reference_picture(path, n, at, pic.width, pic.height), pic.rgb), 35.0) << "frame " << n;
  }
}

// The effects read at activation and stored back at leaving: an untouched play keeps each value.
TEST_F(PlayerRoad, AnUntouchedPlayKeepsTheStoredEffects) {
  const int32 values[] = {29, 55, 1, 100};
  const char *keys[] = {"EffectBrightKey", "EffectContrastKey", "EffectSaturationKey", "EffectSpeedKey"};
  for (int i = 0; i < 4; ++i) set_int_value(values[i], keys[i], ORVEL_SETTING_FILE);
  const std::string path = clip("bars_90x60.mp4");
  for (int play = 0; play < 3; ++play) {
    ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "bars"));
    EXPECT_DOUBLE_EQ(0.29, current_player()->brightness);
    ASSERT_EQ(SUCCESS, player_call_to_leave_final(current_player()));
    lumeo_test::settle_core();
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], get_int_value(keys[i], ORVEL_SETTING_FILE)) << keys[i];
}

// An effect set while a file plays stays on, without a touch, when the same file plays again and
// when the list's next file plays: each is a new core player with a new window and renderer.
TEST_F(PlayerRoad, AnEffectStaysOnForTheSameFileAgainAndTheNextFile) {
  const std::string first = clip("video_only.mp4"), second = clip("h264_aac.mp4");
  lumeo_test::use_local_list({first, second});
  set_int_value(PLAYER_PATTERN_REPEAT_ONE, "UIPlayPatternKey", ORVEL_SETTING_FILE);
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(first.c_str(), "video_only.mp4"));
  PLAYER *p = current_player();
  ASSERT_NE(nullptr, p);
  const Colours before = colours_of(settled_picture(p));
  ASSERT_GT(before.spread, 100) << "a coloured clip";
  ASSERT_EQ(0, player_effect_saturation_bar_progress_value_set(p, 0.0));
  pump_until([&] {
    const Colours c = colours_of(settled_picture(p));
    return c.spread <= 8 && c.brightest > 100;
  });

  const struct {
    const char *what;
    int32 pattern;
    std::string path;
  } plays[] = {{"the same file again", PLAYER_PATTERN_REPEAT_ONE, first},
               {"the next file", PLAYER_PATTERN_LOOP, second}};
  for (const auto &play : plays) {
    set_int_value(play.pattern, "UIPlayPatternKey", ORVEL_SETTING_FILE);
    const int32 engine = p->play_window->vrn_player->engine.load();
    ASSERT_EQ(SUCCESS, player_playwnd_play_next_video(p)) << play.what;
    pump_until([&] {
      return playing() && p->play_window->vrn_player->engine.load() != engine;
    });
    EXPECT_EQ(play.path, p->path) << play.what;
    EXPECT_DOUBLE_EQ(0.0, p->saturation) << play.what;
    const Colours c = colours_of(settled_picture(p));
    EXPECT_LE(c.spread, 8) << play.what << ": the picture is grey";
    EXPECT_GT(c.brightest, 100) << play.what << ": and not black";
  }
}

// Left at a position, the file's record holds it in state 1 and the next play seeks there
// without asking; a finished record starts at 0.
TEST_F(PlayerRoad, ResumeAtTheLeftPositionAndAFinishedRecordStartsAtZero) {
  const std::string path = clip("sync.mp4");
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "sync.mp4"));
  pump_until([] { return playing() && position() >= 3; });
  ASSERT_EQ(SUCCESS, player_call_to_leave_final(current_player()));
  const HISTORY_WIFI_RECORD left = wifi_record(path);
  EXPECT_EQ(1, left.state);
  EXPECT_GE(left.position_s, 3);
  EXPECT_LE(left.position_s, 6);
  lumeo_test::settle_core();

  lumeo_test::sent_commands().clear();
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "sync.mp4"));
  EXPECT_EQ(left.position_s, current_player()->resume_pos);
  pump_until([] { return lumeo_test::sent_commands().size() >= 2; });
  EXPECT_EQ(VRN_CMD_LOAD, lumeo_test::sent_commands()[0].cmd);
  EXPECT_EQ((lumeo_test::SentCommand{VRN_CMD_SEEK, left.position_s}), lumeo_test::sent_commands()[1]);
  EXPECT_EQ(nullptr, app_common_msg_wnd_text());  // nothing asked
  player_call_to_leave_final(current_player());
  lumeo_test::settle_core();

  HISTORY *history = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_history(&history));
  HISTORY_WIFI_RECORD finished{};
  snprintf(finished.path, sizeof finished.path, "%s", path.c_str());
  finished.position_s = 4;
  finished.state = 2;
  ASSERT_EQ(SUCCESS, history_update_wifi_movie_record(history, &finished));
  int32 position = -1;
  EXPECT_EQ(SUCCESS, player_get_wifi_info_from_history(path.c_str(), &position));
  EXPECT_EQ(0, position);
  EXPECT_EQ(-1, player_get_wifi_info_from_history(nullptr, &position));
}

TEST_F(PlayerRoad, AFileThatIsNoVideoGivesOneDialogWhoseButtonLeaves) {
  lumeo_test::TempDir dir;
  dir.write("bad.mp4", "this is text, not a video\n");
  const std::string path = dir.path() + "/bad.mp4";
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "bad.mp4"));
  pump_until([] { return app_common_msg_wnd_text() != nullptr; });
  EXPECT_EQ("提示", lumeo_test::dialog_title());
  EXPECT_EQ("打开文件失败:该文件类型不支持播放", lumeo_test::dialog_text());
  ASSERT_EQ(0, lumeo_test::press_dialog_button(0));
  EXPECT_EQ(APP_MODULE_MAIN, current_module());
  EXPECT_EQ(0u, listener_count());
}

struct PatternRun {
  int32 pattern;
  int32 start;
  std::vector<int32> played;  // items loaded after the start, in order
  bool leaves;                // the player leaves by itself after them
};

// Three 2-s clips of the local list played by the pattern from a start item (fixed seed).
TEST_F(PlayerRoad, PatternsWalkTheLocalList) {
  const std::vector<std::string> items = {clip("video_only.mp4"), clip("h264_640x360.mp4"), clip("bars_90x60.mp4")};
  lumeo_test::use_local_list(items);
  const PatternRun runs[] = {
      {2, 0, {0, 1, 2}, true},  // in order, leaving after the last
      {3, 2, {2, 0}, false},    // looping: after the last comes item 0
      {4, 2, {2}, true},        // random: the last leaves
      {1, 1, {1, 1}, false},    // repeat one
  };
  for (const PatternRun &run : runs) {
    set_int_value(run.pattern, "UIPlayPatternKey", ORVEL_SETTING_FILE);
    std::vector<std::string> loaded;
    player_playwnd_set_command_observer(
        [](VRN_PLAYER *vrn, int32 cmd, int32, void *user) {
          if (cmd != VRN_CMD_LOAD) return;
          static_cast<std::vector<std::string> *>(user)->push_back(static_cast<PLAYER *>(vrn_get_user_data(vrn))->path);
        },
        &loaded);
    ASSERT_EQ(SUCCESS, OrvelUtility::playFile(items[run.start].c_str(), "start"));
    pump_until([&] { return current_module() != APP_MODULE_PLAYER || loaded.size() >= run.played.size(); });
    if (run.leaves) pump_until([] { return current_module() != APP_MODULE_PLAYER; });
    std::vector<std::string> expected;
    for (int32 i : run.played) expected.push_back(items[i]);
    EXPECT_EQ(expected, loaded) << "pattern " << run.pattern;
    EXPECT_EQ(run.leaves, current_module() != APP_MODULE_PLAYER) << "pattern " << run.pattern;
    if (current_module() == APP_MODULE_PLAYER) player_call_to_leave_final(current_player());
    player_playwnd_set_command_observer(nullptr, nullptr);
    lumeo_test::settle_core();
  }
}

// The home button while a file plays: paused, its position saved, the engine's refresh stopped.
TEST_F(PlayerRoad, HomeButtonPausesAndSavesThePosition) {
  const std::string path = clip("sync.mp4");
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "sync.mp4"));
  pump_until([] { return playing() && position() >= 1; });
  lumeo_test::sent_commands().clear();
  SYSTEM_EVENT *hub = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_system_event(&hub));
  system_event_new_arrival_home_button(hub);
  EXPECT_EQ(VRN_STATE_PLAYING, current_player()->state_before_home);
  ASSERT_FALSE(lumeo_test::sent_commands().empty());
  EXPECT_EQ(VRN_CMD_PAUSE, lumeo_test::sent_commands()[0].cmd);
  EXPECT_EQ(PLAYER_NOTICE_PAUSE, current_player()->notice->flags);
  const HISTORY_WIFI_RECORD record = wifi_record(path);
  EXPECT_EQ(1, record.state);
  EXPECT_GE(record.position_s, 1);
  oxa_enable_video_refresh(1);
  oxa_enable_audio_refresh(1);
}

// A file cut while it plays: the play ends by itself or with a message, and the player leaves.
TEST_F(PlayerRoad, AFileCutWhilePlayingEndsThePlay) {
  lumeo_test::TempDir dir;
  const std::string path = dir.path() + "/cut.mp4";
  ASSERT_EQ(0, lumeo_test::run_command("cp " + lumeo_test::shell_quote(clip("sync.mp4")) + " " + lumeo_test::shell_quote(path)));
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "cut.mp4"));
  pump_until([] { return playing() && position() >= 1; });
  ASSERT_EQ(0, truncate(path.c_str(), 20000));
  pump_until([] { return current_module() != APP_MODULE_PLAYER || app_common_msg_wnd_text() != nullptr; });
  if (app_common_msg_wnd_text() != nullptr) {
    EXPECT_EQ(0, lumeo_test::press_dialog_button(0));
  }
  EXPECT_EQ(APP_MODULE_MAIN, current_module());
  EXPECT_EQ(0u, listener_count());
}

// Real touches on the landscape screen: a one-finger swipe to the left seeks back, two fingers do
// nothing, a double tap changes the fit mode.
TEST_F(PlayerRoad, TouchesOnThePlayingVideo) {
  const std::string path = clip("sync.mp4");
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "sync.mp4"));
  pump_until([] { return playing() && position() >= 2; });
  PLAYER *p = current_player();
  player_playwnd_update_video_info(p);
  host_advance(1000);
  lumeo_test::sent_commands().clear();
  ASSERT_EQ(SUCCESS, host_touch_two_finger_swipe(400, 160, 100, 160));
  host_run_until_idle(nullptr);
  EXPECT_TRUE(lumeo_test::sent_commands().empty());
  const HOST_TOUCH_POINT drag[] = {{1, 400, 160, 0}, {1, 300, 160, 30}, {1, 200, 160, 60}, {1, 100, 160, 90}};
  ASSERT_EQ(SUCCESS, host_touch_drag(drag, 4));
  host_run_until_idle(nullptr);
  ASSERT_FALSE(lumeo_test::sent_commands().empty());
  EXPECT_EQ((lumeo_test::SentCommand{VRN_CMD_SEEK, 0}), lumeo_test::sent_commands()[0]);
  host_advance(1000);
  ASSERT_EQ(SUCCESS, host_touch_double_tap(240, 160));
  host_run_until_idle(nullptr);
  EXPECT_EQ(1, p->video_size_mode);
}

// The previous and next buttons choose by the same pattern and play the item by name.
TEST_F(PlayerRoad, PreviousAndNextButtonsFollowThePattern) {
  const std::vector<std::string> items = {clip("video_only.mp4"), clip("h264_640x360.mp4"), clip("bars_90x60.mp4")};
  lumeo_test::use_local_list(items);
  set_int_value(2, "UIPlayPatternKey", ORVEL_SETTING_FILE);
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(items[1].c_str(), "b"));
  PLAYER *p = current_player();
  p->resume_pos = 5;
  EXPECT_EQ(0, player_switch_wnd_click(p, PLAYER_DIRECTION_NEXT));
  EXPECT_EQ(items[2], p->path);
  EXPECT_EQ(items[2].substr(items[2].rfind('/') + 1), p->head_bar->title);
  EXPECT_EQ(0, p->resume_pos);
  EXPECT_EQ(0, player_switch_wnd_click(p, PLAYER_DIRECTION_NEXT));  // nothing after the last
  EXPECT_EQ(items[2], p->path);
  lumeo_test::settle_core();
  player_switch_wnd_click(p, PLAYER_DIRECTION_PREVIOUS);
  EXPECT_EQ(items[1], p->path);
  set_int_value(0, "UIPlayPatternKey", ORVEL_SETTING_FILE);
  EXPECT_EQ(0, player_switch_wnd_click(p, PLAYER_DIRECTION_PREVIOUS));
  EXPECT_EQ(items[1], p->path);
  EXPECT_EQ(APP_MODULE_PLAYER, current_module());
}

// Fault 1 on the real road: an empty list and a path outside it, every pattern, the end of the
// file ends in a leave or a replay of the same file.
TEST_F(PlayerRoad, EndOfAFileOutsideTheListUnderEveryPattern) {
  const std::string path = clip("bars_90x60.mp4");
  for (bool empty : {true, false}) {
    lumeo_test::use_local_list(empty ? std::vector<std::string>{} : std::vector<std::string>{clip("video_only.mp4")});
    for (int32 pattern = 0; pattern <= 6; ++pattern) {
      set_int_value(pattern, "UIPlayPatternKey", ORVEL_SETTING_FILE);
      ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "bars"));
      PLAYER *p = current_player();
      ASSERT_EQ(SUCCESS, player_playwnd_play_next_video(p)) << pattern;
      const bool leaves = pattern == 0 || pattern == 2 || pattern == 4 || (empty && (pattern == 3 || pattern == 5));
      EXPECT_EQ(leaves, current_module() != APP_MODULE_PLAYER) << "pattern " << pattern << " empty " << empty;
      if (!leaves && pattern != 6) {
        const std::string expected = pattern == 1 ? path : lumeo_test::local_list()[0];
        EXPECT_EQ(expected, p->path) << "pattern " << pattern;
      }
      if (current_module() == APP_MODULE_PLAYER) player_call_to_leave_final(p);
      lumeo_test::settle_core();
    }
  }
}

TEST_F(PlayerRoad, CellularWarningOncePerRunBeforeAnOnlinePlay) {
  corvane_app_delegate()->setCurNetStatus(2);  // a cellular network
  const std::string path = clip("sync.mp4");
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_FILE_OR_URL;
  param.flag = 1;
  param.data.file.path = path.c_str();
  param.data.file.name = nullptr;  // a URL has no display name
  APP_MODULE_SCHEDULER *s = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, APP_MODULE_PLAYER, APP_MODULE_MAIN, nullptr, &param, 0, APP_MODULE_MAIN));
  EXPECT_EQ("您正在使用3G网络，播放或下载影片将耗费您的3G流量！", lumeo_test::dialog_text());
  PLAYER *p = current_player();
  EXPECT_EQ(nullptr, p->play_window);
  ASSERT_EQ(0, lumeo_test::press_dialog_button(0));
  ASSERT_NE(nullptr, p->buffer_bar);  // the online road
  // Given without a name, the address shows the one it carries: the last part of its path.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), p->head_bar->title);
  pump_until(playing);
  ASSERT_EQ(SUCCESS, player_call_to_leave_final(p));
  lumeo_test::settle_core();

  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, APP_MODULE_PLAYER, APP_MODULE_MAIN, nullptr, &param, 0, APP_MODULE_MAIN));
  EXPECT_EQ(nullptr, app_common_msg_wnd_text());
  EXPECT_NE(nullptr, p->play_window);
}

TEST_F(PlayerRoad, LeavingWithTheWarningOpenFreesItsBlock) {
  corvane_app_delegate()->setCurNetStatus(2);  // a cellular network
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_FILE_OR_URL;
  param.flag = 1;
  const std::string long_path(1023, 'p');
  param.data.file.path = long_path.c_str();
  param.data.file.name = "n";
  APP_MODULE_SCHEDULER *s = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, APP_MODULE_PLAYER, APP_MODULE_MAIN, nullptr, &param, 0, APP_MODULE_MAIN));
  ASSERT_NE(nullptr, app_common_msg_wnd_text());
  ASSERT_EQ(SUCCESS, app_module_scheduler_close(s, APP_MODULE_PLAYER, 0));
  EXPECT_EQ(nullptr, app_common_msg_wnd_text());
  EXPECT_EQ(0u, listener_count());
}

// An engine task whose row cannot be read starts nothing and registers no listener.
TEST_F(PlayerRoad, EngineTaskWithoutItsRowStartsNothing) {
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_ENGINE_TASK;
  param.data.engine_task.task_id = 999;
  param.data.engine_task.name = "task";
  APP_MODULE_SCHEDULER *s = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, APP_MODULE_PLAYER, APP_MODULE_MAIN, nullptr, &param, 0, APP_MODULE_MAIN));
  PLAYER *p = current_player();
  EXPECT_EQ(nullptr, p->play_window);
  EXPECT_EQ(1u, listener_count());  // init's home listener only
  EXPECT_EQ(SUCCESS, app_module_scheduler_close(s, APP_MODULE_PLAYER, 0));
}

// A finished download whose parts the local-videos module does not know starts nothing.
TEST_F(PlayerRoad, ADownloadWithoutItsPartsStartsNothing) {
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_DOWNLOAD;
  param.data.download.task_key = 5;
  param.data.download.name = "film";
  APP_MODULE_SCHEDULER *s = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, APP_MODULE_PLAYER, APP_MODULE_MAIN, nullptr, &param, 0, APP_MODULE_MAIN));
  EXPECT_EQ(nullptr, current_player()->play_window);
  EXPECT_EQ(0, current_player()->display_level);
  EXPECT_EQ(1u, listener_count());
  EXPECT_EQ(SUCCESS, app_module_scheduler_close(s, APP_MODULE_PLAYER, 0));
}

TEST_F(PlayerRoad, AMissingBlockActivatesNothing) {
  PLAYER *p = nullptr;
  ASSERT_EQ(SUCCESS, player_create(&p));
  EXPECT_EQ(-1, player_activate(p, nullptr));
  EXPECT_EQ(-1, player_activate(nullptr, nullptr));
  EXPECT_EQ(0, p->active);
  EXPECT_EQ(nullptr, p->background);
  EXPECT_EQ(-1, player_init(nullptr));
  EXPECT_EQ(-1, player_activate_step_2(0, nullptr));
  EXPECT_EQ(-1, player_activate_step_3(nullptr));
  EXPECT_EQ(-1, player_inactivate(nullptr, 0));
  EXPECT_EQ(SUCCESS, player_destroy(p));
}

// Each close of the player tells the local-videos module playing stopped, so its refresh timer,
// held while a film played, runs again.
TEST_F(PlayerRoad, ClosingThePlayerRestartsTheLocalRefreshTimer) {
  const std::string path = clip("sync.mp4");
  const auto play_and_close = [&] {
    ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "sync.mp4"));
    pump_until(playing);
    player_call_to_leave_final(current_player());
    pump_until([] { return current_module() != APP_MODULE_PLAYER; });
  };
  play_and_close();
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&scheduler));
  void *local = scheduler->local;  // a holder of the module
  ASSERT_NE(nullptr, local);
  const LOCAL_MODULE *module = *static_cast<LOCAL_MODULE **>(local);
  const auto refreshing = [&] { return app.delegate()->hasTimer(module->timer_widget, LOCAL_REFRESH_TIMER_ID); };
  EXPECT_TRUE(refreshing());
  ASSERT_EQ(SUCCESS, local_play_state_change(local, 1));
  ASSERT_FALSE(refreshing());
  play_and_close();
  EXPECT_TRUE(refreshing());
}

// Shut-down during a play takes the play down before the record goes.
TEST_F(PlayerRoad, UninitOfAPlayingPlayerInactivatesItFirst) {
  const std::string path = clip("sync.mp4");
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "sync.mp4"));
  pump_until([] { return playing() && position() >= 1; });
  PLAYER *p = current_player();
  EXPECT_EQ(p, player_uninit(p));
  EXPECT_EQ(0, p->active);
  EXPECT_EQ(nullptr, p->play_window);
  EXPECT_EQ(0u, listener_count());
  const HISTORY_WIFI_RECORD record = wifi_record(path);
  EXPECT_EQ(1, record.state);
  EXPECT_GE(record.position_s, 1);
}

// A subtitle file beside the clip: found by the matching thread, loaded, and placed from the
// settings on the main thread.
TEST_F(PlayerRoad, SubtitleBesideTheClipIsLoadedAndPlaced) {
  lumeo_test::TempDir dir;
  ASSERT_EQ(0, lumeo_test::run_command("cp " + lumeo_test::shell_quote(clip("sync.mp4")) + " " +
                                       lumeo_test::shell_quote(dir.path() + "/clip.mp4")));
  dir.write("clip.srt", "1\n00:00:00,000 --> 00:00:05,000\nHello\n\n");
  set_int_value(3, "UIFontColorKey", ORVEL_SETTING_FILE);
  const std::string path = dir.path() + "/clip.mp4";
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "clip.mp4"));
  pump_until([] {
    PLAYER *p = current_player();
    return p->play_window != nullptr && p->play_window->vrn_player != nullptr &&
           p->play_window->vrn_player->subtitle_available == 1;
  });
  const VRN_PLAYER *vrn = current_player()->play_window->vrn_player;
  EXPECT_EQ(0, vrn->subtitle_left);
  EXPECT_EQ(220, vrn->subtitle_top);
  EXPECT_EQ(480, vrn->subtitle_right);
  EXPECT_EQ(320, vrn->subtitle_bottom);
  EXPECT_EQ(0xFF0000FFu, vrn->font_color);
  EXPECT_EQ(30, vrn->font_size);
}

// The loading settings decide: with local loading off the file beside the clip is matched but not
// loaded; a play on the online road looks for no match at all.
TEST_F(PlayerRoad, SubtitleLoadingFollowsItsSettingAndTheRoad) {
  lumeo_test::TempDir dir;
  ASSERT_EQ(0, lumeo_test::run_command("cp " + lumeo_test::shell_quote(clip("sync.mp4")) + " " +
                                       lumeo_test::shell_quote(dir.path() + "/clip.mp4")));
  dir.write("clip.srt", "1\n00:00:00,000 --> 00:00:05,000\nHello\n\n");
  const std::string path = dir.path() + "/clip.mp4";

  set_int_value(0, "SubTitleLoadThroughLocalKey", ORVEL_SETTING_FILE);
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "clip.mp4"));
  pump_until([] {
    const OXA_SUBTITLE_MATCH *m = player_playwnd_last_match();
    return m != nullptr && m->local_count > 0;
  });
  // Applying the match starts any load at once; none was started.
  EXPECT_EQ(0, current_player()->play_window->vrn_player->subtitle_available);
  pump_until(playing);
  EXPECT_EQ(0, current_player()->play_window->vrn_player->subtitle_available);
  player_call_to_leave_final(current_player());
  pump_until([] { return current_module() != APP_MODULE_PLAYER; });
  lumeo_test::settle_core();

  set_int_value(1, "SubTitleLoadThroughLocalKey", ORVEL_SETTING_FILE);
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_FILE_OR_URL;
  param.flag = 1;
  param.data.file.path = path.c_str();
  param.data.file.name = "clip.mp4";
  APP_MODULE_SCHEDULER *s = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, APP_MODULE_PLAYER, APP_MODULE_MAIN, nullptr, &param, 0, APP_MODULE_MAIN));
  bool matched = false;
  // To the clip's end: a match once started would have come long before.
  pump_until([&] {
    matched = matched || player_playwnd_last_match() != nullptr;
    return current_module() != APP_MODULE_PLAYER;
  });
  EXPECT_FALSE(matched);
}

// With network loading on and no file beside the clip, the search service's match is downloaded
// beside it from the file server and shown.
TEST_F(PlayerRoad, AnOnlineMatchIsFetchedAndLoaded) {
  const std::string hash = "ab" + std::string(36, '3') + "EF";
  lumeo_test::SearchServiceServer search;
  lumeo_test::HttpTestServer files;
  ASSERT_TRUE(search.start());
  ASSERT_TRUE(files.start());
  oxa_socket_reset_cache();
  oxa_socket_set_resolver(lumeo_test::resolve_local_names_only);
  oxa_subtitle_set_search_service("127.0.0.1", search.port());
  oxa_subtitle_set_file_server(files.url("/files").c_str());
  oxa_socket_set_reply_wait_ms(600000);  // a busy machine must not turn a reply into none
  search.set_reply(std::string(44, 'h') + hash + ":3:srt|");
  files.put_file("/files/ab/EF/" + hash, "1\n00:00:00,000 --> 00:00:05,000\nonline cue\n\n");
  lumeo_test::TempDir dir;
  ASSERT_EQ(0, lumeo_test::run_command("cp " + lumeo_test::shell_quote(clip("sync.mp4")) + " " +
                                       lumeo_test::shell_quote(dir.path() + "/clip.mp4")));
  set_int_value(1, "SubTitleLoadThroughNetworkKey", ORVEL_SETTING_FILE);
  const std::string path = dir.path() + "/clip.mp4";
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "clip.mp4"));
  pump_until([] {
    PLAYER *p = current_player();
    return p->play_window != nullptr && p->play_window->vrn_player != nullptr &&
           p->play_window->vrn_player->subtitle_available == 1;
  });
  EXPECT_EQ(lumeo_test::read_file(dir.path() + "/clip.srt"), "1\n00:00:00,000 --> 00:00:05,000\nonline cue\n\n");
  const OXA_SUBTITLE_MATCH *m = player_playwnd_last_match();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(0, m->local_count);
  EXPECT_EQ(1, m->online_count);
  player_call_to_leave_final(current_player());
  lumeo_test::settle_core();
  files.stop();
  search.stop();
  oxa_socket_set_reply_wait_ms(0);
  oxa_subtitle_set_search_service(nullptr, OXA_SUBTITLE_SEARCH_PORT);
  oxa_subtitle_set_file_server(nullptr);
  oxa_socket_reset_cache();
}

// The stream's own subtitle track takes the attributes at the open; no file is looked for.
TEST_F(PlayerRoad, TheStreamsOwnTrackWins) {
  const std::string path = clip("surround.mkv");
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(path.c_str(), "surround.mkv"));
  pump_until([] { return current_player()->opened == 1; });
  const VRN_PLAYER *vrn = current_player()->play_window->vrn_player;
  EXPECT_EQ(30, vrn->font_size);
  EXPECT_EQ(220, vrn->subtitle_top);
  EXPECT_EQ(0, vrn->subtitle_available);
}

// An advertisement before the main video: its countdown is capped at its length and its end
// loads the main video once.
TEST_F(PlayerRoad, AdvertisementCountsDownAndItsEndLoadsTheMainVideoOnce) {
  const std::string ad = clip("sync.mp4"), main_video = clip("bars_90x60.mp4");
  int32 loads = 0;
  player_playwnd_set_command_observer(
      [](VRN_PLAYER *, int32 cmd, int32, void *user) {
        if (cmd == VRN_CMD_LOAD) ++*static_cast<int32 *>(user);
      },
      &loads);
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(ad.c_str(), "ad"));
  PLAYER *p = current_player();
  p->video_kind = 1;
  p->ad_seconds = 30;
  snprintf(p->main_url, sizeof p->main_url, "%s", main_video.c_str());
  pump_until([p] { return p->ad_countdown != nullptr; });
  EXPECT_EQ(6, p->ad_countdown->seconds);
  EXPECT_EQ(6, p->ad_seconds);
  pump_until([p] { return p->ad_countdown == nullptr && playing() && p->video_kind == 0; });
  EXPECT_STREQ(main_video.c_str(), p->play_window->vrn_player->url);
  EXPECT_EQ(1, p->ad_count);
  pump_until([] { return current_module() != APP_MODULE_PLAYER; });  // pattern 0 leaves after it
  EXPECT_EQ(2, loads);
  player_playwnd_set_command_observer(nullptr, nullptr);
}

// ".player_config.dat": one 8-byte child {1, level}.
TEST_F(PlayerRoad, PlayerConfigFileHoldsOneEightByteNode) {
  const int32 none[2] = {0, 0};
  int32 out[2] = {9, 9};
  EXPECT_EQ(-1, player_config_get_video_level(none, out));  // no file
  const std::string file = std::string(get_home_path()) + PLAYER_CONFIG_FILE;
  {
    AppTree tree;  // a file whose root has no child
    ASSERT_EQ(SUCCESS, tree.open(file.c_str()));
  }
  EXPECT_EQ(SUCCESS, player_config_get_video_level(none, out));
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(0, out[1]);
  const int32 first[2] = {1, 3}, second[2] = {1, 1};
  ASSERT_EQ(SUCCESS, player_config_set_video_level(first));
  ASSERT_EQ(SUCCESS, player_config_set_video_level(second));  // overwrites the one child
  EXPECT_EQ(SUCCESS, player_config_get_video_level(none, out));
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(1, out[1]);
  {
    AppTree tree;
    ASSERT_EQ(SUCCESS, tree.open(file.c_str()));
    EXPECT_EQ(1u, tree.count());
    const int32 word = 7;
    ASSERT_EQ(SUCCESS, tree.write(0, &word, sizeof word));
  }
  EXPECT_EQ(-1, player_config_get_video_level(none, out));  // a child of another size
  ASSERT_EQ(SUCCESS, player_config_set_video_level(first));
  // Read back by the independent tree reader: the root's one child holds {1, 3}.
  std::string records;
  const std::string read = "python3 -c \"import sys; print('read'); print(open(sys.argv[1], 'rb').read().hex())\" " +
                           lumeo_test::shell_quote(file) + " | python3 " LUMEO_TEST_SUPPORT_DIR "/tree_file.py";
  ASSERT_EQ(0, lumeo_test::run_command(read, &records)) << records;
  EXPECT_NE(std::string::npos, records.find("\"data\": \"0100000003000000\"")) << records;
  EXPECT_EQ(INVALID_ARGUMENT, player_config_set_video_level(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, player_config_get_video_level(none, nullptr));
}

struct LevelCase {
  const char *name;
  int32 stored;  // 0: no file
  int32 given, expected;
};

TEST_F(PlayerRoad, StartLevelIsDecidedOncePerRun) {
  const LevelCase cases[] = {
      {"nothing applies: the given level", 0, 2, 2},
      {"the stored choice", 3, 2, 3},
      {"a stored zero does not count", -1, 1, 1},
  };
  const std::string file = std::string(get_home_path()) + PLAYER_CONFIG_FILE;
  for (const LevelCase &c : cases) {
    player_reset_run_marks();
    remove(file.c_str());
    if (c.stored != 0) {
      const int32 record[2] = {1, c.stored < 0 ? 0 : c.stored};
      ASSERT_EQ(SUCCESS, player_config_set_video_level(record));
    }
    int32 level = c.given;
    EXPECT_EQ(SUCCESS, player_get_display_level_2011_05_23(&level));
    EXPECT_EQ(c.expected, level) << c.name;
  }
  // The remote configuration's high-quality flag comes first, the stored choice over it.
  APP_SETTING *setting = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_setting(&setting));
  remove(file.c_str());
  player_reset_run_marks();
  setting->high_quality_flag = 3;
  int32 flagged = 1;
  player_get_display_level_2011_05_23(&flagged);
  EXPECT_EQ(3, flagged);
  setting->high_quality_flag = 0;
  // Once decided, a later stored value no longer changes the answer.
  player_reset_run_marks();
  const int32 high[2] = {1, 3}, low[2] = {1, 1};
  ASSERT_EQ(SUCCESS, player_config_set_video_level(high));
  int32 level = 2;
  player_get_display_level_2011_05_23(&level);
  EXPECT_EQ(3, level);
  ASSERT_EQ(SUCCESS, player_config_set_video_level(low));
  level = 2;
  player_get_display_level_2011_05_23(&level);
  EXPECT_EQ(2, level);
}

}  // namespace

}  // namespace player_road_test
