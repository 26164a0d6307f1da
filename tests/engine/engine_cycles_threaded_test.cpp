// The engine started and stopped again and again with the product's modules, some stops meeting a
// task that has just started and some a pipe in the middle of its body: each cycle must leave no
// thread, pipe or descriptor behind, whatever the stop finds in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/data_pipe.h"
#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "platform/loop/sd_thread.h"
#include "platform/sd_errcode.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/loopback_engine.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::eventually;

constexpr int kCycles = 200;
// Every this many cycles a task is started before the stop, and every kBodyEvery the stop waits
// until its pipe is reading the body.
constexpr int kTaskEvery = 10;
constexpr int kBodyEvery = 50;

class EngineCycles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform's polling waits (a thread's start, the resolver's stop) pause briefly in place
    // of their 20 to 100 ms, so that two hundred cycles stay cheap; their order is unchanged.
    sd_set_sleep_hook([](uint32) { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
    lumeo_test::use_loopback_engine_links();
    ASSERT_TRUE(server_.start());
    // Every answer sends its head and one unit, then holds the rest until the test ends.
    server_.set_responder([this](const lumeo_test::HttpTestRequest &, lumeo_test::HttpTestReply *reply) {
      const std::string unit(16384, 'u');
      reply->pieces = {"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1048576\r\n\r\n" + unit,
                       std::string(1048576 - unit.size(), 'v')};
      reply->between_pieces = [this] { rest_.wait(); };
      return true;
    });
  }
  void TearDown() override {
    ec_uninit();
    engine_links_reset();
    sd_set_sleep_hook(nullptr);
    rest_.open();
    server_.stop();
  }
  uint32 start_task(int cycle) {
    const std::string url = server_.url("/f.mp4");
    const std::string name = "f" + std::to_string(cycle) + ".mp4";
    uint32 id = 0;
    EXPECT_EQ(SUCCESS, ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0,
                                                 dir_.path().c_str(), uint32(dir_.path().size()), name.c_str(),
                                                 uint32(name.size()), &id));
    EXPECT_EQ(SUCCESS, ec_start_task(id));
    return id;
  }

  lumeo_test::TempDir dir_;
  lumeo_test::HttpTestServer server_;
  lumeo_test::Gate rest_;
};

// What the process's descriptors lead to, for a failure's message.
std::string descriptors() {
  std::string out;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    out += e.path().filename().string() + " -> " + std::filesystem::read_symlink(e.path(), ec).string() + "\n";
  }
  return out;
}

TEST_F(EngineCycles, TwoHundredStartsAndStopsLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  // The soak is for the races of start and stop: it runs in the ThreadSanitizer pass.
  GTEST_SKIP() << "runs under ThreadSanitizer";
#endif
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  ASSERT_EQ(SUCCESS, ec_uninit());
  const int threads = lumeo_test::thread_count();
  // A first cycle with a task opens what the process keeps for good.
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  start_task(-1);
  ASSERT_TRUE(eventually([&] { return server_.request_count() > 0; }));
  ASSERT_EQ(SUCCESS, ec_uninit());
  const int fds = lumeo_test::open_descriptor_count();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    const size_t asked = server_.request_count();
    if (cycle % kTaskEvery == 0) start_task(cycle);
    if (cycle % kBodyEvery == 0) {
      ASSERT_TRUE(eventually([&] { return server_.request_count() > asked; }));
    }
    ASSERT_EQ(SUCCESS, ec_uninit());
    ASSERT_EQ(0, dp_closing_pipe_count());
  }
  EXPECT_GE(server_.request_count(), size_t(1 + kCycles / kBodyEvery));
  // The server's own threads and connections go once their held answers are let out.
  rest_.open();
  EXPECT_TRUE(eventually([&] { return lumeo_test::thread_count() == threads; }))
      << lumeo_test::thread_count() << " threads, " << threads << " before";
  EXPECT_TRUE(eventually([&] { return lumeo_test::open_descriptor_count() <= fds; })) << descriptors();
}

}  // namespace
