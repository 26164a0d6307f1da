// The volume window and the head bar over a playing clip in the launched application, on the
// headless landscape screen: what they draw, what touches do, and how the head bar goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "app/shell/app_main.h"
#include "app/player/app_playwnd.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_headbar.h"
#include "app/player/player_logic.h"
#include "app/player/player_paint.h"
#include "app/player/player_table.h"
#include "app/player/player_volume_wnd.h"
#include "support/app_support.h"
#include "host/core/host_audio.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "player_support.h"
#include "support/media_maker.h"
#include "support/near_colour.h"
#include "ui/window/window.h"

namespace {

using lumeo_test::current_player;
using lumeo_test::pump_until;

// Drives the volume window and the head bar with simulated taps and direct calls, then checks the
// outcome in the player's records, the host's audio session, the application trace and the painted
// pixels. Screen points are built from the player's layout table by adding up the entries of the
// enclosing windows. Where a change does not come from a tap, the host loop is run first so that
// the repaint is done before a pixel is read. The volume listener's counter is shared by the whole
// process and is zeroed by the test that uses it.
const SD_RECT &entry(int32 i) { return player_get_table()[i]; }

using lumeo_test::current_module;

using lumeo_test::picture_colour;
using lumeo_test::tap;
uint32 pixel(int32 x, int32 y) { return lumeo_test::player_pixel(x, y); }

int g_volume_heard = 0;
void heard(float, void *) { ++g_volume_heard; }

class PlayerBars : public lumeo_test::PlayingClip {
 protected:
  // The volume track's y on the screen for a y of entry 33.
  static int32 track_screen_y(int32 y) { return entry(30).top + entry(32).top + y; }
  // Halving the right edge gives the track's middle because entry 33 is measured from its own
  // window, with its left taken as 0.
  static int32 track_screen_x() { return entry(30).left + entry(32).left + entry(33).right / 2; }
};

TEST_F(PlayerBars, VolumeTrackTouchesSetTheHostVolume) {
  ASSERT_NE(nullptr, p->volume);
  const SD_RECT &track = entry(33);
  // The scale runs upwards: the top is 1, the bottom 0. Touches 8 points outside the track are
  // clamped to its ends.
  const struct {
    const char *what;
    int32 y;
    float volume;
  } cases[] = {
      {"top", track.top, 1.0f},
      {"bottom", track.bottom, 0.0f},
      {"middle", (track.top + track.bottom) / 2, 0.5f},
      {"above the top", track.top - 8, 1.0f},
      {"below the bottom", track.bottom + 8, 0.0f},
  };
  for (const auto &c : cases) {
    // 0.3 is a value no row expects, so a tap that had no effect cannot pass.
    host_audio_session_set_volume(0.3f);
    tap(track_screen_x(), track_screen_y(c.y));
    EXPECT_FLOAT_EQ(c.volume, host_audio_session_volume()) << c.what;
    EXPECT_DOUBLE_EQ(double(c.volume), p->volume->volume) << c.what;
    EXPECT_EQ(0, p->volume->track.pressed) << c.what;
  }
  // The knob lies where the volume says: its picture centred on the track at that height.
  host_audio_session_set_volume(0.5f);
  // The slider follows the host's volume event, so the loop has to run before the knob's pixel is
  // read.
  host_run_until_idle(nullptr);
  const int32 knob_y = track_screen_y(track.bottom - (track.bottom - track.top) / 2);
  EXPECT_PRED2(lumeo_test::near_colour, picture_colour("player_wnd/effect_wnd/progress/slider/normal"),
               pixel(track_screen_x() + 8, knob_y));
}

// The volume goes from the host to the player here. Had the player answered the event by setting
// the host volume again, the listener would have counted a second change.
TEST_F(PlayerBars, HostVolumeEventsMoveTheSliderWithoutWritingBack) {
  ASSERT_NE(nullptr, p->volume);
  host_audio_session_add_listener(heard, nullptr);
  g_volume_heard = 0;
  // 0.25 is exact both as a float and as a double, so the strict comparison with the player's
  // double holds after the conversion.
  host_audio_session_set_volume(0.25f);
  host_run_until_idle(nullptr);
  EXPECT_EQ(1, g_volume_heard) << "the player's answer sets nothing back";
  EXPECT_DOUBLE_EQ(0.25, p->volume->volume);
  // Out-of-range values from the system are clamped.
  EXPECT_EQ(0, player_volume_set_by_system(p, 1.7));
  EXPECT_DOUBLE_EQ(1.0, p->volume->volume);
  EXPECT_EQ(0, player_volume_set_by_system(p, -0.2));
  EXPECT_DOUBLE_EQ(0.0, p->volume->volume);
  // The two direct calls changed the player's value alone, so the count is still the one from the
  // host's own change.
  EXPECT_EQ(1, g_volume_heard);
  // The listener outlives the test unless it is taken off, and later volume changes would go on
  // counting.
  host_audio_session_remove_listener(heard, nullptr);
}

TEST_F(PlayerBars, VolumeButtonPictureFollowsTheLevel) {
  // The rows sit on both sides of each step. They fit the level times three, rounded up: 0.33
  // gives 0.99 and picture 1, 0.34 gives 1.02 and picture 2, 0.67 gives 2.01 and picture 3.
  // Silence has picture 0 to itself.
  const struct {
    double volume;
    const char *image;
  } cases[] = {{0.0, "player_wnd/effect_wnd/button/0_normal"},  {0.01, "player_wnd/effect_wnd/button/1_normal"},
               {0.33, "player_wnd/effect_wnd/button/1_normal"}, {0.34, "player_wnd/effect_wnd/button/2_normal"},
               {0.66, "player_wnd/effect_wnd/button/2_normal"}, {0.67, "player_wnd/effect_wnd/button/3_normal"},
               {1.0, "player_wnd/effect_wnd/button/3_normal"}};
  const SD_RECT &b = entry(34);
  for (const auto &c : cases) {
    ASSERT_EQ(0, player_volume_set_by_system(p, c.volume));
    host_run_until_idle(nullptr);
    char buffer[64];
    EXPECT_STREQ(c.image, player_volume_button_image(c.volume, 0, buffer, sizeof buffer)) << c.volume;
    // Entry 34 is added to entry 30 directly, without the entry 32 that the track needs: the
    // button is not inside the track's window.
    EXPECT_PRED2(lumeo_test::near_colour, picture_colour(c.image),
                 pixel(entry(30).left + b.left + 34, entry(30).top + b.top + 15))
        << c.volume;
  }
  char buffer[64];
  EXPECT_STREQ("player_wnd/effect_wnd/button/2_hover", player_volume_button_image(0.5, 1, buffer, sizeof buffer));
  // Unlike player_volume_set_by_system, which clamps, the picture lookup answers null for a level
  // outside 0 to 1.
  EXPECT_EQ(nullptr, player_volume_button_image(1.01, 0, buffer, sizeof buffer));
  EXPECT_EQ(nullptr, player_volume_button_image(-0.5, 0, buffer, sizeof buffer));
}

TEST_F(PlayerBars, HeadBarPaintsItsBackgroundTitleAndFitPicture) {
  PLAYER_HEADBAR *bar = p->head_bar;
  ASSERT_NE(nullptr, bar);
  EXPECT_STREQ("still_600s.mp4", bar->title);
  EXPECT_EQ(1, player_headbar_is_visible(bar));
  const uint32 bg = picture_colour("player_wnd/headbar/bg");
  EXPECT_PRED2(lumeo_test::near_colour, bg, pixel(entry(21).right - 60, entry(21).bottom - 3));
  // Title ink in its entry: some pixels far from the background.
  const SD_RECT &t = entry(29);
  // Counting pixels that differ from the background proves that text was drawn without depending
  // on the font's shapes.
  int32 inked = 0;
  for (int32 y = t.top; y < t.bottom; ++y)
    for (int32 x = t.left; x < t.right; ++x) inked += lumeo_test::near_colour(bg, pixel(x, y)) ? 0 : 1;
  EXPECT_GT(inked, 10);

  // Mode 7 stands for an unknown mode and has no picture; EXPECT_STREQ takes two null pointers as
  // equal.
  const struct {
    int32 mode;
    const char *image;
  } modes[] = {{0, "player_wnd/effect_wnd/headbar/_expand_large"},
               {1, "player_wnd/effect_wnd/headbar/_expand_small"},
               {2, "player_wnd/effect_wnd/headbar/_expand_normal"},
               {7, nullptr}};
  for (const auto &m : modes) {
    p->video_size_mode = m.mode;
    EXPECT_STREQ(m.image, player_headbar_fit_image(p)) << m.mode;
  }
  // The fit button cycles 0 -> 1 -> 2 -> 0, and 7 -> 1, its picture following.
  const SD_RECT &fit = entry(24);
  // An unknown mode is handled like 0, so the tap after 7 leads to 1.
  const struct {
    int32 from, to;
  } cycle[] = {{0, 1}, {1, 2}, {2, 0}, {7, 1}};
  for (const auto &c : cycle) {
    // Each row sets its own starting mode, so one failed step does not spoil the next.
    p->video_size_mode = c.from;
    tap((fit.left + fit.right) / 2, (fit.top + fit.bottom) / 2);
    EXPECT_EQ(c.to, p->video_size_mode) << c.from;
    EXPECT_PRED2(lumeo_test::near_colour, picture_colour(player_headbar_fit_image(p)), pixel(fit.left + 36, fit.top + 14))
        << c.from;
  }
}

TEST_F(PlayerBars, LongTitlesKeepWholeCharactersWithin511Bytes) {
  std::string cjk;
  for (int i = 0; i < 200; ++i) cjk += "影";  // 600 bytes
  // Each character takes 3 bytes in UTF-8. 170 of them make 510, and one more would pass 511; with
  // "a" in front the sum is exactly 511; with "ab" 170 would need 512, so 169 are kept, 2 + 507 =
  // 509. Plain ASCII fills all 511.
  const struct {
    std::string given;
    size_t kept;
  } cases[] = {{cjk, 510}, {"a" + cjk, 511}, {"ab" + cjk, 509}, {std::string(700, 'x'), 511}};
  for (const auto &c : cases) {
    ASSERT_EQ(0, player_headbar_set_text(p->head_bar, c.given.c_str(), c.given.c_str()));
    EXPECT_EQ(c.given.substr(0, c.kept), p->head_bar->title);
    EXPECT_EQ(c.given.substr(0, c.kept), p->head_bar->second_text);
  }
  // The field still holds the 511 letters of the last row, which shows that null means "leave as
  // it is" and not "clear".
  ASSERT_EQ(0, player_headbar_set_text(p->head_bar, nullptr, "second"));
  EXPECT_EQ(std::string(511, 'x'), p->head_bar->title) << "a null title leaves the field";
  EXPECT_STREQ("second", p->head_bar->second_text);
  EXPECT_EQ(-1, player_headbar_set_text(nullptr, "t", nullptr));
}

TEST_F(PlayerBars, ReturnLeavesOnceAndTheFadingBarReadsNothingFreed) {
  PLAYER_HEADBAR *bar = p->head_bar;
  ASSERT_NE(nullptr, bar);
  WIDGET *window = bar->window;
  const int32 window_id = get_widget_internal_id(window);  // asked after the window is gone
  const SD_RECT &r = entry(22);
  // The trace keeps growing, so its present length marks where this test's entries begin.
  const int32 leaves_before = int32(lumeo_test::app_trace_log().size());
  tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(APP_MODULE_MAIN, current_module()) << "the player left for the main window";
  EXPECT_EQ(1, host_device_orientation()) << "portrait again";
  EXPECT_EQ(nullptr, p->head_bar) << "the player forgets the bar at once";
  ASSERT_TRUE(is_widget_internal_id_valid(window_id)) << "the bar fades for a second";
  // Repaints and taps during the fade: nothing freed is read (ASan), no second leave.
  update_widget(window);
  host_display_pass(nullptr);
  int32 inactivations = 0;
  for (size_t i = size_t(leaves_before); i < lumeo_test::app_trace_log().size(); ++i)
    inactivations += lumeo_test::app_trace_log()[i] == "player_inactivate" ? 1 : 0;
  EXPECT_EQ(1, inactivations);
  // A tap at the same place while the old bar is still on its way out must not make the player
  // leave again.
  tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // The fading bar's own handlers answer nothing, whoever calls them.
  EXPECT_EQ(-1, player_headbar_return_btn_click(bar->return_button, EVENT_CLICK, nullptr, nullptr));
  // The refusal keeps a second call from destroying a bar whose end is already under way.
  EXPECT_EQ(-1, player_headbar_destroy(bar)) << "fading already";
  int32 after = 0;
  for (size_t i = size_t(leaves_before); i < lumeo_test::app_trace_log().size(); ++i)
    after += lumeo_test::app_trace_log()[i] == "player_inactivate" ? 1 : 0;
  EXPECT_EQ(1, after);
  // The time is the host's own clock, so the boundary can be tested exactly: alive at 999 ms, gone
  // at 1000.
  host_advance(999);
  host_run_until_idle(nullptr);
  EXPECT_TRUE(is_widget_internal_id_valid(window_id));
  host_advance(1);
  host_run_until_idle(nullptr);
  EXPECT_FALSE(is_widget_internal_id_valid(window_id)) << "gone after one second";
}

// Actions answer -1 and creators null, while the visibility query answers 0, so a caller can use
// it directly as a condition.
TEST_F(PlayerBars, NullRecordsAreRefused) {
  EXPECT_EQ(nullptr, player_headbar_create(nullptr));
  EXPECT_EQ(-1, player_headbar_destroy(nullptr));
  EXPECT_EQ(-1, player_headbar_set_visible(nullptr, 1));
  EXPECT_EQ(0, player_headbar_is_visible(nullptr));
  EXPECT_EQ(nullptr, player_volume_wnd_create(nullptr));
  EXPECT_EQ(-1, player_volume_wnd_destroy(nullptr));
  EXPECT_EQ(-1, player_volume_wnd_set_visible(nullptr, 1));
  EXPECT_EQ(-1, player_volume_set(nullptr, 0.5));
  EXPECT_EQ(-1, player_volume_set_by_system(nullptr, 0.5));
}

}  // namespace
