// The plain functions through which the container reaches its native scroll view. Every wrapper
// ignores a NULL view or out-parameter. The container's record is here, as the scroll view calls its
// procedures.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

typedef int32 (*CONTAINER_PROC)(WIDGET *container);
typedef int32 (*CONTAINER_DRAG_PROC)(WIDGET *container, int32 will_decelerate);

typedef struct tagCONTAINER {
  WIDGET widget;
  SD_RECT content;
  int32 overflow_x;
  int32 overflow_y;
  WIDGET *vertical_bar;  // no scroll-bar widget is made here
  WIDGET *horizontal_bar;
  int32 vertical_bar_visible;
  int32 horizontal_bar_visible;
  int32 show_bar_on_drag;
  int32 settings[4];
  int32 reserved[2];
  CONTAINER_PROC did_scroll;
  CONTAINER_PROC will_begin_decelerating;
  CONTAINER_PROC did_end_decelerating;
  CONTAINER_PROC did_end_scrolling_animation;
  CONTAINER_PROC will_begin_dragging;
  CONTAINER_DRAG_PROC did_end_dragging;
  CONTAINER_PROC offset_handler;
} CONTAINER;

void *create_container_view(WIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible,
                            int32 attributes);
int32 set_container_view_size(void *view, const SD_SIZE *size, int32 reserved1, int32 reserved2);
int32 get_container_view_size(void *view, SD_SIZE *size);
int32 get_container_view_offset(void *view, SD_POINT *point);
int32 set_container_view_offset(void *view, const SD_POINT *point, int32 animated);
int32 set_container_view_bounces(void *view, int32 flag);
int32 set_container_view_always_bounce_vertical(void *view, int32 flag);
int32 set_container_view_scrollbar_enable(void *view, int32 flag);
int32 ios_container_register_keyboard_notify(void *view);
