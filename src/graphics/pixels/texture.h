// Stretchable pictures for backgrounds and frames: 3, 5 or 9 parts, from one image whose parts
// are separated by opaque magenta split lines, or from one file per part.
#pragma once

#include "graphics/pixels/bitmap.h"

enum : int32 {
  TEXTURE_STYLE_H3 = 1,
  TEXTURE_STYLE_V3 = 2,
  TEXTURE_STYLE_H5 = 3,
  TEXTURE_STYLE_V5 = 4,
  TEXTURE_STYLE_9 = 5,
};

typedef int32 TEXTURE_STYLE;

enum : uint32 { TEXTURE_SPLIT_COLOR = 0xFFFF00FFu };

typedef struct tagTEXTURE {
  int32 per_part;    // 1: one file per part; 0: one image with split lines
  int32 blend_mode;  // 7 when created; 8 clears the target first
  int32 style;
  SD_BITMAP *parts[9];
  int32 parts_side;
  int32 x_split[4];
  int32 y_split[4];
} TEXTURE;

TEXTURE *create_texture(const char *path, TEXTURE_STYLE style);
TEXTURE *create_texture_from_bitmap(SD_BITMAP *bitmap, TEXTURE_STYLE style);
TEXTURE *create_texture_ex(TEXTURE_STYLE style);
int32 texture_add_grid_from_file(TEXTURE *texture, const char *path, int32 index);
int32 destroy_texture(TEXTURE *texture);
int32 get_texture_size(const TEXTURE *texture);
int32 rend_texture_to_bitmap(SD_BITMAP *dst, TEXTURE *texture, const SD_RECT *rect);
