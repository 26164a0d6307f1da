// The plain functions through which the edit reaches its native text control. Every wrapper
// ignores a NULL view or out-parameter; the handler wrappers answer 1 for a view of the wrong kind.
// The kinds and the handler type are shared with the edit widget.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

enum : int32 {
  EDIT_SECURE_ATTRIBUTES = 0x10E,  // any of these bits: secure entry
  EDIT_KIND_PLAIN = 0,
  EDIT_KIND_SECURE = 2,
  EDIT_OUTLINE_COLOUR = static_cast<int32>(0xFF8D91A6u),
};

typedef int32 (*EDIT_HANDLER)(WIDGET *edit);

void *create_edit_view(WIDGET *edit, void *parent_view, const SD_RECT *rect, int32 visible, int32 attributes,
                       int32 multiline, int32 kind, void *app_delegate);
int32 edit_view_set_enable(void *view, int32 flag);
int32 edit_view_set_visible(void *view, int32 flag);
int32 edit_view_set_content(void *view, const char *text);
int32 edit_view_get_content(void *view, char *buffer, int32 length);
int32 edit_set_show_keyboard(void *view, int32 flag);
int32 ios_edit_set_keyboard_return_type(void *view, int32 type);
int32 ios_set_edit_begin_handler(void *view, EDIT_HANDLER handler);
int32 ios_set_edit_return_handler(void *view, EDIT_HANDLER handler);
