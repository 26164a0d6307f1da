// The socket proxy beside its peers: a large file from nginx on 127.0.0.1 without a limit (MB/s and
// CPU seconds per GB beside curl), the limiter's accuracy in real time at 100 KB/s, 1 MB/s and
// 10 MB/s (mean and per-second spread beside curl --limit-rate and trickle), and one receive
// through proxy and limiter beside a bare post_message receive.
// LUMEO_BENCH_SECONDS sets the limiter runs' length (default 30); LUMEO_BENCH_BIG_MB the size of
// the unlimited file (default 2048).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "sparse_nginx.h"
#include "platform/loop/asyn_frame.h"
#include "platform/net/net_facts.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_figures::cpu_seconds;
using bench_figures::env_int;

// Ties the socket proxy's life to one loop. The network type is set before the loop starts, and
// the module is set up and torn down through the loop, where the streams below post their socket
// calls too. The destructor body runs before loop is destroyed, so the module is gone while its
// loop still exists.
struct World : SparseNginx {
  std::unique_ptr<lumeo_test::LoopRunner> loop;
  World() : SparseNginx(2048) {
    sd_set_net_type(NET_TYPE_WIFI);
    loop = std::make_unique<lumeo_test::LoopRunner>();
    loop->run([] { init_socket_proxy_module(); });
  }
  ~World() {
    loop->run([] { uninit_socket_proxy_module(); });
  }
};

// Built on the first call and kept to the end of the process, so the benchmarks share one nginx,
// one loop and one proxy module. Its start-up cost falls on whichever benchmark asks first, ahead
// of that benchmark's timed part.
World &world() {
  static World w;
  return w;
}

// Streams one GET through the proxy, counting bytes per wall-clock second, until the body is in
// or stop is set.
struct Stream {
  // Apart from the two atomics, the fields are changed on the loop while the stream runs. The
  // benchmark's thread may read them once it has seen state leave 0, because that store comes
  // after the last change.
  SOCKET sock = INVALID_SOCKET;
  std::string request;
  std::vector<char> buf;
  uint32 block = 0;
  uint64 got = 0;
  uint64 want = 0;  // header + body
  Clock::time_point start;
  std::vector<uint64> per_second;
  std::atomic<bool> stop{false};
  std::atomic<int> state{0};  // 0 running, 1 done, 2 failed

  // Posts at most one receive, whose callback calls next again, so receives never overlap in buf.
  // A full receive completes only with all its bytes, so the last one is cut to what is left: with
  // 1000 bytes to go and a block of 4096 it asks for 1000. A set stop is noticed only here,
  // between two receives.
  void next() {
    if (stop.load() || got >= want) {
      state.store(1);
      return;
    }
    // Full receives, as the HTTP and FTP pipes read: the limiter charges what is asked for.
    const uint32 len = uint32(std::min<uint64>(block, want - got));
    // A receive that could not be posted brings no callback, so the failure has to be recorded
    // here or run_stream would wait on.
    if (socket_proxy_recv(sock, buf.data(), len, on_recv, this) != 0) state.store(2);
  }
  // A failed connect skips the send through the short circuit. Either failure sets state to 2,
  // which ends the wait in run_stream.
  static int32 on_connect(int32 err, uint32, void *u) {
    Stream *s = static_cast<Stream *>(u);
    if (err != 0 || socket_proxy_send(s->sock, s->request.data(), uint32(s->request.size()), on_send, s) != 0) {
      s->state.store(2);
    }
    return 0;
  }
  static int32 on_send(int32 err, uint32, const char *, uint32, void *u) {
    Stream *s = static_cast<Stream *>(u);
    // Second 0 begins when the request has gone out, so connecting does not count in the
    // per-second figures.
    s->start = Clock::now();
    if (err != 0) {
      s->state.store(2);
    } else {
      s->next();
    }
    return 0;
  }
  static int32 on_recv(int32 err, uint32, char *, uint32 n, void *u) {
    Stream *s = static_cast<Stream *>(u);
    if (err != 0) {
      s->state.store(2);
      return 0;
    }
    s->got += n;
    // The cast cuts to whole seconds: a receive that ends at 2.7 s counts in slot 2. If the next
    // one ends at 5.1 s, the resize adds slots 3 to 5 filled with zero, so silent seconds stay
    // visible in the spread.
    size_t sec = size_t(std::chrono::duration<double>(Clock::now() - s->start).count());
    if (s->per_second.size() <= sec) s->per_second.resize(sec + 1);
    s->per_second[sec] += n;
    s->next();
    return 0;
  }
};

// Runs one stream to its end (or for seconds when seconds > 0) and closes the socket.
void run_stream(Stream *s, uint32 limit_kb, int seconds) {
  World &w = world();
  s->request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  s->want = w.size;  // the header on top is not waited for
  w.loop->run([&] {
    // The limit is set before the block size is read, so the stream asks for the size that goes
    // with this limit. The buffer then gets exactly that size, which is the most next ever
    // requests.
    sl_set_speed_limit(limit_kb, SL_NO_LIMIT);
    s->block = sl_get_p2s_recv_block_size();
    s->buf.resize(s->block);
    socket_proxy_create(&s->sock, SOCKET_KIND_TCP);
    // Port and address are stored in network byte order, hence the conversions.
    const SD_SOCKADDR addr = {SD_AF_INET, htons(w.nginx->port()), htonl(INADDR_LOOPBACK)};
    socket_proxy_connect(s->sock, &addr, Stream::on_connect, s);
  });
  // With a time limit, stop only keeps further receives from being posted. The one in flight still
  // has to end before state changes, so the run may last a little longer than seconds. With 0 the
  // wait below lasts until the body is in or a call fails.
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    s->stop.store(true);
  }
  while (s->state.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The Stream belongs to the caller and may be gone after the return, so no callback may still
  // hold it. An operation still pending is cancelled, and the pause gives its callback time to
  // arrive before the socket is closed.
  w.loop->run([&] {
    uint32 pending = 0;
    socket_proxy_peek_op_count(s->sock, DEVICE_SOCKET_TCP, &pending);
    if (pending > 0) socket_proxy_cancel(s->sock, DEVICE_SOCKET_TCP);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  w.loop->run([&] {
    socket_proxy_close(s->sock);
    // The limit is not tied to a socket, so it would carry over into the next benchmark if it were
    // not lifted here.
    sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
  });
}

// Reads a command's standard output, counting bytes per wall-clock second, for seconds (0: to
// its end). Gives the counts; CPU of the child lands in RUSAGE_CHILDREN.
std::vector<uint64> run_reader(const std::string &cmd, int seconds, uint64 *total) {
  // timeout ends the command after the given seconds. That closes the writing end of the pipe, and
  // the read loop below sees the end of the data.
  std::string full = seconds > 0 ? "timeout " + std::to_string(seconds) + " " + cmd : cmd;
  FILE *p = popen(full.c_str(), "re");
  std::vector<uint64> per_second;
  *total = 0;
  if (p == nullptr) return per_second;
  std::vector<char> buf(1 << 18);
  const Clock::time_point start = Clock::now();
  ssize_t n;
  // Reading the descriptor directly passes by the buffering of stdio, so bytes are counted in the
  // second in which they leave the pipe.
  while ((n = read(fileno(p), buf.data(), buf.size())) > 0) {
    size_t sec = size_t(std::chrono::duration<double>(Clock::now() - start).count());
    if (per_second.size() <= sec) per_second.resize(sec + 1);
    per_second[sec] += uint64(n);
    *total += uint64(n);
  }
  pclose(p);
  return per_second;
}

// Mean and spread of whole seconds, the first (start-up) and a last partial one left out.
void report_rate(benchmark::State &state, std::vector<uint64> per_second, int seconds) {
  // Seconds without any data count as 0 (a reader that sleeps off a burst has them).
  per_second.resize(size_t(seconds));
  // For a 30 s run, slots 0 and 29 go and 28 whole seconds remain. With two slots or fewer nothing
  // is dropped, as nothing would be left to average.
  if (per_second.size() > 2) {
    per_second.erase(per_second.begin());
    per_second.pop_back();
  }
  double sum = 0, lo = 1e18, hi = 0;
  for (uint64 b : per_second) {
    sum += double(b);
    lo = std::min(lo, double(b));
    hi = std::max(hi, double(b));
  }
  const double mean = per_second.empty() ? 0 : sum / double(per_second.size());
  // The spread is taken over all the kept seconds, dividing by their number: counts of 90 and 110
  // give a mean of 100 and a deviation of 10.
  double var = 0;
  for (uint64 b : per_second) var += (double(b) - mean) * (double(b) - mean);
  const double sd = per_second.empty() ? 0 : std::sqrt(var / double(per_second.size()));
  state.counters["mean_KBps"] = mean / 1024;
  state.counters["sd_KBps"] = sd / 1024;
  state.counters["min_KBps"] = lo / 1024;
  state.counters["max_KBps"] = hi / 1024;
}

// The measured time spans all of run_stream, from connect to close, with its 50 ms pause. CPU is
// taken for the whole process, since the loop's work is not done on this thread alone. The
// counters are assigned, not summed, so they show the last iteration.
void BM_Unlimited_Proxy(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    Stream s;
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    run_stream(&s, SL_NO_LIMIT, 0);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double gb = double(s.got) / double(1ull << 30);
    state.SetIterationTime(secs);
    state.counters["MBps"] = double(s.got) / double(1 << 20) / secs;
    state.counters["cpu_s_per_GB"] = (cpu_seconds(RUSAGE_SELF) - cpu0) / gb;
    state.counters["ok"] = s.state.load() == 1 && s.got >= w.size ? 1 : 0;
  }
}

void BM_Unlimited_Curl(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so the difference
    // around the command is what curl and its shell used.
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    int rc = lumeo_test::run_command("curl -s -o /dev/null " + w.nginx->url("/big.bin"));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    const double gb = double(w.size) / double(1ull << 30);
    // The rate assumes that the whole file came through, as curl's output is thrown away
    // uncounted. The figures hold only where ok is 1.
    state.counters["MBps"] = double(w.size) / double(1 << 20) / secs;
    state.counters["cpu_s_per_GB"] = (cpu_seconds(RUSAGE_CHILDREN) - cpu0) / gb;
    state.counters["ok"] = rc == 0 ? 1 : 0;
  }
}

// Picks who holds the rate in BM_Limited: the proxy's limiter, curl's own option, or trickle
// wrapped around an unlimited curl.
enum Peer { PROXY, CURL_LIMIT, TRICKLE };

void BM_Limited(benchmark::State &state, Peer peer) {
  World &w = world();
  const uint32 kb = uint32(state.range(0));
  const int seconds = env_int("LUMEO_BENCH_SECONDS", 30);
  for (auto _ : state) {
    std::vector<uint64> per_second;
    uint64 total = 0;
    if (peer == PROXY) {
      Stream s;
      run_stream(&s, kb, seconds);
      per_second = s.per_second;
    } else if (peer == CURL_LIMIT) {
      // Both peers write the body to standard output, so run_reader counts it per second just as
      // Stream does for the proxy.
      per_second = run_reader("curl -s -o - --limit-rate " + std::to_string(kb) + "K " + w.nginx->url("/big.bin"),
                              seconds, &total);
    } else {
      per_second = run_reader("trickle -s -d " + std::to_string(kb) + " curl -s -o - " + w.nginx->url("/big.bin"),
                              seconds, &total);
    }
    // The time given is the planned length, not a measured one. The result of this benchmark is in
    // the counters.
    state.SetIterationTime(seconds);
    report_rate(state, per_second, seconds);
    state.counters["target_KBps"] = kb;
  }
}

// A loopback pair whose far end is kept full by a writer thread.
struct FullPair {
  int listen_fd = -1, far = -1;
  SOCKET near = INVALID_SOCKET;
  std::atomic<bool> stop{false};
  std::thread writer;
  // Leaves near connected through the proxy, far accepted, and the writer running. The thread
  // starts last, when far is valid.
  FullPair() {
    World &w = world();
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. It is
    // already in network order and goes into the proxy's address unchanged.
    bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(listen_fd, 4);
    socklen_t len = sizeof(a);
    getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len);
    std::atomic<int> connected{0};
    w.loop->run([&] {
      socket_proxy_create(&near, SOCKET_KIND_TCP);
      const SD_SOCKADDR addr = {SD_AF_INET, a.sin_port, htonl(INADDR_LOOPBACK)};
      socket_proxy_connect(near, &addr, [](int32, uint32, void *u) {
        static_cast<std::atomic<int> *>(u)->store(1);
        return 0;
      }, &connected);
    });
    // Returns once the kernel has completed the connection, which may be before the proxy's
    // callback has run. The wait after it is needed because the callback writes to connected, a
    // local of this constructor.
    far = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    while (connected.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writer = std::thread([this] {
      std::vector<char> junk(1 << 16, 'x');
      while (!stop.load()) {
        // Blocks while the socket buffers are full, which keeps data ready for near. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // process.
        if (send(far, junk.data(), junk.size(), MSG_NOSIGNAL) <= 0) break;
      }
    });
  }
  ~FullPair() {
    stop.store(true);
    // A writer blocked in send does not see stop, so the shutdown wakes it with an error. far is
    // closed only after the join, so the thread never sends on a descriptor number that has been
    // given away again.
    shutdown(far, SHUT_RDWR);
    writer.join();
    close(far);
    close(listen_fd);
    world().loop->run([this] { socket_proxy_close(near); });
  }
};

// A run of receives in which each completion posts the next, so one is outstanding at a time and
// buf and para can be reused. With left at 3, the callbacks count it to 2 and 1 and post again,
// and the third reaches 0 and sets done. A refused post sets done as well, so the waiting thread
// is released.
struct Chain {
  SOCKET sock;
  char buf[1024];
  int64_t left;
  std::atomic<bool> done{false};
  static int32 via_proxy(int32, uint32, char *, uint32, void *u) {
    Chain *c = static_cast<Chain *>(u);
    if (--c->left <= 0 || socket_proxy_uncomplete_recv(c->sock, c->buf, sizeof(c->buf), via_proxy, c) != 0) {
      c->done.store(true);
    }
    return 0;
  }
  // The message carries a pointer to this, so it is a member that lasts as long as the operation
  // and not a local of post_direct.
  OP_PARA_CONNSOCK_RW para = {};
  int32 post_direct() {
    para = {buf, sizeof(buf), 0, 1};
    MSG_INFO info = {uint32(sock), 0, DEVICE_SOCKET_TCP, OP_RECV, 0, &para, this};
    return post_message(&info, direct, 1, -1, nullptr);
  }
  // Gets its Chain back through the message's user data and does the same bookkeeping as
  // via_proxy, so the two runs differ only in the path of the receive.
  static int32 direct(const MSG_INFO *info, int32, int16, uint32, uint32) {
    Chain *c = static_cast<Chain *>(info->_user_data);
    if (--c->left <= 0 || c->post_direct() != 0) c->done.store(true);
    return 0;
  }
};

void BM_ReceiveOp(benchmark::State &state, bool through_proxy) {
  FullPair pair;
  const int64_t ops = 200000;
  for (auto _ : state) {
    // Lives on this stack, which is sound as done is set only when no further receive has been
    // posted.
    Chain c;
    c.sock = pair.near;
    c.left = ops;
    const Clock::time_point t0 = Clock::now();
    // Only the first receive is posted from here. The others follow from the callbacks, so the
    // handover to the loop is paid once in 200,000 operations.
    world().loop->run([&] {
      if (through_proxy) {
        socket_proxy_uncomplete_recv(c.sock, c.buf, sizeof(c.buf), Chain::via_proxy, &c);
      } else {
        c.post_direct();
      }
    });
    while (!c.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The 200 µs poll can add about 1 ns per operation: 200 µs spread over 200,000. A run of 0.4 s
    // gives 2000 ns per operation.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["ns_per_op"] = secs * 1e9 / double(ops);
  }
}

}  // namespace

// UseManualTime takes the seconds given to SetIterationTime. The iteration count is fixed because
// each one moves the whole file.
BENCHMARK(BM_Unlimited_Proxy)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_Unlimited_Curl)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
// The arguments are KB per second, so 1024 and 10240 are 1 and 10 MB/s. One iteration already
// lasts the full LUMEO_BENCH_SECONDS.
BENCHMARK_CAPTURE(BM_Limited, proxy, PROXY)->Arg(100)->Arg(1024)->Arg(10240)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Limited, curl_limit_rate, CURL_LIMIT)->Arg(100)->Arg(1024)->Arg(10240)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Limited, trickle, TRICKLE)->Arg(100)->Arg(1024)->Arg(10240)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ReceiveOp, proxy_and_limiter, true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
// The second argument is only the label in the benchmark's name. The false after it selects the
// direct path.
BENCHMARK_CAPTURE(BM_ReceiveOp, post_message, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
