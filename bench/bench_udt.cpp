// The reliable UDP transport: the state machine alone (two module records and a carrier, no I/O)
// in packets and bytes per second, and two transfer test nodes over 127.0.0.1 moving
// LUMEO_BENCH_UDT_MB (default 1024) MB beside iperf3 TCP on the same link, and across a shaped
// veth pair between two namespaces when the lab can be made: goodput and CPU seconds per GB. The
// floor beside them: bare 1440-byte datagrams between two threads, one system call each way.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "support/process.h"
#include "support/netns_lab.h"
#include "support/transfer_node.h"
#include "support/udt_carrier.h"

namespace {

using bench_figures::cpu_seconds;
using bench_figures::env_int;
using Clock = std::chrono::steady_clock;

// One direction of whole 60000-byte sends into 90000-byte receives.
void state_machine(benchmark::State &state) {
  const uint64 total = uint64(state.range(0)) << 20;
  uint64 packets = 0;
  for (auto _ : state) {
    udt_test::Carrier c;
    c.logging = false;
    udt_test::Owner a, b;
    if (!c.open(&a, &b)) {
      state.SkipWithError("open failed");
      return;
    }
    std::vector<char> sink(90000);
    uint64 sent = 0;
    uint64 got = 0;
    auto send = [&] {
      if (sent >= total) return;
      void *m = nullptr;
      sd_malloc(60033, &m);
      udt_device_send(a.udt(), static_cast<char *>(m), 60033);
      sent += 60000;
    };
    a.on_send = [&](uint32) { send(); };
    b.on_recv = [&](const udt_test::Owner::Recv &r) {
      got += r.len;
      if (got < total) udt_device_recv(b.udt(), PTL_RECV_DATA, sink.data(), 90000);
    };
    send();
    udt_device_recv(b.udt(), PTL_RECV_DATA, sink.data(), 90000);
    c.run_until([&] { return got >= total; });
    packets += a.udt()->_next_send_packet - 1;
  }
  state.SetItemsProcessed(int64_t(packets));
  state.SetBytesProcessed(int64_t(total) * int64_t(state.iterations()));
}
BENCHMARK(state_machine)->Arg(64)->Unit(benchmark::kMillisecond);

std::string node_start(lumeo_test::TransferNode &n, const char *mac) {
  n.send(std::string("start ") + mac + " 0");
  return n.wait_for("started|error");
}

std::string joined(const std::vector<std::string> &argv) {
  std::string out;
  for (const auto &a : argv) out += lumeo_test::shell_quote(a) + " ";
  return out;
}

// Two nodes run by the given command lines, total bytes one way from a to b; the seconds taken,
// or a negative number with the reason in *error.
double udt_run(const std::vector<std::string> &argv_a, const std::vector<std::string> &argv_b, const std::string &b_ip,
               uint64 total, std::string *error) {
  lumeo_test::TransferNode a(argv_a);
  lumeo_test::TransferNode b(argv_b);
  node_start(a, "0a00000000b1");
  const std::string at_b = node_start(b, "0b00000000b2");
  unsigned port = 0;
  unsigned hash = 0;
  std::sscanf(at_b.c_str(), "started %u %u", &port, &hash);
  b.send("listen");
  b.wait_for("listening");
  a.send("connect " + b_ip + " " + std::to_string(port) + " " + std::to_string(hash));
  if (a.wait_for("connect|error") != "connect 0" || b.wait_for("connect|error") != "connect 0") {
    *error = "connect failed: " + a.log();
    return -1;
  }
  b.send("expect " + std::to_string(total));
  const Clock::time_point t0 = Clock::now();
  a.send("send 5 " + std::to_string(total));
  const std::string got = b.wait_for("received|error");
  if (got.compare(0, 8, "received") != 0) {
    *error = "no stream: " + got + " " + b.log();
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// iperf3 TCP over the same path: its receiver MB/s.
double iperf3_run(const std::vector<std::string> &server_prefix, const std::vector<std::string> &client_prefix,
                  const std::string &ip, uint64 total) {
  std::string out;
  // The client retries until the server listens (-1: the server ends after one test).
  lumeo_test::run_command(joined(server_prefix) + "iperf3 -s -1 -p 5299 >/dev/null 2>&1 & for i in $(seq 50); do " +
                              joined(client_prefix) + "iperf3 -c " + ip + " -p 5299 -n " + std::to_string(total) +
                              " -f m 2>/dev/null | grep receiver && break; sleep 0.1; done; wait",
                          &out);
  const size_t at = out.find("Mbits/sec");
  if (at == std::string::npos) return 0;
  const size_t start = out.rfind(' ', at - 2);
  return std::atof(out.c_str() + (start == std::string::npos ? 0 : start)) / 8;
}

// One path: UDT goodput and CPU per GB of both nodes, then iperf3 TCP on the same path.
void measure(benchmark::State &state, const std::vector<std::string> &pa, const std::vector<std::string> &pb,
             const std::string &b_ip, uint64 total) {
  for (auto _ : state) {
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    std::vector<std::string> argv_a = pa;
    std::vector<std::string> argv_b = pb;
    argv_a.push_back(LUMEO_TRANSFER_NODE);
    argv_b.push_back(LUMEO_TRANSFER_NODE);
    std::string error;
    const double secs = udt_run(argv_a, argv_b, b_ip, total, &error);
    if (secs < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(secs);
    state.counters["udt_MBps"] = double(total) / secs / 1e6;
    state.counters["udt_cpu_s_per_GB"] = (cpu_seconds(RUSAGE_CHILDREN) - cpu_before) / (double(total) / 1e9);
    const double tcp_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    state.counters["iperf3_tcp_MBps"] = iperf3_run(pb, pa, b_ip, total);
    state.counters["iperf3_cpu_s_per_GB"] = (cpu_seconds(RUSAGE_CHILDREN) - tcp_cpu_before) / (double(total) / 1e9);
  }
}

// Two nodes over loopback, one way.
void udt_loopback(benchmark::State &state) {
  measure(state, {}, {}, "127.0.0.1", uint64(env_int("LUMEO_BENCH_UDT_MB", 1024)) << 20);
}
BENCHMARK(udt_loopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The least any one-datagram-per-call transport pays on this machine: a thread sends 1440-byte
// datagrams with one sendto each, another takes them with one recv each, at most 256 in flight
// (counted in memory, so no datagram is lost and no acknowledgement travels).
void bare_udp_loopback(benchmark::State &state) {
  const uint64 total = uint64(env_int("LUMEO_BENCH_UDT_MB", 1024)) << 20;
  const uint64 count = total / 1440;
  for (auto _ : state) {
    uint16_t port = 0;
    const int rx = lumeo_test::loopback_udp_socket(4 << 20, &port);
    const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (rx < 0) {
      state.SkipWithError("no socket");
      return;
    }
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    std::atomic<uint64> got{0};
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    std::thread receiver([&] {
      char buf[2048];
      for (uint64 n = 0; n < count;) {
        if (recv(rx, buf, sizeof(buf), 0) <= 0) break;
        got.store(++n, std::memory_order_release);
        if (n % 64 == 0 || n == count) got.notify_one();
      }
    });
    char datagram[1440] = {};
    for (uint64 sent = 0; sent < count; ++sent) {
      for (uint64 seen = got.load(std::memory_order_acquire); sent - seen >= 256; seen = got.load()) got.wait(seen);
      sendto(tx, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr *>(&at), sizeof(at));
    }
    receiver.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["bare_MBps"] = double(count * 1440) / secs / 1e6;
    state.counters["bare_cpu_s_per_GB"] = (cpu_seconds(RUSAGE_SELF) - cpu_before) / (double(count * 1440) / 1e9);
    close(rx);
    close(tx);
  }
}
BENCHMARK(bare_udp_loopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Across the namespace lab's veth pair: 0 ms, 20 ms, 50 ms with 1 % loss, each also at 100 Mbit.
// LUMEO_BENCH_UDT_LINK_MB (default 64) per run; the link's bounds are rate x (1 - loss) and
// 327,680 bytes per round trip.
void udt_netns(benchmark::State &state) {
  static const char *const kShapes[] = {"", "delay 20ms", "delay 50ms loss 1%", "rate 100mbit",
                                        "delay 20ms rate 100mbit", "delay 50ms loss 1% rate 100mbit"};
  const char *shape = kShapes[state.range(0)];
  state.SetLabel(*shape ? shape : "unshaped");
  lumeo_test::NetnsLab lab(*shape ? std::string(shape) : std::string());
  if (!lab.ready()) {
    state.SkipWithError(("no namespace lab: " + lab.failed_step() + " failed").c_str());
    return;
  }
  measure(state, lab.exec_in(0, {}), lab.exec_in(1, {}), lab.address(1),
          uint64(env_int("LUMEO_BENCH_UDT_LINK_MB", 64)) << 20);
}
BENCHMARK(udt_netns)->DenseRange(0, 5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
