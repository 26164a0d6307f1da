// The search result page of the main window: the results of a keyword and yesterday's hot films,
// as a list (mode 1) or as posters (mode 0), with a summary bar; a film opens the detail page,
// the return button the search page. Posters load lazily through poster queues. Main thread only.
#pragma once

#include "catalogue/shell/app_main_pages.h"
#include "catalogue/shell/app_main_poster.h"
#include "catalogue/data/movie_data_records.h"
#include "catalogue/data/vstring.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/resource/resource_manager.h"
#include "ui/view/widget.h"

enum : int32 {
  PAGE_SEARCH_RESULT_POSTER_LIST_ID = 31,
  PAGE_SEARCH_RESULT_HOT_LIST_ID = 32,
  PAGE_SEARCH_RESULT_LIST_VIEW_ID = 33,
  PAGE_SEARCH_RESULT_VIEW_POSTER = 0,
  PAGE_SEARCH_RESULT_VIEW_LIST = 1,
  PAGE_SEARCH_RESULT_DETAIL_SOURCE = 4,
  PAGE_SEARCH_RESULT_PARALLEL_POSTERS = 3,
  PAGE_SEARCH_RESULT_TALL_LIST_FROM = 6,  // results from which the poster view uses one tall list
};

typedef struct tagPAGE_SEARCH_RESULT {
  WIDGET *window;
  char keyword[APP_MAIN_KEYWORD_SIZE];
  vstring keyword_copy;
  WIDGET *poster_list;  // poster view: results
  WIDGET *hot_list;     // poster view: hot films
  APP_MAIN_POSTER *poster_queue;
  APP_MAIN_POSTER *hot_poster_queue;
  WIDGET *list_view;
  APP_MAIN_POSTER *list_queue;
  APP_MAIN_POSTER *list_hot_queue;
  SD_POINT poster_offset;
  SD_POINT list_offset;
  int32 view_mode;
  SEARCH_RESULT_MOVIE_LIST *document;  // the data client's
} PAGE_SEARCH_RESULT;

// A film cell's data, owned by the cell.
typedef struct tagSEARCH_RESULT_ITEM {
  WIDGET *window;
  int32 movie_id;
  char *title;
  char *single_intro;
  char *score;
  char *play_time;
  char *director;
  char *artist;
  char *version_info;
  int32 year;
  int32 movie_type;
  int32 pay_type;
  int32 is_finished;
  int32 watched;
  CANVAS *poster;
  vstring poster_path;
  PAGE_SEARCH_RESULT *page;
} SEARCH_RESULT_ITEM;

// -1 for a NULL out, 1025 without memory.
int32 page_search_result_create(PAGE_SEARCH_RESULT **out);
// -1 for a NULL page; 1025 when the window cannot be made; a failed request deactivates the page
// into param and answers its error.
int32 page_search_result_activate(PAGE_SEARCH_RESULT *page, PAGE_SEARCH_RESULT_PARAM *param);
// -1 for a NULL page. Saves the two offsets, the keyword and the view mode when out is given.
int32 page_search_result_deactivate(PAGE_SEARCH_RESULT *page, PAGE_SEARCH_RESULT_PARAM *out);
int32 page_search_result_destroy(PAGE_SEARCH_RESULT *page);
// -1 for a NULL list; the mode is kept when every call went through, else the sum of the answers.
int32 page_search_result_set_view_mode(WIDGET *list, PAGE_SEARCH_RESULT *page, int32 mode);
// The number of stars a score text earns, in halves: its whole-number value kept to 0..10.
int32 page_search_result_score_halves(const char *score);

// Builders.
int32 _page_search_result_build_list_view_mode(PAGE_SEARCH_RESULT *page);
int32 page_search_result_add_movie_listviewex(const SD_RECT *cell, APP_MAIN_POSTER *queue, PAGE_SEARCH_RESULT *page,
                                              const MOVIE_LIST *list, WIDGET *list_widget);
int32 page_search_result_add_split_row(WIDGET *list);
int32 page_search_result_add_no_result_row(WIDGET *list);

// Painters.
int32 search_result_loading_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 _page_search_result_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_result_blend_fill_vertical_canvas(CANVAS *canvas, const SD_RECT *rect, UI_RESOURCE *top,
                                                    UI_RESOURCE *middle, UI_RESOURCE *bottom);
int32 page_search_result_return_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_result_list_move_split_row_paint(WIDGET *row, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_result_no_result_row_paint(WIDGET *row, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_result_list_mode_movie_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *dirty);
int32 page_search_result_poster_mode_movie_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *dirty);

// Handlers and callbacks.
int32 page_search_result_return_btn_click(WIDGET *button, int32 event_id, void *param, int32 *handled);
int32 page_search_result_movie_item_click(WIDGET *cell, int32 event_id, void *param, int32 *handled);
int32 page_search_result_movie_item_destroy(WIDGET *cell, int32 event_id, void *param, int32 *handled);
int32 page_search_result_movie_item_visible_area_change(WIDGET *cell, int32 event_id, void *param, int32 *handled);
int32 _page_search_result_movie_list_stop_scroll(WIDGET *list, int32 event_id, void *param, int32 *handled);
int32 _movie_data_get_search_result_callback(MOVIE_DATA_RESULT *result);
int32 _movie_data_search_result_page_frame_network_error_handler(int32 choice, void *user_data);
int32 _page_search_result_get_movie_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document);
