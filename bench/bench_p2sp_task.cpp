// The whole download task (the engine driver program, hubs out of reach) beside curl and aria2c,
// every row fetching the same file from the same server on 127.0.0.1 into the same disk folder:
// wall seconds, MB/s and CPU seconds per GB of the child processes (RUSAGE_CHILDREN). The floors
// of the same run: curl to /dev/null and dd with fdatasync to the folder. Then the speed limit's
// accuracy beside curl --limit-rate.
// LUMEO_BENCH_BIG_MB sets the large file (default 1024), LUMEO_BENCH_LIMIT_MB the limited one
// (default 16).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_figures.h"
#include "support/ftp_server.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_figures::cpu_seconds;
using bench_figures::env_int;

struct World {
  lumeo_test::TempDir root;
  lumeo_test::TempDir out;  // the one download folder of every row
  uint64_t big = 0;
  uint64_t limited = 0;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  std::unique_ptr<lumeo_test::FtpServer> ftp;
  bool ok = false;
  World() {
    big = uint64_t(env_int("LUMEO_BENCH_BIG_MB", 1024)) << 20;
    limited = uint64_t(env_int("LUMEO_BENCH_LIMIT_MB", 16)) << 20;
    const std::string make = "head -c " + std::to_string(big) + " /dev/urandom > " + root.path() + "/big.bin && head -c " +
                             std::to_string(limited) + " /dev/urandom > " + root.path() + "/limited.bin";
    if (lumeo_test::run_command(make) != 0) return;
    lumeo_test::NginxOptions options;
    options.root = root.path();
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    lumeo_test::FtpServerOptions ftp_options;
    ftp_options.kind = lumeo_test::FtpServerKind::Vsftpd;
    ftp_options.root = root.path();
    ftp = std::make_unique<lumeo_test::FtpServer>(ftp_options);
    ok = nginx->ok() && ftp->ok();
  }
  void clear_out() {
    for (const auto &entry : std::filesystem::directory_iterator(out.path())) std::filesystem::remove(entry.path());
  }
};

World &world() {
  static World w;
  return w;
}

void report(benchmark::State &state, double seconds, double cpu, uint64_t bytes) {
  bench_figures::report_transfer(state, seconds, cpu, bytes);
  state.counters["cpu_s"] = cpu;
}

// One timed command per iteration; the folder is emptied before and after.
void run_row(benchmark::State &state, const std::string &cmd, uint64_t bytes) {
  World &w = world();
  if (!w.ok) {
    state.SkipWithError("servers or file not ready");
    return;
  }
  for (auto _ : state) {
    w.clear_out();
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    if (lumeo_test::run_command(cmd + " > /dev/null 2>&1") != 0) state.SkipWithError(cmd.c_str());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    report(state, secs, cpu_seconds(RUSAGE_CHILDREN) - cpu0, bytes);
  }
  w.clear_out();
}

std::string driver(const std::string &url, const std::string &extra = "") {
  return std::string(LUMEO_ENGINE_DRIVER) + " " + url + " " + world().out.path() + " got.bin" + extra;
}
std::string http_url(const std::string &name) { return world().nginx ? world().nginx->url("/" + name) : ""; }
std::string ftp_url(const std::string &name) { return world().ftp ? world().ftp->url("/" + name) : ""; }
std::string aria2(const std::string &url) {
  return "aria2c -q -x5 -s5 --allow-overwrite=true -d " + world().out.path() + " -o got.bin " + url;
}

void BM_Task_Nginx(benchmark::State &s) { run_row(s, driver(http_url("big.bin")), world().big); }
void BM_Curl_Nginx(benchmark::State &s) {
  run_row(s, "curl -s -o " + world().out.path() + "/got.bin " + http_url("big.bin"), world().big);
}
void BM_Aria2_Nginx(benchmark::State &s) { run_row(s, aria2(http_url("big.bin")), world().big); }
void BM_CurlNull_Nginx(benchmark::State &s) { run_row(s, "curl -s -o /dev/null " + http_url("big.bin"), world().big); }
void BM_Dd_Folder(benchmark::State &s) {
  run_row(s,
          "dd if=/dev/zero of=" + world().out.path() + "/got.bin bs=1M count=" + std::to_string(world().big >> 20) +
              " conv=fdatasync",
          world().big);
}
void BM_Task_Vsftpd(benchmark::State &s) { run_row(s, driver(ftp_url("big.bin")), world().big); }
void BM_Curl_Vsftpd(benchmark::State &s) {
  run_row(s, "curl -s -o " + world().out.path() + "/got.bin " + ftp_url("big.bin"), world().big);
}
void BM_Aria2_Vsftpd(benchmark::State &s) { run_row(s, aria2(ftp_url("big.bin")), world().big); }

// Limit accuracy: MB/s reached under a 1 MB/s limit (1024 KB/s), the task beside curl.
void BM_Task_Limit1M(benchmark::State &s) {
  run_row(s, driver(http_url("limited.bin"), " --limit 1024"), world().limited);
}
void BM_Curl_Limit1M(benchmark::State &s) {
  run_row(s, "curl -s --limit-rate 1M -o " + world().out.path() + "/got.bin " + http_url("limited.bin"),
          world().limited);
}

}  // namespace

BENCHMARK(BM_Task_Nginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Curl_Nginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Aria2_Nginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CurlNull_Nginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Dd_Folder)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Task_Vsftpd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Curl_Vsftpd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Aria2_Vsftpd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Task_Limit1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Curl_Limit1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
