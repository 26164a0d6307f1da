// The static text: a background, an optional sunken border and one line of text that scrolls as
// a marquee while it is wider than the widget and the widget has had the focus.
#pragma once

#include "ui/view/widget.h"

enum : int32 {
  TEXT_ATTR_NO_BACKGROUND = 0x10,
  TEXT_ATTR_SUNKEN = 0x20,
  TEXT_MARQUEE_TIMER = 0xBF0002,
  TEXT_MARQUEE_PERIOD_MS = 250,
};

typedef struct tagTEXT {
  WIDGET widget;
  char *content;
  int32 marquee_offset;  // byte offset where drawing starts; always on a character start
  int32 alignment;
  int32 marquee_off;
} TEXT;

WIDGET *create_text(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                    const char *text);
int32 text_set_content(WIDGET *text, const char *content);
// Copies min(length, content length) bytes without a terminator.
int32 text_get_content(WIDGET *text, char *buffer, int32 length);
int32 text_get_content_leng(WIDGET *text);
int32 text_set_align(WIDGET *text, int32 alignment);
int32 text_render(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
