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
