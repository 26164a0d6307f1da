// A started task manager with the cloud client for action tests: callbacks logged with a
// condition to wait on, and the fake engine's posts answered as the engine would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kestor_fixture.h"
#include "platform/files/sd_file.h"
#include "platform/platform_start.h"
#include "support/fake_engine.h"
#include "support/kestor_entries.h"
#include "taskman/ecm_interface.h"
#include "taskman/cloud/kestor_interface.h"

namespace kestor_test {

const char kJump[] = "jump0123456789jump0123456789jump0123456789jump0123456789jump012";  // 63

struct Report {
  std::string kind;
  int32 result = 0;
  std::string a, b;  // paths, cookie and reference page, or the streaming URL
  int32 n1 = 0, n2 = 0, n3 = 0;
  void *user = nullptr;
  std::vector<KS_LIST_ITEM> items;
};

// Callbacks from the task manager's thread, waited for by the test.
class Reports {
 public:
  void add(const Report &r) {
    std::lock_guard<std::mutex> guard(lock_);
    all_.push_back(r);
    cv_.notify_all();
  }
  // Waits for the n-th report (one minute guards a hang); a copy of all of them.
  std::vector<Report> wait(size_t n) {
    std::unique_lock<std::mutex> lock(lock_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::minutes(1), [&] { return all_.size() >= n; })) << "no report " << n;
    return all_;
  }
  std::vector<Report> now() {
    std::lock_guard<std::mutex> guard(lock_);
    return all_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Report> all_;
};

inline Reports *g_reports = nullptr;

inline Report report(const char *kind, int32 result, const char *a = nullptr, const char *b = nullptr) {
  Report r;
  r.kind = kind;
  r.result = result;
  r.a = a != nullptr ? a : "";
  r.b = b != nullptr ? b : "";
  return r;
}

inline void on_file(void *, int32 result, const char *local, const char *remote) {
  g_reports->add(report("file", result, local, remote));
}
inline void on_result(void *, int32 result, void *) { g_reports->add(report("result", result)); }
inline void on_account(void *user, int32 result, int32 total, int32 used, const char *cookie, const char *ref) {
  Report r = report("account", result, cookie, ref);
  r.user = user;
  r.n1 = total;
  r.n2 = used;
  g_reports->add(r);
}
inline void on_list(KS_LISTING *l) {
  Report r = report("list", l->result);
  r.n1 = l->total;
  r.n2 = l->count;
  for (int32 i = 0; i < l->count; ++i) r.items.push_back(l->items[i]);
  g_reports->add(r);
}
inline void on_vod(void *, int32 result, const char *url, int32 video, int32 remain, int32 trans, int32, int32) {
  Report r = report("vod", result, url);
  r.n1 = video;
  r.n2 = remain;
  r.n3 = trans;
  g_reports->add(r);
}

class KestorStarted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    g_reports = &reports_;
    kestor_test::set_modules();
    lumeo_test::FakeEngine::install();
    ASSERT_EQ(ecm_init(dir_.path().c_str(), uint32(dir_.path().size())), SUCCESS);
    ASSERT_EQ(lumeo_test::ks_test_set_state(KS_LOGGED_IN, 18446744073709551615ull, "S1", kJump), SUCCESS);
  }
  void TearDown() override {
    ecm_uninit();
    lumeo_test::FakeEngine::remove();
    g_reports = nullptr;
  }
  int32 on_taskman(const std::function<int32()> &fn) { return lumeo_test::ks_run_on_taskman(fn); }
  // The fake engine's posts, once there are n.
  std::vector<lumeo_test::FakePost> posts(size_t n) {
    auto p = lumeo_test::FakeEngine::posts();
    EXPECT_GE(p.size(), n);
    return p;
  }
  std::string decoded(const lumeo_test::FakePost &p) { return codec("decode", kJump, true, true, p.body); }
  // Answers a post as the engine does: its header, the body in its buffers, the end.
  void answer(const lumeo_test::FakePost &p, uint32 status, const std::string &body, int32 result = 0) {
    MINI_HTTP_HEADER header{};
    header._status_code = status;
    MINI_HTTP_CALLBACK_PARAM param{};
    param._user_data = p.user_data;
    param._type = MINI_HTTP_EVENT_HEADER;
    param._header = &header;
    p.callback(&param);
    size_t at = 0;
    void *buffer = p.recv_buffer;
    uint32 room = p.recv_buffer_len;
    while (at < body.size()) {
      uint32 n = uint32(std::min<size_t>(room, body.size() - at));
      memcpy(buffer, body.data() + at, n);
      MINI_HTTP_CALLBACK_PARAM data{};
      data._user_data = p.user_data;
      data._type = MINI_HTTP_EVENT_DATA;
      data._recved_data = buffer;
      data._recved_data_len = n;
      p.callback(&data);
      at += n;
      if (at == body.size()) break;
      MINI_HTTP_CALLBACK_PARAM want{};
      want._user_data = p.user_data;
      want._type = MINI_HTTP_EVENT_BUFFER_WANTED;
      want._recv_buffer = &buffer;
      want._recv_buffer_len = &room;
      if (p.callback(&want) != 0) {
        result = -1;
        break;
      }
    }
    MINI_HTTP_CALLBACK_PARAM end{};
    end._user_data = p.user_data;
    end._type = MINI_HTTP_EVENT_FINISHED;
    end._result = result;
    p.callback(&end);
  }
  std::string encoded(const std::string &doc) { return codec("encode", kJump, true, true, doc); }
  // Waits until the action list is empty and the dispatch timer has stopped.
  void wait_idle() {
    for (;;) {
      int32 busy = on_taskman([] { return int32(ks_action_count() != 0 || ks_dispatch_running()); });
      if (busy == 0) return;
      std::this_thread::yield();
    }
  }

  lumeo_test::TempDir dir_;
  Reports reports_;
};

}  // namespace kestor_test
