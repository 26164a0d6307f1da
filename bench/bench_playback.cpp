// Headless playback in wall-clock time. The engine's ring queue against boost's lock-free SPSC
// queue and a mutex+deque; seek latency (oxa_obj_seek to the first picture shown) against the
// ffmpeg command's decode of one picture at the same place, its floor; and the sync error
// distribution over a 60 s sync clip played through the fake audio sink in real time, beside its
// physical floor (one 40 ms chunk of audio clock granularity, 21 ms AAC frames, the 20 ms show
// rule), with the peak RSS of that run; and CPU seconds, pictures shown and peak RSS playing 60 s
// 1280x720 and 1920x1080 H.264+AAC clips in real time against mpv with null outputs, once with
// mpv's own decoding and once with the engine's codec skip levels. Clips come from the test media maker.
#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "player/decode/codec_skip.h"
#include "player/control/oxa_player.h"
#include "player/control/oxa_queue.h"
#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/frame_recorder.h"
#include "support/player/virtual_playback.h"
#include "support/process.h"

namespace {

constexpr int64_t kItems = 1 << 16;

void *_item(int64_t i) { return reinterpret_cast<void *>(static_cast<uintptr_t>(i + 1)); }

// Moves kItems pointers from a producer thread to this one through a ring of `capacity`.
void BM_ring_oxa_queue(benchmark::State &state) {
  OXA_QUEUE *q = queue_create_new(static_cast<int32>(state.range(0)));
  for (auto _ : state) {
    std::thread producer([&] {
      for (int64_t i = 0; i < kItems;) {
        if (queue_push_new(q, _item(i)) == 0) i++;
      }
    });
    int64_t got = 0;
    while (got < kItems) {
      if (queue_pop_new(q)) got++;
    }
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  queue_destory_new(q);
}

void BM_ring_boost_spsc(benchmark::State &state) {
  boost::lockfree::spsc_queue<void *> q(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::thread producer([&] {
      for (int64_t i = 0; i < kItems;) {
        if (q.push(_item(i))) i++;
      }
    });
    int64_t got = 0;
    void *v = nullptr;
    while (got < kItems) {
      if (q.pop(v)) got++;
    }
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_ring_mutex_deque(benchmark::State &state) {
  std::mutex lock;
  std::deque<void *> q;
  size_t capacity = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::thread producer([&] {
      for (int64_t i = 0; i < kItems;) {
        std::lock_guard<std::mutex> guard(lock);
        if (q.size() < capacity) {
          q.push_back(_item(i));
          i++;
        }
      }
    });
    int64_t got = 0;
    while (got < kItems) {
      std::lock_guard<std::mutex> guard(lock);
      if (!q.empty()) {
        q.pop_front();
        got++;
      }
    }
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_ring_oxa_queue)->Arg(200)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ring_boost_spsc)->Arg(200)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ring_mutex_deque)->Arg(200)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

int64_t _now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The states an object reported. Waiting is on a condition the state callback signals: a poller
// waking every few milliseconds would add its own processor time to the playback's.
struct States {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int32_t> seen;
  static void on_state(int32 old_state, int32 new_state, void *user, int32 code) {
    (void)old_state;
    (void)code;
    States *s = static_cast<States *>(user);
    std::lock_guard<std::mutex> guard(s->lock);
    s->seen.push_back(new_state);
    s->changed.notify_all();
  }
  bool has_locked(int32_t state) { return std::find(seen.begin(), seen.end(), state) != seen.end(); }
};

bool _wait(States *s, int32_t state, int64_t limit_us) {
  std::unique_lock<std::mutex> guard(s->lock);
  return s->changed.wait_for(guard, std::chrono::microseconds(limit_us), [&] { return s->has_locked(state); });
}

// An engine object on the fake sink and frame recorder, in real time.
struct RealSession {
  lumeo_test::FakeAudioSink sink;
  lumeo_test::FrameRecorder frames{320, 240};
  States states;
  int32 handle = 0;

  bool start(const std::string &path) {
    oxa_obj_init("/tmp");
    for (int i = 0; i < 500 && oxa_obj_creat(&handle) != 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!handle) return false;
    for (int32 s = 0; s < 20; s++) oxa_obj_set_state_change_callback_function(handle, s, States::on_state, &states);
    sink.attach(handle);
    frames.attach(handle);
    if (oxa_obj_load(handle, path.c_str()) != 0 || !_wait(&states, OXA_STATE_OPENED, 10000000)) return false;
    return oxa_obj_play(handle) == 0;
  }

  void close() {
    oxa_obj_close(handle);
    _wait(&states, OXA_STATE_CLOSED, 10000000);
    while (g_dec_task_is_running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    oxa_obj_uninit();
  }
};

double _percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return static_cast<double>(v[at]) / 1000.0;
}

// Seek latency to the first picture shown, at targets across the clip.
void BM_seek_to_first_picture(benchmark::State &state) {
  std::string path = lumeo_test::media_clip("sync_60s.mp4");
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  RealSession s;
  if (!s.start(path)) {
    state.SkipWithError("the clip did not open");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<int64_t> latencies;
  int32 target = 7;
  for (auto _ : state) {
    size_t before = s.frames.frames().size();
    int64_t asked = oxa_get_time_in_microsecond();
    oxa_obj_seek(s.handle, target);
    int64_t shown = -1;
    for (int i = 0; i < 5000 && shown < 0; i++) {
      std::vector<lumeo_test::ShownFrame> f = s.frames.frames();
      for (size_t k = before; k < f.size(); k++) {
        if (f[k].number >= (target - 2) * 25 && f[k].number <= target * 25) {
          shown = f[k].shown_at;
          break;
        }
      }
      if (shown < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (shown >= 0) latencies.push_back(shown - asked);
    target = 7 + (target * 13) % 45;
  }
  s.close();
  state.counters["median_ms"] = _percentile(latencies, 0.5);
  state.counters["p95_ms"] = _percentile(latencies, 0.95);
  state.counters["max_ms"] = _percentile(latencies, 1.0);
}

// The decode floor: ffmpeg seeking to the same places and decoding one picture, start-up included.
void BM_seek_ffmpeg_floor(benchmark::State &state) {
  std::string path = lumeo_test::media_clip("sync_60s.mp4");
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  int32 target = 7;
  std::vector<int64_t> latencies;
  for (auto _ : state) {
    int64_t begin = _now_us();
    lumeo_test::run_command("ffmpeg -v error -nostdin -ss " + std::to_string(target) + " -i " +
                            lumeo_test::shell_quote(path) + " -frames:v 1 -f null - </dev/null");
    latencies.push_back(_now_us() - begin);
    target = 7 + (target * 13) % 45;
  }
  state.counters["median_ms"] = _percentile(latencies, 0.5);
  state.counters["p95_ms"] = _percentile(latencies, 0.95);
  state.counters["max_ms"] = _percentile(latencies, 1.0);
}

BENCHMARK(BM_seek_to_first_picture)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_seek_ffmpeg_floor)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Wall-clock sync error per beep over the 60 s clip: the time its frame is shown minus the time
// the sink plays the beep's first sample.
void BM_sync_error_60s(benchmark::State &state) {
  std::string path = lumeo_test::media_clip("sync_60s.mp4");
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  std::vector<int64_t> errors;
  int32 missing = 0;
  int32 dropped = 0;
  for (auto _ : state) {
    RealSession s;
    if (!s.start(path) || !_wait(&s.states, OXA_STATE_STOPPED, 90000000)) {
      state.SkipWithError("the clip did not play to its end");
      return;
    }
    std::vector<lumeo_test::ShownFrame> shown = s.frames.frames();
    for (const lumeo_test::SinkBeep &beep : s.sink.beeps()) {
      int32 frame = static_cast<int32>((beep.media_time + 500000) / 1000000) * 25;
      auto it = std::find_if(shown.begin(), shown.end(), [&](const lumeo_test::ShownFrame &f) { return f.number == frame; });
      if (it == shown.end()) {
        missing++;
      } else {
        errors.push_back(it->shown_at - beep.played_at);
      }
    }
    dropped = 1500 - static_cast<int32>(shown.size());
    s.close();
  }
  std::vector<int64_t> magnitudes;
  for (int64_t e : errors) magnitudes.push_back(e < 0 ? -e : e);
  state.counters["median_ms"] = _percentile(errors, 0.5);
  state.counters["p95_abs_ms"] = _percentile(magnitudes, 0.95);
  state.counters["max_abs_ms"] = _percentile(magnitudes, 1.0);
  state.counters["min_ms"] = _percentile(errors, 0.0);
  state.counters["beeps_missing"] = missing;
  state.counters["frames_not_shown"] = dropped;
  state.counters["floor_chunk_ms"] = 40;
  state.counters["floor_aac_frame_ms"] = 21.3;
  state.counters["floor_show_rule_ms"] = 20;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_sync_error_60s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

constexpr int32_t k60sFrames = 60 * 25;

// The 60 s clips played in real time: path, and the picture size for the skip levels.
struct PlayClip {
  const char *name;
  int32_t width, height;
};
constexpr PlayClip kPlayClips[] = {{"bench_720p_60s.mp4", 1280, 720}, {"bench_1080p_60s.mp4", 1920, 1080}};

struct PlayJob {
  std::string path;
  PlayClip clip;
  int32_t index;
};

double _cpu_seconds(const struct rusage &u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::atomic<int32_t> g_pictures{0};
int32 _discard_picture(void *, void *argument) {
  if (static_cast<OXA_RDR_FRAME *>(argument)->buffer) g_pictures++;
  return 0;
}

// In a child of its own, so that its CPU time and peak RSS are the playback's alone.
std::string _engine_play(void *arg) {
  const PlayJob &job = *static_cast<const PlayJob *>(arg);
  RealSession s;
  if (!s.start(job.path)) return "failed";
  oxa_obj_set_render_callback_function(s.handle, OXA_RDR_VIDEO_FRAME, _discard_picture, nullptr);
  if (!_wait(&s.states, OXA_STATE_STOPPED, 120000000)) return "failed";
  s.close();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // The levels the engine's analysis settled for this picture size, for mpv to match.
  AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
  if (!ctx) return "failed";
  init_codec_skip_frame_level(AV_CODEC_ID_H264, job.clip.width, job.clip.height, ctx);
  std::string levels = std::to_string(ctx->skip_loop_filter) + " " + std::to_string(ctx->skip_frame);
  avcodec_free_context(&ctx);
  return std::to_string(_cpu_seconds(usage)) + " " + std::to_string(k60sFrames - g_pictures.load()) + " " +
         std::to_string(usage.ru_maxrss) + " " + levels;
}

// The levels of the engine's last run of each clip.
int32_t g_engine_skip_loop[2] = {-1000, -1000}, g_engine_skip_frame[2] = {-1000, -1000};

bool _engine_play_60s(const PlayJob &job, double *cpu, int32_t *dropped, double *rss_mb) {
  std::string out = lumeo_test::run_in_child(_engine_play, const_cast<PlayJob *>(&job));
  long rss = 0;
  if (sscanf(out.c_str(), "%lf %d %ld %d %d", cpu, dropped, &rss, &g_engine_skip_loop[job.index],
             &g_engine_skip_frame[job.index]) != 5)
    return false;
  *rss_mb = static_cast<double>(rss) / 1024.0;
  return true;
}

// mpv's names for the discard levels.
const char *_mpv_discard(int32_t level) {
  switch (level) {
    case AVDISCARD_NONE: return "none";
    case AVDISCARD_DEFAULT: return "default";
    case AVDISCARD_NONREF: return "nonref";
    case AVDISCARD_BIDIR: return "bidir";
    case AVDISCARD_NONINTRA: return "nonkey";  // mpv has no "nonintra": the nearest stronger level
    case AVDISCARD_NONKEY: return "nonkey";
    default: return "all";
  }
}

// mpv plays the clip with null outputs; a script writes its drop counters at unload. CPU and
// peak RSS come from wait4, as /usr/bin/time -v reads them.
bool _mpv_play(const std::string &path, const std::vector<std::string> &extra, double *cpu, int32_t *dropped,
               double *rss_mb) {
  char dir[] = "/tmp/lumeo_mpv_XXXXXX";
  if (!mkdtemp(dir)) return false;
  std::string script = std::string(dir) + "/drops.lua", out = std::string(dir) + "/drops.txt";
  FILE *f = fopen(script.c_str(), "we");
  if (!f) return false;
  fprintf(f,
          "mp.add_hook('on_unload', 50, function()\n"
          "  local f = io.open('%s', 'w')\n"
          "  f:write((mp.get_property_number('frame-drop-count') or 0) + "
          "(mp.get_property_number('decoder-frame-drop-count') or 0), ' ',"
          " mp.get_property_number('estimated-frame-number') or 0, '\\n')\n"
          "  f:close()\n"
          "end)\n",
          out.c_str());
  fclose(f);
  std::vector<std::string> args = {"mpv", "--no-config", "--vo=null", "--ao=null", "--really-quiet",
                                   "--script=" + script};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("mpv", argv.data());
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  *cpu = _cpu_seconds(usage);
  *rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  long drops = -1, last = 0;
  FILE *r = fopen(out.c_str(), "re");
  if (r) {
    if (fscanf(r, "%ld %ld", &drops, &last) != 2) drops = -1;
    fclose(r);
  }
  unlink(out.c_str());
  unlink(script.c_str());
  rmdir(dir);
  *dropped = static_cast<int32_t>(drops);
  return drops >= 0;
}

// First arg: the clip (0: 1280x720, 1: 1920x1080). Second arg 0: the engine; 1: mpv as it decodes
// by default; 2: mpv with the engine's skip levels. "shown" counts pictures out of the clip's.
void BM_play_60s(benchmark::State &state) {
  const PlayClip &clip = kPlayClips[state.range(0)];
  std::string path = lumeo_test::media_clip(clip.name);
  const PlayJob job = {path, clip, static_cast<int32_t>(state.range(0))};
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  if (state.range(1) > 0 && lumeo_test::run_command("command -v mpv >/dev/null") != 0) {
    state.SkipWithError("mpv is not installed (./dev setup)");
    return;
  }
  double cpu = 0, rss = 0;
  int32_t dropped = 0;
  for (auto _ : state) {
    bool ok = false;
    if (state.range(1) == 0) {
      ok = _engine_play_60s(job, &cpu, &dropped, &rss);
    } else {
      std::vector<std::string> extra;
      if (state.range(1) == 2) {
        double c = 0, r = 0;
        int32_t d = 0;
        if (g_engine_skip_loop[job.index] == -1000 && !_engine_play_60s(job, &c, &d, &r)) {
          state.SkipWithError("the engine did not play the clip");
          return;
        }
        extra.push_back(std::string("--vd-lavc-skiploopfilter=") + _mpv_discard(g_engine_skip_loop[job.index]));
        extra.push_back(std::string("--vd-lavc-skipframe=") + _mpv_discard(g_engine_skip_frame[job.index]));
        state.SetLabel(extra[0] + " " + extra[1]);
      }
      ok = _mpv_play(path, extra, &cpu, &dropped, &rss);
    }
    if (!ok) {
      state.SkipWithError("the clip did not play");
      return;
    }
  }
  state.counters["cpu_s"] = cpu;
  state.counters["frames_dropped"] = dropped;
  state.counters["shown"] = k60sFrames - dropped;
  state.counters["frames"] = k60sFrames;
  state.counters["peak_rss_mb"] = rss;
}

BENCHMARK(BM_play_60s)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
