// The history page of the main window: the recent online plays (at most 20, newest first) with
// how far each was watched; a tap plays the record again, the clear button (after a
// confirmation) removes them all with the idle VOD cache. Main thread only.
#pragma once

#include "catalogue/shell/catalogue_shell.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  PAGE_HISTORY_MAX_RECORDS = HISTORY_RECENT_MAX,
  PAGE_HISTORY_PAGE_ID = 0,
  PAGE_HISTORY_CLEAR_ID = 1,
  PAGE_HISTORY_LIST_ID = 3,
  PAGE_HISTORY_CELL_HEIGHT = 60,
  PAGE_HISTORY_OK_ID = 1,
  PAGE_HISTORY_CANCEL_ID = 2,
  PAGE_HISTORY_TEXT_SIZE = 64,
};

// Rows of the page's layout table (page_history_get_table).
enum : int32 {
  PAGE_HISTORY_ROW_PAGE = 0,
  PAGE_HISTORY_ROW_TITLE_BAR = 1,
  PAGE_HISTORY_ROW_LOGO = 2,
  PAGE_HISTORY_ROW_LOGO_TEXT = 3,
  PAGE_HISTORY_ROW_CLEAR = 4,
  PAGE_HISTORY_ROW_INFO_BAR = 5,
  PAGE_HISTORY_ROW_LIST = 7,
  PAGE_HISTORY_ROW_CELL = 8,
  PAGE_HISTORY_ROW_CUTLINE = 9,
  PAGE_HISTORY_ROW_CELL_TITLE = 10,
  PAGE_HISTORY_ROW_CELL_PROGRESS = 11,
  PAGE_HISTORY_ROW_CELL_PLAY = 12,
  PAGE_HISTORY_ROW_CONFIRM = 13,
  PAGE_HISTORY_ROW_CONFIRM_OK = 14,
  PAGE_HISTORY_ROW_CONFIRM_CANCEL = 15,
  PAGE_HISTORY_ROW_CONFIRM_TEXT = 16,
};

typedef struct tagPAGE_HISTORY {
  WIDGET *parent;
  WIDGET *page_widget;
  HISTORY_VOD_RECORD *records;  // PAGE_HISTORY_MAX_RECORDS, NULL without records
  int32 record_count;
  WIDGET *record_list;
} PAGE_HISTORY;

// 1624 for a NULL out.
int32 page_history_create(PAGE_HISTORY **out);
// 1624 for NULL arguments or a NULL parent; 1025 when the page widget cannot be made; 1 when the
// records cannot be read or a row cannot be added (the title bar and clear button stay); else 0.
int32 page_history_activate(PAGE_HISTORY *page, WIDGET **parent);
int32 page_history_deactivate(PAGE_HISTORY *page);
int32 page_history_destroy(PAGE_HISTORY *page);

// The texts the page draws: the count line and a record's progress line.
int32 page_history_count_text(int32 count, char *buffer, int32 size);
int32 page_history_progress_text(const HISTORY_VOD_RECORD *record, char *buffer, int32 size);
// The parameter a record's replay hands to the player: a finished record plays the next episode.
int32 page_history_player_param(const HISTORY_VOD_RECORD *record, PLAYER_PARAM *out);

// Handlers.
int32 page_history_paint(WIDGET *page, CANVAS *canvas, SD_RECT *dirty);
int32 page_history_clean_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_history_clear_btn_click(WIDGET *button, int32 event_id, void *param, int32 *handled);
int32 page_history_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *dirty);
int32 page_history_item_click(WIDGET *cell, int32 event_id, void *param, int32 *handled);
void page_history_listview_item_rect_calc(WIDGET *widget, SD_RECT *rect, int32 show_style);
int32 page_history_records_list_stop_scroll(WIDGET *list, int32 event_id, void *param, int32 *handled);
WIDGET *page_history_confirm_wnd(WIDGET *owner);
int32 page_history_confirm_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 page_history_confirm_wnd_button_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_history_clean_mesg_wnd_ok_click(WIDGET *window, int32 event_id, void *param, int32 *handled);
int32 page_history_clean_mesg_wnd_cancel_click(WIDGET *window, int32 event_id, void *param, int32 *handled);
