// Bitmap records, views, copies and table-driven stretching. Sizes are computed in 64 bits and a
// bitmap whose bytes do not fit the int32 buffer-size field is refused.
#include "graphics/pixels/bitmap.h"

#include <immintrin.h>

#include <cstring>

#include "platform/mem/mempool.h"

// Creates, resizes, reads, copies and stretches 4-byte-per-pixel bitmaps whose record and pixel
// buffer are separate allocations. Owning bitmaps free their pixels on destruction, while bound
// ones and clip views borrow memory that must outlive them. This counter follows the buffer_size
// of owning bitmaps: create_bitmap adds it, resize_bitmap adjusts it and destroy_bitmap takes it
// off. Stretching caches an x and a y index table on the source bitmap, keyed by target size, and
// feeds them row by row to sample_row. Those tables depend on the source's pixels, pitch and size,
// so whatever changes these must drop them.
int32 total_bitmap_size = 0;

// sd_malloc is given a 32-bit size, so larger requests are refused before the cast; 0x100000004
// bytes would otherwise become a 4-byte block. Zero bytes also gives null, which makes a table
// build with count 0 fail.
static void *_bitmap_malloc(uint64 bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  void *p = nullptr;
  if (sd_malloc(uint32(bytes), &p) != 0) return nullptr;
  return p;
}

// Lengths go to 0 along with the pointers, because stretch_bitmap looks at both to decide whether
// a cached table still fits.
static void _bitmap_drop_tables(SD_BITMAP *bitmap) {
  if (bitmap->x_table != nullptr) sd_free(bitmap->x_table);
  if (bitmap->y_table != nullptr) sd_free(bitmap->y_table);
  bitmap->x_table = nullptr;
  bitmap->y_table = nullptr;
  bitmap->x_table_len = 0;
  bitmap->y_table_len = 0;
}

// Zeroing matters: null table pointers and zero lengths mean "no table yet", and destroy_bitmap
// frees whatever pointer is not null.
static SD_BITMAP *_bitmap_record(void) {
  SD_BITMAP *bitmap = static_cast<SD_BITMAP *>(_bitmap_malloc(sizeof(SD_BITMAP)));
  if (bitmap != nullptr) std::memset(bitmap, 0, sizeof(*bitmap));
  return bitmap;
}

// The limit is on total bytes, not on either side: 23170 x 23170 needs 2147395600 and passes,
// 23171 x 23171 needs 2147580964 and gives -1.
int64 bitmap_buffer_bytes(int32 width, int32 height) {
  if (width <= 0 || height <= 0) return -1;
  int64 bytes = int64(width) * 4 * int64(height);
  return bytes > INT32_MAX ? -1 : bytes;
}

// The total is left alone here, yet destroy_bitmap subtracts buffer_size from any owning bitmap. A
// caller must therefore add buffer_size to the total, as create_bitmap does, or zero it, as
// stretch_bitmap does.
SD_BITMAP *bitmap_alloc_owning(int32 width, int32 height, int32 has_alpha) {
  int64 bytes = bitmap_buffer_bytes(width, height);
  if (bytes < 0) return nullptr;
  SD_BITMAP *bitmap = _bitmap_record();
  if (bitmap == nullptr) return nullptr;
  bitmap->pixels = static_cast<uint8 *>(_bitmap_malloc(uint64(bytes)));
  if (bitmap->pixels == nullptr) {
    // The record has no tables or pixels at this point, so freeing it alone leaves nothing behind.
    sd_free(bitmap);
    return nullptr;
  }
  std::memset(bitmap->pixels, 0, size_t(bytes));
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pitch = width * 4;
  bitmap->color_type = BITMAP_ORDER_BGRA;
  bitmap->has_alpha = has_alpha ? 1 : 0;
  bitmap->own = 1;
  bitmap->buffer_size = int32(bytes);
  return bitmap;
}

SD_BITMAP *create_bitmap(int32 width, int32 height, int32 depth) {
  // Only a depth of exactly 32 turns alpha on; any other depth still gets 4 bytes per pixel, with
  // the fourth byte left at 0.
  SD_BITMAP *bitmap = bitmap_alloc_owning(width, height, depth == 32);
  if (bitmap == nullptr) return nullptr;
  // The buffer starts zeroed, which would be fully transparent, so a 32-bit bitmap is made opaque
  // black.
  if (depth == 32) set_bitmap_alpha(bitmap, 255);
  total_bitmap_size += bitmap->buffer_size;
  return bitmap;
}

// Wraps the caller's memory without copying it. With own at 0, destroy_bitmap frees only the
// record and tables, resize_bitmap refuses it, and the total never includes it.
SD_BITMAP *create_bitmap_bind(int32 width, int32 height, int32 pitch, uint8 *pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  // The pitch may be negative for rows stored bottom-up, so the product is checked against both
  // ends of int32.
  int64 bytes = int64(height) * pitch;
  if (bytes > INT32_MAX || bytes < INT32_MIN) return nullptr;
  SD_BITMAP *bitmap = _bitmap_record();
  if (bitmap == nullptr) return nullptr;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pitch = pitch;
  bitmap->color_type = BITMAP_ORDER_BGRA;
  bitmap->has_alpha = 1;
  bitmap->own = 0;
  bitmap->buffer_size = int32(bytes);
  bitmap->pixels = pixels;
  return bitmap;
}

int32 set_bitmap_alpha(SD_BITMAP *bitmap, int32 alpha) {
  if (bitmap == nullptr || bitmap->pixels == nullptr) return -1;
  for (int32 y = 0; y < bitmap->height; ++y) {
    // Alpha is the fourth byte in both RGBA and BGRA order, so the +3 offset needs no test of
    // color_type.
    uint8 *p = bitmap->pixels + int64(y) * bitmap->pitch + 3;
    for (int32 x = 0; x < bitmap->width; ++x) p[x * 4] = uint8(alpha);
  }
  bitmap->has_alpha = 1;
  return 0;
}

// The stretch tables hold offsets and row addresses of the old geometry, so every resize drops
// them. A non-positive or oversized request is refused like short memory.
int32 resize_bitmap(SD_BITMAP *bitmap, const SD_SIZE *size) {
  // A borrowed buffer can be neither freed nor replaced here, so views are refused.
  if (bitmap == nullptr || size == nullptr || bitmap->own == 0) return 1;
  int64 bytes = bitmap_buffer_bytes(size->x, size->y);
  if (bytes < 0) return 1;
  // The buffer grows but never shrinks, and buffer_size keeps its capacity: going from 100 x 100
  // to 50 x 50 keeps all 40000 bytes. Reused memory is not cleared or rearranged, so old pixels
  // show up under the new pitch.
  if (bitmap->buffer_size < bytes) {
    uint8 *pixels = static_cast<uint8 *>(_bitmap_malloc(uint64(bytes)));
    // The old buffer is still in place at this point, so a failed allocation leaves the bitmap
    // usable at its old size.
    if (pixels == nullptr) return 1;
    std::memset(pixels, 0, size_t(bytes));
    if (bitmap->pixels != nullptr) sd_free(bitmap->pixels);
    // A stretched copy has buffer_size 0, so its first resize always allocates, subtracts nothing
    // and makes it a counted bitmap from then on.
    total_bitmap_size -= bitmap->buffer_size;
    total_bitmap_size += int32(bytes);
    bitmap->pixels = pixels;
    bitmap->buffer_size = int32(bytes);
  }
  _bitmap_drop_tables(bitmap);
  bitmap->width = size->x;
  bitmap->height = size->y;
  bitmap->pitch = size->x * 4;
  return 0;
}

int32 destroy_bitmap(SD_BITMAP *bitmap) {
  if (bitmap == nullptr) return -1;
  if (bitmap->own == 1) {
    if (bitmap->pixels != nullptr) sd_free(bitmap->pixels);
    // Must match what was added for this bitmap; views skip it because their buffer_size was never
    // counted.
    total_bitmap_size -= bitmap->buffer_size;
  }
  _bitmap_drop_tables(bitmap);
  sd_free(bitmap);
  return 0;
}

int32 get_bitmap_width(const SD_BITMAP *bitmap) { return bitmap ? bitmap->width : -1; }
int32 get_bitmap_height(const SD_BITMAP *bitmap) { return bitmap ? bitmap->height : -1; }

int32 get_bitmap_rect(const SD_BITMAP *bitmap, SD_RECT *rect) {
  if (rect == nullptr) return -1;
  if (bitmap == nullptr) {
    // A null bitmap still returns 0, but the -1 right and bottom leave a rectangle with negative
    // extent, which copy_bitmap will not treat as drawable.
    eui_set_rect_value(rect, 0, 0, -1, -1);
  } else {
    eui_set_rect_value(rect, 0, 0, bitmap->width, bitmap->height);
  }
  return 0;
}

int32 get_bitmap_depth(const SD_BITMAP *bitmap) {
  if (bitmap == nullptr) return -1;
  return bitmap->has_alpha == 1 ? 32 : 24;
}

int32 get_bitmap_color_type(const SD_BITMAP *bitmap) { return bitmap ? bitmap->color_type : -1; }
int32 get_bitmap_mem_pitch(const SD_BITMAP *bitmap) { return bitmap ? bitmap->pitch : -1; }
uint8 *get_bitmap_buffer(const SD_BITMAP *bitmap) { return bitmap ? bitmap->pixels : nullptr; }

// Swaps bytes 0 and 2 and keeps alpha and green: 0x11223344 becomes 0x11443322. Applying it twice
// restores the value, so one function serves both directions.
static uint32 _swap_red_blue(uint32 v) {
  return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
}

uint32 get_bitmap_pixel(const SD_BITMAP *bitmap, int32 x, int32 y) {
  if (bitmap == nullptr) return 0xFFFFFFFFu;
  uint32 word;
  // Copying the four bytes avoids any alignment demand on pixels supplied through
  // create_bitmap_bind.
  std::memcpy(&word, bitmap->pixels + int64(y) * bitmap->pitch + int64(x) * 4, 4);
  if (bitmap->color_type == BITMAP_ORDER_BGRA) return word;
  if (bitmap->color_type == BITMAP_ORDER_RGBA) return _swap_red_blue(word);
  return 0;
}

uint32 convert_color_to_bitmap_color(const SD_BITMAP *bitmap, uint32 color) {
  if (bitmap != nullptr && bitmap->color_type == BITMAP_ORDER_RGBA) return _swap_red_blue(color);
  return color;
}

// Stores the word as given, with no channel swap, so for an RGBA bitmap the colour must first go
// through convert_color_to_bitmap_color. A point outside returns 1, apart from -1 for a missing
// bitmap.
int32 set_bitmap_pixel_color(SD_BITMAP *bitmap, int32 x, int32 y, uint32 word) {
  if (bitmap == nullptr || bitmap->pixels == nullptr) return -1;
  if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 1;
  std::memcpy(bitmap->pixels + int64(y) * bitmap->pitch + int64(x) * 4, &word, 4);
  return 0;
}

static bool _rect_inside(const SD_BITMAP *bitmap, const SD_RECT *r) {
  return r->left >= 0 && r->top >= 0 && r->right <= bitmap->width && r->bottom <= bitmap->height;
}

// The view shares the parent's pixels and keeps its pitch; with pitch 400, a rectangle at left 2,
// top 3 starts at byte 3 * 400 + 2 * 4 = 1208. The parent must not be destroyed or given a new
// buffer while the view is in use.
SD_BITMAP *clip_bitmap(SD_BITMAP *bitmap, const SD_RECT *rect) {
  if (bitmap == nullptr || rect == nullptr || is_rect_empty(rect) || !_rect_inside(bitmap, rect)) {
    return nullptr;
  }
  SD_BITMAP *view = create_bitmap_bind(
      rect->right - rect->left, rect->bottom - rect->top, bitmap->pitch,
      bitmap->pixels + int64(rect->top) * bitmap->pitch + int64(rect->left) * 4);
  if (view == nullptr) return nullptr;
  // create_bitmap_bind presets alpha on and BGRA order, so the parent's values have to be put back
  // over them.
  view->has_alpha = bitmap->has_alpha;
  view->color_type = bitmap->color_type;
  return view;
}

// Rows move with memmove, and the row order follows the addresses, so a copy within one block of
// memory never overwrites a source row before reading it. Rectangles must lie inside their
// bitmaps: anything else would write outside the pixel memory.
int32 copy_bitmap(SD_BITMAP *dst, const SD_BITMAP *src, const SD_RECT *dst_rect,
                  const SD_RECT *src_rect) {
  if (dst == nullptr || src == nullptr) return -1;
  SD_RECT d, s;
  if (dst_rect) d = *dst_rect; else get_bitmap_rect(dst, &d);
  if (src_rect) s = *src_rect; else get_bitmap_rect(src, &s);
  int32 w = d.right - d.left;
  int32 h = d.bottom - d.top;
  // No scaling happens here; unequal sizes are an error even when one rectangle is empty, while
  // equal empty ones succeed with nothing done.
  if (w != s.right - s.left || h != s.bottom - s.top) return -1;
  if (w <= 0 || h <= 0) return 0;
  if (!_rect_inside(dst, &d) || !_rect_inside(src, &s)) return -1;
  uint8 *dp = dst->pixels + int64(d.top) * dst->pitch + int64(d.left) * 4;
  const uint8 *sp = src->pixels + int64(s.top) * src->pitch + int64(s.left) * 4;
  if (dp == sp && dst->pitch == src->pitch) return 0;
  size_t row = size_t(w) * 4;
  if (dp > sp) {
    for (int32 y = h - 1; y >= 0; --y) {
      std::memmove(dp + int64(y) * dst->pitch, sp + int64(y) * src->pitch, row);
    }
  } else {
    for (int32 y = 0; y < h; ++y) {
      std::memmove(dp + int64(y) * dst->pitch, sp + int64(y) * src->pitch, row);
    }
  }
  return 0;
}

int32 build_x_table(SD_BITMAP *bitmap, int32 count) {
  int32 *table = static_cast<int32 *>(_bitmap_malloc(uint64(count) * sizeof(int32)));
  if (table == nullptr) return 1;
  uint64 w = uint64(bitmap->width);
  for (int32 i = 0; i < count; ++i) {
    // Rounds down to the nearest source column and stores its byte offset: width 4 stretched to 6
    // picks columns 0,0,1,2,2,3, so offsets 0,0,4,8,8,12. The index stays below count, so the
    // column stays below the width.
    table[i] = count == bitmap->width ? i * 4 : int32(w * uint64(i) / uint64(count)) * 4;
  }
  // The old table goes only after the new one is filled, so a failed build keeps the previous
  // table and its length valid.
  if (bitmap->x_table != nullptr) sd_free(bitmap->x_table);
  bitmap->x_table = table;
  bitmap->x_table_len = count;
  return 0;
}

int32 build_y_table(SD_BITMAP *bitmap, int32 count) {
  uint8 **table = static_cast<uint8 **>(_bitmap_malloc(uint64(count) * sizeof(uint8 *)));
  if (table == nullptr) return 1;
  uint64 h = uint64(bitmap->height);
  for (int32 j = 0; j < count; ++j) {
    int64 row = count == bitmap->height ? j : int64(h * uint64(j) / uint64(count));
    // These are absolute addresses into the current buffer, so the table dies with that buffer.
    // Height 4 shrunk to 2 takes rows 0 and 2.
    table[j] = bitmap->pixels + row * bitmap->pitch;
  }
  if (bitmap->y_table != nullptr) sd_free(bitmap->y_table);
  bitmap->y_table = table;
  bitmap->y_table_len = count;
  return 0;
}

// Eight table entries a step with one gather; returns how many pixels it did.
__attribute__((target("avx2"))) static int32 _gather_row(uint8 *drow, const uint8 *srow, const int32 *xt, int32 width) {
  int32 i = 0;
  // Stops before a partial group of eight: for 20 pixels it does 16 and returns 16, and sample_row
  // finishes the last four.
  for (; i + 8 <= width; i += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(xt + i));
    // The gather scale is 1 because the table entries are already byte offsets, not pixel indices.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(drow + int64(i) * 4),
                        _mm256_i32gather_epi32(reinterpret_cast<const int *>(srow), at, 1));
  }
  return i;
}

static const bool g_gather = __builtin_cpu_supports("avx2");

void sample_row(uint8 *dst_row, const uint8 *src_row, const int32 *offsets, int32 count) {
  int32 i = g_gather ? _gather_row(dst_row, src_row, offsets, count) : 0;
  for (; i < count; ++i) std::memcpy(dst_row + int64(i) * 4, src_row + offsets[i], 4);
}

// Float sampling is the fallback when a table cannot be allocated.
static void _stretch_float(const SD_BITMAP *src, SD_BITMAP *dst) {
  float fy = float(src->height) / float(dst->height);
  float fx = float(src->width) / float(dst->width);
  for (int32 j = 0; j < dst->height; ++j) {
    int32 sy = int32(fy * float(j));
    // Float rounding can push the product up to the source height, so the row is clamped to the
    // last one; columns are treated alike.
    if (sy >= src->height) sy = src->height - 1;
    const uint8 *srow = src->pixels + int64(sy) * src->pitch;
    uint8 *drow = dst->pixels + int64(j) * dst->pitch;
    for (int32 i = 0; i < dst->width; ++i) {
      int32 sx = int32(fx * float(i));
      if (sx >= src->width) sx = src->width - 1;
      std::memcpy(drow + int64(i) * 4, srow + int64(sx) * 4, 4);
    }
  }
}

SD_BITMAP *stretch_bitmap(SD_BITMAP *src, int32 width, int32 height) {
  if (src == nullptr || src->pixels == nullptr || src->width <= 0 || src->height <= 0) {
    return nullptr;
  }
  SD_BITMAP *dst = bitmap_alloc_owning(width, height, src->has_alpha);
  if (dst == nullptr) return nullptr;
  dst->color_type = src->color_type;
  dst->buffer_size = 0;  // stretched copies are not counted
  // Builds or reuses tables on src, so src is written to, and one source must not be stretched
  // from two threads at once. A repeat at the same size skips both builds.
  bool tables = (src->x_table_len == width && src->x_table != nullptr) ||
                build_x_table(src, width) == 0;
  tables = tables && ((src->y_table_len == height && src->y_table != nullptr) ||
                      build_y_table(src, height) == 0);
  if (!tables) {
    _stretch_float(src, dst);
    return dst;
  }
  const int32 *xt = src->x_table;
  for (int32 j = 0; j < height; ++j) {
    const uint8 *srow = src->y_table[j];
    uint8 *drow = dst->pixels + int64(j) * dst->pitch;
    // A row sampled from the same source row as the one above is that row again.
    if (j > 0 && srow == src->y_table[j - 1]) {
      // The rows are packed at width * 4, so the previous output row lies exactly one pitch back.
      // Doubling the height gives source rows 0,0,1,1, and every second row is this plain copy.
      std::memcpy(drow, drow - dst->pitch, size_t(width) * 4);
      continue;
    }
    sample_row(drow, srow, xt, width);
  }
  return dst;
}
