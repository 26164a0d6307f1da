// Saving a film for download: the request's state, its dialogs' layout table and the entry
// point the movie-detail page calls.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/widget.h"

// Rows of the dialogs' table (points).
enum : int32 {
  SAVE_ROW_SPACE_WND_PLAYER = 0,
  SAVE_ROW_SPACE_WND = 1,
  SAVE_ROW_SPACE_CANCEL_BUTTON = 2,
  SAVE_ROW_SPACE_TITLE = 3,
  SAVE_ROW_SPACE_NEEDED = 4,
  SAVE_ROW_SPACE_OK_BUTTON = 5,
  SAVE_ROW_MSG_WND_PLAYER = 6,
  SAVE_ROW_MSG_WND = 7,
  SAVE_ROW_MSG_FIRST_BUTTON = 8,
  SAVE_ROW_MSG_SECOND_BUTTON = 9,
  SAVE_ROW_MSG_TITLE = 10,
  SAVE_ROW_MSG_TEXT = 11,
  SAVE_TABLE_ROWS = 12,
};

SD_RECT *save_get_table(void);
// Filled for the portrait screen at either scale; any other screen leaves it zero.
int32 save_init_table(const SD_SIZE *portrait_size);
