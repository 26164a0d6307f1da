// What the framework core's files (widgets, routing, windows, menus, the window manager and the
// start-up) ask of each other and no caller outside the framework uses. The core calls in a
// circle by nature: a widget sends its destroy event, routing checks the widget, a window is
// activated through the manager and the manager activates windows. The lower files reach the
// higher ones through this header instead of including their headers.
#pragma once

#include "platform/sd_types.h"
#include "ui/event/eui_thread.h"

typedef struct tagWIDGET WIDGET;
typedef struct tagWINDOW_MANAGER WINDOW_MANAGER;
typedef struct tagSHORTCUT_MANAGER SHORTCUT_MANAGER;
typedef struct tagMENU_NODE MENU_NODE;
typedef struct tagCANVAS CANVAS;

// Start-up: the screen-sized canvas every widget canvas is clipped from.
CANVAS *get_screen_canvas(void);

// Routing: the thread that started the framework, shortcut tables and handler teardown.
EUI_THREAD_ID eui_main_thread_id(void);
void eui_set_main_thread_id(EUI_THREAD_ID id);
int32 event_id_comparator(void *a, void *b);
SHORTCUT_MANAGER *create_shortcut_manager(void);
int32 destroy_shortcut_manager(SHORTCUT_MANAGER *manager);
int32 disconnect_widget(WIDGET *widget);

// Windows.
int32 set_window_focus_widget(WIDGET *window, WIDGET *widget);
WIDGET *get_window_focus_widget(WIDGET *window);
// The window's thread; the main thread for anything that is no window.
EUI_THREAD_ID get_window_thread_id(WIDGET *window);

// Menus: a window's menu tree closes and goes with it.
int32 destroy_menu_tree(MENU_NODE *node);
int32 menu_hide_body(MENU_NODE *node);

// Window manager: widget identity, capture, the window order and the input targets.
int32 get_new_internal_id(WINDOW_MANAGER *manager);
int32 regist_new_widget(WINDOW_MANAGER *manager, WIDGET *widget);
int32 unregist_old_widget(WINDOW_MANAGER *manager, WIDGET *widget);
int32 test_widget_valid(WINDOW_MANAGER *manager, WIDGET *widget);
int32 test_widget_valid_by_internal_id(WINDOW_MANAGER *manager, int32 internal_id);
int32 set_capture_widget(WINDOW_MANAGER *manager, WIDGET *widget);
WIDGET *get_widget_captured(WINDOW_MANAGER *manager);
int32 insert_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 remove_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 set_current_active_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 set_current_active_not_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 update_under_window(WINDOW_MANAGER *manager, WIDGET *window);
int32 make_window_modal(WINDOW_MANAGER *manager, WIDGET *window);
int32 make_window_unmodal(WINDOW_MANAGER *manager, WIDGET *window);
WIDGET *get_mouse_input_widget(WINDOW_MANAGER *manager, int32 x, int32 y);
WIDGET *get_keyboard_input_window(WINDOW_MANAGER *manager);
