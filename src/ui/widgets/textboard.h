// The text board: a container whose one child, the board, keeps a long UTF-8 text as runs laid
// out line by line in the container's width and sizes the content to the text's height.
#pragma once

#include "graphics/text/qv_text.h"
#include "platform/mem/sd_list.h"
#include "ui/view/widget.h"

enum : int32 { BOARD_SCROLLBAR_WIDTH = 8 };

typedef struct tagBOARD_RUN {
  SD_LOGFONT *logfont;
  QV_FONT *font;
  QV_TEXTENV *env;  // one reference held
  int32 values[3];
  int32 line_end;  // 1: the next run starts on a new line
  SD_RECT rect;  // board coordinates
  char *text;
} BOARD_RUN;

typedef struct tagBOARD {
  WIDGET widget;
  LIST *runs;  // BOARD_RUN *, in display order
} BOARD;

// One part of a measured run: where it is drawn, where its text starts and the length of the
// line break that ends it.
typedef struct tagBOARD_PART {
  int32 present;
  SD_RECT rect;
  int32 start;
  int32 break_length;
} BOARD_PART;

typedef struct tagBOARD_PARTS {
  BOARD_PART head;
  BOARD_PART block;
  BOARD_PART tail;
} BOARD_PARTS;

WIDGET *create_board(int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes, int32 visible);
// Returns the container.
WIDGET *create_textboard(int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes, int32 visible);
// 0; -1 for bad arguments or a text board without a board; the layout's status when it stops
// early (1025 no memory for a text, -1 for a run), keeping the runs laid out so far.
int32 set_textboard_content(WIDGET *textboard, const char *text, QV_TEXTENV *env);
int32 set_textboard_vertical_scrollbar_visible(WIDGET *textboard, int32 flag);
int32 set_textboard_horizon_scrollbar_visible(WIDGET *textboard, int32 flag);
int32 set_textboard_always_bounce_vertical(WIDGET *textboard, int32 flag);

// 0, or 1025 when a line could not be measured.
int32 _calc_multi_line_text_rect(QV_TEXTENV *env, const char *text, const SD_RECT *area, const SD_RECT *previous,
                                 BOARD_PARTS *parts);
int32 _calc_board(WIDGET *board);
