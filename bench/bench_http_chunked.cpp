// A chunked body from a loopback sender through one HTTP pipe (MB/s and CPU seconds per GB) beside
// curl reading the same bytes to /dev/null. LUMEO_BENCH_CHUNKED_MB sets the size (default 512).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "http_bench_sink.h"
#include "platform/net/net_facts.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/transfer_modules.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/http_resource.h"
#include "transfer/socket/socket_proxy.h"

namespace {

using namespace bench_http;

// Answers every connection with the same chunked body: chunks of varied sizes with their size
// lines, as servers that stream write them.
struct ChunkedSender {
  // The listening socket; run() accepts on it from the sender's own thread.
  int fd = -1;
  uint16_t port = 0;
  // Body bytes before chunk framing, which is what the throughput is counted on.
  uint64 size;
  std::thread thread;
  explicit ChunkedSender(uint64 bytes) : size(bytes) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 8) != 0) perror("listen");
    socklen_t n = sizeof(a);
    // The bind left the port at 0 for the kernel to choose, so the chosen one is read back here.
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
    // Started last, because run() reads fd and size.
    thread = std::thread([this] { run(); });
  }
  ~ChunkedSender() {
    // On Linux this wakes the blocked accept4 with an error, which ends run(). The close waits for
    // the join, so the descriptor number cannot be reused under the thread.
    shutdown(fd, SHUT_RDWR);
    thread.join();
    close(fd);
  }
  // Serves one connection at a time; a second client waits in the listen backlog until the first
  // is done.
  void run() {
    std::string block(65536, 'x');
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char req[4096];
      std::string head;
      // Reads up to the blank line that ends the request; what was asked for makes no difference
      // to the answer.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t r = recv(c, req, sizeof(req), 0);
        if (r <= 0) break;
        head.append(req, size_t(r));
      }
      std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      uint64 left = size;
      uint32 turn = 0;
      bool ok = true;
      while (left && ok) {
        const uint64 want = (turn++ % 3 == 0) ? 8191 : (turn % 3 == 1 ? 32768 : 65536);
        // The last chunk is cut to what is left, so the data adds up to exactly size.
        const uint64 n = left < want ? left : want;
        char line[32];
        // Chunk sizes are written in hexadecimal: 8191 goes out as 1fff.
        snprintf(line, sizeof(line), "%llx\r\n", static_cast<unsigned long long>(n));
        out += line;
        out.append(block.data(), size_t(n));
        out += "\r\n";
        left -= n;
        // Chunks are gathered to about 1 MB per send, which keeps system calls from dominating the
        // sender's cost.
        if (out.size() >= (1u << 20) || !left) {
          // The zero-length chunk ends the body and is added once, after the last data.
          if (!left) out += "0\r\n\r\n";
          size_t at = 0;
          while (at < out.size()) {
            // MSG_NOSIGNAL makes a client that hung up show as an error here instead of a SIGPIPE
            // that would end the process. A send may take only part, hence the loop.
            ssize_t w = send(c, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (w <= 0) {
              ok = false;
              break;
            }
            at += size_t(w);
          }
          out.clear();
        }
      }
      close(c);
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/chunked.bin"; }
};

struct World {
  // Megabytes to bytes: 512 becomes 536870912. It is declared before sender, which is initialised
  // from it.
  uint64 size = uint64(atoi(getenv("LUMEO_BENCH_CHUNKED_MB") ? getenv("LUMEO_BENCH_CHUNKED_MB") : "512")) << 20;
  ChunkedSender sender{size};
  std::unique_ptr<lumeo_test::LoopRunner> loop;
  World() {
    sd_set_net_type(NET_TYPE_WIFI);
    loop = std::make_unique<lumeo_test::LoopRunner>();
    // Modules are started, and later stopped, on the loop's own thread.
    loop->run([] { lumeo_test::start_transfer_modules("http_pipe"); });
  }
  // The body runs before members are destroyed, so the loop is still there to stop the modules;
  // after that loop goes first and sender next.
  ~World() {
    loop->run([] { lumeo_test::stop_transfer_modules("http_pipe"); });
  }
};

// Built on first use and shared by both benchmarks, so both fetch from the same sender.
World &world() {
  static World w;
  return w;
}

void BM_PipeChunked(benchmark::State &state) {
  World &w = world();
  const std::string url = w.sender.url();
  for (auto _ : state) {
    fetch_through_pipe(state, w.loop.get(), url, w.size, HTTP_PIPE_STATE_RANGES_DONE);
  }
}

void BM_Curl(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    // Child usage counts only children already waited for, and it accumulates, so the difference
    // around the command is this one curl's.
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    const int rc = lumeo_test::run_command("curl -s -o /dev/null " + w.sender.url());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    report(state, secs, cpu_seconds(RUSAGE_CHILDREN) - cpu0, w.size, rc == 0);
  }
}

}  // namespace

// Manual time takes each iteration's duration from the benchmark itself, leaving setup and cleanup
// out of it.
BENCHMARK(BM_PipeChunked)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
