// The category page of the main window: one channel's films under four filter choices (order,
// type, time, area) that the server offers, as a list of film cells with lazy posters, a filter
// window shown as a tooltip window and a first-load hint. Main thread only.
#pragma once

#include "catalogue/shell/app_main_pages.h"
#include "catalogue/shell/app_main_poster.h"
#include "catalogue/data/movie_data_records.h"
#include "catalogue/data/vstring.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  PAGE_CATEGORY_LIST_ID = 31,
  PAGE_CATEGORY_SUMMARY_ID = 2,
  PAGE_CATEGORY_VIEW_POSTER = 0,
  PAGE_CATEGORY_VIEW_LIST = 1,
  PAGE_CATEGORY_PARALLEL_POSTERS = 3,
  PAGE_CATEGORY_DETAIL_SOURCE = 0,
  PAGE_CATEGORY_HINT_ATTRIBUTE = 0x01000000,
  PAGE_CATEGORY_PANE_TOP = 44,
  PAGE_CATEGORY_PANE_BOTTOM = 102,
};

// The version whose first visit shows the hint, kept under "ui.version".
extern const char PAGE_CATEGORY_UI_VERSION[];

typedef struct tagPAGE_CATEGORY {
  WIDGET *parent;
  int32 tab_index;
  WIDGET *header;
  WIDGET *body;
  WIDGET *loading_image;
  WIDGET *filter_window;
  WIDGET *no_result_text;
  WIDGET *list;
  APP_MAIN_POSTER *poster_queue;
  int32 view_mode;
  int32 constructed;
  MOVIE_FILTERS filters;
  MOVIE_FILTERS filters_at_open;
  PAGE_CATEGORY_PARAM param;
  WIDGET *hint_window;
} PAGE_CATEGORY;

typedef struct tagCATEGORY_MOVIE_ITEM {
  int32 movie_id;
  int32 is_finished;
  int32 movie_type;
  char *version_info;
  char *title;
  char *single_intro;
  char *short_intro;
  int32 year;
  char *score;
  char *director;
  char *artist;
  char *play_time;
  int32 pay_type;
  int32 watched;
  CANVAS *poster;
  vstring poster_path;
  PAGE_CATEGORY *page;
} CATEGORY_MOVIE_ITEM;

// The filter window's choice buttons: the type buttons keep a copy of their text.
typedef struct tagCATEGORY_TYPE_BTN {
  int32 index;
  char *text;
  PAGE_CATEGORY *page;
} CATEGORY_TYPE_BTN;
typedef struct tagCATEGORY_CHOICE_BTN {
  int32 index;
  PAGE_CATEGORY *page;
} CATEGORY_CHOICE_BTN;

// -1 for a NULL out, 1025 without memory.
int32 page_category_create(PAGE_CATEGORY **out);
// -1 for NULL arguments or a NULL parent; a failure inactivates the page and answers it.
int32 page_category_activate(PAGE_CATEGORY *page, PAGE_CATEGORY_PARAM *param);
// -1 for a NULL page.
int32 page_category_inactivate(PAGE_CATEGORY *page, PAGE_CATEGORY_PARAM *out);
int32 page_category_destroy(PAGE_CATEGORY *page);
int32 page_category_get_filters(MOVIE_FILTERS *dst, PAGE_CATEGORY *page);
int32 page_category_set_filters(PAGE_CATEGORY *page, MOVIE_FILTERS filters);
// 1624 for a NULL page or filters.
int32 page_category_change_movie_list(PAGE_CATEGORY *page, const MOVIE_FILTERS *filters, int32 page_number);
// -1 without a list view.
int32 page_category_set_view_mode(PAGE_CATEGORY *page, int32 mode);
// 1624 for a NULL page.
int32 page_category_update_type_btns(PAGE_CATEGORY *page);
// The "%s/%s/%s" of the selected type, time and area texts.
void page_category_filter_summary(const MOVIE_FILTERS *filters, char *out, int32 size);

// Data callbacks and list handlers.
int32 _movie_data_query_result_page_frame_callback(MOVIE_DATA_RESULT *result);
int32 _movie_data_get_movie_list_callback(MOVIE_DATA_RESULT *result);
int32 _movie_data_query_result_page_frame_network_error_handler(int32 choice, void *user_data);
int32 _movie_data_get_movie_list_network_error_handler(int32 choice, void *user_data);
int32 _page_category_get_movie_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document);
int32 _page_category_movie_list_stop_scroll(WIDGET *list, int32 event_id, void *param, int32 *handled);
void _page_category_movie_item_rect_calc(WIDGET *cell, SD_RECT *rect, int32 show_style);
// Builds the controls from the filters and asks for the first list.
int32 _page_category_construct(PAGE_CATEGORY *page, const MOVIE_FILTERS *filters);

// Painters.
int32 page_category_paint(WIDGET *body, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_text_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_popup_filter_wnd_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_filter_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_type_btns_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_time_btns_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_area_btns_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_order_btns_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_time_area_wnd_ok_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_no_spec_movie_text_paint(WIDGET *text, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_first_load_window_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 page_category_movie_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *dirty);

// Handlers.
int32 page_category_show_nav_btn_pane_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_popup_philters_wnd_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_filter_wnd_close(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_type_btns_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_type_btns_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_time_btns_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_time_btns_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_area_btns_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_area_btns_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_order_btns_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_order_btns_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_time_area_wnd_ok_btn_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_first_load_btn_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_movie_item_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_movie_item_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_category_movie_item_visible_area_change(WIDGET *w, int32 event_id, void *param, int32 *handled);
