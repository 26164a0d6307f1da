// Platform start and stop, and the owner's side of the thread stop protocol in virtual time.
#include "platform/platform_start.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/mem/mempool.h"
#include "platform/select/notice.h"
#include "platform/mem/sd_crosslink.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/mem/sd_queue.h"
#include "platform/mem/sd_set.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "support/process.h"
#include "support/virtual_clock.h"

namespace {

TEST(PlatformStart, InitTwiceChangesNothingAndUninitIsSafeAnyTime) {
  EXPECT_EQ(SUCCESS, ec_os_uninit());  // never brought up
  EXPECT_FALSE(ec_os_is_initialized());
  EXPECT_EQ(nullptr, g_mpool);

  ASSERT_EQ(SUCCESS, ec_os_init("/tmp/log.conf"));
  EXPECT_TRUE(ec_os_is_initialized());
  // Kept to compare after the second init: a second pool built beside this one would show up as a
  // different address.
  MPOOL *pool = g_mpool;
  EXPECT_NE(nullptr, pool);
  EXPECT_EQ(SUCCESS, ec_os_init("/tmp/log.conf"));
  EXPECT_EQ(pool, g_mpool);

  EXPECT_EQ(SUCCESS, ec_os_uninit());
  EXPECT_FALSE(ec_os_is_initialized());
  EXPECT_EQ(nullptr, g_mpool);
  // Uninit must also succeed when the platform is already down, not just before the first init.
  EXPECT_EQ(SUCCESS, ec_os_uninit());
}

// The file-creation mask is process-wide, so each case runs in a child.
TEST(PlatformStart, InitSetsTheCreationMaskOnce) {
  struct {
    const char *name;
    int inits_before;  // ec_os_init calls before the mask is spoiled
    mode_t expect;
  } cases[] = {{"first init sets 002", 0, 002}, {"a later init leaves the mask", 1, 0777}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = lumeo_test::fork_alone();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < c.inits_before; ++i) ec_os_init(nullptr);
      umask(0777);
      if (ec_os_init(nullptr) != SUCCESS) _exit(2);
      // umask can only be read by setting it, so umask(0) returns the mask the last init left:
      // 0777 becomes 002 in the first case and stays 0777 in the second. The exit code carries the
      // verdict to the parent, 0 for a match, 1 for a wrong mask, 2 for a failed init, and _exit
      // skips the exit handlers copied from the parent.
      _exit(umask(0) == c.expect ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

int32 g_event_step_result = SUCCESS;
int32 g_event_step_calls = 0;
int32 fake_event_step(void) {
  ++g_event_step_calls;
  return g_event_step_result;
}

// A failed start keeps the steps that succeeded; the next start finishes without redoing them.
TEST(PlatformStart, EventModuleFailureKeepsPoolAndSlabs) {
  ec_os_set_event_module_init(fake_event_step);
  struct {
    int32 step_result;
    // SD_ERR_CATCH_ALL from the step is expected back as -1, OUT_OF_MEMORY as itself.
    int32 expect;
  } cases[] = {{SD_ERR_CATCH_ALL, -1}, {OUT_OF_MEMORY, OUT_OF_MEMORY}};
  // Copies the current addresses of the pool and slabs, so two snapshots are equal only if nothing
  // was rebuilt or freed between them.
  auto parts = [] {
    return std::vector<const void *>{g_mpool,    gp_queueslab, gp_listslab,
                                     gp_setslab, gp_pairslab,  gp_crosslinkslab};
  };
  std::vector<const void *> up;
  for (auto &c : cases) {
    g_event_step_result = c.step_result;
    EXPECT_EQ(c.expect, ec_os_init("/tmp/log.conf"));
    EXPECT_FALSE(ec_os_is_initialized());
    // Filled on the first failed start only; the second failure and the final good start are
    // compared with that same snapshot.
    if (up.empty()) up = parts();
    for (const void *p : up) EXPECT_NE(nullptr, p);
    EXPECT_EQ(up, parts());
  }
  // Without the step the start can finish, and the call count stays at 2, one for each failed
  // start.
  ec_os_set_event_module_init(nullptr);
  ASSERT_EQ(SUCCESS, ec_os_init("/tmp/log.conf"));
  EXPECT_TRUE(ec_os_is_initialized());
  EXPECT_EQ(up, parts());
  EXPECT_EQ(2, g_event_step_calls);
  EXPECT_EQ(SUCCESS, ec_os_uninit());
  for (const void *p : parts()) EXPECT_EQ(nullptr, p);
}

// A scripted thread seen only through its state word: each sleep advances the virtual clock and
// plays the thread's progress for that round.
struct Script {
  THREAD_STATE *state;
  uint32 stop_at;    // round after which the thread moves to 3 (0: never)
  uint32 finish_at;  // round after which it moves to 4 (0: never)
  uint32 rounds;
};
// The sleep hook receives only the milliseconds, so it finds its script here. It points at a local
// of the running case, so the hook must be removed before that case ends.
Script *g_script = nullptr;

void scripted_sleep(uint32 ms) {
  Script &s = *g_script;
  // Counted before the comparisons, so the first sleep is round 1 and a 0 in stop_at or finish_at
  // never matches.
  ++s.rounds;
  sd_clock_advance(ms);
  if (s.rounds == s.stop_at) s.state->store(THREAD_STATE_STOPPING);
  if (s.rounds == s.finish_at) s.state->store(THREAD_STATE_FINISHED);
}

TEST(ThreadStop, WaitThreadRoundsAndPokes) {
  struct {
    const char *name;
    int32 start;
    bool with_notice;
    uint32 stop_at, finish_at;
    // Sleeps of 20 ms each; a thread that never finishes is given up after 500, or 10,000 ms. With
    // stop_at 5 and finish_at 10, a poke comes before each of sleeps 1 to 5, then the state is
    // STOPPING and sleeps 6 to 10 pass without one.
    uint32 expect_rounds;
    int expect_pokes;
  } cases[] = {
      {"already finished", THREAD_STATE_FINISHED, true, 0, 0, 0, 0},
      {"finishes after its stop", THREAD_STATE_STOP_REQUESTED, true, 0, 7, 7, 7},
      {"pokes only while stop is requested", THREAD_STATE_STOP_REQUESTED, true, 5, 10, 10, 5},
      {"never finishes", THREAD_STATE_STOP_REQUESTED, true, 0, 0, 500, 500},
      {"never finishes, no notice", THREAD_STATE_STOP_REQUESTED, false, 0, 0, 500, 0},
      {"never asked to stop", THREAD_STATE_RUNNING, true, 0, 0, 500, 0},
      {"stopping but stuck", THREAD_STATE_STOPPING, true, 0, 0, 500, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    int32 w = 0, r = 0;
    ASSERT_EQ(SUCCESS, create_notice_handle(&w, &r));
    THREAD_STATE state{c.start};
    Script script{&state, c.stop_at, c.finish_at, 0};
    lumeo_test::VirtualClock clock(5000);
    g_script = &script;
    sd_set_sleep_hook(scripted_sleep);
    // A write end of 0 means there is no notice to poke. SUCCESS is expected even when the wait
    // gives up, so only the state word tells whether the thread finished.
    EXPECT_EQ(SUCCESS, wait_thread(&state, c.with_notice ? w : 0));
    sd_set_sleep_hook(nullptr);
    EXPECT_EQ(c.expect_rounds, script.rounds);
    uint32 now = 0;
    sd_time_ms(&now);
    EXPECT_EQ(5000 + c.expect_rounds * 20, now);
    // Nobody reads the pipe, so its unread bytes count the pokes, one byte each. Starting at -1
    // makes a failed ioctl fail the check even where 0 is expected.
    int pokes = -1;
    ioctl(r, FIONREAD, &pokes);
    EXPECT_EQ(c.expect_pokes, pokes);
    destory_notice_handle(w, r);
  }
}

TEST(ThreadStop, FinishedThreadIsTheLastState) {
  THREAD_STATE state{THREAD_STATE_STOPPING};
  EXPECT_EQ(SUCCESS, finished_thread(&state));
  EXPECT_EQ(THREAD_STATE_FINISHED, state.load());
}

TEST(PlatformLog, LogCallsDoNothing) {
  // Neither a path that does not exist nor a null one makes the call fail.
  EXPECT_EQ(SUCCESS, sd_log_init("/nonexistent/dir/log.conf"));
  EXPECT_EQ(SUCCESS, sd_log_init(nullptr));
  EXPECT_EQ(SUCCESS, sd_log_uninit());
}

}  // namespace
