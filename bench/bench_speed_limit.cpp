// The download speed limit held over 20 s: one URL task through the task manager and the real
// engine from nginx on 127.0.0.1 at 100 KB/s, 1000 KB/s and 10 MB/s, beside `curl --limit-rate` of
// the same. Counters: held = the rate kept over the window / the limit; sent_over_kept = what nginx
// sent (its log, once the fetch ended) / what the fetch kept. LUMEO_BENCH_LIMIT_S sets the window.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "sparse_nginx.h"
#include "support/temp_dir.h"
#include "support/url_task.h"
#include "taskman_world.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"

namespace {

using Clock = std::chrono::steady_clock;

struct World {
  SparseNginx files{2048};
  lumeo_test::TempDir home;
  std::string folder;
  bool ok = false;
  World() {
    if (!files.nginx->ok() || !start_taskman_on_real_engine(home.path())) return;
    folder = home.path() + "/dl";
    std::filesystem::create_directories(folder);
    ok = ecm_set_download_path(folder.c_str(), uint32(folder.size())) == SUCCESS;
  }
};

World &world() {
  static World w;
  return w;
}

double window_s() { return bench_figures::env_int("LUMEO_BENCH_LIMIT_S", 20); }

// What nginx's log gives for requests whose target carries tag, once it has logged them all.
uint64 nginx_sent(const std::string &tag) {
  uint64 sent = 0;
  for (int tries = 0; tries < 50; ++tries) {
    sent = 0;
    for (const lumeo_test::NginxRequest &r : world().files.nginx->requests()) {
      if (r.request.find(tag) != std::string::npos) sent += r.body_bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return sent;
}

uint64 downloaded(ECM_TASK_ID id) {
  ECM_TASK_INFO info{};
  ecm_get_task_info(id, &info);
  return info._downloaded_size;
}

// The task board changes once a second: the window runs from one change to the first change after
// it, so both ends are read at the same phase of the board.
uint64 next_change(ECM_TASK_ID id, uint64 from, Clock::time_point *at) {
  uint64 now = from;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while ((now = downloaded(id)) == from && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  *at = Clock::now();
  return now;
}

void report(benchmark::State &state, double kept_rate, uint64 kept, uint64 sent) {
  const double limit = double(state.range(0)) * 1024;
  state.counters["held"] = kept_rate / limit;
  state.counters["kept_KBps"] = kept_rate / 1024;
  state.counters["sent_MB"] = double(sent) / 1e6;
  state.counters["sent_over_kept"] = kept == 0 ? 0 : double(sent) / double(kept);
}

void BM_task_limited(benchmark::State &state) {
  World &w = world();
  if (!w.ok) return state.SkipWithError("nginx or the task manager could not be set up");
  const int32 kbps = int32(state.range(0));
  int round = 0;
  for (auto _ : state) {
    ecm_set_download_limit_speed(kbps);
    const std::string tag = "limit=" + std::to_string(kbps) + "&task=" + std::to_string(round++);
    ECM_TASK_ID id = 0;
    if (lumeo_test::create_url_task(w.files.nginx->url("/big.bin?" + tag), &id) != SUCCESS) {
      return state.SkipWithError("create failed");
    }
    Clock::time_point t0, t1;
    const uint64 d0 = next_change(id, 0, &t0);
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(window_s()) - std::chrono::milliseconds(500));
    const uint64 d1 = next_change(id, downloaded(id), &t1);
    ecm_pause_task(id);
    ECM_TASK_INFO info{};
    while (ecm_get_task_info(id, &info) == SUCCESS && info._state == ECM_TASK_RUNNING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const uint64 kept = downloaded(id);
    ecm_destroy_task(id, TRUE);
    const uint64 sent = nginx_sent(tag);
    report(state, double(d1 - d0) / std::chrono::duration<double>(t1 - t0).count(), kept, sent);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  ecm_set_download_limit_speed(-1);
}

void BM_curl_limited(benchmark::State &state) {
  World &w = world();
  if (!w.ok) return state.SkipWithError("nginx could not be set up");
  const int64_t kbps = state.range(0);
  int round = 0;
  for (auto _ : state) {
    const std::string tag = "limit=" + std::to_string(kbps) + "&curl=" + std::to_string(round++);
    const std::string cmd = "curl -s -o /dev/null -w '%{size_download} %{time_total}' --limit-rate " +
                            std::to_string(kbps) + "k --max-time " + std::to_string(int(window_s())) + " '" +
                            w.files.nginx->url("/big.bin?" + tag) + "'";
    FILE *pipe = popen(cmd.c_str(), "r");
    unsigned long long bytes = 0;
    double seconds = 0;
    if (pipe == nullptr || fscanf(pipe, "%llu %lf", &bytes, &seconds) != 2 || seconds <= 0) {
      if (pipe) pclose(pipe);
      return state.SkipWithError("curl failed");
    }
    pclose(pipe);
    report(state, double(bytes) / seconds, bytes, nginx_sent(tag));
    state.SetIterationTime(seconds);
  }
}

BENCHMARK(BM_task_limited)->Arg(100)->Arg(1000)->Arg(10240)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_curl_limited)->Arg(100)->Arg(1000)->Arg(10240)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
