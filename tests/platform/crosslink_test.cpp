// Crosslink grid: every link checked both ways after each script of row additions and deletions,
// walks that agree, bounds, and failed allocations that leave the grid as it was.
#include "platform/mem/sd_crosslink.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/case_name.h"
#include "support/fault_table.h"

namespace {

using Layout = std::vector<std::vector<int>>;  // cell data as tags, 0 for an empty cell

// Stores a small integer in the data pointer itself, which this test never dereferences. tag(0) is
// a null pointer, so 0 in a Layout matches a cell without data.
void *tag(int t) { return reinterpret_cast<void *>(static_cast<uintptr_t>(t)); }
int tag_of(const CROSSLINK_NODE *cell) { return int(reinterpret_cast<uintptr_t>(cell->_data)); }

// Walks the whole grid, checks that every link has its partner, that the edges are null, that the
// record's corners and counts match what is there and that both walks reach every cell; returns
// the cells' tags.
Layout walk(CROSSLINK &grid) {
  Layout layout;
  if (grid._first_node == nullptr) {
    EXPECT_EQ(nullptr, grid._last_node);
    return layout;
  }
  EXPECT_EQ(nullptr, grid._first_node->_up);
  // First cell of the previous row. It is null for row 0, so the comparison with _up below also
  // demands a null _up across the whole top row.
  const CROSSLINK_NODE *above = nullptr;
  const CROSSLINK_NODE *bottom_right = nullptr;
  int32 r = 0;
  // The cap of 10000 ends the walk if a broken link forms a cycle; the counts then fail instead of
  // the test hanging.
  for (CROSSLINK_NODE *row = grid._first_node; row != nullptr && r < 10000; row = row->_down, ++r) {
    EXPECT_EQ(nullptr, row->_left) << "row " << r;
    std::vector<int> tags;
    // Steps right along the row above in time with the current cell, so each _up is compared with
    // the cell in the same column.
    const CROSSLINK_NODE *up = above;
    int32 c = 0;
    for (CROSSLINK_NODE *cell = row; cell != nullptr && c < 10000; cell = cell->_right, ++c) {
      EXPECT_EQ(up, cell->_up) << r << "," << c;
      if (cell->_right) {
        EXPECT_EQ(cell, cell->_right->_left) << r << "," << c;
      }
      if (cell->_down) {
        EXPECT_EQ(cell, cell->_down->_up) << r << "," << c;
      }
      EXPECT_EQ(cell, get_crosslink_cell(&grid, r, c)) << r << "," << c;
      tags.push_back(tag_of(cell));
      // After the last row this holds its rightmost cell, which _last_node has to equal.
      bottom_right = cell;
      if (up) up = up->_right;
    }
    EXPECT_EQ(nullptr, up) << "row " << r << " is shorter than the one above";
    EXPECT_EQ(grid._cols, int32(tags.size())) << "row " << r;
    layout.push_back(tags);
    above = row;
  }
  EXPECT_EQ(grid._rows, int32(layout.size()));
  EXPECT_EQ(bottom_right, grid._last_node);
  return layout;
}

// Tags 100 + 10 x row + column.
void fill(CROSSLINK &grid) {
  // Cells are pushed into places that exist already. With more than ten columns tags repeat across
  // rows: row 0 column 10 and row 1 column 0 both get 110.
  for (int32 r = 0; r < grid._rows; ++r)
    for (int32 c = 0; c < grid._cols; ++c) ASSERT_EQ(SUCCESS, crosslink_push(&grid, tag(100 + 10 * r + c), r, c));
}

// One scripted call with its expected return. The argument is a place constant for an addition and
// a row index for a deletion.
struct Op {
  enum Kind { kAdd, kDelete } kind;
  int32 arg;
  int32 ret;
};

// The final counts stand beside the expected layout because an empty layout can't show columns:
// deleting the only row of a 1x3 grid has to leave 0 columns as well.
struct GridCase {
  const char *name;
  int32 rows, cols;
  bool filled;
  std::vector<Op> ops;
  Layout expected;
  int32 rows_after, cols_after;
};

// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const GridCase &c, std::ostream *os) { *os << c.name; }

constexpr int32 kTop = CROSSLINK_ADD_TOP, kBottom = CROSSLINK_ADD_BOTTOM;

// Row indexes refer to the grid as it stands at that step. The mixed script starts with rows 100,
// 110, 120, 130; deleting 2, adding on top and deleting 3 leaves 0, 100, 110; adding at the bottom
// and deleting 1 leaves 0, 110, 0.
const GridCase kGridCases[] = {
    {"bottom row on an empty grid", 0, 4, false, {{Op::kAdd, kBottom, 0}}, {{0, 0, 0, 0}}, 1, 4},
    {"top row on an empty grid", 0, 4, false, {{Op::kAdd, kTop, 0}}, {{0, 0, 0, 0}}, 1, 4},
    {"init builds rows by columns", 2, 3, true, {}, {{100, 101, 102}, {110, 111, 112}}, 2, 3},
    {"delete the middle row", 3, 2, true, {{Op::kDelete, 1, 0}}, {{100, 101}, {120, 121}}, 2, 2},
    {"delete the top row", 3, 2, true, {{Op::kDelete, 0, 0}}, {{110, 111}, {120, 121}}, 2, 2},
    {"delete the bottom row", 3, 2, true, {{Op::kDelete, 2, 0}}, {{100, 101}, {110, 111}}, 2, 2},
    {"delete the only row", 1, 3, true, {{Op::kDelete, 0, 0}}, {}, 0, 0},
    {"delete beyond the last row", 2, 2, true,
     {{Op::kDelete, 2, -1}, {Op::kDelete, -1, -1}, {Op::kDelete, INT_MAX, -1}},
     {{100, 101}, {110, 111}}, 2, 2},
    {"delete on a grid without cells", 0, 0, false, {{Op::kDelete, 0, -1}}, {}, 0, 0},
    {"add with a bad place", 2, 2, true,
     {{Op::kAdd, 1, -1}, {Op::kAdd, 0, -1}, {Op::kAdd, 4, -1}},
     {{100, 101}, {110, 111}}, 2, 2},
    {"add around existing rows", 2, 2, true, {{Op::kAdd, kTop, 0}, {Op::kAdd, kBottom, 0}},
     {{0, 0}, {100, 101}, {110, 111}, {0, 0}}, 4, 2},
    {"a grid without columns gets one", 0, 0, false, {{Op::kAdd, kBottom, 0}, {Op::kAdd, kTop, 0}},
     {{0}, {0}}, 2, 1},
    {"rows without columns start from zero rows", 3, 0, false, {{Op::kAdd, kBottom, 0}}, {{0}}, 1, 1},
    {"negative rows start from zero rows", -2, 3, false, {{Op::kAdd, kTop, 0}}, {{0, 0, 0}}, 1, 3},
    {"emptied grid starts again with one column", 2, 3, true,
     {{Op::kDelete, 1, 0}, {Op::kDelete, 0, 0}, {Op::kAdd, kBottom, 0}}, {{0}}, 1, 1},
    {"mixed script", 4, 3, true,
     {{Op::kDelete, 2, 0}, {Op::kAdd, kTop, 0}, {Op::kDelete, 3, 0}, {Op::kAdd, kBottom, 0},
      {Op::kDelete, 1, 0}},
     {{0, 0, 0}, {110, 111, 112}, {0, 0, 0}}, 3, 3},
};

class CrosslinkCaseTest : public ::testing::TestWithParam<GridCase> {
 protected:
  // Comes before the grid is built, and TearDown() runs after the test body has destroyed it, so
  // no cell outlives the allocator.
  void SetUp() override { ASSERT_EQ(SUCCESS, crosslink_alloctor_init()); }
  void TearDown() override { EXPECT_EQ(SUCCESS, crosslink_alloctor_uninit()); }
};

TEST_P(CrosslinkCaseTest, EndsWithTheExpectedRows) {
  const GridCase &c = GetParam();
  CROSSLINK grid;
  ASSERT_EQ(SUCCESS, crosslink_init(&grid, c.rows, c.cols));
  // Init records the requested sizes as given, even -2 rows or 3 rows by 0 columns; the first
  // added row then brings the count to 1.
  EXPECT_EQ(c.rows, grid._rows);
  EXPECT_EQ(c.cols, grid._cols);
  // Filling comes before the script, so a 0 in the expected layout marks a row added later.
  if (c.filled) fill(grid);
  for (const Op &op : c.ops) {
    SCOPED_TRACE(testing::Message() << (op.kind == Op::kAdd ? "add " : "delete ") << op.arg);
    if (op.kind == Op::kAdd)
      EXPECT_EQ(op.ret, crosslink_add_row(&grid, op.arg));
    else
      EXPECT_EQ(op.ret, crosslink_delete_row(&grid, op.arg));
    // Checking after each step ties a broken link to the operation named in the trace.
    walk(grid);
  }
  EXPECT_EQ(c.expected, walk(grid));
  EXPECT_EQ(c.rows_after, grid._rows);
  EXPECT_EQ(c.cols_after, grid._cols);
  crosslink_destroy(&grid);
}

INSTANTIATE_TEST_SUITE_P(Scripts, CrosslinkCaseTest, ::testing::ValuesIn(kGridCases),
                         [](const ::testing::TestParamInfo<GridCase> &info) {
                           // The names contain spaces, which gtest doesn't accept in test names.
                           return case_name(info.param.name);
                         });

TEST(Crosslink, PushAndGetAgreeAndStayInRange) {
  struct Case {
    int32 rows, cols, row, col;
    bool inside;
  } cases[] = {
      {3, 4, 0, 0, true},   {3, 4, 2, 3, true},    {3, 4, 1, 2, true},    {3, 4, 2, 0, true},
      {3, 4, 3, 0, false},  {3, 4, 0, 4, false},   {3, 4, -1, 0, false},  {3, 4, 0, -1, false},
      {3, 4, INT_MAX, 0, false}, {3, 0, 0, 0, false}, {3, 0, 2, 0, false}, {0, 3, 0, 0, false},
      {-1, -1, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " at " << c.row << "," << c.col);
    CROSSLINK grid;
    ASSERT_EQ(SUCCESS, crosslink_init(&grid, c.rows, c.cols));
    // A push only fills a cell that exists and never grows the grid, so even 0,0 is refused when
    // there are no rows or no columns.
    EXPECT_EQ(c.inside ? SUCCESS : -1, crosslink_push(&grid, tag(7), c.row, c.col));
    CROSSLINK_NODE *cell = get_crosslink_cell(&grid, c.row, c.col);
    if (c.inside) {
      ASSERT_NE(nullptr, cell);
      EXPECT_EQ(7, tag_of(cell));
      Layout layout = walk(grid);
      EXPECT_EQ(7, layout[c.row][c.col]);
    } else {
      EXPECT_EQ(nullptr, cell);
    }
    crosslink_destroy(&grid);
  }
}

// More cells than the slab holds: the rest come from the pool and go back there.
TEST(Crosslink, LargeGridOutgrowsItsSlab) {
  ASSERT_EQ(SUCCESS, crosslink_alloctor_init());
  CROSSLINK grid;
  // 600 cells in all.
  ASSERT_EQ(SUCCESS, crosslink_init(&grid, 30, 20));
  fill(grid);
  // Deletes 29, 27 and so on down to 1. Going downwards keeps the indexes of the rows still to be
  // deleted unchanged; ascending order would shift them.
  for (int32 r = 29; r >= 0; r -= 2) ASSERT_EQ(SUCCESS, crosslink_delete_row(&grid, r));
  // k = 0, 2, 4 add at the bottom and k = 1, 3 on top, so the 15 remaining rows become 20.
  for (int32 k = 0; k < 5; ++k) ASSERT_EQ(SUCCESS, crosslink_add_row(&grid, k % 2 ? kTop : kBottom));
  Layout layout = walk(grid);
  ASSERT_EQ(20u, layout.size());
  // Two new rows on top, the fifteen even rows, three new rows at the bottom.
  for (int32 r = 0; r < 15; ++r) EXPECT_EQ(100 + 10 * (2 * r) + 5, layout[2 + r][5]) << r;
  EXPECT_EQ(0, layout[0][0]);
  EXPECT_EQ(0, layout[19][19]);
  // The cells have to go back before the allocator is shut down.
  crosslink_destroy(&grid);
  EXPECT_EQ(SUCCESS, crosslink_alloctor_uninit());
}

// Without a slab every cell is a heap block, and the heap fails after a given number of them.
TEST(Crosslink, FailedAllocationLeavesTheGridAsItWas) {
  // A 3x4 grid needs 12 cells, so these counts fail on the first, the second, one inside the
  // second row, and the very last.
  for (int allowed : {0, 1, 5, 11}) {
    SCOPED_TRACE(testing::Message() << allowed << " cells allowed");
    CROSSLINK grid;
    {
      // The inner scope ends the faults before the next init, which has to succeed on the same
      // record without a destroy in between.
      lumeo_test::Faults faults;
      faults.fail_heap_blocks(allowed);
      EXPECT_EQ(OUT_OF_MEMORY, crosslink_init(&grid, 3, 4));
    }
    EXPECT_EQ(nullptr, grid._first_node);
    EXPECT_EQ(0, grid._rows);
    EXPECT_EQ(0, grid._cols);

    ASSERT_EQ(SUCCESS, crosslink_init(&grid, 2, 4));
    fill(grid);
    {
      lumeo_test::Faults faults;
      // Gives 0, 1, 1 and 3, all below the 4 cells a new row needs, so neither addition can
      // complete.
      faults.fail_heap_blocks(allowed % 4);
      EXPECT_EQ(OUT_OF_MEMORY, crosslink_add_row(&grid, kTop));
      EXPECT_EQ(OUT_OF_MEMORY, crosslink_add_row(&grid, kBottom));
    }
    // The walk also shows that no link to a partly built row stayed behind.
    EXPECT_EQ((Layout{{100, 101, 102, 103}, {110, 111, 112, 113}}), walk(grid));
    crosslink_destroy(&grid);
  }
}

}  // namespace
