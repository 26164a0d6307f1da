/*
 * Checks the shared buffer pool, the receiver built on its buffers, the joining of unit ranges and
 * the list of pipes waiting for a free buffer. The pool is driven to its cache and allocation
 * limits through get and free calls. The receiver is run through seeded random operations beside a
 * simple model made of a list and two sets, and the two are compared after each step. Lengths are
 * in bytes at the pool and in units of 16384 bytes in the ranges.
 */
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/data/data_receiver.h"
#include "engine/data_pipe.h"
#include "support/engine_fixture.h"

namespace {

using DataBufferTest = EngineDataTest;

// A request is rounded up to a multiple of 16384, so 16385 is granted 32768, and 81920 (five
// units) is the largest accepted. Rejected cases stop at the null pointer check, so their granted
// column is not compared.
TEST_F(DataBufferTest, LengthsRoundUpToSizeClasses) {
  struct Case {
    uint32 asked;
    int32 result;
    uint32 granted;
  } cases[] = {
      {1, SUCCESS, 16384},     {16384, SUCCESS, 16384},  {16385, SUCCESS, 32768},
      {81920, SUCCESS, 81920}, {0, DATA_BUFFER_BAD_LENGTH, 0}, {81921, DATA_BUFFER_BAD_LENGTH, 81921},
  };
  for (const Case &c : cases) {
    uint32 length = c.asked;
    char *buffer = nullptr;
    EXPECT_EQ(c.result, dm_get_buffer_from_data_buffer(&length, &buffer)) << c.asked;
    if (c.result != SUCCESS) {
      EXPECT_EQ(nullptr, buffer);
      continue;
    }
    EXPECT_EQ(c.granted, length) << c.asked;
    memset(buffer, 0xA5, length);  // the whole class is usable
    EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(length, &buffer));
    EXPECT_EQ(nullptr, buffer);
  }
  char *none = nullptr;
  char bogus[16];
  char *held = bogus;
  // A successful free nulls the caller's pointer; a refused one has to leave it, since the caller
  // still owns the buffer.
  EXPECT_EQ(DATA_BUFFER_BAD_LENGTH, dm_free_buffer_to_data_buffer(0, &held));
  EXPECT_EQ(bogus, held);  // not taken
  EXPECT_NE(SUCCESS, dm_free_buffer_to_data_buffer(16384, &none));
}

TEST_F(DataBufferTest, AllocationLimitAndCacheLimit) {
  const DATA_BUFFER_POOL *pool = dm_data_buffer_pool();
  uint32 length = 16384;
  char *small = nullptr;
  ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &small));
  char *const small_address = small;
  ASSERT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(length, &small));  // below 1 MiB: cached
  // The count covers cached buffers as well as those handed out, so a free into the cache does not
  // lower it.
  EXPECT_EQ(16384u, pool->_alloc_size);

  // Below the cache limit a freed buffer comes back for the next request of its class.
  length = 16384;
  ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &small));
  EXPECT_EQ(small_address, small);
  ASSERT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(length, &small));

  std::vector<char *> big;
  std::vector<char *> three;
  int32 ret = SUCCESS;
  // 3-unit buffers to 1.5 MiB, then 5-unit ones until the pool refuses.
  while (pool->_alloc_size < 1572864) {
    uint32 l = 49152;
    char *b = nullptr;
    ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&l, &b));
    three.push_back(b);
  }
  // The loop starts at 16384 with the small cached buffer. After 31 buffers the count is 1540096,
  // still below 1572864, so a 32nd is taken and it ends at 1589248.
  EXPECT_EQ(16384u + 32 * 49152u, pool->_alloc_size);
  uint32 before = pool->_alloc_size;
  ASSERT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(49152, &three.back()));
  // The free nulled this element, so it is removed; the final loop would otherwise free a null
  // pointer and fail.
  three.pop_back();
  EXPECT_EQ(before - 49152, pool->_alloc_size);  // freed, not cached

  while (ret == SUCCESS) {
    uint32 l = 81920;
    char *b = nullptr;
    ret = dm_get_buffer_from_data_buffer(&l, &b);
    if (ret == SUCCESS) big.push_back(b);
  }
  EXPECT_EQ(DATA_BUFFER_LIMIT_REACHED, ret);
  // The last grant may carry the count past 2097152, but by less than one buffer. Here 1540096
  // plus seven buffers of 81920 gives 2113536.
  EXPECT_GE(pool->_alloc_size, 2097152u);
  EXPECT_LT(pool->_alloc_size, 2097152u + 81920u);
  // Another class's cached buffer does not help a request of this class.
  uint32 l = 81920;
  char *b = nullptr;
  EXPECT_EQ(DATA_BUFFER_LIMIT_REACHED, dm_get_buffer_from_data_buffer(&l, &b));
  // 100 bytes round up to the 16384 class, whose cached buffer can be reused without allocating,
  // even though the pool is at its limit.
  l = 100;
  EXPECT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&l, &b));
  EXPECT_EQ(small_address, b);
  EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(l, &b));

  for (char *&p : big) EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(81920, &p));
  for (char *&p : three) EXPECT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(49152, &p));
}

// The receiver against a plain model: a stable-sorted list of buffer ranges and two unit sets.
struct Model {
  // Sorted by start; buffers with equal starts stay in order of arrival.
  std::vector<RANGE> buffers;
  // The sets differ after some operations: erasing a range takes units from received alone, and
  // moving the buffers out empties cached alone.
  std::set<uint32> received, cached;
};

// Expands a range list into single units and checks its form on the way: no empty node, ascending
// order, and a gap of at least one unit between neighbours.
std::set<uint32> units_of(const RANGE_LIST &list) {
  std::set<uint32> units;
  uint32 last_end = 0;
  // A list may start at unit 0, which would fail the gap check against the initial last_end of 0,
  // so the first node skips it.
  bool first = true;
  for (RANGE_LIST_NODE *n = list._head_node; n; n = n->_next_node) {
    EXPECT_GT(n->_range._num, 0u);
    if (!first) {
      EXPECT_GT(n->_range._index, last_end);  // disjoint, not touching
    }
    first = false;
    last_end = n->_range._index + n->_range._num;
    for (uint32 u = 0; u < n->_range._num; ++u) units.insert(n->_range._index + u);
  }
  return units;
}

void add_units(std::set<uint32> *s, RANGE r) {
  for (uint32 u = 0; u < r._num; ++u) s->insert(r._index + u);
}
void del_units(std::set<uint32> *s, RANGE r) {
  for (uint32 u = 0; u < r._num; ++u) s->erase(r._index + u);
}
// Ranges are half open and empty ones overlap nothing. {2,3} covers 2 to 4, so it does not overlap
// {5,1}: 5 < 5 is false.
bool overlap(RANGE a, RANGE b) {
  return a._num && b._num && a._index < b._index + b._num && b._index < a._index + a._num;
}

// Buffers are compared in list order and may overlap each other, while the two range lists are
// compared as sets of units.
void expect_same(DATA_RECEIVER *rc, const Model &m, int step) {
  std::vector<RANGE> got;
  for (LIST_NODE *n = LIST_BEGIN(rc->_buffer_list); n != LIST_END(rc->_buffer_list); n = LIST_NEXT(n)) {
    auto *rec = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
    got.push_back(rec->_range);
    // Each buffer still holds the unit number it was filled with.
    EXPECT_EQ(rec->_range._index, *reinterpret_cast<uint32 *>(rec->_data_ptr + 8)) << step;
  }
  ASSERT_EQ(m.buffers.size(), got.size()) << step;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(m.buffers[i]._index, got[i]._index) << step;
    EXPECT_EQ(m.buffers[i]._num, got[i]._num) << step;
  }
  EXPECT_EQ(m.received, units_of(rc->_total_receive_range)) << step;
  EXPECT_EQ(m.cached, units_of(rc->_cur_cache_range)) << step;
}

// The written record's runs, filled from write requests whose buffers mostly come in order but
// may not: touching, overlapping, repeated and backward ranges all land as the units say.
TEST_F(DataBufferTest, RequestRangesJoinTheRunsInAnyOrder) {
  // mt19937 gives the same sequence for a seed everywhere, so the seed and request number in a
  // failure are enough to repeat it.
  for (uint32 seed : {3u, 11u, 29u}) {
    std::mt19937 rng(seed);
    RANGE_LIST runs;
    range_list_init(&runs);
    std::set<uint32> model;
    for (int request = 0; request < 200; ++request) {
      LIST buffers;
      list_init(&buffers);
      uint32 at = rng() % 400;
      for (int i = 0, n = int(rng() % 6) + 1; i < n; ++i) {
        // Mostly ascending with gaps, touches or overlaps; now and then a step back.
        at = rng() % 5 == 0 ? uint32(rng() % 400) : at + uint32(rng() % 4);
        RANGE r = {at, uint32(rng() % 4)};  // a count of 0 is empty
        RANGE_DATA_BUFFER *rec = nullptr;
        ASSERT_EQ(SUCCESS, alloc_range_data_buffer_node(&rec));
        rec->_range = r;
        list_push(&buffers, rec);
        add_units(&model, r);
      }
      ASSERT_EQ(SUCCESS, range_list_add_buffer_range_list(&runs, &buffers));
      // These records were given a range but no data buffer, so they are dropped with this call
      // and not with drop_buffer_list.
      drop_buffer_list_without_buffer(&buffers);
      ASSERT_EQ(model, units_of(runs)) << "seed " << seed << " request " << request;
    }
    range_list_clear(&runs);
  }
}

TEST_F(DataBufferTest, ReceiverFollowsReferenceModel) {
  for (uint32 seed : {1u, 7u, 42u}) {
    std::mt19937 rng(seed);
    DATA_RECEIVER rc;
    data_receiver_init(&rc);
    Model m;
    for (int step = 0; step < 1500; ++step) {
      // Braced initialisers are evaluated left to right, so the two draws keep their order. One to
      // five units matches the pool's size classes.
      RANGE r = {uint32(rng() % 120), uint32(rng() % 5) + 1};
      // Three draws in eight add a buffer. The default case acts on one draw in four, so the
      // receiver is emptied seldom enough to fill up between times.
      switch (rng() % 8) {
        case 0: case 1: case 2: {
          // Twenty buffers of at most 81920 bytes hold 1638400 bytes, under the pool's 2097152
          // limit. At the cap the step changes nothing but is still compared.
          if (m.buffers.size() >= 20) break;
          uint32 length = r._num * 16384;
          char *data = nullptr;
          ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
          *reinterpret_cast<uint32 *>(data + 8) = r._index;
          ASSERT_EQ(SUCCESS, data_receiver_add_buffer(&rc, &r, data, length, length));
          // Using <= puts a new buffer behind those with the same start: adding 7 to starts 3, 7,
          // 7 gives position 3.
          size_t at = 0;
          while (at < m.buffers.size() && m.buffers[at]._index <= r._index) ++at;
          m.buffers.insert(m.buffers.begin() + long(at), r);
          add_units(&m.received, r);
          add_units(&m.cached, r);
          break;
        }
        case 3: {
          ASSERT_EQ(SUCCESS, data_receiver_del_buffer(&rc, &r));
          std::vector<RANGE> kept;
          // A buffer touched by the range goes whole, and its units leave both sets even where a
          // kept buffer covers them. With {10,3} and {12,2}, deleting {10,1} keeps the second
          // buffer but removes unit 12 from the sets.
          for (RANGE b : m.buffers) {
            if (overlap(b, r)) {
              del_units(&m.received, b);
              del_units(&m.cached, b);
            } else {
              kept.push_back(b);
            }
          }
          m.buffers = kept;
          break;
        }
        case 4: {
          // Buffers and cached units stay as they are, so the receiver may now hold buffers that
          // are no longer wholly received; the synchronising case drops those.
          ASSERT_EQ(SUCCESS, data_receiver_erase_range(&rc, &r));
          del_units(&m.received, r);
          break;
        }
        case 5: {
          ASSERT_EQ(SUCCESS, data_receiver_syn_data_buffer(&rc));
          std::vector<RANGE> kept;
          for (RANGE b : m.buffers) {
            bool whole = true;
            for (uint32 u = 0; u < b._num; ++u) whole = whole && m.received.count(b._index + u);
            if (whole) kept.push_back(b);
            else del_units(&m.cached, b);
          }
          m.buffers = kept;
          break;
        }
        case 6: {
          LIST related;
          list_init(&related);
          ASSERT_EQ(SUCCESS, data_receiver_get_releate_data_buffer(&rc, &r, &related));
          std::vector<RANGE> want;
          for (RANGE b : m.buffers) if (overlap(b, r)) want.push_back(b);
          ASSERT_EQ(want.size(), list_size(&related)) << step;
          size_t i = 0;
          for (LIST_NODE *n = LIST_BEGIN(related); n != LIST_END(related); n = LIST_NEXT(n), ++i)
            EXPECT_EQ(want[i]._index, static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n))->_range._index);
          bool all = true;
          for (uint32 u = 0; u < r._num; ++u) all = all && m.received.count(r._index + u);
          EXPECT_EQ(all ? 1 : 0, data_receiver_range_is_recv(&rc, &r)) << step;
          // The receiver goes on holding these buffers, as the comparison after the switch
          // confirms, so the list is cleared without dropping them.
          list_clear(&related);
          break;
        }
        default: {
          if (rng() % 4) break;
          LIST out;
          list_init(&out);
          // The buffers move to the output list and leave the receiver's, while the received units
          // remain; from here the output list has to drop them.
          ASSERT_EQ(SUCCESS, data_receiver_cp_buffer(&rc, &out));
          EXPECT_EQ(m.buffers.size(), list_size(&out));
          EXPECT_EQ(0u, list_size(&rc._buffer_list));
          drop_buffer_list(&out);
          m.buffers.clear();
          m.cached.clear();
          break;
        }
      }
      expect_same(&rc, m, step);
      // A failed ASSERT in expect_same returns from that function alone, so the loop has to stop
      // here itself.
      if (HasFatalFailure()) return;
    }
    data_receiver_unit(&rc);
    EXPECT_EQ(0u, range_list_size(&rc._total_receive_range));
  }
}

// Pipes waiting for a buffer hear of each free once per wait; a cleared wait flag or the pipe's
// uninit takes it off the list.
std::vector<DATA_PIPE *> g_told;
// The callback is handed nothing but the pipe, so the order of calls is recorded in a global.
void record_told(DATA_PIPE *pipe) { g_told.push_back(pipe); }

TEST_F(DataBufferTest, AFreedBufferTellsEachWaitingPipeOnce) {
  DATA_PIPE a{}, b{}, c{}, d{};
  g_told.clear();
  auto free_one = [] {
    uint32 length = 16384;
    char *buffer = nullptr;
    ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &buffer));
    ASSERT_EQ(SUCCESS, dm_free_buffer_to_data_buffer(length, &buffer));
  };
  dp_wait_for_free_buffer(&a, record_told);
  dp_wait_for_free_buffer(&a, record_told);
  dp_wait_for_free_buffer(&b, record_told);
  dp_wait_for_free_buffer(&c, record_told);
  dp_wait_for_free_buffer(&d, record_told);
  pipe_set_err_get_buffer(&c, TRUE);
  pipe_set_err_get_buffer(&c, FALSE);
  uninit_pipe_info(&d);
  free_one();
  // Pipes are told in the order they began waiting, and a, which registered twice, is told once.
  EXPECT_EQ((std::vector<DATA_PIPE *>{&a, &b}), g_told);
  free_one();
  EXPECT_EQ(2u, g_told.size());
  // Being told ends a wait, so b has to register again before the next free reaches it.
  dp_wait_for_free_buffer(&b, record_told);
  free_one();
  EXPECT_EQ((std::vector<DATA_PIPE *>{&a, &b, &b}), g_told);
}

}  // namespace
