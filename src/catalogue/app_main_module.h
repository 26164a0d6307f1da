// The catalogue's main-window module as the shell's scheduler reaches it, its parameter block and
// the main window's layout table, filled once at start-up for the portrait screen.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

// The main window's parameter block: the scheduler keeps it and hands its address over; its
// content belongs to the main window.
typedef struct tagAPP_MAIN_PARAM_DATA {
  int32 sub_state;  // 1 main window, 2 movie detail, 3 browser
  int32 previous_sub_state;
  struct {
    char url[1024];
    char top_url[256];
    char title[256];
    char cn_title[256];
    void *handler;
    int32 type;
    int32 flag;
  } browser;
} APP_MAIN_PARAM_DATA;

enum : int32 { APP_MAIN_TABLE_ROWS = 256 };

// The module object: no window is shown yet, so activation shows nothing.
int32 app_main_create(void **out);
int32 app_main_destroy(void *object);
int32 app_main_activate(void *object, APP_MAIN_PARAM_DATA *param);
int32 app_main_inactivate(void *object, APP_MAIN_PARAM_DATA *param);

// Fills the table for a 320x480 or 640x960 screen; any other size leaves it zero.
int32 app_main_init_table(const SD_SIZE *portrait_size);
SD_RECT *app_main_get_table(void);
