// 64 KiB VOD reads of buffered data through ec_vod_read_file (a task that fetched an ffmpeg FLV
// from nginx on 127.0.0.1), beside pread of the same bytes from the page cache; and a seek (a read
// at 70 % of a file served at 500 KB/s per connection, timed to its answer) beside curl -r of the
// same range from the same location (time to its first byte).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/vdm_data_buffer.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/fake_hub_queries.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "transfer/transfer_links.h"

namespace {

constexpr uint64 kRead = 65536;
constexpr uint64 kSpan = 2 * 1024 * 1024;  // read over and over; all of it stays in the VOD buffer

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
  options.server_extra = "location /slow/ { limit_rate 500k; }";
  w.nginx = std::make_unique<lumeo_test::NginxServer>(options);
  if (!w.nginx->ok()) return w;
  sd_set_net_type(NET_TYPE_WIFI);
  pt_register_engine_links();
  lumeo_test::FakeHubQueries::install();
  g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
  g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
  if (ec_init(nullptr) != SUCCESS) return w;
  if (system(("mkdir -p '" + w.root.path() + "/slow'").c_str()) != 0) return w;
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

}  // namespace

// The buffered reads first: a seek task's reading ends the first task's, whose complete file then
// closes.
BENCHMARK(BM_VodReadBuffered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadPageCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VodSeek)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlRangeFirstByte)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
