// A GIF played through the framework's own timer and redraw calls: the recorded widget timer
// drives update_gif tick by tick in virtual time.
#include <gtest/gtest.h>

#include "graphics/pixels/gif_player.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/ui_fakes/ui_fakes.h"
#include "ui/view/widget.h"
#include "ui/window/window.h"

TEST(GifTimer, PlaysThroughTheWidgetTimer) {
  lumeo_test::UiFixture ui;
  lumeo_test::TempDir dir;
  const std::string path = dir.file("a.gif");
  ASSERT_EQ(lumeo_test::run_command("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -t 0.5 -loop -1 " +
                                    lumeo_test::shell_quote(path)),
            0);
  SD_RECT wr{0, 0, 320, 480};
  WIDGET *win = create_window(1, &wr, 1, 0);
  const SD_RECT rect{10, 10, 42, 34};
  GIF_PLAYER *p = create_gif(path.c_str(), win, &rect, 100, 1);
  ASSERT_NE(p, nullptr);
  auto &timers = lumeo_test::fake_os().timers;
  const int32 redraws_before = lumeo_test::fake_view(win)->invalidations;
  int64 virtual_ms = 0;
  int32 ticks = 0;
  while (!timers.empty() && ticks < 100) {
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].widget, win);
    EXPECT_EQ(timers[0].timer_id, 100);
    virtual_ms += timers[0].period_ms;
    ASSERT_EQ(update_gif(p), 0);
    ++ticks;
  }
  EXPECT_EQ(ticks, 5);  // four more frames, then the end
  EXPECT_EQ(virtual_ms, 500);
  EXPECT_EQ(get_gif_status(p), GIF_STATUS_ENDED);
  EXPECT_EQ(lumeo_test::fake_view(win)->invalidations - redraws_before, 5);
  destroy_gif(p);
  destroy_window(win);
}
