// The circular list: every operation checked against the expected contents in both directions,
// with the sentinel's links verified after each one.
#include "platform/mem/sd_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/case_name.h"

namespace {

// Small integers are stored in the data pointer itself, so the lists own no separate data. Zero
// becomes the null pointer, which is why the lists are filled with values from 1 up and 0 can
// stand for a null pop.
void *as_data(int v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
int as_int(void *d) { return static_cast<int>(reinterpret_cast<intptr_t>(d)); }

// An ASSERT here leaves only this function, so the caller carries on with a partly filled list and
// the test is marked as failed.
void fill(LIST *list, const std::vector<int> &values) {
  list_init(list);
  for (int v : values) ASSERT_EQ(SUCCESS, list_push(list, as_data(v)));
}

// A negative index names the sentinel. Otherwise the index should be below the list's size,
// because the walk is circular and would pass through the sentinel. For {1, 2, 3}, index 2 steps
// twice from the head and lands on 3.
LIST_NODE *node_at(LIST *list, int index) {
  if (index < 0) return LIST_END(*list);
  LIST_NODE *n = LIST_BEGIN(*list);
  while (index-- > 0) n = LIST_NEXT(n);
  return n;
}

// Forward and backward walks agree with `want`, every link is mirrored, and the size matches.
::testing::AssertionResult holds(LIST *list, const std::vector<int> &want) {
  const LIST_NODE *nil = LIST_END(*list);
  std::vector<int> forward, backward;
  // Starting from the sentinel makes the first node's back link subject to the same check as the
  // others. For an empty list the loop is skipped, and the sentinel must then point back to
  // itself.
  const LIST_NODE *prev = nil;
  // The size bound stops a walk whose links never return to the sentinel. With two values wanted,
  // it ends after collecting at most three, which is enough to make the check fail.
  for (const LIST_NODE *n = nil->_nxt_node; n != nil && forward.size() <= want.size(); n = n->_nxt_node) {
    if (n->_pre_node != prev) return ::testing::AssertionFailure() << "broken back link";
    forward.push_back(as_int(n->_data));
    prev = n;
  }
  if (nil->_pre_node != prev) return ::testing::AssertionFailure() << "sentinel tail link is stale";
  // Values are put in at the front, so a correct backward walk comes out in the same order as
  // want.
  for (const LIST_NODE *n = nil->_pre_node; n != nil && backward.size() <= want.size(); n = n->_pre_node)
    backward.insert(backward.begin(), as_int(n->_data));
  if (forward != want || backward != want) return ::testing::AssertionFailure() << "contents differ";
  if (list_size(list) != want.size())
    return ::testing::AssertionFailure() << "size " << list_size(list) << " for " << want.size();
  return ::testing::AssertionSuccess();
}

enum class Op { Push, Insert, Pop, Erase, Clear, Swap, Cat, PushMany };

// The operation acts on a, while b is the second list for Swap and Cat and otherwise stays empty.
// Both are compared with their wanted contents whatever the operation.
struct ListCase {
  const char *name;
  std::vector<int> a, b;
  Op op;
  int at;  // node index for Insert/Erase, -1 for the sentinel; how many of 7, 8, 9 for PushMany
  int32 status;
  std::vector<int> want_a, want_b;
  int popped;  // 0 for a null pop
};

// Push and Insert add the value 7. Insert places it before the chosen node: at 2 in {1, 2, 3}
// gives {1, 2, 7, 3}, and before the sentinel it becomes the tail. A refused erase must leave the
// contents as they were.
const ListCase kCases[] = {
    {"push onto empty", {}, {}, Op::Push, 0, SUCCESS, {7}, {}, 0},
    {"push appends at tail", {1, 2}, {}, Op::Push, 0, SUCCESS, {1, 2, 7}, {}, 0},
    {"insert before head", {1, 2}, {}, Op::Insert, 0, SUCCESS, {7, 1, 2}, {}, 0},
    {"insert in the middle", {1, 2, 3}, {}, Op::Insert, 2, SUCCESS, {1, 2, 7, 3}, {}, 0},
    {"insert before sentinel is tail", {1, 2}, {}, Op::Insert, -1, SUCCESS, {1, 2, 7}, {}, 0},
    {"pop of empty gives null", {}, {}, Op::Pop, 0, SUCCESS, {}, {}, 0},
    {"pop takes the head", {4, 5, 6}, {}, Op::Pop, 0, SUCCESS, {5, 6}, {}, 4},
    {"pop of last element empties", {4}, {}, Op::Pop, 0, SUCCESS, {}, {}, 4},
    {"erase head", {1, 2, 3}, {}, Op::Erase, 0, SUCCESS, {2, 3}, {}, 0},
    {"erase tail", {1, 2, 3}, {}, Op::Erase, 2, SUCCESS, {1, 2}, {}, 0},
    {"erase only element", {1}, {}, Op::Erase, 0, SUCCESS, {}, {}, 0},
    {"erase sentinel refused", {1, 2}, {}, Op::Erase, -1, INVALID_ITERATOR, {1, 2}, {}, 0},
    {"erase sentinel of empty refused", {}, {}, Op::Erase, -1, INVALID_ITERATOR, {}, {}, 0},
    {"clear", {1, 2, 3}, {}, Op::Clear, 0, SUCCESS, {}, {}, 0},
    {"clear of empty", {}, {}, Op::Clear, 0, SUCCESS, {}, {}, 0},
    {"swap empty with full", {}, {1, 2, 3}, Op::Swap, 0, SUCCESS, {1, 2, 3}, {}, 0},
    {"swap full with empty", {1, 2}, {}, Op::Swap, 0, SUCCESS, {}, {1, 2}, 0},
    {"swap two full", {1}, {2, 3}, Op::Swap, 0, SUCCESS, {2, 3}, {1}, 0},
    {"swap two empty", {}, {}, Op::Swap, 0, SUCCESS, {}, {}, 0},
    {"cat with empty source", {1, 2}, {}, Op::Cat, 0, SUCCESS, {1, 2}, {}, 0},
    {"cat into empty destination", {}, {3, 4}, Op::Cat, 0, SUCCESS, {3, 4}, {}, 0},
    {"cat keeps order", {1, 2}, {3, 4}, Op::Cat, 0, SUCCESS, {1, 2, 3, 4}, {}, 0},
    {"push many onto empty", {}, {}, Op::PushMany, 3, SUCCESS, {7, 8, 9}, {}, 0},
    {"push many appends in order", {1, 2}, {}, Op::PushMany, 3, SUCCESS, {1, 2, 7, 8, 9}, {}, 0},
    {"push many of one", {1}, {}, Op::PushMany, 1, SUCCESS, {1, 7}, {}, 0},
    {"push many of none", {1, 2}, {}, Op::PushMany, 0, SUCCESS, {1, 2}, {}, 0},
    {"push many of none onto empty", {}, {}, Op::PushMany, 0, SUCCESS, {}, {}, 0},
};

class ListCaseTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListCaseTest, ChangesAsExpected) {
  const ListCase &c = GetParam();
  LIST a, b;
  fill(&a, c.a);
  fill(&b, c.b);
  // No case expects -1, so a pop that leaves the output untouched is caught; popping an empty list
  // has to store null to match 0.
  void *popped = as_data(-1);
  int32 status = SUCCESS;
  switch (c.op) {
    case Op::Push: status = list_push(&a, as_data(7)); break;
    case Op::Insert: status = list_insert(&a, as_data(7), node_at(&a, c.at)); break;
    case Op::Pop: status = list_pop(&a, &popped); break;
    case Op::Erase: status = list_erase(&a, node_at(&a, c.at)); break;
    case Op::Clear: status = list_clear(&a); break;
    // Swap and Cat take no status from the call, so their cases expect the initial SUCCESS.
    case Op::Swap: list_swap(&a, &b); break;
    case Op::Cat: list_cat_and_clear(&a, &b); break;
    case Op::PushMany: {
      // The array holds three values whatever the case, and the count decides how many are taken:
      // 1 appends just 7, and 0 must change nothing.
      void *many[] = {as_data(7), as_data(8), as_data(9)};
      status = list_push_many(&a, many, uint32(c.at));
      break;
    }
  }
  EXPECT_EQ(c.status, status);
  if (c.op == Op::Pop) {
    EXPECT_EQ(c.popped, as_int(popped));
  }
  EXPECT_TRUE(holds(&a, c.want_a));
  EXPECT_TRUE(holds(&b, c.want_b));
  // Both lists still work after the operation: appending lands at the right sentinel.
  ASSERT_EQ(SUCCESS, list_push(&a, as_data(99)));
  // The two lists get different values, so an append that ends up in the wrong list shows in the
  // contents.
  ASSERT_EQ(SUCCESS, list_push(&b, as_data(98)));
  std::vector<int> more_a = c.want_a, more_b = c.want_b;
  more_a.push_back(99);
  more_b.push_back(98);
  EXPECT_TRUE(holds(&a, more_a));
  EXPECT_TRUE(holds(&b, more_b));
  list_clear(&a);
  list_clear(&b);
}

INSTANTIATE_TEST_SUITE_P(Edges, ListCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ListCase> &info) {
                           // gtest allows only letters, digits and underscores in these names,
                           // while the case names contain spaces, hence the conversion.
                           return case_name(info.param.name);
                         });

TEST(List, SizeOfNullListIsZero) { EXPECT_EQ(0u, list_size(nullptr)); }

// Erasing while walking, with the successor read first, visits and removes every chosen node.
TEST(List, EraseWhileIterating) {
  LIST list;
  std::vector<int> values, odd;
  // The values 1 to 50 leave 25 odd ones, with the head kept and the tail erased.
  for (int i = 1; i <= 50; ++i) {
    values.push_back(i);
    if (i % 2) odd.push_back(i);
  }
  fill(&list, values);
  for (LIST_NODE *n = LIST_BEGIN(list); n != LIST_END(list);) {
    LIST_NODE *next = LIST_NEXT(n);
    if (as_int(LIST_VALUE(n)) % 2 == 0) {
      ASSERT_EQ(SUCCESS, list_erase(&list, n));
    }
    // When 50 is erased its successor is the sentinel, so the walk ends there without touching the
    // removed node.
    n = next;
  }
  EXPECT_TRUE(holds(&list, odd));
  list_clear(&list);
}

}  // namespace
