// The push button: a widget that draws its face text centred; clicks come from the widget
// core's default click road.
#pragma once

#include "ui/view/widget.h"

typedef struct tagBUTTON {
  WIDGET widget;
  char *face;
} BUTTON;

WIDGET *create_button(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                      const char *face);
// Copies at most size - 1 bytes of the face, cut at a character start, and a terminator ("" when
// there is no face); 1 for a NULL buffer, size 0 or a dead button.
int32 button_get_face(WIDGET *button, char *buffer, int32 size);
int32 button_render(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
