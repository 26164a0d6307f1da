// The software decoder beside the ffmpeg command on the same clips: pictures per second with and
// without the picture copy (640x360 and 1080p H.264), packets per second of separate-packet,
// 5.1 AAC to stereo S16, the 720p picture copy and RGBA conversion beside memcpy, and FLV seek
// latency by keyframe index and by the library. The ffmpeg side is timed by its own -benchmark
// figures (rtime: the run after its inputs are open, as ours excludes analysis; utime + stime for
// its processor time); "process_s" adds its start-up. Each rate is given per wall second and per
// processor second ("/cpu"), the second being the steadier on a shared machine; the in-process
// loops (picture copy, memcpy, seeks) count per processor second of their thread. Clips come from
// the test media maker, made once and cached. The 20 s 1080p clip is decoded on one thread and on
// the machine's own thread count, ffmpeg with the same: once by the decoder's benchmark entry with
// the skip levels of that processor count, once through separate-packet and the video frame
// operation with nothing skipped.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <time.h>
#include <vector>

#include "player/base/oxa_base.h"
#include "player/control/dec_obj_info.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/control/oxa_queue.h"
#include "support/media_maker.h"
#include "support/packet_queues.h"
#include "support/process.h"

namespace {

using lumeo_test::media_clip;
using lumeo_test::run_command;
using lumeo_test::shell_quote;

struct Quiet {
  Quiet() { av_log_set_level(AV_LOG_QUIET); }
} g_quiet;

// Clip path, or empty with the benchmark marked as failed.
std::string clip_or_skip(benchmark::State &state, const char *name) {
  std::string path = media_clip(name);
  if (path.empty()) state.SkipWithError("ffmpeg could not make the clip");
  return path;
}

// Packets (or decoded pictures) of the clip's streams as ffprobe counts them, cached per query.
int64_t probe_count(const std::string &path, const char *select, const char *what) {
  static std::map<std::string, int64_t> cache;
  std::string key = path + select + what;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::string out;
  std::string cmd = std::string("ffprobe -v error ") + select + " -count_" + what + " -show_entries stream=nb_read_" +
                    what + " -of csv=p=0 " + shell_quote(path) + " </dev/null 2>/dev/null";
  int64_t total = 0;
  if (run_command(cmd, &out) == 0) {
    for (const char *p = out.c_str(); *p;) {
      total += strtoll(p, nullptr, 10);
      const char *nl = strchr(p, '\n');
      if (!nl) break;
      p = nl + 1;
    }
  }
  return cache[key] = total;
}

double cpu_now() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double field(const std::string &out, const char *name) {
  size_t at = out.find(name);
  return at == std::string::npos ? -1 : strtod(out.c_str() + at + strlen(name), nullptr);
}

// Wall and processor rates of units done over the run.
void report(benchmark::State &state, const char *unit, double units, double cpu_s) {
  double total = units * double(state.iterations());
  state.counters[unit] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters[std::string(unit) + "/cpu"] = cpu_s > 0 ? total / cpu_s : 0;
}

// Runs "ffmpeg -threads <threads> -benchmark <args>" once (0 threads: its own choice): its rtime
// in seconds, or -1. cpu_s gets its utime + stime, process_s the wall time of the whole command.
double run_peer(const std::string &args, double *cpu_s, double *process_s, int threads = 1) {
  std::string out;
  auto begin = std::chrono::steady_clock::now();
  int rc = run_command("ffmpeg -hide_banner -nostdin -threads " + std::to_string(threads) + " -benchmark " + args +
                           " 2>&1 >/dev/null </dev/null",
                       &out);
  *process_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  double rtime = field(out, "rtime="), utime = field(out, "utime="), stime = field(out, "stime=");
  if (rc != 0 || rtime < 0 || utime < 0 || stime < 0) return -1;
  *cpu_s = utime + stime;
  return rtime;
}

void peer_loop(benchmark::State &state, const std::string &args, int64_t units, const char *unit, int threads = 1) {
  double process_total = 0, cpu_total = 0;
  for (auto _ : state) {
    double process_s = 0, cpu_s = 0;
    double rtime = run_peer(args, &cpu_s, &process_s, threads);
    if (rtime <= 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(rtime);
    process_total += process_s;
    cpu_total += cpu_s;
  }
  report(state, unit, double(units), cpu_total);
  state.counters["process_s"] = process_total / double(state.iterations());
}

void close_dec(FFMPEG_DEC *d) {
  ffmpeg_dec_close(d);
  ffmpeg_dec_destroy(d);
}

FFMPEG_DEC *open_analysed(benchmark::State &state, const std::string &path) {
  FFMPEG_DEC *d = static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, path.c_str(), nullptr));
  if (!d || !ffmpeg_dec_analyze_info(d)) {
    if (d) close_dec(d);
    state.SkipWithError("analysis failed");
    return nullptr;
  }
  return d;
}

using Queues = lumeo_test::PacketQueues;

// The skip levels analysis gives the clip's video codec here, as ffmpeg decoder options, so that
// both sides decode the same pictures (at 1080p that is keyframes only, without loop filter).
std::string skip_options(benchmark::State &state, const std::string &path) {
  FFMPEG_DEC *d = open_analysed(state, path);
  if (!d || !d->video_ctx) {
    if (d) close_dec(d);
    return {};
  }
  std::string options = "-skip_loop_filter " + std::to_string(int(d->video_ctx->skip_loop_filter)) +
                        " -skip_frame " + std::to_string(int(d->video_ctx->skip_frame)) + " -skip_idct " +
                        std::to_string(int(d->video_ctx->skip_idct)) + " ";
  close_dec(d);
  return options;
}

// Pictures the clip's video gives under those skip levels.
int64_t picture_count(benchmark::State &state, const std::string &path, std::string *options) {
  *options = skip_options(state, path);
  if (options->empty()) return 0;
  state.SetLabel(*options);
  return probe_count(path, (*options + "-select_streams v:0").c_str(), "frames");
}

// Pictures per second: ffmpeg_dec_do_test decodes the whole clip and times itself after analysis
// (its processor time includes the analysis).
void BM_DoTest(benchmark::State &state, const char *name, int convert) {
  std::string path = clip_or_skip(state, name);
  if (path.empty()) return;
  std::string options;
  int64_t pictures = picture_count(state, path, &options);
  if (pictures <= 0) return;
  double cpu_total = 0;
  for (auto _ : state) {
    double rate = 0, cpu = cpu_now();
    if (ffmpeg_dec_do_test(path.c_str(), 3600, convert, &rate) != 0 || rate <= 0) {
      state.SkipWithError("decoding failed");
      return;
    }
    cpu_total += cpu_now() - cpu;
    state.SetIterationTime(double(pictures) / rate);
  }
  report(state, "pictures/s", double(pictures), cpu_total);
}

void BM_FfmpegDecode(benchmark::State &state, const char *name, int raw) {
  std::string path = clip_or_skip(state, name);
  if (path.empty()) return;
  std::string options;
  int64_t pictures = picture_count(state, path, &options);
  if (pictures <= 0) return;
  // Pictures pass one for one, as ours do: no copies to fill a constant rate.
  std::string out = raw ? " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -" : " -fps_mode passthrough -f null -";
  peer_loop(state, options + "-i " + shell_quote(path) + " -an" + out, pictures, "pictures/s");
}

// Unpaced 1080p decode through the decoder proxy beside ffmpeg at the same thread count: one
// thread (the decoder's one-processor rules, with their skip levels given to ffmpeg too) and the
// machine's own count (FFmpeg chooses the threads on both sides, nothing skipped).
void BM_DoTestThreads(benchmark::State &state, const char *name, int processors) {
  oxa_set_cpu_count(processors);
  BM_DoTest(state, name, 0);
  oxa_set_cpu_count(0);
}

void BM_FfmpegDecodeThreads(benchmark::State &state, const char *name, int processors) {
  std::string path = clip_or_skip(state, name);
  if (path.empty()) return;
  oxa_set_cpu_count(processors);
  std::string options;
  int64_t pictures = picture_count(state, path, &options);
  oxa_set_cpu_count(0);
  if (pictures <= 0) return;
  peer_loop(state, options + "-i " + shell_quote(path) + " -an -fps_mode passthrough -f null -", pictures,
            "pictures/s", processors == 1 ? 1 : 0);
}

BENCHMARK_CAPTURE(BM_DoTest, h264_360p_plain, "bench_360p.mp4", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegDecode, h264_360p_null, "bench_360p.mp4", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DoTest, h264_360p_convert, "bench_360p.mp4", 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegDecode, h264_360p_rawvideo, "bench_360p.mp4", 1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Ours beside the peer on the 20 s 1080p clip: one thread, then the machine's own count.
#define THREAD_COUNT_PAIRS(ours, peer)                                                                 \
  BENCHMARK_CAPTURE(ours, h264_1080p_20s_1_thread, "bench_1080p_20s.mp4", 1)                          \
      ->UseManualTime()                                                                               \
      ->Unit(benchmark::kMillisecond);                                                                \
  BENCHMARK_CAPTURE(peer, h264_1080p_20s_1_thread, "bench_1080p_20s.mp4", 1)                          \
      ->UseManualTime()                                                                               \
      ->Unit(benchmark::kMillisecond);                                                                \
  BENCHMARK_CAPTURE(ours, h264_1080p_20s_auto, "bench_1080p_20s.mp4", 0)                              \
      ->UseManualTime()                                                                               \
      ->Unit(benchmark::kMillisecond);                                                                \
  BENCHMARK_CAPTURE(peer, h264_1080p_20s_auto, "bench_1080p_20s.mp4", 0)->UseManualTime()->Unit(benchmark::kMillisecond)

THREAD_COUNT_PAIRS(BM_DoTestThreads, BM_FfmpegDecodeThreads);
BENCHMARK_CAPTURE(BM_DoTest, h264_1080p_plain, "bench_1080p.mp4", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegDecode, h264_1080p_null, "bench_1080p.mp4", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DoTest, h264_1080p_convert, "bench_1080p.mp4", 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegDecode, h264_1080p_rawvideo, "bench_1080p.mp4", 1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 4K 10-bit HEVC, each picture made 8-bit planar as the player shows it, by the decoder's rules for
// one processor (one thread) and for two (FFmpeg's threads), beside ffmpeg decoding the same clip on
// its own threads. Run under taskset on two processors.
void BM_Heavy4k(benchmark::State &state, const char *name, int processors) {
  oxa_set_cpu_count(processors);
  BM_DoTest(state, name, 1);
  oxa_set_cpu_count(0);
}

void BM_FfmpegHeavy4k(benchmark::State &state, const char *name) {
  std::string path = clip_or_skip(state, name);
  if (path.empty()) return;
  int64_t pictures = probe_count(path, "-select_streams v:0", "frames");
  peer_loop(state, "-i " + shell_quote(path) + " -an -fps_mode passthrough -f null -", pictures, "pictures/s", 0);
}

BENCHMARK_CAPTURE(BM_Heavy4k, hevc10_4k_1_processor, "bench_4k_hevc10.mp4", 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Heavy4k, hevc10_4k_2_processors, "bench_4k_hevc10.mp4", 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegHeavy4k, hevc10_4k_null, "bench_4k_hevc10.mp4")->UseManualTime()->Unit(benchmark::kMillisecond);

// Demuxing alone: every packet read, copied into its queue and freed.
void BM_SeparatePacket(benchmark::State &state) {
  std::string path = clip_or_skip(state, "bench_360p.mp4");
  if (path.empty()) return;
  int64_t packets = 0;
  double cpu_total = 0;
  for (auto _ : state) {
    FFMPEG_DEC *d = open_analysed(state, path);
    if (!d) return;
    Queues q;
    packets = 0;
    double cpu = cpu_now();
    auto begin = std::chrono::steady_clock::now();
    while (ffmpeg_dec_separate_packet(d, q.v, q.a, q.s) == 0) {
      for (OXA_QUEUE *queue : {q.v, q.a, q.s}) {
        while (void *p = queue_pop_new(queue)) {
          packets++;
          ffmpeg_dec_free_packet(p);
        }
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    cpu_total += cpu_now() - cpu;
    close_dec(d);
  }
  report(state, "packets/s", double(packets), cpu_total);
}

void BM_FfmpegCopy(benchmark::State &state) {
  std::string path = clip_or_skip(state, "bench_360p.mp4");
  if (path.empty()) return;
  peer_loop(state, "-i " + shell_quote(path) + " -map 0 -c copy -f null -", probe_count(path, "", "packets"),
            "packets/s");
}

BENCHMARK(BM_SeparatePacket)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

// 5.1 AAC to 16-bit stereo: seconds of sound made per second.
void BM_AudioSurroundToStereo(benchmark::State &state) {
  std::string path = clip_or_skip(state, "bench_aac51.mp4");
  if (path.empty()) return;
  double seconds_of_sound = 0, cpu_total = 0;
  for (auto _ : state) {
    FFMPEG_DEC *d = open_analysed(state, path);
    if (!d) return;
    Queues q;
    int64_t bytes = 0;
    double cpu = cpu_now();
    auto begin = std::chrono::steady_clock::now();
    while (ffmpeg_dec_separate_packet(d, q.v, q.a, q.s) == 0) {
      while (void *p = queue_pop_new(q.a)) {
        if (OXA_MEDIA_FRAME *f = ffmpeg_dec_decode_next_audio_frame(d, p)) {
          bytes += f->length;
          ffmpeg_dec_free_media_frame(f);
        }
        ffmpeg_dec_free_packet(p);
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    cpu_total += cpu_now() - cpu;
    seconds_of_sound = double(bytes) / (double(d->sample_rate) * 2 * 2);
    close_dec(d);
  }
  report(state, "sound_s/s", seconds_of_sound, cpu_total);
}

void BM_FfmpegSurroundToStereo(benchmark::State &state) {
  std::string path = clip_or_skip(state, "bench_aac51.mp4");
  if (path.empty()) return;
  // The clip is 60 s long.
  peer_loop(state, "-i " + shell_quote(path) + " -ac 2 -f s16le -", 60, "sound_s/s");
}

BENCHMARK(BM_AudioSurroundToStereo)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegSurroundToStereo)->UseManualTime()->Unit(benchmark::kMillisecond);

// One decoded 720p picture, converted again and again into the frame buffer.
struct OnePicture {
  FFMPEG_DEC *d = nullptr;
  std::vector<uint8> buffer;

  explicit OnePicture(benchmark::State &state) {
    std::string path = clip_or_skip(state, "bench_720p.mp4");
    if (path.empty()) return;
    d = open_analysed(state, path);
    if (!d) return;
    buffer.resize(size_t(d->width) * size_t(d->height) * 4);
    Queues q;
    int32 length = 0;
    while (length == 0 && ffmpeg_dec_separate_packet(d, q.v, q.a, q.s) == 0) {
      while (void *p = queue_pop_new(q.v)) {
        if (length == 0) {
          OXA_VIDEO_FRAME frame{};
          frame.buffer = buffer.data();
          DEC_OBJ_INFO obj{};
          obj.decoder = &frame;
          obj.thinning.interval = 1;
          if (OXA_VIDEO_FRAME *f = ffmpeg_dec_decode_next_video_frame(d, p, provide, &obj)) length = f->length;
        }
        ffmpeg_dec_free_packet(p);
      }
    }
    if (length == 0) state.SkipWithError("no picture");
  }
  ~OnePicture() {
    if (d) close_dec(d);
  }
  static int32 provide(void *engine, OXA_VIDEO_FRAME **out, int32) {
    *out = static_cast<OXA_VIDEO_FRAME *>(static_cast<DEC_OBJ_INFO *>(engine)->decoder);
    return 0;
  }
};

// Unpaced 1080p decode through the decoder's own operations, as the engine's video thread
// drives them (separate-packet, decode-next-video-frame into a record that takes the decoder's
// pictures), on one thread or on FFmpeg's choice, with nothing skipped on either side.
void BM_ProxyDecodeThreads(benchmark::State &state, const char *name, int processors) {
  std::string path = clip_or_skip(state, name);
  if (path.empty()) return;
  int64_t pictures = 0;
  double cpu_total = 0;
  for (auto _ : state) {
    oxa_set_cpu_count(processors);
    FFMPEG_DEC *d = open_analysed(state, path);
    oxa_set_cpu_count(0);
    if (!d) return;
    if (!d->video_ctx) {
      close_dec(d);
      state.SkipWithError("no video");
      return;
    }
    d->video_ctx->skip_loop_filter = AVDISCARD_DEFAULT;
    d->video_ctx->skip_frame = AVDISCARD_DEFAULT;
    d->video_ctx->skip_idct = AVDISCARD_DEFAULT;
    ffmpeg_dec_set_dst_video_frame_type(d, OXA_VFT_YUV420P);
    std::vector<uint8> buffer(size_t(d->width) * size_t(d->height) * 2);
    OXA_VIDEO_FRAME frame{};
    frame.buffer = buffer.data();
    frame.takes_picture = 1;
    DEC_OBJ_INFO obj{};
    obj.decoder = &frame;
    obj.thinning.interval = 1;
    Queues q;
    pictures = 0;
    double cpu = cpu_now();
    auto begin = std::chrono::steady_clock::now();
    for (;;) {
      int32 r = ffmpeg_dec_separate_packet(d, q.v, q.a, q.s);
      while (void *p = queue_pop_new(q.v)) {
        if (OXA_VIDEO_FRAME *f = ffmpeg_dec_decode_next_video_frame(d, p, OnePicture::provide, &obj)) {
          pictures++;
          ffmpeg_dec_release_picture(f, 0);
        }
        ffmpeg_dec_free_packet(p);
      }
      for (OXA_QUEUE *other : {q.a, q.s}) {
        while (void *p = queue_pop_new(other)) ffmpeg_dec_free_packet(p);
      }
      if (r == -1) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    cpu_total += cpu_now() - cpu;
    ffmpeg_dec_release_picture(&frame, 1);
    close_dec(d);
  }
  report(state, "pictures/s", double(pictures), cpu_total);
  state.counters["pictures"] = double(pictures);
}

void BM_FfmpegDecodeNoSkip(benchmark::State &state, const char *name, int threads) {
  std::string path = clip_or_skip(state, name);
  if (path.empty()) return;
  peer_loop(state, "-i " + shell_quote(path) + " -an -fps_mode passthrough -f null -",
            probe_count(path, "-select_streams v:0", "frames"), "pictures/s", threads);
}

THREAD_COUNT_PAIRS(BM_ProxyDecodeThreads, BM_FfmpegDecodeNoSkip);

// Bytes each layout really holds: 1.5 per pixel for planar 4:2:0, 4 for RGBA.
int64_t picture_bytes(int32 type, int32 w, int32 h) {
  return type == OXA_VFT_RGBA ? int64_t(w) * h * 4 : int64_t(w) * h * 3 / 2;
}

void BM_PictureOut720p(benchmark::State &state, int32 type) {
  OnePicture pic(state);
  if (!pic.d) return;
  for (auto _ : state) {
    int32 n = ffmpeg_dec_get_video_frame(pic.d, pic.buffer.data(), type);
    if (n <= 0) {
      state.SkipWithError("no picture made");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["MB/s"] = benchmark::Counter(
      double(picture_bytes(type, pic.d->width, pic.d->height)) * double(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_Memcpy720p(benchmark::State &state, int32 type) {
  std::vector<uint8> src(size_t(picture_bytes(type, 1280, 720)), 0x5A), dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["MB/s"] =
      benchmark::Counter(double(src.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_PictureOut720p, yuv420p_copy, int32(OXA_VFT_YUV420P))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Memcpy720p, yuv420p_bytes, int32(OXA_VFT_YUV420P))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PictureOut720p, rgba, int32(OXA_VFT_RGBA))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Memcpy720p, rgba_bytes, int32(OXA_VFT_RGBA))->Unit(benchmark::kMicrosecond);

// A seek and the first video packet after it, over targets spread across a 60 s FLV with 60
// keyframes; mode 0 walks our keyframe index, mode 1 is the library's own seek.
void BM_FlvSeek(benchmark::State &state, int32 mode) {
  std::string path = clip_or_skip(state, "bench_keys.flv");
  if (path.empty()) return;
  FFMPEG_DEC *d = open_analysed(state, path);
  if (!d) return;
  if (d->index.count < 4) {
    state.SkipWithError("the clip has no keyframe index");
    close_dec(d);
    return;
  }
  set_flv_seek_mode(mode, d->fmt);
  static const int64 kTargets[] = {37, 5, 52, 21, 44, 13, 58, 29, 2, 48, 17, 33};
  size_t next = 0;
  Queues q;
  for (auto _ : state) {
    int64 target = kTargets[next++ % (sizeof kTargets / sizeof kTargets[0])];
    ffmpeg_dec_seek(d, target);
    int64 landed = -1;
    while (landed < 0 && ffmpeg_dec_separate_packet(d, q.v, q.a, q.s) == 0) {
      while (void *p = queue_pop_new(q.v)) {
        if (landed < 0) ffmpeg_dec_get_packet_ts(d, p, &landed);
        ffmpeg_dec_free_packet(p);
      }
      while (void *p = queue_pop_new(q.a)) ffmpeg_dec_free_packet(p);
    }
    // Keyframes are a second apart; the index rounds to the next one, the library to the one before.
    if (landed < 0 || landed > (target + 2) * 1000000 || landed < (target - 2) * 1000000) {
      state.SkipWithError("the seek did not land near its target");
      break;
    }
  }
  close_dec(d);
  state.counters["seeks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_FlvSeek, by_index, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FlvSeek, by_library, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
