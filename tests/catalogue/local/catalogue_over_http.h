// The catalogue client's downloads over the product's binding, the task manager's small HTTP jobs
// on the real engine, against a loopback server that logs every request. Jobs are counted on their
// way in, so a test knows how many requests are still to reach the server. In virtual time a job's
// end reaches its owner only at the task manager's poll, which the waits here move on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_ecm_fetch.h"
#include "catalogue/data/movie_data_fetch.h"
#include "host/core/host_loop.h"
#include "platform/sd_errcode.h"
#include "support/fake_engine.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/task_manager_poll.h"
#include "support/taskman_real_engine.h"
#include "taskman/ecm_http.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_asyn_frame.h"

namespace local_test {

class CatalogueOverHttp {
 public:
  // Before the task manager starts: the real engine behind it and the server listening.
  void before_start() {
    lumeo_test::FakeEngine::remove();
    lumeo_test::use_real_engine_in_taskman();
    server.set_responder([this](const lumeo_test::HttpTestRequest &r, lumeo_test::HttpTestReply *reply) {
      std::lock_guard<std::mutex> guard(lock_);
      for (const auto &a : answers_) {
        if (r.target.rfind(a.first, 0) != 0) continue;
        *reply = lumeo_test::HttpTestReply::status(200, "", a.second);
        return true;
      }
      return false;
    });
    ASSERT_TRUE(server.start());
  }
  // Once it runs with the network up: the client bound, its catalogue and location hosts the server.
  void bind() {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(0, ecm_settings_set_str_item(MOVIE_DATA_LOCATION_HOST_KEY, host.c_str()));
    ASSERT_EQ(0, ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, host.c_str()));
    started_jobs = 0;
    static const MOVIE_DATA_FETCH_CALLS counted{
        [](const MOVIE_DATA_FETCH *f, uint32 *id) {
          const int32 ret = movie_data_ecm_fetch_calls()->get_file(f, id);
          if (ret == 0) ++started_jobs;
          return ret;
        },
        [](uint32 id) { return movie_data_ecm_fetch_calls()->cancel(id); }};
    movie_data_bind_fetch_calls(&counted);
  }
  // Once the client is gone and the task manager stopped.
  void unbind() {
    movie_data_bind_fetch_calls(nullptr);
    server.stop();
    engine_links_reset();
  }
  // GETs whose target starts with prefix get 200 and this body, before the server's files.
  void answer(const std::string &prefix, const std::string &body) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.emplace_back(prefix, body);
  }
  // Runs the host loop until cond holds.
  bool until(const std::function<bool()> &cond) {
    return lumeo_test::eventually([&] {
      lumeo_test::step_task_manager_poll();
      host_run_until_idle(nullptr);
      return cond();
    });
  }
  // Every job started reached the server and was answered.
  bool caught_up() const { return server.request_count() == size_t(started_jobs.load()) && server.in_flight() == 0; }
  // Every small HTTP job ended and its owner told: none left, and a call on the task manager's
  // thread, queued after the poll that ended them, came back.
  static bool jobs_done() {
    if (mini_job_count() != 0) return false;
    EM_CALL_BLOCK block{};
    em_post_function(
        [](void *b) {
          em_call_done(static_cast<EM_CALL_BLOCK *>(b), SUCCESS);
          return int32(SUCCESS);
        },
        &block);
    return true;
  }

  lumeo_test::HttpTestServer server;
  static inline std::atomic<int> started_jobs{0};

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> answers_;
};

// A fixture over Base (a local-videos fixture with before_start and network_up) whose task manager
// runs the real engine and whose catalogue client fetches from `http`'s server.
template <class Base>
class OverHttp : public Base {
 protected:
  void before_start() override { http.before_start(); }
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    this->network_up();
    http.bind();
  }
  void TearDown() override {
    Base::TearDown();
    http.unbind();
  }

  CatalogueOverHttp http;
};

}  // namespace local_test
