// The subtitle threads' results reach the play window on the main thread only while it still
// holds the core player they belong to: a close racing the match callback leaves nothing behind.
#include <gtest/gtest.h>

#include <thread>

#include "support/app_support.h"
#include "player_support.h"
#include "support/tsan_suppressions.h"

// The launched application loads Mesa and OpenAL, which the race finder cannot see into.
extern "C" const char *__tsan_default_suppressions() { return LUMEO_TSAN_MESA LUMEO_TSAN_OPENAL LUMEO_TSAN_FFMPEG; }

namespace {

TEST(PlayerSubtitleThreads, CloseRacingTheMatchCallback) {
  lumeo_test::AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  PLAYER *p = nullptr;
  ASSERT_EQ(SUCCESS, player_create(&p));
  p->background = player_background_wnd_create(p);
  for (int round = 0; round < 50; ++round) {
    p->play_window = player_playwnd_create(p);
    ASSERT_NE(nullptr, p->play_window) << round;
    EXPECT_EQ(-1, player_playwnd_load_url(p, nullptr));  // makes p the current player
    OXA_SUBTITLE_MATCH match{};
    match.user = p->play_window->vrn_player;
    match.local_count = 1;
    snprintf(match.local[0], sizeof match.local[0], "/nonexistent/round%d.srt", round);
    std::thread matcher([&match] { player_process_subtitle_get_match_path_func(&match); });
    if (round % 2 == 0) host_run_until_idle(nullptr);  // sometimes the result lands first
    player_playwnd_destroy(p->play_window);
    p->play_window = nullptr;
    matcher.join();
    lumeo_test::settle_core();  // runs whatever was posted: it finds no core player
  }
  player_background_wnd_destroy(p->background);
  p->background = nullptr;
  player_destroy(p);
}

}  // namespace
