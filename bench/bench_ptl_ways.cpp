// Ways of reaching a peer, measured with transfer test nodes:
// - punch_hole_trials: way 7 between hosts behind two port-preserving NAT routers of the transfer
//   lab, LUMEO_BENCH_PUNCH_TRIALS (default 50) fresh pairs of nodes in a row: the share that
//   connects and the mean time to the connect report (the lab's links are not delayed);
// - way_connect: each way between two lab hosts, LUMEO_BENCH_WAY_RUNS (default 10) fresh pairs:
//   the mean time from ptl_connect to the connect report (undelayed links: processing and the
//   lab's own sub-millisecond hops, not round trips);
// - stream_*: LUMEO_BENCH_STREAM_MB (default 1024) MB one way over 127.0.0.1 through a bare socket
//   copy, two nodes on the plain TCP device, and two nodes on the HTTP-dressed device through the
//   relay: MB/s and CPU seconds per GB (nodes, relay and copy threads all counted; the nodes also
//   make and digest their streams, the same work on both devices; the bare copy is measured
//   without and with that work).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "platform/codec/sd_sha1.h"
#include "support/http_test_server.h"
#include "support/nat_lab.h"
#include "support/ports.h"
#include "support/seeded_stream.h"
#include "support/tcp_client.h"
#include "support/transfer_node.h"

namespace {

using bench_figures::cpu_seconds;
using bench_figures::env_int;
using Clock = std::chrono::steady_clock;
using lumeo_test::NatLab;
using lumeo_test::TransferNode;
using lumeo_test::node_word;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string supernode_script() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/bench/")) + "/tests/support/lab_supernode.py";
}

// Started with the ways; "me <peer id> <tcp port> <udp port>".
std::string start_node(TransferNode &n, const std::string &mac, const std::string &directory, const std::string &own) {
  n.send("start " + mac + " 0 " + directory + " " + own);
  if (node_word(n.wait_for("started|error"), 0) != "started") return "";
  n.send("whoami");
  return n.wait_for("me ");
}

struct Way {
  const char *name;
  const char *caller;
  const char *callee;
  int capability;
};
const Way kWays[] = {{"way 1", "a1", "a2", 4},  {"way 3", "a1", "p1", 0},   {"way 5", "p1", "p2", 64},
                     {"way 7", "a1", "b1", 65}, {"way 9", "p1", "b1", 65}, {"way 11", "p1", "b1", 1}};

// Fresh pairs of nodes connect by the way in a row: the share connected and the mean time from
// ptl_connect to the connect report.
void connect_runs(benchmark::State &state, const Way &way, int runs) {
  state.SetLabel(way.name);
  for (auto _ : state) {
    NatLab lab;
    if (!lab.ready()) {
      state.SkipWithError(("no NAT lab: " + lab.failed_step() + " failed").c_str());
      return;
    }
    TransferNode sn(lab.exec_in("pub", {"python3", supernode_script(), NatLab::address("pub"), "198.18.0.2"}));
    sn.wait_for("ready");
    double total = 0;
    int connected = 0;
    for (int i = 0; i < runs; ++i) {
      TransferNode callee(lab.exec_in(way.callee, {LUMEO_TRANSFER_NODE}));
      TransferNode caller(lab.exec_in(way.caller, {LUMEO_TRANSFER_NODE}));
      char mac[13];
      snprintf(mac, sizeof(mac), "0b%010x", i + 1);
      const std::string me = start_node(callee, mac, NatLab::address("pub"), NatLab::address(way.callee));
      snprintf(mac, sizeof(mac), "0a%010x", i + 1);
      const std::string id = node_word(start_node(caller, mac, NatLab::address("pub"), NatLab::address(way.caller)), 1);
      sn.wait_for("registered " + node_word(me, 1));
      sn.wait_for("registered " + id);
      const Clock::time_point t0 = Clock::now();
      caller.send("way " + std::to_string(way.capability) + " " + node_word(me, 1) + " " +
                  NatLab::address(way.callee) + " " + node_word(me, 2) + " " + node_word(me, 3));
      if (caller.wait_for("connect") == "connect 0") ++connected;
      total += seconds_since(t0);
      caller.stop();
      callee.stop();
    }
    state.SetIterationTime(total);
    state.counters["runs"] = runs;
    state.counters["connected_share"] = double(connected) / runs;
    state.counters["mean_connect_ms"] = total / runs * 1000;
  }
}

void punch_hole_trials(benchmark::State &state) { connect_runs(state, kWays[3], env_int("LUMEO_BENCH_PUNCH_TRIALS", 50)); }
BENCHMARK(punch_hole_trials)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void way_connect(benchmark::State &state) {
  connect_runs(state, kWays[state.range(0)], env_int("LUMEO_BENCH_WAY_RUNS", 10));
}
BENCHMARK(way_connect)->DenseRange(0, 5)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

uint64_t stream_bytes() { return uint64_t(env_int("LUMEO_BENCH_STREAM_MB", 1024)) << 20; }

// The floor: one thread writes 60000-byte blocks into a loopback TCP socket, another reads them.
// With the nodes' own work, the writer makes the seeded stream in the nodes' random-sized sends and
// digests it, and the reader digests what it reads, as the two nodes do around their devices.
void bare_socket(benchmark::State &state, bool node_work) {
  const uint64_t total = stream_bytes();
  for (auto _ : state) {
    uint16_t port = 0;
    const int listener = lumeo_test::listen_loopback(1, &port);
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    uint8 sent_digest[20] = {}, got_digest[20] = {};
    std::thread writer([&] {
      const int fd = lumeo_test::connect_loopback(port);
      std::vector<char> block(60000, 'x');
      std::mt19937 sizes{1};
      SHA1_CTX sha;
      sha1_initialize(&sha);
      for (uint64_t sent = 0; sent < total;) {
        size_t len = size_t(std::min<uint64_t>(block.size(), total - sent));
        if (node_work) {
          len = size_t(std::min<uint64_t>(1 + sizes() % 60000, total - sent));
          lumeo_test::fill_stream(5, sent, block.data(), len);
          sha1_update(&sha, block.data(), unsigned(len));
        }
        for (size_t at = 0; at < len;) {
          const ssize_t n = write(fd, block.data() + at, len - at);
          if (n <= 0) return close(fd), void();
          at += size_t(n);
        }
        sent += len;
      }
      sha1_finish(&sha, sent_digest);
      close(fd);
    });
    const int fd = accept(listener, nullptr, nullptr);
    std::vector<char> sink(90000);
    SHA1_CTX sha;
    sha1_initialize(&sha);
    uint64_t got = 0;
    for (ssize_t n; (n = read(fd, sink.data(), sink.size())) > 0;) {
      if (node_work) sha1_update(&sha, sink.data(), unsigned(n));
      got += uint64_t(n);
    }
    sha1_finish(&sha, got_digest);
    writer.join();
    close(fd);
    close(listener);
    if (node_work && std::memcmp(sent_digest, got_digest, sizeof(sent_digest)) != 0) {
      state.SkipWithError("the stream read is not the stream written");
      return;
    }
    bench_figures::report_transfer(state, seconds_since(t0), cpu_seconds(RUSAGE_SELF) - cpu0, got);
  }
}

void stream_bare_socket(benchmark::State &state) { bare_socket(state, false); }
BENCHMARK(stream_bare_socket)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void stream_bare_socket_with_node_work(benchmark::State &state) { bare_socket(state, true); }
BENCHMARK(stream_bare_socket_with_node_work)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Two nodes on loopback, the caller on a private address (way 3), plain or dressed through the
// relay; the time from the first send to the whole stream received.
void node_stream(benchmark::State &state, bool dressed) {
  const uint64_t total = stream_bytes();
  for (auto _ : state) {
    const double cpu_children0 = cpu_seconds(RUSAGE_CHILDREN);
    const double cpu_self0 = cpu_seconds(RUSAGE_SELF);
    double secs = 0;
    std::string error;
    {
      TransferNode a(LUMEO_TRANSFER_NODE);
      TransferNode b(LUMEO_TRANSFER_NODE);
      start_node(a, "0a00000000c1", "127.0.0.1", "10.9.0.1");
      const std::string me_b = start_node(b, "0b00000000c2", "127.0.0.1", "127.0.0.1");
      uint16_t port = uint16_t(std::stoi(node_word(me_b, 2)));
      // Started after the nodes: a fork wants this process with one thread.
      lumeo_test::HttpTestServer relay;
      if (dressed) {
        relay.set_relay(true, 0x7F000001, port);
        relay.start();
        port = relay.port();
        a.send("setting p2p.http_encap_state 2");
        a.wait_for("set");
      }
      a.send("way 0 " + node_word(me_b, 1) + " 127.0.0.1 " + std::to_string(port) + " 1");
      const std::string connected = a.wait_for("connect");
      a.send("hello bench");
      b.wait_for("accepted");
      a.wait_for("hello sent");
      b.send("expect " + std::to_string(total));
      const Clock::time_point t0 = Clock::now();
      a.send("send 5 " + std::to_string(total));
      const std::string got = b.wait_for("received|error");
      secs = seconds_since(t0);
      if (connected != "connect 0" || got.compare(0, 8, "received") != 0) error = connected + " / " + got;
      a.stop();
      b.stop();
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    const double cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_children0 + cpu_seconds(RUSAGE_SELF) - cpu_self0;
    bench_figures::report_transfer(state, secs, cpu, total);
  }
}

void stream_plain_device(benchmark::State &state) { node_stream(state, false); }
BENCHMARK(stream_plain_device)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void stream_dressed_device_through_relay(benchmark::State &state) { node_stream(state, true); }
BENCHMARK(stream_dressed_device_through_relay)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
