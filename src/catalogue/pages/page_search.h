// The search page of the main window: a search field with its search and clear buttons, and
// under them the server's hot keywords in rows by area. A search opens the result page through
// the main window's page change. Main thread only.
#pragma once

#include "catalogue/shell/app_main_pages.h"
#include "catalogue/data/movie_data_records.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  PAGE_SEARCH_PAGE_ID = 0,
  PAGE_SEARCH_FRAME_ID = 1,
  PAGE_SEARCH_EDIT_ID = 2,
  PAGE_SEARCH_CLEAN_ID = 3,
  PAGE_SEARCH_BUTTON_ID = 4,
  PAGE_SEARCH_HOT_AREA_ID = 5,
  PAGE_SEARCH_ROW_TOP = 10,        // the first hot-keyword row's top in the area
  PAGE_SEARCH_KEYWORD_GAP = 20,    // between two buttons of a row
  PAGE_SEARCH_RETURN_KEY = 6,      // the keyboard's search key
  PAGE_SEARCH_FIELD_SIZE = 255,
};

// Rows of the page's layout table (page_search_get_table).
enum : int32 {
  PAGE_SEARCH_ROW_PAGE = 0,
  PAGE_SEARCH_ROW_TITLE_BAR = 1,
  PAGE_SEARCH_ROW_FIELD_FRAME = 2,
  PAGE_SEARCH_ROW_CLEAN = 3,
  PAGE_SEARCH_ROW_BAND = 4,
  PAGE_SEARCH_ROW_EDIT = 5,
  PAGE_SEARCH_ROW_BUTTON = 6,
  PAGE_SEARCH_ROW_HOT_CAPTION = 7,
  PAGE_SEARCH_ROW_HOT_AREA = 8,
  PAGE_SEARCH_ROW_AREA_LABEL = 9,
  PAGE_SEARCH_ROW_LOGO = 10,
};

typedef struct tagPAGE_SEARCH {
  WIDGET *parent;
  WIDGET *page_widget;
  WIDGET *hot_area;
  WIDGET *search_edit;
  WIDGET *search_clean_btn;
  WIDGET *search_btn;
} PAGE_SEARCH;

// 1624 for a NULL out.
int32 page_search_create(PAGE_SEARCH **out);
// 1624 for NULL arguments or a NULL parent; 1025 when the page widget or the hot area cannot be
// made; otherwise 0, whatever the hot-keyword request answered.
int32 page_search_activate(PAGE_SEARCH *page, PAGE_SEARCH_PARAM *param);
// Saves the field text into out->keyword (empty for a NULL page); always 0.
int32 page_search_deactivate(PAGE_SEARCH *page, PAGE_SEARCH_PARAM *out);
int32 page_search_destroy(PAGE_SEARCH *page);
WIDGET *page_search_get_search_edit(PAGE_SEARCH *page);
WIDGET *page_search_get_search_clean_btn(PAGE_SEARCH *page);
// Copies the field text into *buffer (size bytes with the terminator); 1 for a NULL page or buffer.
int32 page_search_get_search_key(PAGE_SEARCH *page, char **buffer, int32 size);

// Handlers.
int32 page_search_paint(WIDGET *page, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_head_btn_paint(WIDGET *frame, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_rect_bg_paint(WIDGET *edit, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_btn_bg_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_cancel_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_body_paint(WIDGET *area, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_list_paint(WIDGET *row, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_hotkey_type_paint(WIDGET *label, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_hotkey_item_paint(WIDGET *keyword, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_cancel_btn_click(WIDGET *button, int32 event_id, void *param, int32 *handled);
int32 page_search_btn_click(WIDGET *button, int32 event_id, void *param, int32 *handled);
int32 page_serch_hot_key_onclick(WIDGET *keyword, int32 event_id, void *param, int32 *handled);
// The edit's return handler: the search itself. -1 without a network; 0 otherwise.
int32 page_search_with_hot_key(WIDGET *edit);
// The edit's begin handler: the clear button follows the field text.
int32 page_search_clean_up(WIDGET *edit);
int32 page_search_get_hotkeys_callback(MOVIE_DATA_RESULT *result);
