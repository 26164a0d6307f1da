// Four HTTP pipes, each fetching its quarter of one file from nginx on 127.0.0.1 (MB/s and CPU
// seconds per GB), beside aria2c -x4 -s4 writing the file to /dev/shm (it cannot write to
// /dev/null). LUMEO_BENCH_BIG_MB sets the size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_bench_sink.h"
#include "platform/net/net_facts.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/socket/socket_proxy.h"

namespace {

using namespace bench_http;


// Sets how many ways the file is split; the aria2c command spells out its own 4 in -x4 -s4, so the
// two must change together.
constexpr int kPipes = 4;

void BM_FourPipes(benchmark::State &state) {
  World &w = world();
  const std::string url = w.nginx->url("/big.bin");
  // Whole 16 KB units, rounded up: a file of 16385 bytes counts as 2.
  const uint32 units = uint32((w.size + 16383) / 16384);
  for (auto _ : state) {
    // A new sink for each iteration, so the byte and finish counts start afresh.
    Sink sink;
    HTTP_RESOURCE *res = nullptr;
    DATA_PIPE *pipes[kPipes] = {};
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    // The pipes are created, polled and closed on the loop's thread; this thread only reads the
    // sink's counters.
    w.loop->run([&] {
      http_resource_create(url.data(), uint32(url.size()), nullptr, 0, TRUE, &res);
      for (int i = 0; i < kPipes; ++i) {
        // All four pipes are made on the one resource, which therefore has to outlast them.
        http_pipe_create(nullptr, &res->_base, &pipes[i]);
        dp_set_pipe_interface(pipes[i], &sink.pi);
        http_pipe_open(pipes[i]);
        const uint32 first = units / kPipes * uint32(i);
        // The last pipe also takes the remainder: 10 units split as 2, 2, 2 and 4, starting at 0,
        // 2, 4 and 6.
        RANGE r{first, i == kPipes - 1 ? units - first : units / kPipes};
        http_pipe_change_ranges(pipes[i], &r);
      }
    });
    bool failed = false;
    // A failed pipe ends the wait too, since done might then never reach four. The 5 ms sleep
    // limits how finely the end is timed.
    while (sink.done.load() < kPipes && !failed) {
      w.loop->run([&] {
        for (DATA_PIPE *p : pipes) failed = failed || http_pipe_get_state(p) == HTTP_PIPE_STATE_FAILED;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Succeeds only if the pipes together delivered exactly the file's size.
    report(state, secs, cpu_seconds(RUSAGE_SELF) - cpu0, sink.got.load(), sink.got.load() == w.size);
    w.loop->run([&] {
      for (DATA_PIPE *p : pipes) http_pipe_close(p);
    });
    // Gives the loop 20 more turns between closing the pipes and destroying their resource.
    for (int i = 0; i < 20; ++i) w.loop->run([] {});
    w.loop->run([&] { http_resource_destroy(&res); });
  }
}

void BM_Aria2c(benchmark::State &state) {
  World &w = world();
  // The process id keeps runs at the same time from writing to one file.
  const std::string out = "/dev/shm/lumeo-bench-aria2c-" + std::to_string(getpid());
  for (auto _ : state) {
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    const int rc = lumeo_test::run_command("aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true "
                                           "--auto-file-renaming=false -d /dev/shm -o " +
                                           out.substr(9) + " " + w.nginx->url("/big.bin"));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    report(state, secs, cpu_seconds(RUSAGE_CHILDREN) - cpu0, w.size, rc == 0);
    // Removed after each run, which frees the shared memory and lets the next start without the
    // file.
    unlink(out.c_str());
  }
}

}  // namespace

BENCHMARK(BM_FourPipes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aria2c)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
