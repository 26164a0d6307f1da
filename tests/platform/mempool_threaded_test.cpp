// The shared pool under many threads: slips freed on any thread (and so kept in that thread's
// cache) are still found before a class counts as empty, so borrowing and exhaustion come at the
// same points as with one list, whichever threads freed what.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"

namespace {

// These tests replace the shared pool: what an earlier test's platform start took from it (the
// event module's lock, the containers' slabs) would outlive the pool and be freed into the next.
void stop_the_platform() {
  ec_os_uninit();
  ASSERT_FALSE(ec_os_is_initialized());
}

// Class 2 (16 bytes) and class 3 (32 bytes) hold one page of slips each; the top takes 126 more
// 16-byte slips; the heap serves the rest.
constexpr uint32 kPages = 5;
constexpr size_t kClass2 = 256, kClass3 = 128, kTopSlips = 126;
constexpr size_t kPoolSlips = kClass2 + kClass3 + kTopSlips;
constexpr int kThreads = 8;

enum Kind { kClass2Slip, kClass3Slip, kTopSlip, kHeap };

Kind kind_of(void *p) {
  auto *b = static_cast<uint8 *>(p);
  uint8 *class3 = g_mpool->data_start + MPOOL_SMALL_PAGE;
  if (b >= g_mpool->data_start && b < class3) return kClass2Slip;
  if (b >= class3 && b < g_mpool->prealloc_end) return kClass3Slip;
  if (b >= g_mpool->prealloc_end && b < g_mpool->end) return kTopSlip;
  return kHeap;
}

void *get16(std::mt19937 &rng) {
  void *p = nullptr;
  EXPECT_EQ(SUCCESS, sd_malloc(9 + rng() % 8, &p));  // 9..16 bytes: class 2
  return p;
}

// One thread takes more than the pool holds; with every other thread's cache full of freed slips
// the order must still be a single list's: class 2's slips (with the top slips freed onto its
// list) until none is left anywhere, then all of class 3, then the top, then the heap.
void expect_single_list_order(const char *when) {
  std::mt19937 rng(1);
  std::vector<void *> got;
  std::vector<Kind> kinds;
  for (size_t n = 0; n < kPoolSlips + 64; ++n) {
    got.push_back(get16(rng));
    kinds.push_back(kind_of(got.back()));
  }
  size_t at = 0, class2 = 0, class3 = 0, top = 0;
  while (at < kinds.size() && (kinds[at] == kClass2Slip || kinds[at] == kTopSlip)) {
    class2 += kinds[at] == kClass2Slip;
    top += kinds[at] == kTopSlip;
    ++at;
  }
  while (at < kinds.size() && kinds[at] == kClass3Slip) ++class3, ++at;
  while (at < kinds.size() && kinds[at] == kTopSlip) ++top, ++at;
  EXPECT_EQ(class2, kClass2) << when;
  EXPECT_EQ(class3, kClass3) << when;
  EXPECT_EQ(top, kTopSlips) << when;
  EXPECT_EQ(at, kPoolSlips) << when;
  for (; at < kinds.size(); ++at) EXPECT_EQ(kinds[at], kHeap) << when << " at " << at;
  for (void *p : got) EXPECT_EQ(SUCCESS, sd_free(p));
}

TEST(MempoolThreaded, CachedSlipsAreFoundBeforeBorrowingOrExhaustion) {
  stop_the_platform();
  const BOOL was_passthrough = mpool_is_passthrough();
  mpool_set_passthrough(FALSE);
  std::vector<uint32> counts(11, 0);
  counts[2] = kClass2;
  counts[3] = kClass3;
  ASSERT_EQ(SUCCESS, mpool_init(kPages, uint32(counts.size()), counts.data()));
  ASSERT_EQ(uint32(g_mpool->end - g_mpool->prealloc_end) / (16 + MPOOL_OWNER_SIZE), kTopSlips + 1);

  std::barrier<> step(kThreads + 1);
  std::mutex mailbox_lock;
  std::vector<void *> mailbox;  // blocks one thread takes and another frees
  std::vector<std::vector<void *>> held(kThreads);
  std::vector<std::vector<Kind>> kinds(kThreads);

  auto worker = [&](int w) {
    std::mt19937 rng(100 + w);
    // Churn: batches taken and freed in a shuffled order, some freed by another thread.
    for (int round = 0; round < 1500; ++round) {
      std::vector<void *> batch(1 + rng() % 24);
      for (void *&p : batch) p = get16(rng);
      std::shuffle(batch.begin(), batch.end(), rng);
      {
        std::lock_guard<std::mutex> lock(mailbox_lock);
        mailbox.push_back(batch.back());
        batch.pop_back();
        if (mailbox.size() > 4) {
          batch.push_back(mailbox.front());
          mailbox.erase(mailbox.begin());
        }
      }
      for (void *p : batch) EXPECT_EQ(SUCCESS, sd_free(p));
    }
    step.arrive_and_wait();  // 1: churn done
    step.arrive_and_wait();  // 2: the main thread checked the order
    // All threads take more than the pool holds at once.
    for (size_t n = 0; n < (kPoolSlips + 130) / kThreads; ++n) {
      held[w].push_back(get16(rng));
      kinds[w].push_back(kind_of(held[w].back()));
    }
    step.arrive_and_wait();  // 3: everything taken
    for (void *p : held[(w + 1) % kThreads]) EXPECT_EQ(SUCCESS, sd_free(p));  // a neighbour's
    step.arrive_and_wait();  // 4: everything freed
    step.arrive_and_wait();  // 5: the main thread checked the order; the thread ends
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) threads.emplace_back(worker, w);

  step.arrive_and_wait();  // 1
  for (void *p : mailbox) EXPECT_EQ(SUCCESS, sd_free(p));
  expect_single_list_order("after the churn");
  step.arrive_and_wait();  // 2
  step.arrive_and_wait();  // 3
  size_t per_kind[4] = {};
  for (int w = 0; w < kThreads; ++w) {
    // Once a thread saw a class empty (it borrowed, or got a heap block), nothing freed it again.
    bool borrowed = false, exhausted = false;
    for (Kind k : kinds[w]) {
      ++per_kind[k];
      if (k == kClass2Slip) {
        EXPECT_FALSE(borrowed || exhausted) << "thread " << w;
      } else if (k != kHeap) {
        EXPECT_FALSE(exhausted) << "thread " << w;
      }
      borrowed |= k == kClass3Slip;
      exhausted |= k == kHeap;
    }
  }
  EXPECT_EQ(per_kind[kClass2Slip], kClass2);
  EXPECT_EQ(per_kind[kClass3Slip], kClass3);
  EXPECT_EQ(per_kind[kTopSlip], kTopSlips);
  step.arrive_and_wait();  // 4
  expect_single_list_order("after every thread freed a neighbour's blocks");
  step.arrive_and_wait();  // 5
  for (std::thread &t : threads) t.join();
  expect_single_list_order("after the threads ended");

  EXPECT_EQ(SUCCESS, default_mpool_uninit());
  mpool_set_passthrough(was_passthrough);
}

// A class found empty is passed over without a look until a slip of it is freed again, by any
// thread: then the next request finds that slip before it borrows.
TEST(MempoolThreaded, EmptiedClassIsFoundAgainOnceAnotherThreadFreesASlip) {
  stop_the_platform();
  const BOOL was_passthrough = mpool_is_passthrough();
  mpool_set_passthrough(FALSE);
  std::vector<uint32> counts(11, 0);
  counts[2] = kClass2;
  counts[3] = kClass3;
  ASSERT_EQ(SUCCESS, mpool_init(kPages, uint32(counts.size()), counts.data()));
  std::mt19937 rng(3);
  std::vector<void *> class2;
  for (size_t n = 0; n < kClass2; ++n) class2.push_back(get16(rng));
  for (void *p : class2) ASSERT_EQ(kClass2Slip, kind_of(p));
  void *borrowed = get16(rng);  // class 2 is empty everywhere now
  EXPECT_EQ(kClass3Slip, kind_of(borrowed));

  for (int round = 0; round < 3; ++round) {
    void *back = class2.back();
    class2.pop_back();
    // The freed slip stays in the freeing thread's cache while another thread asks.
    std::barrier<> step(2);
    std::thread freer([&] {
      EXPECT_EQ(SUCCESS, sd_free(back));
      step.arrive_and_wait();
      step.arrive_and_wait();
    });
    step.arrive_and_wait();
    std::thread([&] {
      void *again = get16(rng);
      EXPECT_EQ(again, back) << "round " << round;
      class2.push_back(again);
    }).join();
    step.arrive_and_wait();
    freer.join();
    void *next = get16(rng);  // empty again: borrowed
    EXPECT_EQ(kClass3Slip, kind_of(next)) << "round " << round;
    EXPECT_EQ(SUCCESS, sd_free(next));
  }
  for (void *p : class2) EXPECT_EQ(SUCCESS, sd_free(p));
  EXPECT_EQ(SUCCESS, sd_free(borrowed));
  expect_single_list_order("after the emptied class was filled again");

  EXPECT_EQ(SUCCESS, default_mpool_uninit());
  mpool_set_passthrough(was_passthrough);
}

// Threads asking which slips a slab owns while another adds blocks to it: every thread moves the
// slab's remembered block, and each still gets the answer a walk of every block gives, with bounds
// that hold the slip.
TEST(MempoolThreaded, SlabOwnershipHoldsWhileBlocksAreAdded) {
  stop_the_platform();
  const BOOL was_passthrough = mpool_is_passthrough();
  mpool_set_passthrough(FALSE);
  ASSERT_EQ(SUCCESS, default_mpool_init());
  SLAB *slab = nullptr;
  ASSERT_EQ(SUCCESS, mpool_create_slab(32, 8, 0, &slab));
  std::mutex lock;
  std::vector<void *> owned;
  auto take_all = [&] {
    void *first = nullptr, *last = nullptr;
    uint32 taken = 0;
    ASSERT_EQ(SUCCESS, mpool_take_slips(slab, slab->free_count, &first, &last, &taken));
    std::lock_guard<std::mutex> hold(lock);
    for (void *p = first; p; p = *static_cast<void **>(p)) owned.push_back(p);
  };
  take_all();
  std::vector<void *> strangers(16);
  for (void *&p : strangers) ASSERT_EQ(SUCCESS, sd_malloc(32, &p));
  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([&, t] {
      std::mt19937 rng{uint32(t)};
      for (bool last_round = false; !last_round;) {
        last_round = done.load();
        std::vector<void *> snapshot;
        {
          std::lock_guard<std::mutex> hold(lock);
          snapshot = owned;
        }
        std::shuffle(snapshot.begin(), snapshot.end(), rng);
        for (void *p : snapshot) {
          const void *lo = nullptr, *hi = nullptr;
          ASSERT_TRUE(mpool_slab_block_of(slab, p, &lo, &hi));
          ASSERT_TRUE(p >= lo && p < hi);
        }
        for (void *p : strangers) ASSERT_FALSE(mpool_slab_owns(slab, p));
      }
    });
  }
  for (uint32 block = 0; block < 40; ++block) {
    ASSERT_EQ(SUCCESS, mpool_reserve_slips(slab, 3 + block % 5));
    take_all();
  }
  done = true;
  for (std::thread &t : askers) t.join();
  for (void *p : owned) EXPECT_EQ(SUCCESS, mpool_free_slip(slab, p));
  EXPECT_EQ(uint32(owned.size()), slab->free_count);
  for (void *p : strangers) EXPECT_EQ(SUCCESS, sd_free(p));
  EXPECT_EQ(SUCCESS, mpool_destory_slab(slab));
  EXPECT_EQ(SUCCESS, default_mpool_uninit());
  mpool_set_passthrough(was_passthrough);
}

}  // namespace
