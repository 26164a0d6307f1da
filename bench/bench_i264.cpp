// The segment H.264 decoder on a 60 s 1280x720 clip: pictures per second and CPU seconds against
// the software decoder (both to NV12, the video stream only) and `ffmpeg -threads 1 -f null` (the
// decode floor); and the seek to the first picture, the segment path's preview against the
// software decoder. The segment path remuxes, writes files and decodes again: slower by design.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>

#include "bench_figures.h"
#include "player/base/oxa_base.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/decode/i264_dec.h"
#include "support/i264_driver.h"
#include "support/media_maker.h"
#include "support/packet_queues.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The static local is filled on the first call, so media_clip runs once and the benchmarks share
// one path.
const std::string &clip() {
  static std::string path = lumeo_test::media_clip("bench_720p_60s.mp4");
  return path;
}

// The static TempDir lives until the process exits, so the home folder outlasts each benchmark
// that calls this. Repeated calls set the same values again.
void setup() {
  static lumeo_test::TempDir home;
  av_log_set_level(AV_LOG_QUIET);
  oxa_set_home_dir(home.path().c_str());
  idevice_width = 1024;
}

// Three results are possible: null, a decoder whose analysis did not return 1 or whose format is
// not 5, and one set to deliver NV12. The second comes back without an output type, so callers
// test both the pointer and the hardware flag before they drive it.
I264_DEC *open_segment_path(lumeo_test::Engine &e) {
  I264_DEC *d = static_cast<I264_DEC *>(i264_dec_create(0, clip().c_str(), &e.obj));
  if (!d || i264_dec_analyze_info(d) != 1 || i264_dec_get_decoder_format(d) != 5) return d;
  i264_dec_set_dst_video_frame_type(d, OXA_VFT_NV12);
  return d;
}

void close_segment_path(I264_DEC *d) {
  i264_dec_close(d);
  i264_dec_destroy(d);
}

// kIsRate divides the picture count by the measured time, so 1500 pictures in 3 s show as 500.
// kAvgIterations divides the CPU seconds by the number of passes, so the figure stays per pass if
// the iteration count is raised.
void report(benchmark::State &state, int64 pictures, double cpu) {
  state.counters["pictures_per_s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_segment_path_60s(benchmark::State &state) {
  setup();
  int64 pictures = 0;
  double cpu = 0;
  for (auto _ : state) {
    lumeo_test::Engine e;
    // The CPU window opens before the decoder is created and closes after it is destroyed, so
    // opening and closing are part of the cost. RUSAGE_SELF covers all threads of the process, not
    // just this one.
    double before = bench_figures::cpu_seconds(RUSAGE_SELF);
    I264_DEC *d = open_segment_path(e);
    if (!d || !d->hardware.load()) {
      state.SkipWithError("not on the segment path");
      break;
    }
    pictures += static_cast<int64>(lumeo_test::drive(d, e, nullptr, SIZE_MAX, false).pictures.size());
    close_segment_path(d);
    cpu += bench_figures::cpu_seconds(RUSAGE_SELF) - before;
  }
  report(state, pictures, cpu);
}

// The software decoder's frame per video packet, as the engine's video thread asks for it.
FFMPEG_DEC *open_software(std::vector<uint8> *buffer, OXA_VIDEO_FRAME *frame) {
  FFMPEG_DEC *d = static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, clip().c_str(), nullptr));
  if (!d || !ffmpeg_dec_analyze_info(d)) return d;
  ffmpeg_dec_set_dst_video_frame_type(d, OXA_VFT_NV12);
  // Two bytes a pixel is more than NV12's one and a half: at 1280x720 that is 1,843,200 bytes
  // where 1,382,400 are needed. The frame points into the vector, so the vector must not be
  // resized or destroyed while the decoder writes to it.
  buffer->assign(static_cast<size_t>(d->width) * d->height * 2, 0);
  frame->buffer = buffer->data();
  return d;
}

OXA_VIDEO_FRAME *g_frame;
// Hands out the same frame on every call, so each picture overwrites the one before; that is
// enough here because pictures are only counted. g_frame must point to the running benchmark's own
// frame before decoding starts.
int32 give_frame(void *, OXA_VIDEO_FRAME **out, int32) {
  *out = g_frame;
  return 0;
}

// Pictures until the end, or until the first one when first_only.
int64 software_pictures(FFMPEG_DEC *d, DEC_OBJ_INFO *obj, bool first_only) {
  lumeo_test::PacketQueues q;
  int64 pictures = 0;
  for (;;) {
    // The return value is tested only after both loops below have emptied their queues, so packets
    // delivered together with the final -1 are still decoded and counted.
    int32 r = ffmpeg_dec_separate_packet(d, q.v, q.a, q.s);
    while (void *p = queue_pop_new(q.a)) ffmpeg_dec_free_packet(p);
    while (void *p = queue_pop_new(q.v)) {
      // A packet need not yield a picture, so only a nonzero result counts; the packet is freed
      // either way.
      if (ffmpeg_dec_decode_next_video_frame(d, p, give_frame, obj)) pictures++;
      ffmpeg_dec_free_packet(p);
      if (first_only && pictures > 0) return pictures;
    }
    if (r == -1) return pictures;
  }
}

void BM_software_path_60s(benchmark::State &state) {
  setup();
  int64 pictures = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::vector<uint8> buffer;
    OXA_VIDEO_FRAME frame{};
    DEC_OBJ_INFO obj{};
    obj.thinning.interval = 1;
    g_frame = &frame;
    double before = bench_figures::cpu_seconds(RUSAGE_SELF);
    FFMPEG_DEC *d = open_software(&buffer, &frame);
    pictures += software_pictures(d, &obj, false);
    ffmpeg_dec_close(d);
    ffmpeg_dec_destroy(d);
    cpu += bench_figures::cpu_seconds(RUSAGE_SELF) - before;
  }
  report(state, pictures, cpu);
}

void BM_ffmpeg_decode_floor_60s(benchmark::State &state) {
  double cpu = 0;
  int64 pictures = 0;
  for (auto _ : state) {
    // RUSAGE_CHILDREN grows only when a finished child has been waited for, and it sums all
    // children so far, so the difference between two readings isolates this run.
    double before = bench_figures::cpu_seconds(RUSAGE_CHILDREN);
    lumeo_test::run_command("ffmpeg -v error -nostdin -threads 1 -i " + lumeo_test::shell_quote(clip()) +
                            " -an -f null -");
    cpu += bench_figures::cpu_seconds(RUSAGE_CHILDREN) - before;
    // This count is assumed, not measured: 1500 pictures over 60 s is 25 a second. It has to
    // change if the clip's length or frame rate does.
    pictures += 1500;
  }
  report(state, pictures, cpu);
}

// One pass covers the whole clip. Real time is needed because decoding may run on other threads
// or, for ffmpeg, in a child process, which the calling thread's CPU time would miss.
BENCHMARK(BM_segment_path_60s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_software_path_60s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ffmpeg_decode_floor_60s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The index wraps after five targets, so 20 iterations visit each one four times, with a backward
// jump from 53 to 7 at each wrap.
constexpr int64 kTargets[] = {7, 19, 31, 43, 53};

// From the seek call to the first picture handed out, the decoders already open and playing.
void BM_seek_first_picture_segment(benchmark::State &state) {
  setup();
  lumeo_test::Engine e;
  I264_DEC *d = open_segment_path(e);
  if (!d || !d->hardware.load()) {
    state.SkipWithError("not on the segment path");
    return;
  }
  // Playing a few pictures first keeps the cost of opening and starting up out of the timed seeks.
  lumeo_test::drive(d, e, nullptr, 3, false);
  size_t i = 0;
  for (auto _ : state) {
    i264_dec_call_func(d, 2);
    i264_dec_seek(d, kTargets[i++ % std::size(kTargets)]);
    lumeo_test::drive(d, e, nullptr, 1, false);
  }
  close_segment_path(d);
}

void BM_seek_first_picture_software(benchmark::State &state) {
  setup();
  std::vector<uint8> buffer;
  OXA_VIDEO_FRAME frame{};
  DEC_OBJ_INFO obj{};
  obj.thinning.interval = 1;
  g_frame = &frame;
  FFMPEG_DEC *d = open_software(&buffer, &frame);
  software_pictures(d, &obj, true);
  size_t i = 0;
  for (auto _ : state) {
    ffmpeg_dec_seek(d, kTargets[i++ % std::size(kTargets)]);
    // The packet queues are local to software_pictures, so each call starts with empty ones and
    // nothing queued before the seek is decoded after it.
    software_pictures(d, &obj, true);
  }
  ffmpeg_dec_close(d);
  ffmpeg_dec_destroy(d);
}

BENCHMARK(BM_seek_first_picture_segment)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_seek_first_picture_software)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
