// The layout tables: filled alike for the portrait screen at either scale, left zero on any other
// screen, and the rows the pages draw with lying inside what holds them.
#include "catalogue/shell/layout_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/detail/save_task.h"

namespace {

// One layout table as the loops see it. rows must match the array behind get, since snapshot reads
// that many entries.
struct Table {
  const char *name;
  SD_RECT *(*get)();
  int32 (*init)(const SD_SIZE *);
  int32 rows;
};

SD_RECT *main_table() { return app_main_get_table(); }

const Table kTables[] = {
    {"main", main_table, app_main_init_table, APP_MAIN_TABLE_ROWS},
    {"browser", page_browser_get_table, page_browser_init_table, PAGE_BROWSER_TABLE_ROWS},
    {"search", page_search_get_table, page_search_init_table, PAGE_SEARCH_TABLE_ROWS},
    {"history", page_history_get_table, page_history_init_table, PAGE_HISTORY_TABLE_ROWS},
    {"save", save_get_table, save_init_table, SAVE_TABLE_ROWS},
};

// A copy is needed because init rewrites the table in place, and get would show only the latest
// filling.
std::vector<SD_RECT> snapshot(const Table &t) { return std::vector<SD_RECT>(t.get(), t.get() + t.rows); }

bool zero(const SD_RECT &r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// Edges may touch the holder but not pass it: {0, 0, 320, 44} fits 320 by 44, {0, 0, 321, 44} does
// not. An all-zero row fails on left < right, so an unfilled row cannot pass.
bool inside(const SD_RECT &in, int32 width, int32 height) {
  return in.left >= 0 && in.top >= 0 && in.left < in.right && in.top < in.bottom && in.right <= width &&
         in.bottom <= height;
}

TEST(LayoutTables, PortraitAtEitherScaleAloneFillsThem) {
  const SD_SIZE small{320, 480}, large{640, 960};
  const SD_SIZE others[] = {{768, 1024}, {480, 320}, {640, 920}, {0, 0}};
  for (const Table &t : kTables) {
    t.init(&small);
    const std::vector<SD_RECT> at1 = snapshot(t);
    t.init(&large);
    const std::vector<SD_RECT> at2 = snapshot(t);
    // Equal bytes mean the rows are in points: 640 by 960 is the 320 by 480 screen at scale 2, and
    // its rows are not doubled.
    EXPECT_EQ(std::memcmp(at1.data(), at2.data(), at1.size() * sizeof(SD_RECT)), 0) << t.name;
    int32 set = 0;
    for (const SD_RECT &r : at1) set += zero(r) ? 0 : 1;
    // Guards the comparison above, which two all-zero tables would also pass.
    EXPECT_GT(set, 5) << t.name;
    // The first size meets a filled table and proves it is cleared; the rest prove that nothing
    // refills it. 640 by 920 shows that a matching width is not enough.
    for (const SD_SIZE &o : others) {
      t.init(&o);
      for (const SD_RECT &r : snapshot(t)) EXPECT_TRUE(zero(r)) << t.name << " " << o.x << "x" << o.y;
    }
    t.init(nullptr);
    EXPECT_TRUE(zero(t.get()[0])) << t.name;
  }
  // These take no size and fill directly. The tables were just zeroed, so a set first row can only
  // come from them.
  EXPECT_EQ(page_search_init_320_480_table(), 0);
  EXPECT_FALSE(zero(page_search_get_table()[0]));
  EXPECT_EQ(page_history_init_320_480_table(), 0);
  EXPECT_FALSE(zero(page_history_get_table()[0]));
}

TEST(LayoutTables, RowsLieInsideWhatHoldsThem) {
  const SD_SIZE screen{320, 480};
  // The tables are shared by the whole process and another test may have left them zero, so they
  // are filled again here.
  for (const Table &t : kTables) t.init(&screen);
  const SD_RECT *m = app_main_get_table();
  EXPECT_TRUE(inside(m[APP_MAIN_ROW_WINDOW], 320, 480));
  // Rows inside the window are relative to its corner, so only its width and height limit them.
  const int32 window_w = m[APP_MAIN_ROW_WINDOW].right - m[APP_MAIN_ROW_WINDOW].left;
  const int32 window_h = m[APP_MAIN_ROW_WINDOW].bottom - m[APP_MAIN_ROW_WINDOW].top;
  for (int32 row : {APP_MAIN_ROW_BODY, APP_MAIN_ROW_BOTTOM_BAR, APP_MAIN_ROW_ABOUT_BUTTON}) {
    EXPECT_TRUE(inside(m[row], window_w, window_h)) << row;
  }
  // Navigation buttons side by side across the bar; bottom buttons across theirs.
  const SD_RECT &nav = m[APP_MAIN_ROW_NAV_BAR];
  // Relies on the four button rows being consecutive. Each left edge must equal the previous right
  // edge, so neither gap nor overlap passes.
  for (int32 i = 0; i < 4; ++i) {
    EXPECT_TRUE(inside(m[APP_MAIN_ROW_NAV_BUTTON_1 + i], nav.right - nav.left, nav.bottom - nav.top)) << i;
    if (i > 0) {
      EXPECT_EQ(m[APP_MAIN_ROW_NAV_BUTTON_1 + i].left, m[APP_MAIN_ROW_NAV_BUTTON_1 + i - 1].right);
    }
  }
  const SD_RECT &bar = m[APP_MAIN_ROW_BOTTOM_BAR];
  for (int32 i = 0; i < 5; ++i) {
    EXPECT_TRUE(inside(m[APP_MAIN_ROW_HOME_BUTTON + i], bar.right - bar.left, 60)) << i;
  }
  const SD_RECT *b = page_browser_get_table();
  EXPECT_TRUE(inside(b[PAGE_BROWSER_ROW_HEADER], 320, 44));
  EXPECT_TRUE(inside(b[PAGE_BROWSER_ROW_EXIT_BUTTON], 320, 44));
  EXPECT_TRUE(inside(b[PAGE_BROWSER_ROW_TITLE], 320, 44));
  // These rows stay zero even on the portrait screen.
  for (int32 row : {5, 6, 7}) EXPECT_TRUE(zero(b[row])) << row;
  EXPECT_TRUE(zero(page_history_get_table()[6]));
  const SD_RECT *s = page_search_get_table();
  // Starts at 1 because row 0 is the holder, whose right and bottom serve as the limits.
  for (int32 row = 1; row < PAGE_SEARCH_TABLE_ROWS; ++row) {
    EXPECT_TRUE(inside(s[row], s[0].right, s[0].bottom)) << row;
  }
}

TEST(LayoutTables, SaveDialogsFitThePortraitScreenAndThePlayersLandscapeOne) {
  const SD_SIZE screen{640, 960};
  save_init_table(&screen);
  const SD_RECT *t = save_get_table();
  // Holds row indexes into the save table, not rectangles: the portrait window, its player variant
  // and the rows inside.
  struct Dialog {
    int32 window, player_window;
    std::vector<int32> inner;
  };
  const Dialog dialogs[] = {
      {SAVE_ROW_SPACE_WND, SAVE_ROW_SPACE_WND_PLAYER,
       {SAVE_ROW_SPACE_CANCEL_BUTTON, SAVE_ROW_SPACE_TITLE, SAVE_ROW_SPACE_NEEDED, SAVE_ROW_SPACE_OK_BUTTON}},
      {SAVE_ROW_MSG_WND, SAVE_ROW_MSG_WND_PLAYER,
       {SAVE_ROW_MSG_FIRST_BUTTON, SAVE_ROW_MSG_SECOND_BUTTON, SAVE_ROW_MSG_TITLE, SAVE_ROW_MSG_TEXT}},
  };
  for (const Dialog &d : dialogs) {
    const SD_RECT &w = t[d.window], &p = t[d.player_window];
    EXPECT_TRUE(inside(w, 320, 480)) << d.window;
    // The player's screen is landscape, so the limits swap to 480 by 320.
    EXPECT_TRUE(inside(p, 480, 320)) << d.player_window;
    // Both variants are the same size, so the inner rows fit either.
    EXPECT_EQ(w.right - w.left, p.right - p.left);
    EXPECT_EQ(w.bottom - w.top, p.bottom - p.top);
    for (int32 row : d.inner) EXPECT_TRUE(inside(t[row], w.right - w.left, w.bottom - w.top)) << row;
  }
  // The two buttons of each dialog lie side by side.
  EXPECT_LE(t[SAVE_ROW_SPACE_CANCEL_BUTTON].right, t[SAVE_ROW_SPACE_OK_BUTTON].left);
  // Touching edges or a gap both pass; only an overlap fails.
  EXPECT_LE(t[SAVE_ROW_MSG_FIRST_BUTTON].right, t[SAVE_ROW_MSG_SECOND_BUTTON].left);
}

}  // namespace
