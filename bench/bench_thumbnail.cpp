// Thumbnails per second over a folder of 20 clips (100x70 at 1 s) through our worker, beside
// ffmpegthumbnailer at the same position and width; media information per file beside ffprobe
// -show_format -show_streams, whose process start ("ffprobe -version") is reported apart. The
// command-line peers are timed commands run in the same process, one after another.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "support/media_maker.h"
#include "support/process.h"

namespace {

using lumeo_test::run_command;
using lumeo_test::shell_quote;

// The constructor of the global object runs before main, so FFmpeg's log output in this process is
// off before the first clip is opened. The command-line peers are separate processes and are not
// affected.
struct Quiet {
  Quiet() { av_log_set_level(AV_LOG_QUIET); }
} g_quiet;

// Built on the first call and then kept. The benchmarks call it before their loops, so preparing
// the clips isn't timed, and the path pointers handed to the worker stay valid.
const std::vector<std::string> &folder() {
  static std::vector<std::string> clips = [] {
    std::vector<std::string> out;
    const char *names[] = {"h264_aac.mp4", "sync.mp4", "video_only.mp4", "mpeg4_mp3.avi", "wmv2_wma2.asf",
                           "surround.mkv", "h264_640x360.mp4", "sync.mkv", "sync.avi", "bars_90x60.mp4"};
    // Ten names taken twice give the 20 entries.
    for (int copy = 0; copy < 2; copy++) {
      for (const char *n : names) out.push_back(lumeo_test::media_clip(n));
    }
    return out;
  }();
  return clips;
}

// Counts finished tasks for one pass over the folder. The count changes under the lock, and it
// rises whatever the result holds, so a clip without a picture is counted as well.
struct Done {
  std::mutex lock;
  std::condition_variable cv;
  int count = 0;
  static void callback(void *user, OXA_GMT_RESULT *) {
    Done *d = static_cast<Done *>(user);
    std::lock_guard<std::mutex> hold(d->lock);
    d->count++;
    // Notified with the lock still held: the waiter can't return and destroy this object until the
    // callback has let go of it.
    d->cv.notify_all();
  }
};

void BM_Thumbnails_Worker(benchmark::State &state) {
  const auto &clips = folder();
  OXA_GMT_WORKER *w = nullptr;
  oxa_get_mediainfo_thumbnail_create_thread(&w);
  for (auto _ : state) {
    Done d;
    for (const std::string &c : clips) {
      // Asks for the picture at second 1, 100 by 70, and passes d as the user pointer of the
      // callback. d lives on the stack of this iteration, so it must not end before the last
      // callback.
      OXA_GMT_TASK t{const_cast<char *>(c.c_str()), 1, 100, 70, Done::callback, &d};
      oxa_get_mediainfo_thumbnail_add_task(w, &t);
    }
    std::unique_lock<std::mutex> hold(d.lock);
    // The predicate also covers callbacks that came before the wait began. There is no timeout:
    // each of the 20 tasks must call back once, or the wait doesn't end.
    d.cv.wait(hold, [&] { return d.count == static_cast<int>(clips.size()); });
  }
  oxa_get_mediainfo_thumbnail_destory_thread(w, 1);
  // Three iterations over 20 clips count as 60 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clips.size()));
  state.SetLabel("items/s = thumbnails/s");
}

// Returns the wall time of a command in seconds. Output is discarded and input is empty, so the
// terminal plays no part. The exit status is ignored: a command that fails is timed like one that
// works.
double timed(const std::string &cmd) {
  auto t0 = std::chrono::steady_clock::now();
  run_command(cmd + " >/dev/null 2>&1 </dev/null");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Thumbnails_Ffmpegthumbnailer(benchmark::State &state) {
  // Checked first because timed would otherwise report the quick failure of a missing program as a
  // result.
  if (run_command("command -v ffmpegthumbnailer >/dev/null") != 0) {
    state.SkipWithError("ffmpegthumbnailer is not installed");
    return;
  }
  const auto &clips = folder();
  for (auto _ : state) {
    double seconds = 0;
    for (const std::string &c : clips) {
      seconds += timed("ffmpegthumbnailer -i " + shell_quote(c) + " -o /tmp/lumeo_bench_thumb.png -s 100 -t 00:00:01");
    }
    // Only the summed command times count; building the command strings is left out.
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clips.size()));
  state.SetLabel("items/s = thumbnails/s, process start included");
}

void BM_MediaInfo_Ours(benchmark::State &state) {
  const auto &clips = folder();
  for (auto _ : state) {
    for (const std::string &c : clips) {
      // Zeroed because the release calls below run on every path, also when opening fails; info is
      // then still null.
      OXA_MEDIA_FILE *f = static_cast<OXA_MEDIA_FILE *>(calloc(1, sizeof(OXA_MEDIA_FILE)));
      tagExtractInfo *info = nullptr;
      if (media_file_init(f, c.c_str()) == 0) get_media_info(f, &info);
      oxa_get_mediainfo_thumbnail_free_extract_info(info);
      media_file_uninit(f);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clips.size()));
  state.SetLabel("items/s = files/s");
}

void BM_MediaInfo_Ffprobe(benchmark::State &state) {
  const auto &clips = folder();
  for (auto _ : state) {
    double seconds = 0;
    for (const std::string &c : clips) seconds += timed("ffprobe -v error -show_format -show_streams " + shell_quote(c));
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clips.size()));
  state.SetLabel("items/s = files/s, process start included");
}

// One iteration is a single start, while an iteration of the ffprobe run above holds 20. Multiply
// this time by 20 before taking it off that one.
void BM_Ffprobe_ProcessStart(benchmark::State &state) {
  for (auto _ : state) state.SetIterationTime(timed("ffprobe -version"));
  state.SetLabel("one ffprobe start, no file");
}

// Real time is needed because the calling thread mostly sleeps in the wait, and its CPU time would
// not show the worker's effort.
BENCHMARK(BM_Thumbnails_Worker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnails_Ffmpegthumbnailer)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MediaInfo_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaInfo_Ffprobe)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Ffprobe_ProcessStart)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
