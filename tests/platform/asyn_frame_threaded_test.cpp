// The message loop on its real thread, timers and time-outs in virtual time: repetition counts,
// time-out 0, cancellation in every position, id wrap, start and post failures, hand-over from
// other threads with its back-pressure, and stopping mid-cycle.
#include "platform/loop/asyn_frame.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "support/loop_runner.h"
#include "support/virtual_clock.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::LoopRunner;

struct Call {
  int32 errcode;
  int16 count;
  uint32 elapsed;
  uint32 id;
};

std::mutex g_lock;
std::vector<Call> g_calls;
// What a callback does besides recording, chosen per test (runs on the loop thread).
std::function<void(const Call &)> g_on_call;

int32 record(const MSG_INFO *, int32 errcode, int16 count, uint32 elapsed, uint32 msgid) {
  Call call{errcode, count, elapsed, msgid};
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.push_back(call);
  }
  if (g_on_call) g_on_call(call);
  return 0;
}

size_t calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls.size();
}

std::vector<Call> snapshot() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls;
}

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_on_call = nullptr;
  }
  void TearDown() override { g_on_call = nullptr; }
  uint32 start(int16 count, int32 timeout) {
    uint32 id = 0;
    loop_.run([&] { EXPECT_EQ(SUCCESS, start_timer(record, count, timeout, 9, nullptr, &id)); });
    return id;
  }
  lumeo_test::VirtualClock clock_{5000000};
  LoopRunner loop_;
};

TEST_F(Loop, CountedTimerRunsDownAndEndlessTimerRepeats) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  uint32 id = start(3, 50);
  for (size_t i = 1; i <= 3; ++i) {
    clock_.advance(50);
    ASSERT_TRUE(eventually([&] { return calls() >= i; }));
  }
  clock_.advance(500);
  loop_.run([] {});
  loop_.run([] {});
  std::vector<Call> got = snapshot();
  ASSERT_EQ(3u, got.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(MSG_TIMEOUT, got[i].errcode);
    EXPECT_EQ(static_cast<int16>(2 - i), got[i].count);
    EXPECT_EQ(50u, got[i].elapsed);
    EXPECT_EQ(id, got[i].id);
  }

  g_calls.clear();
  uint32 endless = start(-1, 30);
  for (size_t i = 1; i <= 4; ++i) {
    clock_.advance(30);
    ASSERT_TRUE(eventually([&] { return calls() >= i; }));
  }
  loop_.run([&] { cancel_timer(endless); });
  ASSERT_TRUE(eventually([&] { return calls() >= 5; }));
  got = snapshot();
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(-1, got[i].count);
  EXPECT_EQ(MSG_CANCELLED, got[4].errcode);
  EXPECT_EQ(0, got[4].count);
}

TEST_F(Loop, TimeoutZeroCallsBackOnceAndNeverRunsTheOperation) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds));
  ASSERT_EQ(5, write(fds[1], "bytes", 5));
  char buffer[5];
  OP_PARA_CONNSOCK_RW para = {buffer, sizeof(buffer), 0, 0};
  MSG_INFO info = {static_cast<uint32>(fds[0]), 2, DEVICE_SOCKET_TCP, OP_RECV, 0, &para, nullptr};
  loop_.run([&] { EXPECT_EQ(SUCCESS, post_message(&info, record, 1, 0, nullptr)); });
  ASSERT_TRUE(eventually([] { return calls() >= 1; }));
  loop_.run([] {});
  std::vector<Call> got = snapshot();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(MSG_TIMEOUT, got[0].errcode);
  EXPECT_EQ(0, got[0].count);
  EXPECT_EQ(0u, got[0].elapsed);
  char left[8];
  EXPECT_EQ(5, read(fds[0], left, sizeof(left)));  // still unread
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Loop, CancelInOwnCallbackOfAnExpiredOneAndOfAnUnknownId) {
  uint32 self = 0;
  g_on_call = [&](const Call &c) {
    if (c.id == self && c.errcode == MSG_TIMEOUT) cancel_timer(self);
  };
  self = start(-1, 20);
  clock_.advance(20);
  ASSERT_TRUE(eventually([] { return calls() >= 2; }));
  clock_.advance(100);
  loop_.run([] {});
  loop_.run([] {});
  std::vector<Call> got = snapshot();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(MSG_TIMEOUT, got[0].errcode);
  EXPECT_EQ(MSG_CANCELLED, got[1].errcode);
  EXPECT_EQ(0, got[1].count);

  // two timers due together: the first cancels the second, which reports -2 once
  g_calls.clear();
  uint32 first = 0, second = 0;
  loop_.run([&] {
    start_timer(record, 1, 40, 0, nullptr, &first);
    start_timer(record, -1, 40, 0, nullptr, &second);
  });
  g_on_call = [&](const Call &c) {
    if (c.id == first) cancel_message_by_msgid(second);
  };
  clock_.advance(40);
  ASSERT_TRUE(eventually([] { return calls() >= 2; }));
  clock_.advance(400);
  loop_.run([] { cancel_message_by_msgid(987654); });
  loop_.run([] {});
  got = snapshot();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(first, got[0].id);
  EXPECT_EQ(second, got[1].id);
  EXPECT_EQ(MSG_CANCELLED, got[1].errcode);
  EXPECT_EQ(0, got[1].count);
}

// A cancel that a nested pass takes while the timer's own call runs finds the timer nowhere (it
// is neither waiting nor due): the timer must still end with one cancelled call, never fire again.
TEST_F(Loop, ACancelTakenByANestedPassDuringTheTimersOwnCallStopsIt) {
  uint32 self = 0;
  g_on_call = [&](const Call &c) {
    if (c.id != self || c.errcode != MSG_TIMEOUT) return;
    cancel_timer(self);
    uint32 pending = 0;
    peek_operation_count_by_device_id(0, DEVICE_SOCKET_TCP, &pending);  // runs the new messages now
  };
  self = start(-1, 20);
  clock_.advance(20);
  ASSERT_TRUE(eventually([] { return calls() >= 2; }));
  for (int i = 0; i < 5; ++i) {
    clock_.advance(20);
    loop_.run([] {});
  }
  const std::vector<Call> got = snapshot();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(MSG_TIMEOUT, got[0].errcode);
  EXPECT_EQ(MSG_CANCELLED, got[1].errcode);
  EXPECT_EQ(0, got[1].count);
}

TEST_F(Loop, IdsWrapPastZeroAndCallsRefuseBadArguments) {
  uint32 a = 0, b = 0;
  MSG_INFO plain = {};
  loop_.run([&] {
    _asyn_frame_set_last_msgid(0xFFFFFFFEu);
    EXPECT_EQ(SUCCESS, start_timer(record, 1, -1, 0, nullptr, &a));
    EXPECT_EQ(SUCCESS, start_timer(record, 1, -1, 0, nullptr, &b));
    EXPECT_EQ(BAD_MSG_PARAM, post_message(&plain, nullptr, 1, 10, nullptr));
    MSG_INFO mismatched = {3, 2, DEVICE_FS, OP_RECV, 0, nullptr, nullptr};
    EXPECT_EQ(BAD_MSG, post_message(&mismatched, record, 1, 10, nullptr));
    MSG_INFO beyond = {3, 2, DEVICE_SOCKET_TCP, 0x40C, 0, nullptr, nullptr};
    EXPECT_EQ(BAD_MSG, post_message(&beyond, record, 1, 10, nullptr));
    void *copy = nullptr;
    EXPECT_EQ(BAD_MSG, alloc_and_copy_para(&copy, &beyond));
    uint32 count = 7;
    EXPECT_EQ(BAD_MSG_PARAM2, peek_operation_count_by_device_id(3, DEVICE_FS, &count));
    EXPECT_EQ(0u, count);
    cancel_timer(a);
    cancel_timer(b);
  });
  EXPECT_EQ(0xFFFFFFFFu, a);
  EXPECT_EQ(1u, b);
  EXPECT_EQ(BAD_MSG_PARAM, post_message_from_other_thread(nullptr, nullptr));
  EXPECT_EQ(ASYN_FRAME_RUNNING, start_asyn_frame(nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(eventually([] { return calls() >= 2; }));
}

TEST_F(Loop, CriticalErrorReplacesATimeout) {
  set_critical_error(4242);
  start(1, 10);
  clock_.advance(10);
  ASSERT_TRUE(eventually([] { return calls() >= 1; }));
  EXPECT_EQ(4242, snapshot()[0].errcode);
  set_critical_error(0);
}

TEST(LoopStart, AStartAfterAFailedStartGivesItsOwnResult) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  set_critical_error(0);
  EXPECT_EQ(77, start_asyn_frame([](void *) { return 77; }, nullptr, nullptr, nullptr));
  EXPECT_EQ(77, get_critical_error());
  EXPECT_EQ(0, is_asyn_frame_running());
  set_critical_error(0);
  static std::atomic<int> exits{0};
  EXPECT_EQ(SUCCESS, start_asyn_frame([](void *) { return 0; }, nullptr,
                                      [](void *) {
                                        ++exits;
                                        return 0;
                                      },
                                      nullptr));
  EXPECT_EQ(1, is_asyn_frame_running());
  EXPECT_EQ(SUCCESS, stop_asyn_frame());
  EXPECT_EQ(1, exits.load());
  EXPECT_EQ(0, is_asyn_frame_running());
}

struct HandOver {
  std::mutex lock;
  std::vector<int> ran;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::atomic<int32> loop_post_result{0};
};

HandOver *g_hand;

// The scheduler's state of one of our threads: 'S' while it waits on a lock or condition.
bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Holds the loop in a hand-over until hand->release; the loop then tries a post of its own.
void hold_the_loop(HandOver *hand) {
  g_hand = hand;
  ASSERT_EQ(SUCCESS, post_message_from_other_thread(
                         [](void *) {
                           g_hand->held = true;
                           while (!g_hand->release.load()) sd_sleep(1);
                           g_hand->loop_post_result = post_message_from_other_thread([](void *) {}, nullptr);
                         },
                         nullptr));
  ASSERT_TRUE(eventually([&] { return hand->held.load(); }));
}

TEST_F(Loop, AFullRingOfWaitingHandOversThenThePosterBlocksAndOrderHolds) {
  HandOver hand;
  ASSERT_NO_FATAL_FAILURE(hold_the_loop(&hand));

  std::atomic<int> posted{0};
  std::atomic<pid_t> poster_tid{0};
  std::atomic<bool> seventeenth_called{false};
  std::thread poster([&] {
    poster_tid = static_cast<pid_t>(syscall(SYS_gettid));
    for (intptr_t i = 1; i <= THREAD_MSG_SLOTS + 1; ++i) {
      if (i == THREAD_MSG_SLOTS + 1) seventeenth_called = true;
      post_message_from_other_thread(
          [](void *arg) {
            std::lock_guard<std::mutex> guard(g_hand->lock);
            g_hand->ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
          },
          reinterpret_cast<void *>(i));
      ++posted;
    }
  });
  // The call beyond the ring has begun and its thread sleeps; a poster that did not wait would
  // have counted it by then.
  ASSERT_TRUE(eventually([&] {
    return posted.load() == THREAD_MSG_SLOTS + 1 || (seventeenth_called.load() && thread_sleeps(poster_tid.load()));
  }));
  EXPECT_EQ(THREAD_MSG_SLOTS, posted.load());  // the one beyond waits for the loop
  hand.release = true;
  poster.join();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(hand.lock);
    return hand.ran.size() == THREAD_MSG_SLOTS + 1;
  }));
  EXPECT_EQ(QUEUE_FULL, hand.loop_post_result.load());
  std::vector<int> want;
  for (int i = 1; i <= THREAD_MSG_SLOTS + 1; ++i) want.push_back(i);
  EXPECT_EQ(want, hand.ran);
}

void record_hand_over(void *arg) {
  std::lock_guard<std::mutex> guard(g_hand->lock);
  g_hand->ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}

// With every slot taken, a poster that came first is served first: the second waiting poster
// does not overtake it when room comes.
TEST_F(Loop, PostersWaitingForRoomAreServedInTheOrderTheyCame) {
  HandOver hand;
  ASSERT_NO_FATAL_FAILURE(hold_the_loop(&hand));
  for (intptr_t i = 1; i <= THREAD_MSG_SLOTS; ++i) ASSERT_EQ(SUCCESS, post_message_from_other_thread(record_hand_over, reinterpret_cast<void *>(i)));
  auto waiting_poster = [&](intptr_t value, std::atomic<pid_t> *tid) {
    return std::thread([value, tid] {
      *tid = static_cast<pid_t>(syscall(SYS_gettid));
      post_message_from_other_thread(record_hand_over, reinterpret_cast<void *>(value));
    });
  };
  std::atomic<pid_t> first_tid{0}, second_tid{0};
  std::thread first = waiting_poster(THREAD_MSG_SLOTS + 1, &first_tid);
  ASSERT_TRUE(eventually([&] { return first_tid.load() != 0 && thread_sleeps(first_tid.load()); }));
  std::thread second = waiting_poster(THREAD_MSG_SLOTS + 2, &second_tid);
  ASSERT_TRUE(eventually([&] { return second_tid.load() != 0 && thread_sleeps(second_tid.load()); }));
  hand.release = true;
  first.join();
  second.join();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(hand.lock);
    return hand.ran.size() == THREAD_MSG_SLOTS + 2;
  }));
  std::vector<int> want;
  for (int i = 1; i <= THREAD_MSG_SLOTS + 2; ++i) want.push_back(i);
  EXPECT_EQ(want, hand.ran);
}

// Eight posters push through the ring at once while the loop is held, then now and then
// slow (so posters outrun their spin and sleep for room): every post runs once, each poster's in
// the order it posted them, and every poster comes back.
struct Crowd {
  static constexpr int kPosters = 8;
  static constexpr int kPosts = 2 * THREAD_MSG_SLOTS / kPosters + 300;  // more than the ring holds
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  std::atomic<int> ran{0};
  std::vector<std::vector<int>> order{kPosters};  // loop thread only until ran is full
};

Crowd *g_crowd;

void crowd_post(void *arg) {
  const intptr_t code = reinterpret_cast<intptr_t>(arg);
  const int poster = static_cast<int>(code / Crowd::kPosts), n = static_cast<int>(code % Crowd::kPosts);
  g_crowd->order[poster].push_back(n);
  if (n % 150 == 149) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  g_crowd->ran.fetch_add(1, std::memory_order_release);
}

TEST_F(Loop, PostersAsleepForRoomAreAllWokenAndLoseNothing) {
  Crowd crowd;
  g_crowd = &crowd;
  ASSERT_EQ(SUCCESS, post_message_from_other_thread(
                         [](void *) {
                           while (!g_crowd->release.load()) sd_sleep(1);
                         },
                         nullptr));
  std::vector<std::thread> posters;
  std::atomic<int> failures{0};
  for (int p = 0; p < Crowd::kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int n = 0; n < Crowd::kPosts; ++n) {
        const intptr_t code = static_cast<intptr_t>(p) * Crowd::kPosts + n;
        if (post_message_from_other_thread(crowd_post, reinterpret_cast<void *>(code)) != SUCCESS) ++failures;
      }
      ++crowd.finished;
    });
  }
  crowd.release = true;
  const bool all_returned = eventually([&] { return crowd.finished.load() == Crowd::kPosters; });
  for (std::thread &t : posters) {
    if (all_returned) t.join();
    else t.detach();  // a poster waiting for ever: report it rather than hang
  }
  ASSERT_TRUE(all_returned);
  EXPECT_EQ(0, failures.load());
  ASSERT_TRUE(eventually([&] { return crowd.ran.load(std::memory_order_acquire) == Crowd::kPosters * Crowd::kPosts; }));
  std::vector<int> want(Crowd::kPosts);
  for (int n = 0; n < Crowd::kPosts; ++n) want[n] = n;
  for (int p = 0; p < Crowd::kPosters; ++p) EXPECT_EQ(want, crowd.order[p]) << "poster " << p;
}

TEST_F(Loop, StopAskedInACallbackEndsThatCycleAndDropsPendingWork) {
  std::atomic<bool> stopping{false};
  std::thread stopper;
  loop_.run([&] { start_timer(record, 1, 100000, 0, nullptr, nullptr); });  // never due: freed at stop
  loop_.run([&] {
    stopper = std::thread([&] {
      stopping = true;
      stop_asyn_frame();
    });
    while (is_asyn_frame_running()) sd_sleep(1);
    start_timer(record, 1, 0, 0, nullptr, nullptr);  // same cycle: still called back
  });
  stopper.join();
  EXPECT_TRUE(stopping.load());
  std::vector<Call> got = snapshot();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(MSG_TIMEOUT, got[0].errcode);
}

// A pipe the loop watches: its reader takes every byte there and counts its calls.
struct Watched {
  int fds[2] = {-1, -1};
  std::atomic<int> calls{0};
  std::atomic<int> bytes{0};
  Watched() {
    EXPECT_EQ(0, pipe2(fds, O_NONBLOCK | O_CLOEXEC));
  }
  ~Watched() {
    close(fds[0]);
    close(fds[1]);
  }
  void put(int n) {
    const char some[4] = {};
    ASSERT_EQ(n, write(fds[1], some, size_t(n)));
  }
};

void take_all(void *arg) {
  Watched *w = static_cast<Watched *>(arg);
  ++w->calls;
  char b[16];
  for (ssize_t n; (n = read(w->fds[0], b, sizeof b)) > 0;) w->bytes += int(n);
}

// Keeps the loop from ever sleeping while set: each call posts the next at once.
std::atomic<bool> g_busy{false};
int32 stay_busy(const MSG_INFO *, int32, int16, uint32, uint32) {
  if (g_busy) start_timer(stay_busy, 1, 0, 0, nullptr, nullptr);
  return SUCCESS;
}

TEST_F(Loop, AWatchedDescriptorBringsItsReaderUnlessPausedAndABusyLoopStillLooks) {
  Watched w;
  Watched other;
  Watched third;
  const int fd = w.fds[0];
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, asyn_frame_watch_readable(fd, take_all, &w));
    EXPECT_EQ(-1, asyn_frame_watch_readable(fd, take_all, &w));  // once each
    EXPECT_EQ(SUCCESS, asyn_frame_watch_readable(other.fds[0], take_all, &other));
    EXPECT_EQ(-1, asyn_frame_watch_readable(third.fds[0], take_all, &third));  // two at a time
    EXPECT_EQ(INVALID_ARGUMENT, asyn_frame_pause_watch(third.fds[0], TRUE));
  });
  EXPECT_EQ(-1, asyn_frame_watch_readable(third.fds[0], take_all, &third));  // loop thread only
  w.put(3);
  other.put(2);
  ASSERT_TRUE(eventually([&] { return w.bytes == 3 && other.bytes == 2; }));
  loop_.run([&] { EXPECT_EQ(SUCCESS, asyn_frame_unwatch(other.fds[0])); });

  loop_.run([&] { EXPECT_EQ(SUCCESS, asyn_frame_pause_watch(fd, TRUE)); });
  w.put(2);
  const int calls = w.calls;
  loop_.run([] {});
  loop_.run([] {});
  EXPECT_EQ(3, w.bytes.load());
  EXPECT_EQ(calls, w.calls.load());
  loop_.run([&] { EXPECT_EQ(SUCCESS, asyn_frame_pause_watch(fd, FALSE)); });
  ASSERT_TRUE(eventually([&] { return w.bytes == 5; }));

  g_busy = true;
  struct Calm {
    ~Calm() { g_busy = false; }
  } calm;
  loop_.run([] { start_timer(stay_busy, 1, 0, 0, nullptr, nullptr); });
  w.put(1);
  ASSERT_TRUE(eventually([&] { return w.bytes == 6; }));
  g_busy = false;

  loop_.run([&] {
    EXPECT_EQ(SUCCESS, asyn_frame_unwatch(fd));
    EXPECT_EQ(INVALID_ARGUMENT, asyn_frame_unwatch(fd));
    EXPECT_EQ(SUCCESS, asyn_frame_watch_readable(third.fds[0], take_all, &third));
  });
  w.put(1);
  other.put(1);
  third.put(4);
  ASSERT_TRUE(eventually([&] { return third.bytes == 4; }));
  EXPECT_EQ(6, w.bytes.load());
  EXPECT_EQ(2, other.bytes.load());
  loop_.run([&] { EXPECT_EQ(SUCCESS, asyn_frame_unwatch(third.fds[0])); });
}

// A watched descriptor's reader that starts a timer and, as a lab does on seeing what the reader
// answered, has a jump of the clock handed over: the timer is laid out before the handed-over
// work of the same pass runs, so the jump makes it due instead of laying it beyond the jump.
struct TimerOnRead {
  Watched w;
  std::atomic<int> fired{0};
  std::atomic<bool> jumped{false};
};

int32 count_fired(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_TIMEOUT) ++static_cast<TimerOnRead *>(info->_user_data)->fired;
  return SUCCESS;
}

const int32 kReaderTimerMs = 10000;

void read_start_timer_and_jump(void *arg) {
  auto *t = static_cast<TimerOnRead *>(arg);
  take_all(&t->w);
  start_timer(count_fired, 1, kReaderTimerMs, 0, t, nullptr);
  // Handed over from here, so that it surely waits in the same pass: a lab's thread would hand
  // it over the moment it saw the reader's answer.
  post_message_from_other_thread(
      [](void *a) {
        sd_clock_advance(kReaderTimerMs);
        static_cast<TimerOnRead *>(a)->jumped = true;
      },
      t);
}

TEST_F(Loop, ATimerAWatchedReaderStartsIsLaidOutBeforeWorkHandedOverBehindIt) {
  TimerOnRead t;
  const int fd = t.w.fds[0];
  loop_.run([&] { EXPECT_EQ(SUCCESS, asyn_frame_watch_readable(fd, read_start_timer_and_jump, &t)); });
  t.w.put(1);
  ASSERT_TRUE(eventually([&] { return t.jumped.load(); }));
  loop_.run([] {});
  EXPECT_EQ(1, t.fired.load());
  loop_.run([&] { EXPECT_EQ(SUCCESS, asyn_frame_unwatch(fd)); });
}

}  // namespace
