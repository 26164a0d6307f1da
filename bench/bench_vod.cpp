// 64 KiB VOD reads of buffered data through ec_vod_read_file (a task that fetched an ffmpeg FLV
// from nginx on 127.0.0.1), beside pread of the same bytes from the page cache; and a seek (a read
// at 70 % of a file served at 500 KB/s per connection, timed to its answer) beside curl -r of the
// same range from the same location (time to its first byte). Sustained playback: a player's paced
// reads of the 2 Mbit/s FLV from locations of falling per-connection limit_rate, with the seconds
// it would have stalled, beside the clip's own byte rate (what playing it needs at the least).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/vod/vdm_data_buffer.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "bench_figures.h"
#include "support/fake_hub_queries.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "transfer/transfer_links.h"

namespace {

constexpr uint64 kRead = 65536;
constexpr uint64 kSpan = 2 * 1024 * 1024;  // read over and over; all of it stays in the VOD buffer
constexpr int kClipSeconds = 12;           // the length of "h264_2m.flv"
// Per-connection limit_rate of the sustained-playback locations, in KiB/s.
constexpr int kPlaybackRates[] = {16, 32, 64, 128, 256};

std::string playback_locations() {
  std::string out;
  for (int k : kPlaybackRates) {
    out += " location /r" + std::to_string(k) + "/ { limit_rate " + std::to_string(k) + "k; }";
  }
  return out;
}

struct World {
  std::string clip;
  lumeo_test::TempDir root, dir;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  uint32 task = 0;
  bool ready = false;
};

int32 read_buffered(uint32 task, uint64 pos, char *out) {
  int32 ret;
  while ((ret = ec_vod_read_file(task, pos, kRead, out, 500)) == VDM_ERR_READ_TIMEOUT ||
         ret == VDM_ERR_BAD_READ) {
  }
  return ret;
}

World &world() {
  static World w;
  static bool made = false;
  if (made) return w;
  made = true;
  w.clip = lumeo_test::media_clip("h264_2m.flv");
  if (w.clip.empty() || !lumeo_test::nginx_available()) return w;
  if (system(("cp '" + w.clip + "' '" + w.root.path() + "/clip.flv'").c_str()) != 0) return w;
  lumeo_test::NginxOptions options;
  options.root = w.root.path();
  options.server_extra = "location /slow/ { limit_rate 500k; }" + playback_locations();
  w.nginx = std::make_unique<lumeo_test::NginxServer>(options);
  if (!w.nginx->ok()) return w;
  sd_set_net_type(NET_TYPE_WIFI);
  pt_register_engine_links();
  lumeo_test::FakeHubQueries::install();
  g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
  g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
  if (ec_init(nullptr) != SUCCESS) return w;
  std::string folders = "mkdir -p '" + w.root.path() + "/slow'";
  for (int k : kPlaybackRates) folders += " '" + w.root.path() + "/r" + std::to_string(k) + "'";
  if (system(folders.c_str()) != 0) return w;
  const std::string url = w.nginx->url("/clip.flv");
  if (ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0, w.dir.path().c_str(),
                                uint32(w.dir.path().size()), "clip.flv", 8, &w.task) != SUCCESS ||
      ec_start_task(w.task) != SUCCESS) {
    return w;
  }
  uint32 bitrate = 0;
  ec_vod_get_bitrate(w.task, 0, &bitrate);  // the first VOD call: reads go through the buffer
  std::vector<char> buf(kRead);
  for (uint64 pos = 0; pos < kSpan; pos += kRead) {
    if (read_buffered(w.task, pos, buf.data()) != SUCCESS) return w;
  }
  w.ready = true;
  return w;
}

void BM_VodReadBuffered(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no engine task (nginx or ffmpeg missing)");
  std::vector<char> buf(kRead);
  uint64 pos = 0;
  for (auto _ : state) {
    if (read_buffered(w.task, pos, buf.data()) != SUCCESS) return state.SkipWithError("read failed");
    pos = (pos + kRead) % kSpan;
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kRead));
}

void BM_PreadPageCache(benchmark::State &state) {
  World &w = world();
  if (w.clip.empty()) return state.SkipWithError("ffmpeg missing");
  const int fd = open(w.clip.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(kRead);
  uint64 pos = 0;
  for (auto _ : state) {
    if (pread(fd, buf.data(), kRead, off_t(pos)) != ssize_t(kRead)) return state.SkipWithError("pread failed");
    pos = (pos + kRead) % kSpan;
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations() * kRead));
}

using Clock = std::chrono::steady_clock;

// Each round a copy under a new name, so nothing of it is buffered or on disk yet.
void BM_VodSeek(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no engine task (nginx or ffmpeg missing)");
  std::vector<char> buf(kRead);
  static int round = 0;
  for (auto _ : state) {
    const std::string name = "seek" + std::to_string(++round) + ".flv";
    if (system(("cp '" + w.clip + "' '" + w.root.path() + "/slow/" + name + "'").c_str()) != 0) {
      return state.SkipWithError("copy failed");
    }
    const std::string url = w.nginx->url("/slow/" + name);
    uint32 task = 0;
    const int32 made = ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0,
                                                 w.dir.path().c_str(), uint32(w.dir.path().size()), name.c_str(),
                                                 uint32(name.size()), &task);
    if (made != SUCCESS) return state.SkipWithError(("create failed: " + std::to_string(made)).c_str());
    ec_start_task(task);
    const int32 first = read_buffered(task, 0, buf.data());
    if (first != SUCCESS) return state.SkipWithError(("first read failed: " + std::to_string(first)).c_str());
    const uint64 seek = 3302336ull * 7 / 10;
    const Clock::time_point t0 = Clock::now();
    const int32 ret = read_buffered(task, seek, buf.data());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (ret != SUCCESS) return state.SkipWithError("seek read failed");
    ec_stop_task(task);
    ec_delete_task(task);
  }
}

void BM_CurlRangeFirstByte(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no engine task (nginx or ffmpeg missing)");
  if (system(("cp '" + w.clip + "' '" + w.root.path() + "/slow/curl.flv'").c_str()) != 0) {
    return state.SkipWithError("copy failed");
  }
  const uint64 seek = 3302336ull * 7 / 10;
  const std::string cmd = "curl -s -o /dev/null -w '%{time_starttransfer}' -r " + std::to_string(seek) + "-" +
                          std::to_string(seek + kRead - 1) + " " + w.nginx->url("/slow/curl.flv");
  for (auto _ : state) {
    FILE *p = popen(cmd.c_str(), "r");
    double secs = 0;
    if (p == nullptr || fscanf(p, "%lf", &secs) != 1) return state.SkipWithError("curl failed");
    pclose(p);
    state.SetIterationTime(secs);
  }
}


// A player with two seconds of read-ahead: it reads while less than that is ahead of the play
// head, and the head stops (a stall) when it reaches bytes not yet read. Manual time: the stall
// seconds; counters: the clip's byte rate, wall and process CPU seconds of the playback.
void BM_SustainedPlayback(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no engine task (nginx or ffmpeg missing)");
  const int rate_k = int(state.range(0));
  FILE *f = fopen(w.clip.c_str(), "rb");
  if (f == nullptr) return state.SkipWithError("clip missing");
  fseek(f, 0, SEEK_END);
  const uint64 size = uint64(ftell(f));
  fclose(f);
  const double byte_rate = double(size) / kClipSeconds;
  const double ahead = 2.0 * byte_rate;
  std::vector<char> buf(kRead);
  static int round = 0;
  double stalled = 0, wall = 0, cpu = 0, retries[2] = {0, 0};
  uint32 bitrate = 0;
  for (auto _ : state) {
    const std::string name = "play" + std::to_string(++round) + ".flv";
    const std::string folder = "/r" + std::to_string(rate_k) + "/";
    if (system(("cp '" + w.clip + "' '" + w.root.path() + folder + name + "'").c_str()) != 0) {
      return state.SkipWithError("copy failed");
    }
    const std::string url = w.nginx->url(folder + name);
    uint32 task = 0;
    if (ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0, w.dir.path().c_str(),
                                  uint32(w.dir.path().size()), name.c_str(), uint32(name.size()), &task) != SUCCESS ||
        ec_start_task(task) != SUCCESS) {
      return state.SkipWithError("task not started");
    }
    const double cpu0 = bench_figures::cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    Clock::time_point play_start{};
    bool playing = false;
    double round_stall = 0;
    auto played = [&](Clock::time_point t) {
      return playing ? (std::chrono::duration<double>(t - play_start).count() - round_stall) * byte_rate : 0.0;
    };
    for (uint64 pos = 0; pos < size; pos += kRead) {
      const double wait = (double(pos) - ahead - played(Clock::now())) / byte_rate;
      if (playing && wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      const uint64 len = std::min<uint64>(kRead, size - pos);
      int32 ret;
      while ((ret = ec_vod_read_file(task, pos, len, buf.data(), 500)) == VDM_ERR_READ_TIMEOUT ||
             ret == VDM_ERR_BAD_READ) {
        ++retries[ret == VDM_ERR_BAD_READ];
      }
      if (ret != SUCCESS) return state.SkipWithError(("read failed: " + std::to_string(ret)).c_str());
      const Clock::time_point done = Clock::now();
      if (!playing && double(pos + len) >= ahead) {
        playing = true;
        play_start = done;
      } else if (playing && played(done) > double(pos)) {
        round_stall += (played(done) - double(pos)) / byte_rate;
      }
    }
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += bench_figures::cpu_seconds(RUSAGE_SELF) - cpu0;
    stalled += round_stall;
    state.SetIterationTime(round_stall);
    ec_vod_get_bitrate(task, 0, &bitrate);
    ec_stop_vod(task, 0);
    ec_stop_task(task);
    ec_delete_task(task);
  }
  const double n = double(state.iterations());
  state.counters["limit_rate_KiB_s"] = rate_k;
  state.counters["stall_s"] = stalled / n;
  state.counters["clip_KiB_s"] = byte_rate / 1024;
  state.counters["declared_KiB_s"] = double(bitrate) / 8 / 1024;
  state.counters["wall_s"] = wall / n;
  state.counters["cpu_s"] = cpu / n;
  state.counters["timeouts"] = retries[0] / n;
  state.counters["early_reads"] = retries[1] / n;
}

}  // namespace

// The buffered reads first: a seek task's reading ends the first task's, whose complete file then
// closes.
BENCHMARK(BM_VodReadBuffered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadPageCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VodSeek)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlRangeFirstByte)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SustainedPlayback)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int k : kPlaybackRates) b->Arg(k);
    });
BENCHMARK_MAIN();
