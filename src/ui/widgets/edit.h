// The edit widget: its text lives in a native text control (a single-line field or a multi-line
// view); the widget draws the white box under it and keeps the begin and return handlers there.
#pragma once

#include "ui/view/edit_view.h"
#include "ui/view/widget.h"

typedef struct tagEDIT {
  WIDGET widget;
  int32 reserved[5];
  char *buffer;  // owned; not filled on this platform
} EDIT;

// NULL without the application delegate or memory.
WIDGET *create_edit(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes, const char *text);
WIDGET *create_multiline_edit(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                              const char *text);
int32 construct_edit(EDIT *edit, int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes);
int32 edit_render(WIDGET *edit, CANVAS *canvas, SD_RECT *rect);
int32 edit_set_content(WIDGET *edit, const char *text);
// At most length bytes of the text and a terminator (the buffer holds length + 1), never half a
// character.
int32 edit_get_content(WIDGET *edit, char *buffer, int32 length);
// Nonzero low byte: the edit takes the keyboard; zero: it gives it up.
int32 edit_set_auto_show_keyborad(WIDGET *edit, int32 flag);
// Single-line only: 1-10 as they are, anything else the default key (0).
int32 edit_set_keyborad_return_type(WIDGET *edit, int32 type);
// Single-line only: called as editing begins and at every change while editing.
int32 edit_set_begin_handler(WIDGET *edit, EDIT_HANDLER handler);
int32 edit_set_return_handler(WIDGET *edit, EDIT_HANDLER handler);
