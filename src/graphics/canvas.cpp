// Canvas records: rectangle arithmetic over one bitmap call each; pixels are never copied here.
#include "graphics/canvas.h"

#include <atomic>

#include "graphics/drawing.h"
#include "platform/mempool.h"
#include "ui/base/eui_module.h"

namespace {

// Makes, clips, fills and frees canvas records, each pairing a bitmap with the position of its
// top-left corner. Drawing calls take a rectangle in the same space as that position and subtract
// it before reaching the bitmap. A canvas may have no bitmap, and the functions here then answer
// with empty or default values or refuse the work. The client rectangle function is shared by the
// process; until one is registered, textures are not drawn.
std::atomic<canvas_client_rect_fn> g_client_rect_fn{nullptr};

// The record starts at 0,0 without a bitmap; the caller owns it and must free it if a later step
// fails.
CANVAS *_canvas_record(int32 kind, int32 flags) {
  CANVAS *c = nullptr;
  if (sd_malloc(sizeof(CANVAS), reinterpret_cast<void **>(&c)) != 0) return nullptr;
  *c = CANVAS{0, 0, nullptr, kind, flags};
  return c;
}

}  // namespace

CANVAS *create_custom_canvas(const SD_SIZE *size, int32 depth, int32 flags) {
  if (size == nullptr) return nullptr;
  CANVAS *c = _canvas_record(CANVAS_KIND_MEMORY, flags);
  if (c == nullptr) return nullptr;
  c->bitmap = create_bitmap(size->x, size->y, depth);
  if (c->bitmap == nullptr) {
    sd_free(c);
    return nullptr;
  }
  return c;
}

int32 destroy_canvas(CANVAS *canvas) {
  if (canvas == nullptr) return 0;
  if (canvas->bitmap != nullptr) destroy_bitmap(canvas->bitmap);
  sd_free(canvas);
  return 0;
}

int32 get_canvas_rect(const CANVAS *canvas, SD_RECT *rect) {
  if (canvas == nullptr || rect == nullptr) return 0;
  int32 w = canvas->bitmap ? canvas->bitmap->width : 0;
  int32 h = canvas->bitmap ? canvas->bitmap->height : 0;
  eui_set_rect_value(rect, canvas->x, canvas->y, canvas->x + w, canvas->y + h);
  return 0;
}

// For a parent at 10,10 sized 100 x 100 and rect 30,0,60,50, the overlap is 30,10,60,50 and the
// bitmap part 20,0,50,40. With keep_coordinates the result sits at 30,10; without, at 0,10, its
// offset inside rect.
CANVAS *clip_canvas(CANVAS *parent, const SD_RECT *rect, int32 keep_coordinates) {
  if (parent == nullptr || rect == nullptr) return nullptr;
  CANVAS *c = _canvas_record(parent->kind, parent->flags);
  if (c == nullptr) return nullptr;
  SD_RECT k;
  get_canvas_rect(parent, &k);
  SD_RECT i;
  // No overlap is not a failure: the caller gets a canvas without a bitmap, not null.
  if (parent->bitmap == nullptr || intersect_rect(&i, rect, &k) != 0 || is_rect_empty(&i)) return c;
  SD_RECT in_bitmap = i;
  offset_rect(&in_bitmap, -parent->x, -parent->y);
  c->bitmap = clip_bitmap(parent->bitmap, &in_bitmap);
  if (c->bitmap == nullptr) {
    sd_free(c);
    return nullptr;
  }
  if (keep_coordinates) {
    c->x = i.left;
    c->y = i.top;
  } else {
    c->x = rect->left < k.left ? k.left - rect->left : 0;
    c->y = rect->top < k.top ? k.top - rect->top : 0;
  }
  return c;
}

int32 get_canvas_depth(const CANVAS *canvas) {
  if (canvas == nullptr || canvas->bitmap == nullptr) return -1;
  return get_bitmap_depth(canvas->bitmap);
}

int32 resize_canvas(CANVAS *canvas, const SD_SIZE *size) {
  if (canvas == nullptr) return 1;
  return resize_bitmap(canvas->bitmap, size);
}

SD_BITMAP *get_canvas_bitmap(const CANVAS *canvas) { return canvas ? canvas->bitmap : nullptr; }

int32 get_canvas_size(const CANVAS *canvas, SD_SIZE *size) {
  if (canvas == nullptr || size == nullptr) return 0;
  // A missing bitmap gives -1 here, while get_canvas_rect reports it as zero width and height.
  size->x = canvas->bitmap ? canvas->bitmap->width : -1;
  size->y = canvas->bitmap ? canvas->bitmap->height : -1;
  return 0;
}

int32 is_canvas_empty(const CANVAS *canvas) { return (canvas == nullptr || canvas->bitmap == nullptr) ? 1 : 0; }

int32 fill_canvas(CANVAS *canvas, uint32 color, const SD_RECT *rect) {
  if (canvas == nullptr || canvas->bitmap == nullptr || rect == nullptr ||
      (canvas->flags & CANVAS_FLAG_DRAWABLE) == 0) {
    return 1;
  }
  SD_RECT r = *rect;
  // Scaling comes before the offset because x and y are already pixels: at scale 2, left 20 on a
  // canvas at x 10 becomes 40, then 30.
  scale_rect(&r, get_display_x_scale(), get_display_y_scale());
  offset_rect(&r, -canvas->x, -canvas->y);
  return graphic_fill_bitmap(canvas->bitmap, color, &r);
}

void set_canvas_client_rect_fn(canvas_client_rect_fn fn) { g_client_rect_fn.store(fn); }

int32 rend_texture_to_canvas(void *widget, CANVAS *canvas, TEXTURE *texture) {
  canvas_client_rect_fn fn = g_client_rect_fn.load();
  if (widget == nullptr || canvas == nullptr || texture == nullptr || canvas->bitmap == nullptr ||
      fn == nullptr) {
    return 0;
  }
  SD_RECT r;
  if (fn(widget, &r) != 0) return 0;
  // Unlike in fill_canvas, the rectangle is not multiplied by the display scale here.
  offset_rect(&r, -canvas->x, -canvas->y);
  return rend_texture_to_bitmap(canvas->bitmap, texture, &r);
}
