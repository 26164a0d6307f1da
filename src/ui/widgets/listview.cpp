// The list view over the crosslink grid. Every grid node holds one cell record from the moment
// its row is made; layouts and checks walk the grid row by row and skip cells without a widget.
#include "ui/widgets/listview.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "platform/console.h"

namespace {

// Lays out cell widgets from a grid inside a scrolling container and tells them by event whether
// they are near the visible area. construct_listviewex builds the container, hooks its scroll
// callbacks and gives the grid its cell records. listviewex_on_show_style_change then sizes and
// places the cells and sets the content height, while the scroll callbacks run _check, which
// refreshes the on_screen flags and row_on_top. Event handlers may destroy the list, so _tell
// reports whether it is still there.
constexpr uint32 kColour = 0xFF000000u;
constexpr int32 kSetting = 6;
constexpr int32 kSettings = 0x00FFFFFF;
constexpr int32 kKeyDown = 256, kKey = 266, kVkDown = 0x28, kVkUp = 0x26;

// The list records alive: a list is a container by type, so its record is told apart here.
std::unordered_set<const WIDGET *> g_lists;

LISTVIEWEX *_live(WIDGET *w) {
  // The set compares the pointer without reading through it, so it can be asked before the widget
  // is known to exist.
  return w != nullptr && g_lists.count(w) != 0 && is_widget_valid(w) ? reinterpret_cast<LISTVIEWEX *>(w) : nullptr;
}

LISTVIEWEX_CELL *_cell(const CROSSLINK_NODE *n) { return n != nullptr ? static_cast<LISTVIEWEX_CELL *>(n->_data) : nullptr; }

WIDGET *_widget_of(const CROSSLINK_NODE *n) {
  LISTVIEWEX_CELL *c = _cell(n);
  return c != nullptr ? c->widget : nullptr;
}

SD_RECT _rect_of(WIDGET *w) {
  SD_RECT r{};
  get_widget_rect(w, &r);
  return r;
}

// Checks row against the grid's own count, then steps down the left edge, so the cost grows with
// the row number. NULL means there is no such row.
CROSSLINK_NODE *_row_first(const LISTVIEWEX *l, int32 row) {
  if (l->grid == nullptr || row < 0 || row >= l->grid->_rows) return nullptr;
  CROSSLINK_NODE *n = l->grid->_first_node;
  for (int32 r = 0; r < row && n != nullptr; ++r) n = n->_down;
  return n;
}

CROSSLINK_NODE *_column_top(const LISTVIEWEX *l, int32 column) {
  if (l->grid == nullptr || column < 0 || column >= l->grid->_cols) return nullptr;
  CROSSLINK_NODE *n = l->grid->_first_node;
  for (int32 c = 0; c < column && n != nullptr; ++c) n = n->_right;
  return n;
}

// A main row out of range, such as -1, means there is none, and the main column gets its turn. A
// fresh record holds 0 in both fields, so row 0 is the main row until listviewex_set_main_attr
// says otherwise.
bool _main_row_in(const LISTVIEWEX *l) { return l->grid != nullptr && l->main_row >= 0 && l->main_row < l->grid->_rows; }
bool _main_column_in(const LISTVIEWEX *l) {
  return l->grid != nullptr && l->main_column >= 0 && l->main_column < l->grid->_cols;
}

// rows and columns mirror the grid's counts for _attach and the public getters, so this has to run
// after a row is added or deleted.
void _sync(LISTVIEWEX *l) {
  l->rows = l->grid != nullptr ? l->grid->_rows : 0;
  l->columns = l->grid != nullptr ? l->grid->_cols : 0;
}

// Walks every node row by row: fn(node, row, column).
template <typename F>
void _each(const LISTVIEWEX *l, F fn) {
  // The links of a node are followed after fn has returned, so fn must leave the nodes and the
  // grid in place.
  if (l->grid == nullptr) return;
  int32 r = 0;
  for (CROSSLINK_NODE *row = l->grid->_first_node; row != nullptr; row = row->_down, ++r) {
    int32 c = 0;
    for (CROSSLINK_NODE *n = row; n != nullptr; n = n->_right, ++c) fn(n, r, c);
  }
}

// Which cells the checks speak to: all (style 0), the main row, the main column, or none.
enum class Scope { kAll, kMainRow, kMainColumn, kNone };

Scope _scope(const LISTVIEWEX *l) {
  if (l->show_style == LISTVIEWEX_STYLE_DEFAULT) return Scope::kAll;
  if (l->show_style != LISTVIEWEX_STYLE_MAIN) return Scope::kNone;
  // The main row wins when both the row and the column are in range.
  if (_main_row_in(l)) return Scope::kMainRow;
  if (_main_column_in(l)) return Scope::kMainColumn;
  return Scope::kNone;
}

bool _eligible(const LISTVIEWEX *l, Scope scope, int32 row, int32 column) {
  return scope == Scope::kAll || (scope == Scope::kMainRow && row == l->main_row) ||
         (scope == Scope::kMainColumn && column == l->main_column);
}

// Tells a cell widget whether it is near the visible area; false when the list went meanwhile.
bool _tell(WIDGET *list_widget, int32 list_id, LISTVIEWEX_CELL *cell, int32 on) {
  // The flag is written before the event goes out, because the handler may destroy the cell's
  // widget or the whole list. Afterwards the list is judged by its id alone, without reading the
  // record.
  cell->on_screen = on;
  EVENT *e = create_event(cell->widget, EVENT_VISIBLE_AREA, eui_int_param(on), nullptr);
  if (e != nullptr) send_event(e);
  return list_widget != nullptr && is_widget_internal_id_valid(list_id);
}

SD_SIZE _content(WIDGET *w) {
  SD_SIZE s{0, 0};
  get_container_size(w, &s);
  return s;
}

void _set_content_height(WIDGET *w, int32 height) {
  // Keeps the content's present width and changes the height alone.
  const SD_RECT r{0, 0, _content(w).x, height};
  set_container_rect(w, &r);
}

SD_RECT _visible(WIDGET *w) {
  SD_RECT v{};
  get_container_visible_rect(w, &v);
  return v;
}

// The check while scrolling: the band of two visible heights above and below decides.
void _check(LISTVIEWEX *l) {
  WIDGET *w = &l->container.widget;
  const int32 id = w->internal_id;
  // Starts at -1, which stays if no cell widget meets the visible rect. The walk goes from the top
  // row down, so the first hit is the topmost row.
  l->row_on_top = -1;
  const SD_RECT v = _visible(w);
  const int32 h = v.bottom - v.top;
  // With a visible rect from 1000 to 1480 and content 5000 high, h is 480 and the band runs from
  // 40 to 2440. At the ends of the content it is cut to 0 and to the content height.
  const SD_RECT band{v.left, std::max(0, v.top - 2 * h), v.right, std::min(_content(w).y, v.bottom + 2 * h)};
  const Scope scope = _scope(l);
  bool alive = true;
  _each(l, [&](CROSSLINK_NODE *n, int32 row, int32 column) {
    LISTVIEWEX_CELL *c = _cell(n);
    // Once the list is gone, the remaining calls return here without using its record.
    if (!alive || c == nullptr || c->widget == nullptr) return;
    const SD_RECT r = _rect_of(c->widget);
    if (scope != Scope::kNone) {
      SD_RECT i{};
      intersect_rect(&i, &band, &r);
      const bool near = !is_rect_empty(&i);
      if (!_eligible(l, scope, row, column)) {
        // A cell outside the main row or column is told 0 once, if it was on before. Here and
        // below, events go out only when the flag changes, so a run of scroll callbacks does not
        // repeat them.
        if (c->on_screen == 1) alive = _tell(w, id, c, 0);
      } else if (!near && c->on_screen == 1) {
        alive = _tell(w, id, c, 0);
      } else if (near && c->on_screen == 0) {
        alive = _tell(w, id, c, 1);
      }
    }
    // The top row is judged by the visible rect itself and not by the wider band, and in every
    // scope.
    if (alive && l->row_on_top == -1 && is_rect_interset(&r, &v)) l->row_on_top = row;
  });
}

void _post_scroll_end(WIDGET *w) {
  EVENT *e = create_event(w, EVENT_LIST_SCROLL_END, nullptr, nullptr);
  // A posted event belongs to the queue; it is destroyed here only if posting failed.
  if (e != nullptr && post_event(e) != 0) destroy_event(e);
}

LISTVIEWEX *_of(WIDGET *w) { return _live(w); }

int32 _on_offset(WIDGET *w) {
  if (LISTVIEWEX *l = _of(w); l != nullptr) {
    _check(l);
    // _check sends events whose handlers may destroy the list, so the widget is tested again
    // before the post.
    if (is_widget_valid(w)) _post_scroll_end(w);
  }
  return 0;
}

int32 _on_end_dragging(WIDGET *w, int32 will_decelerate) {
  LISTVIEWEX *l = _of(w);
  if (l == nullptr) return 0;
  // If the list will still glide, the end event is left to _on_rest, which runs when the gliding
  // stops.
  if (!will_decelerate) _post_scroll_end(w);
  _check(l);
  return 0;
}

int32 _on_rest(WIDGET *w) {
  LISTVIEWEX *l = _of(w);
  if (l == nullptr) return 0;
  // Posted before the check, since the list may be gone once _check returns.
  _post_scroll_end(w);
  _check(l);
  return 0;
}

int32 _on_scroll(WIDGET *w) {
  LISTVIEWEX *l = _of(w);
  if (l == nullptr) return 0;
  sd_console("_listviewex_did_scroll_handler\n");
  _check(l);
  return 0;
}

int32 _handled(WIDGET *, int32, void *, int32 *) { return 0; }
int32 _unhandled(WIDGET *, int32, void *, int32 *) { return 1; }

void _free_cells(LISTVIEWEX *l) {
  // Frees the cell records but not the widgets they point to.
  _each(l, [](CROSSLINK_NODE *n, int32, int32) {
    if (n->_data != nullptr) sd_free(n->_data);
    n->_data = nullptr;
  });
}

int32 _on_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *l = reinterpret_cast<LISTVIEWEX *>(w);
  // Taken out of the set first, so that _live refuses this list while it is being torn down.
  g_lists.erase(w);
  if (l->grid != nullptr) {
    // The records hang on the nodes, so they go before crosslink_destroy, and the grid's own block
    // goes last.
    _free_cells(l);
    crosslink_destroy(l->grid);
    sd_free(l->grid);
    l->grid = nullptr;
  }
  return 1;
}

// A zeroed cell record in every node of the row that starts at first.
bool _fill_row(CROSSLINK_NODE *first) {
  for (CROSSLINK_NODE *n = first; n != nullptr; n = n->_right) {
    // A node that already has a record keeps it. After a failure the row may be half filled, and
    // the caller has to clean it up.
    if (n->_data != nullptr) continue;
    if (sd_calloc(sizeof(LISTVIEWEX_CELL), &n->_data) != 0) return false;
  }
  return true;
}

// Per axis: a slack of 2 or more centres the widget keeping its extent; less gives it the cell's.
void _fit_default(int32 cell_near, int32 cell_far, int32 w_near, int32 w_far, int32 *out_near, int32 *out_far) {
  // In a cell from 0 to 100, a widget of 60 has a slack of 40 and lands at 20 to 80. One of 99 has
  // a slack of 1 and is stretched to 0 to 100; a wider one has a negative slack and is cut to the
  // cell.
  const int32 extent = w_far - w_near, slack = (cell_far - cell_near) - extent;
  if (slack >= 2) {
    *out_near = cell_near + slack / 2;
    *out_far = *out_near + extent;
  } else {
    *out_near = cell_near;
    *out_far = cell_far;
  }
}

// Per axis: the same extent takes the cell's edges; else both edges move in by half the slack.
void _fit_main(int32 cell_near, int32 cell_far, int32 w_near, int32 w_far, int32 *out_near, int32 *out_far) {
  const int32 extent = w_far - w_near, cell = cell_far - cell_near;
  if (extent == cell) {
    *out_near = cell_near;
    *out_far = cell_far;
    return;
  }
  // In a cell from 0 to 100, a widget of 60 lands at 20 to 80. One of 120 has a half of -10 and
  // reaches from -10 to 110, so a larger widget keeps its size and overhangs on both sides.
  const int32 half = (cell - extent) / 2;
  *out_near = cell_near + half;
  *out_far = cell_far - half;
}

void _place(LISTVIEWEX_CELL *c, bool main_style) {
  const SD_RECT r = _rect_of(c->widget);
  SD_RECT placed{};
  // Both fits take one axis at a time, so the same function serves left and right, then top and
  // bottom.
  auto fit = main_style ? _fit_main : _fit_default;
  fit(c->rect.left, c->rect.right, r.left, r.right, &placed.left, &placed.right);
  fit(c->rect.top, c->rect.bottom, r.top, r.bottom, &placed.top, &placed.bottom);
  set_widget_rect(c->widget, &placed);
}

void _default_layout(LISTVIEWEX *l) {
  WIDGET *w = &l->container.widget;
  const int32 rows = l->grid->_rows, columns = l->grid->_cols;
  std::vector<int32> widths(static_cast<size_t>(std::max(columns, 0)), 0);
  std::vector<int32> heights(static_cast<size_t>(std::max(rows, 0)), 0);
  // The first pass finds the widest widget of each column and the tallest of each row. It has to
  // finish before any cell is placed, since a later row may widen an earlier cell.
  _each(l, [&](CROSSLINK_NODE *n, int32 row, int32 column) {
    WIDGET *cw = _widget_of(n);
    if (cw == nullptr || row >= rows || column >= columns) return;
    const SD_RECT r = _rect_of(cw);
    widths[size_t(column)] = std::max(widths[size_t(column)], r.right - r.left);
    heights[size_t(row)] = std::max(heights[size_t(row)], r.bottom - r.top);
  });
  _each(l, [&](CROSSLINK_NODE *n, int32 row, int32 column) {
    LISTVIEWEX_CELL *c = _cell(n);
    // A cell without a widget still gets its rect, because its right and lower neighbours are
    // measured from it.
    if (c == nullptr || row >= rows || column >= columns) return;
    const int32 width = widths[size_t(column)], height = heights[size_t(row)];
    // The walk goes by rows from the left, so the cells above and to the left already have their
    // new rects.
    LISTVIEWEX_CELL *up = _cell(n->_up), *left = _cell(n->_left);
    // With top and bottom margins of 5 and rows 40 and 60 high, row 0 runs from 5 to 45 and row 1
    // starts at 5 + 45 + 5 = 55 and ends at 115.
    c->rect.top = l->top_margin + (up != nullptr ? up->rect.bottom + l->bottom_margin : 0);
    c->rect.left = l->left_margin + (left != nullptr ? left->rect.right + l->right_margin : 0);
    c->rect.right = c->rect.left + width;
    c->rect.bottom = c->rect.top + height;
    if (c->widget != nullptr) _place(c, false);
  });
  // The last node has its rect from the pass above even without a widget, so an empty last cell
  // still sets the height.
  if (LISTVIEWEX_CELL *last = _cell(l->grid->_last_node); last != nullptr) _set_content_height(w, last->rect.bottom);
}

void _main_layout(LISTVIEWEX *l) {
  WIDGET *w = &l->container.widget;
  const bool by_row = _main_row_in(l);
  // The main row is used if it is in range, else the main column. With neither, nothing is moved
  // and the content height stays.
  CROSSLINK_NODE *start = by_row ? _row_first(l, l->main_row) : _main_column_in(l) ? _column_top(l, l->main_column)
                                                                                   : nullptr;
  if (start == nullptr) return;
  // One walk serves both cases: along the row to the right, or down the column.
  auto next = [by_row](CROSSLINK_NODE *n) { return by_row ? n->_right : n->_down; };
  int32 wmax = 0, hmax = 0;
  for (CROSSLINK_NODE *n = start; n != nullptr; n = next(n)) {
    if (WIDGET *cw = _widget_of(n); cw != nullptr) {
      const SD_RECT r = _rect_of(cw);
      wmax = std::max(wmax, r.right - r.left);
      hmax = std::max(hmax, r.bottom - r.top);
    }
  }
  // All the cells share one size, taken from the largest width and the largest height found. A
  // widest widget of 90 with side margins of 5 and 5 gives a pitch of 100, so content 320 wide
  // holds three a line.
  const int32 pitch_x = wmax + l->left_margin + l->right_margin, pitch_y = hmax + l->top_margin + l->bottom_margin;
  // A widest widget without width and no margins gives no pitch: one a line.
  const int32 per_line = pitch_x > 0 ? std::max(1, _content(w).x / pitch_x) : 1;
  int32 i = 0, last_bottom = -1;
  // i counts cells without a widget too, so they leave a gap in the flow.
  for (CROSSLINK_NODE *n = start; n != nullptr; n = next(n), ++i) {
    LISTVIEWEX_CELL *c = _cell(n);
    if (c == nullptr || c->widget == nullptr) continue;
    // With three a line, a pitch of 100 and a left margin of 5, the cell with i = 4 goes to the
    // second line, second place: its left edge is 5 + 1 * 100 = 105.
    c->rect.left = l->left_margin + (i % per_line) * pitch_x;
    c->rect.right = c->rect.left + wmax;
    c->rect.top = l->top_margin + (i / per_line) * pitch_y;
    c->rect.bottom = c->rect.top + hmax;
    _place(c, true);
    last_bottom = c->rect.bottom;
  }
  // -1 means that no widget was placed, and the content height is then left alone.
  if (last_bottom >= 0) _set_content_height(w, last_bottom + l->bottom_margin);
}

// Visibility against the visible rect itself, flags set without comparing.
void _tell_against_visible(LISTVIEWEX *l, LISTVIEWEX_CELL *c, bool eligible) {
  WIDGET *w = &l->container.widget;
  const SD_RECT v = _visible(w);
  const SD_RECT r = _rect_of(c->widget);
  // The event goes out even if the flag was already right. The result of _tell is dropped, so a
  // caller must test the list again before using it.
  _tell(w, w->internal_id, c, eligible && is_rect_interset(&r, &v) ? 1 : 0);
}

int32 _attach(LISTVIEWEX *l, CROSSLINK_NODE *row, WIDGET *widget, int32 column, LISTVIEWEX_RECT_CALC calc,
              LISTVIEWEX_CELL **out) {
  // row must be the leftmost node of its row, as listviewex_add_row returns it, because column is
  // counted to the right from there. The range test uses the mirrored count that _sync keeps.
  if (l == nullptr || row == nullptr || widget == nullptr || column < 0 || column >= l->columns) return -1;
  CROSSLINK_NODE *n = row;
  for (int32 c = 0; c < column && n != nullptr; ++c) n = n->_right;
  LISTVIEWEX_CELL *cell = _cell(n);
  if (cell == nullptr) return -1;
  // A widget already in the cell is replaced in the record, not destroyed.
  cell->widget = widget;
  cell->rect_calc = calc;
  cell->on_screen = 0;
  *out = cell;
  return 0;
}

int32 construct_listviewex(LISTVIEWEX *l, int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible,
                           int32 attributes, int32 rows, int32 columns) {
  WIDGET *w = &l->container.widget;
  construct_container(&l->container, id, parent, rect, attributes, visible);
  g_lists.insert(w);
  // The destroy handler is connected before the grid is allocated, so a failure further down can
  // be cleaned up by destroying the widget.
  connect_event(w, EVENT_DESTROY, nullptr, _on_destroy, 1);
  final_init_container(w, parent, rect, visible, attributes);
  set_widget_can_drag(w, 1);
  regist_shortcut(w, kKeyDown, 0, kVkDown, w, 915);
  regist_shortcut(w, kKey, 0, kVkDown, w, 912);
  regist_shortcut(w, kKeyDown, 0, kVkUp, w, 914);
  regist_shortcut(w, kKey, 0, kVkUp, w, 913);
  // These are the same ids that were given to regist_shortcut above.
  for (int32 e : {912, 913, 914, 915}) connect_event(w, e, nullptr, _unhandled, 0);
  for (int32 e : {EVENT_CLICK, EVENT_LBUTTONDOWN, EVENT_LBUTTONUP, EVENT_DRAG}) connect_event(w, e, nullptr, _handled, 0);
  set_widget_need_event(w, EVENT_CLICK);
  // These use the container's own callback fields, so a callback set later through a container
  // setter takes the place of the list's and its check no longer runs there.
  l->container.offset_handler = _on_offset;
  l->container.did_end_dragging = _on_end_dragging;
  l->container.did_end_scrolling_animation = _on_rest;
  l->container.did_end_decelerating = _on_rest;
  l->container.did_scroll = _on_scroll;
  for (uint32 &c : l->colours) c = kColour;
  l->setting = kSetting;
  l->settings[0] = l->settings[1] = kSettings;
  // The failures from here on return with the grid missing or partly filled, and the caller is
  // expected to destroy the widget. _on_destroy accepts a NULL grid and nodes without a record.
  if (sd_calloc(sizeof(CROSSLINK), reinterpret_cast<void **>(&l->grid)) != 0) return OUT_OF_MEMORY;
  if (crosslink_init(l->grid, rows, columns) != 0) return OUT_OF_MEMORY;
  _sync(l);
  bool filled = true;
  for (CROSSLINK_NODE *row = l->grid->_first_node; row != nullptr && filled; row = row->_down) filled = _fill_row(row);
  return filled ? 0 : OUT_OF_MEMORY;
}

}  // namespace

WIDGET *create_listviewex(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes, int32 rows,
                          int32 columns) {
  LISTVIEWEX *l = nullptr;
  if (sd_calloc(sizeof(LISTVIEWEX), reinterpret_cast<void **>(&l)) != 0) return nullptr;
  if (construct_listviewex(l, id, parent, rect, visible, attributes, rows, columns) != 0) {
    // The record is already in g_lists and may own a grid, so it goes through destroy_widget and
    // not a plain free.
    destroy_widget(&l->container.widget);
    return nullptr;
  }
  return &l->container.widget;
}

// Returns the leftmost node of the new row, which is what the add-cell calls take as row. Adding
// at the top moves the other rows down by one, while main_row keeps its number.
CROSSLINK_NODE *listviewex_add_row(WIDGET *list, int32 where) {
  LISTVIEWEX *l = _live(list);
  if (l == nullptr || l->grid == nullptr) return nullptr;
  const bool top = where == LISTVIEWEX_ADD_TOP;
  if (crosslink_add_row(l->grid, top ? CROSSLINK_ADD_TOP : CROSSLINK_ADD_BOTTOM) != 0) return nullptr;
  _sync(l);
  // The first node is already the left end of the top row. The last node is the right end of the
  // bottom row, so the loop below walks back from it to the left.
  CROSSLINK_NODE *first = top ? l->grid->_first_node : l->grid->_last_node;
  while (!top && first->_left != nullptr) first = first->_left;
  if (!_fill_row(first)) {
    // A row whose records could not all be made is taken out again, so that the nodes left in the
    // grid have theirs.
    listviewex_delele_row(list, top ? 0 : l->rows - 1);
    return nullptr;
  }
  return first;
}

// The form for many cells: it lays nothing out and tells the widget 0. Call
// listviewex_add_cell_finish_func after the last one to place the cells and report which are
// visible.
int32 listviewex_add_row_cell_ex(WIDGET *list, CROSSLINK_NODE *row, WIDGET *widget, int32 column,
                                 LISTVIEWEX_RECT_CALC rect_calc) {
  LISTVIEWEX_CELL *cell = nullptr;
  if (_attach(_live(list), row, widget, column, rect_calc, &cell) != 0) return -1;
  _tell(list, list->internal_id, cell, 0);
  return 0;
}

int32 listviewex_add_cell_finish_func(WIDGET *list) {
  LISTVIEWEX *l = _live(list);
  if (l == nullptr) return -1;
  // The layout comes first, since visibility is judged by the rects it sets.
  listviewex_on_show_style_change(list);
  const Scope scope = _scope(l);
  if (scope == Scope::kNone) return 0;
  const int32 id = list->internal_id;
  _each(l, [&](CROSSLINK_NODE *n, int32 row, int32 column) {
    LISTVIEWEX_CELL *c = _cell(n);
    // The id was taken before the first event, so it can still be tested after a handler has
    // destroyed the list.
    if (c == nullptr || c->widget == nullptr || !is_widget_internal_id_valid(id)) return;
    _tell_against_visible(l, c, _eligible(l, scope, row, column));
  });
  return 0;
}

int32 listviewex_add_row_cell(WIDGET *list, CROSSLINK_NODE *row, WIDGET *widget, int32 column,
                              LISTVIEWEX_RECT_CALC rect_calc) {
  LISTVIEWEX *l = _live(list);
  LISTVIEWEX_CELL *cell = nullptr;
  if (_attach(l, row, widget, column, rect_calc, &cell) != 0) return -1;
  // Lays out the whole list for this one cell, so filling a long list is cheaper through
  // listviewex_add_row_cell_ex and the finish call.
  listviewex_on_show_style_change(list);
  bool told = true, eligible = false;
  if (l->show_style == LISTVIEWEX_STYLE_DEFAULT) {
    eligible = true;
  } else if (l->show_style == LISTVIEWEX_STYLE_MAIN && _main_row_in(l)) {
    // Compares leftmost nodes, so a row given by another of its nodes would not be recognised.
    eligible = row == _row_first(l, l->main_row);
  } else if (l->show_style == LISTVIEWEX_STYLE_MAIN && _main_column_in(l)) {
    eligible = column == l->main_column;
  } else {
    // With neither a main row nor a main column no event is sent, and the cell keeps the 0 that
    // _attach gave it.
    told = false;
  }
  if (told) _tell_against_visible(l, cell, eligible);
  // The event above may have led to the list's destruction, hence the test before the redraw.
  if (is_widget_valid(list)) update_widget(list);
  return 0;
}

int32 listviewex_delele_row(WIDGET *list, int32 row) {
  LISTVIEWEX *l = _live(list);
  CROSSLINK_NODE *first = l != nullptr ? _row_first(l, row) : nullptr;
  if (first == nullptr) return -1;
  const int32 id = list->internal_id;
  for (CROSSLINK_NODE *n = first; n != nullptr; n = n->_right) {
    LISTVIEWEX_CELL *c = _cell(n);
    // The cell still holds the pointer of a widget that was destroyed elsewhere, so its validity
    // is tested first.
    if (c != nullptr && c->widget != nullptr && is_widget_valid(c->widget)) destroy_widget(c->widget);
    // If destroying a cell took the list along, its record must not be read again, and the row
    // counts as deleted.
    if (!is_widget_internal_id_valid(id)) return 0;
  }
  // The row is looked up again because destroying the widgets may have run handlers that changed
  // the grid.
  first = _row_first(l, row);
  for (CROSSLINK_NODE *n = first; n != nullptr; n = n->_right) {
    // The records are freed before the row leaves the grid, because they are reached through its
    // nodes.
    if (n->_data != nullptr) sd_free(n->_data);
    n->_data = nullptr;
  }
  crosslink_delete_row(l->grid, row);
  _sync(l);
  // The remaining rows are placed first, so that _check works with their new positions.
  listviewex_on_show_style_change(list);
  _check(l);
  return 0;
}

WIDGET *listviewex_get_cell(WIDGET *list, int32 row, int32 column) {
  LISTVIEWEX *l = _live(list);
  return l != nullptr ? _widget_of(get_crosslink_cell(l->grid, row, column)) : nullptr;
}

int32 listviewex_get_row_num(WIDGET *list) {
  LISTVIEWEX *l = _live(list);
  return l != nullptr ? l->rows : 0;
}

int32 listviewex_get_col_num(WIDGET *list) {
  LISTVIEWEX *l = _live(list);
  return l != nullptr ? l->columns : 0;
}

// The margin setters only store the value; it takes effect at the next layout.
#define LUMEO_LIST_MARGIN(name, field)  \
  int32 name(WIDGET *list, int32 pt) {  \
    LISTVIEWEX *l = _live(list);        \
    if (l == nullptr) return -1;        \
    l->field = pt;                      \
    return 0;                           \
  }

LUMEO_LIST_MARGIN(listviewex_set_top_margin, top_margin)
LUMEO_LIST_MARGIN(listviewex_set_bottom_margin, bottom_margin)
LUMEO_LIST_MARGIN(listviewex_set_left_margin, left_margin)
LUMEO_LIST_MARGIN(listviewex_set_right_margin, right_margin)

#undef LUMEO_LIST_MARGIN

int32 listviewex_set_main_attr(WIDGET *list, int32 main_row, int32 main_column) {
  LISTVIEWEX *l = _live(list);
  if (l == nullptr) return -1;
  // Stored without a range test or a new layout. A number out of range turns that choice off, so
  // -1 and 2 select the third column.
  l->main_row = main_row;
  l->main_column = main_column;
  return 0;
}

int32 listviewex_set_show_style(WIDGET *list, int32 style) {
  LISTVIEWEX *l = _live(list);
  if (l == nullptr) return -1;
  if (style != LISTVIEWEX_STYLE_DEFAULT && style != LISTVIEWEX_STYLE_MAIN) style = LISTVIEWEX_STYLE_DEFAULT;
  if (style == l->show_style) return 0;
  // Kept aside because scrolling during the layout can run _check, which overwrites row_on_top.
  // The last call brings the same row back to the top; -1 makes it do nothing.
  const int32 top = l->row_on_top;
  l->show_style = style;
  listviewex_on_show_style_change(list);
  listviewex_set_row_on_top_of_screen(list, top);
  return 0;
}

int32 listviewex_get_row_on_top_of_screen(WIDGET *list) {
  LISTVIEWEX *l = _live(list);
  // -1 means that the last check found no cell in view; 0 is also the answer for something that is
  // no list.
  return l != nullptr ? l->row_on_top : 0;
}

int32 listviewex_set_row_on_top_of_screen(WIDGET *list, int32 row) {
  LISTVIEWEX *l = _live(list);
  if (l == nullptr) return 0;
  const int32 content_h = _content(list).y, widget_h = list->height;
  // Content that fits into the widget has nowhere to scroll.
  if (content_h <= widget_h) return 0;
  CROSSLINK_NODE *n = _row_first(l, row);
  if (n == nullptr) return 0;
  int32 y = 0;
  if (_main_column_in(l)) {
    for (int32 c = 0; c < l->main_column && n != nullptr; ++c) n = n->_right;
    WIDGET *cw = _widget_of(n);
    if (cw == nullptr) return 0;
    // Stops at the last full screen: with content 1000 high and a widget of 480, a cell at 700
    // gives 520.
    y = std::min(_rect_of(cw).top, content_h - widget_h);
  } else {
    WIDGET *cw = _widget_of(n);
    if (cw == nullptr) return 0;
    y = _rect_of(cw).top;
  }
  const SD_POINT to{0, y};
  // Without animation the offset handler runs inside this call, so by default the cells are
  // checked before it returns.
  set_container_content_offset(list, &to, 0);
  return 0;
}

int32 listviewex_on_show_style_change(WIDGET *list) {
  LISTVIEWEX *l = _live(list);
  if (l == nullptr) return -1;
  // Until the top left cell has a widget nothing is laid out, whatever the other cells hold.
  if (l->grid == nullptr || _widget_of(l->grid->_first_node) == nullptr) return 0;
  if (l->show_style != LISTVIEWEX_STYLE_DEFAULT && l->show_style != LISTVIEWEX_STYLE_MAIN) {
    l->show_style = LISTVIEWEX_STYLE_DEFAULT;
  }
  const bool main_style = l->show_style == LISTVIEWEX_STYLE_MAIN;
  const bool by_row = _main_row_in(l), by_column = !by_row && _main_column_in(l);
  if (by_row || by_column) {
    // One rect serves all the rect_calc calls, so a callback finds in it what the one before left
    // and should set all four edges.
    SD_RECT shared{};
    _each(l, [&](CROSSLINK_NODE *n, int32 row, int32 column) {
      LISTVIEWEX_CELL *c = _cell(n);
      if (c == nullptr || c->widget == nullptr) return;
      const bool main = by_row ? row == l->main_row : column == l->main_column;
      // The main cells get their rects here, before the layout, because the layout measures the
      // widgets as they stand.
      if (main && c->rect_calc != nullptr) {
        c->rect_calc(c->widget, &shared, l->show_style);
        set_widget_rect(c->widget, &shared);
      } else if (!main) {
        // The cells outside the main row or column are hidden in the main style and shown again in
        // the default one. The main cells' visibility is not touched.
        set_widget_visible(c->widget, main_style ? 0 : 1);
      }
    });
  }
  if (main_style) {
    _main_layout(l);
  } else {
    _default_layout(l);
  }
  _each(l, [](CROSSLINK_NODE *n, int32, int32) {
    if (WIDGET *cw = _widget_of(n); cw != nullptr) update_widget(cw);
  });
  return 0;
}

int32 listviewex_is_widget_on_screen(WIDGET *list, WIDGET *widget) {
  LISTVIEWEX *l = _live(list);
  if (l == nullptr || widget == nullptr) return 0;
  int32 flag = 0;
  _each(l, [&](CROSSLINK_NODE *n, int32, int32) {
    // This is the state last told to the widget. After a scroll check it means near the visible
    // area, not necessarily inside it; a widget that is in no cell gives 0.
    if (LISTVIEWEX_CELL *c = _cell(n); c != nullptr && c->widget == widget) flag = c->on_screen;
  });
  return flag;
}

int32 listviewex_use_scrollbar(WIDGET *list) {
  // This call and the ones below return -1 for anything that is not a live list, where the
  // container call alone would return 0.
  if (_live(list) == nullptr) return -1;
  return set_container_scrollbar_enable(list, 1);
}

int32 listviewex_cancel_scrollbar(WIDGET *list) {
  if (_live(list) == nullptr) return -1;
  return set_container_scrollbar_enable(list, 0);
}

int32 listviewex_set_offset(WIDGET *list, const SD_POINT *point, int32 animated) {
  if (_live(list) == nullptr) return -1;
  // Without animation this runs the offset handler at once, so handlers of cell events may run
  // before it returns.
  return set_container_content_offset(list, point, animated);
}

int32 listviewex_get_offset(WIDGET *list, SD_POINT *point) {
  if (_live(list) == nullptr) return -1;
  return get_container_content_offset(list, point);
}

int32 listviewex_set_always_bounce_vertical(WIDGET *list, int32 flag) {
  if (_live(list) == nullptr) return -1;
  return set_container_always_bounce_vertical(list, flag);
}
