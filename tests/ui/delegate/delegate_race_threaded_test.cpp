// Posts from worker threads racing the delegate's teardown: every event is freed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "delegate_support.h"
#include "ui/event/event_router.h"

namespace {

using lumeo_test::DelegateScope;
using lumeo_test::RecordingDelegate;

std::atomic<int32> g_made{0};
std::atomic<int32> g_freed{0};

int32 count_free(void *) {
  g_freed.fetch_add(1);
  return 0;
}

TEST(DelegateRace, PostsRacingDeallocFreeEachEventOnce) {
  DelegateScope scope;
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  host_run_until_idle(nullptr);
  std::atomic<int32> go{0};
  std::vector<std::thread> posters;
  for (int32 t = 0; t < 4; ++t) {
    posters.emplace_back([&go, d] {
      while (go.load() == 0) std::this_thread::yield();
      for (int32 i = 0; i < 2000; ++i) {
        EVENT *e = create_event(nullptr, 4000, &g_made, count_free);
        if (e == nullptr) continue;
        g_made.fetch_add(1);
        d->pushEvent(e);
      }
    });
  }
  go.store(1);
  // The queue goes while the posters run; the delegate object stays until they are joined.
  d->unInitEventQueue();
  for (auto &p : posters) p.join();
  d->dealloc();
  EXPECT_EQ(g_made.load(), g_freed.load());
}

}  // namespace
