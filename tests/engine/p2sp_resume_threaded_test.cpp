// The download task through its driver program, killed with SIGKILL at seeded random moments and
// started again by URL each time, until the file is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/kill_seed.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/resume_spans.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::asked_span;
using lumeo_test::claimed;
using lumeo_test::nginx_holds_connections;
using lumeo_test::Span;

struct DriverRun {
  bool finished = false;
  int status = -1;
};

// Starts the driver and kills it delay after its first board line (its task runs by then), unless
// it ends first.
DriverRun run_driver(const std::vector<std::string> &args, std::chrono::milliseconds delay, const std::string &log) {
  const size_t logged = lumeo_test::read_file(log).size();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE *out = freopen(log.c_str(), "a", stdout);
    (void)out;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  DriverRun run;
  auto until = std::chrono::steady_clock::time_point::max();
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (until == std::chrono::steady_clock::time_point::max() && lumeo_test::read_file(log).size() > logged) {
      until = std::chrono::steady_clock::now() + delay;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.finished = true;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    run.finished = true;
    run.status = WEXITSTATUS(status);
  }
  return run;
}

TEST(P2spResume, KilledAgainAndAgainTheTaskEndsWholeFetchingNoClaimedUnitTwice) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
#if defined(__SANITIZE_THREAD__)
  // This process only forks and reads logs; the driver's threads are the in-process tests' own.
  GTEST_SKIP() << "the driver program is not run under the race checker";
#endif
  const uint32_t seed = lumeo_test::kill_seed(4801);
  SCOPED_TRACE(lumeo_test::kill_seed_note(seed));
  std::mt19937 gen(seed);
  lumeo_test::TempDir root, dir;
  const uint64_t size = 64ull << 20;
  lumeo_test::write_random_file(root.path() + "/movie.bin", size, 48);
  lumeo_test::NginxOptions options;
  options.root = root.path();
  options.limit_rate = "4m";
  lumeo_test::NginxServer nginx(options);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::vector<std::string> args = {LUMEO_ENGINE_DRIVER, nginx.url("/movie.bin"), dir.path(), "movie.bin",
                                         "--continue"};
  const std::string record = dir.path() + "/movie.bin.zr.cfg";
  const std::string log = dir.path() + "/driver.log";
  std::uniform_int_distribution<int> moment(0, 2000);
  std::vector<Span> claims;
  size_t seen = 0;
  uint32_t kills = 0;
  for (;;) {
    const size_t before = nginx.requests().size();
    const DriverRun run = run_driver(args, std::chrono::milliseconds(moment(gen)), log);
    // A killed connection is logged once nginx notices it; then every request of the run is in.
    ASSERT_TRUE(lumeo_test::eventually([&] { return !nginx_holds_connections(nginx.port()); }));
    std::vector<lumeo_test::NginxRequest> requests = nginx.requests();
    for (size_t i = std::max(before, seen); i < requests.size(); ++i) {
      Span asked;
      if (!asked_span(requests[i], &asked)) continue;
      for (const Span &c : claims) {
        EXPECT_FALSE(asked.first < c.second && c.first < asked.second)
            << requests[i].range << " asks for claimed " << c.first << "-" << c.second << " after kill " << kills;
      }
    }
    seen = requests.size();
    if (run.finished) {
      // 4: the run before was killed after the file was whole.
      ASSERT_TRUE(run.status == 0 || run.status == 4) << lumeo_test::read_file(log);
      break;
    }
    ++kills;
    claims = claimed(record);
  }
  RecordProperty("kills", int(kills));
  EXPECT_EQ(lumeo_test::read_file(root.path() + "/movie.bin"), lumeo_test::read_file(dir.path() + "/movie.bin"));
  EXPECT_FALSE(std::ifstream(record).good());
  uint64_t sent = 0;
  for (const lumeo_test::NginxRequest &r : nginx.requests()) sent += r.body_bytes;
  EXPECT_LT(sent, size + size / 5) << kills << " kills";
}

}  // namespace
