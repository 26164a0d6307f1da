// Cross-thread posts onto the host loop from real threads, in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/core/host_loop.h"
#include "platform/sd_errcode.h"
#include "support/host_loop_fixture.h"

namespace {

constexpr int32 kThreads = 8;
// A sequence number must fit in the 24 bits below the thread index, or it would spill into that
// index; 100000 is well under 16777216.
constexpr uint32 kPerThread = 100000;

struct Tally {
  std::thread::id main;
  uint32 next[kThreads] = {};
  int64_t total = 0;
  int64_t out_of_order = 0;
  int64_t off_main = 0;
};

Tally g_tally;

// Unpacks thread and sequence from the pointer value itself, which is never dereferenced:
// 0x3000005 is thread 3, closure 5. The plain counters in g_tally rely on these calls all running
// on the loop's thread.
void record(void *arg) {
  auto v = reinterpret_cast<uintptr_t>(arg);
  auto thread = static_cast<int32>(v >> 24);
  auto seq = static_cast<uint32>(v & 0xFFFFFF);
  if (std::this_thread::get_id() != g_tally.main) ++g_tally.off_main;
  if (g_tally.next[thread] != seq) ++g_tally.out_of_order;
  // Following the number just seen makes a gap count once: if 4 is expected and 6 arrives, one
  // error is added and 7 is expected next.
  g_tally.next[thread] = seq + 1;
  if (++g_tally.total == static_cast<int64_t>(kThreads) * kPerThread) host_loop_stop();
}

TEST(HostPost, EveryClosureRunsOnceOnTheMainThreadInPerThreadOrder) {
  lumeo_test::HostLoopScope loop(false);
  g_tally = Tally{};
  // Set before any poster starts, since the first closure may already be queued when the loop
  // begins.
  g_tally.main = std::this_thread::get_id();
  std::vector<std::thread> posters;
  for (int32 t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (uint32 i = 0; i < kPerThread; ++i) {
        auto v = (static_cast<uintptr_t>(t) << 24) | i;
        ASSERT_EQ(SUCCESS, host_post_closure(record, reinterpret_cast<void *>(v)));
      }
    });
  }
  // Blocking passes: with no timer the loop only wakes for posts; the last closure stops it.
  ASSERT_EQ(SUCCESS, host_loop_run());
  for (auto &p : posters) p.join();
  // One more non-blocking pass runs any closure still queued, so a duplicate would push the total
  // past 800000.
  int32 would_block = 0;
  host_run_pass(FALSE, &would_block);
  EXPECT_EQ(static_cast<int64_t>(kThreads) * kPerThread, g_tally.total);
  EXPECT_EQ(0, g_tally.out_of_order);
  EXPECT_EQ(0, g_tally.off_main);
  for (uint32 n : g_tally.next) EXPECT_EQ(kPerThread, n);
}

void note_ran(void *arg) {
  static_cast<std::atomic<int32> *>(arg)->store(1);
  host_loop_stop();
}

TEST(HostPost, APostWakesASleepingLoop) {
  lumeo_test::HostLoopScope loop(false);
  std::atomic<int32> ran{0};
  std::atomic<int32> waiting{0};
  std::thread poster([&] {
    while (waiting.load() == 0) std::this_thread::yield();
    host_post_closure(note_ran, &ran);
  });
  // Raised just before the loop runs, so the post may land either before or during the wait; it
  // must end the loop in both cases.
  waiting.store(1);
  // No timer, no fd: only the post can end this wait.
  ASSERT_EQ(SUCCESS, host_loop_run());
  poster.join();
  EXPECT_EQ(1, ran.load());
}

}  // namespace
