/*
 * Checks when the dispatcher runs its rounds: at start, at each interval, on an immediate request
 * and after a per-pipe dispatch. The dispatcher lives on an engine loop thread, so the tests reach
 * it through loop_.run, move time by hand with the virtual clock, and count rounds by the pipe
 * creations the doubles record. Each test first asserts start_result, since the set-up itself runs
 * on the loop.
 */
#include <gtest/gtest.h>

#include <memory>

#include "support/dispatch_doubles.h"
#include "engine/dispatch/dispatcher.h"
#include "support/engine_loop.h"
#include "support/engine_start.h"
#include "support/loop_runner.h"
#include "support/virtual_clock.h"

namespace {

using ds_test::Manager;
using ds_test::record;

class DispatcherTimerTest : public ::testing::Test {
 protected:
  DispatcherTimerTest()
      : src_(), mgr_(), loop_(
            [this] {
              ASSERT_EQ(SUCCESS, lumeo_test::start_engine_modules("data_manager"));
              ds_test::install();
              build_globla_pipe_function_table();
              src_ = std::make_unique<ds_test::Source>();
              mgr_ = std::make_unique<Manager>();
              src_->file_size = 100ull * DEFAULT_DATA_UNIT_SIZE;
              ds_test::add(&src_->uncomplete, 0, 100);
              table_ = src_->table();
              ds_init_dispatcher(&ds_, &table_, mgr_->cm());
            },
            [this] {
              // Undone in reverse: the dispatcher goes first, while the table and manager it was
              // given at set-up still exist.
              ds_unit_dispatcher(&ds_);
              mgr_.reset();
              src_.reset();
              engine_links_reset();
              lumeo_test::stop_engine_modules("data_manager");
            }) {}

  // Reads the counter on the loop thread, so the read cannot race with a round in progress.
  int rounds() {
    int n = 0;
    loop_.run([&] { n = record().create_pipes; });
    return n;
  }
  // Lets the loop come round twice, so a timer that is due has fired.
  void settle() {
    loop_.run([] {});
    loop_.run([] {});
  }
  // Accepts more than n rounds, so tests that need an exact count call settle and compare
  // afterwards.
  bool rounds_reach(int n) {
    return lumeo_test::eventually([&] { return rounds() >= n; });
  }

  lumeo_test::VirtualClock clock_{5000000};
  std::unique_ptr<ds_test::Source> src_;
  std::unique_ptr<Manager> mgr_;
  DS_DATA_SOURCE table_{};
  DISPATCHER ds_{};
  // Last: its set-up fills the members above on the loop thread.
  lumeo_test::EngineLoop loop_;
};

TEST_F(DispatcherTimerTest, StartDispatchesAtOnceThenEveryInterval) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  loop_.run([&] { ds_start_dispatcher(&ds_); });
  EXPECT_EQ(1, rounds());
  // 1900 falls 100 short of the 2000 interval, so the count must stay at 1 until the next advance
  // completes it.
  clock_.advance(1900);
  settle();
  EXPECT_EQ(1, rounds());
  clock_.advance(100);
  ASSERT_TRUE(rounds_reach(2));
  clock_.advance(2000);
  ASSERT_TRUE(rounds_reach(3));
  settle();
  EXPECT_EQ(3, rounds());
  loop_.run([&] { ds_stop_dispatcher(&ds_); });
}

TEST_F(DispatcherTimerTest, TwoImmediateRequestsMakeOneRound) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  loop_.run([&] {
    ds_start_dispatcher_immediate(&ds_);
    ds_start_dispatcher_immediate(&ds_);
  });
  ASSERT_TRUE(rounds_reach(1));
  settle();
  EXPECT_EQ(1, rounds());
  loop_.run([&] { EXPECT_EQ(0u, ds_._immediate_timer_id); });
  // The mark is cleared: a later request makes a round again.
  loop_.run([&] { ds_start_dispatcher_immediate(&ds_); });
  ASSERT_TRUE(rounds_reach(2));
}

TEST_F(DispatcherTimerTest, StopCancelsBothTimers) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  loop_.run([&] {
    ds_start_dispatcher(&ds_);
    ds_start_dispatcher_immediate(&ds_);
    ds_stop_dispatcher(&ds_);
  });
  // Five intervals pass, yet the count stays at 1: the round ds_start_dispatcher made before the
  // stop.
  clock_.advance(10000);
  settle();
  EXPECT_EQ(1, rounds());
}

// Each pass sets just one of the two answers to 1, so either source alone must trigger the round;
// expect ends at 2.
TEST_F(DispatcherTimerTest, AnswerOfOneFromThePerPipeRoundStartsAnImmediateRound) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  int expect = 0;
  for (bool priority : {true, false}) {
    loop_.run([&] {
      src_->priority_answer = priority ? 1 : 0;
      src_->uncomplete_answer = priority ? 0 : 1;
      // Any nonzero head would do: it lets the check for 0 below prove a reset.
      ds_._head_unit = 7;
      ds_test::Pipe &p = mgr_->idle(100);
      ds_dispatch_at_pipe(&ds_, &p.dp);
      // The head was reset first, so the per-pipe round handed it out again.
      EXPECT_EQ(0, ds_._head_unit);
    });
    ASSERT_TRUE(rounds_reach(++expect)) << priority;
  }
  settle();
  EXPECT_EQ(expect, rounds());
}

}  // namespace
