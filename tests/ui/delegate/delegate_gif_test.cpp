// An ffmpeg-made GIF with uneven frame delays played through widget timers on the host loop's
// own timers (virtual time): each frame stays up for exactly its delay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delegate_support.h"
#include "graphics/pixels/gif_player.h"
#include "platform/loop/sd_time.h"
#include "support/process.h"
#include "ui/event/event_router.h"
#include "ui/view/widget.h"

namespace {

constexpr int32 kGifTimer = 7;

struct GifRun {
  GIF_PLAYER *player = nullptr;
  uint64 last_ms = 0;
  std::vector<int32> shown_ms;   // how long each frame stayed up
  std::vector<int32> delays_ms;  // the delay each of those frames asked for
};

GifRun g_run;

int32 on_gif_timer(WIDGET *, int32, void *param, int32 *) {
  if (eui_param_int(param) != kGifTimer || g_run.player == nullptr) return 0;
  uint64 now = 0;
  sd_time_ms64(&now);
  g_run.shown_ms.push_back(static_cast<int32>(now - g_run.last_ms));
  g_run.delays_ms.push_back(gif_get_frame_delay(g_run.player->frame));
  g_run.last_ms = now;
  update_gif(g_run.player);
  return 0;
}

TEST(DelegateGif, EachFrameStaysUpForItsDelay) {
  lumeo_test::TempDir dir;
  const std::string path = dir.file("steps.gif");
  // Frame n at n(n+1)/2 tenths of a second: delays of 100, 200, 300, 400 ms, then the last.
  ASSERT_EQ(0, lumeo_test::run_command(
                   "ffmpeg -v error -y -f lavfi -t 0.5 -i testsrc=size=32x24:rate=10 "
                   "-vf \"setpts='N*(N+1)/2*0.1/TB'\" -fps_mode passthrough -loop -1 " +
                   lumeo_test::shell_quote(path)));
  lumeo_test::DelegateScope scope;
  auto *d = new lumeo_test::RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  SD_RECT r{0, 0, 320, 480};
  WIDGET *w = create_widget(1, nullptr, &r, 1, 0, WIDGET_TYPE_PLAIN);
  connect_event(w, EVENT_TIMER, w, on_gif_timer, 0);

  g_run = GifRun{};
  sd_time_ms64(&g_run.last_ms);
  const SD_RECT rect{0, 0, 32, 24};
  g_run.player = create_gif(path.c_str(), w, &rect, kGifTimer, 1);
  ASSERT_NE(nullptr, g_run.player);
  EXPECT_EQ(1, d->timerCount());
  ASSERT_EQ(SUCCESS, host_advance(3000));

  EXPECT_EQ(GIF_STATUS_ENDED, get_gif_status(g_run.player));
  ASSERT_EQ(5u, g_run.shown_ms.size());
  EXPECT_EQ((std::vector<int32>{100, 200, 300, 400}),
            std::vector<int32>(g_run.delays_ms.begin(), g_run.delays_ms.end() - 1));
  EXPECT_EQ(g_run.delays_ms, g_run.shown_ms);
  EXPECT_EQ(0, d->timerCount());

  destroy_gif(g_run.player);
  g_run.player = nullptr;
  destroy_widget(w);
  d->dealloc();
}

}  // namespace
