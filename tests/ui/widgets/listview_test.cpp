// List views on the headless host: both layouts with their margins, the band of two visible
// heights that decides which cells keep native views, 1057 at rest, and a long list flung in
// virtual time.
#include "ui/widgets/listview.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/ui/window/host_input_map.h"
#include "host/ui/views/host_scroll_view.h"
#include "ui/event/eui_event.h"
#include "ui/view/native_widget_view.h"
#include "ui/widgets/widget_snap.h"

namespace {

using lumeo_test::UiHost;

// The size want_size hands to the list, x as width and y as height. A test changes it before a
// layout to steer the result.
SD_SIZE g_want{100, 40};
// Counts the size callbacks, so a test can tell whether a layout ran and whether it asked for
// sizes at all.
int32 g_calc_calls = 0;
// For each cell, the flags of its visible-area events in the order they came: 1 on entering, 0 on
// leaving.
std::map<WIDGET *, std::vector<int32>> g_told;
int32 g_rests = 0;

// Gives the same size for every cell, whatever size the cell was created with.
void want_size(WIDGET *, SD_RECT *rect, int32) {
  ++g_calc_calls;
  *rect = SD_RECT{0, 0, g_want.x, g_want.y};
}

int32 on_told(WIDGET *w, int32, void *param, int32 *) {
  g_told[w].push_back(eui_param_int(param));
  return 1;
}

int32 on_rest(WIDGET *, int32, void *, int32 *) {
  ++g_rests;
  return 1;
}

SD_RECT rect_of(WIDGET *w) {
  SD_RECT r{};
  get_widget_rect(w, &r);
  return r;
}

// The host is a member, so it exists before SetUp makes the window and is still there while
// TearDown empties the queue.
class ListView : public ::testing::Test {
 protected:
  // The counters are globals shared by all the tests here, so each test starts by resetting them.
  void SetUp() override {
    g_want = SD_SIZE{100, 40};
    g_calc_calls = 0;
    g_told.clear();
    g_rests = 0;
    window_ = lumeo_test::paper_window();
  }
  void TearDown() override {
    // A window that is already gone must not be destroyed twice; the idle run then finishes the
    // work still queued while the host is alive.
    if (lumeo_test::alive(window_)) destroy_window(window_);
    host_run_until_idle(nullptr);
  }
  // With the default counts the grid starts with no rows and no columns. Every list made here
  // reports its rests to g_rests.
  WIDGET *list(int32 height = 480, int32 rows = 0, int32 columns = 0) {
    const SD_RECT r{0, 0, 320, height};
    WIDGET *l = create_listviewex(7, window_, &r, 1, 0, rows, columns);
    connect_event(l, EVENT_LIST_SCROLL_END, nullptr, on_rest, 0);
    return l;
  }
  // rows x columns cells of w x h plain widgets, attached without layout.
  std::vector<std::vector<WIDGET *>> fill(WIDGET *l, int32 rows, int32 columns, int32 w, int32 h) {
    std::vector<std::vector<WIDGET *>> cells;
    for (int32 r = 0; r < rows; ++r) {
      // Each row goes to the bottom, so cells[r] is row r of the list.
      CROSSLINK_NODE *row = listviewex_add_row(l, LISTVIEWEX_ADD_BOTTOM);
      cells.emplace_back();
      for (int32 c = 0; c < columns; ++c) {
        const SD_RECT rect{0, 0, w, h};
        // Remembered so that a test can later ask whether the cell is still alive without touching
        // it.
        WIDGET *cell = lumeo_test::remember(create_widget(100 + r, l, &rect, 1, 0, WIDGET_TYPE_PLAIN));
        // Connected before the cell is attached, because attaching already tells the cell its flag
        // and g_told has to hold that too.
        connect_event(cell, EVENT_VISIBLE_AREA, nullptr, on_told, 0);
        // This call does not lay out, so a thousand cells cost no thousand layouts; the caller
        // starts one layout when the filling is done.
        EXPECT_EQ(0, listviewex_add_row_cell_ex(l, row, cell, c, want_size));
        cells.back().push_back(cell);
      }
    }
    return cells;
  }
  WIDGET *window_ = nullptr;
  UiHost host;
};

// In the first case a row takes 15 + 40 + 10 = 65 points, so the tops are 15, 80 and 145. In the
// second a column takes 5 + 100 + 3 = 108, so the second cell starts at 5 + 108 = 113.
TEST_F(ListView, DefaultLayoutFollowsMarginsColumnsAndRows) {
  const struct {
    const char *name;
    int32 columns, top, bottom, left, right;
    std::vector<SD_POINT> want;  // cell (row, column) top-left for the cells listed in order
  } cases[] = {
      {"one column", 1, 15, 10, 7, 6, {{7, 15}, {7, 80}, {7, 145}}},
      {"two columns", 2, 0, 0, 5, 3, {{5, 0}, {113, 0}, {5, 40}, {113, 40}, {5, 80}, {113, 80}}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    WIDGET *l = list(480, 0, k.columns);
    listviewex_set_top_margin(l, k.top);
    listviewex_set_bottom_margin(l, k.bottom);
    listviewex_set_left_margin(l, k.left);
    listviewex_set_right_margin(l, k.right);
    listviewex_set_main_attr(l, -1, -1);
    auto cells = fill(l, 3, k.columns, 100, 40);
    EXPECT_EQ(0, listviewex_add_cell_finish_func(l));
    EXPECT_EQ(0, g_calc_calls) << "no main row or column: no callback";
    size_t i = 0;
    for (auto &row : cells) {
      for (WIDGET *c : row) {
        EXPECT_EQ(k.want[i].x, rect_of(c).left) << i;
        EXPECT_EQ(k.want[i].y, rect_of(c).top) << i;
        ++i;
      }
    }
    SD_SIZE content{};
    get_container_size(l, &content);
    // The content ends at the last cell's bottom, without the bottom margin: 145 + 40 = 185 in the
    // first case, although its margin is 10.
    EXPECT_EQ(rect_of(cells.back().back()).bottom, content.y);
    destroy_widget(l);
  }
}

// The list is 320 wide. A 100-point cell with margins 7 and 6 takes 113, so two fit in 226 and a
// third would need 339. The second cell of a line starts at 113 + 7 = 120.
TEST_F(ListView, MainStyleWrapsTheMainRowAndHidesTheOthers) {
  const struct {
    int32 widest, left, right;
    std::vector<SD_POINT> want;
  } cases[] = {
      {100, 7, 6, {{7, 0}, {120, 0}, {7, 40}, {120, 40}}},
      {400, 7, 6, {{7, 0}, {7, 40}, {7, 80}, {7, 120}}},  // wider than the content: one a line
      {0, 0, 0, {{0, 0}, {0, 40}, {0, 80}, {0, 120}}},    // no width, no margins: one a line
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.widest);
    g_want = SD_SIZE{k.widest, 40};
    WIDGET *l = list(480, 0, 4);
    listviewex_set_left_margin(l, k.left);
    listviewex_set_right_margin(l, k.right);
    auto cells = fill(l, 3, 4, 50, 40);
    // No finishing call comes before this: changing the style does the layout by itself.
    listviewex_set_show_style(l, LISTVIEWEX_STYLE_MAIN);  // main attributes left at (0, 0)
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(k.want[i].x, rect_of(cells[0][i]).left) << i;
      EXPECT_EQ(k.want[i].y, rect_of(cells[0][i]).top) << i;
      EXPECT_TRUE(is_widget_visible(cells[0][i]));
      EXPECT_FALSE(is_widget_visible(cells[1][i]));
      EXPECT_FALSE(is_widget_visible(cells[2][i]));
    }
    g_calc_calls = 0;
    SD_POINT before{}, after{};
    listviewex_get_offset(l, &before);
    listviewex_set_show_style(l, 7);  // counts as 0: lays out again
    // Twelve cells but only four callbacks: the sizes are not asked for cell by cell.
    EXPECT_EQ(4, g_calc_calls);
    EXPECT_TRUE(is_widget_visible(cells[2][0]));
    g_calc_calls = 0;
    listviewex_set_show_style(l, 0);
    EXPECT_EQ(0, g_calc_calls) << "the same style: nothing";
    // Changing the style must leave the list where it was scrolled to.
    listviewex_get_offset(l, &after);
    EXPECT_EQ(before.y, after.y);
    destroy_widget(l);
  }
}

TEST_F(ListView, RowsComeAndGoWithTheirColumns) {
  WIDGET *l = list();
  EXPECT_EQ(0, listviewex_get_col_num(l));
  auto cells = fill(l, 1, 1, 100, 40);
  EXPECT_EQ(1, listviewex_get_col_num(l)) << "a row on no columns makes one";
  EXPECT_EQ(cells[0][0], listviewex_get_cell(l, 0, 0));
  // Deleting the only row also takes its column away and destroys its cell, so the list is back to
  // an empty grid.
  EXPECT_EQ(0, listviewex_delele_row(l, 0));
  EXPECT_EQ(0, listviewex_get_row_num(l));
  EXPECT_EQ(0, listviewex_get_col_num(l));
  EXPECT_FALSE(lumeo_test::alive(cells[0][0]));
  // A position far beyond the empty list still adds a row, and that row again makes a column.
  ASSERT_NE(nullptr, listviewex_add_row(l, 99));
  EXPECT_EQ(1, listviewex_get_col_num(l));
  EXPECT_EQ(1, listviewex_get_row_num(l));
  // The new row becomes row 0 and pushes the earlier one, which has no widget, down to row 1; the
  // lookup of (1, 0) below relies on that.
  CROSSLINK_NODE *row = listviewex_add_row(l, LISTVIEWEX_ADD_TOP);
  const SD_RECT r{0, 0, 10, 10};
  WIDGET *w = create_widget(9, l, &r, 1, 0, WIDGET_TYPE_PLAIN);
  EXPECT_EQ(0, listviewex_add_row_cell(l, row, w, 0, want_size));
  EXPECT_EQ(w, listviewex_get_cell(l, 0, 0));
  // Out of range and NULL arguments.
  EXPECT_EQ(-1, listviewex_add_row_cell_ex(l, row, w, 1, want_size));
  EXPECT_EQ(-1, listviewex_add_row_cell_ex(l, row, w, -1, want_size));
  EXPECT_EQ(-1, listviewex_add_row_cell_ex(l, row, nullptr, 0, want_size));
  EXPECT_EQ(-1, listviewex_add_row_cell_ex(l, nullptr, w, 0, want_size));
  EXPECT_EQ(-1, listviewex_add_row_cell(nullptr, row, w, 0, want_size));
  // Two rows exist, so 2 is the first index past the end.
  EXPECT_EQ(-1, listviewex_delele_row(l, 2));
  EXPECT_EQ(-1, listviewex_delele_row(l, -1));
  EXPECT_EQ(nullptr, listviewex_get_cell(l, 0, 1));
  EXPECT_EQ(nullptr, listviewex_get_cell(l, 1, 0)) << "a row with no widget attached";
  EXPECT_EQ(nullptr, listviewex_add_row(nullptr, 3));
  EXPECT_EQ(-1, listviewex_set_top_margin(nullptr, 1));
  EXPECT_EQ(-1, listviewex_set_show_style(nullptr, 1));
  EXPECT_EQ(-1, listviewex_on_show_style_change(nullptr));
  EXPECT_EQ(0, listviewex_get_row_num(nullptr));
  EXPECT_EQ(0, listviewex_is_widget_on_screen(l, nullptr));
  const SD_RECT box{0, 0, 320, 480};
  WIDGET *plain = create_container(3, window_, &box, 0, 1);
  EXPECT_EQ(-1, listviewex_set_top_margin(plain, 1)) << "a plain container is no list";
  // Negative sizes and counts must still give a list that can be laid out and take rows.
  const SD_RECT negative{0, 0, -20, -30};
  WIDGET *odd = create_listviewex(8, window_, &negative, 1, 0, -2, -3);
  ASSERT_NE(nullptr, odd);
  EXPECT_EQ(0, listviewex_add_cell_finish_func(odd));
  EXPECT_NE(nullptr, listviewex_add_row(odd, 3));
}

// The band reaches two list heights, here 200 points, past the visible part on both sides and is
// cut at the content's ends. At offset 100 that is -100..400, cut to 0..400; at 700 it is
// 500..1100, cut to 1000.
TEST_F(ListView, ABandCellIsToldOnceOnLeavingAndOnceOnComing) {
  WIDGET *l = list(100, 0, 1);
  listviewex_set_main_attr(l, -1, -1);
  auto cells = fill(l, 20, 1, 300, 50);  // 1000 points of content in a 100-point list
  listviewex_add_cell_finish_func(l);
  WIDGET *far_cell = cells[7][0];  // 350..400
  EXPECT_EQ((std::vector<int32>{0, 0}), g_told[far_cell]) << "attached, then not in the visible rect";
  EXPECT_EQ(0, listviewex_is_widget_on_screen(l, far_cell));
  const SD_POINT in_band{0, 100};  // band 0..400 reaches it
  listviewex_set_offset(l, &in_band, 0);
  EXPECT_EQ((std::vector<int32>{0, 0, 1}), g_told[far_cell]);
  EXPECT_NE(nullptr, far_cell->view);
  // The band becomes 0..420 and still holds the cell.
  const SD_POINT still{0, 120};
  listviewex_set_offset(l, &still, 0);
  EXPECT_EQ(3u, g_told[far_cell].size()) << "no change, nothing told";
  const SD_POINT beyond{0, 700};  // band 500..1000
  listviewex_set_offset(l, &beyond, 0);
  EXPECT_EQ((std::vector<int32>{0, 0, 1, 0}), g_told[far_cell]);
  EXPECT_EQ(nullptr, far_cell->view);
  // Row 13 covers 650..700, and its bottom edge at 700 still counts as on the screen.
  EXPECT_EQ(13, listviewex_get_row_on_top_of_screen(l)) << "row 13 ends on the visible top: touching meets";
  // The rest events are queued, so they can be counted only after the host has run them.
  host_run_until_idle(nullptr);
  EXPECT_EQ(3, g_rests) << "one 1057 after each offset set without animation";
  SD_POINT at{};
  listviewex_set_row_on_top_of_screen(l, 19);
  listviewex_get_offset(l, &at);
  EXPECT_EQ(950, at.y) << "without a main column: the row's top, not limited";
  listviewex_set_main_attr(l, -1, 0);
  listviewex_set_row_on_top_of_screen(l, 19);
  listviewex_get_offset(l, &at);
  EXPECT_EQ(900, at.y) << "on the main column: clamped to content height - list height";
  // Row 3 starts at 3 * 50 = 150, well below the limit of 900, so nothing is clamped.
  listviewex_set_row_on_top_of_screen(l, 3);
  listviewex_get_offset(l, &at);
  EXPECT_EQ(150, at.y);
  listviewex_set_row_on_top_of_screen(l, 20);
  listviewex_get_offset(l, &at);
  EXPECT_EQ(150, at.y) << "a row outside the grid: nothing";
}

TEST_F(ListView, ThousandCellsFlungKeepViewsExactlyInTheBand) {
  WIDGET *l = list(480, 0, 1);
  listviewex_set_main_attr(l, -1, -1);
  auto cells = fill(l, 1000, 1, 300, 60);
  listviewex_add_cell_finish_func(l);
  host_run_until_idle(nullptr);
  // Filling and the first layout already send events; they are dropped so that only the fling is
  // counted.
  g_rests = 0;
  g_told.clear();
  // Filling tells against the visible rect alone; every scroll check after against the band.
  auto check_band = [&](const char *when, int32 reach) {
    SD_POINT at{};
    listviewex_get_offset(l, &at);
    // At offset 0 with a reach of 960 the band is 0..1440. The ends are cut to the content, 1000
    // rows of 60 points.
    const int32 top = std::max(0, at.y - reach), bottom = std::min(60000, at.y + 480 + reach);
    int32 wrong = 0, first_visible = -1;
    for (int32 r = 0; r < 1000; ++r) {
      WIDGET *c = cells[size_t(r)][0];
      const SD_RECT rc = rect_of(c);
      // Without a reach, touching edges count: at offset 0 row 8, 480..540, is near because it
      // starts on the visible bottom. With a reach a real overlap is needed: in the band 0..1440
      // row 23 is the last one and row 24, starting at 1440, is out.
      const bool near = reach > 0 ? rc.top < bottom && rc.bottom > top : rc.top <= bottom && rc.bottom >= top;
      // Counts errors both ways: a cell in reach without a view and a cell out of reach that still
      // has one.
      wrong += (c->view != nullptr) != near ? 1 : 0;
      wrong += listviewex_is_widget_on_screen(l, c) != (near ? 1 : 0) ? 1 : 0;
      if (first_visible < 0 && rc.bottom >= at.y && rc.top <= at.y + 480) first_visible = r;
    }
    EXPECT_EQ(0, wrong) << when << " at " << at.y;
    EXPECT_EQ(first_visible, listviewex_get_row_on_top_of_screen(l)) << when;
  };
  check_band("filled", 0);
  std::vector<HOST_TOUCH_POINT> path;
  // Eleven points 10 ms apart take the finger from 450 up to 150, 300 points in 100 ms, so it is
  // let go at speed and the list flies on.
  for (uint32 i = 0; i <= 10; ++i) path.push_back(HOST_TOUCH_POINT{1, 160, 450 - 30.0f * float(i), i * 10});
  ASSERT_EQ(0, host_touch_drag(path.data(), int32(path.size())));
  host_run_until_idle(nullptr);
  EXPECT_EQ(0, g_rests) << "released moving: no rest yet";
  int32 ticks = 0;
  // The limit keeps a scroll that never settles from hanging the test; the count of rests then
  // fails it.
  while (host_scroll_view_state(static_cast<WidgetView *>(l->view)->hostView()) != HOST_SCROLL_IDLE && ticks < 2000) {
    // 17 ms is about one frame at 60 Hz.
    host_advance(17);
    host_run_until_idle(nullptr);
    ++ticks;
    check_band("tick", 960);
    // The state is asked again because this tick may have ended the scroll, and then a rest is
    // allowed.
    if (host_scroll_view_state(static_cast<WidgetView *>(l->view)->hostView()) != HOST_SCROLL_IDLE) {
      ASSERT_EQ(0, g_rests) << "never while moving";
    }
  }
  // Makes sure the list really flew for a while, so the checks in the loop have seen moving
  // content.
  EXPECT_GT(ticks, 20);
  EXPECT_EQ(1, g_rests) << "once at rest";
  // Repeated flags would mean a cell was told something it already knew.
  for (auto &[w, told] : g_told) {
    for (size_t i = 1; i < told.size(); ++i) EXPECT_NE(told[i], told[i - 1]) << "each 1056 flips the flag";
  }
  destroy_widget(l);
}

// The cell is scrolled far out of the band while a finger still holds it, so its view goes away in
// the middle of a touch.
TEST_F(ListView, CellViewFreedUnderARestingFinger) {
  WIDGET *l = list(480, 0, 1);
  auto cells = fill(l, 200, 1, 300, 60);
  listviewex_add_cell_finish_func(l);
  lumeo_test::touch(HOST_TOUCH_BEGAN, 100, 30);
  host_advance(300);  // the held touch reaches the cell
  const SD_POINT away{0, 6000};
  listviewex_set_offset(l, &away, 0);
  EXPECT_EQ(nullptr, cells[0][0]->view);
  // The finger lifts after the view was freed, so the touch has to end without using it.
  lumeo_test::touch(HOST_TOUCH_ENDED, 100, 30);
  destroy_widget(l);
}

// The desktop's wheel over a cell moves the list as a finger's drag would, and a rest follows, so
// the cells coming into view get their views as after a drag.
TEST_F(ListView, WheelOverACellScrollsTheListAndComesToRest) {
  WIDGET *l = list(480, 0, 1);
  listviewex_set_main_attr(l, -1, -1);
  fill(l, 50, 1, 300, 60);
  listviewex_add_cell_finish_func(l);
  host_run_until_idle(nullptr);
  g_rests = 0;
  // The turns add up: two steps down, then a third, one back to two, and five notches up stop at 0
  // instead of going negative. Negative notches move towards the end of the list.
  const struct {
    float notches;
    int32 want_y;
  } turns[] = {{-2, 2 * HOST_INPUT_WHEEL_STEP_PT}, {-1, 3 * HOST_INPUT_WHEEL_STEP_PT}, {1, 2 * HOST_INPUT_WHEEL_STEP_PT},
               {5, 0}};
  for (const auto &t : turns) {
    ASSERT_EQ(SUCCESS, host_input_wheel(160, 100, 0, t.notches)) << t.notches;
    // Each turn is run to its rest before the next one starts, which is why four turns give four
    // rests.
    host_run_until_idle(nullptr);
    SD_POINT at{};
    listviewex_get_offset(l, &at);
    EXPECT_EQ(t.want_y, at.y) << "after " << t.notches << " notches";
  }
  // A wheel turn that cannot move the list is reported as not taken.
  EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_input_wheel(160, 100, 0, 1)) << "at the top: nothing to move";
  EXPECT_EQ(4, g_rests) << "one rest a turn";
  destroy_widget(l);
}

}  // namespace
