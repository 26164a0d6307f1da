// The segment writer on the packets of a 60 s 1280x720 H.264 clip: segments of about 220 samples
// written alternately to two files, beside the ffmpeg command's stream copy of the same packets
// into one MP4 and a plain write of the same bytes in the same pieces (the floor). MB/s of
// sample data; the ffmpeg side is its whole process, timed by the wall clock.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "player/decode/mp4_muxer.h"
#include "support/media_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// One compressed sample, held as its own copy of the bytes because the demuxer's packet is
// released after each read. A nonzero key marks a keyframe, and both times are in milliseconds.
struct Packet {
  std::vector<uint8> data;
  int32 key;
  int64 dts_ms;
  int64 pts_ms;
};

// Everything the three benchmarks need, loaded before timing begins. An empty packets vector means
// loading failed, and each benchmark checks for that before it starts.
struct Clip {
  std::string video_only;  // the clip's video stream alone, as ffmpeg's input
  int32 width = 0;
  int32 height = 0;
  std::vector<uint8> avcc;
  std::vector<Packet> packets;
  int64 bytes = 0;
};

// The directory is created on first use and shared by the loader and all benchmarks, so it has to
// outlive each of them.
const lumeo_test::TempDir &work_dir() {
  static lumeo_test::TempDir dir;
  return dir;
}

// Strips the audio with a stream copy, then demuxes the result into memory, so that the muxer and
// plain-write loops spend no time on reading input. Any early return leaves packets empty.
Clip load_clip() {
  Clip clip;
  std::string src = lumeo_test::media_clip("bench_720p_60s.mp4");
  if (src.empty()) return clip;
  clip.video_only = work_dir().file("video.mp4");
  if (lumeo_test::run_command("ffmpeg -v error -nostdin -y -i " + lumeo_test::shell_quote(src) + " -an -c:v copy " +
                              lumeo_test::shell_quote(clip.video_only)) != 0) {
    return clip;
  }
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, clip.video_only.c_str(), nullptr, nullptr) != 0) return clip;
  avformat_find_stream_info(fmt, nullptr);
  // The copy was made with -an, so the video is taken as stream 0 and the read loop does not check
  // stream_index.
  AVStream *st = fmt->streams[0];
  clip.width = st->codecpar->width;
  clip.height = st->codecpar->height;
  clip.avcc.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    const AVRational ms = {1, 1000};
    // Times are rescaled from the stream's time base to milliseconds and moved up by 1000. The
    // same shift on dts and pts keeps their distance: -80 ms and 0 ms become 920 and 1000.
    clip.packets.push_back({std::vector<uint8>(pkt->data, pkt->data + pkt->size), pkt->flags & AV_PKT_FLAG_KEY,
                            1000 + av_rescale_q(pkt->dts, st->time_base, ms),
                            1000 + av_rescale_q(pkt->pts, st->time_base, ms)});
    clip.bytes += pkt->size;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return clip;
}

// Loads once, on the first call; a failed load is kept too and not tried again.
const Clip &clip() {
  static Clip c = load_clip();
  return c;
}

// Calls write(first, end) for each segment: it ends at the first keyframe past 220 samples.
template <typename F>
void for_each_segment(const Clip &c, F write) {
  size_t first = 0;
  // i runs one past the last packet so that the final, shorter segment is also written.
  for (size_t i = 1; i <= c.packets.size(); i++) {
    // The end test comes first, which keeps packets[i] in range. With keyframes every 250 packets
    // the cuts fall at 250, 500 and so on; a keyframe exactly 220 after first does not cut, one at
    // 221 does. Without a keyframe, a segment is cut at 999 samples.
    if (i == c.packets.size() || (i - first > 220 && c.packets[i].key) || i - first == 999) {
      write(first, i);
      first = i;
    }
  }
}

// The total covers all iterations because kIsRate divides it by the whole measured time, while
// cpu_s is averaged per iteration.
void report_bytes(benchmark::State &state, double cpu_s) {
  double total = double(clip().bytes) * double(state.iterations());
  state.counters["MB/s"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = cpu_s / double(state.iterations());
}

void BM_mp4muxer_segments(benchmark::State &state) {
  const Clip &c = clip();
  if (c.packets.empty()) return state.SkipWithError("no clip");
  std::string path[2] = {work_dir().file("t0.m4v"), work_dir().file("t1.m4v")};
  double cpu0 = bench_figures::cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    int seg = 0;
    for_each_segment(c, [&](size_t first, size_t end) {
      MP4_MUXER *m = nullptr;
      if (mp4muxer_create_mp4_h264(&m, path[seg].c_str(), 1000, c.width, c.height, c.avcc.data(),
                                   int32(c.avcc.size())) != 0) {
        return;
      }
      for (size_t i = first; i < end; i++) {
        // Length-prefixed samples are written as they stand, never rewritten.
        const Packet &p = c.packets[i];
        mp4muxer_push_h264_sample(m, const_cast<uint8 *>(p.data.data()), int32(p.data.size()), p.key, p.dts_ms,
                                  p.pts_ms);
      }
      mp4muxer_write2file(m, 0);
      // Flips between 0 and 1, so the third segment goes to the first path again.
      seg ^= 1;
    });
  }
  report_bytes(state, bench_figures::cpu_seconds(RUSAGE_SELF) - cpu0);
}

// Uses the same cuts, the same alternation between two files and one fwrite per sample, leaving
// out only the container work.
void BM_plain_write_floor(benchmark::State &state) {
  const Clip &c = clip();
  if (c.packets.empty()) return state.SkipWithError("no clip");
  std::string path[2] = {work_dir().file("p0.bin"), work_dir().file("p1.bin")};
  double cpu0 = bench_figures::cpu_seconds(RUSAGE_SELF);
  for (auto _ : state) {
    int seg = 0;
    for_each_segment(c, [&](size_t first, size_t end) {
      FILE *f = fopen(path[seg].c_str(), "wb");
      if (!f) return;
      for (size_t i = first; i < end; i++) fwrite(c.packets[i].data.data(), 1, c.packets[i].data.size(), f);
      fclose(f);
      seg ^= 1;
    });
  }
  report_bytes(state, bench_figures::cpu_seconds(RUSAGE_SELF) - cpu0);
}

void BM_ffmpeg_copy_mp4(benchmark::State &state) {
  const Clip &c = clip();
  if (c.packets.empty()) return state.SkipWithError("no clip");
  std::string cmd = "ffmpeg -v error -nostdin -y -threads 1 -i " + lumeo_test::shell_quote(c.video_only) +
                    " -c:v copy -f mp4 " + lumeo_test::shell_quote(work_dir().file("copy.mp4"));
  // ffmpeg's CPU time counts towards child processes. The baseline is read after clip(), which may
  // itself have run ffmpeg.
  double cpu0 = bench_figures::cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    if (lumeo_test::run_command(cmd) != 0) return state.SkipWithError("ffmpeg failed");
    // UseManualTime at the registration relies on this call in every iteration.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  report_bytes(state, bench_figures::cpu_seconds(RUSAGE_CHILDREN) - cpu0);
}

BENCHMARK(BM_mp4muxer_segments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_write_floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ffmpeg_copy_mp4)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
