// The small tables of the browser, search and history pages, and the fill every table shares.
#include "catalogue/shell/layout_tables.h"

#include <cstring>

#include "platform/sd_errcode.h"

namespace {

// Holds the rectangles of three pages in static tables, which stay zero until the page's init
// function runs. Each init goes through _fill to layout_table_fill, which clears the table and
// copies in the listed rows. The getters hand out the table itself, so a later fill shows through
// pointers already taken.
SD_RECT g_browser[PAGE_BROWSER_TABLE_ROWS];
SD_RECT g_search[PAGE_SEARCH_TABLE_ROWS];
SD_RECT g_history[PAGE_HISTORY_TABLE_ROWS];

// Each entry is a row index, then left, top, right and bottom in points. Rows not listed stay
// zero, here 5 to 7.
constexpr LAYOUT_ROW kBrowserRows[] = {
    {0, {0, 20, 320, 480}}, {1, {0, 44, 320, 480}}, {2, {0, 0, 60, 44}},
    {3, {0, 0, 320, 44}},   {4, {0, 0, 320, 460}},  {8, {70, 0, 250, 44}},
};

constexpr LAYOUT_ROW kSearchRows[] = {
    {0, {0, 0, 320, 430}},     {1, {0, 0, 320, 44}},     {2, {10, 57, 235, 97}},  {3, {192, 57, 235, 97}},
    {4, {0, 44, 320, 110}},    {5, {15, 57, 192, 97}},   {6, {240, 58, 308, 96}}, {7, {105, 152, 215, 169}},
    {8, {30, 189, 290, 349}},  {9, {0, 0, 70, 30}},      {10, {10, 6, 42, 39}},
};

constexpr LAYOUT_ROW kHistoryRows[] = {
    {0, {0, 0, 320, 411}},     {1, {0, 0, 320, 44}},     {2, {10, 6, 42, 39}},     {3, {42, 6, 146, 39}},
    {4, {240, 8, 313, 36}},    {5, {0, 44, 320, 80}},    {7, {0, 80, 320, 411}},   {8, {0, 0, 320, 60}},
    {9, {0, 59, 320, 60}},     {10, {10, 10, 260, 30}},  {11, {10, 33, 260, 55}},  {12, {258, 4, 310, 56}},
    {13, {18, 156, 302, 303}}, {14, {35, 90, 123, 134}}, {15, {161, 90, 249, 134}}, {16, {20, 15, 264, 85}},
};

constexpr SD_SIZE kPortrait{320, 480};

// Both lengths come from the array types, so they cannot disagree with the arrays. The 1 or 0 of
// the fill is dropped: a screen that leaves the table zero also answers SUCCESS.
template <size_t N, size_t M>
int32 _fill(SD_RECT (&table)[N], const LAYOUT_ROW (&rows)[M], const SD_SIZE *screen) {
  layout_table_fill(table, int32(N), rows, int32(M), screen);
  return SUCCESS;
}

}  // namespace

int32 layout_table_fill(SD_RECT *table, int32 rows, const LAYOUT_ROW *values, int32 count, const SD_SIZE *screen) {
  // Clearing comes before the size check, so a call with another screen wipes an earlier layout.
  std::memset(table, 0, sizeof(SD_RECT) * size_t(rows));
  const bool portrait =
      screen != nullptr && ((screen->x == 320 && screen->y == 480) || (screen->x == 640 && screen->y == 960));
  if (!portrait) return 0;
  for (int32 i = 0; i < count; ++i) {
    // A row outside the table is skipped, and of two entries for one row the later wins.
    if (values[i].row >= 0 && values[i].row < rows) table[values[i].row] = values[i].rect;
  }
  return 1;
}

SD_RECT *page_browser_get_table(void) { return g_browser; }
int32 page_browser_init_table(const SD_SIZE *screen) { return _fill(g_browser, kBrowserRows, screen); }
SD_RECT *page_search_get_table(void) { return g_search; }
int32 page_search_init_table(const SD_SIZE *screen) { return _fill(g_search, kSearchRows, screen); }
int32 page_search_init_320_480_table(void) { return page_search_init_table(&kPortrait); }
SD_RECT *page_history_get_table(void) { return g_history; }
int32 page_history_init_table(const SD_SIZE *screen) { return _fill(g_history, kHistoryRows, screen); }
int32 page_history_init_320_480_table(void) { return page_history_init_table(&kPortrait); }
