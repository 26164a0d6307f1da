// Sets and maps against std::set/std::map over random operations, with the red-black and sentinel
// invariants checked along the way; held nodes across erases; edge cases; the node slabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/mem/sd_set.h"
#include "support/case_name.h"

namespace {

// Keys and values are integers carried in the pointer itself, so the containers never point at
// test storage. The value 0 becomes the null pointer, which matters wherever null stands for a
// miss.
void *as_data(intptr_t v) { return reinterpret_cast<void *>(v); }
intptr_t as_int(const void *d) { return reinterpret_cast<intptr_t>(d); }

// Compares instead of subtracting: the difference of two intptr_t values may not fit the int32
// result, and a cut-off difference could have the wrong sign.
int32 int_compare(void *a, void *b) {
  intptr_t x = as_int(a), y = as_int(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Walks the subtree below `n`, giving its black height, or -1 after recording the first fault.
int black_height(SET *set, SET_NODE *n, std::string *fault, uint32 *count) {
  SET_NODE *nil = SET_END(*set);
  // The sentinel stands for every missing child and counts as one black level. A black node with
  // two missing children therefore gives 2, a red one gives 1.
  if (n == nil) return 1;
  ++*count;
  for (SET_NODE *child : {n->_left, n->_right}) {
    // One sentinel is shared by all the missing children and its parent link names the root, so
    // the back link is checked for real children only.
    if (child != nil && child->_parent != n) *fault = "child's parent link is wrong";
    if (n->_color == SET_RED && child->_color == SET_RED) *fault = "red node with a red child";
  }
  if (n->_color != SET_RED && n->_color != SET_BLACK) *fault = "node colour is neither red nor black";
  // Only parent and direct child are compared here, through the set's own comparator. The order
  // across levels is covered by the tests that compare the full walk with sorted reference
  // contents.
  if (n->_left != nil && set->_comp(n->_left->_data, n->_data) >= 0) *fault = "left child not smaller";
  if (n->_right != nil && set->_comp(n->_right->_data, n->_data) <= 0) *fault = "right child not larger";
  int l = black_height(set, n->_left, fault, count);
  int r = black_height(set, n->_right, fault, count);
  // Below a broken subtree the heights are -1 and mean nothing; the fault text, shared by the
  // whole recursion, is what makes the caller fail.
  if (l != r) *fault = "black heights differ";
  if (!fault->empty()) return -1;
  return l + (n->_color == SET_BLACK ? 1 : 0);
}

::testing::AssertionResult tree_is_sound(SET *set) {
  // The sentinel doubles as the set's header: its parent link is the root, its left link the
  // smallest node and its right link the largest. In an empty set all three point back at the
  // sentinel.
  SET_NODE *nil = SET_END(*set);
  std::string fault;
  if (nil->_color != SET_BLACK || nil->_data != nullptr) fault = "sentinel is not black and empty";
  SET_NODE *root = nil->_parent;
  if (root == nil) {
    if (nil->_left != nil || nil->_right != nil || set_size(set) != 0) fault = "empty set not self-linked";
  } else {
    if (root->_parent != nil) fault = "root's parent is not the sentinel";
    if (root->_color != SET_BLACK) fault = "root is red";
    // Finds the extremes by walking down from the root, independently of the sentinel's cached
    // links, so a stale link after an insert or erase shows up.
    SET_NODE *lo = root, *hi = root;
    while (lo->_left != nil) lo = lo->_left;
    while (hi->_right != nil) hi = hi->_right;
    if (nil->_left != lo) fault = "sentinel's left link is not the smallest node";
    if (nil->_right != hi) fault = "sentinel's right link is not the largest node";
    // Counts the nodes actually reachable from the root, so a node lost from the tree, or a size
    // counter that was not updated, is noticed.
    uint32 count = 0;
    black_height(set, root, &fault, &count);
    if (fault.empty() && count != set_size(set)) fault = "size differs from node count";
  }
  if (!fault.empty()) return ::testing::AssertionFailure() << fault;
  return ::testing::AssertionSuccess();
}

// Lists the elements in successor order. The size bound lets through at most one element more than
// set_size, so a walk caught in a loop ends and yields a vector of the wrong length instead of
// hanging the test.
std::vector<intptr_t> set_contents(SET *set) {
  std::vector<intptr_t> out;
  for (SET_NODE *n = SET_BEGIN(*set); n != SET_END(*set) && out.size() <= set_size(set);
       n = successor(set, n))
    out.push_back(as_int(SET_DATA(n)));
  return out;
}

// A map is a set of pairs: the walk uses successor on the inner set and reads key and value from
// each node. The bound on the length works as in set_contents.
std::vector<std::pair<intptr_t, intptr_t>> map_contents(MAP *map) {
  std::vector<std::pair<intptr_t, intptr_t>> out;
  for (MAP_NODE *n = MAP_BEGIN(*map); n != MAP_END(*map) && out.size() <= map_size(map);
       n = successor(&map->_inner_set, n))
    out.emplace_back(as_int(MAP_KEY(n)), as_int(MAP_VALUE(n)));
  return out;
}

// Inserts each key into the set and, with the value key * factor, into the map.
::testing::AssertionResult insert_both(SET *set, MAP *map, const std::vector<intptr_t> &keys, intptr_t factor) {
  for (intptr_t k : keys) {
    // The pair lives for one round of the loop only, so the map has to keep a pair of its own and
    // not this address.
    PAIR pair = {as_data(k), as_data(k * factor)};
    if (set_insert_node(set, as_data(k)) != SUCCESS || map_insert_node(map, &pair) != SUCCESS) {
      return ::testing::AssertionFailure() << "insert of " << k << " refused";
    }
  }
  return ::testing::AssertionSuccess();
}

struct RandomRun {
  uint32 seed;
  int key_range;  // small ranges make duplicates and misses common
  int ops;
};

// With 16 keys and 4000 operations the set stays at 16 elements or fewer and constantly meets
// duplicates and erases; with 1 << 30 keys nearly every insert is new and nearly every erase
// misses.
const RandomRun kRuns[] = {{1, 16, 4000}, {2, 300, 20000}, {3, 5000, 20000}, {4, 1 << 30, 8000}};

// Parameter names in gtest must be unique and made of letters, digits and underscores; the first
// run becomes seed1_keys16.
std::string run_name(const ::testing::TestParamInfo<RandomRun> &info) {
  return "seed" + std::to_string(info.param.seed) + "_keys" + std::to_string(info.param.key_range);
}

class SetDifferential : public ::testing::TestWithParam<RandomRun> {};

TEST_P(SetDifferential, MatchesStdSet) {
  const RandomRun run = GetParam();
  std::mt19937 rng(run.seed);
  // Keys start at 1 so that a found key is never 0, the null that set_find_node gives for a miss.
  // Of the ten operation numbers five insert, two erase by key, one erases through an iterator and
  // two look up.
  std::uniform_int_distribution<int> key(1, run.key_range), op(0, 9);
  SET set;
  set_init(&set, int_compare);
  std::set<intptr_t> ref;
  for (int i = 0; i < run.ops; ++i) {
    intptr_t k = key(rng);
    int o = op(rng);
    if (o < 5) {
      // The reference set is changed first and its answer decides the expected status, so both
      // sides go through the same history.
      int32 want = ref.insert(k).second ? SUCCESS : MAP_DUPLICATE_KEY;
      ASSERT_EQ(want, set_insert_node(&set, as_data(k))) << "insert " << k;
    } else if (o < 7) {
      int32 want = ref.erase(k) ? SUCCESS : MAP_KEY_NOT_FOUND;
      ASSERT_EQ(want, set_erase_node(&set, as_data(k))) << "erase " << k;
    } else if (o < 8) {
      SET_NODE *n = nullptr;
      // Finding reports SUCCESS even for a missing key; only the node tells the cases apart. A
      // miss gives the end node, and erasing that must be refused without changing the set.
      ASSERT_EQ(SUCCESS, set_find_iterator(&set, as_data(k), &n));
      if (ref.count(k)) {
        ASSERT_EQ(k, as_int(SET_DATA(n)));
        ASSERT_EQ(SUCCESS, set_erase_iterator(&set, n));
        ref.erase(k);
      } else {
        ASSERT_EQ(SET_END(set), n);
        ASSERT_EQ(INVALID_ITERATOR, set_erase_iterator(&set, n));
      }
    } else {
      // Preset to a value no key has, so a miss passes only if the call really writes null.
      void *found = as_data(-1);
      ASSERT_EQ(SUCCESS, set_find_node(&set, as_data(k), &found));
      ASSERT_EQ(ref.count(k) ? k : 0, as_int(found));
    }
    ASSERT_EQ(ref.size(), set_size(&set));
    // The check walks the whole tree, so it runs on every 97th operation, starting with the first:
    // 42 times in a run of 4000. The size is compared after each operation.
    if (i % 97 == 0) {
      ASSERT_TRUE(tree_is_sound(&set)) << "after op " << i;
    }
  }
  ASSERT_TRUE(tree_is_sound(&set));
  EXPECT_EQ(std::vector<intptr_t>(ref.begin(), ref.end()), set_contents(&set));
  std::vector<intptr_t> backwards;
  // The end node closes the order in both directions: its predecessor is the largest element, and
  // the predecessor of the smallest is the end node again.
  for (SET_NODE *n = predecessor(&set, SET_END(set)); n != SET_END(set); n = predecessor(&set, n))
    backwards.push_back(as_int(SET_DATA(n)));
  EXPECT_EQ(std::vector<intptr_t>(ref.rbegin(), ref.rend()), backwards);
  set_clear(&set);
  EXPECT_TRUE(tree_is_sound(&set));
}

INSTANTIATE_TEST_SUITE_P(Runs, SetDifferential, ::testing::ValuesIn(kRuns), run_name);

class MapDifferential : public ::testing::TestWithParam<RandomRun> {};

TEST_P(MapDifferential, MatchesStdMap) {
  const RandomRun run = GetParam();
  std::mt19937 rng(run.seed);
  std::uniform_int_distribution<int> key(1, run.key_range), op(0, 9);
  MAP map;
  map_init(&map, int_compare);
  std::map<intptr_t, intptr_t> ref;
  for (int i = 0; i < run.ops; ++i) {
    // The value changes with every round and is never 0. A refused duplicate that overwrote the
    // old value would therefore be seen, and a found value cannot be mistaken for the null of a
    // miss.
    intptr_t k = key(rng), v = i + 1;
    int o = op(rng);
    if (o < 5) {
      PAIR pair = {as_data(k), as_data(v)};
      // emplace keeps the old value when the key exists, which is the behaviour expected of
      // map_insert_node as well.
      int32 want = ref.emplace(k, v).second ? SUCCESS : MAP_DUPLICATE_KEY;
      ASSERT_EQ(want, map_insert_node(&map, &pair)) << "insert " << k;
    } else if (o < 7) {
      int32 want = ref.erase(k) ? SUCCESS : MAP_KEY_NOT_FOUND;
      ASSERT_EQ(want, map_erase_node(&map, as_data(k))) << "erase " << k;
    } else if (o < 8) {
      MAP_NODE *n = nullptr;
      ASSERT_EQ(SUCCESS, map_find_iterator(&map, as_data(k), &n));
      if (ref.count(k)) {
        ASSERT_EQ(ref[k], as_int(MAP_VALUE(n)));
        ASSERT_EQ(SUCCESS, map_erase_iterator(&map, n));
        ref.erase(k);
      } else {
        ASSERT_EQ(MAP_END(map), n);
        ASSERT_EQ(INVALID_ITERATOR, map_erase_iterator(&map, n));
      }
    } else {
      void *value = as_data(-1);
      ASSERT_EQ(SUCCESS, map_find_node(&map, as_data(k), &value));
      // The count test comes first because ref[k] would add a missing key to the reference and
      // throw off the size comparison below.
      ASSERT_EQ(ref.count(k) ? ref[k] : 0, as_int(value));
    }
    ASSERT_EQ(ref.size(), map_size(&map));
  }
  std::vector<std::pair<intptr_t, intptr_t>> want(ref.begin(), ref.end());
  EXPECT_EQ(want, map_contents(&map));
  map_clear(&map);
  EXPECT_EQ(0u, map_size(&map));
  EXPECT_EQ(MAP_END(map), MAP_BEGIN(map));
}

INSTANTIATE_TEST_SUITE_P(Runs, MapDifferential, ::testing::ValuesIn(kRuns), run_name);

// Every remaining element keeps the very node it was inserted in, whatever else is erased.
TEST(SetMap, HeldNodesSurviveOtherErases) {
  const int n = 600;
  SET set;
  set_init(&set, int_compare);
  MAP map;
  map_init(&map, int_compare);
  // Indexed directly by key, from 1 to n; slot 0 stays unused.
  std::vector<SET_NODE *> held_set(n + 1);
  std::vector<MAP_NODE *> held_map(n + 1);
  std::vector<intptr_t> order;
  for (intptr_t k = 1; k <= n; ++k) {
    // Node addresses are taken at insertion and used long after. An erase that moved a neighbour's
    // data into the erased node, instead of relinking nodes, would leave these pointers naming the
    // wrong element.
    ASSERT_EQ(SUCCESS, set_insert_iterator(&set, as_data(k), &held_set[k]));
    PAIR pair = {as_data(k), as_data(k * 10)};
    ASSERT_EQ(SUCCESS, map_insert_node(&map, &pair));
    ASSERT_EQ(SUCCESS, map_find_iterator(&map, as_data(k), &held_map[k]));
    order.push_back(k);
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<bool> alive(n + 1, true);
  for (size_t i = 0; i < order.size(); ++i) {
    intptr_t gone = order[i];
    // Alternates erasing by key with erasing through the held node. The second way works only if
    // the node still belongs to its element after all the erases and rotations before it.
    if (i % 2) {
      ASSERT_EQ(SUCCESS, set_erase_node(&set, as_data(gone)));
      ASSERT_EQ(SUCCESS, map_erase_node(&map, as_data(gone)));
    } else {
      ASSERT_EQ(SUCCESS, set_erase_iterator(&set, held_set[gone]));
      ASSERT_EQ(SUCCESS, map_erase_iterator(&map, held_map[gone]));
    }
    alive[gone] = false;
    // The full comparison looks up every survivor, so it runs at positions 0, 25, 50 and so on up
    // to 575, and once more after the last erase, when the trees must be empty.
    if (i % 25 != 0 && i + 1 != order.size()) continue;
    ASSERT_TRUE(tree_is_sound(&set));
    ASSERT_TRUE(tree_is_sound(&map._inner_set));
    for (intptr_t k = 1; k <= n; ++k) {
      if (!alive[k]) continue;
      ASSERT_EQ(k, as_int(SET_DATA(held_set[k])));
      ASSERT_EQ(k * 10, as_int(MAP_VALUE(held_map[k])));
      SET_NODE *s = nullptr;
      MAP_NODE *m = nullptr;
      set_find_iterator(&set, as_data(k), &s);
      map_find_iterator(&map, as_data(k), &m);
      ASSERT_EQ(held_set[k], s);
      ASSERT_EQ(held_map[k], m);
    }
  }
  EXPECT_EQ(0u, set_size(&set));
  EXPECT_EQ(0u, map_size(&map));
}

struct EdgeCase {
  const char *name;
  std::vector<intptr_t> start;
  // EraseSentinel passes the container's own end node to the iterator erase and does not use the
  // key.
  enum { Insert, Erase, EraseSentinel } op;
  intptr_t key;
  int32 status;
  std::vector<intptr_t> want;
};

// Start keys are inserted in the order given, which fixes the tree's shape: 2, 1, 3 puts 2 at the
// root with 1 and 3 as its children, so erasing 2 needs a replacement from below.
const EdgeCase kEdges[] = {
    {"duplicate refused", {1, 2, 3}, EdgeCase::Insert, 2, MAP_DUPLICATE_KEY, {1, 2, 3}},
    {"new minimum", {5, 6}, EdgeCase::Insert, 1, SUCCESS, {1, 5, 6}},
    {"new maximum", {5, 6}, EdgeCase::Insert, 9, SUCCESS, {5, 6, 9}},
    {"first into empty", {}, EdgeCase::Insert, 4, SUCCESS, {4}},
    {"erase smallest", {1, 2, 3, 4}, EdgeCase::Erase, 1, SUCCESS, {2, 3, 4}},
    {"erase largest", {1, 2, 3, 4}, EdgeCase::Erase, 4, SUCCESS, {1, 2, 3}},
    {"erase only element", {8}, EdgeCase::Erase, 8, SUCCESS, {}},
    {"erase root with two children", {2, 1, 3}, EdgeCase::Erase, 2, SUCCESS, {1, 3}},
    {"erase missing", {1, 3}, EdgeCase::Erase, 2, MAP_KEY_NOT_FOUND, {1, 3}},
    {"erase from empty", {}, EdgeCase::Erase, 2, MAP_KEY_NOT_FOUND, {}},
    {"erase sentinel refused", {1, 2}, EdgeCase::EraseSentinel, 0, INVALID_ITERATOR, {1, 2}},
};

class SetMapEdge : public ::testing::TestWithParam<EdgeCase> {};

// Each case runs on a set and, with the key's value as key * 100, on a map; the sentinel's
// extreme links must name the new smallest and largest elements afterwards.
TEST_P(SetMapEdge, SetAndMapAgree) {
  const EdgeCase &c = GetParam();
  SET set;
  set_init(&set, int_compare);
  MAP map;
  map_init(&map, int_compare);
  ASSERT_TRUE(insert_both(&set, &map, c.start, 100));
  int32 set_status = 0, map_status = 0;
  switch (c.op) {
    case EdgeCase::Insert: {
      set_status = set_insert_node(&set, as_data(c.key));
      // The extra 1 sets the offered value apart from the one insert_both stored. In the duplicate
      // case key 2 holds 200 and is offered 201, and must still hold 200 afterwards.
      PAIR pair = {as_data(c.key), as_data(c.key * 100 + 1)};
      map_status = map_insert_node(&map, &pair);
      break;
    }
    case EdgeCase::Erase:
      set_status = set_erase_node(&set, as_data(c.key));
      map_status = map_erase_node(&map, as_data(c.key));
      break;
    case EdgeCase::EraseSentinel:
      // The sentinel is part of the container, so the set and the map each get their own end node
      // here.
      set_status = set_erase_iterator(&set, SET_END(set));
      map_status = map_erase_iterator(&map, MAP_END(map));
      break;
  }
  EXPECT_EQ(c.status, set_status);
  EXPECT_EQ(c.status, map_status);
  EXPECT_TRUE(tree_is_sound(&set));
  EXPECT_TRUE(tree_is_sound(&map._inner_set));
  EXPECT_EQ(c.want, set_contents(&set));
  std::vector<std::pair<intptr_t, intptr_t>> want_map;
  for (intptr_t k : c.want) {
    // Only a key that was really added carries the extra 1: the new minimum case expects 1 with
    // 101, 5 with 500 and 6 with 600.
    bool fresh = c.op == EdgeCase::Insert && c.status == SUCCESS && k == c.key;
    want_map.emplace_back(k, k * 100 + (fresh ? 1 : 0));  // a refused insert keeps the old value
  }
  EXPECT_EQ(want_map, map_contents(&map));
  // An empty result is handled apart, since front and back need at least one element; there the
  // sentinel's links must all lead back to itself.
  if (c.want.empty()) {
    EXPECT_EQ(SET_END(set), SET_BEGIN(set));
    EXPECT_EQ(SET_END(set), set._set_nil._right);
    EXPECT_EQ(SET_END(set), set._set_nil._parent);
  } else {
    EXPECT_EQ(c.want.front(), as_int(SET_DATA(SET_BEGIN(set))));
    EXPECT_EQ(c.want.back(), as_int(SET_DATA(set._set_nil._right)));
    EXPECT_EQ(SET_END(set), successor(&set, set._set_nil._right));
  }
  set_clear(&set);
  map_clear(&map);
}

INSTANTIATE_TEST_SUITE_P(Edges, SetMapEdge, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) {
                           // The case names contain spaces, which gtest does not accept in test
                           // names.
                           return case_name(info.param.name);
                         });

// A bulk build from sorted input against the same elements inserted one by one: the same ordered
// contents and extremes, a sound tree, and a set and map that go on taking inserts and erases.
// Sizes around powers of two decide whether the deepest level is full.
class BuildSorted : public ::testing::TestWithParam<uint32> {};

TEST_P(BuildSorted, MatchesInsertedOneByOne) {
  const uint32 n = GetParam();
  std::vector<void *> data;
  std::vector<PAIR> pairs;
  for (uint32 i = 0; i < n; ++i) {
    // Built keys are the odd numbers 1, 3, 5 and so on, which leaves a free even key on either
    // side of each for the inserts further down.
    data.push_back(as_data(intptr_t(i) * 2 + 1));
    pairs.push_back({as_data(intptr_t(i) * 2 + 1), as_data(intptr_t(i) * 7)});
  }
  SET built, inserted;
  set_init(&built, int_compare);
  set_init(&inserted, int_compare);
  MAP map, map_inserted;
  map_init(&map, int_compare);
  map_init(&map_inserted, int_compare);
  // Size 0 must succeed too, although data() of an empty vector may be null.
  ASSERT_EQ(SUCCESS, set_build_sorted(&built, data.data(), n));
  ASSERT_EQ(SUCCESS, map_build_sorted(&map, pairs.data(), n));
  for (uint32 i = 0; i < n; ++i) {
    ASSERT_EQ(SUCCESS, set_insert_node(&inserted, data[i]));
    ASSERT_EQ(SUCCESS, map_insert_node(&map_inserted, &pairs[i]));
  }
  // The built tree may differ in shape from the one grown by inserts, so the two are compared by
  // contents while soundness is checked on the built ones.
  ASSERT_TRUE(tree_is_sound(&built));
  ASSERT_TRUE(tree_is_sound(&map._inner_set));
  EXPECT_EQ(n, set_size(&built));
  EXPECT_EQ(set_contents(&inserted), set_contents(&built));
  EXPECT_EQ(map_contents(&map_inserted), map_contents(&map));
  if (n > 0) {
    EXPECT_EQ(data.back(), SET_DATA(predecessor(&built, SET_END(built))));
  }
  // Even keys fall between the built ones; every odd one is found with its value.
  for (uint32 i = 0; i < n; ++i) {
    void *value = nullptr;
    ASSERT_EQ(SUCCESS, map_find_node(&map, pairs[i]._key, &value));
    ASSERT_EQ(pairs[i]._value, value);
  }
  // Adds n + 1 even keys, one below the smallest, one in each gap and one above the largest: for n
  // = 3 the built 1, 3, 5 gain 0, 2, 4, 6. Key 0 is a null data pointer and must be accepted like
  // any other.
  for (intptr_t k = 0; k <= intptr_t(n) * 2; k += 2) {
    ASSERT_EQ(SUCCESS, set_insert_node(&built, as_data(k)));
    ASSERT_EQ(SUCCESS, set_insert_node(&inserted, as_data(k)));
  }
  // Erases every third built key, so that nodes made by the bulk build go through erase
  // rebalancing together with inserted ones.
  for (uint32 i = 0; i < n; i += 3) {
    ASSERT_EQ(SUCCESS, set_erase_node(&built, data[i]));
    ASSERT_EQ(SUCCESS, set_erase_node(&inserted, data[i]));
  }
  ASSERT_TRUE(tree_is_sound(&built));
  EXPECT_EQ(set_contents(&inserted), set_contents(&built));
  set_clear(&built);
  set_clear(&inserted);
  map_clear(&map);
  map_clear(&map_inserted);
}

// 7 elements fill three levels exactly, 8 put a single node on a fourth, and 9 put two there; 1023
// to 1025 repeat this at ten full levels.
INSTANTIATE_TEST_SUITE_P(Sizes, BuildSorted, ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 1023u, 1024u, 1025u, 10000u));

// A miss is not an error status. A caller of map_find_node sees null, which a stored null value
// would give as well; map_find_iterator tells the two apart, as it gives the end node only for a
// miss.
TEST(SetMap, MissingKeyFindsNullWithSuccess) {
  MAP map;
  map_init(&map, int_compare);
  PAIR pair = {as_data(1), as_data(11)};
  ASSERT_EQ(SUCCESS, map_insert_node(&map, &pair));
  void *value = as_data(-1);
  EXPECT_EQ(SUCCESS, map_find_node(&map, as_data(2), &value));
  EXPECT_EQ(nullptr, value);
  MAP_NODE *node = nullptr;
  EXPECT_EQ(SUCCESS, map_find_iterator(&map, as_data(2), &node));
  EXPECT_EQ(MAP_END(map), node);
  map_clear(&map);
}

// Keeps the pool mode of the test process and restores it; slab slips are only visible as
// such with the pass-through mode off.
class SlabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    was_passthrough_ = mpool_is_passthrough();
    mpool_set_passthrough(FALSE);
  }
  // gtest runs TearDown even when an ASSERT ends the test body early, so the mode is restored on
  // failure too.
  void TearDown() override { mpool_set_passthrough(was_passthrough_); }
  BOOL was_passthrough_ = FALSE;
};

struct BadBuild {
  const char *name;
  std::vector<intptr_t> start;  // already in the set or map
  std::vector<intptr_t> keys;
  int32 status;
};

// Equal neighbours and descending ones are refused with different statuses. In the last case the
// keys are in order, so the element already present is the reason for the refusal.
const BadBuild kBadBuilds[] = {
    {"equal neighbours", {}, {1, 2, 2, 3}, MAP_DUPLICATE_KEY},
    {"equal at the end", {}, {1, 2, 3, 3}, MAP_DUPLICATE_KEY},
    {"descending pair", {}, {2, 1}, INVALID_ARGUMENT},
    {"one out of order", {}, {1, 2, 5, 4, 6}, INVALID_ARGUMENT},
    {"not empty", {10}, {1, 2, 3}, INVALID_ARGUMENT},
};

// Takes only the parameter interface beside SlabTest, because TestWithParam would bring in a
// second Test base class.
class BuildRefused : public SlabTest, public ::testing::WithParamInterface<BadBuild> {};

// A refused build leaves the set or map as it was and every node and pair back in its slab.
TEST_P(BuildRefused, LeavesContainerAsItWas) {
  const BadBuild &c = GetParam();
  ASSERT_EQ(SUCCESS, set_alloctor_init());
  ASSERT_EQ(SUCCESS, map_alloctor_init());
  // The counts can only be read once the slabs exist, and must be taken before any container draws
  // from them.
  const uint32 nodes = gp_setslab->free_count, pairs_free = gp_pairslab->free_count;
  SET set;
  set_init(&set, int_compare);
  MAP map;
  map_init(&map, int_compare);
  ASSERT_TRUE(insert_both(&set, &map, c.start, 1));
  std::vector<void *> data;
  std::vector<PAIR> pairs;
  for (intptr_t k : c.keys) {
    data.push_back(as_data(k));
    pairs.push_back({as_data(k), as_data(k * 2)});
  }
  EXPECT_EQ(c.status, set_build_sorted(&set, data.data(), uint32(data.size())));
  EXPECT_EQ(c.status, map_build_sorted(&map, pairs.data(), uint32(pairs.size())));
  EXPECT_EQ(c.start, set_contents(&set));
  EXPECT_EQ(c.start.size(), map_contents(&map).size());
  EXPECT_TRUE(tree_is_sound(&set));
  EXPECT_TRUE(tree_is_sound(&map._inner_set));
  // The starting elements still hold nodes and pairs, so the containers are cleared before the
  // free counts are compared with those at the start.
  set_clear(&set);
  map_clear(&map);
  EXPECT_EQ(nodes, gp_setslab->free_count);
  EXPECT_EQ(pairs_free, gp_pairslab->free_count);
  // The slab pointers are global. Left set, they would break AllocatorsCreateTheirSlabsOnce, which
  // expects them null at its start.
  map_alloctor_uninit();
  set_alloctor_uninit();
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildRefused, ::testing::ValuesIn(kBadBuilds),
                         [](const ::testing::TestParamInfo<BadBuild> &info) { return case_name(info.param.name); });

// A free slip holds the address of the next free one in its first bytes, and null ends the chain.
// Walking it gives a count independent of free_count, so the tests can hold one against the other.
size_t free_slips(const SLAB *slab) {
  size_t n = 0;
  for (void *p = slab->free_head; p; p = *static_cast<void **>(p)) ++n;
  return n;
}

// Checks the one address range from the slab header up to slips_end. The tests that make a slab
// grow ask mpool_slab_owns instead, which has to recognise added blocks too.
bool in_slab(const SLAB *slab, const void *p) {
  return p > static_cast<const void *>(slab) && p < static_cast<const void *>(slab->slips_end);
}

struct SlabCase {
  const char *name;
  int32 (*init)();
  int32 (*uninit)();
  // Points at the global pointer, not at the slab, because init and uninit change that global
  // between the checks.
  SLAB **slab;
  size_t slip_size;
  size_t count;
};

const SlabCase kSlabs[] = {
    {"list", list_alloctor_init, list_alloctor_uninit, &gp_listslab, sizeof(LIST_NODE), 4096},
    {"set", set_alloctor_init, set_alloctor_uninit, &gp_setslab, sizeof(SET_NODE), 4096},
    {"pair", map_alloctor_init, map_alloctor_uninit, &gp_pairslab, sizeof(PAIR), 2048},
};

TEST_F(SlabTest, AllocatorsCreateTheirSlabsOnce) {
  for (const SlabCase &c : kSlabs) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(nullptr, *c.slab);
    ASSERT_EQ(SUCCESS, c.init());
    SLAB *slab = *c.slab;
    ASSERT_NE(nullptr, slab);
    EXPECT_EQ(c.slip_size, slab->slip_size);
    EXPECT_EQ(c.count, free_slips(slab));
    // Repeated calls are harmless and not counted: the second init keeps the same slab, a single
    // uninit then removes it, and another uninit still succeeds.
    ASSERT_EQ(SUCCESS, c.init());
    EXPECT_EQ(slab, *c.slab);
    ASSERT_EQ(SUCCESS, c.uninit());
    EXPECT_EQ(nullptr, *c.slab);
    EXPECT_EQ(SUCCESS, c.uninit());
  }
}

// Nodes are taken from the slabs once they exist, and go back to them.
TEST_F(SlabTest, ContainersTakeNodesFromSlabs) {
  ASSERT_EQ(SUCCESS, list_alloctor_init());
  ASSERT_EQ(SUCCESS, set_alloctor_init());
  ASSERT_EQ(SUCCESS, map_alloctor_init());
  LIST list;
  list_init(&list);
  ASSERT_EQ(SUCCESS, list_push(&list, as_data(1)));
  EXPECT_TRUE(in_slab(gp_listslab, LIST_BEGIN(list)));
  MAP map;
  map_init(&map, int_compare);
  PAIR pair = {as_data(1), as_data(2)};
  ASSERT_EQ(SUCCESS, map_insert_node(&map, &pair));
  // One map element uses two slips, a tree node from the set slab and a pair from the pair slab,
  // so a map needs both slabs set up.
  EXPECT_TRUE(in_slab(gp_setslab, MAP_BEGIN(map)));
  EXPECT_TRUE(in_slab(gp_pairslab, MAP_BEGIN(map)->_data));
  // A refused duplicate gives its pair back.
  EXPECT_EQ(MAP_DUPLICATE_KEY, map_insert_node(&map, &pair));
  // 2048 pairs less the one in the map; 2046 would mean the refused insert had kept its pair.
  EXPECT_EQ(2047u, free_slips(gp_pairslab));
  list_clear(&list);
  map_clear(&map);
  EXPECT_EQ(4096u, free_slips(gp_listslab));
  EXPECT_EQ(4096u, free_slips(gp_setslab));
  EXPECT_EQ(2048u, free_slips(gp_pairslab));
  map_alloctor_uninit();
  set_alloctor_uninit();
  list_alloctor_uninit();
}

// A cleared tree gives every node back: those of the slab's first block and of blocks added later,
// met in any order along the tree, to the slab's list; those the pool gave while the slab was
// empty, to the pool.
TEST_F(SlabTest, ClearGivesEveryNodeOfEveryBlockBack) {
  ASSERT_EQ(SUCCESS, set_alloctor_init());
  std::vector<intptr_t> keys(8100);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = intptr_t(i + 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
  SET set;
  set_init(&set, int_compare);
  size_t at = 0;
  // The first block and one added block, then a second added block, then the pool.
  for (uint32 batch : {5000u, 3000u, 100u}) {
    if (batch != 100u) {
      ASSERT_EQ(SUCCESS, set_reserve(&set, batch));
    }
    for (uint32 i = 0; i < batch; ++i, ++at) ASSERT_EQ(SUCCESS, set_insert_node(&set, as_data(keys[at])));
  }
  ASSERT_EQ(0u, gp_setslab->free_count);
  size_t strangers = 0;
  for (SET_NODE *n = SET_BEGIN(set); n != SET_END(set); n = successor(&set, n)) strangers += !mpool_slab_owns(gp_setslab, n);
  EXPECT_EQ(100u, strangers);
  ASSERT_EQ(SUCCESS, set_clear(&set));
  // 4096 + 904 + 3000 nodes. The 100 from the pool must not be counted here, and the walk below
  // checks that none was linked into the slab's list.
  EXPECT_EQ(8000u, gp_setslab->free_count);
  EXPECT_EQ(8000u, free_slips(gp_setslab));
  for (void *p = gp_setslab->free_head; p; p = *static_cast<void **>(p)) ASSERT_TRUE(mpool_slab_owns(gp_setslab, p));
  set_alloctor_uninit();
}

// A clear that visits hands over every pair once, built or inserted, and gives nodes, pairs and the
// unused reserve back as map_clear does.
TEST_F(SlabTest, ClearWithVisitSeesEveryPairOnce) {
  ASSERT_EQ(SUCCESS, set_alloctor_init());
  ASSERT_EQ(SUCCESS, map_alloctor_init());
  const size_t nodes = free_slips(gp_setslab), pairs = free_slips(gp_pairslab);
  for (uint32 n : {0u, 1u, 2u, 3000u}) {
    SCOPED_TRACE(n);
    std::vector<PAIR> built;
    // Built keys are even and start at 2, so the single key 1 inserted later is new and becomes
    // the smallest.
    for (uint32 i = 0; i < n; ++i) built.push_back(PAIR{as_data(2 * intptr_t(i) + 2), as_data(intptr_t(i) + 7)});
    MAP map;
    map_init(&map, int_compare);
    ASSERT_EQ(SUCCESS, map_build_sorted(&map, built.data(), n));
    // Reserves more than the one insert that follows can use, so the clear also has spare nodes
    // and pairs to hand back.
    ASSERT_EQ(SUCCESS, map_reserve(&map, 10));
    PAIR odd = {as_data(1), as_data(5)};
    ASSERT_EQ(SUCCESS, map_insert_node(&map, &odd));
    std::map<intptr_t, intptr_t> want = {{1, 5}}, seen;
    for (const PAIR &p : built) want.emplace(intptr_t(p._key), intptr_t(p._value));
    size_t visits = 0;
    struct Seen {
      std::map<intptr_t, intptr_t> *seen;
      size_t *visits;
    } ctx{&seen, &visits};
    ASSERT_EQ(SUCCESS, map_clear_with(
                           &map,
                           [](void *key, void *value, void *c) {
                             auto *s = static_cast<Seen *>(c);
                             // Calls are counted apart from the map of seen pairs, because emplace
                             // drops a repeated key and a pair visited twice would otherwise go
                             // unnoticed.
                             ++*s->visits;
                             s->seen->emplace(intptr_t(key), intptr_t(value));
                           },
                           &ctx));
    EXPECT_EQ(want.size(), visits);
    EXPECT_EQ(want, seen);
    EXPECT_EQ(0u, map_size(&map));
    EXPECT_EQ(0u, map._spare_pair_count);
    EXPECT_EQ(0u, map._inner_set._spare_count);
    EXPECT_EQ(free_slips(gp_setslab), gp_setslab->free_count);
    EXPECT_EQ(free_slips(gp_pairslab), gp_pairslab->free_count);
    // At least, not exactly: the run with 3000 pairs needs more than the pair slab's first 2048,
    // and added blocks stay with the slab after the clear.
    EXPECT_LE(nodes, free_slips(gp_setslab));
    EXPECT_LE(pairs, free_slips(gp_pairslab));
  }
  map_alloctor_uninit();
  set_alloctor_uninit();
}

// Many list nodes taken at once come from the slab, grown when short, and go back with the clear.
TEST_F(SlabTest, ListPushManyTakesSlabNodes) {
  ASSERT_EQ(SUCCESS, list_alloctor_init());
  std::vector<void *> data(6000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = as_data(intptr_t(i + 1));
  LIST list;
  list_init(&list);
  ASSERT_EQ(SUCCESS, list_push(&list, as_data(0)));
  ASSERT_EQ(SUCCESS, list_push_many(&list, data.data(), uint32(data.size())));
  ASSERT_EQ(6001u, list_size(&list));
  intptr_t want = 0;
  for (LIST_NODE *n = LIST_BEGIN(list); n != LIST_END(list); n = LIST_NEXT(n), ++want) {
    ASSERT_EQ(as_data(want), LIST_VALUE(n));
    ASSERT_TRUE(mpool_slab_owns(gp_listslab, n));
  }
  ASSERT_EQ(SUCCESS, list_clear(&list));
  // The single push leaves 4095 of 4096 nodes free, so 6000 more need 1905 added ones, and 4096 +
  // 1905 = 6001. The slab grows by just what is short.
  EXPECT_EQ(6001u, gp_listslab->free_count);
  EXPECT_EQ(6001u, free_slips(gp_listslab));
  list_alloctor_uninit();
}

// Containers work before the platform start; nodes taken then from the pool go back to the pool
// (not into a slab) when they are released after the slabs exist.
TEST_F(SlabTest, NodesFromBeforeTheSlabsGoBackToThePool) {
  ASSERT_EQ(SUCCESS, default_mpool_init());
  SET set;
  set_init(&set, int_compare);
  for (intptr_t k = 1; k <= 3; ++k) ASSERT_EQ(SUCCESS, set_insert_node(&set, as_data(k)));
  // The smallest element's node, taken from the pool because no slab existed yet; erasing key 1
  // below releases exactly this one.
  SET_NODE *early = SET_BEGIN(set);
  ASSERT_EQ(SUCCESS, set_alloctor_init());
  ASSERT_EQ(SUCCESS, set_erase_node(&set, as_data(1)));
  // Still the full first block: a pool node linked into the slab's list would make it 4097.
  EXPECT_EQ(4096u, free_slips(gp_setslab));
  void *again = nullptr;
  ASSERT_EQ(SUCCESS, sd_malloc(sizeof(SET_NODE), &again));
  // Getting the same address back for a request of the same size shows that the erased node went
  // to the pool.
  EXPECT_EQ(static_cast<void *>(early), again);
  sd_free(again);
  ASSERT_EQ(SUCCESS, set_insert_node(&set, as_data(9)));
  // 9 is the new largest key, so the sentinel's right link names its node, the first one taken
  // since the slab exists.
  EXPECT_TRUE(in_slab(gp_setslab, set._set_nil._right));
  set_clear(&set);
  // The set now mixes both sources: the nodes of 2 and 3 go to the pool and only that of 9 returns
  // to the slab.
  EXPECT_EQ(4096u, free_slips(gp_setslab));
  set_alloctor_uninit();
  default_mpool_uninit();
}

// A map that reserved more nodes than the slabs hold takes every node and pair from the grown
// slabs, keeps a sound tree whatever the order of the keys (ascending keys take the path past the
// largest key), and its clear gives nodes, pairs and unused reserve back to the slabs.
TEST_F(SlabTest, ReservedMapNodesComeFromTheGrownSlabsAndGoBackWithTheClear) {
  ASSERT_EQ(SUCCESS, set_alloctor_init());
  ASSERT_EQ(SUCCESS, map_alloctor_init());
  // More than the first block of either slab holds, 4096 nodes and 2048 pairs, so the first
  // reserve has to grow both.
  constexpr intptr_t kKeys = 5000;
  std::vector<intptr_t> ascending(kKeys), descending(kKeys), shuffled(kKeys), mixed;
  for (intptr_t i = 0; i < kKeys; ++i) ascending[size_t(i)] = descending[size_t(kKeys - 1 - i)] = shuffled[size_t(i)] = i + 1;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // Runs in order broken by smaller keys: appends past the largest beside inner insertions.
  for (intptr_t i = 1; i <= kKeys; ++i) mixed.push_back(i % 5 == 0 ? i / 5 : i);
  struct Order {
    const char *name;
    const std::vector<intptr_t> *keys;
  } orders[] = {{"ascending", &ascending}, {"descending", &descending}, {"shuffled", &shuffled}, {"mixed", &mixed}};
  for (const Order &o : orders) {
    SCOPED_TRACE(o.name);
    MAP map;
    map_init(&map, int_compare);
    ASSERT_EQ(SUCCESS, map_reserve(&map, kKeys));
    // The reserve is held by the map itself from this point, before any key is inserted.
    EXPECT_EQ(uint32(kKeys), map._spare_pair_count);
    std::map<intptr_t, intptr_t> expected;
    for (intptr_t k : *o.keys) {
      PAIR pair = {as_data(k), as_data(k * 3)};
      const bool fresh = expected.emplace(k, k * 3).second;
      ASSERT_EQ(fresh ? SUCCESS : MAP_DUPLICATE_KEY, map_insert_node(&map, &pair)) << k;
    }
    ASSERT_TRUE(tree_is_sound(&map._inner_set));
    const std::vector<std::pair<intptr_t, intptr_t>> want(expected.begin(), expected.end());
    EXPECT_EQ(want, map_contents(&map));
    for (MAP_NODE *n = MAP_BEGIN(map); n != MAP_END(map); n = successor(&map._inner_set, n)) {
      ASSERT_TRUE(mpool_slab_owns(gp_setslab, n));
      ASSERT_TRUE(mpool_slab_owns(gp_pairslab, n->_data));
    }
    ASSERT_EQ(SUCCESS, map_clear(&map));
    // In the mixed order refused duplicates leave part of the reserve unused, and the clear must
    // return that part as well.
    EXPECT_EQ(0u, map._spare_pair_count);
    EXPECT_EQ(0u, map._inner_set._spare_count);
    EXPECT_EQ(free_slips(gp_setslab), gp_setslab->free_count);
    EXPECT_EQ(free_slips(gp_pairslab), gp_pairslab->free_count);
    EXPECT_LE(size_t(kKeys), free_slips(gp_setslab));
    EXPECT_LE(size_t(kKeys), free_slips(gp_pairslab));
  }
  // A reserve the slabs already cover adds no block; 0 gives an unused reserve back.
  const size_t nodes = free_slips(gp_setslab);
  SET set;
  set_init(&set, int_compare);
  ASSERT_EQ(SUCCESS, set_reserve(&set, 100));
  // Reserved nodes leave the slab's free list at once, not when they are used.
  EXPECT_EQ(nodes - 100, free_slips(gp_setslab));
  ASSERT_EQ(SUCCESS, set_insert_node(&set, as_data(1)));
  EXPECT_EQ(99u, set._spare_count);
  ASSERT_EQ(SUCCESS, set_reserve(&set, 0));
  // The 99 unused nodes are back and only the one holding key 1 is still out; the erase below
  // returns that one.
  EXPECT_EQ(nodes - 1, free_slips(gp_setslab));
  ASSERT_EQ(SUCCESS, set_erase_node(&set, as_data(1)));
  EXPECT_EQ(nodes, free_slips(gp_setslab));
  map_alloctor_uninit();
  set_alloctor_uninit();
}

}  // namespace
