// The records every text layer shares: the reference-counted text environment and the drawing
// hint (clip, mask, mask rect, mask mode).
#pragma once

#include "graphics/pixels/drawing.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

struct tagITextPainter;
struct tagQV_FONT;

typedef struct tagQV_TEXTENV {
  int32 painter_kind;
  struct tagITextPainter *painter;
  int32 bkn_mode;
  uint32 bkn_color;
  uint32 text_color;
  struct tagQV_FONT *font;
  int32 alignment;
  int32 char_spacing;
  int32 line_gap;
  int32 cur_x;
  int32 cur_y;
  int32 ref_count;
  int32 margin;
  int32 shadow;
  int8 shadow_dx;
  int8 shadow_dy;
  uint32 shadow_color;
  int32 effect;
  uint32 effect_color;
} QV_TEXTENV;

enum : int32 { TEXT_EFFECT_NONE = 0, TEXT_EFFECT_GLOW = 1, TEXT_EFFECT_BORDER = 2 };

typedef struct tagQV_GRAPHIC_HINT {
  SD_RECT *clip;
  SD_MASK *mask;
  SD_RECT *mask_rect;
  int32 mask_mode;
} QV_GRAPHIC_HINT;

enum : int32 {
  TEXT_ALIGN_CENTER = 0x01,
  TEXT_ALIGN_RIGHT = 0x02,
  TEXT_ALIGN_TOP = 0x04,
  TEXT_ALIGN_BOTTOM = 0x08,
  TEXT_ALIGN_ELLIPSIS_A = 0x40,
  TEXT_ALIGN_ELLIPSIS = 0x80,
};
