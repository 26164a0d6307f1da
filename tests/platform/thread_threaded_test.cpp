// Threads, locks, conditions, the shareboard and the pool's lock under several threads.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/platform_start.h"

namespace {

// Runs the platform's threading calls with real threads: creating and finishing tasks, the lock
// and condition pair, sleeping on a state word, the shareboard, and sd_malloc and sd_free from
// several threads. The functions that take and return void * are thread bodies, and each gets a
// pointer to an object in the test's own frame. A test therefore calls sd_finish_task on its
// threads before that object goes out of scope. The bodies hold no assertions; they leave results
// in the shared object for the test thread to check.
void *_record_stack(void *arg) {
  pthread_attr_t attr;
  size_t size = 0;
  // If the query fails, size stays 0, which misses even the smallest expected value, 1. A
  // successful query fills attr with the running thread's real attributes, and attr must then be
  // destroyed.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  *static_cast<size_t *>(arg) = size;
  return nullptr;
}

TEST(Threads, StackSizeZeroMeans64KAndRefusedSizesFallBack) {
  struct Case {
    uint32 asked;
    size_t expect_at_least;
  } cases[] = {{0, 65536}, {262144, 262144}, {1024, 1}};  // 1 KB is below Linux's floor
  for (auto c : cases) {
    size_t got = 0;
    THREAD_ID id;
    ASSERT_EQ(SUCCESS, sd_create_task(_record_stack, c.asked, &got, &id)) << c.asked;
    ASSERT_EQ(0, sd_finish_task(id));
    // The bound is a minimum because the system may give more than was asked. For the refused 1024
    // it is only 1, which shows that a thread was still created and could report a stack.
    EXPECT_GE(got, c.expect_at_least) << c.asked;
  }
}

TEST(Threads, IgnoredSigpipeTurnsAClosedPipeWriteIntoAnError) {
  ASSERT_EQ(SUCCESS, sd_ignore_signal());
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Closing the only read end makes the write fail. By default that write would also raise SIGPIPE
  // and kill the whole test process, so the signal has to be ignored first.
  close(fds[0]);
  EXPECT_EQ(-1, write(fds[1], "x", 1));
  EXPECT_EQ(EPIPE, errno);
  close(fds[1]);
}

// Plain integers, so value and turns may be touched only under lock while the threads run. The
// condition is signalled when turns changes.
struct Counter {
  TASK_LOCK lock;
  TASK_COND cond;
  int64 value = 0;
  int32 turns = 0;
};

void *_add_many(void *arg) {
  auto *c = static_cast<Counter *>(arg);
  for (int i = 0; i < 20000; ++i) {
    sd_task_lock(&c->lock);
    ++c->value;
    sd_task_unlock(&c->lock);
  }
  // The waiter tests turns under this same lock, so the increment and signal cannot slip in
  // between its test and its wait.
  sd_task_lock(&c->lock);
  ++c->turns;
  sd_task_cond_signal(&c->cond);
  sd_task_unlock(&c->lock);
  return nullptr;
}

// A sleep long past the test's own limit: a sleeper that the change does not wake fails the run.
constexpr uint32 kForever = 3600 * 1000;

TEST(SleepWhile, EndsOnceTheWordChangesAndItsWriterTells) {
  struct {
    const char *name;
    bool changed_first;  // the word changes before the sleep begins
  } cases[] = {{"changed while asleep", false}, {"changed before", true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int32> word{THREAD_STATE_STARTING};
    std::atomic<bool> asleep{false};
    // Stored before the thread exists and with no wake-up, so the sleep has to notice by itself
    // that the word no longer matches.
    if (c.changed_first) word.store(THREAD_STATE_RUNNING);
    std::thread sleeper([&] {
      // Set just before the sleep, so it shows only that the sleeper is about to sleep. The change
      // may still arrive first, and the call must return in that order too.
      asleep.store(true);
      sd_sleep_while(&word, THREAD_STATE_STARTING, kForever);
    });
    if (!c.changed_first) {
      while (!asleep.load()) sched_yield();
      running_thread(&word);
    }
    sleeper.join();
    EXPECT_EQ(THREAD_STATE_RUNNING, word.load());
  }
}

// The thread's first act leaves a state its owner already moved on (a stop asked before it ran).
TEST(SleepWhile, RunningThreadOnlyLeavesTheStart) {
  struct {
    int32 before, after;
  } cases[] = {{THREAD_STATE_STARTING, THREAD_STATE_RUNNING},
               {THREAD_STATE_STOP_REQUESTED, THREAD_STATE_STOP_REQUESTED},
               {THREAD_STATE_FINISHED, THREAD_STATE_FINISHED}};
  for (auto &c : cases) {
    THREAD_STATE state{c.before};
    EXPECT_EQ(SUCCESS, running_thread(&state));
    EXPECT_EQ(c.after, state.load()) << c.before;
  }
}

// Plays the worker's whole life. The loop reads the state again after each sleep, so a wake-up
// without a stop request just sleeps again, and a stop already stored ends the loop without
// sleeping.
void *_start_then_finish(void *arg) {
  THREAD_STATE *state = static_cast<THREAD_STATE *>(arg);
  running_thread(state);
  while (state->load() != THREAD_STATE_STOP_REQUESTED) sd_sleep_while(state, THREAD_STATE_RUNNING, kForever);
  finished_thread(state);
  return nullptr;
}

// The owner's side of a thread's life: it waits for the start, asks the stop and waits for the end.
TEST(SleepWhile, OwnerWaitsForTheStartAndTheEnd) {
  THREAD_STATE state{THREAD_STATE_STARTING};
  THREAD_ID id;
  ASSERT_EQ(SUCCESS, sd_create_task(_start_then_finish, 0, &state, &id));
  EXPECT_EQ(SUCCESS, wait_thread_started(&state));
  EXPECT_EQ(THREAD_STATE_RUNNING, state.load());
  // The store must come before the wake-up: a thread woken first could read RUNNING again and go
  // back to its hour-long sleep.
  state.store(THREAD_STATE_STOP_REQUESTED);
  sd_wake_sleepers();
  EXPECT_EQ(SUCCESS, wait_thread(&state, 0));
  EXPECT_EQ(THREAD_STATE_FINISHED, state.load());
  EXPECT_EQ(0, sd_finish_task(id));
}

TEST(Locks, MutexAndConditionUnderContention) {
  Counter c;
  ASSERT_EQ(0, sd_init_task_lock(&c.lock));
  ASSERT_EQ(0, sd_init_task_cond(&c.cond));
  std::vector<THREAD_ID> ids(4);
  for (auto &id : ids) ASSERT_EQ(SUCCESS, sd_create_task(_add_many, 0, &c, &id));
  // One signal may stand for several finished threads, and a condition wait may also end for no
  // reason, so the count itself is tested in a loop rather than the signals being counted.
  sd_task_lock(&c.lock);
  while (c.turns < 4) sd_task_cond_wait(&c.cond, &c.lock);
  sd_task_unlock(&c.lock);
  for (auto id : ids) sd_finish_task(id);
  // Four threads add 20000 each; an increment lost to a race would leave less.
  EXPECT_EQ(80000, c.value);
  EXPECT_EQ(0, sd_uninit_task_cond(&c.cond));
  EXPECT_EQ(0, sd_uninit_task_lock(&c.lock));
}

TEST(Shareboard, WriterSkipsWhileReaderIsInAndReaderWaitsForWriter) {
  int payload = 7;
  ASSERT_EQ(SUCCESS, init_default_rw_sharebrd(&payload));
  void *data = nullptr;
  ASSERT_EQ(SUCCESS, begin_read_data_block(&data));
  EXPECT_EQ(&payload, data);
  // Set to a non-null value again so that the null check below proves the refused write cleared
  // it.
  data = &payload;
  EXPECT_EQ(SHAREBRD_READER_IN, begin_write_data(&data));
  EXPECT_EQ(nullptr, data);
  // A refused write leaves no writer registered, so it is not paired with end_write_data.
  EXPECT_EQ(0, g_default_rw_sharebrd.writer.load());
  ASSERT_EQ(SUCCESS, end_read_data());

  ASSERT_EQ(SUCCESS, begin_write_data(&data));
  std::atomic<bool> reader_in{false};
  THREAD_ID id;
  auto reader = [](void *arg) -> void * {
    void *d = nullptr;
    begin_read_data_block(&d);
    static_cast<std::atomic<bool> *>(arg)->store(true);
    end_read_data();
    return nullptr;
  };
  ASSERT_EQ(SUCCESS, sd_create_task(reader, 0, &reader_in, &id));
  sd_sleep(20);
  EXPECT_FALSE(reader_in.load());  // still held out by the writer
  // The writer must leave before the reader is joined, or the two would wait for each other
  // without end.
  end_write_data();
  sd_finish_task(id);
  EXPECT_TRUE(reader_in.load());
  uninit_default_rw_sharebrd();
}

// One writer publishes a pair of words that must always be read consistently.
struct Published {
  // Relaxed atomics make each access race-free but put no order between a and b, so only the board
  // can keep the pair equal.
  std::atomic<int64> a{0}, b{0};
};

struct BoardRun {
  RW_SHAREBRD *board;
  std::atomic<bool> stop{false};
  std::atomic<int64> torn{0}, reads{0}, writes{0};
};

// Stops after 5000 accepted writes or 2000000 attempts, so a writer that is often refused still
// ends. Each attempt has its own number, so a mix of two updates, such as a = 8 with b = 7, shows
// up as torn.
void *_board_writer(void *arg) {
  auto *r = static_cast<BoardRun *>(arg);
  // The writer is turned away while the reader is in; it retries, as the engine does on its next turn.
  for (int64 i = 1; i <= 2000000 && r->writes.load() < 5000; ++i) {
    void *d = nullptr;
    if (cus_rws_begin_write_data(r->board, &d) == SUCCESS) {
      auto *p = static_cast<Published *>(d);
      p->a.store(i, std::memory_order_relaxed);
      p->b.store(i, std::memory_order_relaxed);
      cus_rws_end_write_data(r->board);
      r->writes.fetch_add(1);
    } else {
      sched_yield();
    }
  }
  // Reached whichever limit ended the loop; without it the reader would never leave its own.
  r->stop.store(true);
  return nullptr;
}

void *_board_reader(void *arg) {
  auto *r = static_cast<BoardRun *>(arg);
  while (!r->stop.load()) {
    void *d = nullptr;
    cus_rws_begin_read_data_block(r->board, &d);
    auto *p = static_cast<Published *>(d);
    if (p->a.load(std::memory_order_relaxed) != p->b.load(std::memory_order_relaxed)) r->torn++;
    cus_rws_end_read_data(r->board);
    r->reads++;
    sched_yield();
  }
  return nullptr;
}

TEST(Shareboard, ReaderNeverSeesAHalfWrittenUpdate) {
  Published pub;
  BoardRun run;
  ASSERT_EQ(SUCCESS, init_customed_rw_sharebrd(&pub, &run.board));
  THREAD_ID w, r;
  ASSERT_EQ(SUCCESS, sd_create_task(_board_reader, 0, &run, &r));
  ASSERT_EQ(SUCCESS, sd_create_task(_board_writer, 0, &run, &w));
  // The writer is joined first because it is the one that sets stop.
  sd_finish_task(w);
  sd_finish_task(r);
  EXPECT_EQ(0, run.torn.load());
  // Without this, a run in which every write was refused would pass with nothing tested.
  EXPECT_GT(run.writes.load(), 0);
  EXPECT_EQ(SUCCESS, uninit_customed_rw_sharebrd(run.board));
}

void *_pool_churn(void *arg) {
  auto *failures = static_cast<std::atomic<int> *>(arg);
  std::vector<void *> held;
  // The stack address is mixed in so that threads tend to follow different sequences of sizes and
  // frees.
  uint32 seed = 12345u + uint32(reinterpret_cast<uintptr_t>(&held) & 0xFFFF);
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint32 size = 1 + (seed >> 8) % 5000;
    void *p = nullptr;
    if (sd_malloc(size, &p) != SUCCESS || !p) {
      (*failures)++;
      continue;
    }
    // Filling the block to its last byte makes the pool provide all the room that was asked for,
    // here 1 to 5000 bytes.
    memset(p, 0xA5, size);
    held.push_back(p);
    // At 65 blocks a pseudo-random one is freed and the last takes its place, so at most 64 stay
    // held and frees come out of allocation order.
    if (held.size() > 64) {
      size_t k = (seed >> 4) % held.size();
      sd_free(held[k]);
      held[k] = held.back();
      held.pop_back();
    }
  }
  for (void *p : held) sd_free(p);
  return nullptr;
}

TEST(PoolThreads, ManyThreadsAllocateAndFreeUnderTheMemoryLock) {
  // The mode is saved, switched off before the pool is set up, and put back only after the pool is
  // torn down, so later tests find it as it was.
  BOOL was = mpool_is_passthrough();
  mpool_set_passthrough(FALSE);
  ASSERT_EQ(SUCCESS, default_mpool_init());
  std::atomic<int> failures{0};
  std::vector<THREAD_ID> ids(6);
  for (auto &id : ids) ASSERT_EQ(SUCCESS, sd_create_task(_pool_churn, 0, &failures, &id));
  for (auto id : ids) sd_finish_task(id);
  EXPECT_EQ(0, failures.load());
  // Every slip went back: the top is where it started or slips sit on their lists.
  EXPECT_GE(g_mpool->top, g_mpool->prealloc_end);
  default_mpool_uninit();
  mpool_set_passthrough(was);
}

}  // namespace
