// The control bar, the seek bar and the picture-effect panel over a playing clip in the launched
// application, on the headless landscape screen: what they draw where and what taps and drags do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/player/player_controlbar.h"
#include "app/player/player_headbar.h"
#include "app/player/player_overlays.h"
#include "app/player/player_table.h"
#include "app/player/player_volume_wnd.h"
#include "graphics/pixels/blend.h"
#include "ui/base/eui_module.h"
#include "host/ui/window/host_touch.h"
#include "platform/mem/mempool.h"
#include "player/control/dec_obj_info.h"
#include "player/control/oxa_player.h"
#include "player_support.h"
#include "support/near_colour.h"
#include "ui/window/window.h"

// Its own namespace: the tests of a folder are compiled together.
namespace player_controlbar_test {

namespace {

using lumeo_test::picture_colour;
using lumeo_test::pump_until;
using lumeo_test::tap;

// Sends host touches to the control bar, the seek bar, the effect panel and the windows around
// them, then checks the commands recorded on their way to the core, the player's records, the
// timers and the painted pixels. The shared fixture brings each test to a playing clip with its
// controls shown and the first automatic hide stopped. A touch is turned from layout to host
// coordinates, sent, and handled by running the host loop. Time passes through the host's clock,
// so hide and close delays are checked to the millisecond. Some tests use bare records or canvases
// instead of the live player.
const SD_RECT &entry(int32 i) { return player_get_table()[i]; }
uint32 pixel(int32 x, int32 y) { return lumeo_test::player_pixel(x, y); }

// The picture lies with its top-left at (left, top): its own colour near its right edge.
bool shows_at(const char *image, int32 left, int32 top) {
  // A picture without a size fails here instead of having a meaningless pixel sampled. Otherwise
  // the sample lies 3 points inside the right edge at half height: a picture of 40 by 20 at (100,
  // 50) is read at (137, 60).
  const SD_SIZE s = player_picture_size(image);
  return s.x > 0 && lumeo_test::near_colour(picture_colour(image), pixel(left + s.x - 3, top + s.y / 2));
}

// Screen points of a place inside the control bar window, the seek bar and the effect panel.
int32 bar_x(int32 x) { return entry(35).left + x; }
int32 bar_y(int32 y) { return entry(35).top + y; }
// The positions nest: entry 35 places the bar on the screen, entry 41 the seek bar in the bar, and
// x is counted inside the seek bar, as in entry 42.
int32 track_screen_x(int32 x) { return bar_x(entry(41).left + x); }
int32 track_screen_y() { return bar_y(entry(41).top + (entry(42).top + entry(42).bottom) / 2); }
// Entries 75, 77, 79 and 81 place sliders 0 to 3 inside the panel of entry 66. Entry 76 serves as
// the track of each of them.
int32 slider_screen_x(int32 slider) { return entry(66).left + entry(75 + 2 * slider).left + entry(76).right / 2; }
int32 slider_screen_y(int32 slider, int32 y) { return entry(66).top + entry(75 + 2 * slider).top + y; }

// The touch at a point of the player's layout.
HOST_TOUCH_POINT finger(int32 x, int32 y) {
  // The table counts from the player's root, the host from its own origin, so the root's offset is
  // added. The finger's id stays 1, which ties a press, its moves and its release together.
  const HOST_RECTF root = lumeo_test::player_root_frame();
  return HOST_TOUCH_POINT{1, float(x) + root.x, float(y) + root.y, 0};
}

void touch(int32 phase, int32 x, int32 y) {
  const HOST_TOUCH_POINT point = finger(x, y);
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_EQ(0, host_touch_send(phase, &point, 1));
  host_run_until_idle(nullptr);
}

// Moving the clock and then running the loop lets due timers do their work, repaints included,
// before the test looks.
void advance(uint32 ms) {
  host_advance(ms);
  host_run_until_idle(nullptr);
}

// The topmost row of white text inside the rectangle, -1 for none.
int32 first_ink_row(const SD_RECT &r) {
  // The green channel alone decides: white text gives 0xFF and counts, while anything up to 0xA0
  // is taken as background. The bottom row and right column of the rectangle are excluded.
  for (int32 y = r.top; y < r.bottom; ++y)
    for (int32 x = r.left; x < r.right; ++x)
      if (((pixel(x, y) >> 8) & 0xFF) > 0xA0) return y;
  return -1;
}

// Starting state shared by the tests of the bar and, through PlayerEffectPanel, of the effect
// panel. Its helpers quiet the core, wait for seeks and search the recorded commands.
class PlayerControlBar : public lumeo_test::PlayingClip {
 protected:
  void SetUp() override {
    // The base class starts the application and the clip and fills in p, so it has to run before
    // anything that uses p.
    lumeo_test::PlayingClip::SetUp();
    ASSERT_NE(nullptr, p);
    ASSERT_NE(nullptr, p->control_bar);
    lumeo_test::watch_commands();
    // The mark is reached without a player argument, so it is not tied to one player and could
    // carry over from an earlier test.
    player_playwnd_reset_seek_mark();
    // The first automatic hide is another test's; here the controls stay until an action.
    player_background_stop_3s_timer(p->background);
    player_set_control_visible(p, 1);
    host_run_until_idle(nullptr);
  }
  void TearDown() override {
    // Taken off before the base class ends the play, so that commands sent while closing reach no
    // observer.
    player_playwnd_set_command_observer(nullptr, nullptr);
    lumeo_test::PlayingClip::TearDown();
  }
  // Paused, the core reports no "playing" of its own after a seek, which would clear the marks
  // a test reads.
  void pause_core() {
    VRN_PLAYER *vrn = p->play_window->vrn_player;
    player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
    // Sending the command does not mean it has been carried out, so the loop is pumped until the
    // core itself reports the pause.
    pump_until([vrn] { return vrn_get_state(vrn) == VRN_STATE_PAUSED; });
    player_set_control_visible(p, 1);
    // Removed after the controls are shown, so that a timer started by showing them is gone too,
    // and the test's own action starts the hide time.
    player_background_remove_timer(p->background);
    host_run_until_idle(nullptr);
  }
  // Every seek sent is done and its state events are in: none lands on figures a test set.
  void settle_seeks() {
    DEC_OBJ_INFO *obj = oxa_obj_find(p->play_window->vrn_player->engine.load());
    ASSERT_NE(nullptr, obj);
    // Two counters are compared instead of a flag, because several seeks may be under way; the
    // wait ends when as many were taken as requested.
    pump_until([obj] { return obj->seeks_taken.load() == obj->seeks_requested.load(); });
    host_run_until_idle(nullptr);
  }
  // Searches what has been recorded since the list was last cleared, whatever the order or number
  // of matches.
  bool sent(int32 cmd, int32 seconds) const {
    for (const auto &c : lumeo_test::sent_commands())
      if (c.cmd == cmd && c.seconds == seconds) return true;
    return false;
  }
  bool sent_any(int32 cmd) const {
    for (const auto &c : lumeo_test::sent_commands())
      if (c.cmd == cmd) return true;
    return false;
  }
};

TEST_F(PlayerControlBar, EachPartDrawsItsPictureAtItsEntry) {
  PLAYER_CONTROLBAR *bar = p->control_bar;
  EXPECT_TRUE(is_widget_visible(bar->window));
  EXPECT_PRED2(lumeo_test::near_colour, picture_colour("player_wnd/control/bg"), pixel(bar_x(120), bar_y(20)));
  // The effect button's entry is already a screen position, because it has a window of its own;
  // the other three are placed inside the control bar.
  const struct {
    const char *what;
    const char *image;
    int32 left, top;
  } cases[] = {
      {"pause button while playing", "player_wnd/control/pause/normal", bar_x(entry(39).left), bar_y(entry(39).top)},
      {"effect button", "player_wnd/effect_wnd/display_effect/show_effect", entry(64).left, entry(64).top},
      {"previous button", "player_wnd/switch/button_left/no", bar_x(entry(10).left), bar_y(entry(10).top)},
      {"next button", "player_wnd/switch/button_right/no", bar_x(entry(11).left), bar_y(entry(11).top)},
  };
  for (const auto &c : cases) EXPECT_TRUE(shows_at(c.image, c.left, c.top)) << c.what;
  // A file play shows the whole track loaded: the load picture right up to the track's end.
  const SD_RECT &t = entry(42);
  EXPECT_EQ(t.right, player_controlbar_x_load(p));
  // The end cap is aligned by its right edge, so its left is the track's end less its width: a cap
  // 6 points wide on a track ending at 400 starts at 394.
  const int32 end_cap = player_picture_size("player_wnd/control/progress/load/right").x;
  EXPECT_TRUE(shows_at("player_wnd/control/progress/load/right", track_screen_x(t.right - end_cap), bar_y(entry(41).top + t.top)));
}

TEST_F(PlayerControlBar, PlayPauseImageByState) {
  // A record of our own: every state at will, the live player untouched.
  PLAYER fake{};
  PLAYER_CONTROLBAR bar{};
  PLAYER_PLAYWND wnd{};
  VRN_PLAYER core{};
  fake.control_bar = &bar;
  fake.play_window = &wnd;
  // Two choices make up the name. The state picks the folder: pause while playing, or while
  // buffering that began from playing, otherwise play. The rest picks the ending: "no" if either
  // enable flag is 0, else "hover" when pressed and "normal" when not. Without a core the state
  // counts as not playing.
  const struct {
    const char *what;
    bool has_core;
    int32 enabled, play_enabled, state, before, pressed;
    const char *image;
  } cases[] = {
      {"no core", false, 1, 1, 0, 0, 0, "player_wnd/control/play/normal"},
      {"no core, disabled", false, 0, 1, 0, 0, 0, "player_wnd/control/play/no"},
      {"disabled while playing", true, 0, 1, VRN_STATE_PLAYING, 0, 0, "player_wnd/control/pause/no"},
      {"play button disabled", true, 1, 0, VRN_STATE_PLAYING, 0, 0, "player_wnd/control/pause/no"},
      {"playing", true, 1, 1, VRN_STATE_PLAYING, 0, 0, "player_wnd/control/pause/normal"},
      {"buffering after playing", true, 1, 1, VRN_STATE_BUFFERING, VRN_STATE_PLAYING, 0, "player_wnd/control/pause/normal"},
      {"buffering after pause", true, 1, 1, VRN_STATE_BUFFERING, VRN_STATE_PAUSED, 0, "player_wnd/control/play/normal"},
      {"paused", true, 1, 1, VRN_STATE_PAUSED, 0, 0, "player_wnd/control/play/normal"},
      {"paused, pressed", true, 1, 1, VRN_STATE_PAUSED, 0, 1, "player_wnd/control/play/hover"},
      {"playing, pressed", true, 1, 1, VRN_STATE_PLAYING, 0, 1, "player_wnd/control/pause/hover"},
  };
  for (const auto &c : cases) {
    // The records are refilled for each row and the function is asked directly, so no loop runs
    // and nothing is painted.
    wnd.vrn_player = c.has_core ? &core : nullptr;
    bar.enabled = c.enabled;
    bar.play_enabled = c.play_enabled;
    core.state = c.state;
    core.state_before_buffering = c.before;
    EXPECT_STREQ(c.image, player_controlbar_play_image(&fake, c.pressed)) << c.what;
  }
  EXPECT_EQ(nullptr, player_controlbar_play_image(nullptr, 0));
}

TEST_F(PlayerControlBar, PlayPauseTapPausesWithTheMarkThenPlays) {
  const SD_RECT &b = entry(39);
  const int32 x = bar_x((b.left + b.right) / 2), y = bar_y((b.top + b.bottom) / 2);
  tap(x, y);
  EXPECT_TRUE(sent_any(VRN_CMD_PAUSE));
  // The flags field can hold several notices at once, so the pause bit is masked out before
  // comparing.
  EXPECT_EQ(PLAYER_NOTICE_PAUSE, p->notice->flags & PLAYER_NOTICE_PAUSE);
  pump_until([this] { return vrn_get_state(p->play_window->vrn_player) == VRN_STATE_PAUSED; });
  host_run_until_idle(nullptr);
  EXPECT_TRUE(shows_at("player_wnd/control/play/normal", bar_x(b.left), bar_y(b.top)));
  // Cleared so that the play command found below must come from the second tap.
  lumeo_test::sent_commands().clear();
  tap(x, y);
  EXPECT_TRUE(sent_any(VRN_CMD_PLAY));
  EXPECT_EQ(0, p->notice->flags & PLAYER_NOTICE_PAUSE);
}

TEST_F(PlayerControlBar, RateTextAndItsPlace) {
  // Below 1000 the figure is shown as it is; from 1000 on it is divided by 1000 and given one
  // decimal, so 1530 becomes 1.5 and 12345 becomes 12.3. The rows 999 and 1000 fix the switch.
  const struct {
    int32 rate;
    const char *text;
  } cases[] = {{999, "999K/S"}, {1530, "1.5M/S"}, {1000, "1.0M/S"}, {0, "0K/S"}, {12345, "12.3M/S"}};
  for (const auto &c : cases) {
    char buffer[32];
    EXPECT_STREQ(c.text, player_controlbar_rate_text(c.rate, buffer, sizeof buffer)) << c.rate;
  }
  // Drawn for an online play until its download is finished; the times of a file play sit 5
  // points higher than an online play's.
  const SD_RECT &re = entry(38);
  const SD_RECT rate{bar_x(re.left), bar_y(re.top), bar_x(re.right), bar_y(re.bottom)};
  const SD_RECT &pe = entry(36);
  // The search begins 6 points above entry 36, so that the file play's text, 5 points higher than
  // the online one, is still inside it.
  const SD_RECT times{bar_x(pe.left), bar_y(pe.top - 6), bar_x(pe.right), bar_y(pe.bottom)};
  const int32 file_row = first_ink_row(times);
  // The record belongs to the live player, so the real source is kept and put back before the test
  // ends.
  const int32 source = p->source;
  p->source = PLAYER_SOURCE_DIRECT_URL;
  p->play_window->video_info.download_rate = 1530;
  p->control_bar->download_finished = 0;
  update_widget(p->control_bar->window);
  host_run_until_idle(nullptr);
  // The rate lies above the position text of the online play, in the rows entry 38 has alone.
  const SD_RECT rate_only{rate.left, rate.top, rate.right, bar_y(pe.top) - 1};
  EXPECT_NE(-1, first_ink_row(rate_only)) << "rate drawn";
  p->control_bar->download_finished = 1;
  update_widget(p->control_bar->window);
  host_run_until_idle(nullptr);
  EXPECT_EQ(-1, first_ink_row(rate_only)) << "none once downloaded";
  // Measured after the rate has gone: the search area reaches above entry 36, where ink of the
  // rate could otherwise be taken for the first row of the times.
  const int32 online_row = first_ink_row(times);
  p->source = source;
  update_widget(p->control_bar->window);
  host_run_until_idle(nullptr);
  // Both rows must have been found, since a -1 would make the difference below meaningless.
  ASSERT_NE(-1, file_row);
  ASSERT_NE(-1, online_row);
  EXPECT_EQ(5, online_row - file_row);
}

TEST_F(PlayerControlBar, PlayedExtentFollowsThePosition) {
  const SD_RECT &t = entry(42);
  VRN_VIDEO_INFO &info = p->play_window->video_info;
  // While the mark is set, the function answers the track's stored position, and the rows below
  // would have no effect.
  p->control_bar->forced_seek = 0;
  // The extent is the left edge plus the width times position over length: 300 of 600 gives half
  // the width. A position past the length stays at the right edge, and an unknown length of 0
  // gives the left edge instead of a division by zero.
  const struct {
    int32 position, length;
    int64 x;
  } cases[] = {{0, 600, t.left},
               {300, 600, t.left + (t.right - t.left) / 2},
               {600, 600, t.right},
               {900, 600, t.right},
               {0, 0, t.left},
               {50, 0, t.left}};
  for (const auto &c : cases) {
    // No loop runs between writing these figures and reading the result, so the core's own reports
    // cannot replace them.
    info.position = c.position;
    info.length = c.length;
    EXPECT_EQ(c.x, player_controlbar_x_play(p)) << c.position << "/" << c.length;
  }
  // A forced seek keeps the knob where the finger left it.
  p->control_bar->forced_seek = 1;
  p->control_bar->seek_track.pos = 123;
  EXPECT_EQ(123, player_controlbar_x_play(p));
}

TEST_F(PlayerControlBar, DragToTheRightEndSeeksToTheLengthAndHidesFiveSecondsAfterRelease) {
  PLAYER_CONTROLBAR *bar = p->control_bar;
  const int32 length = p->play_window->video_info.length;
  ASSERT_EQ(600, length);
  pause_core();  // nor does the seek to the end finish the file
  const SD_RECT &t = entry(42);
  // Half of the track on a clip of 600 seconds is 300 seconds, the value expected as soon as the
  // finger is down.
  touch(HOST_TOUCH_BEGAN, track_screen_x((t.left + t.right) / 2), track_screen_y());
  EXPECT_EQ(1, bar->seek_track.dragging);
  EXPECT_EQ(300, bar->drag_seconds);
  ASSERT_NE(nullptr, player_time_wnd()) << "the time bubble shows while dragging";
  // The finger goes 40 points beyond the track, yet the drag goes on and its time stops at the
  // clip's length.
  touch(HOST_TOUCH_MOVED, track_screen_x(t.right + 40), track_screen_y());
  EXPECT_EQ(length, bar->drag_seconds) << "clamped to the track's end";
  EXPECT_EQ(t.right, player_controlbar_x_play(p));
  // Held for longer than the hide: the controls stay.
  advance(6000);
  EXPECT_TRUE(is_widget_visible(bar->window));
  // Dragging changes what the bar shows; the seek is sent by the release.
  EXPECT_FALSE(sent_any(VRN_CMD_SEEK));
  touch(HOST_TOUCH_ENDED, track_screen_x(t.right + 40), track_screen_y());
  EXPECT_TRUE(sent(VRN_CMD_SEEK, length));
  // The core is paused, so no report of playing comes in to clear the mark before it is read.
  EXPECT_EQ(1, bar->forced_seek);
  EXPECT_EQ(0, bar->seek_track.dragging);
  EXPECT_EQ(nullptr, player_time_wnd());
  EXPECT_EQ(1, p->background->seek_in_progress);
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
  // Counted from the release and not from the press: still visible at 4999 ms, hidden at 5000.
  advance(4999);
  EXPECT_TRUE(is_widget_visible(bar->window));
  advance(1);
  EXPECT_FALSE(is_widget_visible(bar->window)) << "hidden 5 s after the release";
}

// The one hide after the play starts waits, as the later ones do, for a finger that holds the seek
// bar: the controls never go from under it, and its release starts the hide time.
TEST_F(PlayerControlBar, TheFirstHideLeavesTheControlsUnderAFingerOnTheSeekBar) {
  PLAYER_CONTROLBAR *bar = p->control_bar;
  pause_core();
  // SetUp stopped this timer for the other tests; here it is started again because its firing
  // under a held finger is what is tested.
  player_background_start_3s_timer(p->background);
  ASSERT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_FIRST_HIDE));
  const SD_RECT &t = entry(42);
  touch(HOST_TOUCH_BEGAN, track_screen_x((t.left + t.right) / 2), track_screen_y());
  // Long enough for both the first hide and the later 5 second hide to have come due while the
  // finger is down.
  advance(6000);
  EXPECT_TRUE(is_widget_visible(bar->window));
  touch(HOST_TOUCH_ENDED, track_screen_x((t.left + t.right) / 2), track_screen_y());
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
  advance(4999);
  EXPECT_TRUE(is_widget_visible(bar->window));
  advance(1);
  EXPECT_FALSE(is_widget_visible(bar->window));
}

TEST_F(PlayerControlBar, ReleasedSeekMovesTheClipAndPlayingClearsTheMark) {
  PLAYER_CONTROLBAR *bar = p->control_bar;
  VRN_PLAYER *vrn = p->play_window->vrn_player;
  pause_core();  // the mark stays until the play goes on
  const SD_RECT &t = entry(42);
  // Three quarters of the track is about 450 of 600 seconds. Whole-point rounding can shift that,
  // so the expected target is read back from the bar below.
  const int32 x = t.left + (t.right - t.left) * 3 / 4;
  touch(HOST_TOUCH_BEGAN, track_screen_x(x), track_screen_y());
  touch(HOST_TOUCH_ENDED, track_screen_x(x), track_screen_y());
  const int64 target = bar->drag_seconds;
  EXPECT_TRUE(sent(VRN_CMD_SEEK, int32(target)));
  EXPECT_EQ(1, bar->forced_seek);
  EXPECT_EQ(x, player_controlbar_x_play(p)) << "the knob stays where the finger left it";
  player_playwnd_send(vrn, VRN_CMD_PLAY, 0);
  // Waits for both: the mark is cleared when the core reports playing, and that report arrives
  // some time after the command.
  pump_until([bar, vrn] { return bar->forced_seek == 0 && vrn_get_state(vrn) == VRN_STATE_PLAYING; });
  // Fetches the core's present figures, so the position compared below is not one from before the
  // seek.
  player_playwnd_update_video_info(p);
  // Landing up to 10 seconds early is accepted: with a target of 450, 440 passes, while a clip
  // that stayed near its start fails.
  EXPECT_GE(p->play_window->video_info.position, target - 10) << "the clip follows";
}

TEST_F(PlayerControlBar, AnUpWithoutADownDoesNothing) {
  MOUSE_EVENT_PARAM up{0, 100, 15, 0, 0};
  // The handlers are called directly with no press before them. Both must refuse, because without
  // a drag there is no time to seek to.
  EXPECT_EQ(-1, player_controlbar_seekbar_lbutton_up(p->control_bar->seek_bar, EVENT_LBUTTONUP, &up, nullptr));
  EXPECT_EQ(-1, player_controlbar_seekbar_drag(p->control_bar->seek_bar, EVENT_DRAG, &up, nullptr));
  EXPECT_FALSE(sent_any(VRN_CMD_SEEK));
  EXPECT_EQ(0, p->control_bar->forced_seek);
}

// Adds the effect panel to the bar's starting state. The panel is opened by a tap on its button,
// as a user would do it.
class PlayerEffectPanel : public PlayerControlBar {
 protected:
  void open() {
    const SD_RECT &e = entry(64);
    tap((e.left + e.right) / 2, (e.top + e.bottom) / 2);
    ASSERT_NE(nullptr, p->control_bar->effect_panel);
  }
  // What the core was last given, as opposed to the player's own fields, which may run ahead of it
  // during a drag.
  VRN_PLAY_EFFECT applied() const { return oxa_get_default_play_effect(); }
};

TEST_F(PlayerEffectPanel, OpeningHidesTheOverlaysAndClosingShowsThemAfter300ms) {
  open();
  PLAYER_CONTROLBAR *bar = p->control_bar;
  EXPECT_TRUE(is_widget_visible(bar->effect_panel));
  EXPECT_FALSE(is_widget_visible(bar->window));
  EXPECT_FALSE(is_widget_visible(bar->effect_window)) << "event 1931";
  EXPECT_FALSE(player_headbar_is_visible(p->head_bar));
  EXPECT_FALSE(is_widget_visible(p->volume->window));
  // No automatic hide runs while the panel is open; closing it starts one again.
  EXPECT_FALSE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
  EXPECT_TRUE(shows_at("player_wnd/effect_wnd/display_effect/bg", entry(66).left, entry(66).top));
  // Entries 74 and 65, for the reset and close buttons, are used as screen positions without the
  // panel's offset.
  const SD_RECT &r = entry(74);
  EXPECT_TRUE(shows_at("player_wnd/effect_wnd/display_effect/default", r.left, r.top));
  const SD_RECT &c = entry(65);
  tap((c.left + c.right) / 2, (c.top + c.bottom) / 2);
  // The tap on the close button begins a delay: the panel still exists at 299 ms and is gone at
  // 300, when the overlays return together.
  advance(299);
  EXPECT_NE(nullptr, bar->effect_panel);
  EXPECT_FALSE(is_widget_visible(bar->window));
  advance(1);
  EXPECT_EQ(nullptr, bar->effect_panel);
  EXPECT_TRUE(is_widget_visible(bar->window));
  EXPECT_TRUE(is_widget_visible(bar->effect_window));
  EXPECT_TRUE(player_headbar_is_visible(p->head_bar));
  EXPECT_TRUE(is_widget_visible(p->volume->window));
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
}

TEST_F(PlayerEffectPanel, TapsOnEachSliderSetAndApplyItsValue) {
  open();
  const SD_RECT &t = entry(76);
  // Like the volume, the value grows upwards, and a touch 9 points past either end is clamped to 1
  // or 0.
  const struct {
    const char *what;
    int32 y;
    double value;
  } places[] = {{"above the top", t.top - 9, 1.0},
                {"top", t.top, 1.0},
                {"below the bottom", t.bottom + 9, 0.0},
                {"middle", (t.top + t.bottom) / 2, 0.5}};
  // The order must match the slider numbers, as s also indexes the array of applied values below.
  double PLAYER::*const fields[] = {&PLAYER::brightness, &PLAYER::contrast, &PLAYER::saturation, &PLAYER::speed};
  for (int32 s = 0; s < PLAYER_EFFECT_SLIDERS; ++s) {
    for (const auto &c : places) {
      tap(slider_screen_x(s), slider_screen_y(s, c.y));
      EXPECT_DOUBLE_EQ(c.value, p->*fields[s]) << s << " " << c.what;
      const VRN_PLAY_EFFECT e = applied();
      const float got[] = {e.brightness, e.contrast, e.saturation, e.speed};
      // The player stores the slider's own value from 0 to 1. For speed the core gets a mapped
      // figure instead, so 0.5 on the slider is applied as 1.0; the other three are passed on
      // unchanged.
      const double want = s == PLAYER_EFFECT_SPEED ? player_effect_speed(c.value) : c.value;
      EXPECT_FLOAT_EQ(float(want), got[s]) << s << " " << c.what;
    }
  }
  // The knob sits where the value says once the touch is painted.
  tap(slider_screen_x(0), slider_screen_y(0, t.top));
  // The knob is centred on the touched point, so half its picture's width and height are taken off
  // to find its top-left corner.
  EXPECT_TRUE(shows_at("player_wnd/effect_wnd/progress/slider/normal",
                       slider_screen_x(0) - player_picture_size("player_wnd/effect_wnd/progress/slider/normal").x / 2,
                       slider_screen_y(0, t.top) -
                           player_picture_size("player_wnd/effect_wnd/progress/slider/normal").y / 2));
}

TEST_F(PlayerEffectPanel, SpeedMapsHalfToDouble) {
  // Two straight pieces meet at the middle. Up to 0.5 the speed is the value plus 0.5, so 0.25
  // gives 0.75; above it the speed is twice the value, so 0.75 gives 1.5. Both give 1.0 at 0.5,
  // the normal speed.
  const struct {
    double value;
    float speed;
  } cases[] = {{1.0, 2.0f}, {0.0, 0.5f}, {0.5, 1.0f}, {0.25, 0.75f}, {0.75, 1.5f}};
  for (const auto &c : cases) {
    // Works without an open panel, and keeps three places in step: the core's effect, the player's
    // field and the control bar's copy.
    ASSERT_EQ(0, player_effect_speed_bar_progress_value_set(p, c.value));
    EXPECT_FLOAT_EQ(c.speed, applied().speed) << c.value;
    EXPECT_DOUBLE_EQ(c.value, p->speed);
    EXPECT_DOUBLE_EQ(c.value, p->control_bar->speed_value);
  }
}

TEST_F(PlayerEffectPanel, ADragMovesTheKnobOnlyAndTheReleaseApplies) {
  open();
  const SD_RECT &t = entry(76);
  const int32 x = slider_screen_x(PLAYER_EFFECT_CONTRAST);
  touch(HOST_TOUCH_BEGAN, x, slider_screen_y(PLAYER_EFFECT_CONTRAST, (t.top + t.bottom) / 2));
  EXPECT_FLOAT_EQ(0.5f, applied().contrast) << "down applies";
  // The moves update the player's value and the knob, while the core keeps the 0.5 from the press
  // until the finger is lifted.
  touch(HOST_TOUCH_MOVED, x, slider_screen_y(PLAYER_EFFECT_CONTRAST, t.top + 20));
  touch(HOST_TOUCH_MOVED, x, slider_screen_y(PLAYER_EFFECT_CONTRAST, t.top));
  EXPECT_DOUBLE_EQ(1.0, p->contrast) << "the player's value follows";
  EXPECT_FLOAT_EQ(0.5f, applied().contrast) << "a drag applies nothing";
  touch(HOST_TOUCH_ENDED, x, slider_screen_y(PLAYER_EFFECT_CONTRAST, t.top));
  EXPECT_FLOAT_EQ(1.0f, applied().contrast);
}

TEST_F(PlayerEffectPanel, ResetGivesHalfToAllFour) {
  open();
  // Moves each slider away from the middle first, so that the reset has something to change.
  for (int32 s = 0; s < PLAYER_EFFECT_SLIDERS; ++s) player_effect_value_set(p, s, 0.9);
  const SD_RECT &r = entry(74);
  tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_DOUBLE_EQ(0.5, p->brightness);
  EXPECT_DOUBLE_EQ(0.5, p->contrast);
  EXPECT_DOUBLE_EQ(0.5, p->saturation);
  EXPECT_DOUBLE_EQ(0.5, p->speed);
  const VRN_PLAY_EFFECT e = applied();
  EXPECT_FLOAT_EQ(0.5f, e.brightness);
  EXPECT_FLOAT_EQ(0.5f, e.contrast);
  EXPECT_FLOAT_EQ(0.5f, e.saturation);
  // A speed slider at 0.5 means normal speed, hence 1.0 here where the others get 0.5.
  EXPECT_FLOAT_EQ(1.0f, e.speed);
}

TEST_F(PlayerEffectPanel, HidingTheControlsClosesAnOpenPanel) {
  open();
  // With the panel open the request succeeds but closes the panel instead. After the usual 300 ms
  // the controls are back on the screen, so a caller must not take the 0 as proof that they are
  // hidden.
  ASSERT_EQ(0, player_set_control_visible(p, 0));
  EXPECT_EQ(1, p->play_window->controls_visible) << "kept shown while the panel closes";
  advance(300);
  EXPECT_EQ(nullptr, p->control_bar->effect_panel);
  EXPECT_TRUE(is_widget_visible(p->control_bar->window));
}

TEST_F(PlayerEffectPanel, LeavingWithThePanelOpenOrMidDrag) {
  open();
  const SD_RECT &t = entry(76);
  // The finger is left down on purpose, so that the player goes while a slider is still being
  // dragged.
  touch(HOST_TOUCH_BEGAN, slider_screen_x(0), slider_screen_y(0, t.top + 30));
  ASSERT_EQ(0, player_effect_wnd_close(p));
  // Gone with the player before the close timer fires; the timer never meets a freed panel.
  ASSERT_EQ(0, player_call_to_leave_final(p));
  EXPECT_NE(APP_MODULE_PLAYER, lumeo_test::current_module());
  // Drops the finger that was not lifted, so that it does not reach into the next test.
  host_touch_reset();
  // Well past the 300 ms close delay, so a timer left behind would fire within this test.
  advance(1000);
}

TEST_F(PlayerControlBar, LeavingMidSeekDrag) {
  const SD_RECT &t = entry(42);
  touch(HOST_TOUCH_BEGAN, track_screen_x(t.left + 50), track_screen_y());
  ASSERT_NE(nullptr, player_time_wnd());
  ASSERT_EQ(0, player_call_to_leave_final(p));
  EXPECT_EQ(nullptr, player_time_wnd()) << "the bubble goes with the bar";
  host_touch_reset();
  // Longer than the 5 second hide, so a timer that outlived the player would come due here.
  advance(6000);
}

TEST_F(PlayerControlBar, FitModeCyclesByDoubleTapOnTheVideo) {
  const struct {
    int32 from, to;
  } cycle[] = {{0, 1}, {1, 2}, {2, 0}, {7, 1}};
  for (const auto &c : cycle) {
    p->video_size_mode = c.from;
    // Clears earlier touches, so that the two taps that follow count as a fresh double tap.
    host_touch_reset();
    ASSERT_EQ(0, host_touch_double_tap(240.0f, 120.0f));
    host_run_until_idle(nullptr);
    EXPECT_EQ(c.to, p->video_size_mode) << c.from;
    advance(400);  // the next double tap is no third tap
  }
}

TEST_F(PlayerControlBar, PreviousAndNextButtonsByTap) {
  // The clip already playing is item 0, which puts the play at the start of the list: there is a
  // next item but no previous one.
  const std::vector<std::string> items = {p->path, lumeo_test::media_clip("video_only.mp4"),
                                          lumeo_test::media_clip("h264_640x360.mp4")};
  lumeo_test::use_local_list(items);
  PLAYER_SWITCH_BAR *sw = p->switch_bar;
  // The judge: a file's indexes 1 of 1 enable both; the pattern then sets them.
  const struct {
    // In the rows counted from 0, the left button needs an earlier part or episode and the right
    // one a later one: part 0 of 3 enables the right alone, part 2 of 3 the left alone, and
    // episode 0 of 2 the right again.
    int32 episode, episodes, part, parts;
    int32 left, right;
  } judged[] = {{1, 1, 1, 1, 1, 1}, {0, 1, 0, 1, 0, 0}, {0, 1, 0, 3, 0, 1}, {0, 1, 2, 3, 1, 0}, {0, 2, 0, 1, 0, 1}};
  for (const auto &j : judged) {
    sw->episode_index = j.episode;
    sw->episode_count = j.episodes;
    sw->part_index = j.part;
    sw->part_count = j.parts;
    ASSERT_EQ(0, player_switch_wnd_judge(sw));
    EXPECT_EQ(j.left, sw->left_enabled);
    EXPECT_EQ(j.right, sw->right_enabled);
    // The widget itself must follow the field, because it decides whether a tap is taken.
    EXPECT_EQ(j.left, is_widget_enable(sw->left_button));
  }
  // In order from item 0: previous is disabled and its tap does nothing; next plays item 1.
  set_int_value(PLAYER_PATTERN_IN_ORDER, "UIPlayPatternKey", ORVEL_SETTING_FILE);
  // In spite of the names, 0 does not remove the button: it is still drawn, with its disabled
  // picture.
  player_switch_wnd_set_left_btn_visible(sw, 0);
  player_switch_wnd_set_right_btn_visible(sw, 1);
  host_run_until_idle(nullptr);
  const SD_RECT &l = entry(10), &r = entry(11);
  EXPECT_TRUE(shows_at("player_wnd/switch/button_left/no", bar_x(l.left), bar_y(l.top)));
  EXPECT_TRUE(shows_at("player_wnd/switch/button_right/normal", bar_x(r.left), bar_y(r.top)));
  // The disabled button is tapped first, while item 0 is still playing, so an unchanged path shows
  // that the tap was ignored.
  tap(bar_x((l.left + l.right) / 2), bar_y((l.top + l.bottom) / 2));
  EXPECT_EQ(items[0], p->path);
  tap(bar_x((r.left + r.right) / 2), bar_y((r.top + r.bottom) / 2));
  EXPECT_EQ(items[1], p->path);
  // Takes the test's list away again, so that later tests do not switch within it.
  player_set_file_list_calls(nullptr);
}

TEST_F(PlayerControlBar, TimeBubblePlacedByEntriesFiveAndSix) {
  ASSERT_EQ(0, player_time_wnd_create(p));
  ASSERT_EQ(0, player_time_wnd_set_pos(p, 200));
  SD_RECT r{};
  get_widget_rect(player_time_wnd(), &r);
  // The bubble is shifted left by half of entry 5's right edge and then 5 points to the right.
  // Entry 6 is read in two ways: its right is a width added to the left edge, while its top and
  // bottom are used as positions.
  const int32 left = 200 + entry(6).left - entry(5).right / 2 + 5;
  EXPECT_EQ(left, r.left);
  EXPECT_EQ(entry(6).top, r.top);
  EXPECT_EQ(left + entry(6).right, r.right);
  EXPECT_EQ(entry(6).bottom, r.bottom);
  EXPECT_TRUE(is_widget_visible(player_time_wnd()));
  EXPECT_EQ(0, player_time_wnd_destroy());
  // The bubble is a single shared window, found without a player; once it is gone, destroying or
  // moving it is refused.
  EXPECT_EQ(-1, player_time_wnd_destroy());
  EXPECT_EQ(-1, player_time_wnd_set_pos(p, 10)) << "none open";
}

TEST(PlayerBarDrawing, ThreeAndTwoPartBars) {
  // Plain canvases of known widths in points; each part its own colour.
  lumeo_test::AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  // The width comes in as canvas pixels, while the fill rectangle is in points, hence the division
  // by the scale.
  auto make = [](int32 w, uint32 colour) {
    const SD_SIZE size{w, 10 * get_display_y_scale()};
    CANVAS *c = create_custom_canvas(&size, 32, CANVAS_FLAG_BLEND_SOURCE | CANVAS_FLAG_DRAWABLE);
    const SD_RECT all{0, 0, w / get_display_x_scale(), 10};
    fill_canvas(c, colour, &all);
    return c;
  };
  const int32 scale = get_display_x_scale() > 0 ? get_display_x_scale() : 1;
  // The parts are 10, 4 and 6 points wide at any scale; at a scale of 2 their canvases are 20, 8
  // and 12 pixels. The expected positions below are in points.
  CANVAS *left = make(10 * scale, 0xFFFF0000u), *middle = make(4 * scale, 0xFF00FF00u),
         *right = make(6 * scale, 0xFF0000FFu);
  ASSERT_EQ(10, player_canvas_points_width(left));
  const SD_SIZE target_size{100 * scale, 10 * scale};
  CANVAS *target = create_custom_canvas(&target_size, 32, CANVAS_FLAG_BLEND_SOURCE | CANVAS_FLAG_DRAWABLE);
  auto at = [&](int32 x) {
    const SD_BITMAP *b = get_canvas_bitmap(target);
    uint32 px = 0;
    // Reads one 32-bit pixel 5 points down, in the middle of the 10 point height. The pitch is in
    // bytes, and so is the column offset, at 4 per pixel; copying the bytes avoids an unaligned
    // read.
    std::memcpy(&px, b->pixels + size_t(5 * scale) * b->pitch + size_t(x * scale) * 4, 4);
    // Blending may round a channel by a step: each part is told by its strong channel.
    uint32 kind = 0;
    // A channel counts when it is above half, so a blended 0xFE still reads as the full colour. An
    // untouched pixel gives 0.
    for (uint32 mask : {0xFF0000u, 0x00FF00u, 0x0000FFu})
      if ((px & mask) > (mask & 0x808080u)) kind |= mask;
    return kind;
  };
  // Three parts at width 40: left on 0 to 9, right on 34 to 39, middle stretched between; 16
  // leaves no middle and 8 draws nothing. Two parts differ: at width 5 the left is still drawn
  // whole, up to 9, and at width 12 the middle keeps its own 4 points, ending at 13.
  const struct {
    const char *what;
    int32 width;
    bool two_part;
    std::vector<std::pair<int32, uint32>> expect;
  } cases[] = {
      {"three: whole", 40, false, {{0, 0xFF0000}, {9, 0xFF0000}, {10, 0x00FF00}, {33, 0x00FF00}, {34, 0x0000FF}, {39, 0x0000FF}, {40, 0}}},
      {"three: narrower than the left", 8, false, {{0, 0}}},
      {"three: no middle", 16, false, {{0, 0xFF0000}, {10, 0x0000FF}, {15, 0x0000FF}}},
      {"three: empty", 0, false, {{0, 0}}},
      {"two: whole", 30, true, {{0, 0xFF0000}, {10, 0x00FF00}, {29, 0x00FF00}, {30, 0}}},
      {"two: narrower than the left", 5, true, {{0, 0xFF0000}, {9, 0xFF0000}, {10, 0}}},
      {"two: rest narrower than the middle", 12, true, {{10, 0x00FF00}, {13, 0x00FF00}, {14, 0}}},
      {"two: empty", 0, true, {{0, 0}}},
  };
  for (const auto &c : cases) {
    const SD_RECT whole{0, 0, 100, 10};
    // Wipes what the previous row drew, since the rows also check that points outside the bar stay
    // empty.
    fill_canvas(target, 0, &whole);
    const SD_RECT rect{0, 0, c.width, 10};
    if (c.two_part) player_blend_fill_horizontal_canvas_2(target, &rect, left, middle, BLEND_SRC_ALPHA_WRITE);
    else player_blend_fill_horizontal_canvas(target, &rect, left, middle, right, BLEND_SRC_ALPHA_WRITE);
    for (const auto &e : c.expect) EXPECT_EQ(e.second, at(e.first)) << c.what << " at " << e.first;
  }
  destroy_canvas(target);
  destroy_canvas(left);
  destroy_canvas(middle);
  destroy_canvas(right);
}

TEST(PlayerControlBarNull, NullPlayersAndRecordsAreRefused) {
  EXPECT_EQ(nullptr, player_controlbar_create(nullptr));
  EXPECT_EQ(-1, player_controlbar_destroy(nullptr));
  EXPECT_EQ(-1, player_controlbar_set_visible(nullptr, 1));
  EXPECT_EQ(-1, player_controlbar_set_enable(nullptr, 1));
  EXPECT_EQ(-1, player_controlbar_playbtn_enable(nullptr, 1));
  EXPECT_EQ(-1, player_controlbar_videotypebtn_enable(nullptr, 1));
  EXPECT_EQ(-1, player_controlbar_set_force_seek(nullptr, 1));
  EXPECT_EQ(-1, player_controlbar_set_download_finished(nullptr, 1));
  EXPECT_EQ(-1, player_controlbar_update_force(nullptr));
  EXPECT_EQ(-1, player_expand_process(nullptr));
  EXPECT_EQ(-1, player_effect_wnd_open(nullptr));
  EXPECT_EQ(-1, player_effect_wnd_close(nullptr));
  EXPECT_EQ(-1, player_effect_value_set(nullptr, 0, 0.5));
  EXPECT_EQ(-1, player_effect_bright_bar_progress_value_set(nullptr, 0.5));
  EXPECT_EQ(-1, player_effect_apply(nullptr));
  EXPECT_EQ(-1, player_time_wnd_create(nullptr));
  EXPECT_EQ(-1, player_time_wnd_set_pos(nullptr, 0));
  // A player that exists but has no control bar yet must be refused as well, not just a null one.
  PLAYER bare{};
  EXPECT_EQ(-1, player_controlbar_set_visible(&bare, 1));
  EXPECT_EQ(-1, player_effect_value_set(&bare, 0, 0.5));
  EXPECT_EQ(nullptr, player_switch_wnd_create(&bare)) << "no control bar to hold the buttons";
}

}  // namespace

namespace {

// The online figures as the core would have them when the seek goes out: set by the command
// observer, so no state event of the core lands between them and the release reading them.
struct OnlineFigures {
  int32 rate;
  int64 downloaded;
};
// Filled by the test before each release and read inside the observer, which has no other way to
// learn the current row.
OnlineFigures g_figures{};

void set_figures_on_seek(VRN_PLAYER *, int32 cmd, int32, void *user) {
  // The user pointer is the player given when the observer was registered. Other commands than the
  // seek leave the figures alone.
  auto *player = static_cast<PLAYER *>(user);
  if (cmd != VRN_CMD_SEEK || player->play_window == nullptr) return;
  player->play_window->video_info.download_rate = g_figures.rate;
  player->play_window->video_info.downloaded_play_time = g_figures.downloaded;
}

TEST_F(PlayerControlBar, OnlineSeekMarksTheBufferBar) {
  // An online play's buffer bar: no data when the target lies beyond the downloaded time while
  // nothing comes in.
  const int32 source = p->source;
  p->source = PLAYER_SOURCE_DIRECT_URL;
  p->buffer_bar = player_buffer_bar_create(p);
  ASSERT_NE(nullptr, p->buffer_bar);
  player_playwnd_set_command_observer(set_figures_on_seek, p);
  const SD_RECT &t = entry(42);
  // The release is at the middle, 300 of 600 seconds. With 10 seconds downloaded and a rate of 0
  // there is nothing to play there; a rate of 80 means that data is on its way; 500 seconds
  // downloaded already cover the target.
  const struct {
    int32 rate;
    int64 downloaded;
    int32 no_data;
  } cases[] = {{0, 10, 1}, {80, 10, 0}, {0, 500, 0}};
  for (const auto &c : cases) {
    g_figures = {c.rate, c.downloaded};
    host_touch_reset();  // a fresh press, not the second of a double tap
    touch(HOST_TOUCH_BEGAN, track_screen_x((t.left + t.right) / 2), track_screen_y());
    // Read before the loop runs on: the core's own reports mark a file core's rate of 0 too.
    p->buffer_bar->forced_seek = 0;
    p->buffer_bar->no_data = 0;
    const HOST_TOUCH_POINT up = finger(track_screen_x((t.left + t.right) / 2), track_screen_y());
    // Sent without the touch helper, which would run the loop and let the core's reports in before
    // the marks are read.
    ASSERT_EQ(0, host_touch_send(HOST_TOUCH_ENDED, &up, 1));
    EXPECT_EQ(1, p->buffer_bar->forced_seek) << c.rate << " " << c.downloaded;
    EXPECT_EQ(c.no_data, p->buffer_bar->no_data) << c.rate << " " << c.downloaded;
    // Lets this row's seek finish, so that its late reports do not fall into the next row.
    settle_seeks();
  }
  // Created by this test on a file play, so it is removed here and the field cleared before the
  // player is closed.
  player_buffer_bar_destroy(p->buffer_bar);
  p->buffer_bar = nullptr;
  p->source = source;
}

TEST_F(PlayerControlBar, RefreshPassesTheFinishedDownload) {
  // The timers ride on an invisible window of their own.
  WIDGET *window = p->background->window;
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(0, is_widget_visible(window));
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_REFRESH));
  p->control_bar->download_finished = 0;
  // The timer's handler is called directly, so the test need not wait for the next refresh.
  ASSERT_EQ(0, player_background_timeout_process(window, EVENT_TIMER, PLAYER_TIMER_REFRESH));
  // -1 is no valid answer, and the core is asked for the real one, so the test does not presume
  // whether the file counts as downloaded.
  int32 finished = -1;
  ASSERT_EQ(0, oxa_obj_is_download_finished(p->play_window->vrn_player->engine.load(), &finished));
  EXPECT_EQ(finished, p->control_bar->download_finished);
}

TEST_F(PlayerControlBar, EndPageGoesWithItsWindow) {
  EXPECT_EQ(-1, player_endpage_wnd_destroy(nullptr));
  void *record = nullptr;
  // Zeroed memory stands in for a page that has nothing but its window.
  ASSERT_EQ(0, sd_calloc(sizeof(PLAYER_ENDPAGE), &record));
  auto *page = static_cast<PLAYER_ENDPAGE *>(record);
  const SD_RECT r{0, 0, 480, 320};
  page->window = create_window(0, &r, 1, WIDGET_ATTR_TOPLEVEL);
  ASSERT_NE(nullptr, page->window);
  // Taken while the window exists; afterwards the id can be checked without touching the page or
  // its window.
  const int32 id = get_widget_internal_id(page->window);
  // Left with the player: the field is cleared and the window gone.
  p->end_page = page;
  ASSERT_EQ(0, player_call_to_leave_final(p));
  EXPECT_EQ(nullptr, p->end_page);
  EXPECT_FALSE(is_widget_internal_id_valid(id));
}

}  // namespace

}  // namespace player_controlbar_test
