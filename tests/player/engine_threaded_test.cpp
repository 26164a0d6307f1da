// Whole objects: load, play, seek and close a real clip through the render callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "player/control/oxa_player.h"
#include "support/media_maker.h"
#include "support/player/reporter_double.h"
#include "support/temp_dir.h"

namespace {

struct Transition {
  int32 old_state, new_state, code;
};

// Records states and answers the audio callbacks as an output that plays each chunk at once.
struct Recorder {
  // Guards states, picture_at_end, held and gate_open. The two atomics are written by audio and
  // frame callbacks that do not take it.
  std::mutex lock;
  std::vector<Transition> states;
  // Stays -1 until the first chunk arrives; on_ts hands it to the engine as the sound's time.
  std::atomic<int64> last_pcm_time{-1};
  std::atomic<int32> frames{0};
  int32 handle = 0;
  int64 picture_at_end = -1;
  // While set, the engine thread waits inside this state's callback until the test opens the gate.
  int32 hold_in = -1;
  bool held = false;
  bool gate_open = false;
  std::condition_variable gate;
};

// Records each transition before any waiting, so a test can see the state the engine is held in.
// Waiting on the gate gives up the lock, which keeps wait_for and new_states usable meanwhile.
void on_state(int32 old_state, int32 new_state, void *user, int32 code) {
  Recorder *r = static_cast<Recorder *>(user);
  std::unique_lock<std::mutex> guard(r->lock);
  r->states.push_back({old_state, new_state, code});
  // Sent before held is set, yet a waiting test cannot miss it: it gets the lock only when this
  // callback waits or returns, and by then held is up to date.
  r->gate.notify_all();
  if (new_state == OXA_STATE_STOPPED && oxa_obj_find(r->handle))
    r->picture_at_end = oxa_obj_find(r->handle)->picture_time.load();
  if (new_state == r->hold_in) {
    r->held = true;
    r->gate.wait(guard, [r] { return r->gate_open; });
  }
}

int32 on_render(void *user, void *argument) {
  Recorder *r = static_cast<Recorder *>(user);
  (void)argument;
  return r ? 0 : 1;
}

int32 on_frame(void *user, void *argument) {
  OXA_RDR_FRAME *f = static_cast<OXA_RDR_FRAME *>(argument);
  if (f->buffer) static_cast<Recorder *>(user)->frames++;
  return 0;
}

int32 on_pcm(void *user, void *argument) {
  static_cast<Recorder *>(user)->last_pcm_time.store(static_cast<OXA_RDR_AUDIO *>(argument)->time);
  return 0;
}

int32 on_ts(void *user, void *argument) {
  static_cast<OXA_RDR_TIME *>(argument)->time = static_cast<Recorder *>(user)->last_pcm_time.load();
  return 0;
}

// Creation fails while an earlier object is alive, so it is tried again with a sleep between. The
// callbacks are set here, before load, so that no state change goes unrecorded.
int32 create(Recorder *r) {
  int32 handle = 0;
  for (int i = 0; i < 500 && oxa_obj_creat(&handle) != 0; i++) oxa_sleep(10000);
  EXPECT_NE(handle, 0);
  // Must be set before the state callbacks, because on_state looks the object up by it.
  r->handle = handle;
  for (int32 s = 0; s < 20; s++) oxa_obj_set_state_change_callback_function(handle, s, on_state, r);
  for (int32 id : {12, 13, 15, 16, 17, 19, 20, 21, 6}) oxa_obj_set_render_callback_function(handle, id, on_render, r);
  oxa_obj_set_render_callback_function(handle, OXA_RDR_VIDEO_FRAME, on_frame, r);
  oxa_obj_set_render_callback_function(handle, OXA_RDR_AUDIO_PCM, on_pcm, r);
  oxa_obj_set_render_callback_function(handle, OXA_RDR_AUDIO_TS, on_ts, r);
  return handle;
}

// Searches the whole history, so a state already passed counts at once, and a second visit to the
// same state cannot be waited for. The lock is released before each sleep to let the callbacks
// record.
bool wait_for(Recorder *r, int32 state) {
  for (int i = 0; i < 3000; i++) {
    {
      std::lock_guard<std::mutex> guard(r->lock);
      for (const Transition &t : r->states)
        if (t.new_state == state) return true;
    }
    oxa_sleep(10000);
  }
  return false;
}

// Waits for the decoding task as well as the closed state, because the callbacks hold a pointer to
// a Recorder on the test's stack. The ASSERT leaves only this helper, not the test.
void close_and_wait(int32 handle, Recorder *r) {
  EXPECT_EQ(oxa_obj_close(handle), 0);
  ASSERT_TRUE(wait_for(r, OXA_STATE_CLOSED));
  while (g_dec_task_is_running.load()) oxa_sleep(1000);
}

std::vector<int32> new_states(Recorder *r) {
  std::lock_guard<std::mutex> guard(r->lock);
  std::vector<int32> out;
  for (const Transition &t : r->states) out.push_back(t.new_state);
  return out;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(oxa_obj_init("/tmp"), 0);
    // The report count is checked exactly, so reports left by earlier tests must go first.
    lumeo_test::clear_reported_actions();
  }
  void TearDown() override { oxa_obj_uninit(); }
};

TEST_F(Engine, FailedOpensReportOnceAndClose) {
  lumeo_test::TempDir dir;
  std::string empty = dir.path() + "/empty.mp4";
  FILE *f = fopen(empty.c_str(), "we");
  fclose(f);
  for (const std::string &path : {empty, dir.path() + "/missing.mkv"}) {
    Recorder r;
    int32 handle = create(&r);
    ASSERT_EQ(oxa_obj_load(handle, path.c_str()), 0);
    ASSERT_TRUE(wait_for(&r, OXA_STATE_STOPPED));
    close_and_wait(handle, &r);
    EXPECT_EQ(new_states(&r), (std::vector<int32>{11, 13, 14, 16})) << path;
    // The second state, 13, carries the reason for the stop.
    EXPECT_EQ(r.states[1].code, OXA_CODE_OPEN_FAILED);
  }
  auto reports = lumeo_test::reported_actions();
  ASSERT_EQ(reports.size(), 4u);  // one per failed open, one per close
  for (const auto &rep : reports) {
    EXPECT_EQ(rep.subtype, 888);
    EXPECT_EQ(rep.action, 10);
    ASSERT_EQ(rep.data.size(), 68u);
  }
  // The code is stored low byte first: 518 is 6 in byte 16 and 2 in byte 17.
  EXPECT_EQ(reports[0].data[16] | reports[0].data[17] << 8, 518);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(reports[0].data.data() + 4)), "mp4");
}

// A URL of 1024 characters is refused by load itself, so no opening state is reported and only the
// two closing ones follow. The refused object still takes up the engine: a second create fails and
// leaves its handle at 0 until the first is closed.
TEST_F(Engine, OverlongUrlIsRefused) {
  Recorder r;
  int32 handle = create(&r);
  std::string url(1024, 'a');
  EXPECT_EQ(oxa_obj_load(handle, url.c_str()), 1);
  int32 second = 0;
  EXPECT_EQ(oxa_obj_creat(&second), 1);
  EXPECT_EQ(second, 0);
  close_and_wait(handle, &r);
  EXPECT_EQ(new_states(&r), (std::vector<int32>{14, 16}));
  int32 next = create(&r);
  EXPECT_NE(next, handle);
  close_and_wait(next, &r);
}

TEST_F(Engine, ClipsPlayToTheirEnd) {
  for (const char *name : {"video_only.mp4", "tone.mp3", "h264_aac.mp4"}) {
    std::string path = lumeo_test::media_clip(name);
    ASSERT_FALSE(path.empty());
    Recorder r;
    int32 handle = create(&r);
    ASSERT_EQ(oxa_obj_load(handle, path.c_str()), 0);
    ASSERT_TRUE(wait_for(&r, OXA_STATE_OPENED));
    ASSERT_EQ(oxa_obj_play(handle), 0);
    ASSERT_TRUE(wait_for(&r, OXA_STATE_STOPPED)) << name;
    close_and_wait(handle, &r);
    // The same eight states are expected whether the clip has only pictures, only sound or both.
    // The sixth, 13, carries the end-of-stream code.
    EXPECT_EQ(new_states(&r), (std::vector<int32>{11, 3, 4, 12, 4, 13, 14, 16})) << name;
    EXPECT_EQ(r.states[5].code, OXA_CODE_END_OF_STREAM) << name;
    if (std::string(name) == "video_only.mp4") {
      // The decoder holds its reordered B-pictures until drained; the clip's last one (1.96 s) is shown.
      EXPECT_EQ(r.picture_at_end, 1960000) << "the last picture is shown before the end";
    }
  }
}

TEST_F(Engine, BackToBackSeeksCollapse) {
  std::string path = lumeo_test::media_clip("h264_aac.mp4");
  Recorder r;
  // Set before load, since the engine thread reads it in the first state callback.
  r.hold_in = OXA_STATE_OPENED;
  int32 handle = create(&r);
  ASSERT_EQ(oxa_obj_load(handle, path.c_str()), 0);
  {
    // The engine thread is held in its "opened" report, so all three seeks are queued before it looks.
    std::unique_lock<std::mutex> guard(r.lock);
    // Also wakes on a stop, so a clip that fails to open ends the test instead of leaving it
    // waiting.
    r.gate.wait(guard, [&r] { return r.held || (!r.states.empty() && r.states.back().new_state == OXA_STATE_STOPPED); });
    ASSERT_TRUE(r.held) << "the clip did not open";
  }
  oxa_obj_seek(handle, 1);
  oxa_obj_seek(handle, -3);
  oxa_obj_seek(handle, 2);
  {
    // Changed under the lock so that it cannot fall between the engine thread's check of gate_open
    // and its sleep, which would lose the wake-up.
    std::lock_guard<std::mutex> guard(r.lock);
    r.gate_open = true;
  }
  r.gate.notify_all();
  int64 pos = 0;
  ASSERT_EQ(oxa_obj_get_play_pos_by_second(handle, &pos), 0);
  // The position answers with the last target at once; the test does not wait for the seek to be
  // carried out.
  EXPECT_EQ(pos, 2);
  ASSERT_TRUE(wait_for(&r, OXA_STATE_STOPPED));
  DEC_OBJ_INFO *obj = oxa_obj_find(handle);
  // All three requests count as taken although only one seeking state is reported.
  EXPECT_EQ(obj->seeks_taken.load(), obj->seeks_requested.load());
  close_and_wait(handle, &r);
  auto states = new_states(&r);
  EXPECT_EQ(std::count(states.begin(), states.end(), OXA_STATE_SEEKING), 1);
}

}  // namespace
