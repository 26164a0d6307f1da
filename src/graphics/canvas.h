// The drawing surface of widgets, pages and overlays: a bitmap placed at an origin, with flags
// that say whether it may be a blend source and whether it may be drawn on. Canvases are in
// pixels; operations that take logical rectangles multiply them by the display scale.
#pragma once

#include "graphics/bitmap.h"
#include "graphics/texture.h"
#include "ui/base/sd_rect.h"

enum : int32 {
  CANVAS_KIND_MEMORY = 0,
  CANVAS_KIND_FILE = 3,
  CANVAS_FLAG_BLEND_SOURCE = 1,
  CANVAS_FLAG_DRAWABLE = 2,
};

typedef struct tagCANVAS {
  int32 x;
  int32 y;
  SD_BITMAP *bitmap;
  int32 kind;
  int32 flags;
} CANVAS;

CANVAS *create_custom_canvas(const SD_SIZE *size, int32 depth, int32 flags);
int32 destroy_canvas(CANVAS *canvas);
CANVAS *clip_canvas(CANVAS *parent, const SD_RECT *rect, int32 keep_coordinates);
int32 get_canvas_rect(const CANVAS *canvas, SD_RECT *rect);
int32 get_canvas_depth(const CANVAS *canvas);
int32 resize_canvas(CANVAS *canvas, const SD_SIZE *size);
SD_BITMAP *get_canvas_bitmap(const CANVAS *canvas);
int32 get_canvas_size(const CANVAS *canvas, SD_SIZE *size);
int32 is_canvas_empty(const CANVAS *canvas);
int32 fill_canvas(CANVAS *canvas, uint32 color, const SD_RECT *rect);

// The widget's client rectangle comes from the framework above this library, which registers
// the function that answers it.
typedef int32 (*canvas_client_rect_fn)(void *widget, SD_RECT *rect);
void set_canvas_client_rect_fn(canvas_client_rect_fn fn);
int32 rend_texture_to_canvas(void *widget, CANVAS *canvas, TEXTURE *texture);
