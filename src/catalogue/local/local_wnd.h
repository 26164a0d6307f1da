// The local-videos window (module 4's screen): a head with the return and delete-mode buttons, a
// body with the header line and one list cell per entry of the module's list, and a tail with the
// WiFi button. Download cells pause, resume or play their entry on a tap; WiFi cells play the
// received file. Posters and watched marks load when scrolling comes to rest. Main thread only.
#pragma once

#include "catalogue/local/local_module.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

enum : int32 {
  LOCAL_WND_HEAD_ID = 1,
  LOCAL_WND_BODY_ID = 2,
  LOCAL_WND_TAIL_ID = 3,
  LOCAL_WND_NOTICE_ID = 4,
  LOCAL_WND_RETURN_ID = 0,
  LOCAL_WND_DELETE_MODE_ID = 1,
  LOCAL_WND_LIST_ID = 0,
  LOCAL_WND_WIFI_ID = 32,
  LOCAL_CELL_ID = 0,
  LOCAL_CELL_DELETE_ID = 1,
  LOCAL_CELL_CONFIRM_ID = 2,
  LOCAL_CELL_WIDGET_TYPE = 256,
  LOCAL_WND_STATUS_TIMER_ID = 1,
  LOCAL_WND_STATUS_PERIOD_MS = 500,
  LOCAL_WND_DELETE_SHIFT = 36,
  LOCAL_WND_NAME_SIZE = 1024,
};

// Rows of the layout table, in points.
enum : int32 {
  LOCAL_ROW_WINDOW,
  LOCAL_ROW_HEAD,
  LOCAL_ROW_RETURN,
  LOCAL_ROW_DELETE_MODE,
  LOCAL_ROW_BODY,
  LOCAL_ROW_HEADER_LINE,
  LOCAL_ROW_FREE_SPACE,
  LOCAL_ROW_LIST,
  LOCAL_ROW_NOTICE,
  LOCAL_ROW_TAIL,
  LOCAL_ROW_WIFI,
  LOCAL_ROW_CELL,
  LOCAL_ROW_TITLE,
  LOCAL_ROW_SIZE,
  LOCAL_ROW_PROGRESS_LEFT,
  LOCAL_ROW_PROGRESS_CENTRE,
  LOCAL_ROW_PROGRESS_RIGHT,
  LOCAL_ROW_POSTER,
  LOCAL_ROW_STATE,
  LOCAL_ROW_WIFI_ICON,
  LOCAL_ROW_ITEM_DELETE,
  LOCAL_ROW_CONFIRM,
  LOCAL_ROW_COUNT
};

// The user data of each cell widget.
typedef struct tagLOCAL_CELL_DATA {
  WIDGET *cell;  // set when the poster is asked for
  uint32 key;
  int32 kind;  // LOCAL_TASK_KIND
  CANVAS *poster;
  int32 final_state;
  int32 watched;  // 0 unread, 1 not watched, 2 watched
  char *title;
  uint32 size_low, size_high;
  char name[LOCAL_WND_NAME_SIZE];
} LOCAL_CELL_DATA;


const SD_RECT *local_get_table(void);
// Fills the table for a 320x480 or 640x960 screen; other sizes leave it as it is.
int32 local_init_table(const SD_SIZE *portrait_size);

// The module's window calls.
int32 local_WND_create_wnd(LOCAL_MODULE *module, int32 return_enabled);
int32 local_WND_destroy_wnd(LOCAL_MODULE *module);
int32 local_WND_add_download_task(LOCAL_MODULE *module, uint32 key, const char *title);
int32 local_WND_add_wifi_task(LOCAL_MODULE *module, const char *name, uint32 size_low, uint32 size_high);
int32 local_WND_on_network_offline(LOCAL_MODULE *module);

// Painters and handlers.
int32 local_wnd_body_paint(WIDGET *body, CANVAS *canvas, SD_RECT *dirty);
int32 local_wnd_download_cell_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *dirty);
int32 local_wnd_wifi_cell_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *dirty);
int32 local_wnd_listview_task_status_on_update(WIDGET *list, int32 id, void *param, int32 *stop);
int32 _local_wnd_listviewex_on_stop_scroll(WIDGET *list, int32 id, void *param, int32 *stop);
int32 _local_wnd_show_task_del_button(LOCAL_MODULE *module, int32 on);
void local_WND_user_login_callback_func(void *user, void *data);
// The header line's texts: the number of films and the free space.
int32 local_wnd_count_text(int32 count, char *buffer, int32 size);
int32 local_wnd_free_space_text(uint64 free_bytes, char *buffer, int32 size);
// Where a one-line text goes in its rectangle: a text wider than the rectangle that holds `mark`
// keeps its tail (from the last mark, byte `cut`) whole at the right edge and the head in the
// rest; otherwise cut is -1 and the text starts at the left. width: the width the text takes.
typedef struct tagLOCAL_TEXT_LAYOUT {
  SD_RECT head;
  SD_RECT tail;
  int32 cut;
  int32 width;
} LOCAL_TEXT_LAYOUT;
int32 local_wnd_text_layout(const char *font, const char *text, const SD_RECT *rect, char mark, LOCAL_TEXT_LAYOUT *out);
// A download cell's size text from its total and downloaded bytes and its state.
int32 local_wnd_download_size_text(uint64 total, uint64 downloaded, int32 state, char *buffer, int32 size);
