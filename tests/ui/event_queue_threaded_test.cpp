#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "support/fault_table.h"
#include "support/loop_runner.h"
#include "support/ui_fakes/ui_fakes.h"
#include "ui/event/event_queue.h"
#include "ui/event/event_router.h"

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 100000;

struct Tag {
  int thread;
  int seq;
};

std::atomic<int> g_freed{0};
int32 free_tag(void *p) {
  g_freed.fetch_add(1);
  delete static_cast<Tag *>(p);
  return 0;
}

int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

TEST(EventQueueThreaded, EightProducersEachPoppedOnceInOrder) {
  EVENT_QUEUE *q = create_event_queue();
  ASSERT_EQ(init_event_queue(q), 0);
  g_freed = 0;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([q, t] {
      for (int i = 0; i < kPerThread; ++i) push_event(q, create_event(nullptr, 2000, new Tag{t, i}, free_tag));
    });
  }
  std::vector<int> next(kThreads, 0);
  int popped = 0;
  bool in_order = true;
  while (popped < kThreads * kPerThread) {
    EVENT *e = nullptr;
    if (!try_pop_event(q, &e)) {
      std::this_thread::yield();
      continue;
    }
    auto *tag = static_cast<Tag *>(get_event_param(e));
    in_order = in_order && tag->seq == next[tag->thread];
    next[tag->thread] = tag->seq + 1;
    destroy_event(e);
    ++popped;
  }
  for (auto &p : producers) p.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(g_freed.load(), kThreads * kPerThread);
  uninit_event_queue(q);
  destroy_event_queue(q);
}

TEST(EventQueueThreaded, TeardownMidwayRunsEveryDestructorOnce) {
  EVENT_QUEUE *q = create_event_queue();
  ASSERT_EQ(init_event_queue(q), 0);
  g_freed = 0;
  std::atomic<int> made{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread / 10; ++i) {
        made.fetch_add(1);
        push_event(q, create_event(nullptr, 2000, new Tag{t, i}, free_tag));
      }
    });
  }
  for (int i = 0; i < 1000; ++i) {
    EVENT *e = nullptr;
    if (try_pop_event(q, &e)) destroy_event(e);
  }
  uninit_event_queue(q);
  for (auto &p : producers) p.join();
  EXPECT_EQ(g_freed.load(), made.load());
  destroy_event_queue(q);
}

TEST(SyncObjectThreaded, NotifyWaitAndTimeout) {
  eui_thread_init();
  // Notified with no waiter: stays signalled and satisfies the next wait at once.
  SYNC_OBJECT *a = eui_create_sync_object(1);
  eui_notify_sync_object(a);
  EXPECT_EQ(a->signalled, 1);
  EXPECT_EQ(eui_wait_sync_objects(&a, 1, 0, 0), 0);

  // A waiter wakes on another thread's notify and consumes the auto-reset signal.
  SYNC_OBJECT *b = eui_create_sync_object(1);
  std::atomic<int> woke{0};
  std::thread waiter([&] {
    woke = eui_wait_sync_objects(&b, 1, 0, 0) == 0 ? 1 : -1;
  });
  while (true) {
    // Notify repeatedly until the waiter is registered and woken; each notify wakes one waiter.
    eui_notify_sync_object(b);
    if (woke.load() != 0) break;
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(woke.load(), 1);

  // Waiting for all of two does not end after one notify: it times out.
  SYNC_OBJECT *c = eui_create_sync_object(0);
  SYNC_OBJECT *d = eui_create_sync_object(0);
  SYNC_OBJECT *both[] = {c, d};
  eui_notify_sync_object(c);
  int64_t start = mono_ms();
  EXPECT_EQ(eui_wait_sync_objects(both, 2, 1, 50), ETIMEDOUT);
  EXPECT_GE(mono_ms() - start, 50);
  eui_notify_sync_object(d);
  EXPECT_EQ(eui_wait_sync_objects(both, 2, 1, 50), 0);

  for (SYNC_OBJECT *o : {a, b, c, d}) eui_destroy_sync_object(o);
  eui_thread_uninit();
}

TEST(SyncObjectThreaded, WokenWaiterLeavesAutoResetObjectUnsignalled) {
  eui_thread_init();
  SYNC_OBJECT *o = eui_create_sync_object(1);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = eui_wait_sync_objects(&o, 1, 0, 0); });
  // One notify, given only once the waiter is registered: it must wake it and be consumed.
  for (int spins = 0; eui_sync_object_waiters(o) == 0 && spins < 10000000; ++spins) std::this_thread::yield();
  EXPECT_EQ(eui_sync_object_waiters(o), 1);
  eui_notify_sync_object(o);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(o->signalled, 0);
  EXPECT_EQ(eui_sync_object_waiters(o), 0);
  eui_destroy_sync_object(o);
  eui_thread_uninit();
}

namespace {

std::atomic<int> g_sent_freed{0};
int32 free_sent(void *p) {
  g_sent_freed.fetch_add(1);
  delete static_cast<int *>(p);
  return 0;
}

// send_event from a worker thread to a main-thread widget, waiting for the sender to return.
int32 send_from_worker(const std::function<int32()> &send) {
  std::atomic<bool> done{false};
  int32 result = -1;
  std::thread sender([&] {
    result = send();
    done = true;
  });
  if (!lumeo_test::eventually([&] { return done.load(); })) {
    sender.detach();  // a sender that never wakes: the test has failed, do not hang on it
    ADD_FAILURE() << "send_event never returned";
    return -1;
  }
  sender.join();
  return result;
}

}  // namespace

// A sent event the queue merges or cannot store wakes its sender, which frees it once.
TEST(EventQueueThreaded, SentEventNotQueuedReturnsToItsSender) {
  lumeo_test::UiFixture ui;
  WIDGET *w = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);

  // Merged into a paint already queued for the widget: one paint remains, the union of both.
  SD_RECT first{0, 0, 10, 10};
  ASSERT_EQ(push_event(lumeo_test::fake_os().queue, create_paint_event(w, &first)), 0);
  EXPECT_EQ(send_from_worker([w] {
              SD_RECT second{20, 20, 30, 30};
              return send_event(create_paint_event(w, &second));
            }),
            1);
  EVENT *e = nullptr;
  ASSERT_EQ(try_pop_event(lumeo_test::fake_os().queue, &e), 1);
  auto *r = static_cast<SD_RECT *>(get_event_param(e));
  EXPECT_EQ((std::vector<int32>{r->left, r->top, r->right, r->bottom}), (std::vector<int32>{0, 0, 30, 30}));
  destroy_event(e);
  EXPECT_EQ(try_pop_event(lumeo_test::fake_os().queue, &e), 0);

  // No memory for the lane's node: the sync object is the one block made before the push.
  g_sent_freed = 0;
  EXPECT_EQ(send_from_worker([w] {
              EVENT *sent = create_event(w, 1480, new int(1), free_sent);
              lumeo_test::Faults faults;
              faults.fail_heap_blocks(1);
              return send_event(sent);
            }),
            1);
  EXPECT_EQ(g_sent_freed.load(), 1);
  EXPECT_EQ(try_pop_event(lumeo_test::fake_os().queue, &e), 0);
  destroy_widget(w);
}

// No memory for the sender's wait once its event is queued: the event stays the queue's until the
// pump hands it back, and only then does the sender read its result and free it.
TEST(EventQueueThreaded, SenderWithoutMemoryToWaitKeepsTheQueuedEvent) {
  lumeo_test::UiFixture ui;
  WIDGET *w = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);
  g_sent_freed = 0;
  std::atomic<bool> done{false};
  int32 result = -1;
  std::thread sender([&] {
    EVENT *sent = create_event(w, 1480, new int(1), free_sent);
    {
      lumeo_test::Faults faults;
      faults.fail_heap_blocks(2);  // the sync object and the lane's node, then nothing
      result = send_event(sent);
    }
    done = true;
  });
  EVENT *e = nullptr;
  ASSERT_TRUE(lumeo_test::eventually([&] { return try_pop_event(lumeo_test::fake_os().queue, &e) == 1; }));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(g_sent_freed.load(), 0);
  e->result = 42;
  set_event_finish(e);
  sender.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_sent_freed.load(), 1);
  destroy_widget(w);
}
