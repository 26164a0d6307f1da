// One engine object bound to the virtual-time harness (sound sink, frame recorder, state log)
// and the checks whole-playback tests make on what it showed and played.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player/control/oxa_player.h"
#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/frame_recorder.h"
#include "support/player/virtual_playback.h"

namespace lumeo_test {

inline constexpr int64 kSecond = 1000000;

// One engine object with the harness bound to it.
struct Session {
  VirtualPlayback *clock;
  FakeAudioSink sink;
  FrameRecorder frames;
  StateLog log;
  int32 handle = 0;
  std::vector<OXA_RDR_PICTURE_EFFECT> effects;

  explicit Session(VirtualPlayback *c, int32 width = 320, int32 height = 240) : clock(c), frames(width, height) {
    EXPECT_TRUE(clock->run_until([&] { return oxa_obj_creat(&handle) == 0; }, 5 * kSecond));
    log.attach(handle);
    sink.attach(handle);
    frames.attach(handle);
    oxa_obj_set_render_callback_function(handle, OXA_RDR_VIDEO_PS, on_effect, this);
  }

  static int32 on_effect(void *user, void *argument) {
    static_cast<Session *>(user)->effects.push_back(*static_cast<OXA_RDR_PICTURE_EFFECT *>(argument));
    return 0;
  }

  bool run_to(int32 state, int64 limit = 30 * kSecond) {
    return clock->run_until([&] { return log.seen(state); }, limit);
  }

  bool open(const std::string &path) {
    if (oxa_obj_load(handle, path.c_str()) != 0) return false;
    return clock->run_until([&] { return log.seen(OXA_STATE_OPENED) || log.seen(OXA_STATE_STOPPED); },
                            10 * kSecond) &&
           log.seen(OXA_STATE_OPENED);
  }

  void close() {
    EXPECT_EQ(oxa_obj_close(handle), 0);
    EXPECT_TRUE(run_to(OXA_STATE_CLOSED)) << "no 16 after close";
    EXPECT_TRUE(clock->run_until([] { return g_dec_task_is_running.load() == 0; }, 5 * kSecond));
  }

  int64 position() {
    int64 pos = -1;
    oxa_obj_get_play_pos_by_second(handle, &pos);
    return pos;
  }
};

inline std::string clip(const char *name) {
  std::string path = lumeo_test::media_clip(name);
  EXPECT_FALSE(path.empty()) << name;
  return path;
}

// For every beep the sink played, the clock time its frame (25 per second of media) was shown
// minus the time the beep's first sample played; frames never shown are reported as missing.
// The beep at 0 s counts too: the first picture waits for the first sound.
inline std::vector<int64> sync_errors(Session &s, int32 *missing) {
  std::vector<lumeo_test::ShownFrame> shown = s.frames.frames();
  std::vector<int64> errors;
  *missing = 0;
  for (const lumeo_test::SinkBeep &beep : s.sink.beeps()) {
    int64 second = (beep.media_time + kSecond / 2) / kSecond;
    auto it = std::find_if(shown.begin(), shown.end(),
                           [&](const lumeo_test::ShownFrame &f) { return f.number == second * 25; });
    if (it == shown.end()) {
      (*missing)++;
      continue;
    }
    errors.push_back(it->shown_at - beep.played_at);
  }
  return errors;
}

// Frame numbers of the clip's keyframes, as ffprobe lists them.
inline std::vector<int32> keyframes(const std::string &path) {
  std::string out = lumeo_test::run_tool(
      "ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 " + path);
  std::vector<int32> keys;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    size_t comma = line.find(',');
    if (comma != std::string::npos && line.find('K', comma) != std::string::npos) {
      keys.push_back(static_cast<int32>(std::stod(line.substr(0, comma)) * 25 + 0.5));
    }
    at = end + 1;
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

inline int32 key_at_or_before(const std::vector<int32> &keys, int32 frame) {
  int32 found = -1;
  for (int32 k : keys) {
    if (k <= frame) found = k;
  }
  return found;
}

inline void expect_increasing(const std::vector<lumeo_test::ShownFrame> &frames, const std::string &what) {
  for (size_t i = 1; i < frames.size(); i++) {
    ASSERT_GT(frames[i].number, frames[i - 1].number) << what << " at " << i;
  }
}

inline void expect_in_window(Session &s, const std::string &what, size_t min_beeps) {
  int32 missing = 0;
  std::vector<int64> errors = sync_errors(s, &missing);
  EXPECT_EQ(missing, 0) << what;
  EXPECT_GE(errors.size(), min_beeps) << what;
  for (size_t i = 0; i < errors.size(); i++) {
    EXPECT_GE(errors[i], -30000) << what << " beep " << i;
    EXPECT_LE(errors[i], 90000) << what << " beep " << i;
  }
}

}  // namespace lumeo_test
