// A local file played through vrn_* in real time into the real audio output: OpenAL-soft's
// wave backend writes what was played.
#include "player/control/vrn_core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/audio_fixture.h"
#include "support/media_maker.h"
#include "support/process.h"
#include "support/player/vrn_host.h"

namespace {

using lumeo_test::VrnHost;
using lumeo_test::VrnWatcher;

bool finished(const VrnWatcher &w) {
  for (const auto &e : w.events) {
    if (e.event == VRN_EVENT_FINISHED) return true;
  }
  return false;
}

// The beeps' onsets in the left channel: a sample above the floor after half a second of quiet.
std::vector<long> beep_onsets(const lumeo_test::Wave &w) {
  std::vector<long> onsets;
  long quiet = w.rate;
  for (size_t i = 0; i < w.left.size(); ++i) {
    if (std::abs(w.left[i]) > 2000) {
      if (quiet >= w.rate / 2) onsets.push_back(static_cast<long>(i));
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

// The playing half, run by the test below in a process of its own: OpenAL-soft picks its backend
// once per process, and other cases of this binary may have opened the null device already.
TEST(VrnSound, DISABLED_PlayToTheEndIntoTheWaveFile) {
  const char *clip = getenv("VRN_SOUND_CLIP");
  ASSERT_NE(nullptr, clip);
  VrnHost host(false);
  VrnWatcher w;
  w.on_each = [](int32 event, VRN_PLAYER *player) {
    if (event == VRN_EVENT_STATE_CHANGED && player->state == VRN_STATE_OPENED) {
      EXPECT_EQ(0, vrn_send_cmd(player, VRN_CMD_PLAY, nullptr));
    }
  };
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  VRN_LOAD_INFO info{};
  snprintf(info.url, sizeof info.url, "%s", clip);
  ASSERT_EQ(0, vrn_send_cmd(p, VRN_CMD_LOAD, &info));
  ASSERT_TRUE(host.run_until([&] { return finished(w); }));
  EXPECT_TRUE(host.close(p, &w));
}

TEST(VrnPlayback, WaveBackendHoldsOneBeepPerSecond) {
  lumeo_test::TempDir dir;
  const std::string wav = dir.file("out.wav");
  const std::string conf = dir.write("alsoft.conf",
                                     "drivers=wave\nfrequency=44100\nchannels=stereo\nsample-type=int16\n"
                                     "[wave]\nfile=" + wav + "\n");
  const std::string clip = lumeo_test::media_clip("vrn_main.mp4");
  ASSERT_FALSE(clip.empty());
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string cmd = "env -u ALSOFT_DRIVERS ALSOFT_CONF=" + lumeo_test::shell_quote(conf) +
                          " VRN_SOUND_CLIP=" + lumeo_test::shell_quote(clip) + " " + lumeo_test::shell_quote(self) +
                          " --gtest_also_run_disabled_tests --gtest_filter=VrnSound.DISABLED_PlayToTheEndIntoTheWaveFile";
  std::string out;
  ASSERT_EQ(0, lumeo_test::run_command(cmd, &out)) << out;
  const lumeo_test::Wave w = lumeo_test::read_wave(wav);
  ASSERT_EQ(44100, w.rate);
  const std::vector<long> onsets = beep_onsets(w);
  ASSERT_EQ(4u, onsets.size());
  const long chunk = 44100 * 40 / 1000;
  for (size_t i = 1; i < onsets.size(); ++i) EXPECT_NEAR(44100, onsets[i] - onsets[i - 1], chunk) << i;
}

}  // namespace
