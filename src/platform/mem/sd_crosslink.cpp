// Crosslink grid: the list view keeps one cell per visible item and adds or drops whole rows at
// either end or in the middle, touching only that row and its neighbours.
#include "platform/mem/sd_crosslink.h"

#include <new>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"

// Builds and edits a grid of cells linked in four directions, with the cells taken from this
// shared slab, which crosslink_alloctor_init creates and crosslink_alloctor_uninit destroys. The
// grid record holds only the top-left cell, the bottom-right cell and the two counts; other cells
// are reached by walking links. New rows are made by _make_row and joined to a neighbour by
// _stack_rows, while deletion relinks the rows above and below before freeing cells. The counts
// must match the linked cells, because lookups check the counts and then follow links without null
// tests.
SLAB *gp_crosslinkslab = nullptr;

namespace {

int32 _alloc_cell(CROSSLINK_NODE **cell) {
  void *p = nullptr;
  SD_CHECK(_container_node_get(gp_crosslinkslab, sizeof(CROSSLINK_NODE), &p));
  *cell = new (p) CROSSLINK_NODE{};
  return SUCCESS;
}

void _free_cell(CROSSLINK_NODE *cell) { _container_node_put(gp_crosslinkslab, cell); }

void _free_row(CROSSLINK_NODE *cell) {
  while (cell) {
    CROSSLINK_NODE *right = cell->_right;
    _free_cell(cell);
    cell = right;
  }
}

// A row of `cols` empty cells linked left to right; nothing is left behind on failure.
int32 _make_row(int32 cols, CROSSLINK_NODE **leftmost, CROSSLINK_NODE **rightmost) {
  CROSSLINK_NODE *first = nullptr;
  CROSSLINK_NODE *prev = nullptr;
  for (int32 c = 0; c < cols; ++c) {
    CROSSLINK_NODE *cell = nullptr;
    int32 ret = _alloc_cell(&cell);
    if (ret != SUCCESS) {
      // The failed cell was never linked, so walking right from the first one frees exactly the
      // cells made so far.
      _free_row(first);
      return ret;
    }
    cell->_left = prev;
    if (prev) prev->_right = cell; else first = cell;
    prev = cell;
  }
  *leftmost = first;
  *rightmost = prev;
  return SUCCESS;
}

// Joins `upper` above `lower`, cell by cell along the two rows.
void _stack_rows(CROSSLINK_NODE *upper, CROSSLINK_NODE *lower) {
  // A null row on either side makes this a no-op, which is how the first row of a new grid passes
  // through.
  for (; upper && lower; upper = upper->_right, lower = lower->_right) {
    upper->_down = lower;
    lower->_up = upper;
  }
}

inline bool _in_range(const CROSSLINK *grid, int32 row, int32 col) {
  return row >= 0 && row < grid->_rows && col >= 0 && col < grid->_cols;
}

}  // namespace

int32 crosslink_alloctor_init(void) {
  return _container_slab_create(&gp_crosslinkslab, sizeof(CROSSLINK_NODE), CROSSLINK_SLAB_CELLS);
}

int32 crosslink_alloctor_uninit(void) { return _container_slab_destroy(&gp_crosslinkslab); }

int32 crosslink_init(CROSSLINK *grid, int32 rows, int32 cols) {
  *grid = CROSSLINK{nullptr, nullptr, rows, cols};
  if (rows <= 0 || cols <= 0) return SUCCESS;
  CROSSLINK_NODE *above = nullptr;
  for (int32 r = 0; r < rows; ++r) {
    CROSSLINK_NODE *left = nullptr;
    CROSSLINK_NODE *right = nullptr;
    int32 ret = _make_row(cols, &left, &right);
    if (ret != SUCCESS) {
      // The finished rows are already stacked and reachable from _first_node, so the normal
      // teardown frees a half-built grid.
      crosslink_destroy(grid);
      *grid = CROSSLINK{nullptr, nullptr, 0, 0};
      return ret;
    }
    _stack_rows(above, left);
    if (r == 0) grid->_first_node = left;
    grid->_last_node = right;
    above = left;
  }
  return SUCCESS;
}

void crosslink_destroy(CROSSLINK *grid) {
  if (grid == nullptr) return;
  CROSSLINK_NODE *row = grid->_first_node;
  while (row) {
    // Both links are read before their cell is freed: the way down here, the way right in
    // _free_row. The grid record keeps its old pointers, so it needs crosslink_init before further
    // use.
    CROSSLINK_NODE *below = row->_down;
    _free_row(row);
    row = below;
  }
}

int32 crosslink_push(CROSSLINK *grid, void *data, int32 row, int32 col) {
  if (!_in_range(grid, row, col)) return -1;
  CROSSLINK_NODE *cell = grid->_first_node;
  for (int32 r = 0; r < row; ++r) cell = cell->_down;
  for (int32 c = 0; c < col; ++c) cell = cell->_right;
  // Only the pointer is stored; freeing the cell later does not free what it points to.
  cell->_data = data;
  return SUCCESS;
}

CROSSLINK_NODE *get_crosslink_cell(CROSSLINK *grid, int32 row, int32 col) {
  if (!_in_range(grid, row, col)) return nullptr;
  CROSSLINK_NODE *cell = grid->_first_node;
  for (int32 c = 0; c < col; ++c) cell = cell->_right;
  for (int32 r = 0; r < row; ++r) cell = cell->_down;
  return cell;
}

// A grid without cells (never built, or counts that were not positive) starts again from zero
// rows, so the row count always matches the rows that exist.
int32 crosslink_add_row(CROSSLINK *grid, int32 where) {
  if (where != CROSSLINK_ADD_TOP && where != CROSSLINK_ADD_BOTTOM) return -1;
  bool empty = grid->_first_node == nullptr;
  int32 cols = grid->_cols > 0 ? grid->_cols : 1;
  CROSSLINK_NODE *left = nullptr;
  CROSSLINK_NODE *right = nullptr;
  // The row is allocated before the grid is changed, so a failure leaves the grid as it was.
  SD_CHECK(_make_row(cols, &left, &right));
  if (empty) {
    grid->_first_node = left;
    grid->_last_node = right;
    grid->_rows = 1;
    grid->_cols = cols;
    return SUCCESS;
  }
  if (where == CROSSLINK_ADD_TOP) {
    _stack_rows(left, grid->_first_node);
    grid->_first_node = left;
  } else {
    // _last_node is the bottom-right cell, but _stack_rows needs both rows from their left ends,
    // so walk back along the bottom row first.
    CROSSLINK_NODE *bottom_left = grid->_last_node;
    while (bottom_left->_left) bottom_left = bottom_left->_left;
    _stack_rows(bottom_left, left);
    grid->_last_node = right;
  }
  grid->_rows++;
  return SUCCESS;
}

int32 crosslink_delete_row(CROSSLINK *grid, int32 row) {
  if (grid == nullptr || grid->_first_node == nullptr || row < 0 || row >= grid->_rows) return -1;
  CROSSLINK_NODE *cell = grid->_first_node;
  for (int32 r = 0; r < row; ++r) cell = cell->_down;
  // Both ends move while the doomed row is still linked. With a single row both tests hold, and
  // the null _down and _up links empty the grid.
  if (row == 0) grid->_first_node = cell->_down;
  if (row == grid->_rows - 1) grid->_last_node = grid->_last_node->_up;
  while (cell) {
    CROSSLINK_NODE *right = cell->_right;
    // Deleting row 1 of 3 joins row 0 to row 2 column by column; at the top or bottom edge one
    // side is null and is skipped.
    if (cell->_up) cell->_up->_down = cell->_down;
    if (cell->_down) cell->_down->_up = cell->_up;
    _free_cell(cell);
    cell = right;
  }
  // Dropping the last row also forgets the width, so a following crosslink_add_row makes a row of
  // one cell.
  if (--grid->_rows == 0) grid->_cols = 0;
  return SUCCESS;
}
