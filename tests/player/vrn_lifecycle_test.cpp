// The handle's life in virtual time: closing at every stage, closing twice, a load into a loaded
// handle, one player at a time, the window's timer after the window is gone, and inner
// subtitles reaching the window's label at the timer's ticks.
#include "player/control/vrn_core.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "player/control/dec_obj_info.h"
#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/vrn_host.h"
#include "ui/video/video_view.h"

namespace {

using lumeo_test::VrnHost;
using lumeo_test::VrnWatcher;

// True means only that the load command was accepted. A path that does not exist still passes here
// and fails later through the ERROR state, so callers must wait for a state before relying on the
// file.
bool load(VRN_PLAYER *p, const std::string &path) {
  VRN_LOAD_INFO info{};
  // snprintf cuts a path longer than the field and still terminates it.
  snprintf(info.url, sizeof info.url, "%s", path.c_str());
  return vrn_send_cmd(p, VRN_CMD_LOAD, &info) == 0;
}

// Counting, rather than looking for a first match, lets the tests catch an event that is delivered
// twice.
int32 count(const VrnWatcher &w, int32 event) {
  int32 n = 0;
  for (const auto &e : w.events) n += e.event == event ? 1 : 0;
  return n;
}

// One player with the deterministic sink as its sound, so the engine's clock is its own.
struct Session {
  // If create() refuses, p stays null and the sink is left unattached, so each test asserts p
  // before using it. The sink goes in before any load.
  explicit Session(VrnHost *h) : host(h) {
    p = host->create(&w);
    if (p) sink.attach(p->engine);
  }
  // The predicate reads p->state on each check, so p must be non-null and its handle must not have
  // been destroyed yet.
  bool to_state(int32 state) {
    return host->run_until([&] { return p->state == state; });
  }
  VrnHost *host;
  VrnWatcher w;
  lumeo_test::FakeAudioSink sink;
  VRN_PLAYER *p = nullptr;
};

enum Stage { kLoading, kOpened, kBuffering, kSeeking, kPaused, kError, kEnded };

class VrnCloseAt : public ::testing::TestWithParam<Stage> {};

// The stages build on one another: seeking, paused and ended first pass through opened and
// playing, while loading and error skip the wait for opened. Whatever the stage, the checks after
// the close are the same.
TEST_P(VrnCloseAt, EndsWithEventThreeOnce) {
  VrnHost host;
  Session s(&host);
  ASSERT_NE(nullptr, s.p);
  VRN_PLAYER *p = s.p;
  const Stage stage = GetParam();
  ASSERT_TRUE(load(p, stage == kError ? std::string("/nonexistent/clip.mp4") : lumeo_test::media_clip("h264_aac.mp4")));
  if (stage != kLoading && stage != kError) {
    ASSERT_TRUE(s.to_state(VRN_STATE_OPENED));
  }
  if (stage == kBuffering) {
    // The change is reported by hand from a second thread. Joining it at once means the call has
    // returned before the wait for BUFFERING begins.
    std::thread([&] { vrn_oxa_state_change_notify(OXA_STATE_PLAYING, OXA_STATE_BUFFERING, p, 0); }).join();
    ASSERT_TRUE(s.to_state(VRN_STATE_BUFFERING));
  }
  if (stage == kSeeking || stage == kPaused || stage == kEnded) {
    ASSERT_EQ(0, vrn_send_cmd(p, VRN_CMD_PLAY, nullptr));
    ASSERT_TRUE(s.to_state(VRN_STATE_PLAYING));
  }
  if (stage == kSeeking) {
    // Nothing waits for the seek to complete, so the close below follows directly on the command.
    ASSERT_EQ(0, vrn_send_cmd(p, VRN_CMD_SEEK, eui_int_param(2)));
  }
  if (stage == kPaused) {
    ASSERT_EQ(0, vrn_send_cmd(p, VRN_CMD_PAUSE, nullptr));
    ASSERT_TRUE(s.to_state(VRN_STATE_PAUSED));
  }
  if (stage == kError) {
    ASSERT_TRUE(s.to_state(VRN_STATE_ERROR));
    // Comparing the whole vector also fails if the same error is reported twice.
    EXPECT_EQ(std::vector<int32>{518}, s.w.errors);
  }
  if (stage == kEnded) {
    // Reaching the end does not change the state, which remains PLAYING, so the wait has to be on
    // the event.
    ASSERT_TRUE(host.run_until([&] { return count(s.w, VRN_EVENT_FINISHED) > 0; }));
    EXPECT_EQ(1, count(s.w, VRN_EVENT_FINISHED));
    EXPECT_EQ(VRN_STATE_PLAYING, p->state);
  }
  EXPECT_EQ(0, vrn_close_player(p));
  // The engine id is already zero when the close returns. p is read here because the host has not
  // run again yet; after event 3 only the watcher is consulted.
  EXPECT_EQ(0, p->engine.load());
  EXPECT_TRUE(host.run_until([&] { return s.w.destroyed; }));
  EXPECT_EQ(1, count(s.w, VRN_EVENT_DESTROYED));
  // Event 3 must also be the last one: anything delivered after it would refer to a handle that
  // has ended.
  EXPECT_EQ(VRN_EVENT_DESTROYED, s.w.events.back().event);
  EXPECT_EQ(VRN_STATE_CLOSING, s.w.events.back().state);
  EXPECT_FALSE(s.w.off_thread);
}

// A new Stage value runs only once it is listed here.
INSTANTIATE_TEST_SUITE_P(Stages, VrnCloseAt,
                         ::testing::Values(kLoading, kOpened, kBuffering, kSeeking, kPaused, kError, kEnded));

TEST(VrnLifecycle, CloseTwiceBeforeEventThree) {
  VrnHost host;
  Session s(&host);
  ASSERT_NE(nullptr, s.p);
  ASSERT_TRUE(load(s.p, lumeo_test::media_clip("h264_aac.mp4")));
  ASSERT_TRUE(s.to_state(VRN_STATE_OPENED));
  EXPECT_EQ(0, vrn_close_player(s.p));
  // The host has not run between the two calls, so the second finds the close still pending. It
  // also returns 0 and must not add another event 3.
  EXPECT_EQ(0, vrn_close_player(s.p));
  EXPECT_TRUE(host.run_until([&] { return s.w.destroyed; }));
  EXPECT_EQ(1, count(s.w, VRN_EVENT_DESTROYED));
}

// The handle closes itself and ends with event 3; the second URL is kept but never played.
TEST(VrnLifecycle, LoadIntoALoadedHandleOnlyClosesIt) {
  VrnHost host;
  Session s(&host);
  ASSERT_NE(nullptr, s.p);
  ASSERT_TRUE(load(s.p, lumeo_test::media_clip("h264_aac.mp4")));
  ASSERT_TRUE(s.to_state(VRN_STATE_OPENED));
  // Marks where the events of the first load end, so that only those caused by the second load are
  // compared.
  const size_t before = s.w.events.size();
  const std::string second = lumeo_test::media_clip("sync.mp4");
  // The command still reports success, and by the time it returns the new URL is stored and
  // closing is set.
  EXPECT_TRUE(load(s.p, second));
  EXPECT_EQ(second, std::string(s.p->url));
  EXPECT_EQ(1, s.p->closing);
  EXPECT_TRUE(host.run_until([&] { return s.w.destroyed; }));
  std::vector<std::pair<int32, int32>> after;
  for (size_t i = before; i < s.w.events.size(); ++i) after.push_back({s.w.events[i].event, s.w.events[i].state});
  // The pairs are (event, state): the change to CLOSING, then the destroyed event, with no opened
  // or error event for the second URL.
  EXPECT_EQ((std::vector<std::pair<int32, int32>>{{0, 6}, {3, 6}}), after);
}

TEST(VrnLifecycle, OnePlayerAtATime) {
  VrnHost host;
  VrnWatcher w1, w2;
  VRN_PLAYER *first = host.create(&w1);
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(host.open(first, &w1, lumeo_test::media_clip("h264_aac.mp4")));
  vrn_close_player(first);
  // The engine has not run since: its object still closes.
  EXPECT_EQ(nullptr, host.create(&w2));
  // Event 3 alone is not enough to wait for: the engine's running count must also fall to zero
  // before another player is created.
  ASSERT_TRUE(host.run_until([&] { return w1.destroyed && g_dec_task_is_running.load() == 0; }));
  VRN_PLAYER *second = host.create(&w2);
  ASSERT_NE(nullptr, second);
  EXPECT_TRUE(host.close(second, &w2));
}

TEST(VrnLifecycle, TimerTicksAfterTheWindowIsGoneDeliverNothing) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  // Taken while the player exists, so that the check after the close can show exactly one timer
  // gone.
  const int32 timers = host.video.d->timerCount();
  EXPECT_GE(timers, 1);
  ASSERT_TRUE(host.close(p, &w));
  EXPECT_EQ(timers - 1, host.video.d->timerCount());
  const size_t seen = w.events.size();
  // 2000 ms would span four 500 ms ticks, and the pump then delivers anything they had queued.
  host_advance(2000);
  lumeo_test::pump();
  EXPECT_EQ(seen, w.events.size());
}

// Each inner cue reaches the label at the first 500 ms tick after its start, and stays until the
// next replaces it (inner items carry no end time). Engine and host clocks move in lockstep.
TEST(VrnSubtitles, InnerCuesReachTheLabelAtTheFirstTickAfterTheirStart) {
  VrnHost host;
  Session s(&host);
  VRN_PLAYER *p = s.p;
  ASSERT_NE(nullptr, p);
  // The rectangle, 300 wide and 36 high, and the font are set before the load, so they are in
  // place before any cue is shown.
  p->subtitle_left = 10;
  p->subtitle_top = 200;
  p->subtitle_right = 310;
  p->subtitle_bottom = 236;
  p->font_type = 0;
  p->font_size = 16;
  p->font_color = 0xFFFFFFFFu;
  ASSERT_TRUE(load(p, lumeo_test::media_clip("surround.mkv")));
  ASSERT_TRUE(s.to_state(VRN_STATE_OPENED));
  ASSERT_EQ(1, vrn_get_inner_subtitle_exist(p));
  ASSERT_EQ(0, vrn_send_cmd(p, VRN_CMD_PLAY, nullptr));
  ASSERT_TRUE(s.to_state(VRN_STATE_PLAYING));
  VideoView *view = lumeo_test::video_view_of(p->video_window);
  DEC_OBJ_INFO *obj = oxa_obj_find(p->engine);
  struct Tick {
    int64 position_ms;
    std::string text;
  };
  std::vector<Tick> ticks;
  HOST_VIEW *label = nullptr;
  bool same_label = true;
  // Each round first runs the engine for 500000 microseconds, then notes the playing position, and
  // only then moves the host clock 500 ms to fire the tick. Sampling after the tick would not tell
  // which position the label's text was chosen for.
  for (int32 i = 0; i < 6; ++i) {
    const int64 target = host.clock->now() + 500000;
    ASSERT_TRUE(host.run_until([&] { return host.clock->now() >= target; }));
    // Both clock values are in microseconds; the division gives the milliseconds in which the cue
    // starts are written.
    const int64 position = (oxa_get_time_in_microsecond() - obj->clock_base.load()) / 1000;
    host_advance(500);
    ticks.push_back({position, view->subtitle_text()});
    // The label may not exist during the early ticks. Once seen, it must remain the same view,
    // with its text replaced rather than a new label made for each cue.
    if (view->subtitle_label_view() != nullptr) {
      if (label != nullptr && label != view->subtitle_label_view()) same_label = false;
      label = view->subtitle_label_view();
    }
  }
  EXPECT_TRUE(same_label);
  EXPECT_EQ(1, p->subtitle_window_created);
  const std::pair<int64, const char *> cues[] = {{500, "First cue"}, {2000, "Second cue"}};
  for (const auto &[start, text] : cues) {
    // Starting from ticks.size() means "not found", which the assertion below turns into a
    // failure. With ticks at 510, 1010, 1510 and 2010 ms, the cue at 500 belongs to index 0 and
    // the cue at 2000 to index 3, so index 2 must not show it yet.
    size_t first = ticks.size();
    for (size_t i = 0; i < ticks.size(); ++i) {
      if (ticks[i].position_ms >= start) {
        first = i;
        break;
      }
    }
    ASSERT_LT(first, ticks.size()) << text;
    EXPECT_EQ(text, ticks[first].text) << "tick at " << ticks[first].position_ms << " ms";
    if (first > 0) {
      EXPECT_NE(text, ticks[first - 1].text);
    }
  }
  EXPECT_TRUE(host.close(p, &s.w));
}

}  // namespace
