// The player module in the launched application, headless, in wall-clock time: a file handed
// over to its first composed picture against the bare control core's load to first picture (and
// mpv decoding one frame to null outputs, the floor); CPU seconds and pictures not presented over
// the 60 s 1280x720 H.264+AAC clip with the controls hidden, against the bare core (and mpv with
// null outputs); a swipe to the first picture presented after its seek, against the core's own
// seek command to the same picture. Clips come from the test media maker.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/shell/app_delegate.h"
#include "app/shell/app_main.h"
#include "app/player/app_player.h"
#include "app/player/app_playwnd.h"
#include "app/screens/orvel_utility.h"
#include "app/player/player_logic.h"
#include "app/player/player_overlays.h"
#include "app/player/player_table.h"
#include "app/player/player_controlbar.h"
#include "bench_figures.h"
#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_display.h"
#include "platform/loop/dns_reactor.h"
#include "platform/sd_errcode.h"
#include "support/media_maker.h"
#include "support/video_fixture.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"

namespace {

using Clock = std::chrono::steady_clock;

int32 dotted_only(const char *host, uint32 *address) {
  in_addr a;
  if (inet_pton(AF_INET, host, &a) != 1) return DNS_LOOKUP_FAILED;
  *address = a.s_addr;
  return SUCCESS;
}

// The application launched once for the whole program (its core's records outlive a shut-down),
// in a home of its own, the host loop in real time.
struct App {
  std::string home;
  bool up = false;
  App() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    char pattern[] = "/tmp/lumeo-bench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("LUMEO_HOME", home.c_str(), 1);
    host_set_documents_path(nullptr);
    dns_reactor_set_resolver(dotted_only);
    host_loop_init();
    host_backend_start(HOST_BACKEND_HEADLESS);
    HOST_APP_DELEGATE table{};
    corvane_app_table(new iDulMarHDAppDelegate(), &table);
    up = host_app_launch(&table, nullptr, 0) == SUCCESS;
  }
  ~App() {
    if (up) host_app_terminate();
    host_backend_stop();
    host_loop_uninit();
    const std::string cmd = "rm -rf '" + home + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", home.c_str());
  }
  static void pump() {
    host_run_until_idle(nullptr);
    usleep(200);
  }
  static PLAYER *player() {
    APP_MODULE_SCHEDULER *s = nullptr;
    return app_module_get_module_scheduler(&s) == SUCCESS ? static_cast<PLAYER *>(s->player) : nullptr;
  }
  static VRN_PLAYER *core() {
    PLAYER *p = player();
    return p != nullptr && p->play_window != nullptr ? p->play_window->vrn_player : nullptr;
  }
  static void leave() {
    if (PLAYER *p = player(); p != nullptr && p->active) player_call_to_leave_final(p);
    while (g_dec_task_is_running.load() != 0) pump();
  }
};

App &app() {
  static App *instance = new App();  // ends with the process
  return *instance;
}

uint32 presented(VRN_PLAYER *p) {
  return p != nullptr && p->video_window != nullptr ? lumeo_test::video_view_of(p->video_window)->presented_frames() : 0;
}

// Runs the loop until the core player has presented a picture, then composes the screen.
void until_first_picture(VRN_PLAYER *(*core)()) {
  for (;;) {
    App::pump();
    VRN_PLAYER *p = core();
    if (p != nullptr && (presented(p) > 0 || p->state == VRN_STATE_ERROR)) break;
  }
  host_display_pass(nullptr);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_HandOverToFirstPicture_Player(benchmark::State &state) {
  if (!app().up) return state.SkipWithError("launch failed");
  const std::string clip = lumeo_test::media_clip("bench_720p.mp4");
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    OrvelUtility::playFile(clip.c_str(), "bench_720p.mp4");
    until_first_picture(App::core);
    state.SetIterationTime(seconds_since(t));
    App::leave();
  }
}
BENCHMARK(BM_HandOverToFirstPicture_Player)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

VRN_PLAYER *g_bare = nullptr;
VRN_PLAYER *bare_core() { return g_bare; }

// The floor inside the process: the core player alone, made, loaded and played on the same host.
void BM_LoadToFirstPicture_BareCore(benchmark::State &state) {
  if (!app().up) return state.SkipWithError("launch failed");
  const std::string clip = lumeo_test::media_clip("bench_720p.mp4");
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    const SD_RECT rect{0, -20, 480, 300};
    g_bare = vrn_create_player(&rect);
    VRN_LOAD_INFO info{};
    snprintf(info.url, sizeof info.url, "%s", clip.c_str());
    vrn_send_cmd(g_bare, VRN_CMD_LOAD, &info);
    while (g_bare->state != VRN_STATE_OPENED && g_bare->state != VRN_STATE_ERROR) App::pump();
    vrn_send_cmd(g_bare, VRN_CMD_PLAY, nullptr);
    until_first_picture(bare_core);
    state.SetIterationTime(seconds_since(t));
    vrn_close_player(g_bare);
    g_bare = nullptr;
    while (g_dec_task_is_running.load() != 0) App::pump();
  }
}
BENCHMARK(BM_LoadToFirstPicture_BareCore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The decode floor: mpv opening the clip and decoding one picture to null outputs.
void BM_FirstFrame_Mpv(benchmark::State &state) {
  const std::string clip = lumeo_test::media_clip("bench_720p.mp4");
  const std::string cmd = "mpv --no-config --really-quiet --frames=1 --vo=null --ao=null '" + clip + "' >/dev/null 2>&1";
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    if (system(cmd.c_str()) != 0) {
      state.SkipWithError("mpv failed");
      break;
    }
    state.SetIterationTime(seconds_since(t));
  }
}
BENCHMARK(BM_FirstFrame_Mpv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The 60 s clip through the player module, its controls hidden once it plays; 1500 pictures.
void BM_Play60s720p_Player(benchmark::State &state) {
  if (!app().up) return state.SkipWithError("launch failed");
  const std::string clip = lumeo_test::media_clip("bench_720p_60s.mp4");
  set_int_value(0, "UIPlayPatternKey", ORVEL_SETTING_FILE);
  for (auto _ : state) {
    const double cpu = bench_figures::cpu_seconds(RUSAGE_SELF);
    OrvelUtility::playFile(clip.c_str(), "bench_720p_60s.mp4");
    PLAYER *p = App::player();
    uint32 shown = 0;
    bool hidden = false;
    while (p->active) {
      App::pump();
      if (VRN_PLAYER *core = App::core()) {
        shown = std::max(shown, presented(core));
        if (!hidden && core->state == VRN_STATE_PLAYING) hidden = player_set_control_visible(p, 0) == 0;
      }
    }
    while (g_dec_task_is_running.load() != 0) App::pump();
    state.counters["cpu_s"] = bench_figures::cpu_seconds(RUSAGE_SELF) - cpu;
    state.counters["frames_not_presented"] = shown >= 1500 ? 0 : 1500 - shown;
  }
}
BENCHMARK(BM_Play60s720p_Player)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The same clip with the controls kept shown and a seek-bar drag each second, released a second
// ahead of the play; bounded to 62 s of wall time whatever the seeks do to the play's course.
void BM_Play60s720p_ControlsAndDrags_Player(benchmark::State &state) {
  if (!app().up) return state.SkipWithError("launch failed");
  const std::string clip = lumeo_test::media_clip("bench_720p_60s.mp4");
  set_int_value(0, "UIPlayPatternKey", ORVEL_SETTING_FILE);
  const SD_RECT &track = player_get_table()[42];
  for (auto _ : state) {
    const double cpu = bench_figures::cpu_seconds(RUSAGE_SELF);
    OrvelUtility::playFile(clip.c_str(), "bench_720p_60s.mp4");
    PLAYER *p = App::player();
    uint32 shown = 0;
    int32 drags = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start + std::chrono::seconds(1);
    while (p->active && Clock::now() - start < std::chrono::seconds(62)) {
      App::pump();
      VRN_PLAYER *core = App::core();
      if (core == nullptr || p->control_bar == nullptr) continue;
      shown = std::max(shown, presented(core));
      if (core->state != VRN_STATE_PLAYING || Clock::now() < next) continue;
      next += std::chrono::seconds(1);
      player_set_control_visible(p, 1);
      const VRN_VIDEO_INFO &info = p->play_window->video_info;
      if (info.length <= 0 || info.position + 2 >= info.length) continue;
      const int32 x = track.left + int32(int64(track.right - track.left) * (info.position + 1) / info.length);
      MOUSE_EVENT_PARAM m{0, x - 4, (track.top + track.bottom) / 2, 0, 0};
      WIDGET *bar = p->control_bar->seek_bar;
      player_controlbar_seekbar_lbutton_down(bar, EVENT_LBUTTONDOWN, &m, nullptr);
      m.x = x;
      player_controlbar_seekbar_drag(bar, EVENT_DRAG, &m, nullptr);
      player_controlbar_seekbar_lbutton_up(bar, EVENT_LBUTTONUP, &m, nullptr);
      ++drags;
    }
    App::leave();
    while (g_dec_task_is_running.load() != 0) App::pump();
    state.counters["cpu_s"] = bench_figures::cpu_seconds(RUSAGE_SELF) - cpu;
    state.counters["frames_not_presented"] = shown >= 1500 ? 0 : 1500 - shown;
    state.counters["drags"] = drags;
  }
}
BENCHMARK(BM_Play60s720p_ControlsAndDrags_Player)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Play60s720p_Mpv(benchmark::State &state) {
  const std::string clip = lumeo_test::media_clip("bench_720p_60s.mp4");
  const std::string cmd = "mpv --no-config --really-quiet --vo=null --ao=null '" + clip + "' >/dev/null 2>&1";
  for (auto _ : state) {
    const double cpu = bench_figures::cpu_seconds(RUSAGE_CHILDREN);
    if (system(cmd.c_str()) != 0) state.SkipWithError("mpv failed");
    state.counters["cpu_s"] = bench_figures::cpu_seconds(RUSAGE_CHILDREN) - cpu;
  }
}
BENCHMARK(BM_Play60s720p_Mpv)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One seek 15 s ahead, by a swipe on the video window or by the core's seek command, to the first
// picture presented after the core has played on from the target.
template <bool Swipe>
void seek_to_picture(benchmark::State &state) {
  if (!app().up) return state.SkipWithError("launch failed");
  const std::string clip = lumeo_test::media_clip("bench_720p_60s.mp4");
  OrvelUtility::playFile(clip.c_str(), "bench_720p_60s.mp4");
  while (App::core() == nullptr || App::core()->state != VRN_STATE_PLAYING) App::pump();
  int32 target = 5;
  for (auto _ : state) {
    PLAYER *p = App::player();
    VRN_PLAYER *core = App::core();
    p->play_window->video_info.position = target - 15;
    p->play_window->video_info.length = 60;
    usleep(600 * 1000);  // beyond the swipes' 500 ms throttle
    const uint32 before = presented(core);
    const Clock::time_point t = Clock::now();
    if (Swipe) {
      WIDGET *video = vrn_get_video_window(core);
      send_event(create_event(video, EVENT_SWIPE_RIGHT, nullptr, nullptr));
    } else {
      vrn_send_cmd(core, VRN_CMD_SEEK, eui_int_param(target));
    }
    bool seen = false;
    while (!seen) {
      App::pump();
      VRN_VIDEO_INFO info{};
      vrn_get_video_info(core, &info);
      seen = core->state == VRN_STATE_PLAYING && info.position >= target && presented(core) > before;
    }
    host_display_pass(nullptr);
    state.SetIterationTime(seconds_since(t));
    target = target >= 40 ? 5 : target + 7;
  }
  App::leave();
}
void BM_SwipeToNewPicture_Player(benchmark::State &state) { seek_to_picture<true>(state); }
void BM_SeekToNewPicture_BareCore(benchmark::State &state) { seek_to_picture<false>(state); }
BENCHMARK(BM_SwipeToNewPicture_Player)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_SeekToNewPicture_BareCore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
