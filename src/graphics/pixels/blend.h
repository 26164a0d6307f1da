// The nine blend modes between bitmaps, optionally through an 8-bit mask, and the 34 blend
// routines. On x86 the aligned and unaligned form of an operation run the same SSE2 or AVX2 kernel.
#pragma once

#include "graphics/pixels/bitmap.h"
#include "graphics/pixels/drawing.h"

// Blending has two levels here: bitmap calls that take rectangles, a mode and an optional mask,
// and row routines that take raw byte pointers, pitches in bytes and a size in pixels. A pixel is
// four bytes with alpha last. A row routine without the _a suffix leaves the destination's alpha
// byte as it was, while the _a form computes that byte too. The row routines test no bounds, so a
// caller has to clip first.
enum : int32 {
  BLEND_COPY = 0,
  BLEND_AND = 1,
  BLEND_ERASE = 2,
  BLEND_INVERT = 3,
  BLEND_PAINT = 4,
  BLEND_NONE = 5,
  BLEND_CONST_ALPHA = 6,
  // This is the one mode in which blend_canvas_ex applies a mask; in another mode it draws the
  // whole overlap unmasked.
  BLEND_SRC_ALPHA = 7,
  BLEND_SRC_ALPHA_WRITE = 8,
};

enum : int32 { BLEND_MASK_ATTENUATE = 1 };

// The pointers are borrowed for one call: blend_canvas_ex aims clip at a rectangle on its own
// stack, so a callee must not keep them. On the canvas road a null origin means (0, 0) and a null
// clip means the whole mask.
typedef struct tagSD_BLEND_MASK {
  SD_MASK *mask;
  SD_POINT *origin;  // read by the canvas only
  SD_RECT *clip;     // mask rectangle in use; its top-left meets the first destination pixel
  int32 mode;        // 1 attenuate, else instead
} SD_BLEND_MASK;

int32 _blend_bitmap(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                    int32 alpha, int32 mode, int32 write_alpha);
int32 blend_bitmap(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dst_rect, const SD_RECT *src_rect,
                   int32 alpha, int32 mode);
// The canvas passes a null mask for the parts of a picture that lie outside the mask, so null has
// to stay valid and mean an unmasked blend.
int32 blend_bitmap_ex(SD_BITMAP *dst, SD_BITMAP *src, const SD_RECT *dst_rect,
                      const SD_RECT *src_rect, int32 alpha, int32 mode, int32 write_alpha,
                      const SD_BLEND_MASK *mask);

void opt_blend_copy(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
void opt_blend_and(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
void opt_blend_and_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
// Computes d & ~s, so 0xF0 erased by 0x30 leaves 0xC0.
void opt_blend_erase(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
void opt_blend_erase_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
// Exclusive or, so blending the same source a second time restores the destination bytes.
void opt_blend_invert(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
void opt_blend_invert_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
void opt_blend_paint(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
void opt_blend_paint_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height);
void opt_blend_const_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha);
void opt_blend_const_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha);
// The weight of a pixel is its source alpha byte times alpha.
void opt_blend_src_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha);
void opt_blend_src_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha);
// The mask byte stands in for the source alpha, which then has no effect on the result.
void opt_blend_instead(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch);
void opt_blend_instead_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch);
// Mask byte, alpha and source alpha are multiplied together, so a zero in one of them gives a
// weight of zero.
void opt_blend_attenunate(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch);
void opt_blend_attenunate_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch);
// The aligned forms chose NEON loads on the phone; here each names its unaligned routine.
inline constexpr auto &opt_blend_aligned_copy = opt_blend_copy;
// A reference keeps one function with one address under both names, and its kernels load with
// unaligned instructions, so the pointers need no special alignment.
inline constexpr auto &opt_blend_aligned_and = opt_blend_and;
inline constexpr auto &opt_blend_aligned_and_a = opt_blend_and_a;
inline constexpr auto &opt_blend_aligned_erase = opt_blend_erase;
inline constexpr auto &opt_blend_aligned_erase_a = opt_blend_erase_a;
inline constexpr auto &opt_blend_aligned_invert = opt_blend_invert;
inline constexpr auto &opt_blend_aligned_invert_a = opt_blend_invert_a;
inline constexpr auto &opt_blend_aligned_paint = opt_blend_paint;
inline constexpr auto &opt_blend_aligned_paint_a = opt_blend_paint_a;
inline constexpr auto &opt_blend_aligned_const_alpha = opt_blend_const_alpha;
inline constexpr auto &opt_blend_aligned_const_alpha_a = opt_blend_const_alpha_a;
inline constexpr auto &opt_blend_aligned_src_alpha = opt_blend_src_alpha;
inline constexpr auto &opt_blend_aligned_src_alpha_a = opt_blend_src_alpha_a;
inline constexpr auto &opt_blend_aligned_instead = opt_blend_instead;
inline constexpr auto &opt_blend_aligned_instead_a = opt_blend_instead_a;
inline constexpr auto &opt_blend_aligned_attenunate = opt_blend_attenunate;
inline constexpr auto &opt_blend_aligned_attenunate_a = opt_blend_attenunate_a;
