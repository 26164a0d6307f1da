// The memory pool's class choice, borrowing, top carving, fallbacks and slabs.
#include "platform/mem/mempool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/sd_errcode.h"

namespace {

// A small pool whose classes can be emptied and exhausted in a test.
class PoolTest : public ::testing::Test {
 protected:
  // The tests look at where blocks lie inside a pool, so passthrough is switched off for each of
  // them, and the previous setting is kept for TearDown because it is shared by the whole process.
  void SetUp() override {
    was_passthrough_ = mpool_is_passthrough();
    mpool_set_passthrough(FALSE);
  }
  // Runs after a fatal assertion in the test body too, so the pool and the setting are put back
  // either way. Tests that use the global pool or a local pointer leave pool_ null and skip the
  // destroy.
  void TearDown() override {
    if (pool_) destroy_custom_mpool(pool_);
    mpool_set_passthrough(was_passthrough_);
  }
  // The table is copied into the fixture, so it outlives this call. The function returns void
  // because ASSERT_EQ needs that.
  void make(uint32 pages, std::vector<uint32> counts) {
    counts_ = counts;
    ASSERT_EQ(SUCCESS, create_custom_mpool(pages, uint32(counts_.size()), counts_.data(), &pool_));
  }
  // EXPECT rather than ASSERT, since the function returns a value; after a failure the caller
  // normally sees the null that p started with.
  void *get(uint32 size) {
    void *p = nullptr;
    EXPECT_EQ(SUCCESS, sd_custom_mpool_malloc(pool_, size, &p));
    return p;
  }
  // The end is exclusive. The range spans small pages, large slips and the top, so false means
  // that the block came from the heap.
  bool in_pool(void *p) const {
    auto *b = static_cast<uint8 *>(p);
    return b >= pool_->data_start && b < pool_->end;
  }
  // The part behind the preallocated slips, from which slips are carved on demand. A slip carved
  // there still counts as in_top after it has gone to a free list, since the test is by address.
  bool in_top(void *p) const {
    auto *b = static_cast<uint8 *>(p);
    return b >= pool_->prealloc_end && b < pool_->end;
  }
  // The class whose list a slip is on or would go back to.
  uint32 owner_class(void *p) const {
    // Precondition: p lies in the pool. For a heap block the last line would read a word that the
    // pool did not write.
    auto *b = static_cast<uint8 *>(p);
    // Small slips carry no class of their own; the page they lie in starts with it. The division
    // rounds down, so each address within a page leads to the same first word.
    if (b < pool_->large_start) {
      size_t page = size_t(b - pool_->data_start) / MPOOL_SMALL_PAGE;
      return *reinterpret_cast<uint32 *>(pool_->data_start + page * MPOOL_SMALL_PAGE);
    }
    // Large slips and those carved from the top have their class stored in front of them,
    // MPOOL_OWNER_SIZE bytes before the address handed out.
    return *reinterpret_cast<uint32 *>(b - MPOOL_OWNER_SIZE);
  }
  // A free slip's first word is the link to the next one and null ends the list, so slips that are
  // handed out are not counted.
  size_t list_length(uint32 k) const {
    size_t n = 0;
    for (void *p = pool_->heads[k]; p; p = *static_cast<void **>(p)) ++n;
    return n;
  }
  void drain(uint32 k) {
    while (pool_->heads[k]) pool_->heads[k] = *static_cast<void **>(pool_->heads[k]);
  }

  // Stays null until a test creates a custom pool, which is how TearDown knows whether there is
  // one to destroy.
  MPOOL *pool_ = nullptr;
  std::vector<uint32> counts_;
  BOOL was_passthrough_ = FALSE;
};

// Up to class 10 the limit doubles from 4 bytes: class k takes sizes up to 4 << k, so 16 is still
// class 2 and 17 is class 3. The pairs sit on both sides of such limits.
TEST(MpoolClasses, RequestSizeToClass) {
  struct Case {
    uint32 size, cls;
  } cases[] = {{1, 0}, {3, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3},
               {1024, 8}, {1025, 9}, {2048, 9}, {2049, 10}, {4095, 10}};
  for (auto c : cases) EXPECT_EQ(c.cls, mpool_class_of(c.size)) << c.size;
  // From class 10 on the size grows by 4096 bytes per class, (k - 9) * 4096: class 11 gives 2 *
  // 4096 = 8192 and class 521 gives 512 * 4096 = 2097152.
  EXPECT_EQ(4096u, mpool_class_size(10));
  EXPECT_EQ(8192u, mpool_class_size(11));
  EXPECT_EQ(2097152u, mpool_class_size(521));
}

TEST_F(PoolTest, DefaultTableBuildsAndServesEveryPath) {
  ASSERT_EQ(SUCCESS, create_custom_mpool(DEFAULT_MPOOL_PAGES, DEFAULT_MPOOL_CLASSES,
                                         mpool_default_counts(), &pool_));
  // Right after creation nothing is handed out, so each list is as long as its entry in the
  // default table. A class with a count of zero, such as 12, simply has an empty list.
  EXPECT_EQ(1024u, list_length(0));
  EXPECT_EQ(2048u, list_length(3));
  EXPECT_EQ(32u, list_length(10));
  EXPECT_EQ(8u, list_length(11));
  EXPECT_EQ(0u, list_length(12));
  EXPECT_EQ(96u, list_length(13));
  // The default table must leave some room behind the preallocated slips, or nothing could be
  // carved once the small lists run dry.
  EXPECT_LT(pool_->prealloc_end, pool_->end);
}

// Heap rows use -1 because owner_class would read the word in front of a block that the pool does
// not manage.
struct AllocCase {
  const char *what;
  uint32 size;
  bool from_pool;
  int32 served_class;  // -1: not checked
};

TEST_F(PoolTest, AllocationTable) {
  ASSERT_EQ(SUCCESS, create_custom_mpool(DEFAULT_MPOOL_PAGES, DEFAULT_MPOOL_CLASSES,
                                         mpool_default_counts(), &pool_));
  // The limit for the pool is the request size, not the class size: class 10 slips are 4096 bytes,
  // yet 4095 is the largest request here served from them and 4096 already goes to the heap.
  const AllocCase cases[] = {
      {"3 bytes take a class-0 slip", 3, true, 0},
      {"4 bytes class 0", 4, true, 0},
      {"16 bytes class 2", 16, true, 2},
      {"2049 bytes class 10", 2049, true, 10},
      {"4095 bytes class 10", 4095, true, 10},
      {"4096 bytes always heap", 4096, false, -1},
      {"a large block is heap", 100000, false, -1},
  };
  // Each block is freed before the next row, so a row does not depend on what earlier ones used
  // up.
  for (const auto &c : cases) {
    void *p = get(c.size);
    ASSERT_NE(nullptr, p) << c.what;
    EXPECT_EQ(c.from_pool, in_pool(p)) << c.what;
    if (c.served_class >= 0) {
      EXPECT_EQ(uint32(c.served_class), owner_class(p)) << c.what;
    }
    // Holds for pool and heap blocks alike, even for a 3-byte request.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16) << c.what;
    EXPECT_EQ(SUCCESS, sd_custom_mpool_free(pool_, p)) << c.what;
  }
  // Preset to a non-null value, so that the null afterwards shows that a request for zero bytes
  // stores null and still reports success.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(SUCCESS, sd_custom_mpool_malloc(pool_, 0, &p));
  EXPECT_EQ(nullptr, p);
}

TEST_F(PoolTest, EmptyClassBorrowsUpToClassTenAndSlipReturnsToItsOwnClass) {
  ASSERT_EQ(SUCCESS, create_custom_mpool(DEFAULT_MPOOL_PAGES, DEFAULT_MPOOL_CLASSES,
                                         mpool_default_counts(), &pool_));
  // With class 2 empty, the 16-byte request has to take a slip from class 3, one step up.
  drain(2);
  size_t before3 = list_length(3);
  void *p = get(16);
  EXPECT_EQ(3u, owner_class(p));
  EXPECT_EQ(before3 - 1, list_length(3));
  // The slip goes home by its owner class, not by the size that was asked for: class 2 stays empty
  // and class 3 is back to its old length.
  ASSERT_EQ(SUCCESS, sd_custom_mpool_free(pool_, p));
  EXPECT_EQ(0u, list_length(2));
  EXPECT_EQ(before3, list_length(3));

  // Now classes 2 to 9 are all empty and the search must go on to class 10, the last small one.
  // The count of 32 below is the full default list again.
  for (uint32 k = 2; k <= 9; ++k) drain(k);
  p = get(16);
  EXPECT_EQ(10u, owner_class(p));
  ASSERT_EQ(SUCCESS, sd_custom_mpool_free(pool_, p));
  EXPECT_EQ(32u, list_length(10));
}

TEST_F(PoolTest, TopCarvingGivesTheLastSlipBack) {
  ASSERT_EQ(SUCCESS, create_custom_mpool(DEFAULT_MPOOL_PAGES, DEFAULT_MPOOL_CLASSES,
                                         mpool_default_counts(), &pool_));
  // Every small list must be empty, or the 100-byte requests would borrow a slip instead of being
  // carved from the top.
  for (uint32 k = 0; k <= 10; ++k) drain(k);
  uint8 *top0 = pool_->top;
  void *a = get(100);
  void *b = get(100);
  EXPECT_TRUE(in_top(a));
  EXPECT_TRUE(in_top(b));
  // 100 bytes belong to class 5, whose slips are 4 << 5 = 128 bytes. The carved slip records that
  // class, so a later free knows which list it may join.
  EXPECT_EQ(5u, owner_class(a));
  uint8 *top2 = pool_->top;
  // Each carving moves the top by the slip plus the owner field in front of it.
  EXPECT_EQ(top0 + 2 * (128 + MPOOL_OWNER_SIZE), top2);

  // An earlier slip goes to its list; the top stays.
  ASSERT_EQ(SUCCESS, sd_custom_mpool_free(pool_, a));
  // Slip b still lies above a, so the top cannot move down and a joins the class 5 list.
  EXPECT_EQ(top2, pool_->top);
  EXPECT_EQ(1u, list_length(5));
  // The last carved slip moves the top back, but only by itself.
  ASSERT_EQ(SUCCESS, sd_custom_mpool_free(pool_, b));
  // Freeing b lowers the top by one slip. Although a is free and now directly below the top, it
  // stays on its list, so the top does not fall back to top0.
  EXPECT_EQ(top0 + 128 + MPOOL_OWNER_SIZE, pool_->top);
  EXPECT_EQ(1u, list_length(5));
}

TEST_F(PoolTest, ExhaustedTopFallsBackToLargeSlipsThenHeap) {
  // 6 pages: 2 header pages, one 8192-byte slip, the rest top.
  std::vector<uint32> counts(12, 0);
  // All small classes have a count of zero, so the first 2048-byte request already goes to the
  // top.
  counts[11] = 1;
  make(6, counts);
  std::vector<void *> carved;
  for (;;) {
    void *p = get(2048);
    if (!in_top(p)) {
      // The first request the top cannot take gets the 8192-byte slip.
      EXPECT_TRUE(in_pool(p));
      EXPECT_EQ(11u, owner_class(p));
      // The one large slip is held by p, so this request finds neither a small slip, room in the
      // top nor a large slip.
      void *q = get(2048);
      EXPECT_FALSE(in_pool(q));  // then the heap
      EXPECT_EQ(SUCCESS, sd_custom_mpool_free(pool_, q));
      EXPECT_EQ(SUCCESS, sd_custom_mpool_free(pool_, p));
      EXPECT_EQ(1u, list_length(11));
      break;
    }
    carved.push_back(p);
    // Stops the loop if the top never runs out; 6 pages are far too few for 100 slips of 2048
    // bytes.
    ASSERT_LT(carved.size(), 100u);
  }
  // Without this the unwinding check below would hold trivially, as the top would never have
  // moved.
  EXPECT_FALSE(carved.empty());
  // Giving every slip back in reverse order unwinds the top completely.
  for (auto it = carved.rbegin(); it != carved.rend(); ++it) sd_custom_mpool_free(pool_, *it);
  // Going backwards, each freed slip is the last one carved at that moment, so each lowers the
  // top. In forward order the earlier ones would have gone to their list.
  EXPECT_EQ(pool_->prealloc_end, pool_->top);
}

TEST_F(PoolTest, ExhaustedTopTakesLargeClassesInClassOrder) {
  // The three large slips take 3, 4 and 141 units of 4096 bytes, 148 together, so a pool of 152
  // pages leaves only a small top.
  std::vector<uint32> counts(200, 0);
  counts[13] = 1;
  counts[150] = 1;
  counts[12] = 1;
  make(152, counts);
  std::vector<void *> carved;
  void *a;
  // The loop ends with a holding the first slip that is not from the top, so a is already part of
  // the sequence checked below.
  while (in_top(a = get(2048))) {
    carved.push_back(a);
    ASSERT_LT(carved.size(), 10u);
  }
  // The three requests run from left to right, so b, c and d are the second, third and fourth
  // after the top ran out. Larger classes are used in rising order even though class 150 is far
  // bigger than 2048 bytes needs.
  void *b = get(2048), *c = get(2048), *d = get(2048);
  EXPECT_EQ(12u, owner_class(a));
  EXPECT_EQ(13u, owner_class(b));
  EXPECT_EQ(150u, owner_class(c));
  EXPECT_FALSE(in_pool(d));
  for (void *p : {d, c, b, a}) EXPECT_EQ(SUCCESS, sd_custom_mpool_free(pool_, p));
  // The carved slips are still held, so the top is still full and the request must go to the large
  // lists again, where class 12 comes first.
  void *again = get(2048);
  EXPECT_EQ(12u, owner_class(again));  // freed slips are found again
  EXPECT_EQ(SUCCESS, sd_custom_mpool_free(pool_, again));
}

TEST_F(PoolTest, CreationFailures) {
  // A local pointer, so that TearDown does not touch what a failed creation leaves behind; the
  // test itself calls destroy after the second and third failure.
  MPOOL *p = nullptr;
  EXPECT_EQ(MPOOL_TOO_FEW_PAGES, create_custom_mpool(1, 0, nullptr, &p));
  std::vector<uint32> small = {10};  // 10 x 16 bytes: less than a page
  EXPECT_EQ(MPOOL_PREALLOC_TOO_SMALL, create_custom_mpool(4, 1, small.data(), &p));
  destroy_custom_mpool(p);
  p = nullptr;
  std::vector<uint32> big(14, 0);
  // 10 slips of class 13 need 10 * 16384 = 163840 bytes, which is reported as out of memory rather
  // than as a bad table.
  big[13] = 10;  // 10 x 16 KB does not fit in 8 pages
  EXPECT_EQ(OUT_OF_MEMORY, create_custom_mpool(8, 14, big.data(), &p));
  destroy_custom_mpool(p);
}

TEST_F(PoolTest, GlobalEntriesTellPoolFromHeap) {
  // Creates the shared pool behind g_mpool, which sd_malloc and sd_free use; pool_ stays null in
  // this test.
  ASSERT_EQ(SUCCESS, default_mpool_init());
  void *p = nullptr, *h = nullptr;
  ASSERT_EQ(SUCCESS, sd_malloc(100, &p));
  ASSERT_EQ(SUCCESS, sd_malloc(5000, &h));
  auto *b = static_cast<uint8 *>(p);
  EXPECT_TRUE(b >= g_mpool->data_start && b < g_mpool->end);
  auto *hb = static_cast<uint8 *>(h);
  EXPECT_FALSE(hb >= g_mpool->data_start && hb < g_mpool->end);
  // sd_free gets only the address, so it has to work out by itself that p belongs to the pool and
  // h to the heap. Null is accepted too and reports success.
  EXPECT_EQ(SUCCESS, sd_free(p));
  EXPECT_EQ(SUCCESS, sd_free(h));
  EXPECT_EQ(SUCCESS, sd_free(nullptr));
  void *z = reinterpret_cast<void *>(1);
  EXPECT_EQ(SUCCESS, sd_malloc(0, &z));
  EXPECT_EQ(nullptr, z);
  // Both blocks were given back first, since the pool's memory does not outlive this call. The
  // pointer is reset, so a later test can start a pool of its own.
  EXPECT_EQ(SUCCESS, default_mpool_uninit());
  EXPECT_EQ(nullptr, g_mpool);
}

// A recycled slip comes back cleared; failures and empty requests answer as sd_malloc does.
TEST_F(PoolTest, CallocClearsARecycledSlip) {
  ASSERT_EQ(SUCCESS, default_mpool_init());
  void *p = nullptr;
  ASSERT_EQ(SUCCESS, sd_malloc(100, &p));
  // Leaves nonzero bytes in the slip, so the zeros found later must come from sd_calloc and not
  // from fresh memory.
  std::memset(p, 0xAB, 100);
  ASSERT_EQ(SUCCESS, sd_free(p));
  void *z = nullptr;
  ASSERT_EQ(SUCCESS, sd_calloc(100, &z));
  // The same address proves that the slip was reused; without it, the check for zeros could pass
  // on a slip that was never written.
  EXPECT_EQ(p, z);
  auto *b = static_cast<uint8 *>(z);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, b[i]) << i;
  EXPECT_EQ(SUCCESS, sd_free(z));
  void *e = reinterpret_cast<void *>(1);
  EXPECT_EQ(SUCCESS, sd_calloc(0, &e));
  EXPECT_EQ(nullptr, e);
  // Makes heap requests fail. 8000 bytes is beyond what the pool serves, so sd_calloc meets the
  // failing hook and must return before clearing anything.
  mpool_set_heap_hooks([](size_t) -> void * { return nullptr; }, nullptr);
  void *h = nullptr;
  EXPECT_EQ(OUT_OF_MEMORY, sd_calloc(8000, &h));
  EXPECT_EQ(nullptr, h);
  // The hooks are global, so they are taken out before other code needs the heap.
  mpool_set_heap_hooks(nullptr, nullptr);
  EXPECT_EQ(SUCCESS, default_mpool_uninit());
}

TEST_F(PoolTest, HeapFailureIsOutOfMemory) {
  // No pool is started here: a request of 8000 bytes goes straight to the heap, so the hook alone
  // decides the outcome.
  mpool_set_heap_hooks([](size_t) -> void * { return nullptr; }, nullptr);
  void *p = nullptr;
  EXPECT_EQ(OUT_OF_MEMORY, sd_malloc(8000, &p));
  EXPECT_EQ(nullptr, p);
  mpool_set_heap_hooks(nullptr, nullptr);
}

TEST_F(PoolTest, SlabOfOneAndItsFallbacks) {
  ASSERT_EQ(SUCCESS, default_mpool_init());
  struct Case {
    uint32 slip;
    // Sizes on both sides of 128: an empty slab gets a substitute from the pool for 127 bytes but
    // from outside it for 128. This limit is much lower than the 4096 of sd_custom_mpool_malloc.
    bool fallback_in_pool;
  } cases[] = {{20, true}, {127, true}, {128, false}, {400, false}};
  for (auto c : cases) {
    SLAB *slab = nullptr;
    ASSERT_EQ(SUCCESS, mpool_create_slab(c.slip, 1, 0, &slab));
    ASSERT_NE(nullptr, slab->free_head);
    EXPECT_EQ(nullptr, *static_cast<void **>(slab->free_head));  // one slip, linked to null
    void *first = nullptr, *extra = nullptr;
    ASSERT_EQ(SUCCESS, mpool_get_slip(slab, &first));
    auto *fb = static_cast<uint8 *>(first);
    // The slab's own slips lie behind its header in the same block, and slips_end bounds them.
    EXPECT_TRUE(fb > reinterpret_cast<uint8 *>(slab) && fb < slab->slips_end);
    // Taking from an empty slab still succeeds; the slip just comes from elsewhere, and
    // mpool_free_slip must later tell it apart by address.
    ASSERT_EQ(SUCCESS, mpool_get_slip(slab, &extra));  // slab empty now
    auto *eb = static_cast<uint8 *>(extra);
    EXPECT_EQ(c.fallback_in_pool, eb >= g_mpool->data_start && eb < g_mpool->end) << c.slip;
    EXPECT_FALSE(eb >= reinterpret_cast<uint8 *>(slab) && eb < slab->slips_end);
    EXPECT_EQ(SUCCESS, mpool_free_slip(slab, extra));
    EXPECT_EQ(nullptr, slab->free_head);  // the stranger did not join the slab
    EXPECT_EQ(SUCCESS, mpool_free_slip(slab, first));
    // The slab's own slip does return to its list and is the head again, as the list was empty.
    EXPECT_EQ(first, slab->free_head);
    EXPECT_EQ(SUCCESS, mpool_destory_slab(slab));
  }
  EXPECT_EQ(SUCCESS, default_mpool_uninit());
}

// A reserve adds one block of the missing slips, which the slab then owns like its own: taken and
// given back singly or as chains, never sent to the pool; a slip from elsewhere stays a stranger.
TEST_F(PoolTest, SlabReserveTakeAndGive) {
  ASSERT_EQ(SUCCESS, default_mpool_init());
  SLAB *slab = nullptr;
  ASSERT_EQ(SUCCESS, mpool_create_slab(24, 4, 0, &slab));
  EXPECT_EQ(4u, slab->free_count);
  // Four slips are free, so a reserve of 3 adds nothing. The reserve of 10 that follows adds the
  // missing 10 - 4 = 6 in an extra block, which shows in extents.
  ASSERT_EQ(SUCCESS, mpool_reserve_slips(slab, 3));  // already there
  EXPECT_EQ(nullptr, slab->extents);
  ASSERT_EQ(SUCCESS, mpool_reserve_slips(slab, 10));
  EXPECT_EQ(10u, slab->free_count);
  EXPECT_NE(nullptr, slab->extents);

  void *first = nullptr, *last = nullptr;
  uint32 taken = 0;
  // Takes a linked chain in one call: 10 - 7 leaves 3. The chain uses the slips' first words as
  // links, so it must be walked or given back before those words are overwritten.
  ASSERT_EQ(SUCCESS, mpool_take_slips(slab, 7, &first, &last, &taken));
  ASSERT_EQ(7u, taken);
  EXPECT_EQ(3u, slab->free_count);
  std::set<void *> chain;
  for (void *p = first; p; p = *static_cast<void **>(p)) {
    EXPECT_TRUE(mpool_slab_owns(slab, p));
    chain.insert(p);
    // The slip with the null link must be the one reported as last, because mpool_give_slips is
    // handed both ends of the chain. The set would reveal a slip that occurs twice.
    if (*static_cast<void **>(p) == nullptr) {
      EXPECT_EQ(last, p);
    }
  }
  EXPECT_EQ(7u, chain.size());
  ASSERT_EQ(SUCCESS, mpool_give_slips(slab, first, last, taken));
  EXPECT_EQ(10u, slab->free_count);
  // Asking for more than there is gives what the slab has and reports the true count; unlike
  // mpool_get_slip, it does not fill up from the pool.
  ASSERT_EQ(SUCCESS, mpool_take_slips(slab, 50, &first, &last, &taken));  // fewer than asked
  EXPECT_EQ(10u, taken);
  ASSERT_EQ(SUCCESS, mpool_give_slips(slab, first, last, taken));

  // The same ten slips taken singly, from the first block and the added one; all are distinct and
  // owned, and the slab is empty afterwards.
  std::vector<void *> got(10);
  for (void *&p : got) {
    ASSERT_EQ(SUCCESS, mpool_get_slip(slab, &p));
    EXPECT_TRUE(mpool_slab_owns(slab, p));
  }
  EXPECT_EQ(10u, std::set<void *>(got.begin(), got.end()).size());
  void *stranger = nullptr;
  ASSERT_EQ(SUCCESS, mpool_get_slip(slab, &stranger));
  EXPECT_FALSE(mpool_slab_owns(slab, stranger));
  auto *sb = static_cast<uint8 *>(stranger);
  EXPECT_TRUE(sb >= g_mpool->data_start && sb < g_mpool->end);
  EXPECT_EQ(SUCCESS, mpool_free_slip(slab, stranger));
  // The stranger went back to where it came from, so the count of free slips stays at zero.
  EXPECT_EQ(0u, slab->free_count);
  for (void *p : got) EXPECT_EQ(SUCCESS, mpool_free_slip(slab, p));
  EXPECT_EQ(10u, slab->free_count);
  EXPECT_EQ(SUCCESS, mpool_destory_slab(slab));  // the added block goes with it
  EXPECT_EQ(SUCCESS, default_mpool_uninit());
}

// The slab remembers the added block that last held a slip asked about. Asked in any order, across
// blocks added before and after the hint was set and beside another slab's blocks, it answers as
// a walk of every block would, and gives each slip the bounds of its own block.
TEST_F(PoolTest, SlabOwnerHintFollowsAddedBlocks) {
  ASSERT_EQ(SUCCESS, default_mpool_init());
  SLAB *slab = nullptr, *other = nullptr;
  ASSERT_EQ(SUCCESS, mpool_create_slab(24, 4, 0, &slab));
  ASSERT_EQ(SUCCESS, mpool_create_slab(24, 4, 0, &other));
  // Emptying a slab makes the next reserve add a block with exactly the number asked for, so the
  // returned vector holds the slips of that one block.
  auto take_all = [](SLAB *s) {
    void *first = nullptr, *last = nullptr;
    uint32 taken = 0;
    EXPECT_EQ(SUCCESS, mpool_take_slips(s, s->free_count, &first, &last, &taken));
    std::vector<void *> out;
    for (void *p = first; p; p = *static_cast<void **>(p)) out.push_back(p);
    return out;
  };
  std::vector<void *> own = take_all(slab);  // the first block
  ASSERT_EQ(SUCCESS, mpool_reserve_slips(slab, 6));
  std::vector<void *> a = take_all(slab);
  // The other slab still has its first 4 slips free, so only 5 are added and the 9 foreign slips
  // come from two blocks.
  ASSERT_EQ(SUCCESS, mpool_reserve_slips(other, 9));
  std::vector<void *> foreign = take_all(other);
  ASSERT_EQ(SUCCESS, mpool_reserve_slips(slab, 5));
  std::vector<void *> b = take_all(slab);
  ASSERT_EQ(4u, own.size());
  ASSERT_EQ(6u, a.size());
  ASSERT_EQ(9u, foreign.size());
  ASSERT_EQ(5u, b.size());
  void *stranger = nullptr;
  ASSERT_EQ(SUCCESS, mpool_get_slip(slab, &stranger));  // the slab is empty: from the pool

  struct Probe {
    void *slip;
    int block;  // 0 first block, 1 and 2 the added ones, -1 none of the slab's
  };
  // Every switch between blocks, a stranger and another slab's slips right after a hit.
  const Probe probes[] = {{a[0], 1},       {a[5], 1},  {b[0], 2},     {a[3], 1},        {own[2], 0},
                          {b[4], 2},       {stranger, -1}, {b[1], 2}, {foreign[0], -1}, {a[1], 1},
                          {foreign[8], -1}, {own[0], 0}, {b[2], 2}};
  // Null until a probe first hits the block; later hits must report the same bounds whatever block
  // the slab remembered in between.
  const void *bounds[3][2] = {};
  for (const Probe &p : probes) {
    SCOPED_TRACE(p.block);
    EXPECT_EQ(p.block >= 0, mpool_slab_owns(slab, p.slip) != FALSE);
    const void *lo = nullptr, *hi = nullptr;
    EXPECT_EQ(p.block >= 0, mpool_slab_block_of(slab, p.slip, &lo, &hi) != FALSE);
    // A miss must leave lo as it was, and there are no bounds to compare.
    if (p.block < 0) {
      EXPECT_EQ(nullptr, lo);
      continue;
    }
    // The whole slip of 24 bytes has to fit, not just its first byte.
    EXPECT_TRUE(p.slip >= lo && static_cast<uint8 *>(p.slip) + 24 <= hi);
    if (bounds[p.block][0] == nullptr) {
      bounds[p.block][0] = lo;
      bounds[p.block][1] = hi;
    }
    EXPECT_EQ(bounds[p.block][0], lo);
    EXPECT_EQ(bounds[p.block][1], hi);
  }
  // Each block's bounds hold its slips and none of another block's.
  const std::vector<void *> *blocks[] = {&own, &a, &b};
  // Uses the bounds recorded above, which needs at least one probe into each of the three blocks.
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      for (void *p : *blocks[j]) EXPECT_EQ(k == j, p >= bounds[k][0] && p < bounds[k][1]) << k << " " << j;
    }
  }
  // The other slab, asked after this one's hint was set, owns only its own.
  EXPECT_TRUE(mpool_slab_owns(other, foreign[3]));
  EXPECT_FALSE(mpool_slab_owns(other, a[2]));
  EXPECT_FALSE(mpool_slab_owns(other, b[3]));
  const void *lo = nullptr, *hi = nullptr;
  EXPECT_FALSE(mpool_slab_block_of(nullptr, a[0], &lo, &hi));

  // Handing back the stranger adds nothing to the slab, so the count below is 4 + 6 + 5 = 15, its
  // own slips alone.
  EXPECT_EQ(SUCCESS, mpool_free_slip(slab, stranger));
  for (const auto *v : {&own, &a, &b}) {
    for (void *p : *v) EXPECT_EQ(SUCCESS, mpool_free_slip(slab, p));
  }
  EXPECT_EQ(15u, slab->free_count);
  for (void *p : foreign) EXPECT_EQ(SUCCESS, mpool_free_slip(other, p));
  EXPECT_EQ(9u, other->free_count);
  EXPECT_EQ(SUCCESS, mpool_destory_slab(other));
  EXPECT_EQ(SUCCESS, mpool_destory_slab(slab));
  EXPECT_EQ(SUCCESS, default_mpool_uninit());
}

TEST(CriticalError, SetAndGet) {
  EXPECT_EQ(SUCCESS, set_critical_error(1029));
  EXPECT_EQ(1029, get_critical_error());
  // The value is kept globally, so it is set back to zero for whatever runs next.
  set_critical_error(0);
  EXPECT_EQ(0, get_critical_error());
}

TEST(StatusCodes, CatchAllReachesCallersAsMinusOne) {
  // Just the catch-all value is mapped; an ordinary code such as 1025 and success pass through
  // unchanged.
  EXPECT_EQ(-1, sd_pass_err(0x0FFFFFFF));
  EXPECT_EQ(1025, sd_pass_err(1025));
  EXPECT_EQ(0, sd_pass_err(0));
}

}  // namespace
