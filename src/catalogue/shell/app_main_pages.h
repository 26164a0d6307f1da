// The pages of the main window's body as the window sees them: each page's saved state (its part
// of APP_MAIN_PAGE_STATE, the body it builds in first) and the one table of page calls by page
// type, which the pages fill as they are built.
#pragma once

#include "catalogue/data/movie_data_records.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

enum : int32 {
  APP_MAIN_PAGE_HOME = 0,
  APP_MAIN_PAGE_CATEGORY = 1,
  APP_MAIN_PAGE_CATEGORY_2 = 2,
  APP_MAIN_PAGE_SEARCH = 4,
  APP_MAIN_PAGE_SEARCH_RESULT = 5,
  APP_MAIN_PAGE_HISTORY = 6,
  APP_MAIN_PAGE_TYPES = 7,
  APP_MAIN_CATEGORY_STATES = 6,
  APP_MAIN_KEYWORD_SIZE = 256,
};

typedef struct tagPAGE_HOME_PARAM {
  WIDGET *parent;
  int32 has_state;
  int32 carousel_saved;
  SD_POINT carousel_offset;
  int32 expanded_section;
  int32 carried[2];
} PAGE_HOME_PARAM;

typedef struct tagPAGE_CATEGORY_PARAM {
  WIDGET *parent;
  int32 tab_index;
  int32 view_mode;
  int32 has_state;
  int32 constructed;
  MOVIE_FILTERS filters;
  SD_POINT list_offset;
} PAGE_CATEGORY_PARAM;

typedef struct tagPAGE_SEARCH_PARAM {
  WIDGET *parent;
  char keyword[APP_MAIN_KEYWORD_SIZE];
} PAGE_SEARCH_PARAM;

typedef struct tagPAGE_SEARCH_RESULT_PARAM {
  WIDGET *parent;
  char keyword[APP_MAIN_KEYWORD_SIZE];
  int32 view_mode;
  SD_POINT poster_offset;
  SD_POINT list_offset;
} PAGE_SEARCH_RESULT_PARAM;

typedef struct tagPAGE_HISTORY_PARAM {
  WIDGET *parent;
} PAGE_HISTORY_PARAM;

typedef struct tagAPP_MAIN_PAGE_STATE {
  int32 saved;  // 1 once the main window was left: its page comes back on return
  int32 page_index;
  int32 tab_index;
  int32 page_type;
  PAGE_HOME_PARAM home;
  PAGE_CATEGORY_PARAM category[APP_MAIN_CATEGORY_STATES];
  PAGE_SEARCH_PARAM search;
  PAGE_SEARCH_RESULT_PARAM search_result;
  PAGE_HISTORY_PARAM history;
} APP_MAIN_PAGE_STATE;

typedef struct tagAPP_MAIN_PAGE_CHANGE {
  int32 page_type;
  int32 page_index;
  int32 tab_index;
  APP_MAIN_PAGE_STATE state;
} APP_MAIN_PAGE_CHANGE;

// A page's life cycle; the state is the page's own part of APP_MAIN_PAGE_STATE.
typedef struct tagAPP_MAIN_PAGE_CALLS {
  int32 (*create)(void **out);
  int32 (*activate)(void *page, void *state);
  int32 (*inactivate)(void *page, void *state_out);
  int32 (*destroy)(void *page);
} APP_MAIN_PAGE_CALLS;

// NULL empties the type's entry; -1 for type 3 or a type outside 0 to 6. A page change to a type
// without an entry answers -1.
int32 app_main_set_page_calls(int32 page_type, const APP_MAIN_PAGE_CALLS *calls);
const APP_MAIN_PAGE_CALLS *app_main_get_page_calls(int32 page_type);

// Enters the catalogue's own pages into the table; the module does it when it is made.
int32 app_main_register_pages(void);

// The page's own part of the state: the home state, the category state of the page index, ...;
// NULL for a refused type or a category index outside 0 to 5.
void *app_main_page_state_part(APP_MAIN_PAGE_STATE *state, int32 page_type, int32 page_index);
