// The hub clients on loopback beside a bare request and answer. Round trip: a server-hub query
// posted to the engine's loop, sealed, sent through the socket proxy to a hub that answers
// "nothing known", read and handed to its callback, beside the same POST bytes written and the
// same answer read on a blocking socket. CPU per report: the engine thread's CPU seconds for a
// report built from a task record, committed, sent and its answer read (3009 under the envelope,
// 2101 and 5101 embedded), beside the bench thread's CPU for the bare exchange of the same bytes.
// Both servers are the same loopback HttpTestServer with a responder. LUMEO_BENCH_REPORTS sets the
// reports per measured batch (default 200).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "support/engine_start.h"
#include "support/http_test_server.h"
#include "support/known_peer_id.h"
#include "support/loop_runner.h"
#include "support/report_record.h"
#include "support/report_version.h"
#include "support/reporter_settings.h"
#include "support/test_hub.h"
#include "transfer/hub/hub_envelope.h"
#include "transfer/hub/reporter.h"
#include "transfer/hub/reporter_cmd.h"
#include "transfer/hub/res_query.h"
#include "transfer/socket/socket_proxy.h"

namespace {

using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestRequest;

uint32 seq_of(const std::string &body) {
  uint32 seq = 0;
  if (body.size() >= 8) std::memcpy(&seq, body.data() + 4, 4);
  return seq;
}

// The server hub's "nothing known" answer (2002, result 0) to the query of this sequence number.
std::string nothing_known(uint32 seq) {
  char packet[64] = {};
  const uint32 head[3] = {HUB_PROTOCOL_VERSION_54, seq, 13};
  std::memcpy(packet, head, sizeof(head));
  const uint16 cmd = 2002;
  std::memcpy(packet + 18, &cmd, 2);
  int32 len = 25;
  aes_encrypt(packet, &len);
  return lumeo_test::hub_http_reply(std::string(packet, size_t(len)), false);
}

// A report server's answer: 3010 sealed for the hub family, 9102 for the embedded one.
std::string report_answer(const std::string &body) {
  char packet[64] = {};
  std::memcpy(packet, body.data(), 8);
  int32 len = 0;
  if (uint8(body[0]) == HUB_PROTOCOL_VERSION_54) {
    const uint32 rest = 9;
    std::memcpy(packet + 8, &rest, 4);
    const uint16 cmd = 3010;
    std::memcpy(packet + 18, &cmd, 2);
    len = 21;
    aes_encrypt(packet, &len);
  } else {
    const uint32 tail[3] = {8, 9102, 0};
    std::memcpy(packet + 8, tail, sizeof(tail));
    len = 20;
  }
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n" + std::string(packet, size_t(len));
}

constexpr ENGINE_MODULE kSocketProxyRow[] = {{"socket_proxy", init_socket_proxy_module, uninit_socket_proxy_module}};

struct World {
  lumeo_test::KnownPeerId peer;
  lumeo_test::HttpTestServer hub, report;
  std::atomic<uint64_t> reports_answered{0};
  std::unique_ptr<lumeo_test::LoopRunner> loop;
  std::mutex lock;
  std::condition_variable answered_cv;
  bool answered = false;
  uint64_t answers = 0;
  clockid_t loop_cpu_clock = CLOCK_THREAD_CPUTIME_ID;

  World() {
    sd_set_net_type(NET_TYPE_WIFI);
    sd_init_network(0, nullptr);
    sd_check_net_connection_result();
    lumeo_test::use_report_version();
    hub.set_responder([](const HttpTestRequest &r, HttpTestReply *reply) {
      *reply = HttpTestReply::raw(nothing_known(seq_of(r.body)));
      return true;
    });
    report.set_responder([this](const HttpTestRequest &r, HttpTestReply *reply) {
      *reply = HttpTestReply::raw(report_answer(r.body));
      ++reports_answered;
      return true;
    });
    hub.start();
    report.start();
    loop = std::make_unique<lumeo_test::LoopRunner>();
    const uint16 hub_port = hub.port(), report_port = report.port();
    loop->run([&] {
      lumeo_test::start_engine_modules("socket_proxy", kSocketProxyRow);
      settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
      settings_set_int_item("res_query_setting.shub_port", hub_port);
      lumeo_test::point_reporter_at(report_port);
      init_res_query_module();
      init_reporter_module();
      pthread_getcpuclockid(pthread_self(), &loop_cpu_clock);
    });
  }
  ~World() {
    loop->run([] {
      uninit_reporter_module();
      uninit_res_query_module();
      lumeo_test::stop_engine_modules("socket_proxy", kSocketProxyRow);
    });
    loop.reset();
    hub.stop();
    report.stop();
  }
};

World &world() {
  static World w;
  return w;
}

double cpu_of(clockid_t clock) {
  timespec ts = {};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int32 on_shub(void *user, int32, uint8, uint64, const uint8 *, const uint8 *, uint32, const uint8 *, uint32, uint32,
              uint32, const char *, int32) {
  World *w = static_cast<World *>(user);
  std::lock_guard<std::mutex> g(w->lock);
  w->answered = true;
  ++w->answers;
  w->answered_cv.notify_one();
  return 0;
}

void query_once(World &w) {
  {
    std::lock_guard<std::mutex> g(w.lock);
    w.answered = false;
  }
  // Posted straight to the loop: the loop runner's own wait for the loop's intake stays out.
  post_message_from_other_thread(
      [](void *arg) { res_query_shub_by_url(arg, on_shub, "http://127.0.0.1/clip.mp4", "", 1, 20, 20, 0); }, &w);
  std::unique_lock<std::mutex> g(w.lock);
  w.answered_cv.wait(g, [&] { return w.answered; });
}

void BM_hub_query_round_trip(benchmark::State &state) {
  World &w = world();
  query_once(w);  // the connection is open before timing starts
  for (auto _ : state) query_once(w);
}

// Queries queued together run in turn over one kept connection: the time per query.
void BM_hub_queries_queued(benchmark::State &state) {
  World &w = world();
  const int batch = int(state.range(0));
  query_once(w);
  for (auto _ : state) {
    uint64_t want = 0;
    {
      std::lock_guard<std::mutex> g(w.lock);
      want = w.answers + uint64_t(batch);
    }
    struct Post {
      World *w;
      int batch;
    } post{&w, batch};
    post_message_from_other_thread(
        [](void *arg) {
          const Post *p = static_cast<const Post *>(arg);
          for (int i = 0; i < p->batch; ++i)
            res_query_shub_by_url(p->w, on_shub, "http://127.0.0.1/clip.mp4", "", 1, 20, 20, 0);
        },
        &post);
    std::unique_lock<std::mutex> g(w.lock);
    w.answered_cv.wait(g, [&] { return w.answers >= want; });
  }
  state.counters["per_query"] =
      benchmark::Counter(double(state.iterations()) * batch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A blocking client on a kept connection: writes the request, reads one answer with its length.
struct BareClient {
  int fd = -1;
  explicit BareClient(uint16 port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~BareClient() { close(fd); }
  bool exchange(const std::string &request) {
    for (size_t done = 0; done < request.size();) {
      const ssize_t n = write(fd, request.data() + done, request.size() - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    std::string in;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) return false;
      in.append(buf, size_t(n));
      const size_t end = in.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        want = end + 4 + std::stoul(in.substr(at + 16));
      }
    }
    return true;
  }
};

std::string as_sent(const HttpTestRequest &r) { return r.head + r.body; }

// The same with a new connection for each exchange, as the client makes one for a query that
// finds the hub's queue idle.
void BM_bare_connect_request_answer(benchmark::State &state) {
  World &w = world();
  query_once(w);
  const std::string request = as_sent(w.hub.requests().back());
  for (auto _ : state) {
    BareClient client(w.hub.port());
    if (!client.exchange(request)) state.SkipWithError("exchange failed");
  }
}

void BM_bare_request_answer(benchmark::State &state) {
  World &w = world();
  query_once(w);
  const std::string request = as_sent(w.hub.requests().back());
  BareClient client(w.hub.port());
  for (auto _ : state)
    if (!client.exchange(request)) state.SkipWithError("exchange failed");
}

struct ReportKind {
  uint32 kind;
  uint16 cmd;
  int32 (*build)(char **, uint32 *, const REPORT_TASK_PARA *);
};
const ReportKind kReports[] = {
    {REPORT_KIND_STAT_HUB, 3009, reporter_build_report_dw_stat_cmd},
    {REPORT_KIND_EMB, 2101, emb_reporter_build_common_task_download_stat_cmd},
    {REPORT_KIND_EMB, 5101, emb_reporter_build_common_stop_task_cmd},
};

// One report as the reporter's entry points make it: built from the record, then committed.
void build_and_commit(const ReportKind &r, const REPORT_TASK_PARA *p) {
  char *packet = nullptr;
  uint32 len = 0;
  if (r.build(&packet, &len, p) == 0) reporter_commit_packet(r.kind, r.cmd, packet, len, nullptr, 0);
  sd_free(packet);
}

bool idle(World &w, uint32 kind) {
  REPORT_CONN_STATE st = {};
  w.loop->run([&] { reporter_peek(kind, &st); });
  return st._queued == 0 && !st._in_flight && !st._retry_waiting;
}

void BM_report_cpu(benchmark::State &state) {
  World &w = world();
  const ReportKind &r = kReports[state.range(0)];
  const lumeo_test::ReportRecord record;
  const int batch = bench_figures::env_int("LUMEO_BENCH_REPORTS", 200);
  double cpu = 0;
  uint64_t reports = 0;
  for (auto _ : state) {
    const uint64_t before = w.reports_answered;
    const double cpu0 = cpu_of(w.loop_cpu_clock);
    w.loop->run([&] {
      for (int i = 0; i < batch; ++i) build_and_commit(r, &record.p);
    });
    // Counted at the server, so waiting costs the engine thread nothing; then one look at the queue.
    while (w.reports_answered < before + uint64_t(batch)) usleep(200);
    while (!idle(w, r.kind)) usleep(200);
    cpu += cpu_of(w.loop_cpu_clock) - cpu0;
    reports += uint64_t(batch);
  }
  state.counters["engine_cpu_us_per_report"] = cpu / double(reports) * 1e6;
  state.SetLabel(std::to_string(r.cmd));
}

// The same packet, head and all, exchanged on a blocking socket: the bench thread's CPU each.
void BM_bare_report_cpu(benchmark::State &state) {
  World &w = world();
  const ReportKind &r = kReports[state.range(0)];
  const lumeo_test::ReportRecord record;
  const size_t seen = w.report.requests().size();
  w.loop->run([&] { build_and_commit(r, &record.p); });
  while (w.report.requests().size() <= seen || !idle(w, r.kind)) usleep(200);
  const std::string request = as_sent(w.report.requests().back());
  BareClient client(w.report.port());
  const int batch = bench_figures::env_int("LUMEO_BENCH_REPORTS", 200);
  double cpu = 0;
  uint64_t reports = 0;
  for (auto _ : state) {
    const double cpu0 = cpu_of(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < batch; ++i)
      if (!client.exchange(request)) state.SkipWithError("exchange failed");
    cpu += cpu_of(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    reports += uint64_t(batch);
  }
  state.counters["client_cpu_us_per_report"] = cpu / double(reports) * 1e6;
  state.SetLabel(std::to_string(r.cmd));
}

// Building alone (the part of a report's CPU the bare exchange does not do).
void BM_report_build(benchmark::State &state) {
  const ReportKind &r = kReports[state.range(0)];
  const lumeo_test::ReportRecord record;
  for (auto _ : state) {
    char *packet = nullptr;
    uint32 len = 0;
    r.build(&packet, &len, &record.p);
    benchmark::DoNotOptimize(packet);
    sd_free(packet);
  }
  state.SetLabel(std::to_string(r.cmd));
}

}  // namespace

BENCHMARK(BM_hub_query_round_trip)->UseRealTime();
BENCHMARK(BM_hub_queries_queued)->Arg(50)->UseRealTime();
BENCHMARK(BM_bare_request_answer)->UseRealTime();
BENCHMARK(BM_bare_connect_request_answer)->UseRealTime();
BENCHMARK(BM_report_cpu)->DenseRange(0, 2)->UseRealTime()->Iterations(20);
BENCHMARK(BM_bare_report_cpu)->DenseRange(0, 2)->UseRealTime()->Iterations(20);
BENCHMARK(BM_report_build)->DenseRange(0, 2);
BENCHMARK_MAIN();
