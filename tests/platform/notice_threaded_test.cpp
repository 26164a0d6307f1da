// Notices across real threads: consumers sharing one container, and a platform thread stopped
// through the stop protocol while it sleeps on its notice.
#include "platform/select/notice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"

namespace {

class NoticeThreads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SUCCESS, ec_os_init("/tmp/log.conf")); }
  void TearDown() override { ec_os_uninit(); }
};

// Three threads wait on one container for one queue (popped under their lock, as the shared
// file threads do): every item is consumed exactly once.
TEST_F(NoticeThreads, ThreeWaitersShareOneContainer) {
  constexpr uintptr_t kItems = 20000;  // below the queue's 32,767 held elements
  NOTICE_QUEUE q;
  ASSERT_EQ(SUCCESS, notice_queue_init(&q, 16));
  SELECTOR *c = nullptr;
  ASSERT_EQ(SUCCESS, create_waitable_container(&c));
  ASSERT_EQ(SUCCESS, add_notice_handle(c, q._notice_read));

  std::mutex lock;
  std::vector<std::atomic<int>> seen(kItems + 1);
  std::atomic<uintptr_t> consumed{0};
  auto consumer = [&] {
    while (consumed.load() < kItems) {
      int32 ready = -1;
      wait_for_notice(c, 1, &ready, 20);
      if (ready != -1 && ready != q._notice_read) ADD_FAILURE() << "foreign read end " << ready;
      std::lock_guard<std::mutex> guard(lock);
      for (;;) {
        void *out = nullptr;
        if (pop_notice_node(&q, &out) != SUCCESS || !out) break;
        seen[reinterpret_cast<uintptr_t>(out)].fetch_add(1);
        consumed.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(consumer);
  for (uintptr_t i = 1; i <= kItems; ++i) {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(SUCCESS, push_notice_node(&q, reinterpret_cast<void *>(i)));
  }
  for (auto &t : threads) t.join();
  for (uintptr_t i = 1; i <= kItems; ++i) ASSERT_EQ(1, seen[i].load()) << i;
  destory_waitable_container(c);
  notice_queue_uninit(&q);
}

struct Worker {
  THREAD_STATE state{THREAD_STATE_STARTING};
  SELECTOR *container = nullptr;
  int32 notice_read = -1;
  std::atomic<int> rounds{0};
};

// A loop that sleeps on its notice without a time limit; only the owner's poke can end it.
void *worker_main(void *arg) {
  Worker *w = static_cast<Worker *>(arg);
  w->state.store(THREAD_STATE_RUNNING);
  while (w->state.load() == THREAD_STATE_RUNNING) {
    int32 ready = -1;
    wait_for_notice(w->container, 1, &ready, -1);
    if (ready != -1) reset_notice(ready);
    w->rounds.fetch_add(1);
  }
  w->state.store(THREAD_STATE_STOPPING);
  finished_thread(&w->state);
  return nullptr;
}

TEST_F(NoticeThreads, StopProtocolWakesASleepingThread) {
  Worker w;
  int32 notice_write = -1;
  ASSERT_EQ(SUCCESS, create_notice_handle(&notice_write, &w.notice_read));
  ASSERT_EQ(SUCCESS, create_waitable_container(&w.container));
  ASSERT_EQ(SUCCESS, add_notice_handle(w.container, w.notice_read));
  THREAD_ID id;
  ASSERT_EQ(SUCCESS, sd_create_task(worker_main, 65536, &w, &id));
  while (w.state.load() == THREAD_STATE_STARTING) sd_sleep(1);

  w.state.store(THREAD_STATE_STOP_REQUESTED);
  EXPECT_EQ(SUCCESS, wait_thread(&w.state, notice_write));
  EXPECT_EQ(THREAD_STATE_FINISHED, w.state.load());
  EXPECT_EQ(SUCCESS, sd_finish_task(id));
  EXPECT_GE(w.rounds.load(), 1);
  destory_waitable_container(w.container);
  destory_notice_handle(notice_write, w.notice_read);
}

}  // namespace
