// Windows: top-level widgets listed by the window manager, which can be active, modal or a
// tooltip, keep a focus widget, close and navigate by shortcuts, and remember their thread.
#pragma once

#include "ui/view/widget.h"

typedef struct tagWINDOW {
  WIDGET widget;
  int32 active;
  int32 can_activate;
  int32 closed;
  EUI_THREAD_ID thread_id;
  int32 opacity;
  int32 own_buffer;  // video windows only
  SD_RECT video_rect;
  WIDGET *focus_widget;
  void *menu;
  WIDGET *tooltip;
  WIDGET *owner;
  int32 modal;
} WINDOW;

// The window record behind a widget, NULL unless a window constructor made it.
WINDOW *eui_as_window(WIDGET *widget);

WIDGET *create_window(int32 id, const SD_RECT *rect, int32 visible, int32 attributes);
// The two halves of a window constructor, around the making of its native view: the zeroed
// record constructed, then the canvas check, listing, handlers, shortcuts and showing (NULL, the
// window destroyed, without canvas).
WIDGET *_window_construct(int32 id, const SD_RECT *rect, int32 visible, int32 attributes);
WIDGET *_window_complete(WIDGET *window, int32 visible);
int32 destroy_window(WIDGET *window);
int32 show_window_ex(WIDGET *window, int32 show, int32 activate);
int32 show_window(WIDGET *window, int32 show);
int32 set_window_visible(WIDGET *window, int32 visible);
int32 close_window_ex(WIDGET *window, int32 send);
int32 close_window(WIDGET *window);
int32 close_window_tooltip(WIDGET *window);
int32 show_modal_window(WIDGET *window, int32 ignored);
int32 show_modal_window_ex(WIDGET *window);
int32 show_tooltip_window(WIDGET *tooltip, WIDGET *owner);
int32 set_window_active(WIDGET *window, int32 active);
int32 bring_window_to_front(WIDGET *window);
int32 window_on_tabnavigate(WIDGET *window, int32 id, void *param, int32 *stop);
int32 window_on_stabnavigate(WIDGET *window, int32 id, void *param, int32 *stop);
int32 tab_navigate_window(WIDGET *window, WIDGET *from, int32 backward, int32 descend);
int32 window_on_paint(WIDGET *window, int32 id, void *param, int32 *stop);
int32 window_on_active(WIDGET *window, int32 id, void *param, int32 *stop);
int32 set_window_zorder(WIDGET *window, int32 z);
int32 get_window_zorder(WIDGET *window);
WIDGET *get_window_owner(WIDGET *window);
void *get_window_menu(WIDGET *window);
WIDGET *get_window_tooltip(WIDGET *window);
int32 get_window_rect(WIDGET *window, SD_RECT *rect);
int32 can_window_active(WIDGET *window);
int32 is_window_enable(WIDGET *window);
int32 set_window_enable(WIDGET *window, int32 enable);
int32 set_window_render_handler(WIDGET *window, WIDGET_RENDER_HANDLER handler);
int32 set_window_layered(WIDGET *window, int32 ignored, int32 opacity);
int32 invalidate_window(WIDGET *window, const SD_RECT *holder);
int32 hide_window_menu(WIDGET *window);
int32 is_window_active(WIDGET *window);
int32 is_window_closed(WIDGET *window);
