// Whole objects in virtual time: a fake audio sink is the clock, a frame recorder reads the frame
// numbers the sync clips carry, and every timing is the engine's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "player/base/oxa_base.h"
#include "player/control/dec_obj_info.h"
#include "player/decode/dec_proxy.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/control/oxa_player.h"
#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/frame_recorder.h"
#include "support/player/playback_session.h"
#include "support/player/reporter_double.h"
#include "support/player/virtual_playback.h"
#include "support/temp_dir.h"
#include "support/tsan_suppressions.h"

// One definition serves the whole threaded player binary.
extern "C" const char *__tsan_default_suppressions() {
  // The macros must expand to string literals: standing side by side they are joined into one
  // string at compile time. The sanitizer's runtime finds this function by its C name, hence the
  // extern "C".
  return LUMEO_TSAN_FFMPEG LUMEO_TSAN_MESA LUMEO_TSAN_OPENAL;
}

namespace {

using lumeo_test::FakeAudioSink;
using lumeo_test::FrameRecorder;
using lumeo_test::StateLog;
using lumeo_test::VirtualPlayback;
using lumeo_test::clip;
using lumeo_test::expect_in_window;
using lumeo_test::expect_increasing;
using lumeo_test::key_at_or_before;
using lumeo_test::keyframes;
using lumeo_test::kSecond;
using lumeo_test::Session;
using lumeo_test::sync_errors;

// Gives each test a fresh virtual clock and an initialised engine. The clock is a member, so it is
// built before SetUp and destroyed after TearDown. Sessions are locals of the test body and are
// therefore gone before oxa_obj_uninit runs; keep new sessions out of the fixture's members, or
// that order is lost.
class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(oxa_obj_init("/tmp"), 0);
    // Several tests compare the exact number of reports, such as eight after eight closes, so
    // whatever an earlier test left in the recorder has to go first.
    lumeo_test::clear_reported_actions();
  }
  void TearDown() override { oxa_obj_uninit(); }
  VirtualPlayback clock;
};

// Plays whole clips from open to close and checks the states, the picture order and the distance
// between picture and sound. The double-speed case also checks that the sound really runs twice as
// fast and that the sink was reopened for it.
TEST_F(Playback, PicturesFollowTheSoundWithinTheWindow) {
  struct Case {
    const char *clip;
    float speed;
  };
  for (const Case &c : {Case{"sync.mp4", 1.0f}, Case{"sync.mkv", 1.0f}, Case{"sync.avi", 1.0f},
                        Case{"sync.mp4", 2.0f}}) {
    std::string what = std::string(c.clip) + " x" + std::to_string(c.speed);
    VRN_PLAY_EFFECT effect = {0.5f, 0.5f, 0.5f, c.speed};
    // The effect takes no object handle, so each case sets its own speed before opening instead of
    // inheriting the one of the case before.
    ASSERT_EQ(oxa_set_play_effect(&effect), 0);
    Session s(&clock);
    ASSERT_TRUE(s.open(clip(c.clip))) << what;
    int64 started = clock.now();
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED)) << what;
    int64 played = clock.now() - started;
    // The close comes before the checks because the expected state list includes the two closing
    // states, 14 and 16.
    s.close();

    // State 4 appears twice because play is entered, left for 12 and entered again before the
    // stop. Index 5 of this list is 13, the stop, which is why the next check takes the
    // end-of-stream code from changes()[5].
    EXPECT_EQ(s.log.new_states(), (std::vector<int32>{11, 3, 4, 12, 4, 13, 14, 16})) << what;
    EXPECT_EQ(s.log.changes()[5].code, OXA_CODE_END_OF_STREAM) << what;
    expect_increasing(s.frames.frames(), what);
    expect_in_window(s, what, 6);
    if (c.speed == 2.0f) {
      EXPECT_LT(played, 4 * kSecond) << what << ": six seconds of media at double speed";
      std::vector<lumeo_test::SinkBeep> beeps = s.sink.beeps();
      ASSERT_GE(beeps.size(), 3u);
      // Beeps one second apart in the media must play half a second apart at speed 2: 1000000 / 2
      // = 500000 microseconds, with 25000 allowed either way. The gap between the second and third
      // beep is measured, which leaves the start of the sound out of it.
      EXPECT_NEAR(static_cast<double>(beeps[2].played_at - beeps[1].played_at), 500000.0, 25000.0) << what;
      auto calls = s.sink.calls();
      auto speed_at = std::find(calls.begin(), calls.end(), OXA_RDR_AUDIO_SPEED);
      ASSERT_NE(speed_at, calls.end());
      // Guards the two reads below, which look at the calls right after the speed call. PCM calls
      // are not filtered out here, so close and open must follow the speed change directly, with
      // no sound handed over in between.
      ASSERT_LT(speed_at + 2, calls.end());
      EXPECT_EQ(speed_at[1], OXA_RDR_AUDIO_CLOSE);
      EXPECT_EQ(speed_at[2], OXA_RDR_AUDIO_OPEN);
    }
  }
}

// Checks that the frame type is already known after the open, before play, and that pictures are
// then delivered in it. The 642 and 640 wide clips both come out 640 wide (642 / 8 = 80, times 8),
// yet expect different layouts, so a choice made from the output width would fail one of them.
TEST_F(Playback, FrameLayoutFollowsTheSourceWidth) {
  // The output width is rounded down to a multiple of 8; the layout comes from the source's.
  struct Case {
    const char *clip;
    int32 type;
  };
  for (const Case &c : {Case{"w642.mp4", OXA_VFT_RGBA}, Case{"w1366.mp4", OXA_VFT_YUV420P},
                        Case{"h264_640x360.mp4", OXA_VFT_YUV420P}}) {
    Session s(&clock);
    ASSERT_TRUE(s.open(clip(c.clip))) << c.clip;
    int32 type = 0;
    ASSERT_EQ(oxa_get_video_frame_type(&type), 0);
    EXPECT_EQ(type, c.type) << c.clip;
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED)) << c.clip;
    EXPECT_GE(s.frames.frames().size(), 20u) << c.clip;
    s.close();
  }
}

// Clock time at which the sound of `media_time` played, from the last beep at or before it that
// played after `since`; -1 when there is none.
int64 sound_played_at(const std::vector<lumeo_test::SinkBeep> &beeps, int64 media_time, int64 since) {
  // The loop runs on after a match, so the latest matching beep wins. With a beep of media time
  // 3000000 played at 5000000, media time 3040000 gives 5040000. The distance is added unscaled,
  // so the result holds for normal speed only.
  int64 at = -1;
  for (const lumeo_test::SinkBeep &b : beeps) {
    // A clip played again after a seek has beeps with the same media times as before it; `since`
    // keeps those older ones out. A beep a second or more before the media time is too old to
    // measure from and does not match.
    if (b.played_at >= since && b.media_time <= media_time && media_time - b.media_time < kSecond) {
      at = b.played_at + (media_time - b.media_time);
    }
  }
  return at;
}

// Seeks forwards and backwards through clips with different keyframe spacing, containers and
// sizes, then compares pictures with the sound that belongs to them. Several seeks run on one
// object, so later ones start from the state the earlier ones left behind.
TEST_F(Playback, AfterSeeksIntoLongGroupsEveryPictureKeepsToTheSound) {
  struct Case {
    const char *clip;
    int32 width, height;
    std::vector<int32> seeks;  // seconds, each after 1.5 s of play
  };
  const Case cases[] = {
      {"sync.mp4", 320, 240, {3, 1}},
      {"sync_gop250.mp4", 320, 240, {7, 10, 4}},
      {"sync_onekey.mp4", 320, 240, {5, 2}},
      {"sync.ts", 320, 240, {3, 1}},
      {"sync_1080p.mp4", 1920, 1080, {3, 1}},
  };
  for (const Case &c : cases) {
    Session s(&clock, c.width, c.height);
    ASSERT_TRUE(s.open(clip(c.clip))) << c.clip;
    DEC_OBJ_INFO *obj = oxa_obj_find(s.handle);
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    clock.run_for(1 * kSecond + 500000);
    for (int32 target : c.seeks) {
      const std::string what = std::string(c.clip) + " seek " + std::to_string(target);
      // Taken before the request, so that beeps of the new position count and those of the old one
      // do not. `done` below is taken once the seek has finished and separates the pictures
      // instead.
      const int64 asked = clock.now();
      oxa_obj_seek(s.handle, target);
      ASSERT_TRUE(clock.run_until([&] { return obj->seek_in_flight.load() == 0 && s.log.count(OXA_STATE_SEEKING) > 0; },
                                  5 * kSecond))
          << what;
      // A target of 3 seconds must give at most 3000000. A value converted to microseconds twice
      // would be a million times that and fail here.
      EXPECT_LE(obj->picture_time.load(), static_cast<int64>(target) * kSecond) << what << ": microseconds, once";
      const int64 done = clock.now();
      clock.run_for(3 * kSecond);
      std::vector<lumeo_test::ShownFrame> after = s.frames.frames();
      // Drops what was shown before the seek had finished. After a backward seek those pictures
      // have higher numbers than the new ones and would break the check for an increasing order.
      after.erase(after.begin(), std::find_if(after.begin(), after.end(),
                                              [&](const lumeo_test::ShownFrame &f) { return f.shown_at >= done; }));
      // Pictures are 40 ms apart, so three seconds hold 75 of them; 45 leaves room for the restart
      // and for a clip that ends soon after the target.
      ASSERT_GE(after.size(), 45u) << what << ": pictures keep coming";
      expect_increasing(after, what);
      const std::vector<lumeo_test::SinkBeep> beeps = s.sink.beeps();
      // The picture the seek lands on is shown at once, before its sound; from the next one on
      // every picture is shown, in step with the sound within one second of the seek.
      size_t checked = 0;
      for (size_t i = 1; i < after.size(); i += 2) {
        EXPECT_EQ(after[i].number, after[i - 1].number + 1) << what << ": every picture shown";
        // A picture's number times 40000 is its media time in microseconds: picture 80 belongs to
        // 3200000.
        const int64 played = sound_played_at(beeps, static_cast<int64>(after[i].number) * 40000, asked);
        // Without a beep in the second before it a picture has no sound time to compare with, so
        // it is passed over. The count of compared pictures, checked after the loop, keeps the
        // test from passing when nothing could be compared.
        if (played < 0) continue;
        checked++;
        // In the first second the sound restarts a little behind the pictures.
        const int64 lead = after[i].shown_at < asked + kSecond ? -100000 : -30000;
        // The difference is picture time minus sound time, so a negative value is a picture ahead
        // of its sound. Once the first second is over, 30 ms early and 90 ms late are the limits,
        // the latter a little more than two pictures.
        EXPECT_GE(after[i].shown_at - played, lead) << what << " picture " << after[i].number;
        EXPECT_LE(after[i].shown_at - played, 90000) << what << " picture " << after[i].number;
      }
      EXPECT_GE(checked, 10u) << what;
    }
    s.close();
  }
}

// Compares counts taken shortly after the pause with counts three seconds later, then resumes.
// Sound and new pictures must stand still while repeats of the last picture go on, and the clip
// must still play to its end in step.
TEST_F(Playback, PauseHoldsSoundPicturesAndPosition) {
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(2 * kSecond + 300000);
  ASSERT_EQ(oxa_obj_pause(s.handle), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_PAUSED));
  // Sound or pictures already on their way when the state changed get 100 ms to arrive; counted
  // earlier, they would look like output during the pause.
  clock.run_for(100000);
  size_t pcm = s.sink.pcm().size();
  size_t shown = s.frames.frames().size();
  int32 repeats = s.frames.repeats();
  int64 paused_at = s.position();
  clock.run_for(3 * kSecond);
  EXPECT_EQ(s.sink.pcm().size(), pcm) << "no PCM while paused";
  EXPECT_EQ(s.frames.frames().size(), shown) << "no new pictures while paused";
  EXPECT_GT(s.frames.repeats(), repeats) << "the last picture is shown again";
  EXPECT_EQ(s.position(), paused_at);
  int32 last_before = s.frames.frames().back().number;

  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(200000);
  // The pause came after about 2.3 seconds of play and 0.2 more have run since, so the position,
  // in whole seconds, is still 2. Had the three paused seconds been counted it would be about 5.
  EXPECT_EQ(s.position(), paused_at) << "the paused time is not counted";
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
  std::vector<lumeo_test::ShownFrame> frames = s.frames.frames();
  ASSERT_GT(frames.size(), shown);
  // `shown` was the number of pictures at the pause, so this index is the first picture after it.
  // The size check before keeps the index valid.
  EXPECT_LE(frames[shown].number, last_before + 3) << "play resumes where it paused";
  expect_increasing(frames, "pause");
  expect_in_window(s, "pause", 5);
  s.close();
}

// Covers a plain target, a negative one that is bounded to zero, and a seek on an object that has
// already stopped. The first new picture, the first new sound and the order between them are
// checked against the keyframe the seek should land on.
TEST_F(Playback, SeeksLandOnTheKeyframeAtOrBeforeTheTarget) {
  std::vector<int32> keys = keyframes(clip("sync.mp4"));
  ASSERT_GE(keys.size(), 4u);
  struct Case {
    int32 target;
    int32 effective;  // seconds, after the length and zero bounds
    bool after_end;
  };
  for (const Case &c : {Case{3, 3, false}, Case{-4, 0, false}, Case{2, 2, true}}) {
    // The clips carry 25 pictures a second, so an effective target of 3 seconds is picture 75 and
    // the landing is the last keyframe not after it.
    int32 landing = key_at_or_before(keys, c.effective * 25);
    std::string what = "seek " + std::to_string(c.target) + (c.after_end ? " after the end" : "");
    Session s(&clock);
    ASSERT_TRUE(s.open(clip("sync.mp4"))) << what;
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    if (c.after_end) {
      ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED)) << what;
    } else {
      clock.run_for(1 * kSecond + 500000);
    }
    size_t before_frames = s.frames.frames().size();
    size_t before_pcm = s.sink.pcm().size();
    oxa_obj_seek(s.handle, c.target);
    // No virtual time has passed since the request, so the position is the raw target: even -4 is
    // returned unbounded until the seek is carried out.
    EXPECT_EQ(s.position(), c.target) << what << ": the request until it is done";
    ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() > before_frames + 10; }, 5 * kSecond))
        << what;
    std::vector<lumeo_test::ShownFrame> frames = s.frames.frames();
    EXPECT_EQ(frames[before_frames].number, landing) << what << ": the keyframe at or before the target";
    expect_increasing(std::vector<lumeo_test::ShownFrame>(frames.begin() + static_cast<long>(before_frames), frames.end()),
                      what);
    std::vector<lumeo_test::SinkPcm> pcm = s.sink.pcm();
    ASSERT_GT(pcm.size(), before_pcm) << what;
    const lumeo_test::SinkPcm &first = pcm[before_pcm];
    // The first video packet is the keyframe, decoded up to two frame times before it is shown.
    EXPECT_GE(first.media_time, landing * 40000 - 80000) << what << ": sound older than the pictures";
    // Only sound later than the landing picture has to wait for it. Sound at or just before that
    // picture may be handed to the sink first.
    if (first.media_time > static_cast<int64>(landing) * 40000) {
      EXPECT_GE(first.handed_at, frames[before_frames].shown_at) << what << ": sound before its picture";
    }
    if (c.after_end) {
      // The clip had stopped once before the seek, so playing on to the end must log a second
      // stop. The six-second clip has pictures 0 to 149, so a last number of 145 or more means it
      // really got there.
      ASSERT_TRUE(clock.run_until([&] { return s.log.count(OXA_STATE_STOPPED) == 2; }, 10 * kSecond)) << what;
      EXPECT_GE(s.frames.frames().back().number, 145) << what << ": plays on to the end";
    }
    s.close();
    std::vector<int32> states = s.log.new_states();
    EXPECT_EQ(std::count(states.begin(), states.end(), OXA_STATE_SEEKING), 1) << what;
  }
}

TEST_F(Playback, SeekPastTheLengthEnds) {
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(500000);
  oxa_obj_seek(s.handle, 100);
  EXPECT_EQ(s.position(), 100);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED, 10 * kSecond));
  int64 length = 0;
  ASSERT_EQ(oxa_obj_get_file_len_by_second(s.handle, &length), 0);
  // The position still gave the requested 100, but once the seek is done the stored target has
  // been cut to the length, 6 for this clip. The object is looked up before the close, while its
  // handle still leads to it.
  EXPECT_EQ(oxa_obj_find(s.handle)->seek_target, length);
  s.close();
}

// Reads the picture time from inside the state notice that leaves the seeking state, the first
// moment after the seek has set it. Looking later from the test body could meet a value already
// replaced by a picture.
TEST_F(Playback, SeekSetsThePictureTimeOnceInMicroseconds) {
  Session s(&clock);
  DEC_OBJ_INFO *obj = nullptr;
  std::atomic<int64> at_return{-1};
  // `obj` is still null when this hook is installed. It is read only when a change leaves the
  // seeking state, which cannot happen before the seek further down, after `obj` has been filled.
  // `at_return` is atomic because the hook and the waiting test may run on different threads.
  s.log.on_change = [&](const lumeo_test::StateChange &c) {
    if (c.old_state == OXA_STATE_SEEKING) at_return.store(obj->picture_time.load());
  };
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  obj = oxa_obj_find(s.handle);
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(1 * kSecond + 500000);
  oxa_obj_seek(s.handle, 4);
  ASSERT_TRUE(clock.run_until([&] { return at_return.load() >= 0 && obj->seek_in_flight.load() == 0; }, 5 * kSecond));
  // Until the first picture comes the picture time is the target; a picture after it is near it.
  EXPECT_GE(at_return.load(), 3 * kSecond);
  EXPECT_LE(at_return.load(), 4 * kSecond);
  int64 pos = s.position();
  EXPECT_GE(pos, 3);
  EXPECT_LE(pos, 4);
  s.close();
}

// A seek during a pause must put exactly one thing on the screen, the keyframe of the target,
// without handing over sound or leaving the pause. Target 4 is picture 100 at 25 pictures a
// second.
TEST_F(Playback, PausedSeekShowsTheNewPictureAndStaysPaused) {
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(kSecond);
  ASSERT_EQ(oxa_obj_pause(s.handle), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_PAUSED));
  size_t shown = s.frames.frames().size();
  size_t pcm = s.sink.pcm().size();
  oxa_obj_seek(s.handle, 4);
  ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() > shown; }, 5 * kSecond));
  clock.run_for(kSecond);
  EXPECT_EQ(s.frames.frames()[shown].number, key_at_or_before(keyframes(clip("sync.mp4")), 100));
  EXPECT_EQ(s.log.new_states().back(), OXA_STATE_PAUSED);
  EXPECT_EQ(s.sink.pcm().size(), pcm);
  DEC_OBJ_INFO *obj = oxa_obj_find(s.handle);
  int32 in_pool = queue_get_len_new(obj->frame_buffer_pool);
  int32 queued = queue_get_len_new(obj->video_frames) + (obj->held_frame ? 1 : 0);
  // The pool has three buffers in all, each either free, queued or held as the current picture. A
  // sum of 2 would mean that the seek lost a buffer, a sum of 4 that one was given back twice.
  EXPECT_EQ(in_pool + queued, 3) << "every pool buffer is back or holds a picture";
  s.close();
}

// The lower bound catches an end declared when one stream has run dry while the other still plays;
// the upper bound catches a stop that is held up after the last output. Clips with only sound,
// only pictures, and both are used because each decides the end differently.
TEST_F(Playback, EndsWhenTheLastSoundOrPictureHasPlayed) {
  struct Case {
    const char *clip;
    int64 min_play, max_play;  // virtual time from play to 519
  };
  for (const Case &c : {Case{"tone.mp3", 1900000, 2300000}, Case{"sync_short_audio.mp4", 3900000, 4400000},
                        Case{"video_only.mp4", 1900000, 2300000}}) {
    Session s(&clock);
    ASSERT_TRUE(s.open(clip(c.clip))) << c.clip;
    int64 started = clock.now();
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED)) << c.clip;
    int64 played = clock.now() - started;
    EXPECT_GE(played, c.min_play) << c.clip;
    EXPECT_LE(played, c.max_play) << c.clip;
    EXPECT_EQ(s.log.changes().back().code, OXA_CODE_END_OF_STREAM) << c.clip;
    if (std::string(c.clip) == "tone.mp3") {
      EXPECT_EQ(s.sink.queued(), 0) << "the last chunk has played";
    }
    s.close();
  }
}

TEST_F(Playback, EffectsReachThePictureAndRestartAudioReopens) {
  VRN_PLAY_EFFECT effect = {0.7f, 0.4f, 0.6f, 1.0f};
  ASSERT_EQ(oxa_set_play_effect(&effect), 0);
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(kSecond);
  ASSERT_FALSE(s.effects.empty());
  EXPECT_FLOAT_EQ(s.effects.back().brightness, 0.7f);
  EXPECT_FLOAT_EQ(s.effects.back().contrast, 0.4f);
  EXPECT_FLOAT_EQ(s.effects.back().saturation, 0.6f);
  // A null record is refused with 1, and the next check shows that the values set at the top of
  // the test are still in force.
  EXPECT_EQ(oxa_set_play_effect(nullptr), 1);
  EXPECT_FLOAT_EQ(oxa_get_default_play_effect().brightness, 0.7f) << "a missing record keeps the effect";

  size_t calls = s.sink.calls().size();
  ASSERT_EQ(oxa_obj_restart_audio_service(s.handle), 0);
  clock.run_for(500000);
  // Keeps just the calls made since the restart, without the PCM ones, so the first two left must
  // be the close and the reopen of the sink. The rest of the test shows that the clip still plays
  // to its end on the reopened sink.
  std::vector<int32> after = s.sink.calls();
  after.erase(after.begin(), after.begin() + static_cast<long>(calls));
  after.erase(std::remove(after.begin(), after.end(), OXA_RDR_AUDIO_PCM), after.end());
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0], OXA_RDR_AUDIO_CLOSE);
  EXPECT_EQ(after[1], OXA_RDR_AUDIO_OPEN);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
  EXPECT_EQ(s.log.changes().back().code, OXA_CODE_END_OF_STREAM);
  s.close();
}

// A slider moved while the picture plays reaches the render callback with its new values, not the
// values the play began with.
TEST_F(Playback, EffectsChangedWhilePlayingReachThePicture) {
  VRN_PLAY_EFFECT start = {0.5f, 0.5f, 0.5f, 1.0f};
  ASSERT_EQ(oxa_set_play_effect(&start), 0);
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  // Waits for the first effect, since `back()` on an empty list is undefined. It also makes sure
  // that the changes below meet a picture that is already playing.
  ASSERT_TRUE(clock.run_until([&] { return !s.effects.empty(); }, 5 * kSecond));
  // The last change returns to the starting values, so going back has to reach the picture just
  // like moving away. Speed stays at 1 throughout.
  const VRN_PLAY_EFFECT changes[] = {{0.5f, 0.5f, 0.0f, 1.0f}, {0.8f, 0.3f, 0.0f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}};
  for (const VRN_PLAY_EFFECT &e : changes) {
    ASSERT_EQ(oxa_set_play_effect(&e), 0);
    auto arrived = [&] {
      // The last record is fetched anew at each poll. Exact comparison of the floats works because
      // the values are expected to arrive as they were set, without scaling.
      const OXA_RDR_PICTURE_EFFECT &last = s.effects.back();
      return last.brightness == e.brightness && last.contrast == e.contrast && last.saturation == e.saturation;
    };
    EXPECT_TRUE(clock.run_until(arrived, 2 * kSecond))
        << "still " << s.effects.back().brightness << " " << s.effects.back().contrast << " "
        << s.effects.back().saturation << " for " << e.brightness << " " << e.contrast << " " << e.saturation;
  }
  s.close();
}

// Files and command storms: each gives a well-formed sequence and 16 after close.
void expect_well_formed(Session &s, const std::string &what) {
  std::vector<int32> states = s.log.new_states();
  // The next check reads the element at size() - 2, which would wrap around with fewer than two
  // states. An ASSERT in this helper leaves the helper only, not the test that called it.
  ASSERT_GE(states.size(), 2u) << what;
  EXPECT_EQ(states[states.size() - 2], OXA_STATE_CLOSING) << what;
  EXPECT_EQ(states.back(), OXA_STATE_CLOSED) << what;
  EXPECT_EQ(std::count(states.begin(), states.end(), OXA_STATE_CLOSED), 1) << what;
  std::vector<lumeo_test::StateChange> changes = s.log.changes();
  for (size_t i = 1; i < changes.size(); i++) {
    // Each change must start from the state the one before ended in. A notice that was lost,
    // doubled or delivered out of order breaks the chain.
    EXPECT_EQ(changes[i].old_state, changes[i - 1].new_state) << what << " at " << i;
  }
}

std::string write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "we");
  if (!f) return {};
  // An empty vector skips the write and leaves a file of zero bytes, which the tests use as empty
  // media. A file that cannot be opened gives an empty path instead.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "re");
  // An unreadable file looks the same as an empty one, so a caller that needs content has to check
  // the result before using it.
  if (!f) return out;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// Feeds files that are empty, lack their index, hold noise, are cut short or change size midway.
// Each must reach a stop with the expected code and close in good order, and the cut AVI must
// still show the pictures before its cut.
TEST_F(Playback, BadMediaEndWellFormed) {
  lumeo_test::TempDir dir;
  std::vector<uint8_t> whole = read_file(clip("sync.mp4"));
  ASSERT_FALSE(whole.empty());
  // A fixed seed makes the noise the same on each run, so a failure can be repeated.
  std::mt19937 rng(15);
  std::vector<uint8_t> noise(200000);
  for (uint8_t &b : noise) b = static_cast<uint8_t>(rng());
  // An MP4 without its moov box: the media data alone.
  std::vector<uint8_t> no_moov;
  for (size_t at = 0; at + 8 <= whole.size();) {
    // An MP4 box starts with its size, four bytes with the highest first, followed by a
    // four-letter type. The size includes these eight bytes: a box of 32 at offset 0 puts the next
    // one at 32.
    uint32_t size = static_cast<uint32_t>(whole[at] << 24 | whole[at + 1] << 16 | whole[at + 2] << 8 | whole[at + 3]);
    // A size below 8 cannot cover its own header, and 0 would keep the loop at the same offset for
    // ever. A box reaching beyond the file would make the copy below run past the end.
    if (size < 8 || at + size > whole.size()) break;
    if (memcmp(&whole[at + 4], "moov", 4) != 0) no_moov.insert(no_moov.end(), whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + size));
    at += size;
  }
  std::vector<uint8_t> avi = read_file(clip("sync.avi"));
  avi.resize(avi.size() / 2);

  struct Case {
    std::string path;
    int32 code;  // of 13; -1: either
    size_t min_frames;
  };
  std::vector<Case> cases = {
      {write_file(dir.path() + "/empty.mp4", {}), OXA_CODE_OPEN_FAILED, 0},
      {write_file(dir.path() + "/nomoov.mp4", no_moov), OXA_CODE_OPEN_FAILED, 0},
      {write_file(dir.path() + "/noise.mp4", noise), -1, 0},
      {write_file(dir.path() + "/half.avi", avi), OXA_CODE_END_OF_STREAM, 50},
      {clip("size_change.ts"), OXA_CODE_END_OF_STREAM, 40},
      {clip("float71.wav"), OXA_CODE_END_OF_STREAM, 0},
  };
  for (const Case &c : cases) {
    Session s(&clock);
    ASSERT_EQ(oxa_obj_load(s.handle, c.path.c_str()), 0) << c.path;
    // Either outcome ends the wait, because a failed open goes to the stop without passing the
    // opened state. Play is therefore given only if the object opened.
    ASSERT_TRUE(clock.run_until([&] { return s.log.seen(OXA_STATE_OPENED) || s.log.seen(OXA_STATE_STOPPED); },
                                10 * kSecond))
        << c.path;
    if (s.log.seen(OXA_STATE_OPENED)) {
      ASSERT_EQ(oxa_obj_play(s.handle), 0);
    }
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED, 60 * kSecond)) << c.path;
    int32 code = 0;
    for (const auto &ch : s.log.changes())
      if (ch.new_state == OXA_STATE_STOPPED) code = ch.code;
    if (c.code >= 0) {
      EXPECT_EQ(code, c.code) << c.path;
    } else {
      EXPECT_TRUE(code == OXA_CODE_OPEN_FAILED || code == OXA_CODE_END_OF_STREAM) << c.path;
    }
    EXPECT_GE(s.frames.frames().size(), c.min_frames) << c.path << ": plays up to the cut";
    s.close();
    expect_well_formed(s, c.path);
  }
}

// First sends a thousand seeks without letting the clock run between them, then three rounds of
// random commands with short gaps. Return values of the random commands are ignored, since some
// may not suit the state they meet; what counts is the state sequence after the close.
TEST_F(Playback, CommandStormsEndWellFormed) {
  std::string path = clip("sync.mp4");
  {
    Session s(&clock);
    ASSERT_TRUE(s.open(path));
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    clock.run_for(300000);
    for (int32 i = 0; i < 1000; i++) oxa_obj_seek(s.handle, i % 7);
    // The last request was 999 % 7 = 5, and the position answers with it while the seeks are still
    // pending.
    EXPECT_EQ(s.position(), 999 % 7);
    ASSERT_TRUE(clock.run_until([&] {
      DEC_OBJ_INFO *obj = oxa_obj_find(s.handle);
      // Requests that a newer one overtook must be counted as taken too, otherwise the two
      // counters would never meet again.
      return obj->seeks_taken.load() == obj->seeks_requested.load();
    }, 10 * kSecond));
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
    s.close();
    expect_well_formed(s, "1000 seeks");
  }
  std::mt19937 rng(1015);
  for (int32 round = 0; round < 3; round++) {
    Session s(&clock);
    ASSERT_TRUE(s.open(path));
    for (int32 i = 0; i < 60; i++) {
      switch (rng() % 5) {
        case 0: oxa_obj_play(s.handle); break;
        case 1: oxa_obj_pause(s.handle); break;
        // Gives targets from -2 to 7 seconds, which lie beyond both ends of the six-second clip as
        // well as inside it.
        case 2: oxa_obj_seek(s.handle, static_cast<int32>(rng() % 10) - 2); break;
        case 3: {
          VRN_PLAY_EFFECT e = {0.5f, 0.5f, 0.5f, (rng() % 2) ? 1.0f : 2.0f};
          oxa_set_play_effect(&e);
          break;
        }
        default: oxa_obj_restart_audio_service(s.handle); break;
      }
      clock.run_for(static_cast<int64>(rng() % 200) * 1000);
    }
    s.close();
    expect_well_formed(s, "random commands " + std::to_string(round));
  }
}

// Drives a new object to each state by the shortest road and closes it there. The value 0 stands
// for an object that was never loaded; it too must log the closing states and send a report.
TEST_F(Playback, CloseInEveryState) {
  std::string path = clip("sync.mp4");
  for (int32 when : std::vector<int32>{0, OXA_STATE_OPENING, OXA_STATE_OPENED, OXA_STATE_PLAYING, OXA_STATE_PAUSED,
                                      OXA_STATE_BUFFERING, OXA_STATE_SEEKING, OXA_STATE_STOPPED}) {
    std::string what = "close in " + std::to_string(when);
    Session s(&clock);
    if (when != 0) {
      ASSERT_EQ(oxa_obj_load(s.handle, path.c_str()), 0);
    }
    // State numbers do not follow the life of an object: a load logs 11 before 3. The opening
    // state would therefore pass the comparison and has to be excluded by name, so that its close
    // comes straight after the load.
    if (when >= OXA_STATE_OPENED && when != OXA_STATE_OPENING) {
      ASSERT_TRUE(s.run_to(OXA_STATE_OPENED)) << what;
    }
    if (when == OXA_STATE_PLAYING || when == OXA_STATE_PAUSED || when == OXA_STATE_BUFFERING ||
        when == OXA_STATE_SEEKING || when == OXA_STATE_STOPPED) {
      ASSERT_EQ(oxa_obj_play(s.handle), 0);
      // For the buffering case the close follows the play command with no clock run in between;
      // waiting for the playing state could carry the object past the stage to be tested.
      if (when != OXA_STATE_BUFFERING) {
        ASSERT_TRUE(s.run_to(OXA_STATE_PLAYING)) << what;
      }
    }
    if (when == OXA_STATE_PLAYING) clock.run_for(kSecond);
    if (when == OXA_STATE_PAUSED) {
      ASSERT_EQ(oxa_obj_pause(s.handle), 0);
      ASSERT_TRUE(s.run_to(OXA_STATE_PAUSED)) << what;
    }
    if (when == OXA_STATE_SEEKING) oxa_obj_seek(s.handle, 3);
    if (when == OXA_STATE_STOPPED) {
      ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED)) << what;
    }
    s.close();
    expect_well_formed(s, what);
  }
  EXPECT_EQ(lumeo_test::reported_actions().size(), 8u) << "one usage report per close";
}

// Calls that meet the tear-down (here, from the closed notice itself, once the queues are gone)
// are refused instead of queued into freed memory; the same holds once the slot is free.
TEST_F(Playback, CommandsMeetingTheTearDownAreRefused) {
  std::string path = clip("sync.mp4");
  Session s(&clock);
  std::vector<int32> late;
  // Runs inside the closed notice and calls back into the engine from there. The list starts out
  // empty, so comparing it with four ones also proves that the notice came.
  s.log.on_change = [&](const lumeo_test::StateChange &c) {
    if (c.new_state != OXA_STATE_CLOSED) return;
    oxa_obj_seek(s.handle, 1);
    late = {oxa_obj_play(s.handle), oxa_obj_pause(s.handle), oxa_obj_load(s.handle, path.c_str()),
            oxa_obj_close(s.handle)};
  };
  ASSERT_TRUE(s.open(path));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(kSecond);
  s.close();
  EXPECT_EQ(late, (std::vector<int32>{1, 1, 1, 1}));
  EXPECT_EQ(oxa_obj_play(s.handle), 1);
  EXPECT_EQ(oxa_obj_close(s.handle), 1);
  expect_well_formed(s, "late calls");
}

int32 le32(const std::vector<uint8_t> &bytes, size_t word) {
  // `word` counts 32-bit words, not bytes, lowest byte first: bytes 7, 0, 0, 0 give 7. Nothing
  // here checks the range, so tests compare the record's size before reading from it.
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v |= static_cast<uint32_t>(bytes[4 * word + i]) << (8 * i);
  return static_cast<int32>(v);
}

// Plays a clip with two seeks and compares the two records the engine makes of it. Durations are
// bounded by the virtual times of the logged states, while the start time is bounded by the real
// clock, because that is what the record holds.
TEST_F(Playback, UsageReportAndStatisticsCarryThePlay) {
  std::string path = clip("sync.mp4");
  Session s(&clock);
  std::vector<uint8_t> stats;
  s.log.on_change = [&](const lumeo_test::StateChange &c) {
    if (c.new_state != OXA_STATE_CLOSED) return;
    stats.resize(OXA_STATISTICS_BYTES);
    // The statistics are serialised in the closed notice because the object can still be found by
    // its handle there; after the close has returned the handle is refused.
    oxa_serialise_statistics(oxa_obj_find(s.handle), stats.data());
  };
  ASSERT_EQ(oxa_obj_set_source_type(s.handle, 7), 0);
  int64 wall_before = time(nullptr);
  ASSERT_TRUE(s.open(path));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(1500000);
  oxa_obj_seek(s.handle, 4);
  clock.run_for(kSecond);
  oxa_obj_seek(s.handle, 1);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
  // These two seconds are spent stopped, yet they lie inside the bounds for the play seconds
  // below. The duration thus runs on to the close and does not end with the stream.
  clock.run_for(2 * kSecond);
  s.close();
  int64 wall_after = time(nullptr);

  std::vector<lumeo_test::StateChange> changes = s.log.changes();
  // This is the time of the first logged change, the start of the load, so the play seconds are
  // measured from there.
  int64 opened_at = changes.front().at;
  int64 closing_at = 0, closed_at = 0;
  for (const auto &c : changes) {
    if (c.new_state == OXA_STATE_CLOSING) closing_at = c.at;
    if (c.new_state == OXA_STATE_CLOSED) closed_at = c.at;
  }
  std::vector<lumeo_test::ReportedAction> reports = lumeo_test::reported_actions();
  ASSERT_EQ(reports.size(), 1u) << "one report, at close";
  ASSERT_EQ(reports[0].data.size(), static_cast<size_t>(OXA_USAGE_REPORT_BYTES));
  const std::vector<uint8_t> &r = reports[0].data;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  int32 bit_rate = std::stoi(lumeo_test::run_tool("ffprobe -v error -show_entries format=bit_rate -of csv=p=0 " + path));

  EXPECT_EQ(le32(r, 0), 7) << "source type";
  // The extension fills bytes 4 to 15, words 1 to 3, padded with zeros. The explicit length 12
  // keeps the padding in the expected string, which would otherwise end at its first zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[4]), 12), std::string("mp4\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(le32(r, 4), 0) << "error code of a close";
  EXPECT_EQ(le32(r, 5), 0);
  EXPECT_EQ(le32(r, 6), 0);
  EXPECT_EQ(le32(r, 7), 0) << "load to analysed: FFmpeg opens local files itself";
  EXPECT_GE(le32(r, 8), static_cast<int32>((closing_at - opened_at) / kSecond)) << "play seconds";
  EXPECT_LE(le32(r, 8), static_cast<int32>((closed_at - opened_at) / kSecond)) << "play seconds";
  EXPECT_EQ(le32(r, 9), 2) << "seeks";
  EXPECT_EQ(le32(r, 10), AV_CODEC_ID_H264);
  EXPECT_EQ(le32(r, 11), AV_CODEC_ID_AAC);
  EXPECT_EQ(static_cast<uint32_t>(le32(r, 12)), static_cast<uint32_t>(st.st_size)) << "file size";
  EXPECT_EQ(le32(r, 13), bit_rate);
  EXPECT_EQ(le32(r, 14), 320);
  EXPECT_EQ(le32(r, 15), 240);
  EXPECT_EQ(le32(r, 16), 6) << "length in seconds";

  ASSERT_EQ(stats.size(), static_cast<size_t>(OXA_STATISTICS_BYTES)) << "statistics read at 16";
  // Each record numbers its words in its own way: word 0 here is the duration that the usage
  // report keeps in word 8.
  EXPECT_EQ(le32(stats, 0), le32(r, 8)) << "play duration";
  EXPECT_GE(le32(stats, 1), wall_before) << "start in wall-clock seconds";
  EXPECT_LE(le32(stats, 1), wall_after);
  EXPECT_EQ(le32(stats, 2), 0);
  EXPECT_EQ(le32(stats, 3), 2) << "seeks";
  // A local file never waits for data: no seek buffering, no buffering after the initial
  // (immediate) one, no gaps.
  for (size_t w = 4; w < 18; w++) EXPECT_EQ(le32(stats, w), 0) << "word " << w;
}

// A failed open sends its report at the stop, before any close, and the close adds a second one.
// The extension comes from the name, so it is present even though the file held no data.
TEST_F(Playback, FailedOpenReportCarriesTheError) {
  lumeo_test::TempDir dir;
  std::string empty = write_file(dir.path() + "/empty.mp4", {});
  Session s(&clock);
  ASSERT_EQ(oxa_obj_set_source_type(s.handle, 3), 0);
  ASSERT_FALSE(s.open(empty));
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
  std::vector<lumeo_test::ReportedAction> reports = lumeo_test::reported_actions();
  ASSERT_EQ(reports.size(), 1u);
  const std::vector<uint8_t> &r = reports[0].data;
  ASSERT_EQ(r.size(), static_cast<size_t>(OXA_USAGE_REPORT_BYTES));
  EXPECT_EQ(le32(r, 0), 3);
  EXPECT_STREQ(reinterpret_cast<const char *>(&r[4]), "mp4");
  EXPECT_EQ(le32(r, 4), OXA_CODE_OPEN_FAILED);
  EXPECT_EQ(le32(r, 9), 0);
  s.close();
  EXPECT_EQ(lumeo_test::reported_actions().size(), 2u);
}

void *create_nothing(int32, const char *, void *) { return nullptr; }
// Zero is the failing answer of this table entry: the test below expects the open to end with an
// error when it is returned.
int32 analyse_nothing(void *) { return 0; }

// A decoder table that cannot make or open a decoder must still end the open with 518, so the
// caller is never left waiting for a state.
TEST_F(Playback, DecoderTablesThatFailEndTheOpen) {
  struct Case {
    const char *what;
    void *(*create)(int32, const char *, void *);
    int32 (*analyse)(void *);
  } cases[] = {{"create fails", create_nothing, nullptr}, {"analysis fails", nullptr, analyse_nothing}};
  std::string path = clip("sync.mp4");
  for (const Case &c : cases) {
    // Works on a copy, so FFmpeg's own table stays as it is. A null entry in the case means that
    // the copied function is kept, which lets each case break one step only.
    MIF_DEC_PROXY table = *ffmpeg_dec_table();
    if (c.create) table.create = c.create;
    if (c.analyse) table.analyze_info = c.analyse;
    oxa_set_os_version("5.0");
    decoder_proxy_register_new_table(&table);
    // The engine is initialised again after the version and the table are set, and once more after
    // both are withdrawn below. Keep that order and the undoing, or later tests would run on the
    // failing decoder.
    ASSERT_EQ(oxa_obj_init("/tmp"), 0);
    lumeo_test::clear_reported_actions();
    {
      // The session has a block of its own, so it is destroyed before the table it used is
      // unregistered.
      Session s(&clock);
      ASSERT_EQ(oxa_obj_load(s.handle, path.c_str()), 0);
      EXPECT_TRUE(s.run_to(OXA_STATE_STOPPED, 10 * kSecond)) << c.what;
      s.close();
      EXPECT_EQ(s.log.new_states(), (std::vector<int32>{11, 13, 14, 16})) << c.what;
      ASSERT_GE(s.log.changes().size(), 2u);
      EXPECT_EQ(s.log.changes()[1].code, OXA_CODE_OPEN_FAILED) << c.what;
      std::vector<lumeo_test::ReportedAction> reports = lumeo_test::reported_actions();
      ASSERT_EQ(reports.size(), 2u) << c.what << ": the failed open and the close";
      EXPECT_EQ(le32(reports[0].data, 4), OXA_CODE_OPEN_FAILED) << c.what;
    }
    decoder_proxy_register_new_table(nullptr);
    oxa_set_os_version(nullptr);
    ASSERT_EQ(oxa_obj_init("/tmp"), 0);
  }
}

// What the control core handed the decoder it made: its container hint and the object's flags.
struct MadeDecoder {
  // A value of -1 means that no decoder was made yet. The fields are atomic because the engine may
  // create its decoder on another thread than the one that checks them.
  std::atomic<int32> container{-1}, is_network{-1}, local_file{-1};
};
MadeDecoder g_made;

// Stands in the decoder table in place of ffmpeg_dec_create: it notes the hint and the object's
// flags as they are at that moment, then passes the call on so that the clip really plays.
void *create_recorded(int32 kind, const char *path, void *engine) {
  const DEC_OBJ_INFO *obj = static_cast<const DEC_OBJ_INFO *>(engine);
  g_made.container.store(kind);
  g_made.is_network.store(obj->is_network);
  g_made.local_file.store(obj->local_file);
  return ffmpeg_dec_create(kind, path, engine);
}

// A local file whose folders read like a URL, a scheme or another container is still a local file:
// it plays from the disk, reports its own extension, and the decoder hears its own container.
TEST_F(Playback, ALocalFileNamedLikeAUrlPlaysAsAFile) {
  struct Case {
    const char *clip;
    std::string folder;  // below the test's folder
    bool file_url;       // loaded as "file://" and the path
    const char *extension;
    int32 container;
  } cases[] = {
      {"sync.mp4", "dir http:// x", false, "mp4", 1},
      {"keys4.flv", "a.mp4 ftp http:/x/dir ://y", false, "flv", 2},
      {"sync.mp4", "HTTP://host/v.flv", true, "mp4", 1},
  };
  lumeo_test::TempDir dir;
  MIF_DEC_PROXY table = *ffmpeg_dec_table();
  table.create = create_recorded;
  oxa_set_os_version("5.0");
  decoder_proxy_register_new_table(&table);
  ASSERT_EQ(oxa_obj_init("/tmp"), 0);
  for (const Case &c : cases) {
    const std::string folder = dir.path() + "/" + c.folder;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/clip." + c.extension;
    std::filesystem::copy_file(clip(c.clip), path, std::filesystem::copy_options::overwrite_existing);
    SCOPED_TRACE(path);
    lumeo_test::clear_reported_actions();
    // Without this reset a value left by the case before could pass the check when no decoder was
    // made.
    g_made.container.store(-1);
    Session s(&clock);
    ASSERT_TRUE(s.open(c.file_url ? "file://" + path : path));
    EXPECT_EQ(g_made.container.load(), c.container);
    EXPECT_EQ(g_made.is_network.load(), 0);
    EXPECT_EQ(g_made.local_file.load(), 1);
    int64 length = 0, size = 0;
    ASSERT_EQ(oxa_obj_get_file_len_by_second(s.handle, &length), 0);
    EXPECT_GE(length, 3);
    ASSERT_EQ(oxa_obj_get_file_size(s.handle, &size), 0);
    EXPECT_EQ(size, 0) << "no network input: FFmpeg reads the file itself";
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
    EXPECT_EQ(s.log.changes().back().code, OXA_CODE_END_OF_STREAM);
    EXPECT_GE(s.frames.frames().size(), 50u) << "pictures decoded from the disk";
    s.close();
    std::vector<lumeo_test::ReportedAction> reports = lumeo_test::reported_actions();
    ASSERT_FALSE(reports.empty());
    EXPECT_STREQ(reinterpret_cast<const char *>(&reports.back().data[4]), c.extension) << "the file's own extension";
  }
  decoder_proxy_register_new_table(nullptr);
  oxa_set_os_version(nullptr);
  ASSERT_EQ(oxa_obj_init("/tmp"), 0);
}

TEST_F(Playback, BufferedPercentNeverFallsNorPasses100) {
  Session s(&clock);
  int32 percent = -1;
  EXPECT_EQ(oxa_obj_get_buffered_percents(s.handle, &percent), 0);
  EXPECT_EQ(percent, 0) << "no decoder yet";
  ASSERT_TRUE(s.open(clip("sync.mp4")));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_PLAYING));
  int32 last = 0;
  // Thirty polls 100 ms apart cover at most three seconds, about half the clip. The full 100
  // expected afterwards must therefore come before the play has ended.
  for (int32 i = 0; i < 30 && !s.log.seen(OXA_STATE_STOPPED); i++) {
    ASSERT_EQ(oxa_obj_get_buffered_percents(s.handle, &percent), 0);
    EXPECT_GE(percent, last) << "poll " << i;
    EXPECT_LE(percent, 100) << "poll " << i;
    last = percent;
    clock.run_for(100000);
  }
  EXPECT_EQ(last, 100) << "a local file is whole";
  EXPECT_EQ(oxa_obj_get_buffered_percents(s.handle, nullptr), 1);
  s.close();
}

// Global because the table entry receives nothing but the decoder, and atomic because the engine
// may ask from another thread.
std::atomic<int32> g_scripted_percent{0};
int32 scripted_percent(void *) { return g_scripted_percent.load(); }

TEST_F(Playback, BufferedPercentKeepsItsMaximumAndCap) {
  MIF_DEC_PROXY table = *ffmpeg_dec_table();
  table.get_buffered_percents = scripted_percent;
  oxa_set_os_version("5.0");
  decoder_proxy_register_new_table(&table);
  ASSERT_EQ(oxa_obj_init("/tmp"), 0);
  {
    Session s(&clock);
    ASSERT_TRUE(s.open(clip("sync.mp4")));
    struct Step {
      int32 decoder, answer;
    } steps[] = {{30, 30}, {60, 60}, {40, 60}, {130, 100}, {10, 100}};
    for (const Step &step : steps) {
      g_scripted_percent.store(step.decoder);
      int32 percent = -1;
      ASSERT_EQ(oxa_obj_get_buffered_percents(s.handle, &percent), 0);
      EXPECT_EQ(percent, step.answer) << "decoder says " << step.decoder;
    }
    s.close();
  }
  decoder_proxy_register_new_table(nullptr);
  oxa_set_os_version(nullptr);
  ASSERT_EQ(oxa_obj_init("/tmp"), 0);
}

// Runs a call that waits on the engine clock on a thread of the engine's own, so its sleeps are
// virtual too: the clock cannot run ahead while the caller is busy, however slow the machine.
void run_blocking(VirtualPlayback &clock, const std::function<void()> &call) {
  // Lives on this function's stack while the thread uses it, so the function must not return
  // before the join. `done` is set after the call has finished, as the thread's last use of the
  // record.
  struct Caller {
    const std::function<void()> *call;
    std::atomic<int32> done{0};
  } caller{&call};
  OXA_THREAD *t = oxa_thread_create(
      [](void *arg) -> void * {
        Caller *c = static_cast<Caller *>(arg);
        (*c->call)();
        c->done.store(1);
        return nullptr;
      },
      &caller);
  ASSERT_NE(t, nullptr);
  auto done = [&] { return caller.done.load() == 1; };
  EXPECT_TRUE(clock.run_until(done, 5 * kSecond));
  // A caller that missed its time still needs the clock to finish before it can be joined.
  for (int round = 0; round < 100 && !done(); round++) clock.run_until(done, 5 * kSecond);
  oxa_thread_join(t, nullptr);
}

// Switching the refresh off pauses the object, and both calls are run through run_blocking because
// they wait on the engine's clock. When it is switched on again the long clip seeks to where it
// was and plays on, while the short one stays paused and only repeats its picture.
TEST_F(Playback, VideoRefreshPausesAndReseeksLongMedia) {
  struct Case {
    const char *clip;
    bool reseeks;
  };
  for (const Case &c : {Case{"sync.mp4", false}, Case{"sync_60s.mp4", true}}) {
    Session s(&clock);
    ASSERT_TRUE(s.open(clip(c.clip))) << c.clip;
    ASSERT_EQ(oxa_obj_play(s.handle), 0);
    clock.run_for(2 * kSecond + 300000);
    run_blocking(clock, [] { oxa_enable_video_refresh(0); });
    EXPECT_EQ(s.log.new_states().back(), OXA_STATE_PAUSED) << c.clip;
    int64 paused_at = s.position();
    size_t shown = s.frames.frames().size();
    int32 repeats = s.frames.repeats();
    clock.run_for(kSecond);
    EXPECT_EQ(s.frames.frames().size(), shown) << c.clip << ": no pictures while off";
    // This differs from an ordinary pause, where the last picture goes on being repeated.
    EXPECT_EQ(s.frames.repeats(), repeats) << c.clip << ": not even repeats";

    run_blocking(clock, [] { oxa_enable_video_refresh(1); });
    clock.run_for(kSecond);
    std::vector<lumeo_test::ShownFrame> frames = s.frames.frames();
    if (c.reseeks) {
      EXPECT_EQ(s.log.count(OXA_STATE_SEEKING), 1) << c.clip;
      EXPECT_EQ(s.log.new_states().back(), OXA_STATE_PLAYING) << c.clip;
      ASSERT_GT(frames.size(), shown + 10) << c.clip << ": plays on";
      EXPECT_EQ(frames[shown].number, key_at_or_before(keyframes(clip(c.clip)), static_cast<int32>(paused_at * 25)))
          << c.clip << ": from the keyframe of the position";
    } else {
      EXPECT_EQ(s.log.count(OXA_STATE_SEEKING), 0) << c.clip;
      EXPECT_EQ(s.log.new_states().back(), OXA_STATE_PAUSED) << c.clip << ": short media are left alone";
      EXPECT_EQ(frames.size(), shown) << c.clip;
      EXPECT_GT(s.frames.repeats(), repeats) << c.clip << ": the paused picture is shown again";
    }
    s.close();
  }
}

TEST_F(Playback, InnerSubtitlesArePolledOncePerCueInTime) {
  Session s(&clock);
  ASSERT_TRUE(s.open(clip("surround.mkv")));
  EXPECT_EQ(oxa_obj_get_inner_subtitle_exist(s.handle), 1);
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  struct Cue {
    std::string text;
    int64 position;
  };
  std::vector<Cue> cues;
  DEC_OBJ_INFO *obj = oxa_obj_find(s.handle);
  for (int32 i = 0; i < 10; i++) {
    clock.run_for(500000);
    // Both fields start with values that cannot be right, so the checks also show that the call
    // writes them when there is nothing to tell.
    OXA_INNER_SUBTITLE_INFO info = {7, reinterpret_cast<char *>(1)};
    ASSERT_EQ(oxa_obj_get_inner_subtitle_info(s.handle, &info), 0);
    if (!info.shown) {
      EXPECT_TRUE(info.text == nullptr);
      continue;
    }
    // Shown without a text: the cue on the screen leaves.
    cues.push_back({info.text ? info.text : "", clock.now() - obj->clock_base.load()});
    // The text belongs to the caller and must be released with the engine's own free. It has been
    // copied into the cue by then.
    oxa_free(info.text);
  }
  // Each cue, then its leaving at its end time (1.5 s and 3 s), found by the next poll.
  ASSERT_EQ(cues.size(), 4u);
  EXPECT_NE(cues[0].text.find("First cue"), std::string::npos) << cues[0].text;
  EXPECT_GE(cues[0].position, 500000) << "not before its time";
  EXPECT_EQ(cues[1].text, "");
  EXPECT_GE(cues[1].position, 1500000) << "not before its end";
  EXPECT_LT(cues[1].position, 2000000) << "left at the first poll after its end";
  EXPECT_NE(cues[2].text.find("Second cue"), std::string::npos) << cues[2].text;
  EXPECT_GE(cues[2].position, 2000000) << "not before its time";
  EXPECT_EQ(cues[3].text, "");
  EXPECT_GE(cues[3].position, 3000000) << "not before its end";
  EXPECT_LT(cues[3].position, 3500000) << "left at the first poll after its end";
  s.close();
}

// Tests the edges of the two id ranges: 19 and 29 are the last valid ones, 20 and 30 the first
// refused. Negative and far too large ids are refused as well.
TEST_F(Playback, BadIdsOnALiveObject) {
  Session s(&clock);
  OXA_RENDER_CALLBACK fn = reinterpret_cast<OXA_RENDER_CALLBACK>(1);
  void *user = &fn;
  struct Case {
    int32 state_id, render_id, want;
  } cases[] = {{19, 29, 0}, {20, 30, 1}, {-1, -1, 1}, {1000, 1000, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(oxa_obj_set_state_change_callback_function(s.handle, c.state_id, nullptr, nullptr), c.want)
        << "state " << c.state_id;
    EXPECT_EQ(oxa_obj_set_render_callback_function(s.handle, c.render_id, nullptr, nullptr), c.want)
        << "id " << c.render_id;
    // The outputs are filled again before each query, so finding both null afterwards proves that
    // a refused query cleared them.
    fn = reinterpret_cast<OXA_RENDER_CALLBACK>(1);
    user = &fn;
    EXPECT_EQ(oxa_obj_get_render_callback_function(s.handle, c.render_id, &fn, &user), c.want ? 516 : 0)
        << "id " << c.render_id;
    if (c.want) {
      EXPECT_TRUE(fn == nullptr && user == nullptr) << "both outs cleared for id " << c.render_id;
    }
  }
  // The log's own entries are back for the close.
  s.log.attach(s.handle);
  s.close();
}

TEST_F(Playback, TruncatedWhilePlayingEndsAtTheCut) {
  lumeo_test::TempDir dir;
  // Works on a private copy, because the file is shortened below and other tests use the same
  // clip.
  std::string path = write_file(dir.path() + "/cut.mp4", read_file(clip("sync_60s.mp4")));
  ASSERT_FALSE(path.empty());
  Session s(&clock);
  ASSERT_TRUE(s.open(path));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  clock.run_for(kSecond);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(truncate(path.c_str(), st.st_size / 5), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED, 60 * kSecond));
  EXPECT_EQ(s.log.changes().back().code, OXA_CODE_END_OF_STREAM);
  std::vector<lumeo_test::ShownFrame> frames = s.frames.frames();
  ASSERT_FALSE(frames.empty());
  // The cut comes after one second of play and leaves a fifth of a 60-second clip, very roughly 12
  // seconds. The last picture must lie beyond 2 seconds (number 50) and before 30 (number 750),
  // wide enough for data that is spread unevenly over the file.
  EXPECT_GT(frames.back().number, 25 * 2) << "plays on past the moment of the cut";
  EXPECT_LT(frames.back().number, 25 * 30) << "ends near the cut, not at the length";
  expect_increasing(frames, "cut");
  s.close();
  expect_well_formed(s, "cut while playing");
}

}  // namespace
