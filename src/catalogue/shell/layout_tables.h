// The catalogue's fixed layout tables: each is filled once at start-up for the portrait screen
// (320x480 points, or the same at scale 2) and read by row index; other screens leave it zero.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

typedef struct tagLAYOUT_ROW {
  int32 row;
  SD_RECT rect;
} LAYOUT_ROW;

// Zeroes the table, then sets the listed rows when the size is a portrait screen; answers 1 when
// the rows were set, 0 when the table stays zero.
int32 layout_table_fill(SD_RECT *table, int32 rows, const LAYOUT_ROW *values, int32 count, const SD_SIZE *screen);

enum : int32 {
  PAGE_BROWSER_TABLE_ROWS = 9,
  PAGE_SEARCH_TABLE_ROWS = 11,
  PAGE_HISTORY_TABLE_ROWS = 17,
};

// Rows of the browser's table.
enum : int32 {
  PAGE_BROWSER_ROW_WINDOW = 0,
  PAGE_BROWSER_ROW_WEB_VIEW = 1,
  PAGE_BROWSER_ROW_EXIT_BUTTON = 2,
  PAGE_BROWSER_ROW_HEADER = 3,
  PAGE_BROWSER_ROW_TITLE = 8,
};

SD_RECT *page_browser_get_table(void);
int32 page_browser_init_table(const SD_SIZE *screen);
SD_RECT *page_search_get_table(void);
int32 page_search_init_table(const SD_SIZE *screen);
int32 page_search_init_320_480_table(void);
SD_RECT *page_history_get_table(void);
int32 page_history_init_table(const SD_SIZE *screen);
int32 page_history_init_320_480_table(void);
