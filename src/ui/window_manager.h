// The registry of top-level windows and of widget identity: windows in z-order, the active
// window, the capture widget, the modal stack, and the internal ids every widget carries.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/mem/sd_set.h"
#include "ui/eui_thread.h"
#include "ui/widget.h"

typedef struct tagWINDOW_MANAGER {
  WIDGET *active_window;
  WIDGET *capture_widget;
  LIST zorder_list;  // ascending z-order; the tail is the front-most window
  LIST modal_stack;  // the tail is the top modal window
  EUI_MUTEX *mutex;
  int32 id_counter;
  SET live_ids;
} WINDOW_MANAGER;

WINDOW_MANAGER *create_window_manager(void);
int32 destroy_window_manager(WINDOW_MANAGER *manager);
int32 init_window_manager(WINDOW_MANAGER *manager);
int32 uninit_window_manager(WINDOW_MANAGER *manager);
int32 insert_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 remove_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 set_current_active_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 set_current_active_not_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 update_under_window(WINDOW_MANAGER *manager, WIDGET *window);
WIDGET *get_mouse_input_widget(WINDOW_MANAGER *manager, int32 x, int32 y);
WIDGET *get_keyboard_input_window(WINDOW_MANAGER *manager);
int32 set_capture_widget(WINDOW_MANAGER *manager, WIDGET *widget);
WIDGET *get_widget_captured(WINDOW_MANAGER *manager);
int32 get_new_internal_id(WINDOW_MANAGER *manager);
int32 regist_new_widget(WINDOW_MANAGER *manager, WIDGET *widget);
int32 unregist_old_widget(WINDOW_MANAGER *manager, WIDGET *widget);
int32 test_widget_valid(WINDOW_MANAGER *manager, WIDGET *widget);
int32 test_widget_valid_by_internal_id(WINDOW_MANAGER *manager, int32 internal_id);
int32 make_window_modal(WINDOW_MANAGER *manager, WIDGET *window);
int32 make_window_unmodal(WINDOW_MANAGER *manager, WIDGET *window);
int32 bring_modal_windows_to_front(WINDOW_MANAGER *manager);
int32 widget_comparator(void *a, void *b);

// The module's manager, NULL while the framework is down.
WINDOW_MANAGER *eui_window_manager(void);
