// The player's control core on the headless host (GLES2 on llvmpipe, OpenAL null): an engine
// notification's trip to the application's callback against a bare cross-thread post to the main
// loop, handler 4's frame through the video window and compositor (compare bench_video_output's
// BM_RendererFrame at the same 960x640 view), a 60 s 1280x720 clip played through vrn_* (compare
// bench_playback's headless engine and mpv figures), and the frame shown against the audio clock.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_display.h"
#include "player/control/vrn_core.h"
#include "player/control/vrn_play_wnd.h"
#include "support/media_maker.h"
#include "support/player/frame_recorder.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"
#include "ui/resource/resource_path.h"

namespace {

// The framework, the renderer on the host's context and the core, in real time for the engine.
struct Rig {
  lumeo_test::TempDir documents;
  lumeo_test::VideoHost video;
  Rig() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    host_set_documents_path(documents.path().c_str());
    init_resource_path();
    vrn_init();
  }
  ~Rig() {
    while (g_dec_task_is_running.load()) pump();
    oxa_obj_uninit();
    uninit_resource_path();
    host_set_documents_path(nullptr);
  }
  static void pump() {
    host_run_until_idle(nullptr);
    usleep(200);
  }
};

struct Events {
  std::atomic<int32> finished{0};
  bool destroyed = false;
  static int32 on_event(int32 event, VRN_PLAYER *, void *user) {
    auto *e = static_cast<Events *>(user);
    if (event == VRN_EVENT_FINISHED) e->finished.fetch_add(1);
    if (event == VRN_EVENT_DESTROYED) e->destroyed = true;
    return 0;
  }
};

VRN_PLAYER *start(Events *events, const SD_RECT &rect, const std::string &clip) {
  VRN_PLAYER *p = vrn_create_player(&rect);
  if (!p) return nullptr;
  vrn_set_event_notify_callback(p, Events::on_event, events);
  VRN_LOAD_INFO info{};
  snprintf(info.url, sizeof info.url, "%s", clip.c_str());
  vrn_send_cmd(p, VRN_CMD_LOAD, &info);
  while (p->state != VRN_STATE_OPENED && p->state != VRN_STATE_ERROR) Rig::pump();
  return p;
}

void finish(VRN_PLAYER *p, Events *events) {
  vrn_close_player(p);
  while (!events->destroyed) Rig::pump();
}

void wait_fd(int fd) {
  uint64_t v = 0;
  while (read(fd, &v, sizeof v) != sizeof v) {
  }
}

void signal_fd(int fd) {
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

// A worker thread that runs `what` each time it is signalled.
struct Worker {
  int go = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stop{false};
  std::thread thread;
  template <typename F>
  explicit Worker(F what)
      : thread([this, what] {
          for (;;) {
            wait_fd(go);
            if (stop) return;
            what();
          }
        }) {}
  ~Worker() {
    stop = true;
    signal_fd(go);
    thread.join();
    close(go);
  }
};

void BM_NotifyToCallback_Vrn(benchmark::State &state) {
  Rig rig;
  Events events;
  const SD_RECT rect{0, 0, 320, 240};
  VRN_PLAYER *p = vrn_create_player(&rect);
  vrn_set_event_notify_callback(p, Events::on_event, &events);
  Worker worker([p] { vrn_oxa_state_change_notify(OXA_STATE_PLAYING, OXA_STATE_STOPPED, p, OXA_CODE_END_OF_STREAM); });
  for (auto _ : state) {
    const int32 before = events.finished.load();
    signal_fd(worker.go);
    while (events.finished.load() == before) host_run_pass(FALSE, nullptr);
  }
  finish(p, &events);
}
BENCHMARK(BM_NotifyToCallback_Vrn)->UseRealTime();

std::atomic<int32> g_bare_runs{0};
void bare(void *) { g_bare_runs.fetch_add(1); }

// The floor: the same trip as a closure posted straight to the main loop.
void BM_NotifyToCallback_BarePost(benchmark::State &state) {
  Rig rig;
  Worker worker([] { host_post_closure(bare, nullptr); });
  for (auto _ : state) {
    const int32 before = g_bare_runs.load();
    signal_fd(worker.go);
    while (g_bare_runs.load() == before) host_run_pass(FALSE, nullptr);
  }
}
BENCHMARK(BM_NotifyToCallback_BarePost)->UseRealTime();

// Handler 4 with a decoded-size frame into a 480x320-point window (960x640 pixels), then one
// compositor pass: the application's whole cost of one picture.
void BM_Handler4ToComposedFrame(benchmark::State &state) {
  Rig rig;
  Events events;
  const std::string clip = lumeo_test::media_clip(state.range(0) == 1280 ? "bench_720p.mp4" : "bench_1080p.mp4");
  VRN_PLAYER *p = start(&events, {0, 0, 480, 320}, clip);
  const int32 w = static_cast<int32>(state.range(0)), h = static_cast<int32>(state.range(1));
  std::vector<uint8> frame(static_cast<size_t>(w) * h * 3 / 2);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8>((i * 7) & 0xFF);
  OXA_RDR_FRAME record{frame.data(), static_cast<int32>(frame.size()), {}, {}};
  for (auto _ : state) {
    vrn_video_render_handler(p, &record);
    host_display_pass(nullptr);
  }
  finish(p, &events);
}
BENCHMARK(BM_Handler4ToComposedFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The 60 s 1280x720 H.264+AAC clip played through vrn_* in real time: CPU seconds of the process
// and the pictures the view presented (1500 in the clip).
void BM_Play60s720p_Vrn(benchmark::State &state) {
  Rig rig;
  for (auto _ : state) {
    Events events;
    const double cpu = bench_figures::cpu_seconds(RUSAGE_SELF);
    VRN_PLAYER *p = start(&events, {0, 0, 480, 320}, lumeo_test::media_clip("bench_720p_60s.mp4"));
    vrn_send_cmd(p, VRN_CMD_PLAY, nullptr);
    while (events.finished.load() == 0 && p->state != VRN_STATE_ERROR) Rig::pump();
    const uint32 presented = lumeo_test::video_view_of(p->video_window)->presented_frames();
    finish(p, &events);
    state.counters["cpu_s"] = bench_figures::cpu_seconds(RUSAGE_SELF) - cpu;
    state.counters["frames_presented"] = presented;
    state.counters["frames_not_presented"] = presented >= 1500 ? 0 : 1500 - presented;
  }
}
BENCHMARK(BM_Play60s720p_Vrn)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The frame number on the composed screen against the audio output's clock read at the same
// moment (sync clip at 1:1: 160x120 points at scale 2 is its 320x240 pixels).
void BM_ShownFrameAgainstAudioClock(benchmark::State &state) {
  Rig rig;
  for (auto _ : state) {
    Events events;
    VRN_PLAYER *p = start(&events, {0, 0, 160, 120}, lumeo_test::media_clip("sync_60s.mp4"));
    vrn_send_cmd(p, VRN_CMD_PLAY, nullptr);
    std::vector<double> gaps;
    std::vector<uint8_t> row(320);
    while (events.finished.load() == 0 && p->state != VRN_STATE_ERROR) {
      Rig::pump();
      if (p->state != VRN_STATE_PLAYING) continue;
      host_display_pass(nullptr);
      int64 clock = -1;
      {
        std::lock_guard<std::mutex> guard(p->audio_lock);
        if (p->audio) clock = get_audio_service_ts(p->audio);
      }
      const SD_BITMAP *f = host_display_frame();
      for (int32 x = 0; x < 320; ++x) row[x] = static_cast<uint8_t>(lumeo_test::green(lumeo_test::VideoHost::at(f, x, 120)));
      const int32 n = lumeo_test::frame_number_from_luma(row.data(), 320, 0);
      if (clock >= 0 && n > 0) gaps.push_back(std::abs(n * 40.0 - static_cast<double>(clock) / 1000.0));
    }
    finish(p, &events);
    state.counters["median_ms"] = percentile(gaps, 0.5);
    state.counters["p95_ms"] = percentile(gaps, 0.95);
    state.counters["max_ms"] = percentile(gaps, 1.0);
    state.counters["samples"] = static_cast<double>(gaps.size());
  }
}
BENCHMARK(BM_ShownFrameAgainstAudioClock)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
