// SD_BITMAP, the one pixel store of the drawing side: owning bitmaps, views over other memory,
// pixel access, rectangle copies and nearest-neighbour stretching with cached index tables.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

enum : int32 {
  BITMAP_ORDER_RGBA = 2,
  BITMAP_ORDER_BGRA = 5,  // native: a pixel read as a little-endian word is 0xAARRGGBB
};

typedef struct tagSD_BITMAP {
  int32 width;
  int32 height;
  int32 x_table_len;  // target width the x table was built for; 0 when none
  int32 y_table_len;  // target height the y table was built for; 0 when none
  int32 pitch;
  int32 color_type;
  int32 has_alpha;
  int32 own;
  int32 buffer_size;  // height x pitch; 0 for a stretched copy
  uint8 *pixels;
  int32 *x_table;     // byte offsets into a source row, one per target column
  uint8 **y_table;    // source row addresses, one per target row
} SD_BITMAP;

extern int32 total_bitmap_size;

SD_BITMAP *create_bitmap(int32 width, int32 height, int32 depth);
SD_BITMAP *create_bitmap_bind(int32 width, int32 height, int32 pitch, uint8 *pixels);
int32 set_bitmap_alpha(SD_BITMAP *bitmap, int32 alpha);
int32 resize_bitmap(SD_BITMAP *bitmap, const SD_SIZE *size);
int32 destroy_bitmap(SD_BITMAP *bitmap);

int32 get_bitmap_width(const SD_BITMAP *bitmap);
int32 get_bitmap_height(const SD_BITMAP *bitmap);
int32 get_bitmap_rect(const SD_BITMAP *bitmap, SD_RECT *rect);
int32 get_bitmap_depth(const SD_BITMAP *bitmap);
int32 get_bitmap_color_type(const SD_BITMAP *bitmap);
int32 get_bitmap_mem_pitch(const SD_BITMAP *bitmap);
uint8 *get_bitmap_buffer(const SD_BITMAP *bitmap);
// 0xAARRGGBB; 0xFFFFFFFF (-1) for a NULL bitmap. No bounds test: the caller stays inside.
uint32 get_bitmap_pixel(const SD_BITMAP *bitmap, int32 x, int32 y);
uint32 convert_color_to_bitmap_color(const SD_BITMAP *bitmap, uint32 color);
int32 set_bitmap_pixel_color(SD_BITMAP *bitmap, int32 x, int32 y, uint32 word);

SD_BITMAP *clip_bitmap(SD_BITMAP *bitmap, const SD_RECT *rect);
int32 copy_bitmap(SD_BITMAP *dst, const SD_BITMAP *src, const SD_RECT *dst_rect,
                  const SD_RECT *src_rect);
SD_BITMAP *stretch_bitmap(SD_BITMAP *src, int32 width, int32 height);
int32 build_x_table(SD_BITMAP *bitmap, int32 count);
int32 build_y_table(SD_BITMAP *bitmap, int32 count);
// dst_row[i] = the pixel at byte offset offsets[i] of src_row, for i < count: one stretched row.
void sample_row(uint8 *dst_row, const uint8 *src_row, const int32 *offsets, int32 count);

// Bytes of a width x height bitmap at 4 bytes a pixel, or -1 when the size does not fit the
// int32 buffer-size field (or either side is not positive). Loaders check headers with it.
int64 bitmap_buffer_bytes(int32 width, int32 height);
// An owning bitmap with zeroed pixels of the given size, not yet counted in total_bitmap_size.
SD_BITMAP *bitmap_alloc_owning(int32 width, int32 height, int32 has_alpha);
