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
};
