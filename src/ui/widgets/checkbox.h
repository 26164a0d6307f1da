// The check box: a small drawn box with a tick and its face text to the right; every click
// toggles the value.
#pragma once

#include "ui/view/widget.h"

typedef struct tagCHECKBOX {
  WIDGET widget;
  int32 value;
  char *face;
} CHECKBOX;

WIDGET *create_checkbox(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                        const char *face);
int32 checkbox_set_value(WIDGET *checkbox, int32 value);
int32 checkbox_get_value(WIDGET *checkbox);
// The face bytes without a terminator; 1 for a NULL buffer or no face.
int32 checkbox_get_face(WIDGET *checkbox, char *buffer);
int32 checkbox_render(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
