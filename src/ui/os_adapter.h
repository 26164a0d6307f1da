// The operating-system adapter: every call takes the application delegate (the module's custom
// data) first. The host supplies the os_* definitions; the timer interface above them is ours.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

struct tagWIDGET;
struct tagEVENT;

int32 os_post_event(void *delegate, struct tagEVENT *event, int32 size);
int32 os_add_timer(void *delegate, struct tagWIDGET *widget, int32 timer_id, int32 period_ms);
int32 os_remove_timer(void *delegate, struct tagWIDGET *widget, int32 timer_id);
int32 os_remove_widget_timer(void *delegate, struct tagWIDGET *widget);
int32 os_get_screen_button_mode(void *delegate);
int32 os_create_window(void *delegate, int32 a, int32 b, const SD_RECT *rect);
int32 os_destroy_window(void *delegate, int32 handle, int32 second);
int32 os_show_window(void *delegate, int32 handle, int32 second, int32 show);
int32 os_set_window_size(void *delegate, int32 handle, int32 second, const SD_SIZE *size);
int32 os_exit(void *delegate);

// 1 when the framework is not up, else what the adapter answers.
int32 add_timer(struct tagWIDGET *widget, int32 timer_id, int32 period_ms);
int32 remove_timer(struct tagWIDGET *widget, int32 timer_id);
int32 remove_widget_timer(struct tagWIDGET *widget);
