// Starting and stopping the framework, and the screen record with the one screen-sized canvas
// from which every widget's canvas is clipped.
#pragma once

#include "graphics/pixels/canvas.h"
#include "ui/event/event_router.h"
#include "ui/window/window_manager.h"

// Declares the screen record, the EUI record that holds every service of a running framework, and
// the calls that build, resize and drop them. init_eui creates both records and uninit_eui frees
// both. The size callback is run by update_screen_size_and_button_mode, not by the first sizing
// during the start.
typedef void (*SCREEN_SIZE_CALLBACK)(SD_SIZE *logical_size, int32 button_mode);

typedef struct tagSCREEN {
  int32 width;   // logical points
  int32 height;
  int32 button_mode;
  CANVAS *canvas;
  SCREEN_SIZE_CALLBACK size_callback;
  int32 value;
  WINDOW_MANAGER *window_manager;
  // 0 means no window is open; the sizing and teardown code test this before closing one.
  int32 os_window;
  int32 os_window_second;
} SCREEN;

typedef struct tagEUI {
  EVENT_DISPATCHER *dispatcher;
  EVENT_TRANSLATOR *translator;
  WINDOW_MANAGER *window_manager;
  SCREEN *screen;
  // Untyped here; eui.cpp casts it to FONT_SERVICE.
  void *freetype_service;
  void *custom_data;
} EUI;

EUI *init_eui(void *custom_data, int32 use_entity_window);
int32 uninit_eui(EUI *eui);
int32 set_eui_display_scale(EUI *eui, int32 x_scale, int32 y_scale);
int32 set_eui_use_entity_window(EUI *eui);
int32 set_eui_drag_min_distance(EUI *eui, int32 distance);

SCREEN *create_screen(void);
int32 destroy_screen(SCREEN *screen);
int32 init_screen(SCREEN *screen, int32 value, WINDOW_MANAGER *window_manager);
int32 uninit_screen(SCREEN *screen);
int32 init_screen_size_and_button_mode(SCREEN *screen);
int32 update_screen_size_and_button_mode(SCREEN *screen);
CANVAS *get_screen_canvas_by_screen(SCREEN *screen);
