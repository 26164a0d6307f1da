// The whole download task (the engine driver program, hubs out of reach) beside curl and aria2c,
// every row fetching the same file from the same server on 127.0.0.1 into the same disk folder:
// wall seconds, MB/s and CPU seconds per GB of the child processes (RUSAGE_CHILDREN). The floors
// of the same run: curl to /dev/null and dd with fdatasync to the folder. A content-id task over
// two nginx copies beside aria2c given both URIs; the speed limit's accuracy at 100 KB/s and
// 1 MB/s beside curl --limit-rate; the bytes fetched again per SIGKILL beside aria2c -c killed at
// the same moments.
// LUMEO_BENCH_BIG_MB sets the large file (default 1024), LUMEO_BENCH_LIMIT_S the seconds a limited
// download lasts (default 60), LUMEO_BENCH_KILL_MS the run time before each kill (default 700).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "support/content_id_ref.h"
#include "support/driver_run.h"
#include "support/ftp_server.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/resume_spans.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_figures::cpu_seconds;
using bench_figures::env_int;

constexpr uint64_t kKillFile = 64ull << 20;

struct World {
  lumeo_test::TempDir root;
  lumeo_test::TempDir copy_root;  // a second name of the big file for a second nginx
  lumeo_test::TempDir slow_root;  // the file of the kill rows, behind a per-connection limit
  lumeo_test::TempDir out;        // the one download folder of every row
  uint64_t big = 0;
  int limit_seconds = 60;
  std::string cid_hex, gcid_hex;
  std::unique_ptr<lumeo_test::NginxServer> nginx, copy, slow;
  std::unique_ptr<lumeo_test::FtpServer> ftp;
  bool ok = false;
  World() {
    big = uint64_t(env_int("LUMEO_BENCH_BIG_MB", 1024)) << 20;
    limit_seconds = env_int("LUMEO_BENCH_LIMIT_S", 60);
    const std::string r = root.path();
    const std::string make = "head -c " + std::to_string(big) + " /dev/urandom > " + r + "/big.bin && head -c " +
                             std::to_string(limit_seconds * 1024 * 1024) + " /dev/urandom > " + r + "/limit1m.bin" +
                             " && head -c " + std::to_string(limit_seconds * 100 * 1024) + " /dev/urandom > " + r +
                             "/limit100k.bin && ln " + r + "/big.bin " + copy_root.path() + "/big.bin && head -c " +
                             std::to_string(kKillFile) + " /dev/urandom > " + slow_root.path() + "/kill.bin";
    if (lumeo_test::run_command(make) != 0) return;
    cid_hex = hex_of(lumeo_test::reference_content_id(r + "/big.bin", "cid"));
    gcid_hex = hex_of(lumeo_test::reference_content_id(r + "/big.bin", "gcid"));
    nginx = serve(r, "");
    copy = serve(copy_root.path(), "");
    slow = serve(slow_root.path(), "4m");
    lumeo_test::FtpServerOptions ftp_options;
    ftp_options.kind = lumeo_test::FtpServerKind::Vsftpd;
    ftp_options.root = r;
    ftp = std::make_unique<lumeo_test::FtpServer>(ftp_options);
    ok = nginx->ok() && copy->ok() && slow->ok() && ftp->ok() && cid_hex.size() == 40 && gcid_hex.size() == 40;
  }
  static std::unique_ptr<lumeo_test::NginxServer> serve(const std::string &folder, const std::string &limit) {
    lumeo_test::NginxOptions options;
    options.root = folder;
    options.limit_rate = limit;
    return std::make_unique<lumeo_test::NginxServer>(options);
  }
  static std::string hex_of(const std::string &raw) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) out += {digits[c >> 4], digits[c & 15]};
    return out;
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

// A content-id task whose server hub names two nginx copies, beside aria2c given both URIs.
void BM_Task_CidTwoCopies(benchmark::State &s) {
  World &w = world();
  run_row(s,
          driver(http_url("big.bin"), " --cid " + w.cid_hex + " --gcid " + w.gcid_hex + " --size " +
                                          std::to_string(w.big) + " --server " +
                                          (w.copy ? w.copy->url("/big.bin") : "")),
          w.big);
}
void BM_Aria2_TwoCopies(benchmark::State &s) {
  World &w = world();
  run_row(s, aria2(http_url("big.bin") + " " + (w.copy ? w.copy->url("/big.bin") : "")), w.big);
}

// Limit accuracy: the rate reached under a limit, as a share of the limit ("of_limit"), over
// about LUMEO_BENCH_LIMIT_S seconds.
void limit_row(benchmark::State &s, const std::string &cmd, uint64_t bytes, double limit_kb) {
  run_row(s, cmd, bytes);
  s.counters["of_limit"] = s.counters["MB/s"] * 1e6 / 1024 / limit_kb;
}
void BM_Task_Limit100K(benchmark::State &s) {
  limit_row(s, driver(http_url("limit100k.bin"), " --limit 100"), uint64_t(world().limit_seconds) * 100 * 1024, 100);
}
void BM_Curl_Limit100K(benchmark::State &s) {
  limit_row(s, "curl -s --limit-rate 100K -o " + world().out.path() + "/got.bin " + http_url("limit100k.bin"),
            uint64_t(world().limit_seconds) * 100 * 1024, 100);
}
// curl 7.88's --limit-rate does not hold on loopback (it finishes at full speed), so wget stands
// beside it.
void BM_Wget_Limit100K(benchmark::State &s) {
  limit_row(s, "wget -q --limit-rate=100k -O " + world().out.path() + "/got.bin " + http_url("limit100k.bin"),
            uint64_t(world().limit_seconds) * 100 * 1024, 100);
}
void BM_Task_Limit1M(benchmark::State &s) {
  limit_row(s, driver(http_url("limit1m.bin"), " --limit 1024"), uint64_t(world().limit_seconds) << 20, 1024);
}
void BM_Curl_Limit1M(benchmark::State &s) {
  limit_row(s, "curl -s --limit-rate 1M -o " + world().out.path() + "/got.bin " + http_url("limit1m.bin"),
            uint64_t(world().limit_seconds) << 20, 1024);
}
void BM_Wget_Limit1M(benchmark::State &s) {
  limit_row(s, "wget -q --limit-rate=1m -O " + world().out.path() + "/got.bin " + http_url("limit1m.bin"),
            uint64_t(world().limit_seconds) << 20, 1024);
}

// The kill rows: the program is killed with SIGKILL LUMEO_BENCH_KILL_MS after each start, up to
// eight times, then runs to its end; the bytes nginx sent beyond the file's size, per kill.
void kill_row(benchmark::State &state, const std::vector<std::string> &args) {
  World &w = world();
  if (!w.ok) {
    state.SkipWithError("servers or file not ready");
    return;
  }
  const auto pause = std::chrono::milliseconds(env_int("LUMEO_BENCH_KILL_MS", 700));
  for (auto _ : state) {
    w.clear_out();
    const size_t before = w.slow->requests().size();
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    int kills = 0;
    for (;;) {
      const lumeo_test::DriverRun run = lumeo_test::run_driver_until_killed(
          args, "/dev/null", [&] { return kills < 8; }, pause);
      if (run.finished) {
        // The driver gives 4 when a run before was killed after the file was whole.
        if (run.status != 0 && run.status != 4) state.SkipWithError("the last run failed");
        break;
      }
      ++kills;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    while (lumeo_test::nginx_holds_connections(w.slow->port())) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<lumeo_test::NginxRequest> requests = w.slow->requests();
    uint64_t sent = 0;
    for (size_t i = before; i < requests.size(); ++i) sent += requests[i].body_bytes;
    report(state, secs, cpu_seconds(RUSAGE_CHILDREN) - cpu0, kKillFile);
    state.counters["kills"] = kills;
    state.counters["MB_again_per_kill"] =
        kills == 0 || sent < kKillFile ? 0 : double(sent - kKillFile) / 1e6 / kills;
    const bool same = lumeo_test::read_file(w.out.path() + "/got.bin") ==
                      lumeo_test::read_file(w.slow_root.path() + "/kill.bin");
    state.counters["whole"] = same ? 1 : 0;
  }
  w.clear_out();
}
void BM_Task_Killed(benchmark::State &s) {
  World &w = world();
  kill_row(s, {LUMEO_ENGINE_DRIVER, w.slow ? w.slow->url("/kill.bin") : "", w.out.path(), "got.bin", "--continue"});
}
// aria2c keeps its control file every second here (60 s by default), so a kill loses no more
// than a second of it.
void BM_Aria2_Killed(benchmark::State &s) {
  World &w = world();
  kill_row(s, {"/usr/bin/aria2c", "-q", "-c", "-x5", "-s5", "--auto-save-interval=1", "-d", w.out.path(), "-o",
               "got.bin", w.slow ? w.slow->url("/kill.bin") : ""});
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
BENCHMARK(BM_Task_CidTwoCopies)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Aria2_TwoCopies)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Task_Limit100K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Curl_Limit100K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Wget_Limit100K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Task_Limit1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Curl_Limit1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Wget_Limit1M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Task_Killed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Aria2_Killed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
