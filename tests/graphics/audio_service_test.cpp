/*
 * Exercises the audio playback service through its free functions and, for results they do not
 * return, through the handle's impl fields and the shared m_play_speed. Each test passes its body
 * to run_audio_case with the OpenAL Soft settings it needs, creates a handle, queues PCM chunks
 * with timestamps and reads the clock, frame count and play state back. Chunk length controls
 * timing: long chunks are still playing when a check runs, while short ones are waited out with
 * wait_queue_below. A body normally destroys its handles before uninit_audio_service, and one test
 * reverses that order on purpose. The tone test closes the device first and then measures the wave
 * file it wrote.
 */
#include "graphics/output/audio_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/audio_fixture.h"
#include "support/temp_dir.h"

using lumeo_test::null_backend;
using lumeo_test::run_audio_case;
using lumeo_test::silence16;
using lumeo_test::wait_queue_below;
using lumeo_test::Wave;
using lumeo_test::read_wave;

namespace {

// Tone frequency from upward zero crossings and the span of samples above the noise floor.
void measure(const Wave &w, double *hz, double *seconds) {
  // Stays -1 until a loud sample is found, which is how a silent file is told apart from sound
  // starting at index 0.
  long first = -1, last = -1;
  for (size_t i = 0; i < w.left.size(); i++) {
    // The test tone peaks at 12000, so a floor of 1000 skips leading and trailing silence and
    // trims only a sample or so of the tone itself.
    if (std::abs(w.left[i]) > 1000) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
    }
  }
  *hz = 0;
  *seconds = 0;
  // Silence leaves both results at 0, which then fails the caller's tolerance checks.
  if (first < 0) return;
  long up_first = -1, up_last = -1, ups = 0;
  // Starting one past first keeps i - 1 inside the measured span.
  for (long i = first + 1; i <= last; i++) {
    if (w.left[i - 1] < 0 && w.left[i] >= 0) {
      if (up_first < 0) up_first = i;
      up_last = i;
      ups++;
    }
  }
  // N crossings enclose N - 1 periods, and needing two of them avoids a zero divisor. For example,
  // 999 crossings spread over 44011 samples at 44100 Hz give 998 * 44100 / 44011, about 1000 Hz.
  if (ups > 1) *hz = (ups - 1) * static_cast<double>(w.rate) / (up_last - up_first);
  *seconds = (last - first + 1) / static_cast<double>(w.rate);
}

}  // namespace

TEST(AudioService, NewHandleIsMonoSixteenBitAndClockFollowsSlotRules) {
  run_audio_case(null_backend(), [] {
    // Rate 0 and channel count 0 ask for the defaults, checked below as 44100 Hz and one channel.
    AUDIO_SERVICE *h = create_audio_service(0, 0, 16);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->impl, nullptr);
    EXPECT_EQ(h->impl->get_frequency(), 44100);
    EXPECT_EQ(h->impl->get_channels(), 1);
    EXPECT_EQ(h->impl->get_bits(), 16);
    EXPECT_EQ(h->impl->m_format, 0x1101);
    EXPECT_EQ(get_audio_service_ts(h), 0);  // slot 0 of a new object
    // A long chunk: it cannot have finished when the clock is read.
    std::vector<char> pcm = silence16(44100 * 5, 1);
    ASSERT_EQ(play_audio_buffer(h, pcm.data(), static_cast<int32>(pcm.size()), 777), 0);
    EXPECT_EQ(get_audio_service_ts(h), 777);
    EXPECT_EQ(get_audio_service_frame_count(h), 1);
    EXPECT_EQ(get_audio_service_play_state(h), 1);
    // The flush drops the chunk that is still playing, so the clock loses its 777 and reads -1
    // rather than an old timestamp.
    empty_audio_buffer(h);
    EXPECT_EQ(get_audio_service_ts(h), -1);
    EXPECT_EQ(get_audio_service_frame_count(h), 0);
    // Until a buffer finishes after the flush the clock stays -1; then it is that buffer's.
    std::vector<char> tiny = silence16(64, 1);
    ASSERT_EQ(play_audio_buffer(h, tiny.data(), static_cast<int32>(tiny.size()), 900), 0);
    ASSERT_TRUE(wait_queue_below(h, 1));
    // The queue is empty by now, yet the clock keeps the timestamp of the last finished buffer.
    EXPECT_EQ(get_audio_service_ts(h), 900);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}

// The ring has 100 slots, so after 250 chunks the indices have wrapped twice and stand at 250 - 2
// * 100 = 50.
TEST(AudioService, TwoHundredFiftyChunksLeaveTailAtFiftyAndClockAtTheLast) {
  run_audio_case(null_backend(), [] {
    AUDIO_SERVICE *h = create_audio_service(0, 0, 16);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->impl, nullptr);
    std::vector<char> pcm = silence16(44, 1);
    for (int i = 1; i <= 250; i++) {
      // Holding the queue under 60 keeps free slots in the ring, so no chunk is refused for lack
      // of room.
      ASSERT_TRUE(wait_queue_below(h, 60));
      ASSERT_EQ(play_audio_buffer(h, pcm.data(), static_cast<int32>(pcm.size()), i * 1000LL), 0);
    }
    ASSERT_TRUE(wait_queue_below(h, 1));
    EXPECT_EQ(get_audio_service_ts(h), 250000);
    EXPECT_EQ(h->impl->m_tail, 50u);
    // Head has caught up with tail because the wait above let the whole queue drain.
    EXPECT_EQ(h->impl->m_head, 50u);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}

TEST(AudioService, SpeedOutsideZeroToTwoFallsBackToOne) {
  // The accepted range excludes 0 and includes 2. NaN has its own row because it compares false
  // with both bounds, so a plain "below or above" test would let it through. The expected
  // frequency is 44100 times the accepted speed, for example 44100 * 1.5 = 66150.
  struct Case {
    float speed;
    int32 frequency;
    float shared;
  } cases[] = {
      {0.0f, 44100, 1.0f},
      {2.5f, 44100, 1.0f},
      {-1.0f, 44100, 1.0f},
      {std::numeric_limits<float>::quiet_NaN(), 44100, 1.0f},
      {2.0f, 88200, 2.0f},
      {1.5f, 66150, 1.5f},
  };
  run_audio_case(null_backend(), [&] {
    AUDIO_SERVICE *h = create_audio_service(0, 0, 16);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->impl, nullptr);
    // The order of the rows matters: the last one leaves the shared speed at 1.5, and the second
    // object below depends on that.
    for (const Case &c : cases) {
      set_audio_service_play_speed(h, c.speed);
      EXPECT_EQ(h->impl->get_frequency(), c.frequency) << c.speed;
      EXPECT_EQ(m_play_speed.load(), c.shared) << c.speed;
    }
    // Another object takes the shared speed at its next set_frequency.
    AUDIO_SERVICE *other = create_audio_service(22050, 2, 8);
    ASSERT_NE(other->impl, nullptr);
    // Creation alone does not apply the shared speed, so the object still runs at its plain rate.
    EXPECT_EQ(other->impl->get_frequency(), 22050);
    set_audio_service_samplerate(other, 22050);
    // 22050 * 1.5 = 33075, while the handle's own rate field keeps the unscaled 22050.
    EXPECT_EQ(other->impl->get_frequency(), 33075);
    EXPECT_EQ(other->rate, 22050);
    destroy_audio_service(other);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}

TEST(AudioService, FormatsFollowBitsAndChannels) {
  // Two channels select the stereo codes and other counts the mono ones; 8 bits select the 8-bit
  // codes and other depths the 16-bit ones. So 3 channels at 12 bits end up as 0x1101, the same as
  // mono 16-bit.
  struct Case {
    int32 rate, channels, bits;
    int32 frequency, format;
  } cases[] = {
      {0, 0, 16, 44100, 0x1101},     {48000, 2, 16, 48000, 0x1103}, {8000, 1, 8, 8000, 0x1100},
      {22050, 2, 8, 22050, 0x1102},  {44100, 3, 12, 44100, 0x1101}, {44100, 2, 12, 44100, 0x1103},
  };
  run_audio_case(null_backend(), [&] {
    for (const Case &c : cases) {
      AUDIO_SERVICE *h = create_audio_service(c.rate, c.channels, c.bits);
      ASSERT_NE(h, nullptr);
      ASSERT_NE(h->impl, nullptr);
      EXPECT_EQ(h->impl->get_frequency(), c.frequency);
      EXPECT_EQ(h->impl->m_format, c.format) << c.channels << "/" << c.bits;
      EXPECT_EQ(h->channels, c.channels);  // the handle keeps the values given
      destroy_audio_service(h);
    }
    AUDIO_SERVICE *h = create_audio_service(0, 0, 16);
    set_audio_service_channels(h, 2);
    EXPECT_EQ(h->impl->m_format, 0x1103);
    // An unsupported count falls back to the mono format on a live object too, while the handle
    // still records the 3 it was given.
    set_audio_service_channels(h, 3);
    EXPECT_EQ(h->impl->m_format, 0x1101);
    EXPECT_EQ(h->channels, 3);
    set_audio_service_volume(h, 10);
    EXPECT_EQ(h->impl->get_volume(), 100);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}

TEST(AudioService, RefusedChunksLeaveTheRingAsItWas) {
  run_audio_case(null_backend(), [] {
    AUDIO_SERVICE *h = create_audio_service(8000, 1, 16);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->impl, nullptr);
    std::vector<char> pcm = silence16(8000 * 20, 1);  // 20 s each: none finishes meanwhile
    // Fills every slot with timestamps counting from 0, so the chunk at the head carries timestamp
    // 0.
    for (int i = 0; i < AUDIO_RING_SLOTS; i++)
      ASSERT_EQ(play_audio_buffer(h, pcm.data(), static_cast<int32>(pcm.size()), i), 0) << i;
    struct Case {
      const char *what;
      const void *data;
      int32 length;
    } cases[] = {
        {"101st buffer", pcm.data(), static_cast<int32>(pcm.size())},
        {"odd length", pcm.data(), 7},
        {"no data", nullptr, 100},
        {"negative length", pcm.data(), -2},
    };
    for (const Case &c : cases) {
      // A refusal returns 1. The checks after it show that the head, the count and the clock have
      // not moved, so the 5000 passed here never reaches the clock.
      EXPECT_EQ(play_audio_buffer(h, c.data, c.length, 5000), 1) << c.what;
      EXPECT_EQ(h->impl->m_head, 0u) << c.what;
      EXPECT_EQ(get_audio_service_frame_count(h), AUDIO_RING_SLOTS) << c.what;
      EXPECT_EQ(get_audio_service_ts(h), 0) << c.what;
    }
    // Pause and replay act only when they change something.
    pause_audio_service(h);
    // State 0 is paused and 1 is playing. The repeated calls show that neither function works as a
    // toggle.
    EXPECT_EQ(get_audio_service_play_state(h), 0);
    pause_audio_service(h);
    EXPECT_EQ(get_audio_service_play_state(h), 0);
    replay_audio_service(h);
    EXPECT_EQ(get_audio_service_play_state(h), 1);
    replay_audio_service(h);
    EXPECT_EQ(get_audio_service_play_state(h), 1);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}

TEST(AudioService, MissingObjectsAndDestroyedContextAnswerMinusOne) {
  run_audio_case(null_backend(), [] {
    // A handle without an impl is what create_audio_service returns when the device cannot be
    // opened, so callers can really hold one.
    AUDIO_SERVICE bare = {44100, 2, 16, nullptr};
    char pcm[4] = {};
    // The cast gives both list elements the same type, which the braced list needs.
    for (AUDIO_SERVICE *h : {static_cast<AUDIO_SERVICE *>(nullptr), &bare}) {
      EXPECT_EQ(get_audio_service_ts(h), -1);
      EXPECT_EQ(get_audio_service_frame_count(h), -1);
      EXPECT_EQ(get_audio_service_play_state(h), -1);
      EXPECT_EQ(play_audio_buffer(h, pcm, 4, 0), 1);
      // The setters report nothing, so the check is that they return without touching a missing
      // impl; the rate is compared after the loop.
      set_audio_service_samplerate(h, 8000);
      set_audio_service_channels(h, 1);
      set_audio_service_play_speed(h, 1.5f);
      empty_audio_buffer(h);
      replay_audio_service(h);
      pause_audio_service(h);
    }
    EXPECT_EQ(bare.rate, 44100);
    EXPECT_EQ(destroy_audio_service(nullptr), 0);

    AUDIO_SERVICE *h = create_audio_service(0, 2, 16);
    ASSERT_NE(h->impl, nullptr);
    // Four bytes are one 16-bit stereo frame, the smallest whole chunk for this handle.
    ASSERT_EQ(play_audio_buffer(h, pcm, 4, 42), 0);
    // The context goes away while the handle is still alive. Queries must then answer -1 and
    // playing must be refused, and destroy_audio_service must still accept the handle.
    uninit_audio_service();
    EXPECT_EQ(get_audio_service_ts(h), -1);
    EXPECT_EQ(get_audio_service_frame_count(h), -1);
    EXPECT_EQ(play_audio_buffer(h, pcm, 4, 43), 1);
    destroy_audio_service(h);
  });
}

TEST(AudioService, FailedFirstOpenIsRetriedByTheNextCreate) {
  lumeo_test::TempDir dir;
  // Only the path is built here. The folder is left out so that the wave device cannot create its
  // file.
  std::string out_dir = dir.file("later");
  std::string conf = dir.write("alsoft.conf", "drivers=wave\n[wave]\nfile=" + out_dir + "/out.wav\n");
  run_audio_case({{"ALSOFT_CONF", conf.c_str()}, {"ALSOFT_DRIVERS", nullptr}}, [&] {
    EXPECT_EQ(init_audio_service(), 1);  // the wave file's folder does not exist yet
    AUDIO_SERVICE *h = create_audio_service(0, 0, 16);
    ASSERT_NE(h, nullptr);
    // A failed open still gives a handle, only without an impl, so callers have to check both.
    EXPECT_EQ(h->impl, nullptr);
    EXPECT_EQ(get_audio_service_ts(h), -1);
    destroy_audio_service(h);
    // With the folder in place, the next create opens the device by itself, with no second call to
    // init_audio_service.
    ASSERT_EQ(mkdir(out_dir.c_str(), 0700), 0);
    h = create_audio_service(0, 0, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->impl, nullptr);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}

TEST(AudioService, WithoutConfigurationTheNullOutputPlays) {
  run_audio_case({{"ALSOFT_DRIVERS", nullptr}, {"ALSOFT_CONF", nullptr}}, [] {
    AUDIO_SERVICE *h = create_audio_service(0, 1, 16);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->impl, nullptr);
    // 441 frames at the default 44100 Hz last 10 ms, so five chunks drain in about 50 ms.
    std::vector<char> pcm = silence16(441, 1);
    for (int i = 1; i <= 5; i++)
      ASSERT_EQ(play_audio_buffer(h, pcm.data(), static_cast<int32>(pcm.size()), i), 0);
    ASSERT_TRUE(wait_queue_below(h, 1));
    EXPECT_EQ(get_audio_service_ts(h), 5);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}

TEST(AudioService, WaveOutputCarriesToneAtTheChosenSpeed) {
  // Speed works by changing the playback frequency, so pitch and length move together: at 1.5 the
  // 1000 Hz second becomes 1500 Hz lasting 0.667 s.
  struct Case {
    float speed;
    double hz;
    double seconds;
  } cases[] = {{1.0f, 1000.0, 1.0}, {1.5f, 1500.0, 1.0 / 1.5}};
  const int frames = 44100;  // one second at 44.1 kHz
  // Half a second first, then 10 ms chunks: everything is queued at once, so the source never
  // runs dry however late this thread runs, and the later chunks still cross buffer boundaries.
  std::vector<int> chunk_frames = {frames / 2};
  while (chunk_frames.size() < 51) chunk_frames.push_back(441);
  // 22050 + 50 * 441 = 44100 frames, so 51 chunks carry the whole second.
  static_assert(51 <= AUDIO_RING_SLOTS, "the whole tone fits the ring");
  std::vector<int16_t> tone(static_cast<size_t>(frames) * 2);
  // Both channels get the same sample, so measuring the left one is enough.
  for (size_t i = 0; i < tone.size() / 2; i++) {
    auto s = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0)));
    tone[2 * i] = s;
    tone[2 * i + 1] = s;
  }
  for (const Case &c : cases) {
    lumeo_test::TempDir dir;
    std::string wav = dir.file("out.wav");
    // The output format is fixed to that of the tone, so at speed 1 no rate conversion is needed
    // and the rate and bit checks below have known values.
    std::string conf = dir.write("alsoft.conf",
                                 "drivers=wave\nfrequency=44100\nchannels=stereo\n"
                                 "sample-type=int16\n[wave]\nfile=" + wav + "\n");
    run_audio_case({{"ALSOFT_CONF", conf.c_str()}, {"ALSOFT_DRIVERS", nullptr}}, [&] {
      AUDIO_SERVICE *h = create_audio_service(44100, 2, 16);
      ASSERT_NE(h, nullptr);
      ASSERT_NE(h->impl, nullptr);
      // Set before the first chunk, so no part of the tone plays at another speed.
      set_audio_service_play_speed(h, c.speed);
      int at = 0;
      for (int n : chunk_frames) {
        // The offset counts samples, two per frame, and the length counts bytes, four per frame.
        // The timestamp is in microseconds: at frame 22050 it is 500000.
        ASSERT_EQ(play_audio_buffer(h, tone.data() + 2 * at, n * 4, at * 1000000LL / 44100), 0);
        at += n;
      }
      ASSERT_EQ(at, frames);
      ASSERT_TRUE(wait_queue_below(h, 1));
      destroy_audio_service(h);
      uninit_audio_service();
    });
    // Read only after uninit_audio_service has closed the device, since the wave file is not
    // complete before that.
    Wave w = read_wave(wav);
    ASSERT_EQ(w.rate, 44100);
    ASSERT_EQ(w.bits, 16);
    double hz = 0, seconds = 0;
    measure(w, &hz, &seconds);
    EXPECT_NEAR(hz, c.hz, c.hz * 0.01) << c.speed;
    // 10 ms is 441 output samples, far more than the few quiet ones measure trims at the ends.
    EXPECT_NEAR(seconds, c.seconds, 0.010) << c.speed;
  }
}
