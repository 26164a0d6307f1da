// The registry of top-level windows and of widget identity: windows in z-order, the active
// window, the capture widget, the modal stack, and the internal ids every widget carries. The
// framework's own calls on it are private (ui/ui_internal.h).
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/mem/sd_set.h"
#include "ui/event/eui_thread.h"
#include "ui/view/widget.h"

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
int32 bring_modal_windows_to_front(WINDOW_MANAGER *manager);
