// The audio output made and freed on a thread of its own while the main thread uses it.
#include "player/control/vrn_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/control/vrn_play_wnd.h"
#include "support/player/vrn_host.h"
#include "ui/event/eui_event.h"

namespace {

using lumeo_test::VrnHost;
using lumeo_test::VrnWatcher;

// Ids 13 then 12 in a loop on a thread of their own while the main thread changes the volume and
// the mute flag and replays "opened": the output is never used after it is freed.
TEST(VrnCoreThreads, AudioRestartsRaceVolumeChangesSafely) {
  VrnHost host;
  VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int32 i = 0; i < 50; ++i) {
      vrn_audio_close_handler(p, nullptr);
      vrn_audio_open_handler(p, nullptr);
    }
    done = true;
  });
  int32 i = 0;
  while (!done) {
    vrn_send_cmd(p, VRN_CMD_VOLUME, eui_int_param(i % 101));
    vrn_send_cmd(p, VRN_CMD_MUTE, eui_int_param(i % 2));
    vrn_oxa_state_change_notify(11, OXA_STATE_OPENED, p, 0);
    ++i;
  }
  audio.join();
  vrn_audio_close_handler(p, nullptr);
  vrn_audio_close_handler(p, nullptr);
  EXPECT_EQ(nullptr, p->audio);
  EXPECT_TRUE(host.close(p, &w));
}

}  // namespace
