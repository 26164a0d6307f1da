// Canvas records: rectangle arithmetic over one bitmap call each; pixels are never copied here.
#include "graphics/pixels/canvas.h"

#include <algorithm>
#include <atomic>

#include "graphics/pixels/drawing.h"
#include "graphics/pixels/image_loader.h"
#include "graphics/text/qv_text.h"
#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"

namespace {

// Canvas calls turn a caller's rectangles into bitmap coordinates and hand the drawing to bitmap
// functions. A canvas is a record with an origin in pixels, a bitmap that may be absent, and flags
// that say whether it may be drawn on or blended from. Blend calls check the flags, inform the
// watch, scale the given rectangles, clip both sides to a common overlap and subtract each origin.
// Two process-wide pointers, the watch and the client rectangle callback, are atomics and may be
// null.
std::atomic<canvas_client_rect_fn> g_client_rect_fn{nullptr};
std::atomic<const CANVAS_DRAW_WATCH *> g_watch{nullptr};

// Acquire pairs with the release in set_canvas_draw_watch, so a thread that sees the pointer also
// sees the fields written before it was published.
const CANVAS_DRAW_WATCH *_watch() { return g_watch.load(std::memory_order_acquire); }

CANVAS *_canvas_record(int32 kind, int32 flags) {
  CANVAS *c = nullptr;
  // The memory is overwritten in full by the next assignment, which leaves origin (0, 0) and no
  // bitmap. The caller attaches the bitmap, and must free the record if it cannot.
  if (sd_malloc(sizeof(CANVAS), reinterpret_cast<void **>(&c)) != 0) return nullptr;
  *c = CANVAS{0, 0, nullptr, kind, flags};
  return c;
}

// Null, a missing bitmap and a missing flag are treated alike, so the public calls answer 1 for
// each of them.
bool _can_draw(const CANVAS *c) {
  return c != nullptr && c->bitmap != nullptr && (c->flags & CANVAS_FLAG_DRAWABLE) != 0;
}

bool _can_source(const CANVAS *c) {
  return c != nullptr && c->bitmap != nullptr && (c->flags & CANVAS_FLAG_BLEND_SOURCE) != 0;
}

// Works on a copy, so the caller's rectangle keeps its unscaled values, which the watch also
// receives.
SD_RECT _scaled(const SD_RECT &r) {
  SD_RECT out = r;
  scale_rect(&out, get_display_x_scale(), get_display_y_scale());
  return out;
}

SD_RECT _moved(SD_RECT r, int32 dx, int32 dy) {
  offset_rect(&r, dx, dy);
  return r;
}

// Where one blend lands: the overlap O of both requests and both areas, relative to the request
// corners, and the two bitmap rectangles that O maps to.
struct BlendPlan {
  // Position (0, 0) here is the top-left corner of both requests, which lets one rectangle
  // describe source and destination.
  SD_RECT overlap;
  SD_POINT src_corner;
  SD_POINT dst_corner;
  SD_RECT src_rect;
  SD_RECT dst_rect;
};

// Areas are in the canvases' own coordinates, requests in pixels already; false for no overlap.
bool _plan_blend(const SD_RECT &src_area, SD_POINT src_origin, const SD_RECT &src_req,
                 const SD_RECT &dst_area, SD_POINT dst_origin, const SD_RECT &dst_req, BlendPlan *p) {
  // Example: a source at (0, 0) of 100 x 100 with request {10,10,60,60}, and a destination at (20,
  // 0) of 100 x 100 with request {0,0,50,50}. Relative to the corners the usable parts are
  // {0,0,50,50} and {20,0,50,50}, so the overlap is {20,0,50,50}. That maps to source
  // {30,10,60,60} and destination {0,0,30,50}, both 30 x 50.
  SD_RECT ks, kd;
  if (intersect_rect(&ks, &src_area, &src_req) != 0 || is_rect_empty(&ks)) return false;
  if (intersect_rect(&kd, &dst_area, &dst_req) != 0 || is_rect_empty(&kd)) return false;
  offset_rect(&ks, -src_req.left, -src_req.top);
  offset_rect(&kd, -dst_req.left, -dst_req.top);
  // Requests of different size are not stretched; the part common to both is blended one to one.
  if (intersect_rect(&p->overlap, &ks, &kd) != 0 || is_rect_empty(&p->overlap)) return false;
  p->src_corner = SD_POINT{src_req.left, src_req.top};
  p->dst_corner = SD_POINT{dst_req.left, dst_req.top};
  // Adding the request corner returns to canvas coordinates, and subtracting the origin then gives
  // bitmap coordinates.
  p->src_rect = _moved(p->overlap, src_req.left - src_origin.x, src_req.top - src_origin.y);
  p->dst_rect = _moved(p->overlap, dst_req.left - dst_origin.x, dst_req.top - dst_origin.y);
  return true;
}

SD_RECT _bitmap_area(const SD_BITMAP *b) { return SD_RECT{0, 0, b->width, b->height}; }

// The canvas must not be null, because get_canvas_rect would then leave r unset.
SD_RECT _canvas_area(const CANVAS *c) {
  SD_RECT r;
  get_canvas_rect(c, &r);
  return r;
}

// Blend of pixel requests between two canvases (src_bitmap given for the bitmap road, where the
// source has origin 0 and its own rectangle as area).
int32 _blend_pixels(CANVAS *dst, CANVAS *src, SD_BITMAP *src_bitmap, const SD_RECT &dst_req,
                    const SD_RECT &src_req, int32 alpha, int32 mode, int32 write_alpha) {
  // Exactly one source is used: src if given, otherwise src_bitmap. No overlap returns 0, since
  // having nothing to draw counts as success.
  BlendPlan p;
  SD_RECT src_area = src ? _canvas_area(src) : _bitmap_area(src_bitmap);
  SD_POINT src_origin = src ? SD_POINT{src->x, src->y} : SD_POINT{0, 0};
  if (!_plan_blend(src_area, src_origin, src_req, _canvas_area(dst), SD_POINT{dst->x, dst->y}, dst_req,
                   &p)) {
    return 0;
  }
  SD_BITMAP *sb = src ? src->bitmap : src_bitmap;
  if (write_alpha == 0) return blend_bitmap(dst->bitmap, sb, &p.dst_rect, &p.src_rect, alpha, mode);
  return blend_bitmap_ex(dst->bitmap, sb, &p.dst_rect, &p.src_rect, alpha, mode, write_alpha, nullptr);
}

// One piece of a masked blend, `piece` in overlap coordinates.
int32 _blend_piece(CANVAS *dst, CANVAS *src, const BlendPlan &p, const SD_RECT &piece, int32 alpha,
                   int32 mode, int32 write_alpha, const SD_BLEND_MASK *mask) {
  // Pieces beside a mask that touches the overlap's edge are empty, and must be skipped without
  // counting as a failure.
  if (is_rect_empty(&piece)) return 0;
  SD_RECT d = _moved(piece, p.dst_corner.x - dst->x, p.dst_corner.y - dst->y);
  SD_RECT s = _moved(piece, p.src_corner.x - src->x, p.src_corner.y - src->y);
  return blend_bitmap_ex(dst->bitmap, src->bitmap, &d, &s, alpha, mode, write_alpha, mask);
}

// Tiles S over D (both in pixels); a tile that fails ends the fill with 1.
int32 _tile(CANVAS *dst, CANVAS *src, SD_BITMAP *src_bitmap, const SD_RECT &d, const SD_RECT &s,
            int32 alpha, int32 mode) {
  // The 64-bit sums keep left + c and top + g from overflowing near the end of the int32 range.
  const int64 c = int64(s.right) - s.left;
  const int64 g = int64(s.bottom) - s.top;
  // An empty tile would never advance the loops, so it ends here as nothing to draw.
  if (c <= 0 || g <= 0) return 0;
  // Tiling starts at the corner of d, even if that lies outside the canvas, so the pattern does
  // not shift when part of it is clipped. The step is the size of the request s; where s reaches
  // past the source, each tile leaves a gap.
  for (int64 top = d.top; top < d.bottom; top += g) {
    const int64 bottom = std::min<int64>(d.bottom, top + g);
    for (int64 left = d.left; left < d.right; left += c) {
      const int64 right = std::min<int64>(d.right, left + c);
      SD_RECT dt{int32(left), int32(top), int32(right), int32(bottom)};
      // The last column and row are cut on the source side by the same amount as on the
      // destination. A 30-wide tile over a width of 100 starts its last step at 90 and loses 120 -
      // 100 = 20 pixels, leaving 10.
      SD_RECT st{s.left, s.top, int32(s.right - (left + c - right)), int32(s.bottom - (top + g - bottom))};
      const int32 r = src ? _blend_pixels(dst, src, nullptr, dt, st, alpha, mode, 1)
                          : _blend_pixels(dst, nullptr, src_bitmap, dt, st, alpha, mode, 0);
      // Tiles drawn before the failure stay on the canvas.
      if (r != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

// The size is in pixels and is not scaled. The caller owns the result and releases it with
// destroy_canvas.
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
  // Null is accepted, so callers may pass on a failed creation without a test.
  if (canvas == nullptr) return 0;
  if (canvas->bitmap != nullptr) destroy_bitmap(canvas->bitmap);
  sd_free(canvas);
  return 0;
}

int32 get_canvas_rect(const CANVAS *canvas, SD_RECT *rect) {
  if (canvas == nullptr || rect == nullptr) return 0;
  // A canvas without a bitmap gives an empty rectangle at its origin. Null arguments also return
  // 0, but then rect is left untouched.
  int32 w = canvas->bitmap ? canvas->bitmap->width : 0;
  int32 h = canvas->bitmap ? canvas->bitmap->height : 0;
  eui_set_rect_value(rect, canvas->x, canvas->y, canvas->x + w, canvas->y + h);
  return 0;
}

CANVAS *clip_canvas(CANVAS *parent, const SD_RECT *rect, int32 keep_coordinates) {
  if (parent == nullptr || rect == nullptr) return nullptr;
  CANVAS *c = _canvas_record(parent->kind, parent->flags);
  if (c == nullptr) return nullptr;
  SD_RECT k;
  get_canvas_rect(parent, &k);
  SD_RECT i;
  // A rectangle that misses the parent yields a canvas without a bitmap, not null. Null means bad
  // arguments or a failed allocation, so callers need is_canvas_empty to tell the cases apart.
  if (parent->bitmap == nullptr || intersect_rect(&i, rect, &k) != 0 || is_rect_empty(&i)) return c;
  SD_RECT in_bitmap = i;
  offset_rect(&in_bitmap, -parent->x, -parent->y);
  c->bitmap = clip_bitmap(parent->bitmap, &in_bitmap);
  if (c->bitmap == nullptr) {
    sd_free(c);
    return nullptr;
  }
  // Keeping coordinates puts the clip where it lay in the parent, so the same positions address
  // the same pixels.
  if (keep_coordinates) {
    c->x = i.left;
    c->y = i.top;
  } else {
    // Otherwise (0, 0) stands for the corner of the requested rectangle. Asking for left = -10 of
    // a parent that begins at 0 gives x = 10, because the first ten columns do not exist.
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
  // A missing bitmap is reported as -1 here, unlike get_canvas_rect, which gives a zero size.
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
  // The watch runs before the drawing and gets the caller's unscaled rectangle.
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->fill(w->context, canvas, color, rect);
  SD_RECT r = *rect;
  scale_rect(&r, get_display_x_scale(), get_display_y_scale());
  // The origin is in pixels, so it is subtracted after scaling.
  offset_rect(&r, -canvas->x, -canvas->y);
  return graphic_fill_bitmap(canvas->bitmap, color, &r);
}

// The watch is stored by pointer, so it must outlive its use by drawing calls already under way.
// Null switches watching off.
void set_canvas_draw_watch(const CANVAS_DRAW_WATCH *watch) { g_watch.store(watch, std::memory_order_release); }

void set_canvas_client_rect_fn(canvas_client_rect_fn fn) { g_client_rect_fn.store(fn); }

int32 rend_texture_to_canvas(void *widget, CANVAS *canvas, TEXTURE *texture) {
  // Loaded once into a local, so the pointer tested below is the one called, even if another
  // thread replaces it.
  canvas_client_rect_fn fn = g_client_rect_fn.load();
  if (widget == nullptr || canvas == nullptr || texture == nullptr || canvas->bitmap == nullptr ||
      fn == nullptr) {
    return 0;
  }
  SD_RECT r;
  // A callback failure returns 0 just like missing arguments, so the result does not tell whether
  // anything was drawn.
  if (fn(widget, &r) != 0) return 0;
  offset_rect(&r, -canvas->x, -canvas->y);
  return rend_texture_to_bitmap(canvas->bitmap, texture, &r);
}

CANVAS *create_canvas_from_file(const char *path, int32, int32 flags) {
  if (path == nullptr) return nullptr;
  // The file is loaded first, so a bad path needs no cleanup; from here on the bitmap must be
  // destroyed if the record fails.
  SD_BITMAP *b = create_bitmap_from_file(path);
  if (b == nullptr) return nullptr;
  CANVAS *c = _canvas_record(CANVAS_KIND_FILE, flags);
  if (c == nullptr) {
    destroy_bitmap(b);
    return nullptr;
  }
  c->bitmap = b;
  // Reported once the bitmap is attached, so the watch sees a complete canvas.
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->made(w->context, c, nullptr, path);
  return c;
}

CANVAS *stretch_canvas(CANVAS *canvas, int32 width, int32 height) {
  if (canvas == nullptr || canvas->bitmap == nullptr) return nullptr;
  SD_BITMAP *b = stretch_bitmap(canvas->bitmap, width, height);
  if (b == nullptr) return nullptr;
  // The new canvas inherits kind and flags but not the origin, which starts again at (0, 0).
  CANVAS *c = _canvas_record(canvas->kind, canvas->flags);
  if (c == nullptr) {
    destroy_bitmap(b);
    return nullptr;
  }
  c->bitmap = b;
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->made(w->context, c, canvas, nullptr);
  return c;
}

int32 blend_canvas(CANVAS *dst, CANVAS *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                   int32 alpha, int32 mode) {
  if (!_can_draw(dst) || !_can_source(src)) return 1;
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->picture(w->context, dst, src, dst_rect, 0);
  // A given rectangle is scaled to pixels; a null one means the whole canvas, whose area is in
  // pixels already.
  SD_RECT qs = src_rect ? _scaled(*src_rect) : _canvas_area(src);
  SD_RECT qd = dst_rect ? _scaled(*dst_rect) : _canvas_area(dst);
  return _blend_pixels(dst, src, nullptr, qd, qs, alpha, mode, 0);
}

int32 blend_canvas_ex(CANVAS *dst, CANVAS *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                      int32 alpha, int32 mode, int32 write_alpha, const SD_BLEND_MASK *mask) {
  if (!_can_draw(dst) || !_can_source(src)) return 1;
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->picture(w->context, dst, src, dst_rect, 0);
  SD_RECT qs = src_rect ? _scaled(*src_rect) : _canvas_area(src);
  SD_RECT qd = dst_rect ? _scaled(*dst_rect) : _canvas_area(dst);
  BlendPlan p;
  if (!_plan_blend(_canvas_area(src), SD_POINT{src->x, src->y}, qs, _canvas_area(dst),
                   SD_POINT{dst->x, dst->y}, qd, &p)) {
    return 0;
  }
  const SD_RECT &o = p.overlap;
  const SD_MASK *m = mask ? mask->mask : nullptr;
  // Without usable mask bytes the overlap is blended in one piece, as if no mask had been given.
  if (mode != BLEND_SRC_ALPHA || m == nullptr || m->bytes == nullptr) {
    return _blend_piece(dst, src, p, o, alpha, mode, write_alpha, nullptr);
  }
  const SD_POINT org = mask->origin ? *mask->origin : SD_POINT{0, 0};
  // The mask lies in the source's coordinates, and neither its origin nor its clip is scaled.
  SD_RECT area{org.x, org.y, org.x + m->width, org.y + m->height};
  if (mask->clip != nullptr) {
    SD_RECT clip = _moved(*mask->clip, org.x, org.y);
    if (intersect_rect(&area, &area, &clip) != 0) set_rect_empty(&area);
  }
  // Subtracting the source corner brings the mask area into overlap coordinates, where it can be
  // compared with o.
  offset_rect(&area, -p.src_corner.x, -p.src_corner.y);
  SD_RECT mr;
  if (is_rect_empty(&area) || intersect_rect(&mr, &area, &o) != 0 || is_rect_empty(&mr)) {
    // A mask that misses the overlap hides nothing: pixels outside the mask are blended unmasked.
    return _blend_piece(dst, src, p, o, alpha, mode, write_alpha, nullptr);
  }
  // Four strips surround the masked middle without overlapping, since a pixel blended twice would
  // come out too strong. For o = {0,0,100,100} and mr = {20,30,60,70} the strips hold 3000, 800,
  // 1600 and 3000 pixels and the middle 1600, together 10000.
  const SD_RECT above{o.left, o.top, o.right, mr.top};
  const SD_RECT left{o.left, mr.top, mr.left, mr.bottom};
  const SD_RECT right{mr.right, mr.top, o.right, mr.bottom};
  const SD_RECT below{o.left, mr.bottom, o.right, o.bottom};
  // Converts the middle piece to the mask's own pixels. With source corner (50, 50) and mask
  // origin (70, 80), mr's corner (20, 30) becomes (0, 0).
  SD_RECT in_mask = _moved(mr, p.src_corner.x - org.x, p.src_corner.y - org.y);
  SD_BLEND_MASK piece_mask{mask->mask, mask->origin, &in_mask, mask->mode};
  int32 r = 0;
  // Every piece is tried even after a failure, and the codes are ORed, so nonzero says that
  // something failed but not which piece.
  r |= _blend_piece(dst, src, p, above, alpha, mode, write_alpha, nullptr);
  r |= _blend_piece(dst, src, p, left, alpha, mode, write_alpha, nullptr);
  r |= _blend_piece(dst, src, p, right, alpha, mode, write_alpha, nullptr);
  r |= _blend_piece(dst, src, p, mr, alpha, mode, write_alpha, &piece_mask);
  r |= _blend_piece(dst, src, p, below, alpha, mode, write_alpha, nullptr);
  return r;
}

int32 blend_bitmap_to_canvas(CANVAS *dst, SD_BITMAP *src, const SD_RECT *dst_rect,
                             const SD_RECT *src_rect, int32 alpha, int32 mode) {
  if (!_can_draw(dst) || src == nullptr) return 1;
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->picture(w->context, dst, src, dst_rect, 0);
  SD_RECT qs = src_rect ? _scaled(*src_rect) : _bitmap_area(src);
  SD_RECT qd = dst_rect ? _scaled(*dst_rect) : _canvas_area(dst);
  // A bare bitmap has no flags to test and no origin, so its requests are already in bitmap
  // coordinates.
  return _blend_pixels(dst, nullptr, src, qd, qs, alpha, mode, 0);
}

int32 blend_fill_canvas(CANVAS *dst, CANVAS *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                        int32 alpha, int32 mode) {
  if (!_can_draw(dst) || !_can_source(src)) return 1;
  // The last argument, 1, tells the watch that this is a tiled fill and not a single picture.
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->picture(w->context, dst, src, dst_rect, 1);
  SD_RECT d = dst_rect ? _scaled(*dst_rect) : _canvas_area(dst);
  SD_RECT s = src_rect ? _scaled(*src_rect) : _canvas_area(src);
  return _tile(dst, src, nullptr, d, s, alpha, mode);
}

int32 blend_fill_bitmap_to_canvas(CANVAS *dst, SD_BITMAP *src, const SD_RECT *dst_rect,
                                  const SD_RECT *src_rect, int32 alpha, int32 mode) {
  if (!_can_draw(dst) || src == nullptr) return 1;
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->picture(w->context, dst, src, dst_rect, 1);
  SD_RECT d = dst_rect ? _scaled(*dst_rect) : _canvas_area(dst);
  SD_RECT s = src_rect ? _scaled(*src_rect) : _bitmap_area(src);
  return _tile(dst, nullptr, src, d, s, alpha, mode);
}

namespace {

int32 _draw_text(CANVAS *canvas, QV_TEXTENV *env, const char *text, int32 length, const SD_RECT *rect,
                 bool multi) {
  // An empty text also returns 1, so callers should not read that as a drawing error.
  if (!_can_draw(canvas) || length <= 0 || rect == nullptr) return 1;
  if (const CANVAS_DRAW_WATCH *w = _watch()) w->text(w->context, canvas, env, text, length, rect, multi ? 1 : 0);
  SD_RECT r = _scaled(_moved(*rect, -canvas->x, -canvas->y));
  return multi ? draw_text_multi_line(canvas->bitmap, env, text, length, &r)
               : draw_text_single_line(canvas->bitmap, env, text, length, &r);
}

}  // namespace

int32 draw_single_line_text(CANVAS *canvas, QV_TEXTENV *env, const char *text, int32 length,
                            const SD_RECT *rect, int32) {
  return _draw_text(canvas, env, text, length, rect, false);
}

int32 draw_multi_line_text(CANVAS *canvas, QV_TEXTENV *env, const char *text, int32 length,
                           const SD_RECT *rect, int32) {
  return _draw_text(canvas, env, text, length, rect, true);
}

int32 draw_line(CANVAS *canvas, const SD_PEN *pen, int32 x1, int32 y1, int32 x2, int32 y2) {
  if (!_can_draw(canvas)) return 1;
  // Line coordinates are taken as pixels: the origin is subtracted, but no display scale is
  // applied.
  return graphic_draw_line(canvas->bitmap, pen, x1 - canvas->x, y1 - canvas->y, x2 - canvas->x,
                           y2 - canvas->y);
}

int32 draw_rectangle(CANVAS *canvas, const SD_BRUSH *brush, const SD_PEN *pen, int32 x, int32 y,
                     int32 width, int32 height) {
  if (!_can_draw(canvas)) return 1;
  // Only the position depends on the origin; width and height pass through unchanged.
  return graphic_draw_rectangle(canvas->bitmap, brush, pen, x - canvas->x, y - canvas->y, width, height);
}
