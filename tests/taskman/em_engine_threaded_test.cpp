// The network state and the engine's lazy start on the real task-manager thread, in virtual time,
// against the scripted engine: bring-up, the start gap, the scheduler's reaction to the engine's
// critical errors, and the settings pushed at each start.
#include "taskman/runtime/em_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/files/settings.h"
#include "support/fake_engine.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_startup.h"

// Its own namespace: the tests of a folder are compiled together.
namespace em_engine_threaded_test {

namespace {

using lumeo_test::FakeEngine;
using lumeo_test::TempDir;
using Calls = std::vector<std::string>;

// Guards g_net_log: the notify callback appends to it while the test's own thread may be reading
// or clearing it.
std::mutex g_lock;
std::vector<std::string> g_net_log;

int32 on_network(uint32 iap, int32 result, uint32 type) {
  std::lock_guard<std::mutex> guard(g_lock);
  // An entry reads "iap,result,type", with the type cut down to 0 or 1. The access point is
  // unsigned, so -1 appears as 4294967295.
  g_net_log.push_back(std::to_string(iap) + "," + std::to_string(result) + "," + std::to_string(type != 0));
  return 0;
}

// Hands back a copy made under the lock, so an assertion can compare it while the loop goes on
// appending.
std::vector<std::string> net_log() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_net_log;
}

// Grows for the whole life of the process and is not reset between tests, so a reader has to
// compare it with a value taken earlier.
std::atomic<int> g_ticks{0};
int32 count_tick() {
  ++g_ticks;
  return 0;
}

// The head must stay the first member: callers pass its address, and deliver_result casts that
// back to the whole block.
struct NotifyBlock {
  EM_CALL_BLOCK head;
  int32 result;
};

// A bring-up result delivered on the loop thread, as the platform does.
int32 deliver_result(void *arg) {
  NotifyBlock *block = static_cast<NotifyBlock *>(arg);
  em_notify_init_network(7, block->result, 0);
  // This releases the waiting caller, which owns the block on its stack, so the block must not be
  // touched after it.
  em_call_done(&block->head, 0);
  return 0;
}

// A report is the lightest call that needs the engine.
int32 need_engine() { return ecm_reporter_mobile_user_action_to_file(1, 2, nullptr, 0); }

class EngineStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    settings_initialize();
    // The network state belongs to the process, not to the fixture. Tests that wait for it to
    // leave NET_STATUS_NONE would pass at once if an earlier one had left it up.
    sd_uninit_network();
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_net_log.clear();
    }
    FakeEngine::install();
    EM_HOOKS hooks{};
    // The hook is the only sign a test gets that the scheduler ran; tick() waits on its counter.
    hooks.dt_scheduler = count_tick;
    em_set_hooks(&hooks);
  }
  void TearDown() override {
    // Comes first, so the hooks and the fake engine are still in place while the task manager
    // shuts down. The result is ignored because some tests have already made this call.
    ecm_uninit();
    em_set_hooks(nullptr);
    FakeEngine::remove();
    sd_uninit_network();
  }
  int32 init() { return ecm_init(dir_.path().c_str(), uint32(dir_.path().size())); }
  // Advances one scheduler period and waits until the loop has run the whole tick.
  void tick() {
    // Read before the clock moves. Read after it, the count could already include the new tick,
    // and the wait would then look for one that never comes.
    int before = g_ticks.load();
    clock_.advance(EM_SCHEDULER_PERIOD_MS);
    ASSERT_TRUE(lumeo_test::eventually([&] { return g_ticks.load() > before; }));
  }
  // As members, the clock and the folder are built before SetUp and destroyed after TearDown, so
  // they outlast the task manager at both ends.
  lumeo_test::VirtualClock clock_{5000000};
  TempDir dir_;
};

bool contains(const Calls &calls, const std::string &name) {
  for (const std::string &c : calls) {
    if (c == name) return true;
  }
  return false;
}

TEST_F(EngineStart, NoEngineBeforeTheFirstNeed) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
  // The status has left NET_STATUS_NONE by now, so a second bring-up is turned down.
  EXPECT_EQ(ecm_init_network(-1), -1);
  // With the network asked for and the scheduler running, ticks alone must not start the engine;
  // that takes a call that needs it.
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_FALSE(contains(FakeEngine::calls(), "init"));
  EXPECT_EQ(need_engine(), SUCCESS);
  EXPECT_EQ(FakeEngine::calls_of({"init"}), Calls{"init"});
  EXPECT_TRUE(FakeEngine::running());
  ASSERT_EQ(ecm_uninit(), SUCCESS);
  EXPECT_FALSE(FakeEngine::running());
}

TEST_F(EngineStart, NeedWithTheNetworkDownStartsOnTheTickAfterTheBringUp) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_set_network_cnt_notify_callback(on_network), SUCCESS);
  // The start is put off; the report meets an engine that is not started yet.
  FakeEngine::script("reporter_mobile_user_action_to_file", {-1});
  // Nothing has called ecm_init_network here, so this need also sets off the bring-up. The -1 is
  // the scripted answer of the report itself, not an error of the start.
  EXPECT_EQ(need_engine(), -1);
  EXPECT_FALSE(contains(FakeEngine::calls(), "init"));
  tick();
  EXPECT_EQ(FakeEngine::calls_of({"init"}), Calls{"init"});
  // The engine's start check stored the application's access point as -1.
  EXPECT_EQ(net_log(), std::vector<std::string>{"4294967295,0,1"});
  // A bring-up result is reported once: a further tick adds no second entry.
  tick();
  EXPECT_EQ(net_log().size(), 1u);
}

TEST_F(EngineStart, FailedBringUpIsReportedWithMinusOne) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_set_network_cnt_notify_callback(on_network), SUCCESS);
  ASSERT_EQ(ecm_init_network(7), SUCCESS);
  ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
  // A failed result arriving straight from the platform.
  NotifyBlock block{};
  block.result = 5;
  // The post blocks until deliver_result calls em_call_done, so the failed result is in place
  // before the tick that reports it.
  ASSERT_EQ(em_post_function(deliver_result, &block.head), 0);
  tick();
  // The raw 5 is not passed on: the callback gets -1, along with the access point 7 and type 0
  // that deliver_result handed in.
  EXPECT_EQ(net_log(), std::vector<std::string>{"7,-1,0"});
}

TEST_F(EngineStart, CriticalErrorsOnTheTick) {
  struct Case {
    int32 code;
    Calls expected;
  };
  // The first three codes stop the engine and leave it stopped. 5555 stands for the other codes,
  // after which the same tick stops the engine and starts it again.
  const Case cases[] = {
      {1726, {"uninit"}},
      {1727, {"uninit"}},
      {1728, {"uninit"}},
      {5555, {"uninit", "init"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    FakeEngine::install();
    ASSERT_EQ(init(), SUCCESS);
    ASSERT_EQ(ecm_init_network(-1), SUCCESS);
    tick();
    ASSERT_EQ(need_engine(), SUCCESS);
    // A restart is refused within a second of the last start. Without this step the 5555 case
    // would show "uninit" alone.
    clock_.advance(1000);
    tick();
    // Drops the calls of the first start, so the list below holds just the reaction to the error.
    FakeEngine::clear_calls();
    FakeEngine::set_critical_error(c.code);
    tick();
    EXPECT_EQ(FakeEngine::calls_of({"init", "uninit"}), c.expected);
    ASSERT_EQ(ecm_uninit(), SUCCESS);
    // TearDown runs only after the last case, so the network is reset here to let the next case's
    // ecm_init_network succeed.
    sd_uninit_network();
  }
}

TEST_F(EngineStart, DeadEngineThreadIsRestartedOnNextUse) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  clock_.advance(2000);
  FakeEngine::clear_calls();
  // The engine stops running without any critical error, so it is the next call, not the
  // scheduler, that has to notice.
  FakeEngine::set_running(false);
  EXPECT_EQ(ecm_set_max_tasks(4), SUCCESS);
  // The names only filter; the result is in call order. The dead engine is cleaned up first, then
  // the restart pushes the stored limit, and the last set_max_tasks is the caller's own.
  EXPECT_EQ(FakeEngine::calls_of({"init", "uninit", "set_max_tasks"}),
            (Calls{"uninit", "init", "set_max_tasks", "set_max_tasks"}));
}

TEST_F(EngineStart, SecondRestartWithinASecondIsRefused) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  clock_.advance(1000);
  tick();
  // This first restart is allowed, as more than a second has passed since the start. It also
  // begins a new gap.
  FakeEngine::set_critical_error(5555);
  tick();
  FakeEngine::clear_calls();
  // Within the second after that restart: refused, the engine stays stopped until next use.
  FakeEngine::set_critical_error(5555);
  FakeEngine::set_running(false);
  // The clock has not moved since that restart, so the gap is 0 ms: the engine is stopped and not
  // started. The setter still answers SUCCESS.
  EXPECT_EQ(ecm_set_max_task_connection(10), SUCCESS);
  EXPECT_EQ(FakeEngine::calls_of({"init", "uninit"}), Calls{"uninit"});
}

TEST_F(EngineStart, AlreadyRunningEngineIsRestartedOnce) {
  // The script holds one answer, so only the first init fails with 3672; the one after the uninit
  // succeeds and so does the need.
  FakeEngine::script("init", {3672});
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  EXPECT_EQ(FakeEngine::calls_of({"init", "uninit"}), (Calls{"init", "uninit", "init"}));
}

TEST_F(EngineStart, SettingsPushedAtStart) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_settings_set_int_item("system.download_piece_size", 4096), SUCCESS);
  ASSERT_EQ(ecm_settings_set_int_item("system.vod_buffer_size", 5120), SUCCESS);
  ASSERT_EQ(ecm_settings_set_int_item("system.vod_buffer_time", 9), SUCCESS);
  ASSERT_EQ(ecm_set_ui_version("2.1", 7, 8), SUCCESS);
  // This push answers with an error, yet need_engine below succeeds: unlike set_max_tasks, it does
  // not fail the start.
  FakeEngine::set_default("vod_set_buffer_time", 2058);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  EXPECT_EQ(FakeEngine::calls_of({"set_seed_switch_type", "set_max_tasks", "set_limit_speed",
                                  "set_max_task_connection", "vod_set_vod_buffer_size", "vod_set_buffer_time",
                                  "reporter_set_version", "reporter_new_install"}),
            (Calls{"set_seed_switch_type", "set_max_tasks", "set_limit_speed", "set_max_task_connection",
                   "vod_set_vod_buffer_size", "vod_set_buffer_time", "reporter_set_version",
                   "reporter_new_install"}));
  // The test never sets this item. The 256 was stored by the start, since a missing item would
  // leave the 0 given here as the default.
  int32 range = 0;
  settings_get_int_item("system.max_cmwap_range", &range);
  EXPECT_EQ(range, 256);
  char text[256] = "";
  settings_get_str_item("system.ui_version", text);
  EXPECT_STREQ(text, "2.1");
  int32 product = 0;
  settings_get_int_item("system.ui_product", &product);
  EXPECT_EQ(product, 7);
}

TEST_F(EngineStart, MaxTasksErrorFailsTheStart) {
  FakeEngine::script("set_max_tasks", {4444});
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  // The error of the push becomes the answer of the call that needed the engine, and that call is
  // not carried out.
  EXPECT_EQ(need_engine(), 4444);
  EXPECT_FALSE(contains(FakeEngine::calls(), "reporter_mobile_user_action_to_file"));
}

TEST_F(EngineStart, UiVersionWhileRunningKeepsProductApart) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  ASSERT_EQ(ecm_set_ui_version("3.0", 42, 1), SUCCESS);
  char text[256] = "";
  settings_get_str_item("system.ui_version", text);
  EXPECT_STREQ(text, "3.0");
  int32 product = 0;
  settings_get_int_item("system.ui_product", &product);
  EXPECT_EQ(product, 42);
  // Counted from the start of the engine on: the start and the setter together make exactly one
  // such call.
  EXPECT_EQ(FakeEngine::calls_of({"reporter_new_install"}), Calls{"reporter_new_install"});
}

TEST_F(EngineStart, SetterChecks) {
  // The value 3 is a valid one; the refusal comes from calling before ecm_init.
  EXPECT_EQ(ecm_set_max_tasks(3), -1);
  ASSERT_EQ(init(), SUCCESS);
  EXPECT_EQ(ecm_set_max_tasks(0), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_set_max_tasks(16), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_set_max_task_connection(201), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_set_download_limit_speed(0), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_set_ui_version("", 1, 1), INVALID_ARGUMENT);
  EXPECT_EQ(ecm_set_network_cnt_notify_callback(nullptr), INVALID_ARGUMENT);
  std::string missing = dir_.path() + "/none";
  // A folder that does not exist is refused, while an existing one is stored as given and can be
  // read back.
  EXPECT_EQ(ecm_set_download_path(missing.c_str(), uint32(missing.size())), 102438);
  EXPECT_EQ(ecm_set_download_path(dir_.path().c_str(), uint32(dir_.path().size())), SUCCESS);
  char path[256] = "";
  EXPECT_EQ(ecm_settings_get_str_item("system.download_path", path), SUCCESS);
  EXPECT_EQ(std::string(path), dir_.path());
}

// Values the non-waiting setters hand over are always whole ones that were set, never zeros.
TEST_F(EngineStart, NonWaitingSettersKeepWholeValues) {
  ASSERT_EQ(init(), SUCCESS);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // Thread t sets speed 100 + t and mode 1 + t, so speeds run from 100 to 103 and modes from
        // 1 to 4. The ranges do not meet, so a value landing in the wrong item would show.
        ecm_set_download_limit_speed(100 + t);
        ecm_set_default_encoding_mode(1 + t);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  // Zero lies outside both ranges, so a set that never arrived fails the checks below.
  int32 speed = 0, mode = 0;
  ASSERT_EQ(ecm_settings_get_int_item("system.download_limit_speed", &speed), SUCCESS);
  ASSERT_EQ(ecm_settings_get_int_item("system.encoding_mode", &mode), SUCCESS);
  EXPECT_GE(speed, 100);
  EXPECT_LE(speed, 103);
  EXPECT_GE(mode, 1);
  EXPECT_LE(mode, 4);
}

}  // namespace

namespace {

TEST_F(EngineStart, BringUpWaitsASecondAfterARecentTakeDown) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  ASSERT_EQ(sd_get_network_status(), NET_STATUS_CONNECTED);
  // 1727 takes the network down and stops the waiting tasks.
  FakeEngine::set_critical_error(1727);
  tick();
  ASSERT_EQ(sd_get_network_status(), NET_STATUS_NONE);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  // The request was accepted but only put off: the status stays NET_STATUS_NONE until the delay
  // has passed.
  EXPECT_EQ(sd_get_network_status(), NET_STATUS_NONE);
  clock_.advance(EM_NET_RETRY_DELAY_MS);
  // The wheel may round the delay up to its next slot.
  EXPECT_TRUE(lumeo_test::eventually([this] {
    if (sd_get_network_status() != NET_STATUS_NONE) return true;
    // Virtual time does not pass by itself, so each unsuccessful look moves it on by 10 ms.
    clock_.advance(10);
    return false;
  }));
}

// The gap between two starts is measured across the millisecond clock's wrap.
TEST_F(EngineStart, RestartAcrossTheClockWrap) {
  // This is 4096 ms before the wrap. The first tick and the advance below add up to 0x2000, which
  // brings the clock to 0x1000, a smaller number than the start time. Only an unsigned difference
  // still gives the true gap.
  clock_.set(0xFFFFF000u);
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  // Past the wrap by more than a second since the start.
  clock_.advance(0x2000 - EM_SCHEDULER_PERIOD_MS);
  tick();
  FakeEngine::clear_calls();
  FakeEngine::set_critical_error(5555);
  tick();
  EXPECT_EQ(FakeEngine::calls_of({"init", "uninit"}), (Calls{"uninit", "init"}));
}

}  // namespace

namespace {

TEST_F(EngineStart, NetTypeChangeResetsTheEncapsulationTest) {
  ASSERT_EQ(init(), SUCCESS);
  ASSERT_EQ(ecm_init_network(-1), SUCCESS);
  tick();
  ASSERT_EQ(need_engine(), SUCCESS);
  // Both counters and the local address get non-zero values first, so that their reset to 0 can be
  // seen.
  settings_set_int_item("p2p.http_encap_state", 5);
  settings_set_int_item("p2p.http_encap_test_count", 6);
  sd_set_local_ip(0x0100007F);
  // Picks whichever type is not the current one, so the call is a real change on any machine.
  uint32 other = sd_get_net_type() == NET_TYPE_WIFI ? NET_TYPE_CELLULAR : NET_TYPE_WIFI;
  ASSERT_EQ(ecm_set_net_type(other), SUCCESS);
  // A blocking call queued behind the hand-over runs after it.
  ASSERT_EQ(ecm_set_max_tasks(3), SUCCESS);
  EXPECT_EQ(sd_get_net_type(), other);
  // Preset to -1, because a missing item would hand the preset back and a 0 here could hide that.
  int32 state = -1, count = -1;
  settings_get_int_item("p2p.http_encap_state", &state);
  settings_get_int_item("p2p.http_encap_test_count", &count);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sd_get_local_ip(), 0u);
}

}  // namespace

}  // namespace em_engine_threaded_test
