// The plain functions through which the container reaches its native scroll view. Every wrapper
// ignores a NULL view or out-parameter.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

struct tagWIDGET;

void *create_container_view(struct tagWIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible,
                            int32 attributes);
int32 set_container_view_size(void *view, const SD_SIZE *size, int32 reserved1, int32 reserved2);
int32 get_container_view_size(void *view, SD_SIZE *size);
int32 get_container_view_offset(void *view, SD_POINT *point);
int32 set_container_view_offset(void *view, const SD_POINT *point, int32 animated);
int32 set_container_view_bounces(void *view, int32 flag);
int32 set_container_view_always_bounce_vertical(void *view, int32 flag);
int32 set_container_view_scrollbar_enable(void *view, int32 flag);
int32 ios_container_register_keyboard_notify(void *view);
