// The home page of the main window: a turning carousel of big posters with its dots and frame,
// two link buttons into the in-app browser and an accordion of recommend sections. Its score
// painter is shared with the category page's film cells. Main thread only.
#pragma once

#include "catalogue/shell/app_main_pages.h"
#include "catalogue/shell/app_main_poster.h"
#include "catalogue/data/movie_data_records.h"
#include "graphics/pixels/canvas.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  PAGE_HOME_TIMER_ID = 1212,
  PAGE_HOME_TURN_MS = 5000,
  PAGE_HOME_REOPEN_EVENT = 4280,
  PAGE_HOME_CATEGORY_BTN_ID = 99999,
  PAGE_HOME_FRAME_FIRST_ID = 31,  // top, bottom, left, right: 31 to 34
  PAGE_HOME_HEADER_TOP = 203,
  PAGE_HOME_HEADER_HEIGHT = 41,
  PAGE_HOME_ROW_HEIGHT = 85,
  PAGE_HOME_ROWS_PER_SECTION = 10000,
  PAGE_HOME_DETAIL_SOURCE = 3,
  PAGE_HOME_BROWSER_STATE = 3,
};

typedef struct tagPAGE_HOME {
  WIDGET *parent;
  PAGE_HOME_PARAM param;
  WIDGET *header;
  WIDGET *body;
  WIDGET *scroller;
  WIDGET *loading_image;
  LIST big_posters;  // HOME_BIG_POSTER_ITEM *
  int32 big_posters_made;
  APP_MAIN_POSTER *big_poster_queue;
  WIDGET *carousel;
  int32 expanded_section;
} PAGE_HOME;

typedef struct tagHOME_BIG_POSTER_ITEM {
  int32 movie_id;
  char *title;
  char *short_intro;
  int32 loaded;
  CANVAS *poster;
  PAGE_HOME *page;
} HOME_BIG_POSTER_ITEM;

typedef struct tagHOME_CAROUSEL {
  int32 page_width;
  int32 count;
  int32 lead;
  int32 drag_threshold;
  int32 drag_start_x;
  int32 current;
  WIDGET *dots;
  int32 timer_armed;
  PAGE_HOME *page;
} HOME_CAROUSEL;

typedef struct tagHOME_SCROLLER_STATE {
  int32 open_section;
  int32 section_count;
  PAGE_HOME *page;
} HOME_SCROLLER_STATE;

typedef struct tagHOME_SECTION {
  int32 index;
  char *title;
  int32 action;
  APP_MAIN_POSTER *poster_queue;
  PAGE_HOME *page;
} HOME_SECTION;

typedef struct tagHOME_SECTION_ITEM {
  int32 movie_id;
  char *title;
  char *single_intro;
  char *score;
  char *version;
  CANVAS *poster;
  int32 pay_type;
} HOME_SECTION_ITEM;

// -1 for a NULL out, 1025 without memory.
int32 page_home_create(PAGE_HOME **out);
// -1 for NULL arguments or a NULL parent; a failed request inactivates the page and answers it.
int32 page_home_activate(PAGE_HOME *page, PAGE_HOME_PARAM *param);
// -1 for a NULL page. With out, saves the state and hands the activation parameter to the block.
int32 page_home_inactivate(PAGE_HOME *page, PAGE_HOME_PARAM *out);
int32 page_home_destroy(PAGE_HOME *page);
int32 page_home_set_tab_index(PAGE_HOME *page, int32 id);
// 1624 for a NULL page, -1 without a carousel.
int32 page_home_get_big_pst_info(PAGE_HOME *page, int32 *count, int32 *current);
// Stars of a score on a ten-point scale, kept to 0..10: a star per two points, a half for an odd one.
int32 _page_home_score_paint(CANVAS *canvas, const SD_RECT *rect, float score);
// Whether every big poster of the run has been delivered once; a new run starts without.
int32 page_home_big_poster_cached(void);
void page_home_reset_run(void);

int32 page_home_show_items_with_rmb_id(WIDGET *header, HOME_SECTION *section, int32 id);

// Painters.
int32 page_home_loading_paint(WIDGET *body, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_big_pst_item_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_big_pst_intro_dot_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_big_poster_masking_top_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_big_poster_masking_bottom_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_big_poster_masking_left_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_big_poster_masking_right_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_rmd_btns_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_rmd_first_movie_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_html_page_category_btn_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);
int32 page_home_html_page_ranking_btn_paint(WIDGET *w, CANVAS *canvas, SD_RECT *dirty);

// Handlers.
int32 page_home_big_pst_item_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_home_big_pst_container_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 _page_home_big_pst_timeout(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 __page_home_big_pst_will_begin_draging(WIDGET *container);
int32 __page_home_big_pst_did_end_draging(WIDGET *container, int32 will_decelerate);
int32 __page_home_big_pst_will_begin_decelerating(WIDGET *container);
int32 __page_home_big_pst_did_end_scrolling_animation(WIDGET *container);
int32 page_home_rmd_btns_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_home_rmd_btns_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_home_rmd_first_movie_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_home_rmd_first_movie_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_home_html_page_category_btn_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 page_home_html_page_ranking_btn_click(WIDGET *w, int32 event_id, void *param, int32 *handled);
int32 _home_page_container_data_destroy(WIDGET *w, int32 event_id, void *param, int32 *handled);

// Data callbacks.
int32 _page_home_get_main_data_callback(MOVIE_DATA_RESULT *result);
int32 _page_home_get_main_data_network_error_handler(int32 choice, void *user_data);
int32 __page_home_get_big_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document);
int32 __page_home_rmd_get_movie_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document);
