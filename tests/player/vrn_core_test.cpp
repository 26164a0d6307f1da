// The control core without playback: command gating, the mapping of engine notifications
// (injected from a worker thread) to states, events and errors, volume, load requests, the
// render handlers driven with records, bad inputs and the failing create.
#include "player/control/vrn_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/control/dec_obj_info.h"
#include "player/control/vrn_play_wnd.h"
#include "player/control/vrn_internal.h"
#include "support/fault_table.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/temp_dir.h"
#include "support/player/settings_double.h"
#include "support/player/vrn_host.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/view/widget.h"
#include "ui/video/video_view.h"
#include "ui/video/video_window.h"

namespace {

using lumeo_test::VrnHost;
using lumeo_test::VrnWatcher;

// Reads the command straight from the engine object, so a test can tell a forwarded command from
// one the player merely accepted. 0 means none was queued since forget_engine_command().
int32 last_engine_command(VRN_PLAYER *p) { return oxa_obj_find(p->engine)->last_command_queued; }
void forget_engine_command(VRN_PLAYER *p) { oxa_obj_find(p->engine)->last_command_queued = 0; }

// One row of the gating table: the state forced on the player, the command sent, and the answer
// and engine command expected from it.
struct GateCase {
  int32 state;
  int32 cmd;
  int32 argument;
  int32 result;
  int32 engine_command;  // 0: none
  int32 before_buffering;  // -1: not checked
};

// Refused commands answer -1 and queue nothing. Play and pause during buffering do reach the
// engine, and they also change the state the player returns to when buffering ends. Unknown
// commands such as 77 and -1 answer 0 like VRN_CMD_NONE, so a result of 0 alone does not prove
// that the engine was told anything.
const GateCase kGates[] = {
    {VRN_STATE_OPENED, VRN_CMD_PLAY, 0, 0, OXA_CMD_PLAY, -1},
    {VRN_STATE_PAUSED, VRN_CMD_PLAY, 0, 0, OXA_CMD_PLAY, -1},
    {VRN_STATE_BUFFERING, VRN_CMD_PLAY, 0, 0, OXA_CMD_PLAY, VRN_STATE_PLAYING},
    {VRN_STATE_LOADING, VRN_CMD_PLAY, 0, -1, 0, -1},
    {VRN_STATE_PLAYING, VRN_CMD_PLAY, 0, -1, 0, -1},
    {VRN_STATE_ERROR, VRN_CMD_PLAY, 0, -1, 0, -1},
    {VRN_STATE_CLOSING, VRN_CMD_PLAY, 0, -1, 0, -1},
    {VRN_STATE_PLAYING, VRN_CMD_PAUSE, 0, 0, OXA_CMD_PAUSE, -1},
    {VRN_STATE_BUFFERING, VRN_CMD_PAUSE, 0, 0, OXA_CMD_PAUSE, VRN_STATE_PAUSED},
    {VRN_STATE_LOADING, VRN_CMD_PAUSE, 0, -1, 0, -1},
    {VRN_STATE_OPENED, VRN_CMD_PAUSE, 0, -1, 0, -1},
    {VRN_STATE_PAUSED, VRN_CMD_PAUSE, 0, -1, 0, -1},
    {VRN_STATE_ERROR, VRN_CMD_PAUSE, 0, -1, 0, -1},
    {VRN_STATE_BUFFERING, VRN_CMD_SEEK, 2, 0, OXA_CMD_SEEK, -1},
    {VRN_STATE_OPENED, VRN_CMD_SEEK, 2, 0, OXA_CMD_SEEK, -1},
    {VRN_STATE_PLAYING, VRN_CMD_SEEK, 2, 0, OXA_CMD_SEEK, -1},
    {VRN_STATE_PAUSED, VRN_CMD_SEEK, 2, 0, OXA_CMD_SEEK, -1},
    {VRN_STATE_LOADING, VRN_CMD_SEEK, 2, -1, 0, -1},
    {VRN_STATE_ERROR, VRN_CMD_SEEK, 2, -1, 0, -1},
    {VRN_STATE_CLOSING, VRN_CMD_SEEK, 2, -1, 0, -1},
    {VRN_STATE_PLAYING, VRN_CMD_NONE, 0, 0, 0, -1},
    {VRN_STATE_LOADING, VRN_CMD_NONE, 0, 0, 0, -1},
    {VRN_STATE_PLAYING, 77, 0, 0, 0, -1},
    {VRN_STATE_ERROR, -1, 0, 0, 0, -1},
};

// On an opened clip, the engine still (virtual time does not move while the table runs).
TEST(VrnCore, CommandsAreGatedByTheState) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  // The rows need a live engine object, since the queued command is read from it after each send.
  ASSERT_TRUE(host.open(p, &w, lumeo_test::media_clip("h264_aac.mp4")));
  for (const GateCase &c : kGates) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " command " << c.cmd);
    p->state = c.state;
    // No row expects LOADING here, so a PLAYING or PAUSED found afterwards must have been written
    // by the command.
    p->state_before_buffering = VRN_STATE_LOADING;
    // Clears what the previous row queued; otherwise a refused command would appear to have
    // reached the engine.
    forget_engine_command(p);
    EXPECT_EQ(c.result, vrn_send_cmd(p, c.cmd, eui_int_param(c.argument)));
    EXPECT_EQ(c.engine_command, last_engine_command(p));
    // A command does not change the state itself, even when accepted; the state follows later from
    // the engine's notification.
    EXPECT_EQ(c.state, p->state);
    if (c.before_buffering >= 0) {
      EXPECT_EQ(c.before_buffering, vrn_get_old_state(p));
    }
  }
  EXPECT_TRUE(host.close(p, &w));
}

// One engine notification with the player's state before it and everything it may change: state,
// events, error callback, the loaded flag and the state to return to after buffering.
struct MapCase {
  const char *name;
  int32 state;         // the player's state before
  int32 before_buffering;
  int32 old_engine, new_engine, code;
  int32 want_state;
  std::vector<int32> want_events;
  int32 want_error;    // 0: no error callback
  int32 want_loaded;
  int32 want_before_buffering;  // -1: not checked
};

// The new engine state decides what a code means. 515, 514 and 1 are ignored when the engine
// enters 15 but are errors on entering 4 or 5, even when it comes from 15. On entering 13, 519
// gives event 2 and leaves the state alone, while 518 is an error. An error sets state 5, sends
// event 0, reports the code and clears loaded. Without a code, only some engine states are passed
// on; 11, 13 and 15 change nothing.
const std::vector<MapCase> &map_cases() {
  static const std::vector<MapCase> cases = {
      {"seek_code_515_ignored", 3, 0, 4, 15, 515, 3, {}, 0, 1, -1},
      {"seek_code_514_ignored", 3, 0, 4, 15, 514, 3, {}, 0, 1, -1},
      {"seek_code_1_ignored", 3, 0, 4, 15, 1, 3, {}, 0, 1, -1},
      {"code_515_while_playing", 3, 0, 4, 4, 515, 5, {0}, 515, 0, -1},
      {"code_514_while_playing", 3, 0, 15, 4, 514, 5, {0}, 514, 0, -1},
      {"code_1_while_playing", 3, 0, 4, 5, 1, 5, {0}, 1, 0, -1},
      {"end_of_stream", 3, 0, 4, 13, 519, 3, {2}, 0, 1, -1},
      {"open_failed", 0, 0, 11, 13, 518, 5, {0}, 518, 0, -1},
      {"download_interrupted", 3, 0, 4, 4, 260, 5, {0}, 260, 0, -1},
      {"download_interrupted_while_opening", 0, 0, 11, 11, 260, 5, {0}, 260, 0, -1},
      {"playing", 2, 0, 3, 4, 0, 3, {0}, 0, 1, -1},
      {"paused", 3, 0, 4, 5, 0, 4, {0}, 0, 1, -1},
      {"closing", 3, 0, 4, 14, 0, 6, {0}, 0, 1, -1},
      {"buffering", 3, 0, 4, 12, 0, 1, {0}, 0, 1, 3},
      {"buffering_from_paused", 4, 0, 5, 12, 0, 1, {0}, 0, 1, 4},
      {"end_of_buffering_playing", 1, 3, 12, 4, 0, 3, {0}, 0, 1, -1},
      {"end_of_buffering_paused", 1, 4, 12, 5, 0, 4, {0}, 0, 1, -1},
      {"opening_nothing", 0, 0, 0, 11, 0, 0, {}, 0, 1, -1},
      {"stopped_nothing", 3, 0, 4, 13, 0, 3, {}, 0, 1, -1},
      {"seeking_nothing", 3, 0, 4, 15, 0, 3, {}, 0, 1, -1},
  };
  return cases;
}

// Global because the hook is a plain function pointer and can carry no state of its own.
std::vector<std::pair<int32, int32>> g_logo_calls;
int32 record_logo(VRN_PLAYER *, int32 width, int32 height) {
  g_logo_calls.push_back({width, height});
  return 0;
}

class VrnMapping : public ::testing::TestWithParam<MapCase> {};

// Feeds one row in from a foreign thread and checks that its effects appear only when the window's
// loop runs.
TEST_P(VrnMapping, EngineNotificationFromAWorkerThread) {
  const MapCase &c = GetParam();
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  p->state = c.state;
  p->state_before_buffering = c.before_buffering;
  // Starts at 1 so that the clearing done by an error can be seen; the rows without an error
  // expect it to stay 1.
  p->loaded = 1;
  // Joined at once, so the notification has been handed over before the next check and the two
  // threads do not touch the player at the same time.
  std::thread([&] { vrn_oxa_state_change_notify(c.old_engine, c.new_engine, p, c.code); }).join();
  // Nothing happens on the engine's thread: the window's event carries it.
  EXPECT_EQ(c.state, p->state);
  // The predicate is never true, so the loop runs for its whole time and a surplus event or error
  // would also be collected.
  host.run_until([] { return false; }, 1000);
  EXPECT_EQ(c.want_state, p->state);
  std::vector<int32> events;
  for (const auto &e : w.events) events.push_back(e.event);
  // Compares whole lists, so a doubled or reordered event fails as well as a missing one.
  EXPECT_EQ(c.want_events, events);
  EXPECT_EQ(c.want_error == 0 ? std::vector<int32>{} : std::vector<int32>{c.want_error}, w.errors);
  EXPECT_EQ(c.want_loaded, p->loaded);
  // Only the buffering rows check this: entering from state 3 must store 3, and from 4 must store
  // 4.
  if (c.want_before_buffering >= 0) {
    EXPECT_EQ(c.want_before_buffering, p->state_before_buffering);
  }
  // Set if a callback ran on another thread than the window's, which the hand-over is there to
  // prevent.
  EXPECT_FALSE(w.off_thread);
  EXPECT_TRUE(host.close(p, &w));
}

// Uses the row's name as the test name; googletest allows only letters, digits and underscores
// there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Table, VrnMapping, ::testing::ValuesIn(map_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VrnCore, OpenedPlacesThePictureAndCallsTheLogoHookOnce) {
  VrnHost host;
  VrnWatcher w;
  g_logo_calls.clear();
  // The hook is shared by the whole process and not kept per player, so it is taken out again
  // before the test ends.
  vrn_set_video_logo_hook(record_logo);
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  // 11 is the engine's opening state. Going from it to opened sets the player's opened flag, sends
  // one event and calls the logo hook.
  std::thread([&] { vrn_oxa_state_change_notify(11, OXA_STATE_OPENED, p, 0); }).join();
  host.run_until([] { return false; }, 1000);
  EXPECT_EQ(VRN_STATE_OPENED, p->state);
  EXPECT_EQ(1, p->opened);
  ASSERT_EQ(1u, w.events.size());
  EXPECT_EQ(VRN_STATE_OPENED, w.events[0].state);
  // No media: the engine answers no picture size.
  EXPECT_EQ((std::vector<std::pair<int32, int32>>{{0, 0}}), g_logo_calls);
  vrn_set_video_logo_hook(nullptr);
  EXPECT_TRUE(host.close(p, &w));
}

// Code 1 passes without effect. Code 2 reports an error and clears loaded but, unlike the engine
// errors in the mapping table, leaves the state at PLAYING and sends no event.
TEST(VrnCore, TransloadingCodeTwoIsAnError) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  p->state = VRN_STATE_PLAYING;
  p->loaded = 1;
  // Sent from a second thread like the state changes, so it also has to travel through the
  // window's loop.
  std::thread([&] { vrn_oxa_transloading_notify(1, p); }).join();
  host.run_until([] { return false; }, 1000);
  EXPECT_TRUE(w.errors.empty());
  EXPECT_EQ(1, p->loaded);
  std::thread([&] { vrn_oxa_transloading_notify(2, p); }).join();
  host.run_until([] { return false; }, 1000);
  EXPECT_EQ(std::vector<int32>{VRN_ERROR_TRANSLOADING}, w.errors);
  EXPECT_EQ(0, p->loaded);
  EXPECT_EQ(VRN_STATE_PLAYING, p->state);
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(host.close(p, &w));
}

TEST(VrnCore, ErrorMessages) {
  // Four codes have a message of their own; others, including 0, the end-of-stream code 519 and
  // -1, fall back to message 1.
  const std::pair<int32, int32> table[] = {{260, 5}, {518, 2}, {2050, 3}, {2561, 4}, {0, 1}, {519, 1}, {-1, 1}};
  for (const auto &[code, message] : table) EXPECT_EQ(message, vrn_get_error_msg(code)) << code;
}

// The volume outlives the player that set it: 40 given to the first one is what the second starts
// with, not 100.
TEST(VrnCore, VolumeIsKeptAcrossPlayersAndMuteKeepsIt) {
  VrnHost host;
  VrnWatcher w1, w2;
  VRN_PLAYER *p = host.create(&w1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(100, p->volume);
  EXPECT_EQ(0, vrn_send_cmd(p, VRN_CMD_VOLUME, eui_int_param(40)));
  EXPECT_TRUE(host.close(p, &w1));
  // The first player's engine must have finished before a second player is made.
  ASSERT_TRUE(host.settle_engine());
  p = host.create(&w2);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(40, p->volume);
  // The first pass has no audio output and the second has one; mute and volume must be accepted
  // and remembered in both.
  for (bool with_output : {false, true}) {
    if (with_output) vrn_audio_open_handler(p, nullptr);
    EXPECT_EQ(with_output, p->audio != nullptr);
    EXPECT_EQ(0, vrn_send_cmd(p, VRN_CMD_MUTE, eui_int_param(1)));
    EXPECT_EQ(1, p->muted);
    EXPECT_EQ(0, vrn_send_cmd(p, VRN_CMD_MUTE, eui_int_param(0)));
    EXPECT_EQ(0, p->muted);
    // Muting is kept apart from the level, so unmuting needs no volume stored elsewhere.
    EXPECT_EQ(40, p->volume);
    EXPECT_EQ(0, vrn_send_cmd(p, VRN_CMD_VOLUME, eui_int_param(40)));
  }
  vrn_audio_close_handler(p, nullptr);
  EXPECT_TRUE(host.close(p, &w2));
}

// A URL or name that fills its field leaves no terminator: refused before anything is copied.
TEST(VrnCore, LoadRequestsMustEndInsideTheirFields) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  auto *info = new VRN_LOAD_INFO{};
  struct Case {
    size_t url, name;
    int32 result;
  };
  // The URL field holds 1024 bytes and the name field 256. Each is filled to the brim alone and
  // then both together, so checking only one of them would fail a row.
  for (const Case &c : {Case{1024, 10, -1}, Case{10, 256, -1}, Case{1024, 256, -1}}) {
    memset(info, 0, sizeof *info);
    memset(info->url, '/', c.url);
    memset(info->name, 'n', c.name);
    // A state other than the initial LOADING, so a refused request that still reset the state
    // would be noticed.
    p->state = VRN_STATE_PAUSED;
    forget_engine_command(p);
    EXPECT_EQ(c.result, vrn_send_cmd(p, VRN_CMD_LOAD, info));
    EXPECT_EQ(VRN_STATE_PAUSED, p->state);
    EXPECT_EQ(0, last_engine_command(p));
    EXPECT_EQ(0, p->loaded);
    // The URL is still empty after each refusal, including the row where only the name is too
    // long, so both fields are checked before either is copied.
    EXPECT_EQ('\0', p->url[0]);
  }
  EXPECT_TRUE(w.events.empty());
  // 1023 and 255 bytes with their terminators load (a path that does not exist: open fails).
  memset(info, 0, sizeof *info);
  memset(info->url, '/', 1023);
  memset(info->name, 'n', 255);
  EXPECT_EQ(0, vrn_send_cmd(p, VRN_CMD_LOAD, info));
  EXPECT_EQ(OXA_CMD_LOAD, last_engine_command(p));
  // loaded is set as soon as the request is accepted, before the engine has opened anything, and
  // the failed open takes it back to 0 below.
  EXPECT_EQ(1, p->loaded);
  EXPECT_EQ(1023u, strlen(p->url));
  EXPECT_EQ(255u, strlen(p->name));
  // The failure comes through the window's loop, so the loop has to run until the error callback
  // has fired.
  EXPECT_TRUE(host.run_until([&] { return !w.errors.empty(); }));
  EXPECT_EQ(std::vector<int32>{518}, w.errors);
  EXPECT_EQ(VRN_STATE_ERROR, p->state);
  EXPECT_EQ(0, p->loaded);
  EXPECT_TRUE(host.close(p, &w));
  EXPECT_FALSE(w.off_thread);
  delete info;
}

// Null players get a fixed answer from each function: -1 where 0 means success, a null pointer
// where a pointer is returned, and 0 for the question whether subtitles exist.
TEST(VrnCore, NullPlayersAndRecords) {
  VRN_VIDEO_INFO info{};
  OXA_INNER_SUBTITLE_INFO sub{};
  EXPECT_EQ(nullptr, vrn_create_player(nullptr));
  EXPECT_EQ(-1, vrn_close_player(nullptr));
  EXPECT_EQ(-1, vrn_send_cmd(nullptr, VRN_CMD_PLAY, nullptr));
  EXPECT_EQ(-1, vrn_set_error_notify_callback(nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, vrn_set_event_notify_callback(nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, vrn_set_user_data(nullptr, nullptr));
  EXPECT_EQ(nullptr, vrn_get_user_data(nullptr));
  EXPECT_EQ(-1, vrn_get_state(nullptr));
  EXPECT_EQ(-1, vrn_get_old_state(nullptr));
  EXPECT_EQ(-1, vrn_get_video_info(nullptr, &info));
  EXPECT_EQ(-1, vrn_get_downloaded_keytimes_by_sec(nullptr, &info));
  EXPECT_EQ(nullptr, vrn_get_video_window(nullptr));
  EXPECT_EQ(-1, vrn_set_play_effect(nullptr, nullptr));
  EXPECT_EQ(0, vrn_get_inner_subtitle_exist(nullptr));
  EXPECT_EQ(-1, vrn_get_inner_subtitle_info(nullptr, &sub));
  // Returns nothing to compare; getting past the call is the test.
  vrn_oxa_state_change_notify(3, 4, nullptr, 0);
  vrn_oxa_transloading_notify(2, nullptr);
  EXPECT_EQ(-1, vrn_close_play_wnd(nullptr));
  EXPECT_EQ(nullptr, vrn_create_play_wnd(nullptr));
  // The render handlers without a player: the polling ones answer 0, the rest do nothing.
  OXA_RDR_TIME ts{55};
  OXA_RDR_AUDIO audio{nullptr, 0, 0, 7, 0, 7};
  EXPECT_EQ(0, vrn_audio_get_ts_handler(nullptr, &ts));
  EXPECT_EQ(0, ts.time);
  EXPECT_EQ(0, vrn_audio_get_frame_count_handler(nullptr, &audio));
  EXPECT_EQ(0, audio.queued);
  EXPECT_EQ(0, vrn_audio_get_play_state_handler(nullptr, &audio));
  EXPECT_EQ(0, audio.play_state);
  for (OXA_RENDER_CALLBACK h : {vrn_video_open_handler, vrn_video_close_handler, vrn_video_render_handler,
                                vrn_video_set_ps, vrn_audio_open_handler, vrn_audio_close_handler,
                                vrn_audio_render_handler, vrn_audio_flush_handler, vrn_audio_replay, vrn_audio_pause,
                                vrn_audio_set_ps, vrn_audio_get_ts_handler, vrn_audio_get_frame_count_handler,
                                vrn_audio_get_play_state_handler}) {
    // Here the record is null as well as the player, so a handler must look at both before it
    // reads or writes.
    EXPECT_EQ(0, h(nullptr, nullptr));
  }
}

TEST(VrnCore, AccessorsStoreAndRead) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  int token = 0;
  EXPECT_EQ(0, vrn_set_user_data(p, &token));
  EXPECT_EQ(&token, vrn_get_user_data(p));
  // A new player is in LOADING although nothing has been requested yet.
  EXPECT_EQ(VRN_STATE_LOADING, vrn_get_state(p));
  EXPECT_EQ(p->video_window, vrn_get_video_window(p));
  // The window carries its player as widget data, which is the way back from a window event to the
  // player.
  EXPECT_EQ(p, get_widget_data(p->video_window));
  EXPECT_EQ(0, vrn_get_inner_subtitle_exist(p));
  // shown starts at 1, so the 0 below was filled in. Without media the call still succeeds, unlike
  // the same call on a null player.
  OXA_INNER_SUBTITLE_INFO sub{1, nullptr};
  EXPECT_EQ(0, vrn_get_inner_subtitle_info(p, &sub));
  EXPECT_EQ(0, sub.shown);
  EXPECT_TRUE(host.close(p, &w));
}

// One heap block fails at each place of a create in turn, up to the window: whatever was made is
// undone (the engine object too, once the window cannot be made), and the next create and close
// work.
TEST(VrnCore, CreateWithoutMemoryUndoesWhatItMade) {
  VrnHost host;
  const SD_RECT rect{0, 0, 320, 240};
  bool engine_made = false;
  // Fails block 0, then 1, and so on, until a create got as far as the engine object before it
  // failed. Every n tried here must yield no player.
  for (int n = 0; !engine_made; n++) {
    // Keeps the loop from running forever if no failure ever falls after the engine object.
    ASSERT_LT(n, 1000) << "no block failed after the engine object was made";
    VRN_PLAYER *failed = nullptr;
    {
      // Lives only for the create: the clean-up and the healthy create below must get their
      // memory.
      lumeo_test::Faults faults;
      faults.fail_heap_block_at(n);
      failed = vrn_create_player(&rect);
    }
    ASSERT_EQ(nullptr, failed) << n;
    // Read before settle_engine(), which waits for the engine to go away; afterwards the count
    // would no longer show that one was made.
    engine_made = g_dec_task_is_running.load() == 1;
    EXPECT_TRUE(host.settle_engine()) << n;
    VrnWatcher w;
    VRN_PLAYER *p = host.create(&w);
    ASSERT_NE(nullptr, p) << n;
    // A full create and close after each failure shows that the failed one left nothing that
    // blocks the next.
    EXPECT_TRUE(host.close(p, &w)) << n;
  }
}

// A block failing after the window was made: the create either gives nothing, leaving nothing
// behind, or a player that opens a file and closes down whole.
TEST(VrnCore, CreateSurvivesALateBlockFailure) {
  VrnHost host;
  const SD_RECT rect{0, 0, 320, 240};
  const std::string clip = lumeo_test::media_clip("sync.mp4");
  ASSERT_FALSE(clip.empty());
  int first_late = 0;
  // Finds the first block whose failure comes after the engine object was made, as a starting
  // point. Earlier positions are covered by the previous test.
  for (;; first_late++) {
    lumeo_test::Faults faults;
    faults.fail_heap_block_at(first_late);
    VRN_PLAYER *made = vrn_create_player(&rect);
    ASSERT_EQ(nullptr, made) << first_late;
    // Leaves before settling, so the engine made in this round is waited for just after the loop.
    if (g_dec_task_is_running.load() == 1) break;
    ASSERT_TRUE(host.settle_engine());
  }
  ASSERT_TRUE(host.settle_engine());
  // Starts one past the found block, so the failure falls on the window or on something made after
  // it.
  for (int n = first_late + 1;; n++) {
    ASSERT_LT(n, first_late + 1000) << "the create never stopped asking for blocks";
    VRN_PLAYER *p = nullptr;
    VrnWatcher w;
    int asked = 0;
    {
      lumeo_test::Faults faults;
      faults.fail_heap_block_at(n);
      p = host.create(&w);
      // Must be read while the fault object still exists, and counts only the blocks asked for by
      // the create.
      asked = faults.heap_blocks_asked();
    }
    // Both outcomes are allowed. Without a player, only the engine has to wind down; with one, the
    // missing block must not stop it from opening a clip and closing.
    if (p == nullptr) {
      EXPECT_TRUE(host.settle_engine()) << n;
    } else {
      EXPECT_TRUE(host.open(p, &w, clip)) << n;
      EXPECT_TRUE(host.close(p, &w)) << n;
    }
    // Blocks are numbered from 0: a create that asked for 5 used 0 to 4, so with n = 5 nothing
    // failed and there is no later position to try.
    if (asked <= n) break;  // the create is past its last block
  }
}

// Calls the handlers directly in the order an engine would: video first, then audio without an
// output, with one, and after it is closed.
TEST(VrnPlayWindow, RenderHandlersDrivenWithRecords) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  VideoView *view = lumeo_test::video_view_of(p->video_window);
  const SD_RECT src{0, 0, 64, 48};
  // Gives the view a picture size before any frame arrives, since no media was opened to supply
  // one.
  set_window_video_rect(p->video_window, &p->video_rect, &src);
  OXA_RDR_FRAME none{nullptr, 0, {}, {}};
  // An empty record before the first frame has nothing to show: it is accepted, but no frame is
  // presented.
  EXPECT_EQ(0, vrn_video_render_handler(p, &none));
  EXPECT_EQ(0u, view->presented_frames());
  EXPECT_EQ(0, p->first_frame_shown);
  // 64 x 48 pixels of four bytes, 12288 bytes, matching the source rectangle set above.
  auto red = lumeo_test::solid_rgba(64, 48, 255, 0, 0);
  OXA_RDR_FRAME frame{reinterpret_cast<uint8 *>(red.data()), static_cast<int32>(red.size()), {}, {}};
  vrn_video_render_handler(p, &frame);
  EXPECT_EQ(1, p->first_frame_shown);
  const uint32 after_first = view->presented_frames();
  EXPECT_GE(after_first, 1u);
  // After a real frame the same empty record does present again, so the window can repeat its last
  // picture without new data.
  EXPECT_EQ(0, vrn_video_render_handler(p, &none));
  EXPECT_GT(view->presented_frames(), after_first);

  // Without an output: 15-17 and 21 do nothing, 14 is refused, 0 bytes never queued.
  OXA_RDR_SPEED speed{1.5f};
  EXPECT_EQ(0, vrn_audio_flush_handler(p, nullptr));
  EXPECT_EQ(0, vrn_audio_replay(p, nullptr));
  EXPECT_EQ(0, vrn_audio_pause(p, nullptr));
  EXPECT_EQ(0, vrn_audio_set_ps(p, &speed));
  std::vector<char> pcm(4096, 0);
  OXA_RDR_AUDIO chunk{reinterpret_cast<uint8 *>(pcm.data()), 0, 0, 0, 0, 0};
  EXPECT_EQ(0, vrn_audio_render_handler(p, &chunk));
  EXPECT_EQ(0, chunk.result);

  vrn_audio_open_handler(p, nullptr);
  ASSERT_NE(nullptr, p->audio);
  set_audio_service_samplerate(p->audio, 44100);
  set_audio_service_channels(p->audio, 2);
  // Kept to show that opening a second time leaves the existing output in place and does not
  // replace it.
  AUDIO_SERVICE *first = p->audio;
  vrn_audio_open_handler(p, nullptr);
  EXPECT_EQ(first, p->audio);
  // A chunk of 0 bytes is accepted but not queued, as the count of 0 shows.
  EXPECT_EQ(0, vrn_audio_render_handler(p, &chunk));
  // The -1 values must be overwritten by the handlers, so an answer of 0 cannot be left over from
  // the record.
  OXA_RDR_AUDIO count{nullptr, 0, 0, -1, 0, -1};
  vrn_audio_get_frame_count_handler(p, &count);
  EXPECT_EQ(0, count.queued);
  chunk.size = static_cast<int32>(pcm.size());
  chunk.time = 40000;
  EXPECT_EQ(0, vrn_audio_render_handler(p, &chunk));
  EXPECT_EQ(0, chunk.result);
  vrn_audio_get_frame_count_handler(p, &count);
  // One chunk counts as one, whatever its size in bytes.
  EXPECT_EQ(1, count.queued);
  vrn_audio_get_play_state_handler(p, &count);
  EXPECT_EQ(get_audio_service_play_state(p->audio), count.play_state);
  OXA_RDR_TIME ts{12345};
  vrn_audio_get_ts_handler(p, &ts);
  EXPECT_EQ(get_audio_service_ts(p->audio), ts.time);
  // Flushing drops what is queued but keeps the output, which is closed only further down.
  EXPECT_EQ(0, vrn_audio_flush_handler(p, nullptr));
  vrn_audio_get_frame_count_handler(p, &count);
  EXPECT_EQ(0, count.queued);
  vrn_audio_close_handler(p, nullptr);
  EXPECT_EQ(nullptr, p->audio);
  // Closing twice is allowed; the second call finds no output and leaves the pointer null.
  vrn_audio_close_handler(p, nullptr);
  EXPECT_EQ(nullptr, p->audio);
  OXA_RDR_TIME none_ts{12345};
  vrn_audio_get_ts_handler(p, &none_ts);
  // A player without an output answers -1, while a missing player answers 0 in the null test.
  EXPECT_EQ(-1, none_ts.time);
  EXPECT_TRUE(host.close(p, &w));
}

TEST(VrnPlayWindow, ClickGivesEventOne) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  EVENT *click = create_mouse_event(p->video_window, EVENT_CLICK, 0, 10, 10);
  // Posted and not delivered at once, so the click reaches the player only when the loop below
  // runs.
  ASSERT_EQ(0, post_event(click));
  host.run_until([&] { return !w.events.empty(); }, 1000000);
  ASSERT_EQ(1u, w.events.size());
  EXPECT_EQ(VRN_EVENT_CLICKED, w.events[0].event);
  EXPECT_TRUE(host.close(p, &w));
}

// Filled by the worker's callback and polled by the test, so the fields share one lock.
struct ThumbnailSeen {
  std::mutex lock;
  int32 flags = -1;
  int32 width = 0;
  bool done = false;
};

void on_thumbnail(void *user, OXA_GMT_RESULT *result) {
  auto *seen = static_cast<ThumbnailSeen *>(user);
  std::lock_guard<std::mutex> guard(seen->lock);
  seen->flags = result->flags;
  // The picture can be absent, for instance when no thumbnail was made; the width then stays 0 and
  // fails the check later.
  seen->width = result->picture ? result->picture->width : 0;
  // Set last and under the same lock, so whoever sees done also sees the width and flags of that
  // result.
  seen->done = true;
}

// The media-information forwards reach the one worker: refused without it, served with it.
TEST(VrnCore, MediaInformationForwards) {
  lumeo_test::TempDir dir;
  const std::string bmp = dir.file("clip_thumbnail.bmp");
  std::vector<uint8> pixels(4 * 4 * 4, 0x80);
  OXA_GMT_PICTURE picture{pixels.data(), 4, 4};
  const std::string clip = lumeo_test::media_clip("h264_aac.mp4");
  ThumbnailSeen seen;
  // The task points into clip and seen, so both have to outlive the worker's use of it. It asks
  // for a picture of at most 100 x 70.
  OXA_GMT_TASK task{const_cast<char *>(clip.c_str()), 1, 100, 70, on_thumbnail, &seen};
  // Before vrn_gmt_init() both calls are refused with a nonzero result and must not run the
  // callback.
  EXPECT_NE(0, vrn_gmt_add_task(&task));
  EXPECT_NE(0, vrn_gmt_save_picture(&picture, bmp.c_str()));
  ASSERT_EQ(0, vrn_gmt_init());
  ASSERT_EQ(0, vrn_gmt_add_task(&task));
  EXPECT_TRUE(lumeo_test::eventually([&] {
    std::lock_guard<std::mutex> guard(seen.lock);
    return seen.done;
  }));
  EXPECT_EQ(0, vrn_gmt_save_picture(&picture, bmp.c_str()));
  EXPECT_EQ(0, vrn_gmt_uninit());
  // The full width of 100 would need a height of 75, over the limit, so the height decides: 70 * 4
  // / 3 = 93.3, cut to 93.
  EXPECT_EQ(93, seen.width);  // 4:3 kept inside 100x70
  // 54 bytes of BMP headers plus 4 rows. Four pixels of 3 bytes make 12, already a multiple of 4,
  // so the rows need no padding and the file is 102 bytes.
  EXPECT_EQ(54u + 12u * 4u, lumeo_test::read_file(bmp).size());  // 24-bit rows of 12 bytes
}

}  // namespace
