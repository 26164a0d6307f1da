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

#include "support/driver_run.h"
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

// Bytes the requests from `first` on were sent more than once: each body lies from its range's
// first byte (0 without a range).
uint64_t sent_twice(const std::vector<lumeo_test::NginxRequest> &requests, size_t first) {
  std::vector<Span> bodies;
  uint64_t sent = 0;
  for (size_t i = first; i < requests.size(); ++i) {
    Span asked;
    if (requests[i].body_bytes == 0 || !asked_span(requests[i], &asked)) continue;
    bodies.push_back({asked.first, asked.first + requests[i].body_bytes});
    sent += requests[i].body_bytes;
  }
  std::sort(bodies.begin(), bodies.end());
  uint64_t covered = 0, end = 0;
  for (const Span &b : bodies) {
    const uint64_t from = std::max(b.first, end);
    if (b.second > from) covered += b.second - from;
    end = std::max(end, b.second);
  }
  return sent - covered;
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
  // Bytes a run was sent twice. What a kill loses is fetched again by the next run, as much as the
  // machine's pace left unclaimed; within one run nothing should come twice.
  uint64_t twice = 0;
  for (;;) {
    const size_t before = nginx.requests().size();
    // Killed a seeded moment after its first board line (its task runs by then).
    const size_t logged = lumeo_test::read_file(log).size();
    const lumeo_test::DriverRun run = lumeo_test::run_driver_until_killed(
        args, log, [&] { return lumeo_test::read_file(log).size() > logged; }, std::chrono::milliseconds(moment(gen)));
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
    twice += sent_twice(requests, before);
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
  RecordProperty("sent", std::to_string(sent));
  RecordProperty("sent_twice_in_a_run", std::to_string(twice));
  EXPECT_LT(twice, size / 5) << kills << " kills, " << sent << " bytes sent";
}

}  // namespace
