#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <thread>

#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "player/control/oxa_player.h"
#include "support/media_maker.h"

namespace {

std::atomic<int> g_callbacks{0};

void count(void *, OXA_GMT_RESULT *) { g_callbacks++; }

// The main thread keeps submitting while another starts and stops the worker: every answer is
// a clear code, and whatever was queued when a stop came is freed (the leak check sees it).
TEST(WorkerThreaded, StopRacesSubmissions) {
  av_log_set_level(AV_LOG_QUIET);
  std::string path = lumeo_test::media_clip("tone.mp3");
  std::atomic<bool> done{false};
  std::thread cycler([&] {
    for (int i = 0; i < 40; i++) {
      EXPECT_EQ(oxa_obj_gmt_init(), 0);
      EXPECT_EQ(oxa_obj_gmt_uninit(), 0);
    }
    done = true;
  });
  int accepted = 0;
  while (!done) {
    OXA_GMT_TASK t{const_cast<char *>(path.c_str()), 0, 100, 70, count, nullptr};
    int32 r = oxa_gmt_add_task(&t);
    EXPECT_TRUE(r == 0 || r == 1 || r == 5) << r;
    if (r == 0) accepted++;
  }
  cycler.join();
  EXPECT_EQ(oxa_obj_gmt_uninit(), 0);
  EXPECT_LE(g_callbacks.load(), accepted);
}

}  // namespace
