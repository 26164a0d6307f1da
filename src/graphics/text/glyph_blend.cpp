// Glyph blending with its own floor-and-clamp arithmetic (the bitmap blend kernels round, these
// do not), the masked five-piece split, and the border and glow effects.
#include "graphics/text/glyph_blend.h"

#include <cstring>
#include <vector>

#include "graphics/text/text_internal.h"

namespace {

inline uint32 _min255(uint32 v) { return v > 255 ? 255 : v; }

// out may be the same rect as a or b, since each field is read before it is written. Right and
// bottom are exclusive, so rects that merely touch return false.
bool _intersect(SD_RECT *out, const SD_RECT &a, const SD_RECT &b) {
  out->left = a.left > b.left ? a.left : b.left;
  out->top = a.top > b.top ? a.top : b.top;
  out->right = a.right < b.right ? a.right : b.right;
  out->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return out->left < out->right && out->top < out->bottom;
}

bool _empty(const SD_RECT &r) { return r.left >= r.right || r.top >= r.bottom; }

// Four bytes a pixel; the 64-bit products keep the offset in a large bitmap from overflowing.
// There is no bounds check, so callers cut their rects to the bitmap first.
inline uint8 *_pixel(SD_BITMAP *bm, int32 x, int32 y) { return bm->pixels + int64(y) * bm->pitch + int64(x) * 4; }

// Calls pixel(p, x, y, alpha) over rect, with the hint's mask deciding the alpha inside the
// masked part. The mask is read at the pixel's position relative to the mask rect; a masked
// part that would read outside the mask is drawn without it.
template <class F>
void _draw_split(SD_BITMAP *bm, const SD_RECT &R, const QV_GRAPHIC_HINT *hint, uint32 alpha, F pixel) {
  auto plain = [&](const SD_RECT &r) {
    for (int32 y = r.top; y < r.bottom; ++y)
      for (int32 x = r.left; x < r.right; ++x) pixel(_pixel(bm, x, y), x, y, alpha);
  };
  SD_RECT M;
  // The masked part M is what rect, mask rect and clip share. If one of the hint's parts is
  // missing or nothing is shared, the whole rect is drawn with the plain alpha.
  if (hint == nullptr || hint->clip == nullptr || hint->mask == nullptr || hint->mask_rect == nullptr ||
      !_intersect(&M, R, *hint->mask_rect) || !_intersect(&M, M, *hint->clip)) {
    plain(R);
    return;
  }
  const SD_MASK *mask = hint->mask;
  const SD_RECT &mr = *hint->mask_rect;
  if (mask->bytes == nullptr || M.left - mr.left < 0 || M.top - mr.top < 0 || M.right - mr.left > mask->width ||
      M.bottom - mr.top > mask->height) {
    plain(R);
    return;
  }
  // The top and bottom bands run the full width and the side bands fill the rows of M, so no pixel
  // is blended twice. For R from (0,0) to (10,10) and M from (2,3) to (6,7) the bands hold 30 + 30
  // + 8 + 16 pixels and M the other 16.
  const SD_RECT bands[4] = {{R.left, R.top, R.right, M.top},
                            {R.left, M.bottom, R.right, R.bottom},
                            {R.left, M.top, M.left, M.bottom},
                            {M.right, M.top, R.right, M.bottom}};
  for (const SD_RECT &b : bands) {
    if (!_empty(b)) plain(b);
  }
  // A mask without a positive pitch is taken as tightly packed rows.
  const int32 pitch = mask->pitch > 0 ? mask->pitch : mask->width;
  for (int32 y = M.top; y < M.bottom; ++y) {
    const uint8 *row = mask->bytes + int64(y - mr.top) * pitch;
    for (int32 x = M.left; x < M.right; ++x) {
      const uint32 m = row[x - mr.left];
      uint32 a;
      // Mode 1 scales the alpha by the mask: 128 with alpha 255 gives 127. Mode 0 uses the mask
      // value in place of the alpha, and any other mode leaves the masked part undrawn.
      if (hint->mask_mode == 1) a = (m * alpha) >> 8;
      else if (hint->mask_mode == 0) a = m;
      else continue;
      pixel(_pixel(bm, x, y), x, y, a);
    }
  }
}

inline void _mono_pixel(uint8 *p, uint32 color, uint32 e) {
  for (int32 k = 0; k < 3; ++k) {
    const uint32 K = (color >> (8 * k)) & 0xFF;
    // The two terms are floored separately: K 200 with e 128 over an old value of 100 gives 100 +
    // 49 = 149.
    p[k] = uint8(_min255(K * e / 256 + (((255 - e) * p[k]) >> 8)));
  }
  p[3] = uint8(_min255(e * e / 256 + (((255 - e) * p[3]) >> 8)));
}

// Grey coverage s with alpha A: the glyph formula, also used by the effects.
inline void _grey_pixel(uint8 *p, uint32 color, uint32 A, uint32 s) {
  // Rounded down, so full coverage with alpha 255 weighs 254. A weight of 0 must return early,
  // because the formula below would still darken the pixel: 100 * 255 >> 8 is 99.
  const uint32 e = (A * s) >> 8;
  if (e == 0) return;
  for (int32 k = 0; k < 3; ++k) {
    const uint32 K = (color >> (8 * k)) & 0xFF;
    p[k] = uint8((e * K + p[k] * (255 - e)) >> 8);
  }
  p[3] = uint8((e * A + p[3] * (255 - e)) >> 8);
}

inline void _lcd_channel(uint8 *x, uint32 K, uint32 A, uint32 s) {
  if (s == 0) return;
  // Full coverage weighs the alpha itself; the general formula below would lose one, as 255 * 255
  // >> 8 is 254.
  if (s == 255) {
    *x = uint8(_min255(((K * A) >> 8) + ((*x * (255 - A)) >> 8)));
    return;
  }
  const uint32 e = (A * s) >> 8;
  *x = uint8((K * e + *x * (255 - e)) >> 8);
}

inline void _lcd_pixel(uint8 *p, uint32 color, uint32 A, uint32 s1, uint32 s2, uint32 s3, bool order) {
  // A nonzero order gives the first subpixel to the low byte of the color; zero swaps the outer
  // two.
  _lcd_channel(&p[0], color & 0xFF, A, order ? s1 : s3);
  _lcd_channel(&p[1], (color >> 8) & 0xFF, A, s2);
  _lcd_channel(&p[2], (color >> 16) & 0xFF, A, order ? s3 : s1);
  // The pixel has one alpha for three coverages, so their floored mean is used; it reaches 255
  // when all three are full.
  const uint32 v = (s1 + s2 + s3) / 3;
  if (v == 0) return;
  if (v == 255) {
    p[3] = uint8(_min255(A * A / 256 + ((p[3] * (255 - A)) >> 8)));
    return;
  }
  const uint32 e = (A * v) >> 8;
  p[3] = uint8((A * e + p[3] * (255 - e)) >> 8);
}

inline const uint8 *_glyph_row(const FT_Bitmap *g, int32 row) { return g->buffer + int64(row) * g->pitch; }

// Glyph rect of a bitmap glyph at the walk's pen, cut to the clip rect and to the bitmap.
bool _effect_glyph_rect(TEXT_WALK *walk, FT_BitmapGlyph glyph, SD_RECT *placed, SD_RECT *cut) {
  const FT_Bitmap &b = glyph->bitmap;
  int32 w = int32(b.width);
  if (b.pixel_mode == FT_PIXEL_MODE_LCD) w /= 3;
  // FreeType's top counts up from the baseline while rows go down, so baseline 20 and top 12 start
  // at row 8. placed stays uncut, because the effects need it to turn bitmap positions back into
  // glyph positions.
  const int32 x = walk->pen_x + glyph->left, y = walk->baseline - glyph->top;
  *placed = {x, y, x + w, y + int32(b.rows)};
  *cut = *placed;
  if (walk->clip != nullptr && !_intersect(cut, *cut, *walk->clip)) return false;
  const SD_RECT whole = {0, 0, walk->bitmap->width, walk->bitmap->height};
  return _intersect(cut, *cut, whole);
}

int32 _coverage(const FT_Bitmap &b, int32 gx, int32 gy, uint32 mono_value, bool lcd_sum) {
  const uint8 *row = _glyph_row(&b, gy);
  switch (b.pixel_mode) {
    // The leftmost pixel is the high bit: gx 10 reads byte 1 with mask 0x20.
    case FT_PIXEL_MODE_MONO: return (row[gx >> 3] & (0x80 >> (gx & 7))) ? int32(mono_value) : 0;
    case FT_PIXEL_MODE_LCD: {
      const int32 sum = row[gx * 3] + row[gx * 3 + 1] + row[gx * 3 + 2];
      return lcd_sum ? sum : sum / 3;
    }
    default: return row[gx];
  }
}

void _blend_values(SD_BITMAP *bm, const SD_RECT &r, const std::vector<uint8> &values, uint32 color) {
  // values must hold one byte for each pixel of r, row by row without padding. The hint's mask
  // plays no part in the effects.
  const uint32 A = color >> 24;
  const int32 w = r.right - r.left;
  for (int32 y = r.top; y < r.bottom; ++y)
    for (int32 x = r.left; x < r.right; ++x) {
      const uint32 v = values[size_t(y - r.top) * size_t(w) + size_t(x - r.left)];
      if (v != 0) _grey_pixel(_pixel(bm, x, y), color, A, v);
    }
}

}  // namespace

int32 FreeTypeDrawMonoBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, const SD_POINT *src, const SD_RECT *dst,
                             uint32 color, const QV_GRAPHIC_HINT *hint) {
  _draw_split(bitmap, *dst, hint, color >> 24, [&](uint8 *p, int32 x, int32 y, uint32 a) {
    // src is the glyph pixel that lands on dst's top left corner. dst must already be cut to glyph
    // and bitmap, as FreeTypeDrawBitmap does, since nothing is checked here.
    const int32 gx = src->x + x - dst->left, gy = src->y + y - dst->top;
    if (_glyph_row(glyph, gy)[gx >> 3] & (0x80 >> (gx & 7))) _mono_pixel(p, color, a);
  });
  return 1;
}

int32 FreeTypeDrawGrayBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, const SD_POINT *src, const SD_RECT *dst,
                             uint32 color, const QV_GRAPHIC_HINT *hint) {
  _draw_split(bitmap, *dst, hint, color >> 24, [&](uint8 *p, int32 x, int32 y, uint32 a) {
    const uint32 s = _glyph_row(glyph, src->y + y - dst->top)[src->x + x - dst->left];
    if (s != 0) _grey_pixel(p, color, a, s);
  });
  return 1;
}

int32 FreeTypeDrawLCDBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, const SD_POINT *src, const SD_RECT *dst,
                            uint32 color, int32 order, const QV_GRAPHIC_HINT *hint) {
  _draw_split(bitmap, *dst, hint, color >> 24, [&](uint8 *p, int32 x, int32 y, uint32 a) {
    const uint8 *s = _glyph_row(glyph, src->y + y - dst->top) + (src->x + x - dst->left) * 3;
    _lcd_pixel(p, color, a, s[0], s[1], s[2], order != 0);
  });
  return 1;
}

int32 FreeTypeDrawBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, int32 x, int32 y, const SD_RECT *clip,
                         uint32 color, int32 subpixel, const QV_GRAPHIC_HINT *hint) {
  int32 w = int32(glyph->width);
  if (glyph->pixel_mode == FT_PIXEL_MODE_LCD) w /= 3;
  SD_RECT r = {x, y, x + w, y + int32(glyph->rows)};
  const SD_RECT whole = {0, 0, bitmap->width, bitmap->height};
  if (!_intersect(&r, r, whole)) return 1;
  if (clip != nullptr && !_intersect(&r, r, *clip)) return 1;
  // What was cut off at the left and top is skipped in the glyph too: x = -3 gives r.left 0 and
  // src.x 3.
  const SD_POINT src = {r.left - x, r.top - y};
  if (glyph->pixel_mode == FT_PIXEL_MODE_MONO) return FreeTypeDrawMonoBitmap(bitmap, glyph, &src, &r, color, hint);
  if (glyph->pixel_mode == FT_PIXEL_MODE_LCD)
    return FreeTypeDrawLCDBitmap(bitmap, glyph, &src, &r, color, subpixel ? 0 : 1, hint);
  return FreeTypeDrawGrayBitmap(bitmap, glyph, &src, &r, color, hint);
}

int32 DrawHorizontalLine(SD_BITMAP *bitmap, int32 x0, int32 x1, int32 top, int32 thickness, const SD_RECT *clip,
                         uint32 color, const QV_GRAPHIC_HINT *hint) {
  if (bitmap == nullptr || top < 0 || top >= bitmap->height) return 1;
  if (thickness < 1) thickness = 1;
  // An x0 to the right of x1 makes an empty rect, so margins wider than the text draw no line.
  SD_RECT r = {x0 < x1 ? x0 : x1, top, x1, top + thickness};
  if (r.left < 0) r.left = 0;
  if (r.right > bitmap->width) r.right = bitmap->width;
  if (r.bottom > bitmap->height) r.bottom = bitmap->height;
  if (_empty(r)) return 1;
  if (clip != nullptr && !_intersect(&r, r, *clip)) return 1;
  _draw_split(bitmap, r, hint, color >> 24, [&](uint8 *p, int32, int32, uint32 a) { _mono_pixel(p, color, a); });
  return 1;
}

int32 FreeTypeDrawBorder(TEXT_WALK *walk, FT_BitmapGlyph glyph) {
  SD_RECT placed, g;
  if (!_effect_glyph_rect(walk, glyph, &placed, &g)) return 0;
  SD_RECT border = {g.left - 1, g.top - 1, g.right + 1, g.bottom + 1};
  const SD_RECT whole = {0, 0, walk->bitmap->width, walk->bitmap->height};
  // The result needs no check: the grown rect still contains g, which is not empty and lies inside
  // the bitmap.
  _intersect(&border, border, whole);
  const int32 bw = border.right - border.left;
  std::vector<uint8> values;
  try {
    values.assign(size_t(bw) * size_t(border.bottom - border.top), 0);
  } catch (...) {
    // Running out of memory loses the effect alone; FreeTypeDrawTextCallBack ignores this result
    // and still draws the glyph.
    return 0;
  }
  const uint32 mono = 255;
  for (int32 y = g.top; y < g.bottom; ++y)
    for (int32 x = g.left; x < g.right; ++x) {
      const int32 v = _coverage(glyph->bitmap, x - placed.left, y - placed.top, mono, false);
      if (v <= 0) continue;
      for (int32 dy = -1; dy <= 1; ++dy)
        for (int32 dx = -1; dx <= 1; ++dx) {
          const int32 nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < border.left || nx >= border.right || ny < border.top || ny >= border.bottom)
            continue;
          uint8 &cell = values[size_t(ny - border.top) * size_t(bw) + size_t(nx - border.left)];
          // Each cell keeps the strongest of its eight neighbours, so 90 and 200 give 200; a
          // pixel's own coverage does not count for itself.
          if (v > cell) cell = uint8(v);
        }
    }
  _blend_values(walk->bitmap, border, values, walk->env->effect_color);
  return 1;
}

int32 FreeTypeDrawLight(TEXT_WALK *walk, FT_BitmapGlyph glyph) {
  SD_RECT placed, g;
  if (!_effect_glyph_rect(walk, glyph, &placed, &g)) return 0;
  SD_RECT glow = {g.left - 3, g.top - 3, g.right + 3, g.bottom + 3};
  const SD_RECT whole = {0, 0, walk->bitmap->width, walk->bitmap->height};
  _intersect(&glow, glow, whole);
  const int32 gw = glow.right - glow.left;
  const bool lcd = glyph->bitmap.pixel_mode == FT_PIXEL_MODE_LCD;
  const uint32 color = walk->env->effect_color;
  std::vector<uint8> values;
  try {
    values.assign(size_t(gw) * size_t(glow.bottom - glow.top), 0);
  } catch (...) {
    return 0;
  }
  for (int32 y = glow.top; y < glow.bottom; ++y)
    for (int32 x = glow.left; x < glow.right; ++x) {
      int32 sum = 0;
      for (int32 dy = -3; dy <= 3; ++dy)
        for (int32 dx = -3; dx <= 3; ++dx) {
          const int32 sx = x + dx, sy = y + dy;
          if (sx < g.left || sx >= g.right || sy < g.top || sy >= g.bottom) continue;
          // The weights fall from 7 in the middle to 1 at the corners of the 7 by 7 square and add
          // up to 175.
          const int32 weight = 7 - (dx < 0 ? -dx : dx) - (dy < 0 ? -dy : dy);
          sum += weight * _coverage(glyph->bitmap, sx - placed.left, sy - placed.top, color >> 24, true);
        }
      // An LCD glyph sums three subpixels, so its divisor is 3 * 175 = 525: full coverage gives
      // 765 * 175 / 525 = 255.
      int32 v = sum / (lcd ? 525 : 175);
      if (v > 255) v = 255;
      values[size_t(y - glow.top) * size_t(gw) + size_t(x - glow.left)] = uint8(v);
    }
  _blend_values(walk->bitmap, glow, values, color);
  return 1;
}

int32 FreeTypeDrawTextCallBack(TEXT_WALK *walk, uint32, FT_Glyph glyph) {
  if (glyph == nullptr || glyph->format != FT_GLYPH_FORMAT_BITMAP) return 0;
  FT_BitmapGlyph bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
  // Blanks end here with nothing drawn; the walk still moves the pen, as it ignores the result.
  if (bg->bitmap.buffer == nullptr || bg->bitmap.rows == 0 || bg->bitmap.width == 0) return 0;
  QV_TEXTENV *env = walk->env;
  // The effect is blended first so that the glyph lies on top of it.
  if (env->effect == TEXT_EFFECT_BORDER) FreeTypeDrawBorder(walk, bg);
  else if (env->effect == TEXT_EFFECT_GLOW) FreeTypeDrawLight(walk, bg);
  FreeTypeDrawBitmap(walk->bitmap, &bg->bitmap, walk->pen_x + bg->left, walk->baseline - bg->top, walk->clip,
                     env->text_color, walk->font->subpixel_order, walk->hint);
  return 1;
}

int32 FreeTypeFillSolidRect(SD_BITMAP *bitmap, const SD_RECT *rect, const SD_RECT *excluded, uint32 color,
                            const QV_GRAPHIC_HINT *hint) {
  if (bitmap == nullptr || rect == nullptr) return 0;
  const uint32 A = color >> 24;
  if (A == 0) return 1;
  SD_RECT r;
  const SD_RECT whole = {0, 0, bitmap->width, bitmap->height};
  if (!_intersect(&r, *rect, whole)) return 1;
  _draw_split(bitmap, r, hint, A, [&](uint8 *p, int32 x, int32 y, uint32 a) {
    // excluded is in bitmap coordinates with right and bottom exclusive, and it holds inside and
    // outside the masked part.
    if (excluded != nullptr && x >= excluded->left && x < excluded->right && y >= excluded->top &&
        y < excluded->bottom)
      return;
    // Copied as it is, because _mono_pixel at alpha 255 would turn a channel of 255 into 254.
    if (a == 255) std::memcpy(p, &color, 4);
    else _mono_pixel(p, color, a);
  });
  return 1;
}
