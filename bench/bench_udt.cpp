// The reliable UDP transport: the state machine alone (two module records and a carrier, no I/O)
// in packets and bytes per second, and two transfer test nodes over 127.0.0.1 moving
// LUMEO_BENCH_UDT_MB (default 1024) MB beside iperf3 TCP on the same link: goodput and CPU
// seconds per GB. The window bound is 327,680 bytes per round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_figures.h"
#include "support/process.h"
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

// Two nodes over loopback, one way.
void udt_loopback(benchmark::State &state) {
  const uint64 total = uint64(env_int("LUMEO_BENCH_UDT_MB", 1024)) << 20;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    Clock::time_point t0;
    {
      lumeo_test::TransferNode a(LUMEO_TRANSFER_NODE);
      lumeo_test::TransferNode b(LUMEO_TRANSFER_NODE);
      node_start(a, "0a00000000b1");
      std::string at_b = node_start(b, "0b00000000b2");
      unsigned port = 0;
      unsigned hash = 0;
      std::sscanf(at_b.c_str(), "started %u %u", &port, &hash);
      b.send("listen");
      b.wait_for("listening");
      a.send("connect 127.0.0.1 " + std::to_string(port) + " " + std::to_string(hash));
      if (a.wait_for("connect|error") != "connect 0") {
        state.SkipWithError("connect failed");
        return;
      }
      b.send("expect " + std::to_string(total));
      t0 = Clock::now();
      a.send("send 5 " + std::to_string(total));
      const std::string got = b.wait_for("received|error");
      if (got.compare(0, 8, "received") != 0) {
        state.SkipWithError(("no stream: " + got + " " + b.log()).c_str());
        return;
      }
      const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      state.SetIterationTime(secs);
      state.counters["udt_MBps"] = double(total) / secs / 1e6;
    }
    state.counters["udt_cpu_s_per_GB"] = (cpu_seconds(RUSAGE_CHILDREN) - cpu_before) / (double(total) / 1e9);
    // iperf3 TCP on the same link and amount.
    std::string out;
    const double tcp_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    lumeo_test::run_command("iperf3 -s -1 -p 5299 >/dev/null 2>&1 & sleep 0.3; iperf3 -c 127.0.0.1 -p 5299 -n " +
                                std::to_string(total) + " -f m 2>&1 | grep receiver; wait",
                            &out);
    double mbits = 0;
    const size_t at = out.find("Mbits/sec");
    if (at != std::string::npos) {
      size_t start = out.rfind(' ', at - 2);
      mbits = std::atof(out.c_str() + (start == std::string::npos ? 0 : start));
    }
    state.counters["iperf3_tcp_MBps"] = mbits / 8;
    state.counters["iperf3_cpu_s_per_GB"] = (cpu_seconds(RUSAGE_CHILDREN) - tcp_cpu_before) / (double(total) / 1e9);
  }
}
BENCHMARK(udt_loopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
