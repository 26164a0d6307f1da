// The drawing surface of widgets, pages and overlays: a bitmap placed at an origin, with flags
// that say whether it may be a blend source and whether it may be drawn on. Canvases are in
// pixels; operations that take logical rectangles multiply them by the display scale.
#pragma once

#include "graphics/pixels/bitmap.h"
#include "graphics/pixels/blend.h"
#include "graphics/pixels/drawing.h"
#include "graphics/text/text_env.h"
#include "graphics/pixels/texture.h"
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

// `unused` is not read; NULL when the file does not load.
CANVAS *create_canvas_from_file(const char *path, int32 unused, int32 flags);
// A new canvas of the same kind and flags at origin (0, 0) holding a stretched copy.
CANVAS *stretch_canvas(CANVAS *canvas, int32 width, int32 height);

// Blends and fills: rectangles in logical points (NULL: the whole canvas or bitmap). The two
// request rectangles are laid over each other by their top-left corners; the picture is never
// scaled. 0 success, 1 when a canvas lacks its bitmap or the needed flag, else the bitmap
// layer's result.
int32 blend_canvas(CANVAS *dst, CANVAS *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                   int32 alpha, int32 mode);
int32 blend_canvas_ex(CANVAS *dst, CANVAS *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                      int32 alpha, int32 mode, int32 write_alpha, const SD_BLEND_MASK *mask);
int32 blend_bitmap_to_canvas(CANVAS *dst, SD_BITMAP *src, const SD_RECT *dst_rect,
                             const SD_RECT *src_rect, int32 alpha, int32 mode);
// Tiles the source rectangle over the destination rectangle; a source of no area fills nothing.
int32 blend_fill_canvas(CANVAS *dst, CANVAS *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                        int32 alpha, int32 mode);
int32 blend_fill_bitmap_to_canvas(CANVAS *dst, SD_BITMAP *src, const SD_RECT *dst_rect,
                                  const SD_RECT *src_rect, int32 alpha, int32 mode);

// The origin is taken off the logical rectangle before it is scaled; `reserved` is not read.
int32 draw_single_line_text(CANVAS *canvas, QV_TEXTENV *env, const char *text, int32 length,
                            const SD_RECT *rect, int32 reserved);
int32 draw_multi_line_text(CANVAS *canvas, QV_TEXTENV *env, const char *text, int32 length,
                           const SD_RECT *rect, int32 reserved);
// Pixel coordinates, origin taken off, no scaling.
int32 draw_line(CANVAS *canvas, const SD_PEN *pen, int32 x1, int32 y1, int32 x2, int32 y2);
int32 draw_rectangle(CANVAS *canvas, const SD_BRUSH *brush, const SD_PEN *pen, int32 x, int32 y,
                     int32 width, int32 height);

// The widget's client rectangle comes from the framework above this library, which registers
// the function that answers it.
typedef int32 (*canvas_client_rect_fn)(void *widget, SD_RECT *rect);
void set_canvas_client_rect_fn(canvas_client_rect_fn fn);
int32 rend_texture_to_canvas(void *widget, CANVAS *canvas, TEXTURE *texture);

// A test seam that is told of each drawing call (rectangles in points as given, NULL for the
// whole canvas); the product never sets one. `source` is the canvas or bitmap drawn from.
typedef struct tagCANVAS_DRAW_WATCH {
  void *context;
  void (*fill)(void *context, const CANVAS *canvas, uint32 color, const SD_RECT *rect);
  void (*picture)(void *context, const CANVAS *canvas, const void *source, const SD_RECT *rect, int32 tiled);
  void (*text)(void *context, const CANVAS *canvas, const QV_TEXTENV *env, const char *text, int32 length,
               const SD_RECT *rect, int32 wrapped);
  // A canvas loaded from `file`, or a stretched copy of `from`.
  void (*made)(void *context, const CANVAS *made, const CANVAS *from, const char *file);
} CANVAS_DRAW_WATCH;
void set_canvas_draw_watch(const CANVAS_DRAW_WATCH *watch);
