// Small HTTP jobs pause the engine's downloads: with the engine started by the task manager and a
// download running from nginx, each get-file holds the global pipes paused until it ends, two
// jobs keep them paused until the second ends, and the download then carries on to its last byte.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/connect/global_connect_manager.h"
#include "engine/task/task_manager.h"
#include "engine/vod/vdm_data_buffer.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/on_engine.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_http.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/list/vod_tasks.h"

namespace {

// 128 KiB: the 1 MiB source takes eight such reads, one before the jobs start and seven after they
// end.
constexpr uint64 kRead = 0x20000;

// One get-file's owner: done once event 5 came.
struct Owner {
  // Guards done and result, which the callback writes and the test's thread waits for.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  // A value the test never expects, so a result that was not filled in fails the check against 0.
  int64_t result = 99;
};

// Gets the job's events with the Owner as user data; events other than the finishing one leave the
// Owner untouched.
void on_get_file(const MINI_HTTP_CALLBACK_PARAM *param) {
  Owner *o = static_cast<Owner *>(param->_user_data);
  if (param->_type != MINI_HTTP_EVENT_FINISHED) return;
  std::lock_guard<std::mutex> guard(o->lock);
  o->result = param->_result;
  o->done = true;
  // Notified with the lock held: the Owner lives on the test's stack, and wait_done cannot return
  // and let it go before this call is through.
  o->changed.notify_all();
}

// The predicate covers a job that ended before the wait began. There is no time limit, so a job
// that never finishes hangs the test.
void wait_done(Owner *o) {
  std::unique_lock<std::mutex> guard(o->lock);
  o->changed.wait(guard, [&] { return o->done; });
}

// The engine's pause state, read on its own thread.
struct PauseState {
  // Matches none of the counts the test expects (0, 1, 2), so an unread state cannot pass for a
  // real one.
  int32 count = -1;
  BOOL paused = FALSE;
};

PauseState pause_state() {
  PauseState s;
  // One visit to the engine's thread reads both values, so the count and the flag belong to the
  // same moment.
  lumeo_test::on_engine([&] {
    s.count = tm_mini_http_pause_count();
    s.paused = is_pause_global_pipes();
  });
  return s;
}

class MiniHttpPause : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    EM_MODULE mini{init_mini_task_module, uninit_mini_task_module, mini_clear};
    em_set_module(EM_MODULE_MINI_HTTP, &mini);
    EM_MODULE vod{init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);

    // Replies to /a and /b wait until the test lets them go.
    server_.set_responder([this](const lumeo_test::HttpTestRequest &request, lumeo_test::HttpTestReply *reply) {
      std::unique_lock<std::mutex> guard(gate_lock_);
      // Counted before the wait, so wait_arrived can see a request that is still held. Waiting
      // gives up the lock, which lets the other target's request and release() in.
      ++arrived_[request.target];
      gate_changed_.notify_all();
      gate_changed_.wait(guard, [&] { return released_[request.target]; });
      *reply = lumeo_test::HttpTestReply::status(200, "", "job " + request.target);
      return true;
    });
    ASSERT_TRUE(server_.start());

    source_.resize(1 << 20);
    // i * 7 alone repeats every 256 bytes; the i / 4093 term breaks that. Byte 0 is 0 while byte
    // 4096 is 28672 + 1, cut to 1, so data put at a wrong 4 KiB offset shows.
    for (size_t i = 0; i < source_.size(); ++i) source_[i] = char(i * 7 + i / 4093);
    root_.write("big.bin", source_);
    lumeo_test::NginxOptions options;
    options.root = root_.path();
    options.limit_rate = "256k";
    nginx_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();

    folder_ = home_.path() + "/docs";
    home_.write("docs/.keep", "");
    ASSERT_EQ(0, ecm_init(home_.path().c_str(), uint32(home_.path().size())));
    // Set as soon as ecm_init succeeded, so a failure in the network steps below still gets the
    // full shutdown, while a skipped test gets none.
    started_ = true;
    ASSERT_EQ(0, ecm_init_network(-1));
    ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
  }
  void TearDown() override {
    // A failed ASSERT can leave replies held at the gate; they are let go before anything is shut
    // down.
    release("/a");
    release("/b");
    if (!started_) return;
    ecm_uninit();
    sd_uninit_network();
    engine_links_reset();
    server_.stop();
  }
  void release(const std::string &target) {
    std::lock_guard<std::mutex> guard(gate_lock_);
    released_[target] = true;
    gate_changed_.notify_all();
  }
  void wait_arrived(const std::string &target) {
    std::unique_lock<std::mutex> guard(gate_lock_);
    gate_changed_.wait(guard, [&] { return arrived_[target] > 0; });
  }
  int32 get_file(const std::string &target, Owner *owner) {
    // p carries a raw pointer to this text. The map keeps it beyond the call, and adding "/b" does
    // not move the string of "/a".
    url_[target] = server_.url(target);
    ECM_HTTP_GET_FILE_PARAM p;
    memset(&p, 0, sizeof p);
    p._url = url_[target].data();
    p._url_len = uint32(url_[target].size());
    snprintf(p._file_path, sizeof p._file_path, "%s", folder_.c_str());
    p._file_path_len = uint32(folder_.size());
    // Skips the leading slash: "/a" is saved as "a", with length 1.
    snprintf(p._file_name, sizeof p._file_name, "%s", target.c_str() + 1);
    p._file_name_len = uint32(target.size() - 1);
    p._callback = on_get_file;
    p._user_data = owner;
    uint32 id = 0;
    return ecm_http_get_file(&p, &id);
  }
  int32 read_waiting(ECM_TASK_ID id, uint64 pos, char *out) {
    // pos must lie below the source's size, as the unsigned subtraction would wrap.
    return lumeo_test::read_vod_waiting(id, pos, std::min<uint64>(kRead, source_.size() - pos), out);
  }

  lumeo_test::HttpTestServer server_;
  lumeo_test::TempDir root_, home_;
  std::unique_ptr<lumeo_test::NginxServer> nginx_;
  std::string source_, folder_;
  std::map<std::string, std::string> url_;
  std::mutex gate_lock_;
  std::condition_variable gate_changed_;
  std::map<std::string, int> arrived_;
  std::map<std::string, bool> released_;
  bool started_ = false;
};

TEST_F(MiniHttpPause, JobsHoldTheDownloadPausedUntilTheLastEnds) {
  std::string url = nginx_->url("/big.bin");
  ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(&url);
  ECM_TASK_ID task = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &task));
  std::string got(source_.size(), '\0');
  ASSERT_EQ(0, read_waiting(task, 0, &got[0]));
  PauseState s = pause_state();
  EXPECT_EQ(0, s.count);
  EXPECT_FALSE(s.paused);

  Owner a, b;
  ASSERT_EQ(0, get_file("/a", &a));
  // Once the request has reached the server the engine has opened it, so the count is read without
  // polling.
  wait_arrived("/a");
  s = pause_state();
  EXPECT_EQ(1, s.count);
  EXPECT_TRUE(s.paused);

  ASSERT_EQ(0, get_file("/b", &b));
  wait_arrived("/b");
  EXPECT_EQ(2, pause_state().count);

  release("/a");
  wait_done(&a);
  EXPECT_EQ(0, a.result);
  // A job's end is heard on the task manager's thread before the engine closes its request.
  ASSERT_TRUE(lumeo_test::eventually([] { return pause_state().count == 1; }));
  // The first job's end must lower the count without resuming the pipes, as "/b" is still held.
  EXPECT_TRUE(pause_state().paused);

  release("/b");
  wait_done(&b);
  EXPECT_EQ(0, b.result);
  ASSERT_TRUE(lumeo_test::eventually([] { return pause_state().count == 0; }));
  EXPECT_FALSE(pause_state().paused);

  // Starts at the second block, as the first was read before the jobs; these reads need the
  // download to have resumed.
  for (uint64 pos = kRead; pos < source_.size(); pos += kRead) {
    ASSERT_EQ(0, read_waiting(task, pos, &got[pos])) << pos;
  }
  EXPECT_TRUE(got == source_);
  EXPECT_EQ(0, ecm_stop_vod_task(task));
}

}  // namespace
