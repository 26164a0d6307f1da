// The play window's reactions to crafted core states, taps, swipes, errors and system events, on
// a real core player that loads nothing (the launched application, virtual time).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/player/app_hdmi.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_logic.h"
#include "app/player/player_controlbar.h"
#include "app/player/player_headbar.h"
#include "app/player/player_volume_wnd.h"
#include "host/core/host_screens.h"
#include "host/ui/window/host_input_map.h"
#include "support/app_support.h"
#include "player_support.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/video/video_window.h"

namespace {

using lumeo_test::SentCommand;
using lumeo_test::sent_commands;

// Each expected command is a pair of command and argument. A seek carries its target position, as
// {kSeek, 15} for a left swipe at 30, while play and pause carry 0.
constexpr int32 kPlay = VRN_CMD_PLAY, kPause = VRN_CMD_PAUSE, kSeek = VRN_CMD_SEEK;

// Tests write the inputs straight into the structs, call a handler or send an event, and then
// check the player's fields and the commands sent to the core. The commands are the main evidence,
// because nothing is loaded and so the tests write the core states themselves.
class CraftedPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    lumeo_test::watch_commands();
    // The call takes no player, so the mark is not tied to p. It has to be cleared before each
    // test because a swipe soon after the marked one is dropped, and the swipe tests need their
    // first one accepted.
    player_playwnd_reset_seek_mark();
    ASSERT_EQ(0, player_create(&p));
    p->background = player_background_wnd_create(p);
    p->notice = player_notice_wnd_create(p);
    p->control_bar = player_controlbar_create(p);
    p->switch_bar = player_switch_wnd_create(p);
    p->volume = player_volume_wnd_create(p);
    // The result is only checked here, since the create call itself stores the bar in p->head_bar,
    // where the tests and TearDown find it.
    ASSERT_NE(nullptr, player_headbar_create(p));
    p->online = 1;  // no subtitle matching unless a case asks for it
    p->play_window = player_playwnd_create(p);
    ASSERT_NE(nullptr, p->play_window);
    vrn = p->play_window->vrn_player;
  }
  // The order matters: the dialog and the windows go first, while p and its fields can still be
  // read, then the core settles, and only then is p destroyed. A test that destroys one of these
  // windows itself must null the pointer or put a new window there, or it would be destroyed
  // twice.
  void TearDown() override {
    app_common_msg_wnd_close_for(p);
    player_playwnd_destroy(p->play_window);
    player_background_wnd_destroy(p->background);
    player_notice_wnd_destroy(p->notice);
    player_controlbar_destroy(p->control_bar);
    player_switch_wnd_destroy(p->switch_bar);
    player_volume_wnd_destroy(p->volume);
    player_headbar_destroy(p->head_bar);
    player_buffer_bar_destroy(p->buffer_bar);
    player_fb_bg_wnd_destroy(p->buffer_back);
    lumeo_test::settle_core();
    player_destroy(p);
    player_set_file_list_calls(nullptr);
    player_playwnd_set_command_observer(nullptr, nullptr);
  }
  // The event carries no state of its own, so the field must be set before the handler runs. Tests
  // that assign vrn->state without this helper want the state alone, without the reactions to its
  // change.
  int32 state(int32 s) {
    vrn->state = s;
    return player_on_vrn_event_handle(VRN_EVENT_STATE_CHANGED, vrn, p);
  }
  // The parameter lives on the stack, so it is valid only during the call. The two numbers matter
  // only to the network handler here: 1, 2 reports cellular and 1, 0 reports no network.
  int32 system_event(SYSTEM_EVENT_CALLBACK callback, int32 first = 0, int32 second = 0) {
    SYSTEM_EVENT_PARAM param{0, p, first, second};
    return callback(&param);
  }
  // Goes through the video window's event routing instead of calling a handler, so it also tests
  // whether the play window listens for the event at all. The window is looked up each time, which
  // keeps this working after a test has made a new play window.
  void send(int32 event_id) {
    WIDGET *video = vrn_get_video_window(vrn);
    send_event(create_event(video, event_id, nullptr, nullptr));
  }
  // One list gathers the commands of the whole test, so a step that checks only its own commands
  // clears it first.
  std::vector<SentCommand> &sent() { return sent_commands(); }

  // As a member it is destroyed after TearDown has run, so the application outlives all the
  // windows made in it.
  lumeo_test::AppScope app;
  PLAYER *p = nullptr;
  // Borrowed from the play window, not owned. A test that makes a new play window must fetch it
  // again, or it would point to the destroyed player.
  VRN_PLAYER *vrn = nullptr;
};

// The three positions and flags are inputs, and part_index is the part the switch bar is on when
// the opening completes. The commands and jump_bubble are the expected results.
struct OpenCase {
  const char *name;
  int32 resume_pos, offer_pos, offer_taken, part_index;
  std::vector<SentCommand> commands;
  int32 jump_bubble;
};

// A saved position wins over an offer: with 3 saved and 40 offered the seek goes to 3. Without
// one, the offer of 40 is used only if it was taken and the part is 0. Each case expects exactly
// one command, so a seek replaces the plain play and does not follow it.
TEST_F(CraftedPlay, OpenedStartsAtTheSavedOrOfferedPosition) {
  const OpenCase cases[] = {
      {"nothing saved", 0, 0, 0, 0, {{kPlay, 0}}, 0},
      {"saved position, always taken", 3, 40, 0, 0, {{kSeek, 3}}, 0},
      {"offer taken before", 0, 40, 1, 0, {{kSeek, 40}}, 0},
      {"offer not taken: bubble, from 0", 0, 40, 0, 0, {{kPlay, 0}}, 1},
      {"offer of another part", 0, 40, 1, 1, {{kPlay, 0}}, 0},
  };
  for (const OpenCase &c : cases) {
    p->resume_pos = c.resume_pos;
    p->offer_pos = c.offer_pos;
    p->offer_taken = c.offer_taken;
    p->switch_bar->part_index = c.part_index;
    // A bubble left by an earlier case would make the next one fail, as the case after "offer not
    // taken" expects none.
    player_jump_wnd_destroy(p);
    p->play_window->video_info.length = 100;  // the bubble lies on a track of some length
    sent().clear();
    state(VRN_STATE_OPENED);
    EXPECT_EQ(c.commands, sent()) << c.name;
    EXPECT_EQ(c.jump_bubble != 0, p->control_bar->jump_bubble != nullptr) << c.name;
    EXPECT_EQ(1, p->opened);
  }
}

// An open completing while locked pauses and seeks only after the unlock; a play paused before
// the lock stays paused.
TEST_F(CraftedPlay, LockUnlockAndTheDeferredStart) {
  p->resume_pos = 75;
  vrn->state = VRN_STATE_PLAYING;
  ASSERT_EQ(0, system_event(player_callback_lock_screen));
  EXPECT_EQ((std::vector<SentCommand>{{kPause, 0}}), sent());
  EXPECT_EQ(1, p->locked);
  EXPECT_EQ(PLAYER_NOTICE_PAUSE, p->notice->flags);
  sent().clear();
  // The opening completes under the lock, so it sends another pause instead of the seek to 75 and
  // stores that position for the unlock.
  state(VRN_STATE_OPENED);
  EXPECT_EQ((std::vector<SentCommand>{{kPause, 0}}), sent());
  EXPECT_EQ(1, p->seek_on_unlock);
  EXPECT_EQ(75, p->seek_on_unlock_pos);
  sent().clear();
  ASSERT_EQ(0, system_event(player_callback_unlock_screen));
  // The order is part of the check: play comes first, then the stored seek.
  EXPECT_EQ((std::vector<SentCommand>{{kPlay, 0}, {kSeek, 75}}), sent());
  EXPECT_EQ(0, p->locked);
  EXPECT_EQ(0, p->seek_on_unlock);
  EXPECT_EQ(0, p->notice->flags);

  // With the state already paused, the lock has nothing to pause, and so the unlock must not start
  // a play the user had stopped.
  vrn->state = VRN_STATE_PAUSED;
  sent().clear();
  system_event(player_callback_lock_screen);
  system_event(player_callback_unlock_screen);
  EXPECT_TRUE(sent().empty());
}

// Buffering is a passing state, so the handler records what came before it. Here that is PLAYING,
// which also makes it send the pause.
TEST_F(CraftedPlay, HomePausesAndRemembersTheStateBeforeBuffering) {
  vrn->state = VRN_STATE_BUFFERING;
  vrn->state_before_buffering = VRN_STATE_PLAYING;
  ASSERT_EQ(0, system_event(player_callback_home_btn_press));
  EXPECT_EQ(VRN_STATE_PLAYING, p->state_before_home);
  EXPECT_EQ((std::vector<SentCommand>{{kPause, 0}}), sent());
  // LOADING is not recorded either: the remembered state still reads PLAYING. Whatever this press
  // sends is not checked, and the clear below drops it.
  vrn->state = VRN_STATE_LOADING;
  system_event(player_callback_home_btn_press);
  EXPECT_EQ(VRN_STATE_PLAYING, p->state_before_home);
  sent().clear();
  vrn->state = VRN_STATE_PAUSED;
  system_event(player_callback_home_btn_press);
  EXPECT_EQ(VRN_STATE_PAUSED, p->state_before_home);
  EXPECT_TRUE(sent().empty());
}

TEST_F(CraftedPlay, CellularPausesWithItsWarningWhoseButtonResumes) {
  // The network handler needs the buffer bar. Without one it returns -1 and sends nothing, as the
  // end of this test shows.
  p->buffer_bar = player_buffer_bar_create(p);
  vrn->state = VRN_STATE_PLAYING;
  ASSERT_EQ(0, system_event(player_callback_network_handler, 1, 2));
  EXPECT_EQ("切换至3G，播放或下载影片将耗费您的3G流量！", lumeo_test::dialog_text());
  EXPECT_EQ(1, p->cellular_pending);
  EXPECT_EQ((std::vector<SentCommand>{{kPause, 0}}), sent());
  sent().clear();
  ASSERT_EQ(0, lumeo_test::press_dialog_button(0));
  EXPECT_EQ((std::vector<SentCommand>{{kPlay, 0}}), sent());
  EXPECT_EQ(0, p->cellular_pending);
  EXPECT_EQ("", lumeo_test::dialog_title());
  // "none" on a direct URL marks the network error; a file play has no buffer bar.
  p->source = PLAYER_SOURCE_DIRECT_URL;
  system_event(player_callback_network_handler, 1, 0);
  EXPECT_EQ(1, p->buffer_bar->net_error);
  player_buffer_bar_destroy(p->buffer_bar);
  // Nulled both to let the handler see a play without a bar and to keep TearDown from destroying
  // the bar a second time.
  p->buffer_bar = nullptr;
  sent().clear();
  EXPECT_EQ(-1, system_event(player_callback_network_handler, 1, 2));
  EXPECT_TRUE(sent().empty());
}

// The index picks an entry of paths, not of the local list: 3 is a file outside that list. Left
// and right are the expected visibility of the two buttons.
struct ButtonCase {
  int32 pattern, index, online;
  int32 left, right;
};

// Patterns 2 and 4 show a button only where the list has a neighbour, so index 0 of three has just
// the right one and index 2 just the left. Patterns 3 and 5 show both even at the ends, and 0, 1
// and 7 show none. An online play shows none under any pattern tried, and a file outside the list
// gets both under pattern 2.
TEST_F(CraftedPlay, PreviousNextVisibleAtOpenByPatternAndIndex) {
  lumeo_test::use_local_list({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
  const char *paths[] = {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/elsewhere.mp4"};
  const ButtonCase cases[] = {
      {0, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 0, 0, 0, 1}, {2, 1, 0, 1, 1}, {2, 2, 0, 1, 0},
      {4, 0, 0, 0, 1}, {4, 2, 0, 1, 0}, {3, 0, 0, 1, 1}, {5, 2, 0, 1, 1}, {3, 1, 1, 0, 0},
      {2, 1, 1, 0, 0}, {7, 1, 0, 0, 0}, {2, 3, 0, 1, 1},
  };
  for (const ButtonCase &c : cases) {
    // The pattern is read when the opening completes, so changing the setting between cases works
    // on the same switch bar.
    set_int_value(c.pattern, "UIPlayPatternKey", ORVEL_SETTING_FILE);
    p->online = c.online;
    snprintf(p->path, sizeof p->path, "%s", paths[c.index]);
    vrn->subtitle_available = 0;
    state(VRN_STATE_OPENED);
    const std::string where = "pattern " + std::to_string(c.pattern) + " index " + std::to_string(c.index);
    EXPECT_EQ(c.left, p->switch_bar->left_visible) << where;
    EXPECT_EQ(c.right, p->switch_bar->right_visible) << where;
  }
}

// The first two "playing" states count the first load down; only then does buffering count and
// the first 4-s hide start.
TEST_F(CraftedPlay, FirstLoadCountsDownOverTheFirstTwoPlayingStates) {
  // Made by hand so that the test can see when it goes: it survives the first playing state, and
  // the second destroys it and nulls the pointer.
  p->buffer_back = player_fb_bg_wnd_create(p);
  ASSERT_EQ(2, player_playwnd_is_first_load(p->play_window));
  state(VRN_STATE_PLAYING);
  EXPECT_EQ(1, p->play_window->first_load);
  EXPECT_NE(nullptr, p->buffer_back);
  EXPECT_FALSE(player_background_timer_running(p->background, PLAYER_TIMER_FIRST_HIDE));
  state(VRN_STATE_PLAYING);
  EXPECT_EQ(0, p->play_window->first_load);
  EXPECT_EQ(nullptr, p->buffer_back);
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_FIRST_HIDE));
  EXPECT_EQ(1, p->play_window->controls_visible);
  host_advance(4000);
  EXPECT_EQ(1, p->background->first_hide_done);
  EXPECT_EQ(0, p->play_window->controls_visible);
  EXPECT_FALSE(player_background_timer_running(p->background, PLAYER_TIMER_FIRST_HIDE));
}

struct BufferCase {
  const char *name;
  int32 seek_in_progress, first_load;
  uint32 last_ms_before;  // 0: none counted yet; else ms before now
  int32 slow;             // the slow-network notice shown
  bool stored;            // the time of this buffering stored
};

// A buffering counts only when it comes neither from a seek nor during the first load. A counted
// one stores its time, and it shows the notice if the one before was less than 60,000 ms ago:
// 59,999 shows it, 60,000 does not. The buffer bar itself appears in every case.
TEST_F(CraftedPlay, BufferingRuleInVirtualTime) {
  p->buffer_bar = player_buffer_bar_create(p);
  const BufferCase cases[] = {
      {"the user's own seek", 1, 0, 1000, 0, false},
      {"during the first load", 0, 1, 1000, 0, false},
      {"the first counted: only stored", 0, 0, 0, 0, true},
      {"a second within 59,999 ms", 0, 0, 59999, 1, true},
      {"a second 60,000 ms later", 0, 0, 60000, 0, true},
  };
  for (const BufferCase &c : cases) {
    // Moves the clock past the longest interval in the table. Otherwise now - last_ms_before could
    // wrap around in uint32, or give 0, which means that none was counted yet.
    host_advance(100000);
    uint32 now = 0;
    sd_time_ms(&now);
    p->background->seek_in_progress = c.seek_in_progress;
    p->play_window->first_load = c.first_load;
    const uint32 before = c.last_ms_before == 0 ? 0 : now - c.last_ms_before;
    p->background->last_buffer_ms = before;
    // Clears the notice the previous case may have raised; the last case expects it off right
    // after one that turns it on.
    player_buffer_bar_set_net_slow(p, 0);
    state(VRN_STATE_BUFFERING);
    EXPECT_EQ(c.slow, p->buffer_bar->net_slow) << c.name;
    EXPECT_EQ(c.stored ? now : before, p->background->last_buffer_ms) << c.name;
    // One buffering uses up the seek mark, so a later buffering without a new seek is counted
    // again.
    EXPECT_EQ(0, p->background->seek_in_progress) << c.name;
    EXPECT_EQ(1, p->buffer_bar->visible) << c.name;
  }
}

TEST_F(CraftedPlay, TapOnlyShowsDuringTheFirstLoadThenToggles) {
  p->play_window->first_load = 1;
  player_set_control_visible(p, 0);
  ASSERT_EQ(0, player_playwnd_on_click_event(p));
  EXPECT_EQ(1, p->play_window->controls_visible);
  ASSERT_EQ(0, player_playwnd_on_click_event(p));
  EXPECT_EQ(1, p->play_window->controls_visible);

  p->play_window->first_load = 0;
  player_background_start_3s_timer(p->background);
  ASSERT_EQ(0, player_playwnd_on_click_event(p));
  EXPECT_EQ(0, p->play_window->controls_visible);
  // Hiding by tap counts as the first hide, just as the 4-s timer running out does, so that timer
  // must not still be pending.
  EXPECT_EQ(1, p->background->first_hide_done);
  EXPECT_FALSE(player_background_timer_running(p->background, PLAYER_TIMER_FIRST_HIDE));
  EXPECT_FALSE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
  ASSERT_EQ(0, player_playwnd_on_click_event(p));
  EXPECT_EQ(1, p->play_window->controls_visible);
  EXPECT_EQ(1, p->control_bar->visible);
  EXPECT_EQ(1, player_headbar_is_visible(p->head_bar));
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
  host_advance(5000);
  EXPECT_EQ(0, p->play_window->controls_visible);
  // The core's own click event takes the same road.
  player_on_vrn_event_handle(VRN_EVENT_CLICKED, vrn, p);
  EXPECT_EQ(1, p->play_window->controls_visible);
  EXPECT_EQ(-1, player_playwnd_on_click_event(nullptr));
}

// Position and length are in seconds. An empty command list means that the swipe is ignored.
struct SwipeCase {
  int32 event, position, length;
  std::vector<SentCommand> commands;
};

// The two ends differ. To the left the target stops at 0, so 10 gives 0 and 16 gives 1. To the
// right a target that reaches the length is dropped, not shortened: 84 + 15 = 99 is sent, but 85 +
// 15 = 100 sends nothing. Two-finger swipes never seek here.
TEST_F(CraftedPlay, OneFingerSwipesSeekFifteenSecondsWithinTheClip) {
  const SwipeCase cases[] = {
      {EVENT_SWIPE_LEFT, 10, 100, {{kSeek, 0}}},  {EVENT_SWIPE_LEFT, 30, 100, {{kSeek, 15}}},
      {EVENT_SWIPE_LEFT, 16, 100, {{kSeek, 1}}},  {EVENT_SWIPE_RIGHT, 84, 100, {{kSeek, 99}}},
      {EVENT_SWIPE_RIGHT, 85, 100, {}},            {EVENT_SWIPE_RIGHT, 30, 100, {{kSeek, 45}}},
      {EVENT_SWIPE2_LEFT, 30, 100, {}},            {EVENT_SWIPE2_RIGHT, 30, 100, {}},
  };
  for (const SwipeCase &c : cases) {
    // Keeps the cases more than 500 ms apart, or the swipe of one case would be dropped as a
    // repeat of the last.
    host_advance(1000);
    p->play_window->video_info.position = c.position;
    p->play_window->video_info.length = c.length;
    sent().clear();
    send(c.event);
    EXPECT_EQ(c.commands, sent()) << c.event << " at " << c.position;
    if (!c.commands.empty()) {
      EXPECT_EQ(1, p->background->seek_in_progress);
    }
    // No buffering follows to clear the mark, so it is cleared by hand; otherwise the next case
    // would pass its check on the old value.
    p->background->seek_in_progress = 0;
  }
}

TEST_F(CraftedPlay, SwipesWithin500MsMakeOneSeekAndTheFirstIsAlwaysTaken) {
  p->play_window->video_info = {};
  p->play_window->video_info.position = 50;
  p->play_window->video_info.length = 100;
  send(EVENT_SWIPE_RIGHT);  // the first of the run, whatever the clock says
  host_advance(300);
  // Dropped, and it does not restart the wait: the 500 ms run from the accepted swipe. So 300 +
  // 200 = 500 is still too early below, and 501 is accepted, although the last dropped swipe is
  // then only 1 ms old.
  send(EVENT_SWIPE_RIGHT);
  EXPECT_EQ((std::vector<SentCommand>{{kSeek, 65}}), sent());
  host_advance(200);  // 500 ms after the accepted one: still dropped
  send(EVENT_SWIPE_LEFT);
  EXPECT_EQ(1u, sent().size());
  host_advance(1);
  send(EVENT_SWIPE_LEFT);
  EXPECT_EQ((std::vector<SentCommand>{{kSeek, 65}, {kSeek, 35}}), sent());
  // During an advertisement the swipes do nothing.
  host_advance(1000);
  // The second that passed just before rules out the repeat limit, so only the video kind can be
  // what stops this swipe.
  p->video_kind = 1;
  send(EVENT_SWIPE_LEFT);
  EXPECT_EQ(2u, sent().size());
}

TEST_F(CraftedPlay, DoubleTapCyclesTheFitModeAndMultitouchOffKeepsSwipesOut) {
  WIDGET *video = vrn_get_video_window(vrn);
  // The cycle starts at 0 and runs 1, 2, 0. The fourth tap leaves it at 1, so that the later check
  // on the new play window can tell a mode carried over from the starting value.
  const int32 modes[] = {1, 2, 0, 1};
  for (int32 mode : modes) {
    send(EVENT_LBUTTONDBLCLK);
    EXPECT_EQ(mode, p->video_size_mode);
    EXPECT_EQ(mode, get_window_video_size_mode(video));
  }
  // A play window made while the setting is 0 takes no swipe.
  set_int_value(0, "PlayerMultitouchSupportKey", ORVEL_SETTING_FILE);
  player_playwnd_destroy(p->play_window);
  p->play_window = nullptr;  // the overlays repaint meanwhile
  lumeo_test::settle_core();  // one core player at a time
  p->play_window = player_playwnd_create(p);
  ASSERT_NE(nullptr, p->play_window);
  vrn = p->play_window->vrn_player;
  EXPECT_EQ(1, get_window_video_size_mode(vrn_get_video_window(vrn)));  // the mode carries over
  p->play_window->video_info.position = 50;
  p->play_window->video_info.length = 100;
  send(EVENT_SWIPE_LEFT);
  send(EVENT_SWIPE_RIGHT);
  EXPECT_TRUE(sent().empty());
}

// The desktop's keys reach the play window's own controls through the framework's events.
TEST_F(CraftedPlay, KeysPressThePlayButtonMakeTheSwipesAndStepTheVolume) {
  player_controlbar_set_enable(p, 1);
  // The key is turned into events that are delivered later, so the loop runs until idle before
  // anything is checked.
  const auto key = [](int32 k) {
    EXPECT_EQ(SUCCESS, host_input_key(k)) << k;
    host_run_until_idle(nullptr);
  };
  vrn->state = VRN_STATE_PLAYING;
  key(HOST_KEY_SPACE);
  EXPECT_EQ((std::vector<SentCommand>{{kPause, 0}}), sent());
  // The state is set by hand because a pause command does not change it here, and the play button
  // chooses between pause and play by the state.
  vrn->state = VRN_STATE_PAUSED;
  key(HOST_KEY_SPACE);
  EXPECT_EQ((std::vector<SentCommand>{{kPause, 0}, {kPlay, 0}}), sent());
  sent().clear();
  p->play_window->video_info.position = 50;
  p->play_window->video_info.length = 100;
  key(HOST_KEY_RIGHT);
  host_advance(1000);
  // Set again so that the left key counts from 50 and gives 35, whatever the seek before did to
  // the position.
  p->play_window->video_info.position = 50;
  key(HOST_KEY_LEFT);
  EXPECT_EQ((std::vector<SentCommand>{{kSeek, 65}, {kSeek, 35}}), sent());
  // One key press moves the volume by 1/16, so 0.5 becomes 0.5625 or 0.4375. The results stay
  // within 0 and 1: 1.0 does not rise, and 0.03 - 0.0625 ends at 0.
  struct {
    double from;
    int32 key;
    double want;
  } const steps[] = {{0.5, HOST_KEY_UP, 0.5625}, {0.5, HOST_KEY_DOWN, 0.4375}, {1.0, HOST_KEY_UP, 1.0},
                     {0.03, HOST_KEY_DOWN, 0.0}};
  for (const auto &s : steps) {
    p->volume->volume = s.from;
    key(s.key);
    EXPECT_DOUBLE_EQ(s.want, p->volume->volume) << s.from << " " << s.key;
  }
  // Without the multitouch setting the arrows, as the swipes, do nothing.
  set_int_value(0, "PlayerMultitouchSupportKey", ORVEL_SETTING_FILE);
  player_playwnd_destroy(p->play_window);
  p->play_window = nullptr;
  lumeo_test::settle_core();
  p->play_window = player_playwnd_create(p);
  ASSERT_NE(nullptr, p->play_window);
  vrn = p->play_window->vrn_player;
  p->play_window->video_info.position = 50;
  p->play_window->video_info.length = 100;
  host_advance(1000);
  sent().clear();
  key(HOST_KEY_RIGHT);
  EXPECT_TRUE(sent().empty());
}

// Codes 260 and 518 have texts of their own; 1 and 0 both get the general one.
struct ErrorCase {
  int32 code;
  const char *text;
};

TEST_F(CraftedPlay, ErrorsOpenOneMessageByCodeAndStalePlayersAreIgnored) {
  const ErrorCase cases[] = {{260, "下载文件失败"}, {518, "打开文件失败:该文件类型不支持播放"}, {1, "打开失败"}, {0, "打开失败"}};
  for (const ErrorCase &c : cases) {
    ASSERT_EQ(0, player_on_vrn_error_handle(vrn, c.code, p)) << c.code;
    EXPECT_EQ("提示", lumeo_test::dialog_title());
    EXPECT_EQ(c.text, lumeo_test::dialog_text()) << c.code;
    EXPECT_STREQ("确定", app_common_msg_wnd_label(0));
    // A second error while it is open opens no second one.
    EXPECT_EQ(-1, player_on_vrn_error_handle(vrn, 518, p));
    EXPECT_EQ(c.text, lumeo_test::dialog_text());
    app_common_msg_wnd_close_for(p);
  }
  // Only its address counts: it differs from the player the play window holds. Such a call returns
  // 0 and does nothing, unlike the null player argument below, which returns -1.
  VRN_PLAYER stale_marker{};
  EXPECT_EQ(0, player_on_vrn_error_handle(&stale_marker, 518, p));
  EXPECT_EQ("", lumeo_test::dialog_text());
  EXPECT_EQ(-1, player_on_vrn_error_handle(vrn, 518, nullptr));
  // Events of a player the play window no longer holds change nothing.
  stale_marker.state = VRN_STATE_OPENED;
  EXPECT_EQ(0, player_on_vrn_event_handle(VRN_EVENT_STATE_CHANGED, &stale_marker, p));
  EXPECT_EQ(0, player_on_vrn_event_handle(VRN_EVENT_FINISHED, &stale_marker, p));
  EXPECT_EQ(0, p->opened);
  EXPECT_EQ(0, p->finished);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(-1, player_on_vrn_event_handle(VRN_EVENT_STATE_CHANGED, vrn, nullptr));
  p->video_kind = 7;
  // With a video kind of 7 the handler returns that 7 instead of 0, so its result is not a plain
  // success code.
  EXPECT_EQ(7, player_on_vrn_event_handle(VRN_EVENT_STATE_CHANGED, vrn, p));
}

// While another core player is still there no play window can be made: the load keeps the path
// and tries again every 100 ms until it can.
TEST_F(CraftedPlay, APlayWindowThatCannotBeMadeIsRetriedEvery100Ms) {
  // A second player beside the fixture's. The core player in p's play window is what keeps q from
  // getting a play window.
  PLAYER *q = nullptr;
  ASSERT_EQ(SUCCESS, player_create(&q));
  q->background = player_background_wnd_create(q);
  const std::string long_path = "/m/" + std::string(1100, 'x');
  // Returns 0 although no window was made, because the retry is already scheduled. The path of 3 +
  // 1100 = 1103 characters is kept cut to 1023.
  EXPECT_EQ(0, player_playwnd_load_url(q, long_path.c_str()));
  EXPECT_EQ(nullptr, q->play_window);
  EXPECT_EQ(1023u, strlen(q->path));
  EXPECT_TRUE(player_background_timer_running(q->background, PLAYER_TIMER_RELOAD));
  host_advance(100);
  EXPECT_EQ(nullptr, q->play_window);  // the other core player is still there
  EXPECT_TRUE(player_background_timer_running(q->background, PLAYER_TIMER_RELOAD));
  player_playwnd_destroy(p->play_window);
  p->play_window = nullptr;
  // Pumps until the window appears instead of advancing a fixed 100 ms, as the old core player
  // need not be gone at the first retry.
  lumeo_test::pump_until([q] { return q->play_window != nullptr; });
  EXPECT_FALSE(player_background_timer_running(q->background, PLAYER_TIMER_RELOAD));
  player_playwnd_destroy(q->play_window);
  player_background_wnd_destroy(q->background);
  app_common_msg_wnd_close_for(q);  // the missing file's message, if it came already
  // The core must be done with q's player before q is destroyed, the same order as in TearDown.
  lumeo_test::settle_core();
  player_destroy(q);
}

// Needs no fixture, as these are plain lookups. The colours hold the alpha in the lowest byte, so
// 0xFF0000FF is opaque red. A value of -1 gives white and font type 3 gives the plain font, the
// same as value 0 in each table.
TEST(PlayerSubtitle, ColourAndFontTables) {
  const uint32 colours[] = {0xFFFFFFFF, 0x010101FF, 0x7F7F7FFF, 0xFF0000FF, 0xFFFF00FF, 0x0000FFFF, 0x00FF00FF, 0xFFFFFFFF};
  for (int32 v = 0; v <= 7; ++v) EXPECT_EQ(colours[v], player_subtitle_color(v)) << v;
  EXPECT_EQ(0xFFFFFFFFu, player_subtitle_color(-1));
  EXPECT_STREQ("Helvetica", player_subtitle_font(0));
  EXPECT_STREQ("Helvetica-Bold", player_subtitle_font(1));
  EXPECT_STREQ("Helvetica-Oblique", player_subtitle_font(2));
  EXPECT_STREQ("Helvetica", player_subtitle_font(3));
}

TEST_F(CraftedPlay, SubtitlePlacementAndAttributesFromTheSettings) {
  ASSERT_EQ(0, player_playwnd_set_subtitle_attribute(vrn));
  EXPECT_EQ(0, vrn->subtitle_left);
  EXPECT_EQ(220, vrn->subtitle_top);
  EXPECT_EQ(480, vrn->subtitle_right);
  EXPECT_EQ(320, vrn->subtitle_bottom);
  EXPECT_EQ(0xFFFFFFFFu, vrn->font_color);
  set_int_value(3, "UIFontColorKey", ORVEL_SETTING_FILE);
  set_int_value(40, "UIFontSizeKey", ORVEL_SETTING_FILE);
  set_int_value(1, "UIFontTypeKey", ORVEL_SETTING_FILE);
  // Result 0 means the subtitle loaded. The handler then turns subtitles on and applies the
  // settings itself, which is why the new colour, size and type show up without another call to
  // set the attributes. The area is 320 - 220 = 100 points high, hence 200 pixels.
  ASSERT_EQ(0, player_process_subtitle_start_result_func(vrn, 0));
  EXPECT_EQ(1, vrn->subtitle_available);
  EXPECT_EQ(960, vrn->subtitle_pic_width);  // 480 points at scale 2
  EXPECT_EQ(200, vrn->subtitle_pic_height);
  EXPECT_EQ(0xFF0000FFu, vrn->font_color);
  EXPECT_EQ(40, vrn->font_size);
  EXPECT_EQ(1, vrn->font_type);
  vrn->subtitle_available = 0;
  player_process_subtitle_start_result_func(vrn, 1);  // a failed load turns nothing on
  EXPECT_EQ(0, vrn->subtitle_available);
}

TEST_F(CraftedPlay, ExternalScreenKeepsTheControlsShownUntilItGoes) {
  p->play_window->first_load = 0;
  // A load for no player fails, but it still clears the current player, so the call below finds
  // nobody to change and hiding stays allowed.
  EXPECT_EQ(-1, player_playwnd_load_url(nullptr, "x"));  // no current player now
  hdmi_player_show_control_forever(1);
  EXPECT_EQ(1, p->background->controls_can_hide);
  // The current player is the one of the last load, also of a load that failed.
  EXPECT_EQ(-1, player_playwnd_load_url(p, nullptr));
  player_set_control_visible(p, 0);

  const HOST_SCREEN_MODE modes[] = {{1280, 720}};
  ASSERT_EQ(SUCCESS, host_screen_connect_external(modes, 1));
  host_run_until_idle(nullptr);
  EXPECT_EQ(1, p->play_window->controls_visible);
  EXPECT_EQ(0, p->background->controls_can_hide);
  // The call succeeds but hides nothing: while controls_can_hide is 0, a request to hide is
  // ignored.
  EXPECT_EQ(0, player_set_control_visible(p, 0));
  EXPECT_EQ(1, p->play_window->controls_visible);
  // Twice the 5000 ms within which the controls hide at the end of this test, so a timer still
  // running would show.
  host_advance(10000);
  EXPECT_EQ(1, p->play_window->controls_visible);
  ASSERT_EQ(SUCCESS, host_screen_disconnect_external());
  host_run_until_idle(nullptr);
  // Losing the screen does not hide the controls at once. It allows hiding again and starts the
  // auto-hide timer, which then does it.
  EXPECT_EQ(1, p->background->controls_can_hide);
  EXPECT_TRUE(player_background_timer_running(p->background, PLAYER_TIMER_AUTO_HIDE));
  host_advance(5000);
  EXPECT_EQ(0, p->play_window->controls_visible);
  hdmi_player_show_control_forever(2);  // other values do nothing
  EXPECT_EQ(0, p->play_window->controls_visible);
}

}  // namespace
