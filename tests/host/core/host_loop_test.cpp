// The host loop in virtual time: the order of a pass, repeating timers and their stalls,
// notification coalescing and observers changing during a post.
#include "host/core/host_loop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/core/host_notify.h"
#include "platform/sd_errcode.h"
#include "support/host_loop_fixture.h"

namespace {

// Order is what most tests here check: the callbacks below append a word as they run, and a test
// compares the whole vector at once. LogScope empties it at the start of a test; a test that looks
// at several passes clears it between them.
std::vector<std::string> g_log;

void log_note(void *, const HOST_NOTE *note) { g_log.push_back(note->name); }
void log_timer(HOST_TIMER *, void *, void *user) { g_log.push_back(static_cast<const char *>(user)); }
// The argument becomes a std::string, so it must point to a C string whenever the closure really
// runs. The null one in BadInputsAnswerClearly goes with a post that has to be refused.
void log_closure(void *arg) { g_log.push_back(static_cast<const char *>(arg)); }
void log_input(void *) { g_log.push_back("input"); }
void log_display(void *) { g_log.push_back("display"); }

// Listens to every note while it lives: the null name and null sender filter nothing. The address
// of its own member serves as the observer's identity, and the destructor unregisters by that same
// address, so no observer stays behind for a later test that counts them.
struct LogScope {
  int observer = 0;
  LogScope() {
    g_log.clear();
    host_nc_add_observer(&observer, log_note, nullptr, nullptr);
  }
  ~LogScope() { host_nc_remove_observer(&observer, nullptr, nullptr); }
};

// The idle note is queued before the ASAP one, and everything is set up in another order than it
// runs, so the expected log can only come from the order of a pass. The 10 ms stall brings the
// clock exactly to the timer's first tick.
TEST(HostLoop, OnePassRunsItsStepsInOrderAndIdleNotesOnlyBeforeWaiting) {
  lumeo_test::HostLoopScope loop;
  LogScope log;
  HOST_TIMER *t = nullptr;
  ASSERT_EQ(SUCCESS, host_timer_create(0.010, nullptr, log_timer, const_cast<char *>("timer"), &t));
  host_loop_set_input_hook(log_input, nullptr);
  host_loop_set_display_hook(log_display, nullptr);
  ASSERT_EQ(SUCCESS, host_nq_enqueue("idle", nullptr, HOST_POST_WHEN_IDLE));
  ASSERT_EQ(SUCCESS, host_nq_enqueue("asap", nullptr, HOST_POST_ASAP));
  ASSERT_EQ(SUCCESS, host_post_closure(log_closure, const_cast<char *>("cross")));
  loop.stall(10);
  int32 would_block = 0;
  // The posted closure leaves a wake pending, so this pass does not reach the idle point.
  ASSERT_EQ(SUCCESS, host_run_pass(FALSE, &would_block));
  EXPECT_EQ((std::vector<std::string>{"timer", "input", "cross", "asap", "display"}), g_log);
  g_log.clear();
  // The clock still stands at 10 ms and the timer is next due at 20 ms, so it is absent here. With
  // no closure or ASAP note left, the pass gets to the point where it would wait: the idle note
  // goes out and would_block is 1.
  ASSERT_EQ(SUCCESS, host_run_pass(FALSE, &would_block));
  EXPECT_EQ((std::vector<std::string>{"input", "display", "idle"}), g_log);
  EXPECT_EQ(1, would_block);
  host_timer_invalidate(t);
}

// Takes the byte out of the pipe. Left there, it would keep the descriptor readable, and the
// second pass could report the source again where the tables expect silence.
void read_byte(int32 fd) {
  char byte = 0;
  [[maybe_unused]] ssize_t r = read(fd, &byte, 1);
}
void log_plain(int32 fd, uint32, void *) {
  read_byte(fd);
  g_log.push_back("plain");
}
void log_urgent(int32 fd, uint32, void *) {
  read_byte(fd);
  g_log.push_back("urgent");
}
// Logs before it stops the loop, so the first pass shows that the callback ran and that nothing
// was logged after it.
void stop_urgent(int32 fd, uint32, void *) {
  read_byte(fd);
  g_log.push_back("urgent stops");
  host_loop_stop();
}

// A source that ends the run is served before the frame is drawn, and no pass draws after it.
TEST(HostLoop, AnUrgentSourceThatStopsTheLoopEndsThePassBeforeTheDisplay) {
  // With a byte waiting, a plain source is served after the display and an urgent one before it.
  // When the urgent one stops the loop, the display step drops out of that pass, and the next pass
  // logs nothing at all.
  struct {
    const char *name;
    bool urgent;
    HOST_FD_CALLBACK callback;
    std::vector<std::string> first, second;  // the log of the pass that finds the byte, and the next
  } cases[] = {
      {"plain source", false, log_plain, {"display", "plain"}, {"display"}},
      {"urgent source", true, log_urgent, {"urgent", "display"}, {"display"}},
      {"urgent source that stops", true, stop_urgent, {"urgent stops"}, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    lumeo_test::HostLoopScope loop;
    LogScope log;
    host_loop_set_display_hook(log_display, nullptr);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(SUCCESS, c.urgent ? host_loop_add_urgent_fd(fds[0], EPOLLIN, c.callback, nullptr)
                                : host_loop_add_fd(fds[0], EPOLLIN, c.callback, nullptr));
    ASSERT_EQ(1, write(fds[1], "x", 1));
    ASSERT_EQ(SUCCESS, host_run_pass(FALSE, nullptr));
    EXPECT_EQ(c.first, g_log);
    g_log.clear();
    // A pass on a stopped loop still answers SUCCESS; only the empty log tells that it did no
    // work.
    ASSERT_EQ(SUCCESS, host_run_pass(FALSE, nullptr));
    EXPECT_EQ(c.second, g_log);
    // The descriptor leaves the loop before it is closed, since the system may hand the same
    // number to the next pipe.
    host_loop_remove_fd(fds[0]);
    host_loop_set_display_hook(nullptr, nullptr);
    close(fds[0]);
    close(fds[1]);
  }
}

struct TimerCase {
  const char *name;
  // May be zero or negative; period_read then holds the period that the timer is expected to
  // report instead.
  double period_s;
  uint32 step_ms;     // the loop is advanced in steps of this size ...
  int32 steps;        // ... this many times
  uint32 stall_ms;    // then the clock jumps without a pass
  int32 ticks;        // ticks seen in all
  double period_read;
};

class HostTimerTable : public ::testing::TestWithParam<TimerCase> {};

void count_tick(HOST_TIMER *, void *, void *user) { ++*static_cast<int32 *>(user); }

// host_advance serves the ticks on its way: one step of 1000 ms gives ten ticks at 0.1 s. A stall
// moves the clock with no pass in between, so 350 ms give a single tick in the run that follows.
// The shortest period also yields one tick per step: 1 ms holds ten periods of 0.0001 s, yet one
// tick is counted.
TEST_P(HostTimerTable, TicksAsScheduled) {
  const TimerCase &c = GetParam();
  lumeo_test::HostLoopScope loop;
  int32 ticks = 0;
  HOST_TIMER *t = nullptr;
  ASSERT_EQ(SUCCESS, host_timer_create(c.period_s, nullptr, count_tick, &ticks, &t));
  EXPECT_DOUBLE_EQ(c.period_read, host_timer_period(t));
  for (int32 i = 0; i < c.steps; ++i) ASSERT_EQ(SUCCESS, host_advance(c.step_ms));
  if (c.stall_ms != 0) {
    loop.stall(c.stall_ms);
    host_run_until_idle(nullptr);
  }
  EXPECT_EQ(c.ticks, ticks);
  // The timer holds a pointer to the local counter, so it is ended before the counter goes out of
  // scope.
  host_timer_invalidate(t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostTimerTable,
    ::testing::Values(TimerCase{"first_tick_one_period_after_start", 0.1, 99, 1, 0, 0, 0.1},
                      TimerCase{"ticks_every_period", 0.1, 1000, 1, 0, 10, 0.1},
                      TimerCase{"one_and_a_half_seconds", 1.5, 1499, 1, 0, 0, 1.5},
                      TimerCase{"zero_period_becomes_a_tenth_ms", 0.0, 1, 1, 0, 1, 0.0001},
                      TimerCase{"negative_period_becomes_a_tenth_ms", -3.0, 1, 3, 0, 3, 0.0001},
                      // 350 ms without a pass: one tick, and the next comes at the 400 ms boundary
                      TimerCase{"stall_gives_one_tick", 0.1, 0, 0, 350, 1, 0.1}),
    [](const auto &info) { return std::string(info.param.name); });

// The schedule stays on multiples of the period counted from the start. The late tick at 350 ms
// stands for those of 100, 200 and 300 ms; advancing 49 ms reaches 399 ms without a tick, and one
// more reaches 400 ms. A schedule restarted from the late tick would wait until 450 ms.
TEST(HostLoop, AfterAStallTheNextTickIsAtTheNextBoundary) {
  lumeo_test::HostLoopScope loop;
  int32 ticks = 0;
  HOST_TIMER *t = nullptr;
  ASSERT_EQ(SUCCESS, host_timer_create(0.1, nullptr, count_tick, &ticks, &t));
  loop.stall(350);
  host_run_until_idle(nullptr);
  ASSERT_EQ(1, ticks);
  host_advance(49);
  EXPECT_EQ(1, ticks);
  host_advance(1);
  EXPECT_EQ(2, ticks);
  host_timer_invalidate(t);
}

// A tick that invalidates its own timer and another one due in the same pass.
struct Pair {
  HOST_TIMER *a = nullptr;
  HOST_TIMER *b = nullptr;
  int32 a_ticks = 0;
  int32 b_ticks = 0;
};

// Ends the timer whose tick is running and one that is due but has not had its turn, so the loop
// must cope with both kinds of removal while it walks its timers.
void kill_both(HOST_TIMER *, void *, void *user) {
  auto *p = static_cast<Pair *>(user);
  ++p->a_ticks;
  host_timer_invalidate(p->a);
  host_timer_invalidate(p->b);
}

void count_b(HOST_TIMER *, void *, void *user) { ++static_cast<Pair *>(user)->b_ticks; }

TEST(HostLoop, InvalidatingTimersInsideATickIsSafe) {
  lumeo_test::HostLoopScope loop;
  Pair p;
  ASSERT_EQ(SUCCESS, host_timer_create(0.01, &p, kill_both, &p, &p.a));
  // Both timers fall due at 10 ms. The zero expected for b relies on a, created first, also
  // ticking first.
  ASSERT_EQ(SUCCESS, host_timer_create(0.01, &p, count_b, &p, &p.b));
  host_advance(100);
  EXPECT_EQ(1, p.a_ticks);
  EXPECT_EQ(0, p.b_ticks);
  EXPECT_EQ(0, host_timer_count());
}

TEST(HostLoop, InvalidateByTargetLeavesOtherTargets) {
  lumeo_test::HostLoopScope loop;
  int32 mine = 0, other = 0;
  HOST_TIMER *t = nullptr;
  // The handle is overwritten by each creation, so the first two timers can be ended only through
  // their target. Left alone they would bring mine to 15 in 100 ms: ten ticks from one and five
  // from the other.
  host_timer_create(0.01, &mine, count_tick, &mine, &t);
  host_timer_create(0.02, &mine, count_tick, &mine, &t);
  host_timer_create(0.01, &other, count_tick, &other, &t);
  host_timer_invalidate_target(&mine);
  host_advance(100);
  EXPECT_EQ(0, mine);
  EXPECT_EQ(10, other);
  EXPECT_EQ(1, host_timer_count());
}

TEST(HostNotify, CoalescesOnNameAndSender) {
  lumeo_test::HostLoopScope loop;
  LogScope log;
  int a = 0, b = 0;
  EXPECT_EQ(SUCCESS, host_nq_enqueue("n", &a, HOST_POST_ASAP));
  // The different posting style does not make it a different note. The answer 1 tells the caller
  // that the note was already queued.
  EXPECT_EQ(1, host_nq_enqueue("n", &a, HOST_POST_WHEN_IDLE));  // same name and sender: dropped
  EXPECT_EQ(SUCCESS, host_nq_enqueue("n", &b, HOST_POST_ASAP));  // another sender is kept
  EXPECT_EQ(SUCCESS, host_nq_enqueue("m", &a, HOST_POST_ASAP));
  host_run_until_idle(nullptr);
  EXPECT_EQ((std::vector<std::string>{"n", "n", "m"}), g_log);
}

struct Requeue {
  int32 deliveries = 0;
};

// Enqueues the note again on the first two deliveries and stops at the third, so the chain ends by
// itself. The enqueue must succeed inside the handler: a note being delivered no longer counts as
// queued and is not coalesced with its successor.
void requeue(void *observer, const HOST_NOTE *note) {
  auto *r = static_cast<Requeue *>(observer);
  ++r->deliveries;
  if (r->deliveries < 3) {
    EXPECT_EQ(SUCCESS, host_nq_enqueue(note->name, note->sender, HOST_POST_ASAP));
  }
}

// One delivery per pass, with the successor pending in between, so a handler that keeps enqueueing
// cannot hold a pass forever. The third pass makes the last delivery and the fourth finds nothing.
TEST(HostNotify, ANoteReenqueuedByItsHandlerWaitsForTheNextPostingPoint) {
  lumeo_test::HostLoopScope loop;
  Requeue r;
  host_nc_add_observer(&r, requeue, "again", nullptr);
  host_nq_enqueue("again", &r, HOST_POST_ASAP);
  host_run_pass(FALSE, nullptr);
  EXPECT_EQ(1, r.deliveries);
  EXPECT_EQ(1, host_nq_pending());
  host_run_pass(FALSE, nullptr);
  EXPECT_EQ(2, r.deliveries);
  host_run_pass(FALSE, nullptr);
  host_run_pass(FALSE, nullptr);
  EXPECT_EQ(3, r.deliveries);
  EXPECT_EQ(0, host_nq_pending());
  host_nc_remove_observer(&r, nullptr, nullptr);
}

struct Meddler {
  std::vector<int> *order;
  int id;
  Meddler *victim;  // removed by this one during the post
  Meddler *added;   // registered by this one during the post
};

// Both pointers are cleared after use, so a later post does not repeat the removal or the
// registration.
void meddle(void *observer, const HOST_NOTE *) {
  auto *m = static_cast<Meddler *>(observer);
  m->order->push_back(m->id);
  if (m->victim != nullptr) host_nc_remove_observer(m->victim, nullptr, nullptr);
  if (m->added != nullptr) host_nc_add_observer(m->added, meddle, "x", nullptr);
  m->victim = nullptr;
  m->added = nullptr;
}

// In the first post a removes b before its turn and adds d, which must wait for the next post; c
// is filtered out by sender, leaving only 1. In the second, a, c and d run in order of
// registration. Delivery happens inside host_nc_post, so no loop is needed.
TEST(HostNotify, ObserversChangedDuringAPost) {
  std::vector<int> order;
  Meddler c{&order, 3, nullptr, nullptr};
  Meddler d{&order, 4, nullptr, nullptr};
  Meddler b{&order, 2, nullptr, nullptr};
  Meddler a{&order, 1, &b, &d};
  int sender = 0, other = 0;
  host_nc_add_observer(&a, meddle, "x", nullptr);
  host_nc_add_observer(&b, meddle, "x", nullptr);
  host_nc_add_observer(&c, meddle, "x", &sender);
  host_nc_post("x", &other, nullptr);  // c listens to another sender only
  EXPECT_EQ((std::vector<int>{1}), order);
  order.clear();
  host_nc_post("x", &sender, nullptr);
  EXPECT_EQ((std::vector<int>{1, 3, 4}), order);
  for (Meddler *m : {&a, &b, &c, &d}) host_nc_remove_observer(m, nullptr, nullptr);
  // Counts the observers of the whole process, so it also relies on earlier tests having removed
  // theirs.
  EXPECT_EQ(0, host_nc_observer_count());
}

// The first four calls must come before the loop scope is made, as they check the answer without a
// loop. The rest have a running loop, so bad arguments alone explain their refusals.
TEST(HostLoop, BadInputsAnswerClearly) {
  HOST_TIMER *t = nullptr;
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_timer_create(1.0, nullptr, count_tick, nullptr, &t));
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_post_closure(log_closure, nullptr));
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_run_pass(FALSE, nullptr));
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_nq_enqueue("n", nullptr, HOST_POST_ASAP));
  lumeo_test::HostLoopScope loop;
  EXPECT_EQ(ASYN_FRAME_RUNNING, host_loop_init());
  EXPECT_EQ(INVALID_ARGUMENT, host_timer_create(1.0, nullptr, nullptr, nullptr, &t));
  EXPECT_EQ(INVALID_ARGUMENT, host_post_closure(nullptr, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_nq_enqueue("n", nullptr, 3));
  EXPECT_EQ(INVALID_ARGUMENT, host_nq_enqueue(nullptr, nullptr, HOST_POST_ASAP));
  EXPECT_EQ(INVALID_ARGUMENT, host_timer_invalidate(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_nc_add_observer(nullptr, log_note, "n", nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_loop_remove_fd(12345));
}

}  // namespace
