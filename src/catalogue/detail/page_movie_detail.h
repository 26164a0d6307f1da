// The movie detail page (the main window's sub-state 2): its object, the accessors its actions
// use, and the actions that need no lists: playing, the save title, the page's own message
// window, the network listener and the delayed return.
#pragma once

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_poster.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_records.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  PAGE_MOVIE_DETAIL_MAIN_MODULE = 2,
  PAGE_MOVIE_DETAIL_LOCAL_MODULE = 4,
  PAGE_MOVIE_DETAIL_RETURN_TIMER = 7001,
  PAGE_MOVIE_DETAIL_RETURN_MS = 1000,
  PAGE_MOVIE_DETAIL_SAVE_TITLE_SIZE = 512,  // the save flow's title field: 511 bytes and a terminator
  PAGE_MOVIE_DETAIL_NET_NONE = 0,
  PAGE_MOVIE_DETAIL_NET_CELLULAR = 2,
};

enum : int32 { MOVIE_DETAIL_TABS = 4 };

typedef struct tagPAGE_MOVIE_DETAIL {
  WIDGET *window;
  WIDGET *head;
  WIDGET *body;
  WIDGET *msg_wnd;       // at most one; its destruction clears this slot
  int32 network_down;    // 1 while the network status is 0
  int32 logining;        // a login window opened for a pay check is still under way
  WIDGET *loading;
  int32 source;
  int32 movie_id;
  char *title;
  MOVIE_INFO *movie_info;
  APP_MAIN_POSTER *poster_queue;
  CANVAS *poster;
  WIDGET *poster_widget;
  WIDGET *tab_page;
  WIDGET *tabs[MOVIE_DETAIL_TABS];  // the tab buttons, whose painters follow the shown tab
  WIDGET *play_list;
  APP_MAIN_POSTER *play_queue;
  WIDGET *download_list;
  APP_MAIN_POSTER *download_queue;
  WIDGET *comment_loading;
  WIDGET *no_comment;
  WIDGET *comment_list;
  void *text_env;
  int32 last_vod_episode;  // -1 when none
  PAGE_MOVIE_DETAIL_PARAM param;
  // What the tabs are built of: the markers under the tab buttons, the tab page's titles row (kept
  // hidden: the buttons above are the titles the user sees) and the four pages.
  WIDGET *markers[MOVIE_DETAIL_TABS];
  WIDGET *titles_row;
  WIDGET *tab_bodies[MOVIE_DETAIL_TABS];
  WIDGET *intro_board;
  int32 network_registered;
} PAGE_MOVIE_DETAIL;

// An episode cell's data, freed with the cell together with its texts, canvas and path.
typedef struct tagMOVIE_DETAIL_EPISODE_ITEM {
  int32 movie_id;
  int32 episode_index;
  int32 start_index;  // the episode list's first index
  int32 pay_type;
  int32 downloaded;  // download cells: the local-videos list holds the episode
  int32 text_mode;   // 1 when the list has no poster queue
  char *title;       // poster mode: the episode's title; text mode: its short intro
  char *date;        // text mode
  CANVAS *poster;
  char *poster_path;
  PAGE_MOVIE_DETAIL *page;
} MOVIE_DETAIL_EPISODE_ITEM;

enum : int32 {
  MOVIE_DETAIL_TAB_PLAY = 0,
  MOVIE_DETAIL_TAB_DOWNLOAD = 1,
  MOVIE_DETAIL_TAB_COMMENTS = 2,
  MOVIE_DETAIL_TAB_INTRO = 3,
};

// A comment cell's data, freed with the cell.
typedef struct tagMOVIE_DETAIL_COMMENT_ITEM {
  int32 row;
  int32 no_title;      // the short untitled layout
  int32 extra_height;  // points the content needs beyond the content rectangle
  const char *text_env;  // the font name of the page's text environment
  MOVIE_COMMENT_CONTENT content;
} MOVIE_DETAIL_COMMENT_ITEM;

// A tab button's data, freed with the button.
typedef struct tagMOVIE_DETAIL_TAB_TITLE {
  PAGE_MOVIE_DETAIL *page;
  int32 index;
} MOVIE_DETAIL_TAB_TITLE;

// Zeroed, last watched episode -1; 1624 for a NULL out.
int32 page_movie_detail_create(PAGE_MOVIE_DETAIL **out);
int32 page_movie_detail_destroy(PAGE_MOVIE_DETAIL *page);

CANVAS *page_movie_detail_get_poster(PAGE_MOVIE_DETAIL *page);
MOVIE_INFO *page_movie_detail_get_movie_info(PAGE_MOVIE_DETAIL *page);
const char *page_movie_detail_get_movie_title(PAGE_MOVIE_DETAIL *page);
WIDGET *page_movie_detail_get_tabpage(PAGE_MOVIE_DETAIL *page);
WIDGET *page_movie_detail_get_window(PAGE_MOVIE_DETAIL *page);
WIDGET *page_movie_detail_get_head_widget(PAGE_MOVIE_DETAIL *page);
void page_movie_detail_set_msg_wnd(PAGE_MOVIE_DETAIL *page, WIDGET *window);
WIDGET *page_movie_detail_get_msg_wnd(PAGE_MOVIE_DETAIL *page);
int32 page_movie_detail_get_last_vod_episode(PAGE_MOVIE_DETAIL *page);  // -1 for NULL
int32 page_movie_detail_is_logining(PAGE_MOVIE_DETAIL *page);           // 0 for NULL
void page_movie_detail_set_is_logining(PAGE_MOVIE_DETAIL *page, int32 logining);

// Switches the scheduler to the player (module 3) from the main window, returning to it, with
// {source, 0, movie id, episode index, fourth}; the switch's answer.
int32 _page_movie_detail_play_movie(int32 source, int32 movie_id, int32 episode_index, int32 fourth);

// Opens the local videos (module 4) from the main window, returning to it.
int32 _page_movie_detail_open_local(void);

// The save flow's title: the film's title, or for an episode the film's title, two spaces and the
// episode's; cut to size - 1 bytes at a character start. Answers the bytes written.
int32 _page_movie_detail_make_save_title(char *out, int32 size, const char *film, const char *episode);

// The page's message window: the page keeps one, a new one replacing it; a NULL page shows it
// unkept. 1 for a title or text of 256 bytes or more.
int32 _page_movie_detail_show_msg_wnd(const char *title, const char *text, PAGE_MOVIE_DETAIL *page);

// The network listener; the record's word is the page.
int32 _page_movie_detail_network_event_handler(SYSTEM_EVENT_PARAM *param);

// The return button's tap (its data is the page): the main window goes back a second later.
int32 page_movie_detail_return_btn_click(WIDGET *button, int32 event_id, void *param, int32 *handled);

// Shows a tab of the page's tab page and repaints the tab buttons; 1624 without a tab page or for
// an index outside 0 to 3.
int32 page_movie_detail_show_tab(PAGE_MOVIE_DETAIL *page, int32 index);

enum : int32 {
  MOVIE_DETAIL_TAB_BUTTON_FIRST = 200,
  MOVIE_DETAIL_MARKER_FIRST = 300,
  MOVIE_DETAIL_TAB_ATTRIBUTES = 258,
  MOVIE_DETAIL_PLAY_LIST_ID = 400,
  MOVIE_DETAIL_DOWNLOAD_LIST_ID = 401,
  MOVIE_DETAIL_COMMENT_LIST_ID = 402,
  MOVIE_DETAIL_NO_COMMENT_ID = 403,
  MOVIE_DETAIL_INTRO_BOARD_ID = 404,
  MOVIE_DETAIL_POSTER_ID = 405,
  MOVIE_DETAIL_TEXT_DISPLAY = 2,  // display_type of a series shown as text cells
  MOVIE_DETAIL_ROWS_BEFORE_TOP = 6,  // rows around the top row that get their posters at rest
  MOVIE_DETAIL_ROWS_AFTER_TOP = 29,
};

// The page's bundle file, its resource group and its text environment's font.
extern const char PAGE_MOVIE_DETAIL_RESOURCE_FILE[];
extern const char PAGE_MOVIE_DETAIL_GROUP[];
extern const char PAGE_MOVIE_DETAIL_TEXT_ENV[];

// Builds the page and asks for the film's detail; the request's answer. 1624 without page,
// parameter or movie id; 1025 when a widget cannot be made.
int32 page_movie_detail_activate(PAGE_MOVIE_DETAIL *page, const PAGE_MOVIE_DETAIL_PARAM *param);
// Saves the shown tab and offsets into the parameter (when given) and tears the page down; the
// object is zeroed (last watched -1) and may be activated again. 1624 without page.
int32 page_movie_detail_inactivate(PAGE_MOVIE_DETAIL *page, PAGE_MOVIE_DETAIL_PARAM *param);

// The data client's answers: nonzero for a page whose asking widget is gone.
int32 _page_movie_detail_get_detail_callback(MOVIE_DATA_RESULT *result);
int32 _page_movie_detail_get_episode_list_callback(MOVIE_DATA_RESULT *result);
int32 _page_movie_detail_get_comments_callback(MOVIE_DATA_RESULT *result);

// The tab shown, or -1 before the tabs exist.
int32 page_movie_detail_shown_tab(PAGE_MOVIE_DETAIL *page);

// An animated image of the bundle ("image/..." below the resource folder) in the parent.
WIDGET *page_movie_detail_make_gif(WIDGET *parent, const SD_RECT *rect, const char *file, int32 transparent);

// The sub-state 2 entry of the main-window module.
int32 page_movie_detail_sub_state_create(void **out);
int32 page_movie_detail_sub_state_activate(void *object, APP_MAIN_PARAM_DATA *block);
int32 page_movie_detail_sub_state_inactivate(void *object, APP_MAIN_PARAM_DATA *block);
int32 page_movie_detail_sub_state_destroy(void *object);
