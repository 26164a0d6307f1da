// The plain functions through which the widget core reaches native views. A view is an opaque
// handle; every wrapper ignores a NULL view. The host supplies the definitions.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

struct tagWIDGET;

int32 init_top_level_win_queue(void);
int32 uninit_top_level_win_queue(void);
void *create_widget_view(struct tagWIDGET *widget, void *parent_view, const SD_RECT *rect,
                         int32 visible, int32 attributes);
int32 destroy_widget_view(void *view);
int32 get_widget_view_size(void *view, SD_SIZE *size);
int32 set_widget_view_size(void *view, const SD_SIZE *size);
int32 get_widget_view_pos(void *view, SD_POINT *point);
int32 set_widget_view_pos(void *view, const SD_POINT *point);
int32 get_widget_view_rect(void *view, SD_RECT *rect);
int32 set_widget_view_rect(void *view, const SD_RECT *rect);
int32 set_widget_view_enable(void *view, int32 enable);
int32 get_widget_view_enable(void *view);
int32 set_widget_view_visible(void *view, int32 visible);
int32 get_widget_view_visible(void *view);
int32 set_widget_view_attribute(void *view, int32 attributes);
int32 invalidate_widget_view(void *view, const SD_RECT *rect);
int32 bring_window_view_to_front(void *view, void *delegate);
int32 set_window_view_layered(void *view, int32 alpha);
int32 set_window_view_active(void *view, void *delegate);
int32 animation_to_widget(void *view, void *target_view, int32 mode, float seconds);
void *animation_to_postion(void *view, int32 mode, float seconds, int32 back);
