// The framework's one module record (reached through `_module`), the display scale that turns
// logical points into pixels, and the portable timer tables and animation list that exist but stay idle.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

// Services that other framework modules define are held as opaque pointers here, so this lowest
// framework library names none of their types.
typedef struct tagEUI_MODULE {
  void *window_manager;
  void *event_dispatcher;
  void *event_translator;
  void *screen;
  LIST *animation_manager;
  void *resource_manager;
  void *freetype_service;
  void *custom_data;
  int32 drag_min_distance;
  int32 use_entity_window;
  int32 display_x_scale;
  int32 display_y_scale;
} EUI_MODULE;

typedef struct tagUI_ANIMATION {
  void *widget;
  int32 start_state[5];
  int32 end_state[5];
  int32 duration_ms;
  int32 state;
  int32 alpha;
  int32 word_a;
  int32 word_b;
} UI_ANIMATION;

enum : int32 {
  UI_ANIMATION_MADE = 258,
  UI_ANIMATION_STARTED = 257,
  UI_ANIMATION_MIN_DURATION = 100,
};

extern EUI_MODULE *_module;

EUI_MODULE *create_eui_module(void);
void destroy_eui_module(EUI_MODULE *module);
int32 init_eui_module(EUI_MODULE *module, void *window_manager, void *event_dispatcher,
                      void *event_translator, void *screen);
int32 uninit_eui_module(EUI_MODULE *module);

int32 set_module_custom_data(EUI_MODULE *module, void *data);
int32 set_module_freetype_service(EUI_MODULE *module, void *service);
int32 set_module_use_entity_window(EUI_MODULE *module);
int32 set_module_resource_manager(EUI_MODULE *module, void *manager);
int32 set_module_drag_min_distance(EUI_MODULE *module, int32 distance);
int32 set_module_display_scale(EUI_MODULE *module, int32 x_scale, int32 y_scale);

void *get_module_window_manager(EUI_MODULE *module);
void *get_module_event_dispatcher(EUI_MODULE *module);
void *get_module_event_translator(EUI_MODULE *module);
void *get_module_screen(EUI_MODULE *module);
void *get_module_custom_data(EUI_MODULE *module);
LIST *get_module_animation_manager(EUI_MODULE *module);
void *get_module_freetype_service(EUI_MODULE *module);
int32 get_module_use_entity_window(EUI_MODULE *module);
void *get_module_resource_manager(EUI_MODULE *module);
int32 get_module_drag_min_distance(EUI_MODULE *module);
int32 get_module_display_x_scale(EUI_MODULE *module);
int32 get_module_display_y_scale(EUI_MODULE *module);

// 1 while no module record is up.
int32 get_display_x_scale(void);
int32 get_display_y_scale(void);

int32 eui_init_timer(void);
int32 eui_uninit_timer(void);

UI_ANIMATION *add_ui_animation(void *widget, int32 duration_ms, int32 start_x, int32 start_y,
                               int32 start_width, int32 start_height, int32 start_alpha, int32 end_x,
                               int32 end_y, int32 end_width, int32 end_height, int32 end_alpha);
UI_ANIMATION *set_animation_start(UI_ANIMATION *animation);
