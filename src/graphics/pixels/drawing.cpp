// Drawing records and pixel-level lines, rectangles and fills.
#include "graphics/pixels/drawing.h"

#include <algorithm>
#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/text/sd_encoding.h"

// Small heap records for drawing (pens, brushes, fonts, masks) and the routines that turn them
// into bitmap pixels. Records start out zeroed, so the creators set just the fields that differ
// from zero, and each goes back through its own destroy call. Lines and rectangles convert the pen
// or brush color once for the target bitmap, then send each pixel through _put, which drops
// whatever falls outside. graphic_fill_bitmap takes another path: it clips its rectangle first and
// writes rows directly into the pixel memory.
template <typename T>
static T *_alloc_record(void) {
  void *p = nullptr;
  if (sd_calloc(sizeof(T), &p) != 0) return nullptr;
  return static_cast<T *>(p);
}

SD_PEN *create_pen(int32 color, int32 width, int32 style) {
  SD_PEN *pen = _alloc_record<SD_PEN>();
  if (pen == nullptr) return nullptr;
  pen->color = color;
  pen->style = style;
  pen->width = width;
  return pen;
}

int32 destroy_pen(SD_PEN *pen) {
  if (pen != nullptr) sd_free(pen);
  return 0;
}

// The -1 for a null pen has the same bits as 0xFFFFFFFF, so a caller cannot tell it from an opaque
// white pen.
int32 get_pen_color(const SD_PEN *pen) { return pen ? pen->color : -1; }
int32 get_pen_width(const SD_PEN *pen) { return pen ? pen->width : -1; }
int32 get_pen_style(const SD_PEN *pen) { return pen ? pen->style : -1; }

SD_PEN *set_pen_color(SD_PEN *pen, int32 color) {
  if (pen != nullptr) pen->color = color;
  return pen;
}

SD_BRUSH *create_brush(int32 color, int32 style, int32 hatch) {
  SD_BRUSH *brush = _alloc_record<SD_BRUSH>();
  if (brush == nullptr) return nullptr;
  brush->color = color;
  brush->style = style;
  brush->hatch = hatch;
  return brush;
}

// Answers 1 even for null, while the other destroy calls here answer 0.
int32 destroy_brush(SD_BRUSH *brush) {
  if (brush != nullptr) sd_free(brush);
  return 1;
}

int32 get_brush_color(const SD_BRUSH *brush) { return brush ? brush->color : -1; }

SD_BRUSH *set_brush_color(SD_BRUSH *brush, int32 color) {
  if (brush != nullptr) brush->color = color;
  return brush;
}

// Stores the face name twice, as UTF-16 units and as the GBK bytes given. A null face counts as an
// empty name and leaves both zeroed.
SD_LOGFONT *create_logfont(int32 height, int32 bold, const char *face) {
  SD_LOGFONT *font = _alloc_record<SD_LOGFONT>();
  if (font == nullptr) return nullptr;
  font->height = height;
  font->weight = bold ? 700 : 400;
  font->glyph_cache = 1;
  font->engine_setting = 0;
  font->lcd_glyph = 1;
  font->reserved = 0;
  const uint8 *in = reinterpret_cast<const uint8 *>(face ? face : "");
  int32 units = 0;
  size_t bytes = 0;
  bool gbk_full = false;
  while (*in != 0) {
    // Bytes below 0x80 stand alone; any other byte leads a pair. The test for in[1] == 0 keeps a
    // lead byte at the very end from carrying the scan past the terminator.
    size_t len = *in < 0x80 ? 1 : 2;
    uint16 unit = *in;
    if (len == 2 && (in[1] == 0 || sd_gbk_2_unicode_char(in, &unit) != 0)) {
      destroy_logfont(font);
      return nullptr;
    }
    // Units past the 32nd are dropped but the loop goes on, so a bad character late in a long name
    // still makes the call fail.
    if (units < LOGFONT_FACE_UNITS) font->face_name[units++] = char16_t(unit);
    // Once one character does not fit, nothing later is stored. With 30 bytes held, a pair is
    // refused (32 < 32 fails); without gbk_full a following single byte would still fit and the
    // name would lose a character from its middle.
    if (!gbk_full && bytes + len < size_t(LOGFONT_GBK_BYTES)) {
      std::memcpy(font->face_name_gbk + bytes, in, len);
      bytes += len;
    } else {
      gbk_full = true;
    }
    in += len;
  }
  return font;
}

int32 destroy_logfont(SD_LOGFONT *logfont) {
  if (logfont != nullptr) sd_free(logfont);
  return 0;
}

// A byte copy is a full clone because the record holds no pointers.
SD_LOGFONT *clone_logfont(const SD_LOGFONT *logfont) {
  if (logfont == nullptr) return nullptr;
  SD_LOGFONT *copy = _alloc_record<SD_LOGFONT>();
  if (copy != nullptr) std::memcpy(copy, logfont, sizeof(SD_LOGFONT));
  return copy;
}

int32 get_logfont_width(const SD_LOGFONT *logfont) { return logfont ? logfont->height : -1; }

SD_MASK *create_mask(void) { return _alloc_record<SD_MASK>(); }

// Bytes are freed only when own is 1. Views from clip_mask have own 0, and so does a fresh
// create_mask record until someone sets it.
int32 destroy_mask(SD_MASK *mask) {
  if (mask == nullptr) return 0;
  if (mask->own == 1 && mask->bytes != nullptr) sd_free(mask->bytes);
  sd_free(mask);
  return 0;
}

int32 get_mask_width(const SD_MASK *mask) { return mask ? mask->width : -1; }
int32 get_mask_height(const SD_MASK *mask) { return mask ? mask->height : -1; }
uint8 *get_mask_buffer(const SD_MASK *mask) { return mask ? mask->bytes : nullptr; }

int32 get_mask_pitch(const SD_MASK *mask) {
  if (mask == nullptr) return -1;
  return mask->pitch > 0 ? mask->pitch : mask->width;
}

// Makes a view into the parent's bytes rather than a copy, so the parent must outlive it and
// writes through one show in the other. A rectangle reaching outside the mask is refused, not
// trimmed.
SD_MASK *clip_mask(SD_MASK *mask, const SD_RECT *rect) {
  if (mask == nullptr || mask->bytes == nullptr || rect == nullptr || is_rect_empty(rect)) {
    return nullptr;
  }
  if (rect->left < 0 || rect->top < 0 || rect->right > mask->width || rect->bottom > mask->height) {
    return nullptr;
  }
  SD_MASK *view = create_mask();
  if (view == nullptr) return nullptr;
  int32 pitch = get_mask_pitch(mask);
  view->width = rect->right - rect->left;
  view->height = rect->bottom - rect->top;
  // With a pitch of 100, a rectangle at left 10, top 3 starts at byte 310. For a view of a view
  // the pitch is still that of the first parent, so the sum holds there too.
  view->bytes = mask->bytes + rect->left + int64(rect->top) * pitch;
  view->own = 0;
  // Counts the view's own pixels, 100 for 20 by 5, not the longer span those rows cover in the
  // parent's memory.
  view->byte_count = view->width * view->height;
  view->pitch = pitch;
  return view;
}

// Takes 64-bit coordinates so that callers can add lengths to int32 positions without wrapping
// before the bounds test.
static void _put(SD_BITMAP *bitmap, int64 x, int64 y, uint32 word) {
  if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return;
  set_bitmap_pixel_color(bitmap, int32(x), int32(y), word);
}

// Bresenham on a one-pixel line; the end point is not drawn.
static void _draw_slanted(SD_BITMAP *bitmap, bool dash, uint32 word, int64 x1, int64 y1, int64 x2,
                          int64 y2) {
  int64 dx = x2 > x1 ? x2 - x1 : x1 - x2;
  int64 dy = y2 > y1 ? y2 - y1 : y1 - y2;
  int64 sx = x2 > x1 ? 1 : -1;
  int64 sy = y2 > y1 ? 1 : -1;
  int64 x = x1, y = y1;
  // Steps along the longer axis and moves on the other when err reaches zero. From (0,0) to (4,2)
  // err starts at 0 and the pixels are (0,0), (1,1), (2,1), (3,2); a dashed pen keeps the first
  // and third. Exact diagonals take the other branch.
  if (dx > dy) {
    int64 err = 2 * dy - dx;
    for (int64 k = 0; k < dx; ++k) {
      if (!dash || k % 2 == 0) _put(bitmap, x, y, word);
      if (err >= 0 && dy != 0) {
        y += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
      x += sx;
    }
  } else {
    int64 err = 2 * dx - dy;
    for (int64 k = 0; k < dy; ++k) {
      if (!dash || k % 2 == 0) _put(bitmap, x, y, word);
      if (err >= 0 && dx != 0) {
        x += sx;
        err -= 2 * dy;
      }
      err += 2 * dx;
      y += sy;
    }
  }
}

int32 graphic_draw_line(SD_BITMAP *bitmap, const SD_PEN *pen, int32 x1, int32 y1, int32 x2, int32 y2) {
  if (bitmap == nullptr || pen == nullptr) return -1;
  uint32 word = convert_color_to_bitmap_color(bitmap, uint32(pen->color));
  bool dash = pen->style == PEN_STYLE_DASH;
  // Slanted lines leave before pen->width is looked at, so they are one pixel thick whatever the
  // width, even zero.
  if (x1 != x2 && y1 != y2) {
    _draw_slanted(bitmap, dash, word, x1, y1, x2, y2);
    return 0;
  }
  if (pen->width <= 0 || (x1 == x2 && y1 == y2)) return 0;
  bool horizontal = y1 == y2;
  int64 from = horizontal ? x1 : y1;
  int64 to = horizontal ? x2 : y2;
  // Walking from the first point keeps the dash phase tied to it: 10 to 5 gives 10, 9, 8, 7, 6,
  // and dashed 10, 8, 6.
  int64 step = to > from ? 1 : -1;
  int64 count = to > from ? to - from : from - to;
  // The run across the line is cut to the bitmap; pixels outside it are skipped anyway.
  int64 across = horizontal ? y1 : x1;
  int64 limit = horizontal ? bitmap->height : bitmap->width;
  int64 run_from = std::max<int64>(across, 0);
  // Thickness grows down or to the right of the given coordinate, not around it: y 10 with width 3
  // covers rows 10, 11 and 12.
  int64 run_to = std::min<int64>(across + pen->width, limit);
  for (int64 k = 0; k < count; ++k) {
    if (dash && k % 2 != 0) continue;
    int64 along = from + k * step;
    for (int64 r = run_from; r < run_to; ++r) {
      if (horizontal) {
        _put(bitmap, along, r, word);
      } else {
        _put(bitmap, r, along, word);
      }
    }
  }
  return 0;
}

int32 graphic_draw_rectangle(SD_BITMAP *bitmap, const SD_BRUSH *brush, const SD_PEN *pen, int32 x,
                             int32 y, int32 width, int32 height) {
  if (bitmap == nullptr || pen == nullptr || width < 0 || height < 0) return -1;
  // A pen whose doubled width reaches either side is handed to graphic_draw_line with two opposite
  // corners: width 2 does so on a 4 by 20 rectangle, but not on 5 by 20.
  if (2 * int64(pen->width) >= width || 2 * int64(pen->width) >= height) {
    return graphic_draw_line(bitmap, pen, x, y, int32(int64(x) + width), int32(int64(y) + height));
  }
  uint32 word = convert_color_to_bitmap_color(bitmap, uint32(pen->color));
  bool dash = pen->style == PEN_STYLE_DASH;
  int64 n = std::max(width, height);
  // One counter draws all four sides clockwise, each from its own starting corner, so dashes begin
  // afresh on each side. The outline is one pixel thick whatever the pen width.
  for (int64 i = 0; i < n; ++i) {
    if (dash && i % 2 != 0) continue;
    if (i < width) {
      _put(bitmap, x + i, y, word);
      _put(bitmap, int64(x) + width - 1 - i, int64(y) + height - 1, word);
    }
    if (i < height) {
      _put(bitmap, x, int64(y) + height - 1 - i, word);
      _put(bitmap, int64(x) + width - 1, y + i, word);
    }
  }
  // The fill stays inside the outline, so gaps of a dashed outline keep the old pixels. Limits are
  // clipped before looping: x -5 with width 20 fills columns 0 to 13.
  if (brush != nullptr) {
    uint32 fill = convert_color_to_bitmap_color(bitmap, uint32(brush->color));
    int64 left = std::max<int64>(int64(x) + 1, 0);
    int64 right = std::min<int64>(int64(x) + width - 1, bitmap->width);
    int64 top = std::max<int64>(int64(y) + 1, 0);
    int64 bottom = std::min<int64>(int64(y) + height - 1, bitmap->height);
    for (int64 r = top; r < bottom; ++r) {
      for (int64 c = left; c < right; ++c) _put(bitmap, c, r, fill);
    }
  }
  return 0;
}

int32 graphic_fill_bitmap(SD_BITMAP *bitmap, uint32 color, const SD_RECT *rect) {
  if (bitmap == nullptr) return 0;
  SD_RECT r;
  if (rect != nullptr) r = *rect; else get_bitmap_rect(bitmap, &r);
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, bitmap->width);
  r.bottom = std::min(r.bottom, bitmap->height);
  // Only a range turned inside out by clipping fails. On a bitmap 100 wide, columns 120 to 150
  // become 120 to 100 and give -1, while 100 to 150 become an empty range and give 0.
  if (r.right < r.left || r.bottom < r.top) return -1;
  if (bitmap->pixels == nullptr) return 0;
  int32 w = r.right - r.left;
  uint8 b0 = uint8(color);
  // A color of four equal bytes, such as 0 or 0xFFFFFFFF, can be set with one memset per row. The
  // color is written as given, without the conversion that lines and rectangles apply.
  bool bytes_equal = (color >> 8 & 0xFF) == b0 && (color >> 16 & 0xFF) == b0 && (color >> 24) == b0;
  for (int32 y = r.top; y < r.bottom; ++y) {
    uint8 *row = bitmap->pixels + int64(y) * bitmap->pitch + int64(r.left) * 4;
    if (bytes_equal) {
      std::memset(row, b0, size_t(w) * 4);
    } else {
      for (int32 x = 0; x < w; ++x) std::memcpy(row + int64(x) * 4, &color, 4);
    }
  }
  return 0;
}
