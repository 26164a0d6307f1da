// Blend dispatch: rectangle tests, the mode-selection table and the masked road.
#include "graphics/pixels/blend.h"

#include "graphics/pixels/blend_kernels.h"

#include <algorithm>

namespace {

// Picks the pixel kernel for a blend and hands it start addresses, row steps and a size. A call
// first has its bitmaps and rectangles checked, then make_area reduces the rectangles to this
// struct, and the mode, the write_alpha flag and the alignment decide which kernel runs. Shortcuts
// skip work at alpha 0 and turn some fully opaque blends into copies. blend_bitmap_ex adds a mask
// for one mode and otherwise falls back to the unmasked dispatch.
struct Area {
  uint8 *dst;
  const uint8 *src;
  int32 width;
  int32 height;
  bool aligned;
};

// Rejects and does not clip: a rectangle reaching even one pixel outside its bitmap draws nothing.
// The bitmap is dereferenced, so callers test it for null first.
bool rect_usable(const SD_BITMAP *bitmap, const SD_RECT *r) {
  return r != nullptr && !is_rect_empty(r) && r->left >= 0 && r->top >= 0 &&
         r->right <= bitmap->width && r->bottom <= bitmap->height;
}

// A source rectangle smaller than the destination blends only the common part, so no read
// leaves the source.
Area make_area(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dr, const SD_RECT *sr) {
  Area a;
  a.dst = dst->pixels + int64(dr->top) * dst->pitch + int64(dr->left) * 4;
  a.src = src->pixels + int64(sr->top) * src->pitch + int64(sr->left) * 4;
  // Width and height are limited separately: a 100 x 50 destination with an 80 x 60 source gives
  // 80 x 50, anchored at both top-left corners.
  a.width = std::min(dr->right - dr->left, sr->right - sr->left);
  a.height = std::min(dr->bottom - dr->top, sr->bottom - sr->top);
  // Both start addresses must be multiples of 8. A pixel is 4 bytes, so moving one rectangle
  // sideways by a single pixel changes which kernel set is used.
  a.aligned = (reinterpret_cast<uintptr_t>(a.dst) % 8 == 0) &&
              (reinterpret_cast<uintptr_t>(a.src) % 8 == 0);
  return a;
}

// Picks between a straight row copy, when neither bitmap has alpha or when w is 1, and a copy
// kernel for the rest. The copy's own result is passed back, so this can return -1.
int32 mode_copy(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dr, const SD_RECT *sr, int32 w,
                const Area &a) {
  if ((dst->has_alpha == 0 && src->has_alpha == 0) || w == 1) return copy_bitmap(dst, src, dr, sr);
  (a.aligned ? opt_blend_aligned_copy : opt_blend_copy)(a.dst, a.src, dst->pitch, src->pitch, a.width,
                                                        a.height);
  return 0;
}

// Both callers have already dealt with alpha 0 and 255, so the kernels here get only values other
// than those two.
void const_alpha(SD_BITMAP *dst, SD_BITMAP *src, int32 alpha, int32 w, const Area &a) {
  if (w == 1) {
    (a.aligned ? opt_blend_aligned_const_alpha_a : opt_blend_const_alpha_a)(
        a.dst, a.src, dst->pitch, src->pitch, a.width, a.height, alpha);
  } else {
    (a.aligned ? opt_blend_aligned_const_alpha : opt_blend_const_alpha)(
        a.dst, a.src, dst->pitch, src->pitch, a.width, a.height, alpha);
  }
}

}  // namespace

int32 _blend_bitmap(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                    int32 alpha, int32 mode, int32 write_alpha) {
  if (dst == nullptr || src == nullptr) return -1;
  // Unusable rectangles count as nothing to draw and return 0. This comes before the mode check,
  // so a bad mode with an empty rectangle also returns 0.
  if (!rect_usable(dst, dst_rect) || !rect_usable(src, src_rect)) return 0;
  if (mode < 0 || mode > BLEND_SRC_ALPHA_WRITE) return -1;
  const Area a = make_area(dst, src, dst_rect, src_rect);
  // Only the exact value 1 selects the _a kernels here; any other value acts like 0.
  const int32 w = write_alpha;
  const int32 dp = dst->pitch, sp = src->pitch;
  switch (mode) {
    case BLEND_AND:
      (w == 1 ? (a.aligned ? opt_blend_aligned_and_a : opt_blend_and_a)
              : (a.aligned ? opt_blend_aligned_and : opt_blend_and))(a.dst, a.src, dp, sp, a.width,
                                                                     a.height);
      return 0;
    case BLEND_ERASE:
      (w == 1 ? (a.aligned ? opt_blend_aligned_erase_a : opt_blend_erase_a)
              : (a.aligned ? opt_blend_aligned_erase : opt_blend_erase))(a.dst, a.src, dp, sp,
                                                                         a.width, a.height);
      return 0;
    case BLEND_INVERT:
      (w == 1 ? (a.aligned ? opt_blend_aligned_invert_a : opt_blend_invert_a)
              : (a.aligned ? opt_blend_aligned_invert : opt_blend_invert))(a.dst, a.src, dp, sp,
                                                                           a.width, a.height);
      return 0;
    case BLEND_PAINT:
      (w == 1 ? (a.aligned ? opt_blend_aligned_paint_a : opt_blend_paint_a)
              : (a.aligned ? opt_blend_aligned_paint : opt_blend_paint))(a.dst, a.src, dp, sp,
                                                                         a.width, a.height);
      return 0;
    case BLEND_NONE:
      return 0;
    case BLEND_CONST_ALPHA:
      if (alpha == 0) return 0;
      // Full constant alpha needs no mixing, so it takes the same road as BLEND_COPY.
      if (alpha == 255) return mode_copy(dst, src, dst_rect, src_rect, w, a);
      const_alpha(dst, src, alpha, w, a);
      return 0;
    case BLEND_COPY:
      return mode_copy(dst, src, dst_rect, src_rect, w, a);
    default:  // 7 and 8
      if (alpha == 0) return 0;
      // BLEND_SRC_ALPHA_WRITE uses the _a kernel whatever w says. This test precedes the has_alpha
      // one, so a source without alpha also lands here when w is 1.
      if (mode == BLEND_SRC_ALPHA_WRITE || w == 1) {
        (a.aligned ? opt_blend_aligned_src_alpha_a : opt_blend_src_alpha_a)(a.dst, a.src, dp, sp,
                                                                            a.width, a.height, alpha);
        return 0;
      }
      // Without per-pixel alpha the whole source shares one opacity: alpha 128 goes to const_alpha
      // and 255 becomes a copy. w cannot be 1 at this point, so 0 is passed on.
      if (src->has_alpha == 0) {
        if (alpha == 255) return mode_copy(dst, src, dst_rect, src_rect, 0, a);
        const_alpha(dst, src, alpha, 0, a);
        return 0;
      }
      (a.aligned ? opt_blend_aligned_src_alpha : opt_blend_src_alpha)(a.dst, a.src, dp, sp, a.width,
                                                                      a.height, alpha);
      return 0;
  }
}

int32 blend_bitmap(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                   int32 alpha, int32 mode) {
  return _blend_bitmap(dst, src, dst_rect, src_rect, alpha, mode, 0);
}

// The mask steps by its recorded row length, so a clip_mask view reads its own rows.
int32 blend_bitmap_ex(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dst_rect,
                      const SD_RECT *src_rect, int32 alpha, int32 mode, int32 write_alpha,
                      const SD_BLEND_MASK *mask) {
  const SD_MASK *m = mask ? mask->mask : nullptr;
  const SD_RECT *clip = mask ? mask->clip : nullptr;
  // The mask applies only in BLEND_SRC_ALPHA mode with a non-empty clip lying wholly inside the
  // mask. If any condition fails, the blend still happens, unmasked, and does not report an error.
  bool masked = m != nullptr && m->bytes != nullptr && clip != nullptr && mode == BLEND_SRC_ALPHA &&
                !is_rect_empty(clip) && clip->left >= 0 && clip->top >= 0 &&
                clip->right <= m->width && clip->bottom <= m->height;
  if (!masked) return _blend_bitmap(dst, src, dst_rect, src_rect, alpha, mode, write_alpha);
  // The masked road does not pass through _blend_bitmap, so the same null and rectangle checks are
  // made here before make_area dereferences anything.
  if (dst == nullptr || src == nullptr) return -1;
  if (!rect_usable(dst, dst_rect) || !rect_usable(src, src_rect)) return 0;
  if (alpha == 0) return 0;
  Area a = make_area(dst, src, dst_rect, src_rect);
  // The clip also limits the blended size, so no mask byte outside it is needed: an area of 100 x
  // 40 with a 60 x 50 clip becomes 60 x 40.
  a.width = std::min(a.width, clip->right - clip->left);
  a.height = std::min(a.height, clip->bottom - clip->top);
  const int32 mp = get_mask_pitch(m);
  // One mask byte per pixel, so left is added unscaled: with pitch 64, a clip at left 10, top 2
  // starts at byte 10 + 128 = 138.
  const uint8 *mp0 = m->bytes + clip->left + int64(mp) * clip->top;
  const int32 dp = dst->pitch, sp = src->pitch;
  blend_mask_fn fn;
  // Attenuation needs either write_alpha 1 or a source with alpha; an attenuate request with
  // write_alpha 0 and no source alpha falls through to the instead kernel. Unlike in
  // _blend_bitmap, a write_alpha other than 0 or 1 ends at the instead _a kernel.
  if (mask->mode == BLEND_MASK_ATTENUATE && write_alpha == 1) {
    fn = a.aligned ? opt_blend_aligned_attenunate_a : opt_blend_attenunate_a;
  } else if (mask->mode == BLEND_MASK_ATTENUATE && write_alpha == 0 && src->has_alpha != 0) {
    fn = a.aligned ? opt_blend_aligned_attenunate : opt_blend_attenunate;
  } else if (write_alpha == 0) {
    fn = a.aligned ? opt_blend_aligned_instead : opt_blend_instead;
  } else {
    fn = a.aligned ? opt_blend_aligned_instead_a : opt_blend_instead_a;
  }
  // All the mask kernels share the blend_mask_fn signature, so the choice above can be made once
  // and called from one place.
  fn(a.dst, a.src, dp, sp, a.width, a.height, alpha, mp0, mp);
  return 0;
}
