// GIF decoding of a 320 x 240, 100-frame ffmpeg animation: the player decoding and compositing
// every frame, giflib's DGifSlurp decoding only (the floor), and ffmpeg as a timed command.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <chrono>
#include <cstdlib>

#include "graphics/pixels/gif_player.h"

namespace {

// Times decoding of one generated GIF in three ways and reports frames per second for each. Each
// benchmark calls make_file before its timed loop, so generating the clip is never part of a
// measurement. The two in-process benchmarks count the frames they were given, while the
// command-line one relies on the clip having exactly 100.
const char *kPath = "/tmp/lumeo_bench_320x240.gif";

bool make_file() {
  // The static runs the command once per process and keeps its outcome, so a failure is not
  // retried. The path is repeated in the command and must stay equal to kPath.
  static const bool made =
      std::system("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 -loop -1 "
                  "/tmp/lumeo_bench_320x240.gif") == 0;
  return made;
}

void BM_gif_player_all_frames(benchmark::State &state) {
  if (!make_file()) return state.SkipWithError("ffmpeg failed");
  int64 frames = 0;
  for (auto _ : state) {
    GIF_PLAYER *p = create_gif(kPath, nullptr, nullptr, 100, 0);
    while (get_gif_status(p) != GIF_STATUS_ENDED && gif_get_next_frame(p) != nullptr) ++frames;
    destroy_gif(p);
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_giflib_slurp(benchmark::State &state) {
  if (!make_file()) return state.SkipWithError("ffmpeg failed");
  int64 frames = 0;
  for (auto _ : state) {
    int err = 0;
    GifFileType *g = DGifOpenFileName(kPath, &err);
    DGifSlurp(g);
    frames += g->ImageCount;
    DGifCloseFile(g, &err);
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_ffmpeg_decode(benchmark::State &state) {
  if (!make_file()) return state.SkipWithError("ffmpeg failed");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system("ffmpeg -v error -i /tmp/lumeo_bench_320x240.gif -f null -") != 0) state.SkipWithError("ffmpeg");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // Five iterations give 500 frames, divided by the sum of the manually set times.
  state.counters["frames/s"] = benchmark::Counter(100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_gif_player_all_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_giflib_slurp)->Unit(benchmark::kMillisecond);
// Manual time is needed because decoding happens in a child process, whose work the benchmark
// thread's CPU clock does not see.
BENCHMARK(BM_ffmpeg_decode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
