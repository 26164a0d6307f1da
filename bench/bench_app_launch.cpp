// The application's start-up to its first composed frame and its shut-down, headless, split by
// step, beside a host launch of a delegate that does nothing (the floor); and lumeo's peak RSS
// after start-up beside Debian's idle mpv, both read from /usr/bin/time -v.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "app/shell/app_delegate.h"
#include "app/base/app_trace.h"
#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_backend.h"
#include "platform/loop/dns_reactor.h"
#include "platform/sd_errcode.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nothing here may ask a nameserver: dotted addresses only.
int32 dotted_only(const char *host, uint32 *address) {
  in_addr a;
  if (inet_pton(AF_INET, host, &a) != 1) return DNS_LOOKUP_FAILED;
  *address = a.s_addr;
  return SUCCESS;
}

// Each step is charged the time from its mark to the next one.
struct StepClock {
  Clock::time_point last;
  std::string current = "host_launch";
  std::map<std::string, double> seconds;
  void mark(const char *step) {
    const Clock::time_point now = Clock::now();
    seconds[current] += std::chrono::duration<double>(now - last).count();
    last = now;
    current = step;
  }
  static void on_step(const char *step, void *user) { static_cast<StepClock *>(user)->mark(step); }
};

class Home {
 public:
  Home() {
    char pattern[] = "/tmp/lumeo-bench-XXXXXX";
    path = mkdtemp(pattern);
    setenv("LUMEO_HOME", path.c_str(), 1);
    host_set_documents_path(nullptr);
  }
  ~Home() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
  }
  std::string path;
};

// Launch, the first pass (which composes the root view's frame), then terminate; the step clock
// gives each shell step the time since the step before it.
template <class Delegate>
void run_launches(benchmark::State &state, bool split) {
  dns_reactor_set_resolver(dotted_only);
  Home home;
  host_loop_init();
  host_backend_start(HOST_BACKEND_HEADLESS);
  StepClock steps;
  double launch_s = 0, stop_s = 0;
  for (auto _ : state) {
    HOST_APP_DELEGATE table{};
    corvane_app_table(new Delegate(), &table);
    if (split) app_set_trace(StepClock::on_step, &steps);
    const Clock::time_point start = Clock::now();
    steps.last = start;
    steps.current = "host_launch";
    if (host_app_launch(&table, nullptr, 0) != SUCCESS) {
      state.SkipWithError("launch failed");
      break;
    }
    steps.mark("first_frame");
    host_run_pass(FALSE, nullptr);
    const Clock::time_point up = Clock::now();
    steps.mark("host_terminate");
    host_app_terminate();
    const Clock::time_point down = Clock::now();
    steps.mark("");
    app_set_trace(nullptr, nullptr);
    launch_s += std::chrono::duration<double>(up - start).count();
    stop_s += std::chrono::duration<double>(down - up).count();
    state.SetIterationTime(std::chrono::duration<double>(down - start).count());
  }
  const double n = double(state.iterations());
  state.counters["launch_ms"] = 1e3 * launch_s / n;
  state.counters["shutdown_ms"] = 1e3 * stop_s / n;
  if (split) {
    for (const auto &[step, s] : steps.seconds) {
      if (!step.empty()) state.counters["ms_" + step] = 1e3 * s / n;
    }
  }
  host_backend_stop();
  host_loop_uninit();
}

void BM_AppLaunchAndShutDown(benchmark::State &state) { run_launches<iDulMarHDAppDelegate>(state, true); }
void BM_EmptyDelegateLaunchAndShutDown(benchmark::State &state) { run_launches<CorvaneDelegate>(state, false); }
// launch_ms ends with the first loop pass, whose display step composes the root view's frame.
BENCHMARK(BM_AppLaunchAndShutDown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_EmptyDelegateLaunchAndShutDown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// "/usr/bin/time -v" around a command in a private network namespace; SIGTERM once ready() says
// the program has started. Gives the maximum resident set size in KB, or -1.
template <class Ready>
long peak_rss_kb(const std::string &command, Ready ready) {
  char report[] = "/tmp/lumeo-bench-time-XXXXXX";
  const int fd = mkstemp(report);
  if (fd < 0) return -1;
  close(fd);
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("/usr/bin/time", "time", "-v", "-o", report, "unshare", "-rn", "sh", "-c", command.c_str(), (char *)nullptr);
    _exit(127);
  }
  const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
  while (!ready() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // time's one child is unshare, which became sh, which became the program.
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  long child = 0;
  if (children >> child && child > 0) kill(pid_t(child), SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(report);
  long kb = -1;
  for (std::string line; std::getline(in, line);) {
    const std::string key = "Maximum resident set size (kbytes): ";
    const size_t at = line.find(key);
    if (at != std::string::npos) kb = atol(line.c_str() + at + key.size());
  }
  unlink(report);
  return kb;
}

void BM_PeakRssAfterStartUp(benchmark::State &state) {
  long lumeo_kb = -1, mpv_kb = -1;
  for (auto _ : state) {
    Home home;
    const std::string cfg = home.path + "/Documents/.config/ecm.cfg";
    lumeo_kb = peak_rss_kb("exec env -u DISPLAY LUMEO_HOME='" + home.path + "' " + LUMEO_EXE, [&] {
      std::ifstream in(cfg);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find("system.ui_partner_id=") != std::string::npos;
    });
    // mpv has no readiness signal of its own: it is given the time lumeo took at most.
    const Clock::time_point idle_until = Clock::now() + std::chrono::seconds(2);
    mpv_kb = peak_rss_kb("exec mpv --idle=yes --vo=null --ao=null --really-quiet", [&] { return Clock::now() > idle_until; });
  }
  state.counters["lumeo_peak_rss_kb"] = double(lumeo_kb);
  state.counters["mpv_idle_peak_rss_kb"] = double(mpv_kb);
}
BENCHMARK(BM_PeakRssAfterStartUp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
