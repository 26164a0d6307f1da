// One task pipe fetching a large file from nginx on 127.0.0.1 without a limit (MB/s and CPU
// seconds per GB) beside curl and wget writing to /dev/null. LUMEO_BENCH_BIG_MB sets the size
// (default 1024).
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


// Each iteration is one complete fetch of the file on the shared loop, checked against the full
// size. The tools below fetch the same URL, but as child processes, so their CPU time is read from
// a different counter.
void BM_Pipe(benchmark::State &state) {
  World &w = world();
  const std::string url = w.nginx->url("/big.bin");
  for (auto _ : state) {
    fetch_through_pipe(state, w.loop.get(), url, w.size, HTTP_PIPE_STATE_FAILED);
  }
}

// The command is everything but the URL, which is appended. CPU time is the growth of the
// children's total across the run, and a non-zero exit code marks the iteration as failed.
void BM_Tool(benchmark::State &state, const char *command) {
  World &w = world();
  for (auto _ : state) {
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    const int rc = lumeo_test::run_command(std::string(command) + " " + w.nginx->url("/big.bin"));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    report(state, secs, cpu_seconds(RUSAGE_CHILDREN) - cpu0, w.size, rc == 0);
  }
}

}  // namespace

BENCHMARK(BM_Pipe)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The second argument names the row, and the string reaches BM_Tool as its command.
BENCHMARK_CAPTURE(BM_Tool, curl, "curl -s -o /dev/null")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tool, wget, "wget -q -O /dev/null")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
