// The reporter on the real loop against a loopback report server: the report timer in virtual
// time, answers of every kind, retries, kept and closed connections, and user actions written on
// many threads reaching the server once each.
#include "transfer/hub/reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "support/engine_start.h"
#include "support/http_test_server.h"
#include "support/known_peer_id.h"
#include "support/report_version.h"
#include "support/reporter_settings.h"
#include "support/loop_runner.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "support/test_hub.h"
#include "support/virtual_clock.h"
#include "transfer/hub/action_file.h"
#include "transfer/hub/reporter_cmd.h"
#include "transfer/socket/socket_proxy.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestRequest;
using lumeo_test::TestHub;

std::string words(std::initializer_list<uint32> values) {
  std::string s;
  for (uint32 v : values)
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
  return s;
}

uint32 seq_of(const std::string &body) {
  uint32 v = 0;
  for (int i = 7; i >= 4; --i) v = (v << 8) | uint8(body.size() > 7 ? body[size_t(i)] : 0);
  return v;
}

std::string ok_reply(const std::string &packet, const std::string &extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(packet.size() + extra.size()) + "\r\n\r\n" + packet +
         extra;
}

// The report server: every request answered by the next scripted turn, else with 9102.
class ReportServer {
 public:
  ReportServer() {
    server_.set_responder([this](const HttpTestRequest &r, HttpTestReply *reply) {
      std::string turn = "ok";
      {
        std::lock_guard<std::mutex> g(lock_);
        if (!turns_.empty()) {
          turn = turns_.front();
          turns_.pop_front();
        }
      }
      const uint32 seq = seq_of(r.body);
      if (turn == "ok") {
        *reply = HttpTestReply::raw(ok_reply(words({1000, seq, 8, 9102, 0})));
      } else if (turn.rfind("interval:", 0) == 0) {
        *reply = HttpTestReply::raw(ok_reply(words({1000, seq, 12, 4102, 0, uint32(std::stoul(turn.substr(9)))})));
      } else if (turn == "unknown") {
        *reply = HttpTestReply::raw(ok_reply(words({1000, seq, 8, 7777, 0})));
      } else if (turn == "extra") {
        *reply = HttpTestReply::raw(ok_reply(words({1000, seq, 8, 9102, 0}), "surplus!!"));
      } else if (turn == "close") {
        *reply = HttpTestReply::raw(
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 20\r\n\r\n" + words({1000, seq, 8, 9102, 0}),
            true);
      } else {
        *reply = HttpTestReply::status(std::stoi(turn));
      }
      return true;
    });
    server_.start();
  }
  void script(const std::string &turn) {
    std::lock_guard<std::mutex> g(lock_);
    turns_.push_back(turn);
  }
  uint16 port() const { return server_.port(); }
  std::vector<HttpTestRequest> requests() const { return server_.requests(); }

 private:
  lumeo_test::HttpTestServer server_;
  std::mutex lock_;
  std::deque<std::string> turns_;
};

// Every record of every packet the server got, by its data text.
std::multiset<std::string> received_actions(const std::vector<HttpTestRequest> &requests, bool *all_intact) {
  std::multiset<std::string> seen;
  *all_intact = true;
  for (const auto &r : requests) {
    auto f = TestHub::decode_report(r.body);
    if (f["cmd"] != "9101") continue;
    const int n = std::stoi(f["records"]);
    for (int i = 0; i < n; ++i) {
      const std::string p = "record" + std::to_string(i) + ".";
      if (f[p + "intact"] != "1") *all_intact = false;
      seen.insert(f[p + "data"]);
    }
  }
  return seen;
}

constexpr ENGINE_MODULE kSocketProxyRow[] = {{"socket_proxy", init_socket_proxy_module, uninit_socket_proxy_module}};

class Reporter : public ::testing::Test {
 protected:
  Reporter() {
    sd_set_net_type(NET_TYPE_WIFI);
    sd_init_network(0, nullptr);
    sd_check_net_connection_result();
    lumeo_test::use_report_version();
  }
  ~Reporter() override {
    if (started_) stop();
    action_file_clear_folder();
  }
  void start() {
    const uint16 port = server_.port();
    loop_.run([port] {
      ASSERT_EQ(0, lumeo_test::start_engine_modules("socket_proxy", kSocketProxyRow));
      lumeo_test::point_reporter_at(port);
      ASSERT_EQ(0, init_reporter_module());
    });
    started_ = true;
  }
  void stop() {
    loop_.run([] {
      uninit_reporter_module();
      lumeo_test::stop_engine_modules("socket_proxy", kSocketProxyRow);
    });
    started_ = false;
  }
  REPORT_CONN_STATE state(uint32 kind = REPORT_KIND_EMB) {
    REPORT_CONN_STATE st = {};
    loop_.run([&] { reporter_peek(kind, &st); });
    return st;
  }
  void advance(uint32 ms) {
    loop_.run([&] { clock_.advance(ms); });
  }
  bool idle() {
    const REPORT_CONN_STATE st = state();
    return st._queued == 0 && !st._in_flight && !st._retry_waiting;
  }
  // Looks and moves time in one turn of the loop: a timer firing between a look and a later move
  // would have its request timed out by the move and sent twice.
  void advance_unless(uint32 ms, bool (*busy)(const REPORT_CONN_STATE &)) {
    loop_.run([&] {
      REPORT_CONN_STATE st = {};
      reporter_peek(REPORT_KIND_EMB, &st);
      if (!busy(st)) clock_.advance(ms);
    });
  }
  // Waits until the connection has nothing queued, in flight or waiting.
  void wait_idle() {
    ASSERT_TRUE(eventually([&] { return idle(); }));
  }
  void wait_requests(size_t n) {
    ASSERT_TRUE(eventually([&] { return server_.requests().size() >= n; })) << n;
  }
  void wait_retry() {
    ASSERT_TRUE(eventually([&] { return state()._retry_waiting != FALSE; }));
  }
  // Ticks on while nothing is out until every record was acknowledged and the file started again;
  // then the server must hold each expected record once, intact.
  void expect_all_received_once(const std::multiset<std::string> &expected) {
    ASSERT_TRUE(eventually([&] {
      const REPORT_CONN_STATE st = state();
      if (st._in_flight) return false;
      if (st._queued == 0 && !st._retry_waiting && lumeo_test::read_file(dir_.path() + "/uac").size() == 16)
        return true;
      advance_unless(60000, [](const REPORT_CONN_STATE &now) { return now._in_flight != FALSE; });
      return false;
    })) << state()._queued
        << " " << state()._retry_waiting << " " << server_.requests().size();
    bool intact = false;
    EXPECT_EQ(received_actions(server_.requests(), &intact), expected);
    EXPECT_TRUE(intact);
  }
  void network_report() {
    loop_.run([] { EXPECT_EQ(0, reporter_mobile_network()); });
  }

  lumeo_test::VirtualClock clock_{9000000};
  lumeo_test::KnownPeerId peer_;
  lumeo_test::TempDir dir_;
  ReportServer server_;
  lumeo_test::LoopRunner loop_;
  bool started_ = false;
};

TEST_F(Reporter, FirstTickSendsTheNetworkReportThenEveryTenth) {
  start();
  EXPECT_EQ(state()._next_tick_ms, uint32(REPORT_FIRST_TICK_MS));
  advance(REPORT_FIRST_TICK_MS);
  wait_requests(1);
  auto f = TestHub::decode_report(server_.requests()[0].body);
  ASSERT_EQ(f.count("error"), 0u) << f["error"];
  EXPECT_EQ(f["cmd"], "9103");
  EXPECT_EQ(f["peer_id"], lumeo_test::KnownPeerId::kPeerId);
  EXPECT_EQ(f["time"], std::to_string(9000000 / 1000 + 5));
  EXPECT_EQ(f["net_type"], std::to_string(sd_get_net_type()));
  EXPECT_EQ(f["left"], "0");
  EXPECT_EQ(server_.requests()[0].target, "http://127.0.0.1:" + std::to_string(server_.port()) + "/");
  for (uint32 tick = 2; tick <= 11; ++tick) {
    ASSERT_TRUE(eventually([&] { return state()._ticks == tick - 1; }));
    EXPECT_EQ(state()._next_tick_ms, 60000u);
    wait_idle();
    EXPECT_EQ(server_.requests().size(), 1u) << tick;
    advance(60000);
  }
  wait_requests(2);
  EXPECT_EQ(TestHub::decode_report(server_.requests()[1].body)["cmd"], "9103");
}

TEST_F(Reporter, WithoutNetworkTheTimerTicksEveryTwoSeconds) {
  sd_uninit_network();
  start();
  advance(REPORT_FIRST_TICK_MS);
  ASSERT_TRUE(eventually([&] { return state()._next_tick_ms == uint32(REPORT_IDLE_TICK_MS); }));
  EXPECT_EQ(state()._ticks, 0u);
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(Reporter, ServerSetsTheReportInterval) {
  server_.script("interval:30");
  start();
  advance(REPORT_FIRST_TICK_MS);
  wait_requests(1);
  ASSERT_TRUE(eventually([&] { return state()._next_tick_ms == 30000u; }));
  EXPECT_EQ(state()._report_interval, 30u);
  advance(30000);
  ASSERT_TRUE(eventually([&] { return state()._next_tick_ms == 3000u; }));
}

TEST_F(Reporter, AnswersRetriesAndDrops) {
  struct Case {
    std::vector<std::string> turns;
    size_t sends;
  } cases[] = {
      {{"404", "404"}, 2},  // a network error twice: dropped
      {{"500", "ok"}, 2},   // non-200, then answered
      {{"unknown"}, 1},     // unknown answer: dropped without a retry
      {{"ok"}, 1},
  };
  start();
  advance(REPORT_FIRST_TICK_MS);  // the first tick's network report, out of the way
  wait_requests(1);
  wait_idle();
  size_t before = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.turns[0]);
    for (const std::string &t : c.turns) server_.script(t);
    network_report();
    for (size_t i = 1; i < c.sends; ++i) {
      wait_requests(before + i);
      wait_retry();
      advance(REPORT_RETRY_WAIT_MS);
    }
    wait_requests(before + c.sends);
    wait_idle();
    before += c.sends;
    EXPECT_EQ(server_.requests().size(), before);
  }
}

TEST_F(Reporter, ConnectionKeptUnlessTheServerEndsItOrSaysTooMuch) {
  start();
  server_.script("ok");
  server_.script("extra");
  server_.script("close");
  server_.script("ok");
  // Queued at once: a connection is closed when no report waits, so an answer that came before
  // the next report was queued would end it on its own.
  loop_.run([] {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, reporter_mobile_network());
  });
  wait_requests(4);
  wait_idle();
  const auto r = server_.requests();
  EXPECT_EQ(r[0].connection, r[1].connection);
  EXPECT_NE(r[2].connection, r[1].connection);  // surplus bytes ended the connection
  EXPECT_NE(r[3].connection, r[2].connection);  // "Connection: close"
}

std::string hex_text(const std::string &s) {
  return lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

void write_actions(int thread, int count, std::multiset<std::string> *expected, std::mutex *lock) {
  for (int i = 0; i < count; ++i) {
    const std::string data = "t" + std::to_string(thread) + "-" + std::to_string(i) + std::string(size_t(i % 7), '.');
    ASSERT_EQ(0, reporter_mobile_user_action_to_file(1, 2, data.data(), uint32(data.size())));
    std::lock_guard<std::mutex> g(*lock);
    expected->insert(hex_text(data));
  }
}

TEST_F(Reporter, ActionsWrittenOnManyThreadsReachTheServerOnce) {
  ASSERT_EQ(0, reporter_init_action_file(dir_.path().c_str(), uint32(dir_.path().size())));
  start();
  advance(REPORT_FIRST_TICK_MS);
  std::multiset<std::string> expected;
  std::mutex lock;
  std::vector<std::thread> writers;
  std::atomic<bool> writing{true};
  for (int t = 0; t < 4; ++t) writers.emplace_back(write_actions, t, 30, &expected, &lock);
  // Time moves only while nothing is out, so no answer is overtaken by a read time-out.
  std::thread ticker([&] {
    while (writing) {
      advance_unless(60000, [](const REPORT_CONN_STATE &now) {
        return now._queued != 0 || now._in_flight || now._retry_waiting;
      });
      std::this_thread::yield();
    }
  });
  for (auto &w : writers) w.join();
  writing = false;
  ticker.join();
  // Ticks go on until every record was acknowledged and the file started again.
  expect_all_received_once(expected);
}

TEST_F(Reporter, ActionsWrittenWhileTheEngineIsStoppedGoOnceItRuns) {
  ASSERT_EQ(0, reporter_init_action_file(dir_.path().c_str(), uint32(dir_.path().size())));
  std::multiset<std::string> expected;
  std::mutex lock;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) writers.emplace_back(write_actions, t, 10, &expected, &lock);
  for (auto &w : writers) w.join();
  start();
  advance(REPORT_FIRST_TICK_MS);
  expect_all_received_once(expected);
}

}  // namespace
