// The control bar's repaint during a seek-bar drag, per frame at display scale 2: one drag step,
// then the bar, the seek bar and the time bubble rendered, over a clip playing in the launched
// application (headless, virtual time). The floor is one blend of the bar's background over the
// same area; the 16.7 ms frame budget is a reference counter, never a limit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "app/shell/app_main.h"
#include "app/player/app_playwnd.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_controlbar.h"
#include "app/player/player_overlays.h"
#include "app/player/player_paint.h"
#include "app/player/player_table.h"
#include "graphics/pixels/blend.h"
#include "host/core/host_loop.h"
#include "support/app_support.h"
#include "support/media_maker.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"

namespace {

constexpr double kFrameBudgetMs = 16.7;

// A long still clip playing in the launched application, made once for the program.
struct Playing {
  lumeo_test::AppScope app;  // 640x960 pixels: scale 2
  PLAYER *player = nullptr;
  Playing() {
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (app.launch() != SUCCESS) return;
    const std::string clip = lumeo_test::media_clip("still_600s.mp4");
    if (clip.empty() || OrvelUtility::playFile(clip.c_str(), "still_600s.mp4") != SUCCESS) return;
    APP_MODULE_SCHEDULER *s = nullptr;
    if (app_module_get_module_scheduler(&s) != SUCCESS) return;
    auto *p = static_cast<PLAYER *>(s->player);
    // The core's threads run in real time; the loop's clock moves a millisecond a pass.
    while (p->play_window == nullptr || p->play_window->vrn_player == nullptr ||
           vrn_get_state(p->play_window->vrn_player) != VRN_STATE_PLAYING) {
      host_run_until_idle(nullptr);
      usleep(1000);
      host_advance(1);
    }
    host_run_until_idle(nullptr);
    player = p;
  }
};

Playing &playing() {
  static Playing *instance = new Playing();  // ends with the process
  return *instance;
}

void BM_SeekDragFrame(benchmark::State &state) {
  PLAYER *p = playing().player;
  if (p == nullptr || p->control_bar == nullptr) {
    state.SkipWithError("no play");
    return;
  }
  PLAYER_CONTROLBAR *bar = p->control_bar;
  const SD_RECT &track = player_get_table()[42];
  MOUSE_EVENT_PARAM mouse{0, track.left, (track.top + track.bottom) / 2, 0, 0};
  player_controlbar_seekbar_lbutton_down(bar->seek_bar, EVENT_LBUTTONDOWN, &mouse, nullptr);
  int32 step = 0;
  for (auto _ : state) {
    mouse.x = track.left + (step++ * 7) % (track.right - track.left);
    player_controlbar_seekbar_drag(bar->seek_bar, EVENT_DRAG, &mouse, nullptr);
    render_widget(bar->window, nullptr);
    render_widget(bar->seek_bar, nullptr);
    render_widget(player_time_wnd(), nullptr);
  }
  player_controlbar_seekbar_lbutton_up(bar->seek_bar, EVENT_LBUTTONUP, &mouse, nullptr);
  host_run_until_idle(nullptr);
  state.counters["scale"] = get_display_x_scale();
  state.counters["frame_budget_ms"] = kFrameBudgetMs;
}
BENCHMARK(BM_SeekDragFrame)->Unit(benchmark::kMicrosecond);

void BM_BarBackgroundBlendFloor(benchmark::State &state) {
  PLAYER *p = playing().player;
  if (p == nullptr || p->control_bar == nullptr) {
    state.SkipWithError("no play");
    return;
  }
  WIDGET *window = p->control_bar->window;
  render_widget(window, nullptr);
  CANVAS *canvas = get_widget_canvas(window);
  CANVAS *background = player_picture("player_wnd/control/bg");
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  for (auto _ : state) {
    benchmark::DoNotOptimize(blend_canvas(canvas, background, &all, nullptr, 255, BLEND_SRC_ALPHA_WRITE));
  }
  state.counters["scale"] = get_display_x_scale();
  state.counters["frame_budget_ms"] = kFrameBudgetMs;
}
BENCHMARK(BM_BarBackgroundBlendFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
