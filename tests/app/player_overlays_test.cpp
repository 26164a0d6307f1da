// The notice window, the buffering backdrop and the buffer bar over a playing clip: what they
// draw where, when they show, and that the buffering animations never pile up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/player/player_overlays.h"
#include "app/shell/app_msg_wnd.h"
#include "app/player/player_table.h"
#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "player_support.h"
#include "support/near_colour.h"
#include "player/control/vrn_core.h"
#include "ui/view/native_widget_view.h"
#include "ui/widgets/image.h"
#include "ui/window/window.h"

namespace {

using lumeo_test::picture_colour;

const SD_RECT &entry(int32 i) { return player_get_table()[i]; }
uint32 pixel(int32 x, int32 y) { return lumeo_test::player_pixel(x, y); }
bool shows(const char *image, int32 x, int32 y) { return lumeo_test::near_colour(picture_colour(image), pixel(x, y)); }

int32 image_children(WIDGET *window) {
  int32 n = 0;
  for (LIST_NODE *node = get_first_sub_widget(window); node != get_end_sub_widget(window); node = node->_nxt_node) {
    n += get_widget_type(static_cast<WIDGET *>(node->_data)) == WIDGET_TYPE_IMAGE ? 1 : 0;
  }
  return n;
}

using PlayerOverlays = lumeo_test::PlayingClip;

TEST_F(PlayerOverlays, NoticeImagesSitAtTheRightEdgeThreePointsApart) {
  const SD_RECT &n = entry(47);
  const char *pause = "player_wnd/notice/pause", *mute = "player_wnd/notice/mute";
  const int32 w = player_picture_size(pause).x;
  ASSERT_EQ(30, w);
  const struct {
    int32 bits;
    bool pause_at_edge, pause_left_of_mute, mute_at_edge;
  } cases[] = {{PLAYER_NOTICE_PAUSE, true, false, false},
               {PLAYER_NOTICE_MUTE, false, false, true},
               {PLAYER_NOTICE_PAUSE | PLAYER_NOTICE_MUTE, false, true, true}};
  for (const auto &c : cases) {
    player_notice_wnd_set_content(p, PLAYER_NOTICE_PAUSE | PLAYER_NOTICE_MUTE, 0);
    ASSERT_EQ(0, player_notice_wnd_set_content(p, c.bits, 1));
    ASSERT_TRUE(is_widget_visible(p->notice->window)) << c.bits;
    const int32 y = n.top + 15;
    // Pause alone ends 3 points before the edge; beside mute it ends 3 points before mute.
    EXPECT_EQ(c.pause_at_edge, shows(pause, n.right - 3 - w + 2, y)) << c.bits;
    EXPECT_EQ(c.pause_at_edge, !shows(pause, n.right - 2, y) && c.pause_at_edge) << c.bits;
    EXPECT_EQ(c.pause_left_of_mute, shows(pause, n.right - w - 3 - w + 2, y)) << c.bits;
    EXPECT_EQ(c.mute_at_edge, shows(mute, n.right - w + 2, y)) << c.bits;
  }
  // No bit left: hidden. A bit outside the two shows nothing.
  ASSERT_EQ(0, player_notice_wnd_set_content(p, PLAYER_NOTICE_PAUSE | PLAYER_NOTICE_MUTE, 0));
  EXPECT_FALSE(is_widget_visible(p->notice->window));
  ASSERT_EQ(0, player_notice_wnd_set_content(p, 2, 1));
  EXPECT_FALSE(is_widget_visible(p->notice->window));
  EXPECT_EQ(-1, player_notice_wnd_set_content(nullptr, 1, 1));
}

TEST_F(PlayerOverlays, BackdropCoversTheVideoWindowFromAboveTheScreen) {
  const SD_RECT &v = entry(48);
  EXPECT_EQ(-20, v.top) << "the video window starts 20 points above the screen";
  if (p->buffer_back == nullptr) p->buffer_back = player_fb_bg_wnd_create(p);
  ASSERT_NE(nullptr, p->buffer_back);
  SD_RECT r{};
  get_widget_rect(p->buffer_back->window, &r);
  EXPECT_EQ(0, std::memcmp(&r, &v, sizeof r));
  EXPECT_TRUE(is_widget_visible(p->buffer_back->window)) << "shown at once";
  // The bundle's backdrop, stretched once to the whole window at the display scale.
  ASSERT_NE(nullptr, p->buffer_back->picture);
  const SD_BITMAP *b = get_canvas_bitmap(p->buffer_back->picture);
  EXPECT_EQ(480 * 2, b->width);
  EXPECT_EQ(320 * 2, b->height);
  uint32 centre = 0;
  std::memcpy(&centre, b->pixels + size_t(b->height / 2) * b->pitch + size_t(b->width / 2) * 4, 4);
  EXPECT_PRED2(lumeo_test::near_colour, 0xFF100820u, centre | 0xFF000000u);
  EXPECT_EQ(0, player_fb_bg_wnd_destroy(p->buffer_back));
  p->buffer_back = nullptr;
  EXPECT_EQ(-1, player_fb_bg_wnd_destroy(nullptr));
  EXPECT_EQ(nullptr, player_fb_bg_wnd_create(nullptr));
}

// The turned root view lies below the status bar, as the phone lays it out, and stays there when
// the bar hides with the controls: the video window, which starts one bar's height above the root
// view, covers the whole screen, so no row of a picture that fills it is lost.
TEST_F(PlayerOverlays, VideoWindowCoversTheWholeScreenWithTheBarShownOrHidden) {
  WIDGET *video = vrn_get_video_window(p->play_window->vrn_player);
  ASSERT_NE(nullptr, video);
  HOST_VIEW *view = static_cast<WidgetView *>(video->view)->hostView();
  for (int32 visible : {1, 0, 1}) {
    SCOPED_TRACE(visible);
    player_set_control_visible(p, visible);
    host_run_until_idle(nullptr);
    EXPECT_EQ(visible == 0, host_status_bar_hidden() != FALSE);
    const HOST_RECTF root = lumeo_test::player_root_frame();
    EXPECT_EQ((std::vector<float>{0, 20, 480, 300}), (std::vector<float>{root.x, root.y, root.width, root.height}));
    HOST_RECTF f{};
    host_view_frame_f(view, &f);
    float x = -1, y = -1;
    ASSERT_EQ(SUCCESS, host_view_origin_in_root(view, &x, &y));
    EXPECT_EQ((std::vector<float>{0, 0, 480, 320}), (std::vector<float>{x, y, f.width, f.height})) << "on the screen";
  }
}

class BufferBar : public lumeo_test::PlayingClip {
 protected:
  void SetUp() override {
    PlayingClip::SetUp();
    if (HasFatalFailure()) return;
    p->buffer_bar = player_buffer_bar_create(p);
    ASSERT_NE(nullptr, p->buffer_bar);
    bar = p->buffer_bar;
  }
  void info(int32 percent, int32 length) {
    p->play_window->video_info.buffered_percent = percent;
    p->play_window->video_info.length = length;
  }
  // A point of the bar window's entry-relative rectangle on the screen.
  static int32 bx(int32 x) { return entry(49).left + x; }
  static int32 by(int32 y) { return entry(49).top + y; }
  PLAYER_BUFFER_BAR *bar = nullptr;
};

TEST_F(BufferBar, PercentShownIsTheBufferedValueOrZero) {
  const struct {
    const char *what;
    int32 percent, length, forced;
    bool window;
    int32 shown;
  } cases[] = {
      {"45", 45, 60, 0, true, 45},         {"0", 0, 60, 0, true, 0},           {"100", 100, 60, 0, true, 100},
      {"120", 120, 60, 0, true, 0},        {"negative", -4, 60, 0, true, 0},   {"length 0", 45, 0, 0, true, 0},
      {"forced seek", 45, 60, 1, true, 0}, {"no information", 45, 60, 0, false, 0},
  };
  for (const auto &c : cases) {
    info(c.percent, c.length);
    bar->forced_seek = c.forced;
    PLAYER_PLAYWND *wnd = p->play_window;
    if (!c.window) p->play_window = nullptr;
    EXPECT_EQ(c.shown, player_buffer_bar_percent(p)) << c.what;
    p->play_window = wnd;
  }
}

TEST_F(BufferBar, PlacementsByLoadErrorAndDefinitionChange) {
  info(45, 60);
  bar->forced_seek = 0;
  const char *no_logo = "player_wnd/buffer/background_no_logo", *net_error = "player_wnd/buffer/bg_net_error";
  bar->net_error = 0;
  p->play_window->first_load = 0;
  ASSERT_EQ(0, player_buffer_bar_set_visible(p, 1));
  // Normal: the background at entry 50, the normal animation, not the first-load one.
  EXPECT_TRUE(shows(no_logo, bx(2), by(58)));
  EXPECT_TRUE(is_widget_visible(bar->animation));
  EXPECT_FALSE(is_widget_visible(bar->first_animation));
  // First load: no background, the first-load animation.
  p->play_window->first_load = 1;
  ASSERT_EQ(0, player_buffer_bar_set_visible(p, 1));
  EXPECT_FALSE(shows(no_logo, bx(2), by(58)));
  EXPECT_TRUE(is_widget_visible(bar->first_animation));
  EXPECT_FALSE(is_widget_visible(bar->animation));
  // Net error with no data: only the error picture, no animation.
  bar->no_data = 1;
  ASSERT_EQ(0, player_buffer_bar_set_net_error(p, 1));
  EXPECT_TRUE(shows(net_error, bx(30), by(30)) || shows(net_error, bx(2), by(58)));
  EXPECT_FALSE(is_widget_visible(bar->first_animation));
  EXPECT_FALSE(is_widget_visible(bar->animation));
  ASSERT_EQ(0, player_buffer_bar_set_net_error(p, 0));
  EXPECT_TRUE(is_widget_visible(bar->first_animation));
  // Definition change: the plain background and the level's text, no animation.
  p->display_level = 3;
  ASSERT_EQ(0, player_buffer_bar_set_definition_change(p, bar, 1));
  EXPECT_TRUE(shows(no_logo, bx(2), by(58)));
  EXPECT_FALSE(is_widget_visible(bar->first_animation));
  EXPECT_FALSE(is_widget_visible(bar->animation));
}

TEST_F(BufferBar, FiveBufferingShowsLeaveOnePairOfAnimations) {
  p->play_window->first_load = 0;
  bar->net_error = 0;
  std::vector<int32> earlier;  // internal ids of every pair made before the last
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(0, player_buffer_bar_set_visible(p, 1));
    if (i < 4) {
      earlier.push_back(get_widget_internal_id(bar->animation));
      earlier.push_back(get_widget_internal_id(bar->first_animation));
    }
  }
  EXPECT_EQ(2, image_children(bar->window));
  for (int32 id : earlier) EXPECT_FALSE(is_widget_internal_id_valid(id)) << "an earlier animation still runs";
  for (WIDGET *w : {bar->animation, bar->first_animation}) {
    ASSERT_TRUE(is_widget_valid(w));
    EXPECT_NE(nullptr, reinterpret_cast<IMAGE *>(w)->gif) << "each animation runs its GIF";
  }
  ASSERT_EQ(0, player_buffer_bar_set_net_error(p, 1));
  EXPECT_FALSE(is_widget_visible(bar->animation));
  EXPECT_FALSE(is_widget_visible(bar->first_animation));
  // Hiding unloads them.
  ASSERT_EQ(0, player_buffer_bar_set_visible(p, 0));
  EXPECT_EQ(0, image_children(bar->window));
  EXPECT_EQ(nullptr, bar->animation);
}

TEST_F(BufferBar, HiddenWhenFullyBufferedWhilePlayingOrPaused) {
  const struct {
    int32 state;
    int32 percent;
    bool hidden;
  } cases[] = {{VRN_STATE_PLAYING, 100, true}, {VRN_STATE_PAUSED, 100, true}, {VRN_STATE_BUFFERING, 100, false},
               {VRN_STATE_PLAYING, 99, false}};
  VRN_PLAYER *vrn = p->play_window->vrn_player;
  // The player's own refresh would read the clip's real figures over the ones set here.
  player_background_wnd_destroy(p->background);
  p->background = nullptr;
  for (const auto &c : cases) {
    bar->forced_seek = 0;
    ASSERT_EQ(0, player_buffer_bar_set_visible(p, 1));
    const int32 saved = vrn->state;
    vrn->state = c.state;
    info(c.percent, 60);
    host_advance(500);
    host_run_until_idle(nullptr);
    info(c.percent, 60);
    vrn->state = saved;
    EXPECT_EQ(c.hidden, bar->visible == 0) << c.state << " " << c.percent;
  }
}

TEST_F(BufferBar, SlowNetworkNoticeComesAndGoesWithTheBar) {
  ASSERT_EQ(0, player_buffer_bar_set_visible(p, 1));
  ASSERT_EQ(0, player_buffer_bar_set_net_slow(p, 1));
  WIDGET *notice = bar->slow_notice;
  ASSERT_NE(nullptr, notice);
  const int32 notice_id = get_widget_internal_id(notice);
  ASSERT_EQ(0, player_buffer_bar_set_net_slow(p, 1));
  EXPECT_EQ(notice, bar->slow_notice) << "made once";
  ASSERT_EQ(0, player_buffer_bar_set_visible(p, 0));
  EXPECT_EQ(nullptr, bar->slow_notice);
  EXPECT_FALSE(is_widget_internal_id_valid(notice_id));
  // The modal windows' sweep takes the notice down and leaves the mark.
  ASSERT_EQ(0, player_buffer_bar_set_net_slow(p, 1));
  const int32 swept_id = get_widget_internal_id(bar->slow_notice);
  EXPECT_EQ(0, player_modal_wnd_destroy(p));
  EXPECT_EQ(nullptr, bar->slow_notice);
  EXPECT_FALSE(is_widget_internal_id_valid(swept_id));
  EXPECT_EQ(1, bar->net_slow);
  EXPECT_EQ(-1, player_modal_wnd_destroy(nullptr));
  // Destroyed while showing with its notice: nothing left behind (ASan).
  ASSERT_EQ(0, player_buffer_bar_set_visible(p, 1));
  ASSERT_EQ(0, player_buffer_bar_set_net_slow(p, 1));
  const int32 window_id = get_widget_internal_id(bar->window);
  EXPECT_EQ(0, player_buffer_bar_destroy(bar));
  p->buffer_bar = nullptr;
  EXPECT_FALSE(is_widget_internal_id_valid(window_id));
  host_advance(1000);
  host_run_until_idle(nullptr);
  EXPECT_EQ(-1, player_buffer_bar_set_visible(p, 1));
  EXPECT_EQ(-1, player_buffer_bar_destroy(nullptr));
  EXPECT_EQ(-1, player_buffer_bar_image_load(nullptr, 1));
  EXPECT_EQ(0, player_buffer_bar_percent(nullptr));
}

// The buttons over an empty list and for a file the list does not hold: nothing is played and
// no index outside the list is asked for, except that repeat one replays the file.
// The message windows' rows are portrait; over the landscape player both variants stand in the
// middle of the 480x320 screen at their own size, drawn there and nowhere left of it.
TEST_F(PlayerOverlays, MessageWindowsStandInTheMiddleOfTheLandscapeScreen) {
  constexpr uint32 kDialogBg = 0xFF1E222Au;  // "msg_wnd/bg" (tools/gen_bundle_images.py)
  const char *ok[] = {"确定"};
  for (int32 variant : {1, 0}) {
    SCOPED_TRACE(variant);
    const SD_RECT &row = app_main_get_table()[variant ? APP_MAIN_ROW_MSG_WND_FIRST : APP_MAIN_ROW_MSG_WND_SECOND];
    ASSERT_EQ(0, app_common_show_msg_wnd("提示", "打开失败", 1, nullptr, ok, nullptr, variant));
    host_run_until_idle(nullptr);
    SD_RECT r{};
    get_widget_rect(app_common_msg_wnd_window(), &r);
    EXPECT_EQ(row.right - row.left, r.right - r.left);
    EXPECT_EQ(row.bottom - row.top, r.bottom - r.top);
    // On the screen: the window's rectangle lies in the turned root view.
    const HOST_RECTF root = lumeo_test::player_root_frame();
    const int32 left = r.left + int32(root.x), top = r.top + int32(root.y);
    EXPECT_EQ(480 - (r.right + int32(root.x)), left) << "as far from the left edge as from the right";
    EXPECT_EQ(320 - (r.bottom + int32(root.y)), top) << "as far from the top as from the bottom";
    EXPECT_PRED2(lumeo_test::near_colour, kDialogBg, pixel(r.left + 3, r.bottom - 3));
    EXPECT_PRED2(lumeo_test::near_colour, kDialogBg, pixel(r.right - 3, r.top + 3));
    EXPECT_FALSE(lumeo_test::near_colour(kDialogBg, pixel(row.left + 3, r.bottom - 3))) << "nothing at the portrait place";
    EXPECT_EQ(0, app_common_msg_wnd_press(0));
  }
}

TEST_F(PlayerOverlays, SwitchButtonsOutsideTheListDoNothingButRepeatOne) {
  static std::vector<int32> asked;
  static const PLAYER_FILE_LIST_CALLS *list = nullptr;
  const std::string other = lumeo_test::media_clip("bars_90x60.mp4");
  for (bool empty : {true, false}) {
    static bool is_empty;
    is_empty = empty;
    static std::string only;
    only = other;
    static const PLAYER_FILE_LIST_CALLS calls = {
        [] { return is_empty ? 0 : 1; },
        [](int32 i) {
          asked.push_back(i);
          return i == 0 && !is_empty ? only.c_str() : static_cast<const char *>(nullptr);
        },
        [](int32 i) {
          asked.push_back(i);
          return i == 0 && !is_empty ? "bars" : static_cast<const char *>(nullptr);
        },
        [](const char *path) { return !is_empty && only == path ? 0 : int32(PLAYER_NOT_FOUND); },
    };
    list = &calls;
    player_set_file_list_calls(list);
    for (int32 pattern = 0; pattern <= 6; ++pattern) {
      for (int32 direction : {PLAYER_DIRECTION_PREVIOUS, PLAYER_DIRECTION_NEXT}) {
        set_int_value(pattern, "UIPlayPatternKey", ORVEL_SETTING_FILE);
        const std::string before = p->path;
        PLAYER_PLAYWND *window = p->play_window;
        asked.clear();
        EXPECT_EQ(0, player_switch_wnd_click(p, direction)) << pattern;
        EXPECT_EQ(before, p->path) << "pattern " << pattern << " empty " << empty;
        EXPECT_EQ(APP_MODULE_PLAYER, lumeo_test::current_module());
        EXPECT_TRUE(asked.empty()) << "pattern " << pattern << " read item " << (asked.empty() ? 0 : asked[0]);
        EXPECT_EQ(pattern == PLAYER_PATTERN_REPEAT_ONE, p->play_window != window || p->play_window == nullptr)
            << "pattern " << pattern << ": only repeat one loads again";
        if (p->play_window == nullptr || vrn_get_state(p->play_window->vrn_player) != VRN_STATE_PLAYING) {
          lumeo_test::pump_until([this] {
            return p->play_window != nullptr && vrn_get_state(p->play_window->vrn_player) == VRN_STATE_PLAYING;
          });
        }
      }
    }
  }
  player_set_file_list_calls(nullptr);
}

// The higher-definition notice: one window at entry 9 drawing its picture, made once, gone with
// the controls' hiding, the modal sweep or the control bar.
TEST_F(PlayerOverlays, HigherDefinitionNoticeLivesUntilTheControlsGo) {
  ASSERT_NE(nullptr, p->control_bar);
  const struct {
    const char *what;
    int32 (*take_down)(PLAYER *);
  } roads[] = {
      {"sweep", player_modal_wnd_destroy},
      {"controls hidden", [](PLAYER *q) { return player_controlbar_set_visible(q, 0); }},
      {"destroy", player_high_level_wnd_destroy},
  };
  for (const auto &road : roads) {
    ASSERT_EQ(0, player_high_level_wnd_create(p)) << road.what;
    WIDGET *notice = p->control_bar->high_level_notice;
    ASSERT_NE(nullptr, notice);
    ASSERT_EQ(0, player_high_level_wnd_create(p));
    EXPECT_EQ(notice, p->control_bar->high_level_notice) << "made once";
    SD_RECT r{};
    get_widget_rect(notice, &r);
    EXPECT_EQ(0, std::memcmp(&r, &entry(9), sizeof r));
    EXPECT_TRUE(is_widget_visible(notice));
    const int32 id = get_widget_internal_id(notice);
    EXPECT_EQ(0, road.take_down(p)) << road.what;
    EXPECT_EQ(nullptr, p->control_bar->high_level_notice) << road.what;
    EXPECT_FALSE(is_widget_internal_id_valid(id)) << road.what;
  }
  // Left up when the control bar goes: it goes with it (ASan, leak check).
  ASSERT_EQ(0, player_high_level_wnd_create(p));
  EXPECT_EQ(-1, player_high_level_wnd_create(nullptr));
  EXPECT_EQ(-1, player_high_level_wnd_destroy(nullptr));
}

// The jump bubble lies over the seek track at the offered second (entry 8 gives its top, width
// and bottom), and its tap seeks there and takes the offer.
TEST_F(PlayerOverlays, JumpBubblePlacementAndTap) {
  ASSERT_NE(nullptr, p->control_bar);
  const SD_RECT *t = player_get_table();
  const int64 base = t[35].left + t[41].left + t[42].left, width = t[42].right - t[42].left;
  const struct {
    int32 seconds, length;
    int64 x;  // -1: no bubble
  } cases[] = {{0, 100, base}, {50, 100, base + width / 2}, {100, 100, base + width},
               {7, 0, -1}, {2000000000, 2100000000, base + width * 2000000000LL / 2100000000LL}};
  for (const auto &c : cases) {
    player_jump_wnd_destroy(p);
    p->play_window->video_info.length = c.length;
    ASSERT_EQ(0, player_create_jump_wnd_step_1(p, c.seconds)) << c.seconds;
    WIDGET *bubble = p->control_bar->jump_bubble;
    if (c.x < 0) {
      EXPECT_EQ(nullptr, bubble) << "no bubble on a track of length 0";
      continue;
    }
    ASSERT_NE(nullptr, bubble) << c.seconds;
    SD_RECT r{};
    get_widget_rect(bubble, &r);
    const SD_RECT expected{int32(c.x - t[8].right / 2), t[8].top, int32(c.x - t[8].right / 2 + t[8].right), t[8].bottom};
    EXPECT_EQ(0, std::memcmp(&r, &expected, sizeof r)) << c.seconds << ": " << r.left << "," << r.top;
  }
  // A second bubble replaces the first.
  p->play_window->video_info.length = 100;
  ASSERT_EQ(0, player_create_jump_wnd_step_1(p, 10));
  const int32 first_id = get_widget_internal_id(p->control_bar->jump_bubble);
  ASSERT_EQ(0, player_create_jump_wnd_step_1(p, 20));
  EXPECT_FALSE(is_widget_internal_id_valid(first_id));
  // None during an advertisement.
  player_jump_wnd_destroy(p);
  p->video_kind = 1;
  EXPECT_EQ(0, player_create_jump_wnd_step_1(p, 10));
  EXPECT_EQ(nullptr, p->control_bar->jump_bubble);
  p->video_kind = 0;

  // The tap: a seek to the offer, the offer taken, the controls shown, the bubble gone.
  lumeo_test::watch_commands();
  p->offer_pos = 40;
  p->offer_taken = 0;
  ASSERT_EQ(0, player_create_jump_wnd_step_1(p, p->offer_pos));
  WIDGET *bubble = p->control_bar->jump_bubble;
  player_controlbar_set_visible(p, 0);
  EXPECT_FALSE(is_widget_visible(bubble)) << "hidden with the bar";
  EXPECT_EQ(bubble, p->control_bar->jump_bubble) << "and kept";
  EXPECT_EQ(0, player_jump_wnd_click(bubble, EVENT_CLICK, nullptr, nullptr));
  EXPECT_EQ((std::vector<lumeo_test::SentCommand>{{VRN_CMD_SEEK, 40}}), lumeo_test::sent_commands());
  EXPECT_EQ(1, p->offer_taken);
  EXPECT_EQ(1, p->background->seek_in_progress);
  EXPECT_EQ(1, p->control_bar->visible);
  EXPECT_EQ(nullptr, p->control_bar->jump_bubble);
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
  player_playwnd_set_command_observer(nullptr, nullptr);
  // Left open, the control bar's end takes it down (ASan, leak check).
  ASSERT_EQ(0, player_create_jump_wnd_step_1(p, 5));
  EXPECT_EQ(-1, player_create_jump_wnd_step_1(nullptr, 5));
  EXPECT_EQ(-1, player_jump_wnd_destroy(nullptr));
}

// Each refresh second: an offer ahead of the play in the first part gets its bubble; once the
// play has passed the offer, the shown bar's bubble goes.
TEST_F(PlayerOverlays, RefreshKeepsTheJumpBubbleWithTheOffer) {
  p->control_bar->visible = 1;
  p->switch_bar->part_index = 1;
  p->offer_pos = 300;
  host_advance(1000);
  host_run_until_idle(nullptr);
  EXPECT_EQ(nullptr, p->control_bar->jump_bubble) << "not for another part";
  p->switch_bar->part_index = 0;
  host_advance(1000);
  host_run_until_idle(nullptr);
  ASSERT_NE(nullptr, p->control_bar->jump_bubble);
  const SD_RECT *t = player_get_table();
  EXPECT_EQ(t[35].left + t[41].left + t[42].left + int64(t[42].right - t[42].left) * 300 / 600, p->control_bar->jump_pos);
  // The play passes an offer of 0 once its position is above 0.
  p->offer_pos = 0;
  lumeo_test::pump_until([this] { return p->play_window->video_info.position > 0; });
  host_advance(1000);
  host_run_until_idle(nullptr);
  EXPECT_EQ(nullptr, p->control_bar->jump_bubble);
}

// A countdown from 3 starts the main video once, whichever comes first in the last second: its
// own tick or the advertisement's end event.
TEST_F(PlayerOverlays, CountdownStartsTheMainVideoExactlyOnce) {
  static int32 loads;
  player_playwnd_set_command_observer(
      [](VRN_PLAYER *, int32 cmd, int32, void *) {
        if (cmd == VRN_CMD_LOAD) ++loads;
      },
      nullptr);
  const std::string main_video = lumeo_test::media_clip("bars_90x60.mp4");
  for (bool end_event_first : {false, true}) {
    loads = 0;
    p->video_kind = 1;
    snprintf(p->main_url, sizeof p->main_url, "%s", main_video.c_str());
    ASSERT_EQ(0, player_ads_time_wnd_show(p, 3, 1));
    ASSERT_NE(nullptr, p->ad_countdown);
    WIDGET *window = p->ad_countdown->window;
    const int32 window_id = get_widget_internal_id(window);
    SD_RECT r{};
    get_widget_rect(window, &r);
    EXPECT_EQ(0, std::memcmp(&r, &entry(0), sizeof r));
    ASSERT_EQ(0, player_ads_time_wnd_timer_enable(p->ad_countdown, 1));
    host_advance(1000);
    host_run_until_idle(nullptr);
    host_advance(1000);
    host_run_until_idle(nullptr);
    ASSERT_NE(nullptr, p->ad_countdown);
    EXPECT_EQ(1, p->ad_countdown->seconds);
    EXPECT_EQ(0, loads);
    VRN_PLAYER *ad = p->play_window->vrn_player;
    if (end_event_first) player_on_vrn_event_handle(VRN_EVENT_FINISHED, ad, p);
    host_advance(1000);
    host_run_until_idle(nullptr);
    if (!end_event_first) player_on_vrn_event_handle(VRN_EVENT_FINISHED, ad, p);  // stale: compared, never read
    EXPECT_EQ(nullptr, p->ad_countdown);
    EXPECT_FALSE(is_widget_internal_id_valid(window_id));
    // The main video plays, and a further second of both roads loads nothing more.
    lumeo_test::pump_until([this] {
      return loads >= 1 && p->video_kind == 0 && p->play_window != nullptr &&
             vrn_get_state(p->play_window->vrn_player) == VRN_STATE_PLAYING;
    });
    host_advance(2000);
    host_run_until_idle(nullptr);
    EXPECT_EQ(1, loads) << (end_event_first ? "end event first" : "tick first");
  }
  player_playwnd_set_command_observer(nullptr, nullptr);
  EXPECT_EQ(-1, player_ads_time_wnd_timer_enable(nullptr, 1));
  EXPECT_EQ(-1, player_ads_time_wnd_destroy(nullptr));
  EXPECT_EQ(-1, player_ads_time_wnd_show(nullptr, 3, 1));
}

}  // namespace
