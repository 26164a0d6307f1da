// Rectangles, points and sizes shared by the framework and the drawing side. A rectangle is empty
// when top >= bottom or left >= right; hit tests include all four edges.
#pragma once

#include "platform/sd_types.h"

typedef struct tagSD_RECT {
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
} SD_RECT;

typedef struct tagSD_POINT {
  int32 x;
  int32 y;
} SD_POINT;

// x is the width, y the height.
typedef struct tagSD_SIZE {
  int32 x;
  int32 y;
} SD_SIZE;

SD_RECT *eui_set_rect_value(SD_RECT *rect, int32 left, int32 top, int32 right, int32 bottom);
SD_RECT *set_rect(SD_RECT *rect, int32 left, int32 top, int32 right, int32 bottom);
SD_RECT *set_rect_empty(SD_RECT *rect);
SD_RECT *copy_rect(SD_RECT *dst, const SD_RECT *src);
SD_RECT *offset_rect(SD_RECT *rect, int32 dx, int32 dy);
int32 scale_rect(SD_RECT *rect, int32 sx, int32 sy);
int32 scale_rect_div(SD_RECT *rect, int32 dx, int32 dy);
int32 intersect_rect(SD_RECT *dst, const SD_RECT *a, const SD_RECT *b);
SD_RECT *union_rect(SD_RECT *dst, const SD_RECT *a, const SD_RECT *b);
int32 is_rect_empty(const SD_RECT *rect);
int32 is_rect_interset(const SD_RECT *a, const SD_RECT *b);
int32 point_in_rect(const SD_RECT *rect, const SD_POINT *point);
int32 subtract_rect(SD_RECT *dst, const SD_RECT *src, const SD_RECT *sub);
