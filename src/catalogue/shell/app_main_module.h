// The catalogue's main-window module as the shell's scheduler reaches it: its parameter block,
// its three sub-states (1 main window, 2 movie detail, 3 in-app browser) and the change between
// them, and the main window's layout table, filled once at start-up for the portrait screen.
#pragma once

#include "catalogue/shell/app_main_pages.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/widgets/browser.h"

enum : int32 {
  APP_MAIN_SUB_STATE_NONE = 0,
  APP_MAIN_SUB_STATE_MAIN = 1,
  APP_MAIN_SUB_STATE_DETAIL = 2,
  APP_MAIN_SUB_STATE_BROWSER = 3,
  APP_MAIN_TITLE_SIZE = 256,
  APP_MAIN_URL_SIZE = 1024,
};

// The detail page's parameter. The title is held inline, so a block kept by the scheduler never
// points into a page that is gone.
typedef struct tagPAGE_MOVIE_DETAIL_PARAM {
  int32 movie_id;
  char title[APP_MAIN_TITLE_SIZE];  // "" for none
  int32 source;
  int32 resources_loaded;
  int32 keep_resources;
  int32 restore;
  int32 tab_index;
  SD_POINT tab_offset;
  SD_POINT play_list_offset;
} PAGE_MOVIE_DETAIL_PARAM;

typedef struct tagBROWSER_PARAM {
  char url[APP_MAIN_URL_SIZE];
  char top_url[APP_MAIN_TITLE_SIZE];
  char title[APP_MAIN_TITLE_SIZE];
  char cn_title[APP_MAIN_TITLE_SIZE];
  BROWSER_LINK_HANDLER handler;
  int32 type;
  int32 flag;
} BROWSER_PARAM;

// The main window's parameter block: the scheduler keeps it and hands its address over; its
// content belongs to the main window.
typedef struct tagAPP_MAIN_PARAM_DATA {
  int32 sub_state;
  int32 previous_sub_state;
  APP_MAIN_PAGE_STATE page_state;
  PAGE_MOVIE_DETAIL_PARAM detail;
  BROWSER_PARAM browser;
} APP_MAIN_PARAM_DATA;

enum : int32 { APP_MAIN_TABLE_ROWS = 256 };

// -1 for a NULL out.
int32 app_main_create(void **out);
int32 app_main_destroy(void *object);
// Activates the block's sub-state (0 is taken as 1 and stored); -1 for NULL arguments.
int32 app_main_activate(void *object, APP_MAIN_PARAM_DATA *param);
// Inactivates the block's sub-state, which saves into the block, and frees its object; -1 for
// sub-state 0.
int32 app_main_inactivate(void *object, APP_MAIN_PARAM_DATA *param);
// new_state 0 goes back; the parameter is a BROWSER_PARAM for 3, a PAGE_MOVIE_DETAIL_PARAM for 2.
// The new sub-state is activated before the old one is left; a failure keeps the old one.
int32 app_main_change_state(void *object, int32 new_state, const void *parameter);
// The object of the current sub-state.
void *app_main_get_current_object(void *object);
// The main window object (meaningful in sub-state 1 only).
void *app_main_get_app_main_wnd(void *object);

// How the module reaches each sub-state's object: its own entries for the main window (1), the
// detail page (2) and the browser (3), each replaceable; an empty entry answers -1.
typedef struct tagAPP_MAIN_SUB_STATE_CALLS {
  int32 (*create)(void **out);
  int32 (*activate)(void *object, APP_MAIN_PARAM_DATA *block);
  int32 (*inactivate)(void *object, APP_MAIN_PARAM_DATA *block);
  int32 (*destroy)(void *object);
} APP_MAIN_SUB_STATE_CALLS;

// The module's own entry of a sub-state; empty outside 1 to 3.
APP_MAIN_SUB_STATE_CALLS app_main_own_sub_state_calls(int32 sub_state);
// NULL restores the module's own entry; -1 for a sub-state outside 1 to 3.
int32 app_main_set_sub_state_calls(int32 sub_state, const APP_MAIN_SUB_STATE_CALLS *calls);

// Fills the table for a 320x480 or 640x960 screen; any other size leaves it zero.
int32 app_main_init_table(const SD_SIZE *portrait_size);
SD_RECT *app_main_get_table(void);
inline const SD_RECT &app_main_row(int32 row) { return app_main_get_table()[row]; }
