// Saving a film for download: the request's state, its dialogs' layout table and the entry
// point the movie-detail page calls.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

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

// The flow's outcomes to the callback: 0 added (or already there), -1 failed, -2 the URL is
// already a download, 3173 the task manager is short of disk, -3 cancelled. third is the mode,
// or 2 when the user chose to view the tasks.
typedef int32 (*SAVE_ADD_TASK_CALLBACK)(void *user_data, int32 result, int32 third);

enum : int32 {
  SAVE_RESULT_CANCELLED = -3,
  SAVE_THIRD_VIEW_TASKS = 2,
  SAVE_MSG_FIRST_BUTTON_ID = 1,
  SAVE_MSG_VIEW_TASKS_ID = 2,
  SAVE_MSG_TRY_AGAIN_ID = 3,
  SAVE_PLAYER_MODULE = 3,
};

typedef struct tagSAVE_INFO {
  WIDGET *owner;
  int32 movie_id;
  int32 episode_index;
  uint64 free_space;
  uint64 needed_size;
  char *title;
  int32 display_level;
  char **urls;  // GBK; "" for a part without a download URL
  int32 url_count;
  void *user_data;
  int32 mode;  // 0 from a page, 1 from the player
  void *reserved;  // the caller's word, not read
  SAVE_ADD_TASK_CALLBACK callback;
  int32 result;
} SAVE_INFO;

// A dialog window's data: the request until a button takes it (the window frees what it still
// holds when it goes), and a result message's own copies of its title and text.
typedef struct tagSAVE_WND_DATA {
  SAVE_INFO *info;
  char *title;
  char *text;
} SAVE_WND_DATA;

// Starts the flow; the outcome arrives later through the callback. 0, or the allocation error.
int32 save_add_download_task(const char *title, WIDGET *owner, int32 movie_id, int32 episode_index, void *reserved,
                             void *user_data, int32 mode, SAVE_ADD_TASK_CALLBACK callback);

// The flow's steps, reachable for the catalogue's answer and for tests.
int32 save_info_create(const char *title, WIDGET *owner, int32 movie_id, int32 episode_index, void *reserved,
                       void *user_data, int32 mode, SAVE_ADD_TASK_CALLBACK callback, SAVE_INFO **out);
void save_info_destroy(SAVE_INFO *info);
int32 save_add_download_task_step2(SAVE_INFO *info);
struct tagMOVIE_DATA_EPISODE_RESULT;
int32 _save_get_movie_data_callback(struct tagMOVIE_DATA_EPISODE_RESULT *result);
// The space window's OK, or the result message's "再试一次", on the window holding the request.
int32 _save_space_info_wnd_confirm_btn_click(WIDGET *window, int32 id, void *data, int32 *handled);
