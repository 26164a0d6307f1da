// Named rows of the main window's layout table (app_main_get_table), for the pages and the shell.
#pragma once

enum : int {
  APP_MAIN_ROW_WINDOW = 0,
  APP_MAIN_ROW_HEADER = 1,
  APP_MAIN_ROW_LOGO = 2,
  APP_MAIN_ROW_HEAD_BAR = 3,
  APP_MAIN_ROW_HOME_LOGO = 4,
  APP_MAIN_ROW_ABOUT_BUTTON = 5,
  APP_MAIN_ROW_NAV_BAR = 6,
  APP_MAIN_ROW_NAV_BUTTON_1 = 7,  // tab indexes 1 to 4: rows 7 to 10
  APP_MAIN_ROW_BODY = 24,
  APP_MAIN_ROW_LOADING_IMAGE = 25,
  APP_MAIN_ROW_BOTTOM_BAR = 26,
  APP_MAIN_ROW_HOME_BUTTON = 27,  // home, channel, local videos, search, history: rows 27 to 31
  APP_MAIN_ROW_LOCAL_BADGE = 34,
  // The movie detail page (rows 181 to 220). The window is under the status bar; the head, return
  // button, loading image and body are relative to the window; the poster, tabs, markers, tab page
  // and the credits to the body; cell parts to their cell; the pay badge to the poster.
  APP_MAIN_ROW_DETAIL_WINDOW = 181,
  APP_MAIN_ROW_DETAIL_HEAD = 182,
  APP_MAIN_ROW_DETAIL_RETURN = 183,
  APP_MAIN_ROW_DETAIL_LOADING = 184,
  APP_MAIN_ROW_DETAIL_BODY = 185,
  APP_MAIN_ROW_DETAIL_POSTER = 186,
  APP_MAIN_ROW_DETAIL_PAY_BADGE = 187,
  APP_MAIN_ROW_DETAIL_TAB_FIRST = 188,     // play, download, comments, introduction: rows 188 to 191
  APP_MAIN_ROW_DETAIL_MARKER_FIRST = 192,  // under the tab of the same order: rows 192 to 195
  APP_MAIN_ROW_DETAIL_TAB_PAGE = 196,
  APP_MAIN_ROW_DETAIL_RATING = 197,
  APP_MAIN_ROW_DETAIL_STARS = 198,
  APP_MAIN_ROW_DETAIL_SCORE = 199,
  APP_MAIN_ROW_DETAIL_CREDIT_FIRST = 200,  // artists, director, year, tags: rows 200 to 203
  APP_MAIN_ROW_DETAIL_EPISODE_CELL = 204,
  APP_MAIN_ROW_DETAIL_EPISODE_POSTER = 205,
  APP_MAIN_ROW_DETAIL_EPISODE_LOOKED = 206,
  APP_MAIN_ROW_DETAIL_EPISODE_TITLE = 207,
  APP_MAIN_ROW_DETAIL_EPISODE_UNDOWNLOAD = 208,
  APP_MAIN_ROW_DETAIL_TEXT_CELL = 209,
  APP_MAIN_ROW_DETAIL_TEXT_DATE = 210,
  APP_MAIN_ROW_DETAIL_TEXT_INTRO = 211,
  APP_MAIN_ROW_DETAIL_TEXT_UNDOWNLOAD = 212,
  APP_MAIN_ROW_DETAIL_COMMENT_CELL = 213,
  APP_MAIN_ROW_DETAIL_COMMENT_TITLE = 214,
  APP_MAIN_ROW_DETAIL_COMMENT_AUTHOR = 215,
  APP_MAIN_ROW_DETAIL_COMMENT_STARS = 216,
  APP_MAIN_ROW_DETAIL_COMMENT_CONTENT = 217,
  APP_MAIN_ROW_DETAIL_COMMENT_NO_TITLE = 218,  // the no-title layout's cell; its width bounds the content
  APP_MAIN_ROW_DETAIL_NO_COMMENT = 219,
  APP_MAIN_ROW_DETAIL_COMMENT_LOADING = 220,
  // The common message windows: 280x180 inside the top 320x320, whole in portrait and over the
  // landscape player alike. Child rows are relative to the window.
  APP_MAIN_ROW_MSG_WND_FIRST = 240,
  APP_MAIN_ROW_MSG_WND_SECOND = 241,
  APP_MAIN_ROW_MSG_WND_TITLE = 242,
  APP_MAIN_ROW_MSG_WND_TEXT = 243,
  APP_MAIN_ROW_MSG_WND_ONE_BUTTON = 244,     // first button of a one-, two- and three-button window
  APP_MAIN_ROW_MSG_WND_TWO_BUTTONS = 245,
  APP_MAIN_ROW_MSG_WND_THREE_BUTTONS = 246,
  APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_2 = 247,  // second and third buttons of the network-problem window
  APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_3 = 248,
};
