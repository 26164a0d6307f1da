// The menu tree a window may keep: nodes whose open bodies are popup windows showing their
// children. Nothing in the product makes a menu. A window hides and frees its tree through the
// framework's private calls (ui_internal.h), which destroy the body windows.
#pragma once

#include "platform/mem/sd_list.h"
#include "ui/view/widget.h"

typedef struct tagMENU_NODE {
  WIDGET *item;
  char *text;
  CANVAS *canvas;
  WIDGET *body;  // the popup window showing the children; NULL while closed
  LIST children;  // MENU_NODE *
  struct tagMENU_NODE *further;
  int32 open;
  void *buffer;
  int32 owns_canvas;
} MENU_NODE;

WIDGET *get_hit_test_menu_body(MENU_NODE *node, int32 x, int32 y);
WIDGET *get_menu_active_window(MENU_NODE *node);
