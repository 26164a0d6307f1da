// 64 KiB VOD reads of buffered data through ec_vod_read_file (a task that fetched an ffmpeg FLV
// from nginx on 127.0.0.1), beside pread of the same bytes from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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
  w.nginx = std::make_unique<lumeo_test::NginxServer>(options);
  if (!w.nginx->ok()) return w;
  sd_set_net_type(NET_TYPE_WIFI);
  pt_register_engine_links();
  lumeo_test::FakeHubQueries::install();
  g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
  g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
  if (ec_init(nullptr) != SUCCESS) return w;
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

}  // namespace

BENCHMARK(BM_VodReadBuffered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreadPageCache)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
