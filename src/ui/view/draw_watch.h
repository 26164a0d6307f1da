// A test seam told of every resource look-up by path (with what it found, NULL for nothing) and of
// each widget before its painter runs. The product never sets one.
#pragma once

#include "platform/sd_types.h"

typedef struct tagUI_RESOURCE UI_RESOURCE;
typedef struct tagWIDGET WIDGET;

typedef struct tagUI_DRAW_WATCH {
  void *context;
  void (*lookup)(void *context, const char *const *names, int32 count, UI_RESOURCE *found);
  void (*render)(void *context, WIDGET *widget);
} UI_DRAW_WATCH;

void set_ui_draw_watch(const UI_DRAW_WATCH *watch);
const UI_DRAW_WATCH *ui_draw_watch(void);
