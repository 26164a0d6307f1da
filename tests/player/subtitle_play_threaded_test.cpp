// External subtitles through vrn_* on the headless host: a file beside the clip is matched,
// loaded and shown by the play window's timer at the picture time; a close ends matching and
// loading however far they got.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "player/control/oxa_player.h"
#include "player/subtitle/oxa_socket.h"
#include "player/control/vrn_core.h"
#include "player/control/vrn_play_wnd.h"
#include "support/dns_guard.h"
#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/vrn_host.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "ui/event/eui_event.h"
#include "ui/video/video_view.h"

// The race finder's suppressions for the uninstrumented libraries are in playback_threaded_test.cpp.

// Its own namespace: the tests of a folder are compiled together.
namespace subtitle_play_threaded_test {

namespace {

using lumeo_test::VrnHost;
using lumeo_test::VrnWatcher;

// Times are in microseconds, the unit of the engine's picture time, so they compare without
// conversion.
struct Cue {
  int64 start_us, end_us;
  const char *text;
};
// The same cues as kSrt, written a second time: 600000 here is 00:00:00,600 there. The two have to
// be changed together, because the expected text is taken from this table.
constexpr Cue kCues[] = {{600000, 1400000, "first cue"}, {1800000, 2600000, "second cue"}, {2900000, 3700000, "third cue"}};
constexpr char kSrt[] =
    "1\n00:00:00,600 --> 00:00:01,400\nfirst cue\n\n"
    "2\n00:00:01,800 --> 00:00:02,600\nsecond cue\n\n"
    "3\n00:00:02,900 --> 00:00:03,700\nthird cue\n\n";

// The start values cannot come from a real answer: 99 means no load has ended and -1 that no match
// has been reported. They are atomic because the callbacks run on other threads.
std::atomic<int32> g_load_result{99};
std::atomic<int32> g_local_count{-1};
std::atomic<int32> g_match_calls{0};

void _loaded(void *, int32 result, const char *) { g_load_result = result; }

// As the play window does: the first local file is loaded from the matching thread.
void _matched(OXA_SUBTITLE_MATCH *m) {
  ++g_match_calls;
  // The count is stored before the load is started, so a test that has seen the load result can
  // also read it.
  g_local_count = m->local_count;
  if (m->local_count > 0 && m->online_count == 0)
    vrn_start_subtitle(static_cast<VRN_PLAYER *>(m->user), OXA_SUBTITLE_LOCAL_FILE, m->local[0], _loaded);
}

// Start and end both belong to the cue, as in the lookup itself; between cues the answer is an
// empty string, which is what the view should show.
std::string _expected(int64 picture_us) {
  for (const Cue &c : kCues)
    if (c.start_us <= picture_us && picture_us <= c.end_us) return c.text;
  return "";
}

// The globals are shared by the tests here, so a result left by one would end the next one's wait
// too early.
void _reset() {
  g_load_result = 99;
  g_local_count = -1;
  g_match_calls = 0;
}

TEST(SubtitlePlay, FileBesideTheClipIsShownAtItsCuesAndAgainAfterASeekBack) {
  _reset();
  VrnHost host;
  lumeo_test::TempDir dir;
  const std::string clip = lumeo_test::media_clip("vrn_main.mp4");
  ASSERT_FALSE(clip.empty());
  const std::string path = dir.file("clip.mp4");
  // The link puts the clip in a folder where clip.srt is the only subtitle, so exactly one local
  // file is found.
  ASSERT_EQ(0, symlink(clip.c_str(), path.c_str()));
  dir.write("clip.srt", kSrt);
  oxa_set_home_dir((dir.path() + "/").c_str());

  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  lumeo_test::FakeAudioSink sink;
  sink.attach(p->engine);
  ASSERT_TRUE(host.open(p, &w, path));
  EXPECT_EQ(1, vrn_find_match_file(p, _matched));
  // Playback starts only after the subtitle is loaded; otherwise early ticks would find no text
  // where the first cue is expected.
  ASSERT_TRUE(host.run_until([] { return g_load_result.load() != 99; }));
  EXPECT_EQ(g_load_result.load(), 0);
  EXPECT_EQ(g_local_count.load(), 1);
  p->subtitle_available = 1;
  ASSERT_EQ(0, vrn_send_cmd(p, VRN_CMD_PLAY, nullptr));

  DEC_OBJ_INFO *obj = oxa_obj_find(p->engine);
  ASSERT_NE(obj, nullptr);
  VideoView *view = lumeo_test::video_view_of(p->video_window);
  std::vector<std::string> shown;
  bool seeked = false, again = false;
  int64 next_tick = host.clock->now();
  // Plays the part of the window's timer: it does nothing until a period of the host's clock has
  // passed, then calls the timer handler once. The picture time is read just before that call, so
  // the text is judged against the picture it was chosen for.
  auto tick = [&] {
    if (host.clock->now() < next_tick) return false;
    next_tick += VRN_PLAY_WND_TIMER_MS * 1000;
    const int64 picture = obj->picture_time.load();
    vrn_player_subtitle_wnd_time_process(p->video_window, EVENT_TIMER, eui_int_param(VRN_PLAY_WND_TIMER), nullptr);
    const std::string text = view->subtitle_text();
    EXPECT_EQ(text, _expected(picture)) << "picture time " << picture << (seeked ? " after the seek" : "");
    // Only a change to another text is recorded and blanks are passed over, so each showing counts
    // once however many ticks it lasts.
    if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
    if (seeked && text == kCues[0].text) again = true;
    // The third cue triggers a single seek to 0, and the run ends when the first cue is seen
    // again. That is why "first cue" closes the expected list.
    if (!seeked && text == kCues[2].text) {
      vrn_send_cmd(p, VRN_CMD_SEEK, eui_int_param(0));
      seeked = true;
    }
    return again;
  };
  ASSERT_TRUE(host.run_until(tick, 20000000));
  EXPECT_EQ(shown, (std::vector<std::string>{"first cue", "second cue", "third cue", "first cue"}));
  EXPECT_EQ(g_match_calls.load(), 2);
  EXPECT_TRUE(host.close(p, &w));
  oxa_set_home_dir(nullptr);
}

// The engine's threads in real time: a refused search service keeps the request looping, and
// only the close's cancel ends it.
class SubtitleClose : public ::testing::Test {
 protected:
  void SetUp() override {
    _reset();
    oxa_socket_reset_cache();
    oxa_socket_set_resolver(lumeo_test::resolve_local_names_only);
    // Nothing listens on a port that was just picked as free, so each connection is refused at
    // once.
    oxa_subtitle_set_search_service("127.0.0.1", lumeo_test::pick_free_port());
    clip_ = lumeo_test::media_clip("vrn_main.mp4");
    ASSERT_FALSE(clip_.empty());
  }
  void TearDown() override {
    oxa_subtitle_set_search_service(nullptr, OXA_SUBTITLE_SEARCH_PORT);
    oxa_socket_reset_cache();
    // The local-only resolver is set again rather than removed, so tests that run later still
    // cannot reach a nameserver.
    oxa_socket_set_resolver(lumeo_test::resolve_local_names_only);
  }
  std::string clip_;
};

TEST_F(SubtitleClose, CloseWhileMatchingAgainstARefusedPort) {
  VrnHost host(false);
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  ASSERT_TRUE(host.open(p, &w, clip_));
  vrn_find_match_file(p, _matched);
  // One busy slot shows that the search request is really running, so the close below has
  // something to cancel.
  ASSERT_TRUE(host.run_until([] { return oxa_socket_busy_slots() == 1; }));
  EXPECT_TRUE(host.close(p, &w));
  EXPECT_TRUE(host.settle_engine());
  EXPECT_EQ(oxa_socket_busy_slots(), 0);
  EXPECT_EQ(g_match_calls.load(), 1);  // the local answer only
}

// There is no wait between starting the match and closing, so the close may come before, during or
// after the start of the request. Five rounds on one host, each with a new player, give different
// timings a chance, and a slot left busy by one round would show at once.
TEST_F(SubtitleClose, CloseRacedAgainstTheRequestStarting) {
  VrnHost host(false);
  for (int32 round = 0; round < 5; ++round) {
    VrnWatcher w;
    VRN_PLAYER *p = host.create(&w);
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(host.open(p, &w, clip_));
    vrn_find_match_file(p, _matched);
    EXPECT_TRUE(host.close(p, &w)) << round;
    EXPECT_TRUE(host.settle_engine()) << round;
    EXPECT_EQ(oxa_socket_busy_slots(), 0) << round;
  }
}

}  // namespace

}  // namespace subtitle_play_threaded_test
