// Audio output on OpenAL-soft's null device: CPU per queued 10 ms chunk against SDL_QueueAudio on
// SDL's dummy driver, and the service's clock against wall time over 10 s of playback (the
// expected limit is one chunk).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "graphics/output/audio_service.h"

namespace {

const int kChunkFrames = 441;  // 10 ms of 44.1 kHz stereo s16
const int kChunkBytes = kChunkFrames * 4;

void BM_AudioServiceQueueChunk(benchmark::State &state) {
  AUDIO_SERVICE *h = create_audio_service(44100, 2, 16);
  if (h == nullptr || h->impl == nullptr) return state.SkipWithError("no audio device");
  std::vector<char> pcm(kChunkBytes, 1);
  int queued = 0;
  int64 ts = 0;
  for (auto _ : state) {
    if (queued == 90) {
      state.PauseTiming();
      empty_audio_buffer(h);
      queued = 0;
      state.ResumeTiming();
    }
    play_audio_buffer(h, pcm.data(), kChunkBytes, ts);
    ts += 10000;
    queued++;
  }
  destroy_audio_service(h);
}

void BM_SdlQueueAudioChunk(benchmark::State &state) {
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) return state.SkipWithError("no SDL audio device");
  SDL_PauseAudioDevice(dev, 0);
  std::vector<char> pcm(kChunkBytes, 1);
  int queued = 0;
  for (auto _ : state) {
    if (queued == 90) {
      state.PauseTiming();
      SDL_ClearQueuedAudio(dev);
      queued = 0;
      state.ResumeTiming();
    }
    SDL_QueueAudio(dev, pcm.data(), kChunkBytes);
    queued++;
  }
  SDL_CloseAudioDevice(dev);
}

// Plays 10 s in 10 ms chunks, keeping about 50 ms queued, and compares the clock (timestamp of
// the last finished chunk) with the wall time since the first chunk was queued.
void BM_AudioClockAgainstWallTime(benchmark::State &state) {
  for (auto _ : state) {
    AUDIO_SERVICE *h = create_audio_service(44100, 2, 16);
    if (h == nullptr || h->impl == nullptr) return state.SkipWithError("no audio device");
    std::vector<char> pcm(kChunkBytes, 1);
    const int chunks = 1000;
    int next = 0;
    double worst = 0, sum = 0;
    int samples = 0;
    auto start = std::chrono::steady_clock::now();
    while (true) {
      while (next < chunks && get_audio_service_frame_count(h) < 5) {
        play_audio_buffer(h, pcm.data(), kChunkBytes, static_cast<int64>(next) * 10000);
        next++;
      }
      int64 ts = get_audio_service_ts(h);
      double wall_us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      if (h->impl->m_render_flag && ts >= 0) {
        // The clock names the chunk that finished last: it ended 10 ms after its timestamp.
        double err = std::fabs(wall_us - (static_cast<double>(ts) + 10000.0)) / 1000.0;
        worst = err > worst ? err : worst;
        sum += err;
        samples++;
      }
      if (next == chunks && get_audio_service_frame_count(h) == 0) break;
      usleep(2000);
    }
    state.counters["clock_err_max_ms"] = worst;
    state.counters["clock_err_mean_ms"] = samples ? sum / samples : 0;
    destroy_audio_service(h);
  }
}

BENCHMARK(BM_AudioServiceQueueChunk);
BENCHMARK(BM_SdlQueueAudioChunk);
BENCHMARK(BM_AudioClockAgainstWallTime)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  uninit_audio_service();
  SDL_Quit();
  return 0;
}
