// Unit arithmetic and range lists: the worked cases, a differential run against a set of unit
// runs (open range included), and heap failures that must leave a list as it was.
#include "platform/mem/sd_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/settings.h"
#include "support/fault_table.h"

namespace {

using Nodes = std::vector<std::pair<uint32, uint32>>;

// Checks byte-to-unit conversion and range lists by comparing results with fixed tables and with a
// simple model built on a set. The fixture starts settings and then the range module, builds lists
// through the real add call, and reads them back as plain pairs for comparison. The random test
// applies one operation to both a list and its model, then compares structure, contents and query
// answers after that step. The last fixture repeats the set-up with a heap that can be told to
// refuse memory, to see what a list holds after a failed change.
class RangeTest : public ::testing::Test {
 protected:
  // Settings come first because the module reads its unit size from them while starting; without a
  // store the start returns -1.
  void SetUp() override {
    ASSERT_EQ(SUCCESS, settings_initialize());
    ASSERT_EQ(SUCCESS, init_range_module());
  }
  // Runs in reverse of the set-up: lists are emptied while the range module is still up, and the
  // settings store goes last.
  void TearDown() override {
    for (RANGE_LIST &l : owned_) range_list_clear(&l);
    uninit_range_module();
    settings_uninitialize();
  }
  // Ranges go in one at a time through the call under test, so touching ones merge: {0, 5} then
  // {5, 3} gives the single node {0, 8}. EXPECT is used because ASSERT cannot return from a
  // function with a result. The fixture keeps ownership of the list.
  RANGE_LIST *make(const Nodes &ranges) {
    owned_.emplace_back();
    RANGE_LIST *l = &owned_.back();
    range_list_init(l);
    for (auto [i, n] : ranges) {
      RANGE r = {i, n};
      EXPECT_EQ(SUCCESS, range_list_add_range(l, &r, nullptr, nullptr));
    }
    return l;
  }
  // Follows forward links only; back links, the tail and the stored count are checked by
  // check_invariants.
  static Nodes nodes(const RANGE_LIST *l) {
    Nodes v;
    for (RANGE_LIST_NODE *n = l->_head_node; n; n = n->_next_node) v.emplace_back(n->_range._index, n->_range._num);
    return v;
  }
  // A deque, since growing it at the end leaves earlier elements in place; a vector could move
  // them and break the pointers that make has handed out.
  std::deque<RANGE_LIST> owned_;
};

TEST_F(RangeTest, UnitArithmetic) {
  const uint64 GiB = 1ull << 30;
  EXPECT_EQ(16384u, get_data_unit_size());
  EXPECT_EQ(0u, compute_unit_num(0));
  EXPECT_EQ(1u, compute_unit_num(1));
  EXPECT_EQ(1u, compute_unit_num(16384));
  // 5 GiB / 16384 is exactly 327680, and one byte more rounds up to another unit. These sizes lie
  // above 4 GiB, so 32-bit byte arithmetic would show up here.
  EXPECT_EQ(327680u, compute_unit_num(5 * GiB));
  EXPECT_EQ(327681u, compute_unit_num(5 * GiB + 1));
  EXPECT_EQ(4 * GiB, get_data_pos_from_index(262144));
  EXPECT_EQ(uint64(0xFFFFFFFF) * 16384, get_data_pos_from_index(0xFFFFFFFF));

  struct Length {
    RANGE r;
    uint64 file_size, want;
  };
  // The last unit of a file may be short: unit 6 starts at 6 * 16384 = 98304, so a 100000-byte
  // file leaves it 1696 bytes. A file size of 0 sets no bound, and the length is then the full
  // unit count times the unit size.
  const Length lengths[] = {
      {{6, 1}, 100000, 1696},         {{6, 1}, 0, 16384},
      {{0, 7}, 100000, 100000},       {{0, 6}, 100000, 98304},
      {{327680, 10}, 5 * GiB + 1000, 1000},
      {{10, 1}, 100000, 0},           // starts beyond the file's end
      {{0, 0xFFFFFFFF}, 0, uint64(0xFFFFFFFF) * 16384},
  };
  for (const Length &c : lengths) {
    EXPECT_EQ(c.want, range_to_length(&c.r, c.file_size)) << c.r._index << "+" << c.r._num;
  }

  struct Span {
    bool whole_units;
    uint64 pos, length, file_size;
    uint32 index, num;
  };
  // With whole_units false a unit counts once it is touched: bytes 16000 to 17000 touch units 0
  // and 1, giving {0, 2}. With true it must be fully covered, giving {1, 0}. The file's short last
  // unit counts as whole when the span reaches the file's end, hence 7 units for a 100000-byte
  // file but 6 for a 200000-byte one. A length of ~0ull must be cut to the file before it is added
  // to the position, or the sum would wrap.
  const Span spans[] = {
      {false, 16000, 1000, 100000, 0, 2},  {true, 16000, 1000, 100000, 1, 0},
      {true, 0, 100000, 100000, 0, 7},     {true, 0, 100000, 200000, 0, 6},
      {false, 0, 100000, 100000, 0, 7},    {false, 99999, 50, 100000, 6, 1},
      {false, 0, 1000, 0, 0, 0},           {true, 0, 1000, 0, 0, 0},
      {false, 100000, 10, 100000, 0, 0},   {true, 100001, 10, 100000, 0, 0},
      {false, 16384, 0, 100000, 1, 0},     {false, 0, 0, 100000, 0, 0},
      {false, 5 * GiB + 100, 40000, 6 * GiB, 327680, 3},
      {true, 4 * GiB + 1, 100000, 8 * GiB, 262145, 5},
      {true, 8 * GiB - 20000, ~0ull, 8 * GiB, 524287, 1},
      {false, 8 * GiB - 20000, ~0ull, 8 * GiB, 524286, 2},
  };
  for (const Span &c : spans) {
    // Starts with values no case expects, so a result left unwritten for an empty span would be
    // noticed.
    RANGE r = {99, 99};
    auto fn = c.whole_units ? pos_length_to_range2 : pos_length_to_range;
    EXPECT_EQ(SUCCESS, fn(&r, c.pos, c.length, c.file_size));
    EXPECT_EQ(c.index, r._index) << c.pos << " " << c.length << " " << c.file_size;
    EXPECT_EQ(c.num, r._num) << c.pos << " " << c.length << " " << c.file_size;
  }
}

// The unit size is the one stored before the module starts; a missing one is stored as 16384, and a
// unit of no bytes keeps the default rather than dividing by zero. Without a settings store the
// read fails and so does the start.
TEST(RangeSettings, UnitSizeComesFromTheSettingsStore) {
  struct Case {
    const char *stored;  // null: nothing stored
    uint32 unit;
    const char *after;  // the stored text once the module has started
  } cases[] = {{"8192", 8192, "8192"}, {nullptr, 16384, "16384"}, {"0", 16384, "0"}, {"-4096", 16384, "-4096"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "nothing stored");
    ASSERT_EQ(SUCCESS, settings_initialize());
    if (c.stored != nullptr) {
      ASSERT_EQ(SUCCESS, settings_set_str_item("range.data_unit_size", c.stored));
    }
    ASSERT_EQ(SUCCESS, init_range_module());
    const uint64 u = c.unit;
    EXPECT_EQ(u, get_data_unit_size());
    EXPECT_EQ(1u, compute_unit_num(u));
    EXPECT_EQ(2u, compute_unit_num(u + 1));
    EXPECT_EQ(3 * u, get_data_pos_from_index(3));
    RANGE r = {1, 2};
    EXPECT_EQ(2 * u, range_to_length(&r, 0));
    // Unit 1 starts at u and the file ends at 2 * u + 100, so the two-unit range is cut to u + 100
    // bytes, for example 8292 with a unit of 8192.
    EXPECT_EQ(2 * u + 100 - u, range_to_length(&r, 2 * u + 100));
    char text[SETTINGS_TEXT_SIZE] = "";
    // A stored value that cannot be used stays as it was: "0" and "-4096" are still in the store
    // although the module runs with 16384.
    ASSERT_EQ(SUCCESS, settings_get_str_item("range.data_unit_size", text));
    EXPECT_STREQ(c.after, text);
    uninit_range_module();
    settings_uninitialize();
  }
  // The loop's last pass has shut the settings store down, so this start has nothing to read from.
  EXPECT_EQ(-1, init_range_module());
}

TEST_F(RangeTest, ListOperations) {
  enum Op { ADD, DEL, ADJUST, OVERLAP };
  struct Case {
    Nodes list;
    Op op;
    Nodes arg;
    Nodes want;
  };
  // As a count from index 0 this is the open range, covering units 0 to 0xFFFFFFFE. Cutting {100,
  // 10} out of it leaves a tail of OPEN - 110 units, so the end stays at the limit.
  const uint32 OPEN = 0xFFFFFFFF;
  // Adds merge on touch as well as on overlap. Among {0, 2}, {4, 2}, {8, 2}, {12, 2}, adding {2,
  // 8} starts where the first node ends and joins it, giving {0, 10}; adding {3, 7} leaves unit 2
  // free, so {0, 2} stays apart. ADJUST keeps what both lists share, except that an empty argument
  // leaves the list unchanged rather than emptying it.
  const Case cases[] = {
      {{{0, 5}}, ADD, {{5, 3}}, {{0, 8}}},
      {{{0, 8}}, ADD, {{9, 1}}, {{0, 8}, {9, 1}}},
      {{{0, 8}, {9, 1}}, ADD, {{8, 1}}, {{0, 10}}},
      {{{0, 2}, {4, 2}, {8, 2}, {12, 2}}, ADD, {{2, 8}}, {{0, 10}, {12, 2}}},
      {{{0, 2}, {4, 2}, {8, 2}, {12, 2}}, ADD, {{3, 7}}, {{0, 2}, {3, 7}, {12, 2}}},
      {{{10, 2}}, ADD, {{0, 3}}, {{0, 3}, {10, 2}}},
      {{{10, 2}}, ADD, {{0, 0}}, {{10, 2}}},
      {{{0, 8}}, DEL, {{2, 2}}, {{0, 2}, {4, 4}}},
      {{{0, 8}}, DEL, {{0, 8}}, {}},
      {{{0, 4}, {6, 4}}, DEL, {{2, 6}}, {{0, 2}, {8, 2}}},
      {{{0, 4}, {6, 4}}, DEL, {{4, 2}}, {{0, 4}, {6, 4}}},
      {{{0, OPEN}}, DEL, {{100, 10}}, {{0, 100}, {110, OPEN - 110}}},
      {{{0, OPEN}}, DEL, {{OPEN - 1, 5}}, {{0, OPEN - 1}}},
      {{{0, 100}, {200, 10}}, ADD, {{0, OPEN}}, {{0, OPEN}}},
      {{{OPEN - 1, 1}}, ADD, {{0, OPEN - 1}}, {{0, OPEN}}},
      {{{0, 10}}, ADJUST, {{2, 2}, {6, 2}}, {{2, 2}, {6, 2}}},
      {{{0, 10}}, ADJUST, {}, {{0, 10}}},
      {{{0, OPEN}}, ADJUST, {{5, 5}, {OPEN - 3, 3}}, {{5, 5}, {OPEN - 3, 3}}},
      {{{0, 10}, {20, 10}}, OVERLAP, {{5, 20}}, {{5, 5}, {20, 5}}},
      {{{0, OPEN}}, OVERLAP, {{7, 3}, {OPEN - 2, 2}}, {{7, 3}, {OPEN - 2, 2}}},
      {{}, OVERLAP, {{1, 1}}, {}},
  };
  for (const Case &c : cases) {
    RANGE_LIST *l = make(c.list);
    RANGE_LIST *arg = make(c.arg);
    // The adjust case with an empty argument has no first element to read; r is not used by that
    // operation.
    RANGE r = c.arg.empty() ? RANGE{0, 0} : RANGE{c.arg[0].first, c.arg[0].second};
    switch (c.op) {
      case ADD: EXPECT_EQ(SUCCESS, range_list_add_range(l, &r, nullptr, nullptr)); break;
      case DEL: EXPECT_EQ(SUCCESS, range_list_delete_range(l, &r, nullptr, nullptr)); break;
      case ADJUST: EXPECT_EQ(SUCCESS, range_list_adjust(l, arg)); break;
      case OVERLAP: {
        // The output list starts with a range of its own, so the call must replace old contents
        // rather than add to them.
        RANGE_LIST *out = make({{1, 1}});
        EXPECT_EQ(SUCCESS, get_range_list_overlap_list(l, arg, out));
        l = out;
        break;
      }
    }
    EXPECT_EQ(c.want, nodes(l)) << "case " << (&c - cases);
    EXPECT_EQ(c.want.size(), range_list_size(l));
  }
  EXPECT_EQ(-1, get_range_list_overlap_list(nullptr, make({}), make({})));
}

TEST_F(RangeTest, Queries) {
  struct Case {
    Nodes list;
    RANGE range;
    // The head code is 2 when the list lacks the range's first unit, 1 when the run holding that
    // unit ends within or exactly at the range's end, and 0 when it runs past. For {10, 10}, a run
    // {5, 7} ends at 12 and gives 1, while {5, 20} ends at 25 and gives 0. An empty range gives 0
    // too.
    int32 relevant, include, head;
    RANGE first;
  };
  const uint32 OPEN = 0xFFFFFFFF;
  const Case cases[] = {
      {{{15, 15}}, {10, 10}, 1, 0, 2, {15, 5}},
      {{{5, 7}}, {10, 10}, 1, 0, 1, {10, 2}},
      {{{5, 15}}, {10, 10}, 1, 1, 1, {10, 10}},
      {{{5, 20}}, {10, 10}, 1, 1, 0, {10, 10}},
      {{{12, 5}}, {10, 10}, 1, 0, 2, {12, 5}},
      {{{0, 10}, {20, 5}}, {10, 10}, 0, 0, 2, {0, 0}},
      {{{0, 10}}, {3, 0}, 0, 0, 0, {0, 0}},
      {{{0, OPEN}}, {OPEN - 2, 2}, 1, 1, 1, {OPEN - 2, 2}},
      {{{0, OPEN}}, {OPEN - 2, 5}, 1, 0, 1, {OPEN - 2, 2}},
      {{{0, OPEN}}, {0, OPEN}, 1, 1, 1, {0, OPEN}},
      {{}, {1, 1}, 0, 0, 2, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(&c - cases);
    RANGE_LIST *l = make(c.list);
    EXPECT_EQ(c.relevant, range_list_is_relevant(l, &c.range));
    EXPECT_EQ(c.include, range_list_is_include(l, &c.range));
    EXPECT_EQ(c.head, range_list_is_head_relevant(l, &c.range));
    // When nothing overlaps, the output must be overwritten with {0, 0} and the returned node must
    // be null.
    RANGE out = {9, 9};
    RANGE_LIST_NODE *n = range_list_get_first_overlap_range(&out, l, &c.range);
    EXPECT_EQ(c.first._index, out._index);
    EXPECT_EQ(c.first._num, out._num);
    EXPECT_EQ(c.first._num != 0, n != nullptr);
  }
  RANGE_LIST *l = make({{0, 3}, {10, 7}, {20, 7}, {30, 1}});
  RANGE_LIST_NODE *n = nullptr;
  // Two nodes hold 7 units; on a tie the earlier one, at 10, is expected.
  range_list_get_max_node(l, &n);
  EXPECT_EQ(10u, n->_range._index);
  // Position 11 lies inside {10, 7}, yet the answer is the following node at 20: the search goes
  // by where a node starts, not by what it covers. From 31 no node starts later, so the result is
  // null.
  range_list_get_lasted_node(l, 11, &n);
  EXPECT_EQ(20u, n->_range._index);
  range_list_get_lasted_node(l, 31, &n);
  EXPECT_EQ(nullptr, n);
  for (int k = 0; k < 20; ++k) {
    range_list_get_rand_node(l, &n);
    ASSERT_NE(nullptr, n);
    EXPECT_TRUE(range_list_is_include(l, &n->_range));
  }
  range_list_get_rand_node(make({}), &n);
  EXPECT_EQ(nullptr, n);
  EXPECT_EQ(18u, range_list_get_total_num(l));
  // An empty list counts as contained in another list, but a non-empty one is not contained in an
  // empty list.
  EXPECT_EQ(1, range_list_is_contained(l, make({})));
  EXPECT_EQ(0, range_list_is_contained2(make({}), l));
}

// The reference: the units of a run lie on a fixed set of coordinates, near 0, the middle and
// the 32-bit limit; the set holds the elementary segments between neighbouring coordinates.
class Reference {
 public:
  // Coordinates past `limit` are ends only: adds stop at the 32-bit limit, deletes and queries
  // may reach beyond it.
  Reference(const std::vector<uint64> &coords, size_t limit) : c_(coords), limit_(limit) {}
  size_t segments() const { return c_.size() - 1; }
  // The difference is taken in 64 bits and then narrowed, so i and j must lie no more than
  // 0xFFFFFFFF units apart; random_pair sees to that.
  RANGE range(size_t i, size_t j) const { return RANGE{uint32(c_[i]), uint32(c_[j] - c_[i])}; }
  void add(size_t i, size_t j) {
    for (size_t k = i; k < std::min(j, limit_); ++k) s_.insert(k);
  }
  void del(size_t i, size_t j) {
    for (size_t k = i; k < j; ++k) s_.erase(k);
  }
  void keep(const Reference &o) {
    std::set<size_t> r;
    for (size_t k : s_)
      if (o.s_.count(k)) r.insert(k);
    s_ = r;
  }
  bool has(size_t k) const { return s_.count(k) != 0; }
  // Joins neighbouring segments into the longest possible runs, which is the form the real list
  // must have too, so the two can be compared pair by pair.
  Nodes nodes() const {
    Nodes v;
    size_t k = 0;
    while (k < segments()) {
      if (!has(k)) {
        ++k;
        continue;
      }
      size_t e = k;
      while (e < segments() && has(e)) ++e;
      v.emplace_back(uint32(c_[k]), uint32(c_[e] - c_[k]));
      k = e;
    }
    return v;
  }
  // Returns the coordinate index just past the run that holds k, or k itself when segment k is
  // absent.
  size_t run_end(size_t k) const {
    while (k < segments() && has(k)) ++k;
    return k;
  }
  // Public because the random test merges and erases segments directly; std::includes also relies
  // on the set's sorted order.
  std::set<size_t> s_;

 private:
  std::vector<uint64> c_;
  size_t limit_;
};

void check_invariants(const RANGE_LIST *l) {
  uint32 count = 0;
  const RANGE_LIST_NODE *prev = nullptr;
  for (const RANGE_LIST_NODE *n = l->_head_node; n; prev = n, n = n->_next_node) {
    ++count;
    ASSERT_EQ(prev, n->_prev_node);
    ASSERT_GE(n->_range._num, 1u);
    if (prev) {
      // Strictly greater: two nodes that merely touch should have been merged, so at least one
      // free unit lies between neighbours. The 64-bit sum cannot wrap near the limit.
      ASSERT_GT(uint64(n->_range._index), uint64(prev->_range._index) + prev->_range._num);
    }
  }
  // After the loop prev is the last node reached, or null for an empty list, when the tail must be
  // null as well.
  ASSERT_EQ(prev, l->_tail_node);
  ASSERT_EQ(count, l->_node_size);
}

// A node where an add (touching: the one before must end with a gap) or a delete may start.
RANGE_LIST_NODE *pick_hint(const RANGE_LIST *l, uint64 a, bool for_add, std::mt19937 &rng) {
  std::vector<RANGE_LIST_NODE *> ok = {nullptr};
  for (RANGE_LIST_NODE *n = l->_head_node; n; n = n->_next_node) {
    const RANGE_LIST_NODE *p = n->_prev_node;
    uint64 pe = p ? uint64(p->_range._index) + p->_range._num : 0;
    // An add that touches the node before the hint has to merge with it, so that node must end
    // strictly before a; a delete only needs it to end by a. With {0, 5}, {10, 5} and a = 5, the
    // second node is a valid hint for a delete but not for an add. The null hint and the head
    // qualify for both.
    if (!p || (for_add ? pe < a : pe <= a)) ok.push_back(n);
  }
  return ok[rng() % ok.size()];
}

TEST_F(RangeTest, DifferentialAgainstUnitSet) {
  std::vector<uint64> coords;
  for (uint64 k = 0; k <= 24; ++k) coords.push_back(k);
  for (uint64 k = 0; k <= 8; ++k) coords.push_back(0x7FFFFFF0 + k);
  for (uint64 k = 0; k <= 15; ++k) coords.push_back(0xFFFFFFF0 + k);
  const size_t last = coords.size() - 1;  // coordinate 0xFFFFFFFF: {0, last} is the open range
  for (uint64 k = 1; k <= 4; ++k) coords.push_back(0xFFFFFFFFull + k);
  const size_t ends = coords.size() - 1;

  // Fixed seeds make a run repeatable, and the seed and step printed on a mismatch lead back to
  // the failing operation.
  for (uint32 seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    Reference ref(coords, last);
    RANGE_LIST *l = make({});
    auto random_pair = [&](size_t &i, size_t &j) {
      if (rng() % 25 == 0) {
        i = 0;
        j = last;
        return;
      }
      // The start stays below the open range's end, so it fits 32 bits; only the end may go past
      // the limit.
      i = rng() % last;
      size_t span = 1 + rng() % (rng() % 4 == 0 ? ends : 6);
      j = std::min(ends, i + span);
      while (coords[j] - coords[i] > 0xFFFFFFFFull) --j;  // a count holds 32 bits
    };
    // Builds a list and its model side by side from up to four ranges, which may overlap or touch.
    auto random_list = [&](Reference &r) {
      RANGE_LIST *o = make({});
      int n = int(rng() % 5);
      for (int k = 0; k < n; ++k) {
        size_t i, j;
        random_pair(i, j);
        RANGE x = ref.range(i, j);
        EXPECT_EQ(SUCCESS, range_list_add_range(o, &x, nullptr, nullptr));
        r.add(i, j);
      }
      return o;
    };

    for (int step = 0; step < 1500; ++step) {
      size_t i, j;
      random_pair(i, j);
      RANGE r = ref.range(i, j);
      bool hinted = rng() % 2;
      uint32 what = rng() % 20;
      // Out of 20 values, 8 add, 6 delete, 14 adds a whole list, 15 deletes one, 16 and 17
      // intersect, and the last two copy. Only 16 also adjusts the list in place.
      if (what < 8) {
        RANGE_LIST_NODE *hint = hinted ? pick_hint(l, r._index, true, rng) : nullptr;
        RANGE_LIST_NODE *got = nullptr;
        ASSERT_EQ(SUCCESS, range_list_add_range(l, &r, hint, &got));
        ref.add(i, j);
        ASSERT_NE(nullptr, got);
        // The returned node must hold the whole range just added, merged neighbours included, but
        // only up to the unit limit, where an add is cut off.
        ASSERT_TRUE(got->_range._index <= r._index &&
                    uint64(got->_range._index) + got->_range._num >=
                        std::min<uint64>(uint64(r._index) + r._num, RANGE_UNIT_LIMIT));
      } else if (what < 14) {
        RANGE_LIST_NODE *hint = hinted ? pick_hint(l, r._index, false, rng) : nullptr;
        ASSERT_EQ(SUCCESS, range_list_delete_range(l, &r, hint, nullptr));
        ref.del(i, j);
      } else if (what < 16) {
        Reference other(coords, last);
        RANGE_LIST *o = random_list(other);
        if (what == 14) {
          ASSERT_EQ(SUCCESS, range_list_add_range_list(l, o));
          for (size_t k : other.s_) ref.s_.insert(k);
        } else {
          ASSERT_EQ(SUCCESS, range_list_delete_range_list(l, o));
          for (size_t k : other.s_) ref.s_.erase(k);
        }
      } else if (what < 18) {
        Reference other(coords, last);
        RANGE_LIST *o = random_list(other);
        RANGE_LIST *out = make({{3, 3}});
        ASSERT_EQ(SUCCESS, get_range_list_overlap_list(l, o, out));
        Reference both = ref;
        both.keep(other);
        ASSERT_EQ(both.nodes(), nodes(out));
        // An empty argument makes adjust keep the list whole instead of intersecting, so the
        // model's keep would disagree; the call is skipped if either side is empty.
        if (what == 16 && !ref.s_.empty() && !other.s_.empty()) {
          ASSERT_EQ(SUCCESS, range_list_adjust(l, o));
          ref.keep(other);
        }
        // Worked out after a possible adjust, because both sides have changed by then and the
        // containment calls see the new list.
        bool subset = std::includes(ref.s_.begin(), ref.s_.end(), other.s_.begin(), other.s_.end());
        ASSERT_EQ(subset ? 1 : 0, range_list_is_contained(l, o));
        ASSERT_EQ(subset ? 1 : 0, range_list_is_contained2(l, o));
      } else {
        RANGE_LIST *copy = make({{1, 1}});
        ASSERT_EQ(SUCCESS, range_list_cp_range_list(l, copy));
        ASSERT_EQ(ref.nodes(), nodes(copy));
      }
      check_invariants(l);
      ASSERT_EQ(ref.nodes(), nodes(l)) << "seed " << seed << " step " << step << " op " << what << " " << i << " " << j << " " << hinted;
      uint64 total = 0;
      for (auto [a, n] : ref.nodes()) total += n;
      ASSERT_EQ(total, range_list_get_total_num(l));

      // Queries on a fresh range.
      random_pair(i, j);
      RANGE q = ref.range(i, j);
      bool any = false, all = true;
      for (size_t k = i; k < j; ++k) {
        any = any || ref.has(k);
        all = all && ref.has(k);
      }
      ASSERT_EQ(any ? 1 : 0, range_list_is_relevant(l, &q));
      ASSERT_EQ(all ? 1 : 0, range_list_is_include(l, &q));
      // Mirrors the codes in Queries: a run that ends exactly at j still gives 1, and only one
      // reaching beyond j gives 0.
      int32 head = !ref.has(i) ? 2 : (ref.run_end(i) <= j ? 1 : 0);
      ASSERT_EQ(head, range_list_is_head_relevant(l, &q));
      RANGE first = {7, 7};
      RANGE_LIST_NODE *fn = range_list_get_first_overlap_range(&first, l, &q);
      RANGE want = {0, 0};
      for (size_t k = i; k < j; ++k) {
        if (ref.has(k)) {
          // The expected overlap starts at the first held segment inside the query and stops at
          // the run's end or the query's end, whichever comes first.
          want = ref.range(k, std::min(j, ref.run_end(k)));
          break;
        }
      }
      ASSERT_EQ(want._index, first._index);
      ASSERT_EQ(want._num, first._num);
      ASSERT_EQ(any, fn != nullptr);
    }
  }
}

// Allocations fail only while a test asks them to.
class RangeHeapFailure : public RangeTest {
 protected:
  void SetUp() override {
    // Every node then comes from the heap, where the fault table can refuse it.
    faults_.fail_heap_blocks(INT32_MAX);
    // Comes after the fault setting because the base set-up is what starts the range module.
    RangeTest::SetUp();
  }
  void TearDown() override {
    // Lifts the refusal even if a test stopped early with it on, so that the clean-up runs with a
    // working heap.
    heap_fails(false);
    RangeTest::TearDown();
  }
  void heap_fails(bool on) { faults_.fail_heap(on ? 0 : INT32_MAX); }
  lumeo_test::Faults faults_;
};

TEST_F(RangeHeapFailure, FailedAllocationLeavesListAsItWas) {
  struct Case {
    const char *what;
    Nodes list;
    int op;  // 0 add, 1 delete, 2 adjust
    Nodes arg;
    int32 ret;
    Nodes after;
  };
  // Only changes that need a new node can fail. Adding {4, 7} bridges {0, 5} and {10, 5} into {0,
  // 15} using nodes already there, and deleting {3, 9} just trims two nodes. Deleting {12, 2} from
  // {10, 10} leaves pieces on both sides, {10, 2} and {14, 6}, and the second needs a node.
  const Case cases[] = {
      {"add after the tail", {{0, 5}, {10, 5}}, 0, {{20, 1}}, OUT_OF_MEMORY, {{0, 5}, {10, 5}}},
      {"add in a gap", {{0, 5}, {10, 5}}, 0, {{7, 1}}, OUT_OF_MEMORY, {{0, 5}, {10, 5}}},
      {"add to an empty list", {}, 0, {{7, 1}}, OUT_OF_MEMORY, {}},
      {"add that merges", {{0, 5}, {10, 5}}, 0, {{4, 7}}, SUCCESS, {{0, 15}}},
      {"splitting delete", {{0, 5}, {10, 10}}, 1, {{12, 2}}, OUT_OF_MEMORY, {{0, 5}, {10, 10}}},
      {"splitting delete of the open range", {{0, 0xFFFFFFFF}}, 1, {{12, 2}}, OUT_OF_MEMORY,
       {{0, 0xFFFFFFFF}}},
      {"trimming delete", {{0, 5}, {10, 10}}, 1, {{3, 9}}, SUCCESS, {{0, 3}, {12, 8}}},
      {"adjust", {{0, 10}, {20, 5}}, 2, {{2, 2}, {6, 2}}, OUT_OF_MEMORY, {{0, 10}, {20, 5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are built before the heap starts failing, so the call under test is the only one
    // refused.
    RANGE_LIST *l = make(c.list);
    RANGE_LIST *arg = make(c.arg);
    RANGE r = {c.arg[0].first, c.arg[0].second};
    heap_fails(true);
    // The result is kept in a variable so the heap can be restored before the checks, which build
    // vectors of their own.
    int32 ret = c.op == 0   ? range_list_add_range(l, &r, nullptr, nullptr)
                : c.op == 1 ? range_list_delete_range(l, &r, nullptr, nullptr)
                            : range_list_adjust(l, arg);
    heap_fails(false);
    EXPECT_EQ(c.ret, ret);
    EXPECT_EQ(c.after, nodes(l));
    check_invariants(l);
  }
  // An intersection that cannot be built leaves its result empty.
  RANGE_LIST *a = make({{0, 10}});
  RANGE_LIST *b = make({{2, 2}, {6, 2}});
  // Holds a range beforehand, so the final size of 0 shows that old contents are dropped even when
  // the call fails.
  RANGE_LIST *out = make({{50, 1}});
  heap_fails(true);
  EXPECT_EQ(OUT_OF_MEMORY, get_range_list_overlap_list(a, b, out));
  heap_fails(false);
  EXPECT_EQ(0u, range_list_size(out));
}

}  // namespace
