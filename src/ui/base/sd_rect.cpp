// Rectangle helpers. Every output may alias an input: inputs are read before the output is written.
#include "ui/base/sd_rect.h"

#include <algorithm>

// Stores, moves, scales, combines and tests rectangles held as four integer edges. Inverted edges
// passed to set_rect, and inputs to intersect_rect that lie apart, both end as the all-zero
// rectangle from set_rect_empty. subtract_rect builds on intersect_rect and compares the overlap
// with the source edge by edge. The two scale functions accept a NULL rect and do nothing; the
// other functions need valid pointers.
SD_RECT *eui_set_rect_value(SD_RECT *rect, int32 left, int32 top, int32 right, int32 bottom) {
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
  return rect;
}

SD_RECT *set_rect(SD_RECT *rect, int32 left, int32 top, int32 right, int32 bottom) {
  // Only inverted edges are refused. Zero width or height passes, so (5, 5, 5, 9) is stored as
  // given while (5, 5, 4, 9) becomes all zeros.
  if (bottom < top || right < left) return set_rect_empty(rect);
  return eui_set_rect_value(rect, left, top, right, bottom);
}

SD_RECT *set_rect_empty(SD_RECT *rect) { return eui_set_rect_value(rect, 0, 0, 0, 0); }

SD_RECT *copy_rect(SD_RECT *dst, const SD_RECT *src) {
  *dst = *src;
  return dst;
}

SD_RECT *offset_rect(SD_RECT *rect, int32 dx, int32 dy) {
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return rect;
}

int32 scale_rect(SD_RECT *rect, int32 sx, int32 sy) {
  if (rect == nullptr) return 0;
  rect->left *= sx;
  rect->right *= sx;
  rect->top *= sy;
  rect->bottom *= sy;
  return 0;
}

int32 scale_rect_div(SD_RECT *rect, int32 dx, int32 dy) {
  if (rect == nullptr) return 0;
  // A zero divisor leaves its axis unscaled. Integer division drops the fraction toward zero, so
  // an edge of -7 divided by 2 becomes -3.
  if (dx != 0) {
    rect->left /= dx;
    rect->right /= dx;
  }
  if (dy != 0) {
    rect->top /= dy;
    rect->bottom /= dy;
  }
  return 0;
}

int32 intersect_rect(SD_RECT *dst, const SD_RECT *a, const SD_RECT *b) {
  SD_RECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
               std::min(a->bottom, b->bottom)};
  // Touching edges count as an overlap: spans 0..10 and 10..20 give left = right = 10 and the
  // answer 0, although is_rect_empty calls that result empty.
  if (r.bottom >= r.top && r.right >= r.left) {
    *dst = r;
    return 0;
  }
  set_rect_empty(dst);
  return 1;
}

SD_RECT *union_rect(SD_RECT *dst, const SD_RECT *a, const SD_RECT *b) {
  SD_RECT r = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
               std::max(a->bottom, b->bottom)};
  *dst = r;
  return dst;
}

int32 is_rect_empty(const SD_RECT *rect) {
  return (rect->top >= rect->bottom || rect->left >= rect->right) ? 1 : 0;
}

int32 is_rect_interset(const SD_RECT *a, const SD_RECT *b) {
  return (a->right >= b->left && b->right >= a->left && a->bottom >= b->top && b->bottom >= a->top)
             ? 1
             : 0;
}

int32 point_in_rect(const SD_RECT *rect, const SD_POINT *point) {
  return (point->x >= rect->left && point->x <= rect->right && point->y >= rect->top &&
          point->y <= rect->bottom)
             ? 1
             : 0;
}

// Only a band that spans the whole width or height is cut away; a hole or a corner keeps src.
int32 subtract_rect(SD_RECT *dst, const SD_RECT *src, const SD_RECT *sub) {
  SD_RECT s = *src;
  SD_RECT i;
  intersect_rect(&i, src, sub);
  SD_RECT r = s;
  // The overlap spans the full width. From src (0, 0, 100, 100), a sub of (0, 0, 100, 30) moves
  // r.top to 30; a sub covering all of src gives top = bottom = 100, an empty result.
  if (i.left == s.left && i.right == s.right) {
    if (i.top == s.top) {
      r.top = i.bottom;
      r.bottom = s.bottom;
    } else if (i.bottom == s.bottom) {
      r.top = s.top;
      r.bottom = i.top;
    }
  } else if (i.top == s.top && i.bottom == s.bottom) {
    if (i.left == s.left) {
      r.left = i.right;
      r.right = s.right;
    } else if (i.right == s.right) {
      r.left = s.left;
      r.right = i.left;
    }
  }
  *dst = r;
  return 0;
}
