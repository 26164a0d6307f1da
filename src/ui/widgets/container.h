// The container: the framework's scrolling surface. Children created under it put their views
// into its scroll view; the content is the union of its client rect and its children.
#pragma once

#include "ui/view/container_view.h"
#include "ui/view/widget.h"

enum : int32 {
  CONTAINER_SCROLLBAR_WIDTH = 8,
  WIDGET_TYPE_NEVER_MADE = 275,
};

WIDGET *create_container(int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes, int32 visible);
int32 construct_container(CONTAINER *container, int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes,
                          int32 visible);
int32 final_init_container(WIDGET *widget, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes);
int32 set_container_rect(WIDGET *container, const SD_RECT *rect);
int32 get_container_size(WIDGET *container, SD_SIZE *size);
int32 get_container_visible_rect(WIDGET *container, SD_RECT *rect);
int32 get_container_content_offset(WIDGET *container, SD_POINT *point);
int32 set_container_content_offset(WIDGET *container, const SD_POINT *point, int32 animated);
int32 set_container_bounces(WIDGET *container, int32 flag);
int32 set_container_always_bounce_vertical(WIDGET *container, int32 flag);
int32 set_container_scrollbar_enable(WIDGET *container, int32 flag);
int32 set_container_vertical_scrollbar_visible(WIDGET *container, int32 flag);
int32 set_container_horizon_scrollbar_visible(WIDGET *container, int32 flag);
int32 set_container_show_scrollbar_on_drag(WIDGET *container, int32 flag);
int32 get_container_scrollbar_width(WIDGET *container);
int32 set_container_proc_did_scroll(WIDGET *container, CONTAINER_PROC proc);
int32 set_container_proc_will_begin_decelerating(WIDGET *container, CONTAINER_PROC proc);
int32 set_container_proc_did_end_decelerating(WIDGET *container, CONTAINER_PROC proc);
int32 set_container_proc_did_end_scrolling_animation(WIDGET *container, CONTAINER_PROC proc);
int32 set_container_proc_will_begin_draging(WIDGET *container, CONTAINER_PROC proc);
int32 set_container_proc_did_end_draging(WIDGET *container, CONTAINER_DRAG_PROC proc);
int32 set_container_offset_handler(WIDGET *container, CONTAINER_PROC proc);
// Makes the view follow the keyboard: the edited field's top goes to the top while it shows.
int32 container_register_keyboard_notify(WIDGET *container);
