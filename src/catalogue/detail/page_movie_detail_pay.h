// The detail page's pay check: a film with a pay type asks the member account state for a login
// (opening the login window when logged out), then the catalogue's pay information for the
// member, and runs the held action only when the film may be played.
#pragma once

#include "catalogue/data/movie_data_records.h"
#include "catalogue/detail/page_movie_detail.h"
#include "catalogue/detail/page_movie_detail_internal.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  MOVIE_DETAIL_PAY_NEEDED = 1,  // the pay information's pay type that asks for payment
  MOVIE_DETAIL_PAY_WND_ID = 730,
  MOVIE_DETAIL_PAY_CHECK_WND_ID = 731,
  MOVIE_DETAIL_PAY_INFO_ID = 1,
  MOVIE_DETAIL_PAY_CANCEL_ID = 2,  // its value 1 drops the action
  MOVIE_DETAIL_PAY_DONE_ID = 3,    // its value 0 asks again
  MOVIE_DETAIL_LOGIN_PROGRESS_ID = 740,
  MOVIE_DETAIL_PAY_INFO_MAX = 255,
};

// One held action. The action data is owned: a PLAYER_PARAM for a play.
typedef struct tagMOVIE_DETAIL_PAY_REQUEST {
  int32 action;
  void *action_data;
  WIDGET *widget;  // the tapped widget
  int32 widget_id;  // its internal id: the request's identity towards the data client and listener
  WIDGET *head;
  WIDGET *progress;  // the login progress, NULL when not shown
  WIDGET *window;
  WIDGET *pay_check_wnd;
  PAGE_MOVIE_DETAIL *page;
  // The two views' internal ids: either may go with the page's windows before the request.
  int32 progress_id;
  int32 pay_check_id;
} MOVIE_DETAIL_PAY_REQUEST;

// A held action tapped on the widget, its data zeroed (data_size bytes); NULL when out of memory.
MOVIE_DETAIL_PAY_REQUEST *_page_movie_detail_make_pay_request(PAGE_MOVIE_DETAIL *page, WIDGET *widget, int32 action,
                                                             uint32 data_size);
// A held play of {1, 0, movie, episode, 0} tapped on the widget; NULL when out of memory.
MOVIE_DETAIL_PAY_REQUEST *_page_movie_detail_make_play_request(PAGE_MOVIE_DETAIL *page, WIDGET *widget,
                                                              int32 movie_id, int32 episode_index);
// Frees the request with its action data, its progress widget and its pay-check window.
void _page_movie_detail_free_pay_request(MOVIE_DETAIL_PAY_REQUEST *request);

// 0 while the check is under way (the request is then the check's); nonzero and the caller
// frees the request otherwise.
int32 _page_movie_detail_get_pay_info(WIDGET *widget, MOVIE_DETAIL_PAY_REQUEST *request, int32 movie_id);

// Runs the action now, or through the pay check when the page's film has a pay type; the
// request is always taken.
int32 _page_movie_detail_run_or_check(MOVIE_DETAIL_PAY_REQUEST *request);

// The login listener; the word is its MOVIE_DATA_REQUEST for the pay information.
void _page_movie_detail_user_callback(void *user, void *data);
int32 _page_movie_detail_get_pay_info_callback(MOVIE_DATA_RESULT *result);
// The pay window with the pay information's text (cut to 255 bytes at a character start).
int32 _page_movie_detail_get_pay_info_need_pay_wnd(MOVIE_DETAIL_PAY_REQUEST *request, const char *info);

// The poster's tap (its data is the page): plays the last watched episode, else episode 0 of a
// series or -1 for a single film, through the pay check when the film has a pay type.
int32 page_movie_detail_poster_click(WIDGET *poster, int32 event_id, void *param, int32 *handled);
// A play cell's events (its data is a MOVIE_DETAIL_EPISODE_ITEM): only a click plays its episode;
// every event is left to the list too, so that drags scroll it.
int32 page_movie_detail_play_item_click(WIDGET *cell, int32 event_id, void *param, int32 *handled);
// The play, comments and introduction tab buttons (data MOVIE_DETAIL_TAB_TITLE): each shows its
// tab, except that play on a film of fewer than 2 episodes plays it at once (episode -1).
int32 page_movie_detail_tab_click(WIDGET *button, int32 event_id, void *param, int32 *handled);
