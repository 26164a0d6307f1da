// The catalogue's main window (sub-state 1 of the main-window module): a header, channel buttons
// built from the main frame document, a body showing one page at a time, and a bottom bar of
// buttons; its network notices and the road out to the local videos.
#pragma once

#include "catalogue/shell/app_main_pages.h"
#include "catalogue/data/movie_data.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  APP_MAIN_WND_HEADER_ID = 345,
  APP_MAIN_WND_NAV_BAR_ID = 333,
  APP_MAIN_WND_ABOUT_ID = 123456,
  APP_MAIN_WND_HOME_ID = 0,
  APP_MAIN_WND_CHANNEL_ID = 2,
  APP_MAIN_WND_LOCAL_ID = 2,
  APP_MAIN_WND_SEARCH_ID = 3,
  APP_MAIN_WND_HISTORY_ID = 4,
  APP_MAIN_WND_NAV_BUTTONS = 4,
  APP_MAIN_WND_BADGE_MAX = 99,
};

typedef struct tagAPP_MAIN_WND {
  WIDGET *window;
  WIDGET *header;
  WIDGET *body;
  WIDGET *bottom_bar;
  WIDGET *nav_bar;
  WIDGET *about;
  WIDGET *local_button;
  int32 offline;
  WIDGET *loading_image;
  void *page;
  int32 category_index;
  int32 page_type;
  int32 page_index;
  int32 tab_index;
  int32 title_count;
  char **titles;
  APP_MAIN_PAGE_STATE state;
  LIST *main_frame;  // MAIN_FRAME_TAB *, the data client's
  int32 listening;
} APP_MAIN_WND;

// The data each channel button keeps.
typedef struct tagAPP_MAIN_NAV_BUTTON {
  APP_MAIN_WND *wnd;
  int32 tab_type;
  int32 ordinal;
  int32 tab_index;
  char *page_url;
} APP_MAIN_NAV_BUTTON;

int32 app_main_wnd_create(APP_MAIN_WND **out);
int32 app_main_wnd_destroy(APP_MAIN_WND *wnd);
int32 app_main_wnd_activate(APP_MAIN_WND *wnd, const APP_MAIN_PAGE_STATE *state);
// Saves the page shown into out (saved flag 1) and takes the window down.
int32 app_main_wnd_inactivate(APP_MAIN_WND *wnd, APP_MAIN_PAGE_STATE *out);
// -1 for NULL arguments, a refused type or a type without pages; a page that fails to activate
// is freed and the old one stays.
int32 app_main_wnd_page_change(APP_MAIN_WND *wnd, APP_MAIN_PAGE_CHANGE *change);
int32 app_main_wnd_set_category_btn_visible(APP_MAIN_WND *wnd, int32 visible);
WIDGET *app_main_wnd_get_body(APP_MAIN_WND *wnd);
WIDGET *app_main_wnd_get_main_window(APP_MAIN_WND *wnd);
int32 app_main_wnd_get_category_index(APP_MAIN_WND *wnd);
int32 app_main_wnd_get_page_info(APP_MAIN_WND *wnd, int32 *page_type, int32 *page_index);
// The local-videos module's report of unfinished downloads: the badge count of the button.
int32 app_main_wnd_set_unfinished_task_num(void *local_button, int32 count);

// What the about button opens: the about page unless another is set.
typedef int32 (*APP_MAIN_ABOUT_OPENER)(WIDGET *main_window);
void app_main_wnd_set_about_opener(APP_MAIN_ABOUT_OPENER opener);
// The first activation of a run shows the cellular notice; tests start a new run.
void app_main_wnd_reset_run(void);

// The main frame's page callback.
int32 app_main_wnd_main_frame_result(MOVIE_DATA_RESULT *result);

// Painters.
int32 app_main_header_paint(WIDGET *header, CANVAS *canvas, SD_RECT *dirty);
int32 app_main_header_type_paint(WIDGET *header, CANVAS *canvas, SD_RECT *dirty);
int32 app_main_wnd_button_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 app_main_wnd_local_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 app_main_wnd_about_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 app_main_wnd_nav_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
