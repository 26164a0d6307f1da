// Pens, brushes, logical fonts, 8-bit masks and the bitmap-level line, rectangle and fill drawing
// behind the canvas calls. Coordinates here are bitmap pixels.
#pragma once

#include <cstddef>

#include "graphics/pixels/bitmap.h"
#include "platform/sd_types.h"

enum : int32 {
  PEN_STYLE_SOLID = 257,
  PEN_STYLE_DASH = 258,
};

typedef struct tagSD_PEN {
  int32 color;  // 0xAARRGGBB
  int32 style;
  int32 width;
} SD_PEN;

typedef struct tagSD_BRUSH {
  int32 color;
  int32 style;
  int32 hatch;
} SD_BRUSH;

enum : int32 { LOGFONT_FACE_UNITS = 32, LOGFONT_GBK_BYTES = 32 };

// Fields up to the UTF-16 face name follow Win32 LOGFONTW; the text library copies all 140 bytes.
typedef struct tagSD_LOGFONT {
  int32 height;
  int32 width;
  int32 escapement;
  int32 orientation;
  int32 weight;
  uint8 italic;
  uint8 underline;
  uint8 strike_out;
  uint8 char_set;
  uint8 out_precision;
  uint8 clip_precision;
  uint8 quality;
  uint8 pitch_and_family;
  char16_t face_name[LOGFONT_FACE_UNITS];  // terminated only when shorter than 32 units
  char face_name_gbk[LOGFONT_GBK_BYTES];
  int32 glyph_cache;
  int32 engine_setting;
  int32 lcd_glyph;
  int32 reserved;
} SD_LOGFONT;

static_assert(sizeof(SD_LOGFONT) == 140);
static_assert(offsetof(SD_LOGFONT, face_name) == 28);
static_assert(offsetof(SD_LOGFONT, face_name_gbk) == 92);
static_assert(offsetof(SD_LOGFONT, glyph_cache) == 124);

// A view made by clip_mask keeps its parent's row length in pitch; every reader steps rows by it.
typedef struct tagSD_MASK {
  int32 width;
  int32 height;
  uint8 *bytes;
  int32 own;
  int32 byte_count;
  int32 pitch;
} SD_MASK;

SD_PEN *create_pen(int32 color, int32 width, int32 style);
int32 destroy_pen(SD_PEN *pen);
int32 get_pen_color(const SD_PEN *pen);
int32 get_pen_width(const SD_PEN *pen);
int32 get_pen_style(const SD_PEN *pen);
SD_PEN *set_pen_color(SD_PEN *pen, int32 color);

SD_BRUSH *create_brush(int32 color, int32 style, int32 hatch);
int32 destroy_brush(SD_BRUSH *brush);
int32 get_brush_color(const SD_BRUSH *brush);
SD_BRUSH *set_brush_color(SD_BRUSH *brush, int32 color);

int32 destroy_logfont(SD_LOGFONT *logfont);
// face is GBK; NULL when it does not convert. The UTF-16 name holds up to 32 units; the GBK bytes
// are cut at a whole character so that a terminator always fits.
SD_LOGFONT *create_logfont(int32 height, int32 bold, const char *face);
SD_LOGFONT *clone_logfont(const SD_LOGFONT *logfont);
int32 get_logfont_width(const SD_LOGFONT *logfont);

SD_MASK *create_mask(void);
int32 destroy_mask(SD_MASK *mask);
int32 get_mask_width(const SD_MASK *mask);
int32 get_mask_height(const SD_MASK *mask);
uint8 *get_mask_buffer(const SD_MASK *mask);
SD_MASK *clip_mask(SD_MASK *mask, const SD_RECT *rect);
// Row length of a mask's bytes: the recorded pitch, or the width for a mask that has none.
int32 get_mask_pitch(const SD_MASK *mask);

int32 graphic_draw_line(SD_BITMAP *bitmap, const SD_PEN *pen, int32 x1, int32 y1, int32 x2, int32 y2);
int32 graphic_draw_rectangle(SD_BITMAP *bitmap, const SD_BRUSH *brush, const SD_PEN *pen, int32 x,
                             int32 y, int32 width, int32 height);
int32 graphic_fill_bitmap(SD_BITMAP *bitmap, uint32 color, const SD_RECT *rect);
