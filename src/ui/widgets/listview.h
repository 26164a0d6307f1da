// The list view: a grid of cells on a container. It places its cell widgets itself (a table,
// or in the main style a wrapping grid of one row or column) and tells each cell with 1056
// whether it lies within two screen heights of the visible area, so that only those keep native
// views; scrolling at rest posts 1057 to the list.
#pragma once

#include "platform/mem/sd_crosslink.h"
#include "ui/widgets/container.h"

enum : int32 {
  LISTVIEWEX_STYLE_DEFAULT = 0,
  LISTVIEWEX_STYLE_MAIN = 1,
  LISTVIEWEX_ADD_TOP = 2,
  LISTVIEWEX_ADD_BOTTOM = 3,
};

// Writes the rect (only its size counts) the widget wants in the show style.
typedef void (*LISTVIEWEX_RECT_CALC)(WIDGET *widget, SD_RECT *rect, int32 show_style);

typedef struct tagLISTVIEWEX_CELL {
  WIDGET *widget;
  SD_RECT rect;  // in the list's content coordinates
  LISTVIEWEX_RECT_CALC rect_calc;
  int32 on_screen;  // the last state told to the widget
} LISTVIEWEX_CELL;

typedef struct tagLISTVIEWEX {
  CONTAINER container;
  int32 row_on_top;
  int32 reserved1[5];
  int32 columns;
  int32 rows;
  int32 reserved2;
  int32 top_margin;
  int32 bottom_margin;
  int32 left_margin;
  int32 right_margin;
  uint32 colours[4];
  int32 setting;
  int32 reserved3;
  int32 main_row;
  int32 main_column;
  int32 show_style;
  int32 settings[2];
  CROSSLINK *grid;
} LISTVIEWEX;

WIDGET *create_listviewex(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                          int32 rows, int32 columns);
CROSSLINK_NODE *listviewex_add_row(WIDGET *list, int32 where);
int32 listviewex_add_row_cell_ex(WIDGET *list, CROSSLINK_NODE *row, WIDGET *widget, int32 column,
                                 LISTVIEWEX_RECT_CALC rect_calc);
int32 listviewex_add_cell_finish_func(WIDGET *list);
int32 listviewex_add_row_cell(WIDGET *list, CROSSLINK_NODE *row, WIDGET *widget, int32 column,
                              LISTVIEWEX_RECT_CALC rect_calc);
int32 listviewex_delele_row(WIDGET *list, int32 row);
WIDGET *listviewex_get_cell(WIDGET *list, int32 row, int32 column);
int32 listviewex_get_row_num(WIDGET *list);
int32 listviewex_get_col_num(WIDGET *list);
int32 listviewex_set_top_margin(WIDGET *list, int32 points);
int32 listviewex_set_bottom_margin(WIDGET *list, int32 points);
int32 listviewex_set_left_margin(WIDGET *list, int32 points);
int32 listviewex_set_right_margin(WIDGET *list, int32 points);
int32 listviewex_set_main_attr(WIDGET *list, int32 main_row, int32 main_column);
int32 listviewex_set_show_style(WIDGET *list, int32 style);
int32 listviewex_get_row_on_top_of_screen(WIDGET *list);
int32 listviewex_set_row_on_top_of_screen(WIDGET *list, int32 row);
int32 listviewex_on_show_style_change(WIDGET *list);
int32 listviewex_is_widget_on_screen(WIDGET *list, WIDGET *widget);
int32 listviewex_use_scrollbar(WIDGET *list);
int32 listviewex_cancel_scrollbar(WIDGET *list);
int32 listviewex_set_offset(WIDGET *list, const SD_POINT *point, int32 animated);
int32 listviewex_get_offset(WIDGET *list, SD_POINT *point);
int32 listviewex_set_always_bounce_vertical(WIDGET *list, int32 flag);
