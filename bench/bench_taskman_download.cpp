// One URL task of 1 GiB through the task manager and the real engine from nginx on 127.0.0.1,
// beside curl, wget and aria2c fetching the same file: to /dev/null (the loopback copy alone) and
// into the same disk folder as the task, and curl with its file synced at the end; the same task
// and curl over vsftpd. Each row starts with nothing left dirty on the disk. Wall time is the
// benchmark's; CPU seconds (the process's own for the task, the children's for the commands) are a
// counter. Beside them, the time from a
// task's create, or a curl's start, to nginx's first request for a small file, by nginx's log read
// in whole milliseconds beside the benchmark's own wall clock cut the same way. Last, the share of a
// processor a task takes while it waits on a server that never answers, beside curl's and the idle
// task manager's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/ec_interface.h"
#include "support/ftp_server.h"
#include "support/nginx_server.h"
#include "support/python_ref.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "support/url_task.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"

namespace {

constexpr uint64 kFileBytes = 1ull << 30;
constexpr uint64 kSmallBytes = 1ull << 20;

struct Setup {
  lumeo_test::TempDir root, home;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  std::unique_ptr<lumeo_test::FtpServer> ftp;
  std::string folder, url, ftp_url;  // ftp_url stays empty when vsftpd could not start
  bool ok = false;
  Setup() {
    std::string out;
    if (!lumeo_test::run_shell("head -c " + std::to_string(kFileBytes) + " /dev/urandom > '" + root.path() +
                                   "/big.bin'",
                               &out) ||
        !lumeo_test::run_shell("head -c " + std::to_string(kSmallBytes) + " /dev/urandom > '" + root.path() +
                                   "/small.bin'",
                               &out))
      return;
    lumeo_test::NginxOptions options;
    options.root = root.path();
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    if (!nginx->ok()) return;
    url = nginx->url("/big.bin");
    lumeo_test::FtpServerOptions ftp_options;
    ftp_options.kind = lumeo_test::FtpServerKind::Vsftpd;
    ftp_options.root = root.path();
    ftp = std::make_unique<lumeo_test::FtpServer>(ftp_options);
    if (ftp->ok()) ftp_url = ftp->url("/big.bin");
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    if (!lumeo_test::start_taskman_with_network(home.path())) return;
    folder = home.path() + "/dl";
    std::filesystem::create_directories(folder);
    ok = ecm_set_download_path(folder.c_str(), uint32(folder.size())) == SUCCESS;
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Writes out what the set-up or the last row left dirty, outside the timing: a row whose file is
// synced before a record claims it would otherwise wait for another row's write-back.
void settle_disk() { ::sync(); }

// The world, or null with the benchmark skipped.
Setup *ready_setup(benchmark::State &state) {
  Setup &s = setup();
  if (s.ok) return &s;
  state.SkipWithError("nginx, the file or the task manager could not be set up");
  return nullptr;
}

// The task's state once it has ended.
uint32 wait_task_end(ECM_TASK_ID id) {
  ECM_TASK_INFO info{};
  while (ecm_get_task_info(id, &info) == SUCCESS && info._state != ECM_TASK_SUCCESS && info._state != ECM_TASK_FAILED)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return info._state;
}

// One task of the URL per iteration, destroyed with its file outside the timing.
void task_rows(benchmark::State &state, const std::string Setup::*url) {
  Setup *ready = ready_setup(state);
  if (ready == nullptr) return;
  Setup &s = *ready;
  if ((s.*url).empty()) {
    state.SkipWithError("no server for this row");
    return;
  }
  double cpu = 0;
  settle_disk();
  for (auto _ : state) {
    const double before = cpu_seconds(RUSAGE_SELF);
    ECM_TASK_ID id = 0;
    if (lumeo_test::create_url_task(s.*url, &id) != SUCCESS) {
      state.SkipWithError("create failed");
      return;
    }
    ECM_TASK_INFO info{};
    info._state = wait_task_end(id);
    cpu += cpu_seconds(RUSAGE_SELF) - before;
    state.PauseTiming();
    ecm_destroy_task(id, TRUE);
    while (std::filesystem::exists(s.folder + "/big.bin")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A skipped row ends here: the timing calls after a skip abort the run.
    if (info._state != ECM_TASK_SUCCESS) return state.SkipWithError("the task failed");
    settle_disk();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
  state.counters["cpu_s"] = benchmark::Counter(cpu / double(state.iterations()));
}
void BM_task_to_disk(benchmark::State &state) { task_rows(state, &Setup::url); }
void BM_task_ftp_to_disk(benchmark::State &state) { task_rows(state, &Setup::ftp_url); }
BENCHMARK(BM_task_to_disk)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_task_ftp_to_disk)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);

// The command with {url}, {ftp} and {dir} filled in, run once per iteration; the file it left is removed
// outside the timing.
void run_command(benchmark::State &state, const std::string &pattern) {
  Setup *ready = ready_setup(state);
  if (ready == nullptr) return;
  Setup &s = *ready;
  std::string cmd = pattern;
  for (auto at = cmd.find("{url}"); at != std::string::npos; at = cmd.find("{url}")) cmd.replace(at, 5, s.url);
  for (auto at = cmd.find("{dir}"); at != std::string::npos; at = cmd.find("{dir}")) cmd.replace(at, 5, s.folder);
  for (auto at = cmd.find("{ftp}"); at != std::string::npos; at = cmd.find("{ftp}")) cmd.replace(at, 5, s.ftp_url);
  double cpu = 0;
  settle_disk();
  for (auto _ : state) {
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    const bool ran = std::system(cmd.c_str()) == 0;
    cpu += cpu_seconds(RUSAGE_CHILDREN) - before;
    state.PauseTiming();
    std::filesystem::remove(s.folder + "/copy.bin");
    if (!ran) return state.SkipWithError(("failed: " + cmd).c_str());
    settle_disk();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileBytes));
  state.counters["cpu_s"] = benchmark::Counter(cpu / double(state.iterations()));
}

void BM_curl_null(benchmark::State &state) { run_command(state, "curl -s -o /dev/null '{url}'"); }
void BM_wget_null(benchmark::State &state) { run_command(state, "wget -q -O /dev/null '{url}'"); }
void BM_aria2c_null(benchmark::State &state) {
  run_command(state, "aria2c -q -x1 --allow-overwrite=true --file-allocation=none -d /dev -o null '{url}'");
}
void BM_curl_to_disk(benchmark::State &state) { run_command(state, "curl -s -o '{dir}/copy.bin' '{url}'"); }
// The same with its file's data synced at the end, as the task's close does before its record.
void BM_curl_to_disk_synced(benchmark::State &state) {
  run_command(state, "curl -s -o '{dir}/copy.bin' '{url}' && sync -d '{dir}/copy.bin'");
}
void BM_curl_ftp_to_disk(benchmark::State &state) {
  if (setup().ftp_url.empty()) {
    state.SkipWithError("vsftpd could not start");
    return;
  }
  run_command(state, "curl -s -o '{dir}/copy.bin' '{ftp}'");
}
void BM_aria2c_to_disk(benchmark::State &state) {
  run_command(state, "aria2c -q -x1 --allow-overwrite=true -d '{dir}' -o copy.bin '{url}'");
}
// Five connections, as the engine driver's benchmark runs it: the wall time the task is held to.
void BM_aria2c_x5_to_disk(benchmark::State &state) {
  run_command(state, "aria2c -q -x5 -s5 --allow-overwrite=true -d '{dir}' -o copy.bin '{url}'");
}
// Wall-clock milliseconds since the epoch, cut to whole milliseconds as nginx's $msec is.
int64_t epoch_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When nginx began the request for target (path and query) by its log, in the same whole
// milliseconds ($msec less $request_time, both logged to the millisecond); -1 when it never came.
int64_t request_start_ms(const lumeo_test::NginxServer &nginx, const std::string &target) {
  const std::string wanted = "GET " + target + " ";
  for (int tries = 0; tries < 10000; ++tries) {
    for (const lumeo_test::NginxRequest &r : nginx.requests()) {
      if (r.request.rfind(wanted, 0) == 0) return std::llround(r.msec * 1000) - std::llround((r.msec - r.started) * 1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Each round fetches small.bin under a query of its own and times from start() to nginx's first
// request; wait() then lets the fetch end and clears it away.
template <class Start, class Wait>
void first_request_rounds(benchmark::State &state, const char *by, Start start, Wait wait) {
  Setup *ready = ready_setup(state);
  if (ready == nullptr) return;
  Setup &s = *ready;
  int round = 0;
  for (auto _ : state) {
    const std::string target = "/small.bin?round=" + std::to_string(round++) + "&by=" + by;
    const int64_t t0 = epoch_ms_now();
    const char *error = start(s.nginx->url(target));
    const int64_t began = error == nullptr ? request_start_ms(*s.nginx, target) : -1;
    if (error == nullptr && began < 0) error = "no request reached nginx";
    // Both ends are whole milliseconds of one wall clock, so a request can never seem to come first.
    if (error == nullptr && began < t0) error = "nginx logged the request before the round began";
    if (error == nullptr) error = wait();
    if (error != nullptr) {
      state.SkipWithError(error);
      return;
    }
    state.SetIterationTime(double(began - t0) / 1000);
  }
}

ECM_TASK_ID g_first_task = 0;

void BM_task_first_request(benchmark::State &state) {
  first_request_rounds(
      state, "task",
      [](const std::string &url) -> const char * {
        return lumeo_test::create_url_task(url, &g_first_task) == SUCCESS ? nullptr : "create failed";
      },
      []() -> const char * {
        const uint32 end = wait_task_end(g_first_task);
        ecm_destroy_task(g_first_task, TRUE);
        return end == ECM_TASK_SUCCESS ? nullptr : "the task failed";
      });
}

void BM_curl_first_request(benchmark::State &state) {
  first_request_rounds(
      state, "curl",
      [](const std::string &url) -> const char * {
        return std::system(("curl -s -o /dev/null '" + url + "'").c_str()) == 0 ? nullptr : "curl failed";
      },
      []() -> const char * { return nullptr; });
}
BENCHMARK(BM_task_first_request)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_curl_first_request)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A listener that is never accepted from: the kernel completes the handshake and takes the request,
// and no answer ever comes.
struct SilentServer {
  int fd = -1;
  std::string url;
  SilentServer() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) != 0)
      return;
    url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/silent.bin";
  }
  ~SilentServer() {
    if (fd >= 0) close(fd);
  }
};

constexpr double kSilentSeconds = 3;

// The process's share of one processor over kSilentSeconds while start() holds its waiters.
template <class Hold>
void silent_rows(benchmark::State &state, int who, Hold hold) {
  if (ready_setup(state) == nullptr) return;
  SilentServer server;
  if (server.url.empty()) {
    state.SkipWithError("no listener");
    return;
  }
  double share = 0;
  for (auto _ : state) {
    const double before = cpu_seconds(who);
    const auto t0 = std::chrono::steady_clock::now();
    if (const char *error = hold(server.url)) {
      state.SkipWithError(error);
      return;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share += (cpu_seconds(who) - before) / wall;
  }
  state.counters["cpu_share"] = benchmark::Counter(share / double(state.iterations()));
}

void sleep_silent() { std::this_thread::sleep_for(std::chrono::duration<double>(kSilentSeconds)); }

void BM_task_silent_server(benchmark::State &state) {
  silent_rows(state, RUSAGE_SELF, [](const std::string &url) -> const char * {
    ECM_TASK_ID id = 0;
    if (lumeo_test::create_url_task(url, &id) != SUCCESS) return "create failed";
    sleep_silent();
    ECM_TASK_INFO info{};
    const bool waiting = ecm_get_task_info(id, &info) == SUCCESS && info._state != ECM_TASK_FAILED &&
                         info._state != ECM_TASK_SUCCESS;
    ecm_destroy_task(id, TRUE);
    return waiting ? nullptr : "the task ended against a silent server";
  });
}
void BM_idle_taskman(benchmark::State &state) {
  silent_rows(state, RUSAGE_SELF, [](const std::string &) -> const char * {
    sleep_silent();
    return nullptr;
  });
}
void BM_curl_silent_server(benchmark::State &state) {
  silent_rows(state, RUSAGE_CHILDREN, [](const std::string &url) -> const char * {
    // curl gives up at its time limit, as it should here: the exit status is not looked at.
    (void)std::system(("curl -s -m 3 -o /dev/null '" + url + "'").c_str());
    return nullptr;
  });
}
BENCHMARK(BM_task_silent_server)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_idle_taskman)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_curl_silent_server)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);

BENCHMARK(BM_curl_null)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_wget_null)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_aria2c_null)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_curl_to_disk)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_curl_to_disk_synced)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_curl_ftp_to_disk)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_aria2c_to_disk)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_aria2c_x5_to_disk)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
