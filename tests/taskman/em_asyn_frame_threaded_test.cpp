// The task manager's loop on its real thread with the clock in virtual time: timers and their
// cancellation, the clock's wrap and steps back, the hand-over nodes, blocking calls, and a loop
// that dies while callers wait; and in real time an idle loop's sleeps and a stop that wakes one.
#include "taskman/runtime/em_asyn_frame.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform_start.h"
#include "support/loop_runner.h"
#include "support/virtual_clock.h"
#include "taskman/runtime/em_errcode.h"

// Its own namespace: the tests of a folder are compiled together.
namespace em_asyn_frame_threaded_test {

namespace {

using lumeo_test::eventually;

struct Call {
  int32 errcode;
  uint32 elapsed;
  uint32 id;
};

std::mutex g_lock;
std::vector<Call> g_calls;

int32 record(const MSG_INFO *, int32 errcode, int16, uint32 elapsed, uint32 msgid) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.push_back({errcode, elapsed, msgid});
  return 0;
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls;
}

struct FnBlock {
  EM_CALL_BLOCK head;
  const std::function<int32()> *fn;
};

int32 run_fn(void *arg) {
  FnBlock *block = static_cast<FnBlock *>(arg);
  em_call_done(&block->head, (*block->fn)());
  return 0;
}

// Runs fn on the loop thread; its answer is the blocking call's result.
int32 on_loop(const std::function<int32()> &fn) {
  FnBlock block{};
  block.fn = &fn;
  return em_post_function(run_fn, &block.head);
}

class EmLoopBase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
  }
  void TearDown() override { em_stop_asyn_frame(); }
  void start() { ASSERT_EQ(em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr), SUCCESS); }
  uint32 start_timer(int16 count, uint32 timeout) {
    uint32 id = 0;
    EXPECT_EQ(on_loop([&] { return em_start_timer(record, count, timeout, 7, nullptr, &id); }), SUCCESS);
    // The call returns before the loop takes the timer in; the clock must not move before that.
    settle();
    return id;
  }
  // Two round trips through the loop: what fell due is usually handled by then; tests wait for
  // calls they expect and use this only before checking that nothing more came.
  void settle() {
    on_loop([] { return 0; });
    on_loop([] { return 0; });
  }
};

class EmLoop : public EmLoopBase {
 protected:
  lumeo_test::VirtualClock clock_{5000000};
};

TEST_F(EmLoop, TimerScripts) {
  struct Case {
    const char *name;
    int16 count;
    uint32 timeout;
    std::vector<size_t> calls_after_each_second;
    bool cancel_at_end;
    std::vector<int32> expected;  // errcodes in order
  };
  const Case cases[] = {
      {"repeating, then cancelled", -1, 1000, {1, 2, 3}, true, {-1, -1, -1, -2}},
      {"once", 1, 1000, {1, 1, 1}, false, {-1}},
      {"twice", 2, 1000, {1, 2, 2}, false, {-1, -1}},
      {"time-out 0", -1, 0, {1}, false, {-1}},
      {"count 0 never runs", 0, 1000, {0, 0}, false, {}},
      {"cancel before due", 1, 5000, {0, 0}, true, {-2}},
  };
  start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_calls.clear();
    }
    uint32 id = start_timer(c.count, c.timeout);
    for (size_t want : c.calls_after_each_second) {
      clock_.advance(1000);
      ASSERT_TRUE(eventually([&] { return calls().size() >= want; }));
      settle();
      ASSERT_EQ(calls().size(), want);
    }
    if (c.cancel_at_end) {
      EXPECT_EQ(on_loop([&] { return em_cancel_timer(id); }), SUCCESS);
      ASSERT_TRUE(eventually([&] { return calls().size() >= c.expected.size(); }));
    }
    clock_.advance(10000);
    settle();
    std::vector<Call> got = calls();
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].errcode, c.expected[i]) << i;
      EXPECT_EQ(got[i].id, id);
      if (got[i].errcode == -1) {
        EXPECT_EQ(got[i].elapsed, c.timeout);
      }
    }
  }
}

TEST_F(EmLoop, PostChecksAndIds) {
  start();
  EXPECT_EQ(em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr), ASYN_FRAME_RUNNING);
  EXPECT_EQ(on_loop([] { return em_start_timer(nullptr, 1, 10, 0, nullptr, nullptr); }), BAD_MSG_PARAM);
  EXPECT_EQ(on_loop([] {
              MSG_INFO info{};
              info._device_type = 0x200;
              info._operation_type = 0x401;
              return em_post_message(&info, record, 1, 10, nullptr);
            }),
            BAD_MSG);
  EXPECT_EQ(em_post_message_from_other_thread(nullptr, nullptr), BAD_MSG_PARAM);
  // Unknown ids are ignored.
  EXPECT_EQ(on_loop([] { return em_cancel_timer(123456); }), SUCCESS);
  _em_set_last_msgid(0xFFFFFFFFu);
  uint32 id = start_timer(1, 0);
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(eventually([] { return calls().size() == 1; }));
}

TEST_F(EmLoop, PeriodKeptAcrossClockWrap) {
  clock_.set(0xFFFFF000u);
  start();
  start_timer(-1, 1000);
  for (int s = 1; s <= 8; ++s) {
    clock_.advance(1000);
    ASSERT_TRUE(eventually([&] { return calls().size() >= size_t(s); })) << s;
    settle();
    EXPECT_EQ(calls().size(), size_t(s));
  }
}

TEST_F(EmLoop, ClockSteppedBackAddsNoTicks) {
  start();
  start_timer(1, 1000);
  clock_.advance(500);
  settle();
  clock_.set(5000000 + 500 - 5000);
  settle();
  clock_.advance(5000);  // back where it was
  settle();
  EXPECT_EQ(calls().size(), 0u);
  clock_.advance(499);
  settle();
  EXPECT_EQ(calls().size(), 0u);
  clock_.advance(1);
  ASSERT_TRUE(eventually([] { return calls().size() == 1; }));
}

TEST_F(EmLoop, StopWithTimerArmedRunsUninitOnceAndNoCallback) {
  static std::atomic<int> uninits{0};
  static std::atomic<bool> on_loop_thread{false};
  uninits = 0;
  ASSERT_EQ(em_start_asyn_frame(
                nullptr, nullptr,
                [](void *) {
                  ++uninits;
                  on_loop_thread = on_loop([] { return 0; }) == EM_CALL_IN_FLIGHT;
                },
                nullptr),
            SUCCESS);
  start_timer(-1, 1000);
  em_stop_asyn_frame();
  clock_.advance(5000);
  EXPECT_EQ(uninits.load(), 1);
  EXPECT_TRUE(on_loop_thread.load());
  EXPECT_TRUE(calls().empty());
}

TEST_F(EmLoop, FailingInitIsTheStartResultAndANewStartWorks) {
  EXPECT_EQ(em_start_asyn_frame([](void *) { return int32(4242); }, nullptr, nullptr, nullptr), 4242);
  EXPECT_EQ(em_get_critical_error(), 4242);
  EXPECT_EQ(on_loop([] { return 0; }), 4242);
  start();
  EXPECT_EQ(em_get_critical_error(), 0);
  EXPECT_EQ(on_loop([] { return 5; }), 5);
}

struct Held {
  std::promise<void> entered;
  std::shared_future<void> release;
};

int32 hold(void *arg) {
  Held *h = static_cast<Held *>(arg);
  h->entered.set_value();
  h->release.wait();
  return 0;
}

std::mutex g_order_lock;
std::vector<intptr_t> g_order;

int32 note_order(void *arg) {
  std::lock_guard<std::mutex> guard(g_order_lock);
  g_order.push_back(reinterpret_cast<intptr_t>(arg));
  return 0;
}

TEST_F(EmLoop, SixteenPostsWhileHeldThenASeventeenthWaitsForANode) {
  start();
  g_order.clear();
  std::promise<void> release;
  Held held{{}, release.get_future().share()};
  std::future<void> entered = held.entered.get_future();
  ASSERT_EQ(em_post_function_unlock(hold, &held), SUCCESS);
  entered.wait();
  for (intptr_t i = 0; i < EM_THREAD_MSG_SLOTS; ++i) {
    ASSERT_EQ(em_post_message_from_other_thread(note_order, reinterpret_cast<void *>(i)), SUCCESS);
  }
  std::atomic<bool> seventeenth_done{false};
  std::thread late([&] {
    EXPECT_EQ(em_post_message_from_other_thread(note_order, reinterpret_cast<void *>(16)), SUCCESS);
    seventeenth_done = true;
  });
  EXPECT_FALSE(seventeenth_done.load());
  release.set_value();
  late.join();
  settle();
  std::lock_guard<std::mutex> guard(g_order_lock);
  ASSERT_EQ(g_order.size(), 17u);
  for (intptr_t i = 0; i < 17; ++i) EXPECT_EQ(g_order[size_t(i)], i);
}

TEST_F(EmLoop, BlockingCallsFromTwoThreadsNeverOverlap) {
  start();
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto worker = [&](int base) {
    for (int i = 0; i < 300; ++i) {
      int32 want = base + i;
      int32 got = on_loop([&] {
        if (inside.fetch_add(1) != 0) ++overlaps;
        inside.fetch_sub(1);
        return want;
      });
      EXPECT_EQ(got, want);
    }
  };
  std::thread a(worker, 1000), b(worker, 5000);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(on_loop([] { return on_loop([] { return 1; }); }), EM_CALL_IN_FLIGHT);
  EXPECT_EQ(on_loop([] {
              // A full pool cannot drain while the loop thread waits for a node.
              for (int i = 0; i < EM_THREAD_MSG_SLOTS; ++i) em_post_message_from_other_thread(note_order, nullptr);
              return em_post_message_from_other_thread(note_order, nullptr);
            }),
            QUEUE_FULL);
}

TEST_F(EmLoop, LoopDyingWhileACallerWaitsAnswersEveryone) {
  start();
  std::promise<void> release;
  Held held{{}, release.get_future().share()};
  std::future<void> entered = held.entered.get_future();
  ASSERT_EQ(em_post_function_unlock(hold, &held), SUCCESS);
  entered.wait();
  std::atomic<bool> ran{false};
  std::future<int32> caller = std::async(std::launch::async, [&] {
    return on_loop([&] {
      ran = true;
      return 0;
    });
  });
  _em_fail_next_pass(777);
  release.set_value();
  EXPECT_EQ(caller.get(), 777);
  EXPECT_FALSE(ran.load());
  ASSERT_TRUE(eventually([] { return em_is_asyn_frame_alive() == 0; }));
  EXPECT_EQ(em_post_message_from_other_thread(note_order, nullptr), 777);
  EXPECT_EQ(on_loop([] { return 0; }), 777);
  em_stop_asyn_frame();
  start();
  EXPECT_EQ(on_loop([] { return 9; }), 9);
}

// Steps asked for by wakes, in the order they ran: 'a' and 'b', and 'c', which asks for itself
// once more from within its first run.
std::vector<char> g_steps;
void step_a() { g_steps.push_back('a'); }
void step_b() { g_steps.push_back('b'); }
EM_WAKER g_wake_a{step_a, FALSE, nullptr};
EM_WAKER g_wake_b{step_b, FALSE, nullptr};
void step_c();
EM_WAKER g_wake_c{step_c, FALSE, nullptr};
void step_c() {
  g_steps.push_back('c');
  if (std::count(g_steps.begin(), g_steps.end(), 'c') == 1) em_wake(&g_wake_c);
}

std::vector<char> steps_seen() {
  std::vector<char> out;
  on_loop([&] {
    out = g_steps;
    return 0;
  });
  return out;
}

// The clock stands still throughout, so no timer could run a step: each ran because it was asked.
TEST_F(EmLoop, WakesRunTheirStepsAtOnceOnceEachAndInTheOrderAsked) {
  EXPECT_NE(em_wake(&g_wake_a), SUCCESS);
  start();
  on_loop([] {
    g_steps.clear();
    return 0;
  });
  std::thread([] {
    EXPECT_EQ(em_wake(&g_wake_b), SUCCESS);
    EXPECT_EQ(em_wake(&g_wake_a), SUCCESS);
  }).join();
  ASSERT_TRUE(eventually([] { return steps_seen().size() == 2; }));
  EXPECT_EQ(steps_seen(), (std::vector<char>{'b', 'a'}));

  // Wakes that come while the loop is busy are one run of their step.
  std::promise<void> release;
  Held held{{}, release.get_future().share()};
  std::future<void> entered = held.entered.get_future();
  ASSERT_EQ(em_post_function_unlock(hold, &held), SUCCESS);
  entered.wait();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(em_wake(&g_wake_a), SUCCESS);
  EXPECT_EQ(em_wake(&g_wake_b), SUCCESS);
  release.set_value();
  ASSERT_TRUE(eventually([] { return steps_seen().size() >= 4; }));
  settle();
  EXPECT_EQ(steps_seen(), (std::vector<char>{'b', 'a', 'a', 'b'}));

  // A step that asks for itself runs once more, and no more.
  EXPECT_EQ(em_wake(&g_wake_c), SUCCESS);
  ASSERT_TRUE(eventually([] { return steps_seen().size() >= 6; }));
  settle();
  EXPECT_EQ(steps_seen(), (std::vector<char>{'b', 'a', 'a', 'b', 'c', 'c'}));

  // A stopped loop refuses wakes; a new start takes them again.
  em_stop_asyn_frame();
  EXPECT_NE(em_wake(&g_wake_a), SUCCESS);
  start();
  EXPECT_EQ(em_wake(&g_wake_a), SUCCESS);
  ASSERT_TRUE(eventually([] { return steps_seen().size() == 7; }));
}

// The real clock. A thread's voluntary switches count its sleeps.
class EmLoopIdle : public EmLoopBase {
 protected:
  void SetUp() override {
    EmLoopBase::SetUp();
    start();
    on_loop([this] {
      tid_ = static_cast<pid_t>(syscall(SYS_gettid));
      return 0;
    });
  }
  void TearDown() override {
    _em_set_longest_wait_ms(0);
    EmLoopBase::TearDown();
  }
  std::string task_file(const char *name) const {
    return "/proc/self/task/" + std::to_string(tid_) + "/" + name;
  }
  long sleeps() const {
    std::ifstream in(task_file("status"));
    for (std::string key; in >> key;) {
      long value = 0;
      if (key == "voluntary_ctxt_switches:" && in >> value) return value;
    }
    ADD_FAILURE() << "no voluntary_ctxt_switches for the loop thread";
    return 0;
  }
  bool asleep() const {
    std::ifstream in(task_file("stat"));
    std::string line;
    std::getline(in, line);
    // The state follows the name's closing parenthesis.
    const size_t at = line.rfind(')');
    return at != std::string::npos && at + 2 < line.size() && line[at + 2] == 'S';
  }
  pid_t tid_ = 0;
};

// Looking every tick would be thirty sleeps; a slow machine only makes fewer.
TEST_F(EmLoopIdle, SleepsUntilItsTimerIsDue) {
  ASSERT_NE(tid_, 0);
  const long before = sleeps();
  ASSERT_EQ(on_loop([] { return em_start_timer(record, 1, 300, 7, nullptr, nullptr); }), SUCCESS);
  ASSERT_TRUE(eventually([] { return calls().size() == 1; }));
  EXPECT_LE(sleeps() - before, 8);
}

// A sleep longer than a hung test's bound: only the stop's own wake-up lets the stop return.
TEST_F(EmLoopIdle, AStopWakesALoopThatSleepsLong) {
  ASSERT_NE(tid_, 0);
  _em_set_longest_wait_ms(600000);
  const long before = sleeps();
  on_loop([] { return 0; });
  ASSERT_TRUE(eventually([&] { return sleeps() != before && asleep(); }));
  em_stop_asyn_frame();
  EXPECT_EQ(em_is_asyn_frame_alive(), 0);
}

}  // namespace

}  // namespace em_asyn_frame_threaded_test
