// Texture building (split-line search) and drawing: fixed parts keep their size, middle parts
// are stretched by nearest sample; everything is cut to the destination bitmap.
#include "graphics/pixels/texture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/pixels/blend.h"
#include "graphics/pixels/drawing.h"
#include "graphics/pixels/image_loader.h"
#include "platform/mem/mempool.h"

namespace {

int32 parts_side_of(int32 style) {
  switch (style) {
    case TEXTURE_STYLE_H3:
    case TEXTURE_STYLE_V3:
    case TEXTURE_STYLE_9: return 3;
    case TEXTURE_STYLE_H5:
    case TEXTURE_STYLE_V5: return 5;
    default: return 0;
  }
}

TEXTURE *alloc_texture(int32 style) {
  void *p = nullptr;
  if (sd_calloc(sizeof(TEXTURE), &p) != 0) return nullptr;
  TEXTURE *t = static_cast<TEXTURE *>(p);
  t->blend_mode = BLEND_SRC_ALPHA;
  t->style = style;
  t->parts_side = parts_side_of(style);
  return t;
}

// A missing part counts as size 0, so the layout functions close the gap it would leave.
int32 width_of(const SD_BITMAP *b) { return b ? b->width : 0; }
int32 height_of(const SD_BITMAP *b) { return b ? b->height : 0; }

// Draws src_rect of part (same size as dst_rect) unscaled, cut to the destination bitmap.
void draw_fixed(SD_BITMAP *dst, SD_BITMAP *part, SD_RECT src, SD_RECT d, int32 mode) {
  if (part == nullptr || is_rect_empty(&d) || is_rect_empty(&src)) return;
  SD_RECT bounds = {0, 0, dst->width, dst->height};
  SD_RECT cut;
  if (intersect_rect(&cut, &d, &bounds) != 0 || is_rect_empty(&cut)) return;
  // What was cut off at the left and top is skipped in the source as well: with d.left at -5 the
  // cut starts at 0 and the source moves 5 columns to the right, so the picture does not slide.
  offset_rect(&src, cut.left - d.left, cut.top - d.top);
  src.right = src.left + (cut.right - cut.left);
  src.bottom = src.top + (cut.bottom - cut.top);
  blend_bitmap(dst, part, &cut, &src, 255, mode);
}

// Stretches src_rect of part over d, nearest sample, only the part inside the destination. Each
// row is sampled into one row bitmap and blended; a row from the same source row as the row
// above is blended again as it stands.
void draw_stretched(SD_BITMAP *dst, SD_BITMAP *part, SD_RECT src, SD_RECT d, int32 mode) {
  if (part == nullptr || is_rect_empty(&d) || is_rect_empty(&src)) return;
  SD_RECT bounds = {0, 0, dst->width, dst->height};
  SD_RECT cut;
  if (intersect_rect(&cut, &d, &bounds) != 0 || is_rect_empty(&cut)) return;
  const int32 dw = d.right - d.left, dh = d.bottom - d.top;
  const uint64 sw = uint64(src.right - src.left), sh = uint64(src.bottom - src.top);
  const int32 cw = cut.right - cut.left;
  std::vector<int32> offsets(static_cast<size_t>(cw));
  for (int32 i = 0; i < cw; ++i) {
    // Byte offsets of the source columns, worked out once for all rows. The position is counted
    // from d.left, not from the cut edge, so clipping does not shift the sampling: with 3 source
    // columns over 9, the fifth target column takes 3 * 4 / 9 = 1.
    offsets[size_t(i)] = int32(src.left + int64(sw * uint64(cut.left - d.left + i) / uint64(dw))) * 4;
  }
  SD_BITMAP *row = bitmap_alloc_owning(cw, 1, part->has_alpha);
  if (row == nullptr) return;
  row->buffer_size = 0;  // a stretched copy: not counted
  const SD_RECT whole_row = {0, 0, cw, 1};
  int64 sampled = -1;
  for (int32 y = cut.top; y < cut.bottom; ++y) {
    const int64 sy = src.top + int64(sh * uint64(y - d.top) / uint64(dh));
    if (sy != sampled) {
      sample_row(row->pixels, part->pixels + sy * part->pitch, offsets.data(), cw);
      sampled = sy;
    }
    const SD_RECT target = {cut.left, y, cut.right, y + 1};
    blend_bitmap(dst, row, &target, &whole_row, 255, mode);
  }
  destroy_bitmap(row);
}

SD_RECT whole_of(const SD_BITMAP *b) { return {0, 0, width_of(b), height_of(b)}; }

// Three separate parts; horizontal: side by side, else stacked.
void three_separate(SD_BITMAP *dst, SD_BITMAP *a, SD_BITMAP *m, SD_BITMAP *b, SD_RECT t, bool horizontal,
                    int32 mode) {
  // The end parts keep their widths and the middle takes what lies between them. A rectangle
  // narrower than both ends draws nothing at all; one exactly as wide leaves the middle empty,
  // which draw_stretched skips. Heights come from each part, not from t.
  if (horizontal) {
    int32 wa = width_of(a), wb = width_of(b);
    if (int64(t.right) - t.left < int64(wa) + wb) return;
    draw_fixed(dst, a, whole_of(a), {t.left, t.top, t.left + wa, t.top + height_of(a)}, mode);
    draw_stretched(dst, m, whole_of(m), {t.left + wa, t.top, t.right - wb, t.top + height_of(m)}, mode);
    draw_fixed(dst, b, whole_of(b), {t.right - wb, t.top, t.right, t.top + height_of(b)}, mode);
  } else {
    int32 ha = height_of(a), hb = height_of(b);
    if (int64(t.bottom) - t.top < int64(ha) + hb) return;
    draw_fixed(dst, a, whole_of(a), {t.left, t.top, t.left + width_of(a), t.top + ha}, mode);
    draw_stretched(dst, m, whole_of(m), {t.left, t.top + ha, t.left + width_of(m), t.bottom - hb}, mode);
    draw_fixed(dst, b, whole_of(b), {t.left, t.bottom - hb, t.left + width_of(b), t.bottom}, mode);
  }
}

// Three parts of region g of one image, split at image columns (or rows) s0 < s1.
void three_image(SD_BITMAP *dst, SD_BITMAP *img, SD_RECT g, int32 s0, int32 s1, SD_RECT t, bool horizontal,
                 int32 mode) {
  if (horizontal) {
    // The split lines themselves are markers and are not drawn, hence s0 + 1 and s1 + 1. In a
    // 32-wide image split at 10 and 21 both ends are 10 wide and the middle has columns 11 to 20;
    // a target 100 wide stretches those 10 to 80.
    int32 left = s0 - g.left, right = g.right - s1 - 1, h = g.bottom - g.top;
    // This compares left + right + 1 with the width, so either at least 2 columns remain for the
    // middle or nothing is drawn.
    if (!(int64(s0 - g.left) + (g.right - s1) < int64(t.right) - t.left)) return;
    draw_fixed(dst, img, {g.left, g.top, s0, g.bottom}, {t.left, t.top, t.left + left, t.top + h}, mode);
    draw_stretched(dst, img, {s0 + 1, g.top, s1, g.bottom}, {t.left + left, t.top, t.right - right, t.top + h},
                   mode);
    draw_fixed(dst, img, {s1 + 1, g.top, g.right, g.bottom}, {t.right - right, t.top, t.right, t.top + h}, mode);
  } else {
    int32 top = s0 - g.top, bottom = g.bottom - s1 - 1, w = g.right - g.left;
    if (!(int64(s0 - g.top) + (g.bottom - s1) < int64(t.bottom) - t.top)) return;
    draw_fixed(dst, img, {g.left, g.top, g.right, s0}, {t.left, t.top, t.left + w, t.top + top}, mode);
    draw_stretched(dst, img, {g.left, s0 + 1, g.right, s1}, {t.left, t.top + top, t.left + w, t.bottom - bottom},
                   mode);
    draw_fixed(dst, img, {g.left, s1 + 1, g.right, g.bottom}, {t.left, t.bottom - bottom, t.left + w, t.bottom},
               mode);
  }
}

void five_separate(SD_BITMAP *dst, TEXTURE *tx, SD_RECT t, bool horizontal, int32 mode) {
  SD_BITMAP **p = tx->parts;
  auto size = [&](int i) { return horizontal ? width_of(p[i]) : height_of(p[i]); };
  int64 span = horizontal ? int64(t.right) - t.left : int64(t.bottom) - t.top;
  int64 fixed = int64(size(0)) + size(2) + size(4);
  int64 middles = int64(size(1)) + size(3);
  if (span < fixed || middles <= 0) return;  // no middle width: nothing to divide the extra by
  // The extra length is shared between the two middles by their own sizes. Sizes 10, 4, 10, 12, 10
  // over 100 leave 70 extra; the split falls at 10 + 10 + 4 * 70 / 16 = 37, so the first middle
  // becomes 17 long and the second 53.
  int64 split = (horizontal ? t.left : t.top) + size(0) + size(2) + int64(size(1)) * (span - fixed) / middles;
  SD_RECT first = t, second = t;
  if (horizontal) {
    first.right = int32(split);
    second.left = int32(split);
  } else {
    first.bottom = int32(split);
    second.top = int32(split);
  }
  three_separate(dst, p[0], p[1], p[2], first, horizontal, mode);
  // The null first part has size 0, so the second half begins directly with its stretched part.
  three_separate(dst, nullptr, p[3], p[4], second, horizontal, mode);
}

void five_image(SD_BITMAP *dst, TEXTURE *tx, SD_RECT t, bool horizontal, int32 mode) {
  SD_BITMAP *img = tx->parts[0];
  const int32 *s = horizontal ? tx->x_split : tx->y_split;
  int32 full = horizontal ? img->width : img->height;
  int64 span = horizontal ? int64(t.right) - t.left : int64(t.bottom) - t.top;
  int64 e = int64(s[0]) + (s[2] - s[1]) + (full - s[3]);
  if (!(e < span)) return;
  if ((s[1] - s[0] - 1) + (s[3] - s[2] - 1) <= 0) return;  // both middle spans empty
  // With 50 columns split at 10, 19, 30 and 39, e is 10 + 11 + 11 = 32. Over 100 columns 68 are
  // left, and the split falls at 10 + 11 + 9 * 68 / 18 = 55; each middle then becomes 35 wide.
  int64 split = (horizontal ? t.left : t.top) + s[0] + (s[2] - s[1]) +
                int64(s[1] - s[0]) * (span - e) / ((s[1] - s[0]) + (s[3] - s[2]));
  SD_RECT first = t, second = t;
  SD_RECT g1, g2;
  if (horizontal) {
    first.right = second.left = int32(split);
    g1 = {0, 0, s[2], img->height};
    // The second region starts on the third split line itself, so three_image sees a first part of
    // width 0 and then a line to skip.
    g2 = {s[2], 0, full, img->height};
  } else {
    first.bottom = second.top = int32(split);
    g1 = {0, 0, img->width, s[2]};
    g2 = {0, s[2], img->width, full};
  }
  three_image(dst, img, g1, s[0], s[1], first, horizontal, mode);
  three_image(dst, img, g2, s[2], s[3], second, horizontal, mode);
}

void nine_separate(SD_BITMAP *dst, TEXTURE *tx, SD_RECT t, int32 mode) {
  SD_BITMAP **p = tx->parts;
  // Each band is as thick as its largest part, so parts of unequal size still leave one rectangle
  // for the centre. Missing parts add nothing.
  int32 top = std::max({height_of(p[0]), height_of(p[1]), height_of(p[2])});
  int32 bottom = std::max({height_of(p[6]), height_of(p[7]), height_of(p[8])});
  int32 left = std::max({width_of(p[0]), width_of(p[3]), width_of(p[6])});
  int32 right = std::max({width_of(p[2]), width_of(p[5]), width_of(p[8])});
  if (int64(t.right) - t.left < int64(left) + right || int64(t.bottom) - t.top < int64(top) + bottom) return;
  three_separate(dst, p[0], p[1], p[2], {t.left, t.top, t.right, t.top + top}, true, mode);
  three_separate(dst, p[6], p[7], p[8], {t.left, t.bottom - bottom, t.right, t.bottom}, true, mode);
  // The side parts keep their own width and start at the left edge of their band; only their
  // height is stretched, to fill the space between the top and bottom bands.
  draw_stretched(dst, p[3], whole_of(p[3]),
                 {t.left, t.top + top, t.left + width_of(p[3]), t.bottom - bottom}, mode);
  draw_stretched(dst, p[5], whole_of(p[5]),
                 {t.right - right, t.top + top, t.right - right + width_of(p[5]), t.bottom - bottom}, mode);
  draw_stretched(dst, p[4], whole_of(p[4]), {t.left + left, t.top + top, t.right - right, t.bottom - bottom},
                 mode);
}

void nine_image(SD_BITMAP *dst, TEXTURE *tx, SD_RECT t, int32 mode) {
  SD_BITMAP *img = tx->parts[0];
  const int32 w = img->width, h = img->height;
  const int32 x0 = tx->x_split[0], x1 = tx->x_split[1], y0 = tx->y_split[0], y1 = tx->y_split[1];
  // Each axis must leave the centre at least 2 pixels. With w = 30, x0 = 9 and x1 = 20 the ends
  // take 9 + 9, and 9 + 10 < 20 first holds for a target 20 wide. Too little room on either axis
  // draws nothing.
  if (!(int64(x0) + (w - x1) < int64(t.right) - t.left) || !(int64(y0) + (h - y1) < int64(t.bottom) - t.top)) {
    return;
  }
  const int32 r = w - x1 - 1, b = h - y1 - 1;
  // The strips above the first and below the second split row go through three_image at unchanged
  // height, which draws the corners and the top and bottom edges. A split at row 0 makes the upper
  // strip empty, and it is skipped.
  three_image(dst, img, {0, 0, w, y0}, x0, x1, {t.left, t.top, t.right, t.top + y0}, true, mode);
  three_image(dst, img, {0, y1 + 1, w, h}, x0, x1, {t.left, t.bottom - b, t.right, t.bottom}, true, mode);
  SD_RECT left = {t.left, t.top + y0, t.left + x0, t.bottom - b};
  SD_RECT right = {t.right - r, t.top + y0, t.right, t.bottom - b};
  if (int64(left.bottom) - left.top >= 2) {
    draw_stretched(dst, img, {0, y0 + 1, x0, y1}, left, mode);
    draw_stretched(dst, img, {x1 + 1, y0 + 1, w, y1}, right, mode);
  }
  draw_stretched(dst, img, {x0 + 1, y0 + 1, x1, y1}, {t.left + x0, t.top + y0, t.right - r, t.bottom - b}, mode);
}

bool column_is_split(const SD_BITMAP *b, int32 x) {
  for (int32 y = 0; y < b->height; ++y)
    if (get_bitmap_pixel(b, x, y) != TEXTURE_SPLIT_COLOR) return false;
  return true;
}

bool row_is_split(const SD_BITMAP *b, int32 y) {
  for (int32 x = 0; x < b->width; ++x)
    if (get_bitmap_pixel(b, x, y) != TEXTURE_SPLIT_COLOR) return false;
  return true;
}

}  // namespace

// On success the texture takes over the bitmap, and destroy_texture passes it to destroy_bitmap.
// On null the bitmap still belongs to the caller, which is why create_texture destroys it itself.
TEXTURE *create_texture_from_bitmap(SD_BITMAP *bitmap, TEXTURE_STYLE style) {
  if (bitmap == nullptr || bitmap->pixels == nullptr) return nullptr;
  TEXTURE *t = alloc_texture(style);
  if (t == nullptr) return nullptr;
  const int32 want = t->parts_side - 1;
  bool cols = style == TEXTURE_STYLE_H3 || style == TEXTURE_STYLE_H5 || style == TEXTURE_STYLE_9;
  bool rows = style == TEXTURE_STYLE_V3 || style == TEXTURE_STYLE_V5 || style == TEXTURE_STYLE_9;
  if (cols) {
    int32 found = 0;
    // Lines are stored in ascending order, as the drawing functions need them, and the scan stops
    // at the last one wanted. Adjacent lines count separately: a marker two pixels thick at
    // columns 8 and 9 uses up both places of a three-part style and leaves its middle empty.
    for (int32 x = 0; x < bitmap->width && found < want; ++x)
      if (column_is_split(bitmap, x)) t->x_split[found++] = x;
    if (found < want) {
      sd_free(t);
      return nullptr;
    }
  }
  if (rows) {
    int32 found = 0;
    for (int32 y = 0; y < bitmap->height && found < want; ++y)
      if (row_is_split(bitmap, y)) t->y_split[found++] = y;
    if (found < want) {
      sd_free(t);
      return nullptr;
    }
  }
  t->parts[0] = bitmap;
  return t;
}

TEXTURE *create_texture(const char *path, TEXTURE_STYLE style) {
  SD_BITMAP *bitmap = create_bitmap_from_file(path);
  if (bitmap == nullptr) return nullptr;
  TEXTURE *t = create_texture_from_bitmap(bitmap, style);
  if (t == nullptr) destroy_bitmap(bitmap);
  return t;
}

// Starts without parts; texture_add_grid_from_file fills the slots one by one, and slots still
// empty are skipped when drawing.
TEXTURE *create_texture_ex(TEXTURE_STYLE style) {
  TEXTURE *t = alloc_texture(style);
  if (t != nullptr) t->per_part = 1;
  return t;
}

int32 texture_add_grid_from_file(TEXTURE *texture, const char *path, int32 index) {
  if (texture == nullptr || index < 0 || index >= 9) return 1;
  // Loaded before the old part is destroyed, so a file that fails to load leaves the texture as it
  // was.
  SD_BITMAP *bitmap = create_bitmap_from_file(path);
  if (bitmap == nullptr) return 1;
  if (texture->parts[index] != nullptr) destroy_bitmap(texture->parts[index]);
  texture->parts[index] = bitmap;
  return 0;
}

int32 destroy_texture(TEXTURE *texture) {
  if (texture == nullptr) return 0;
  for (SD_BITMAP *&part : texture->parts) {
    if (part != nullptr) destroy_bitmap(part);
    part = nullptr;
  }
  sd_free(texture);
  return 0;
}

int32 get_texture_size(const TEXTURE *texture) {
  if (texture == nullptr) return 0;
  int64 total = 0;
  // A single-image texture uses only slot 0. The sum runs in 64 bits and is capped, as several
  // large parts together can exceed int32.
  for (int32 i = 0; i < (texture->per_part ? 9 : 1); ++i) {
    const SD_BITMAP *p = texture->parts[i];
    if (p != nullptr) total += int64(p->pitch) * p->height;
  }
  return int32(std::min<int64>(total, INT32_MAX));
}

int32 rend_texture_to_bitmap(SD_BITMAP *dst, TEXTURE *texture, const SD_RECT *rect) {
  if (dst == nullptr || texture == nullptr || rect == nullptr) return 0;
  const int32 mode = texture->blend_mode;
  // This mode starts from a rectangle filled with 0. The fill comes before the size checks, so the
  // area is emptied even when the target turns out too small for the parts to be drawn.
  if (mode == BLEND_SRC_ALPHA_WRITE) graphic_fill_bitmap(dst, 0, rect);
  const SD_RECT t = *rect;
  if (!texture->per_part && texture->parts[0] == nullptr) return 1;
  switch (texture->style) {
    case TEXTURE_STYLE_H3:
    case TEXTURE_STYLE_V3: {
      bool horizontal = texture->style == TEXTURE_STYLE_H3;
      if (texture->per_part) {
        three_separate(dst, texture->parts[0], texture->parts[1], texture->parts[2], t, horizontal, mode);
      } else {
        const int32 *s = horizontal ? texture->x_split : texture->y_split;
        three_image(dst, texture->parts[0], whole_of(texture->parts[0]), s[0], s[1], t, horizontal, mode);
      }
      break;
    }
    case TEXTURE_STYLE_H5:
    case TEXTURE_STYLE_V5:
      if (texture->per_part) {
        five_separate(dst, texture, t, texture->style == TEXTURE_STYLE_H5, mode);
      } else {
        five_image(dst, texture, t, texture->style == TEXTURE_STYLE_H5, mode);
      }
      break;
    case TEXTURE_STYLE_9:
      if (texture->per_part) {
        nine_separate(dst, texture, t, mode);
      } else {
        nine_image(dst, texture, t, mode);
      }
      break;
    default:
      break;
  }
  // The 1 only says that the arguments were present: a rectangle too small for the fixed parts
  // draws nothing and gives 1 as well.
  return 1;
}
