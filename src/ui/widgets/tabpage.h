// The tab page: pages of a title (in a titles row the caller makes) and a body (in the tab page),
// one current page shown, titles laid out to keep the current one in view.
#pragma once

#include "platform/mem/sd_list.h"
#include "ui/view/widget.h"

enum : int32 {
  TABPAGE_CENTRAL = 0x10,
  TABPAGE_FULL_BODY = 0x20,
  TABPAGE_ANIMATED = 0x80,
  TABPAGE_VERTICAL = 0x100,
  TABPAGE_TITLE_ID = 0x11500001,
  TABPAGE_BODY_ID = 0x11500002,
  EVENT_TAB_TITLE_CLICK = 0x1000081,
};

typedef struct tagTABPAGE_PAGE {
  WIDGET *title;
  WIDGET *body;
  void *slide_from_right;  // animation handles; no animation manager exists here, so NULL
  void *slide_from_left;
  char *text;
} TABPAGE_PAGE;

typedef struct tagTABPAGE {
  WIDGET widget;
  WIDGET *titles_row;
  WIDGET *left_arrow;
  WIDGET *right_arrow;
  CANVAS *separator;
  LIST pages;  // TABPAGE_PAGE *, in creation order
  int32 title_position;  // 0 row on top, 1 at the bottom
  int32 flags;
  SD_LOGFONT *title_font;
  TABPAGE_PAGE *current;
  // What the titles row had before the tab page took it, given back when the tab page goes.
  WIDGET_RENDER_HANDLER row_render;
  int32 row_internal_id;
} TABPAGE;

WIDGET *create_tabpage_with_titles(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible,
                                   int32 attributes, WIDGET *titles_row);
// The new page's body; NULL for a NULL tab page, a vertical tab page without a size, or no memory.
WIDGET *tabpage_create_new_page(WIDGET *tabpage, const char *title, const SD_SIZE *size);
int32 tabpage_set_item_visible(WIDGET *tabpage, int32 index);
int32 tabpage_get_visible_body_index(WIDGET *tabpage);
