// BMP, PNG and JPEG files into SD_BITMAP (4 bytes a pixel, colour order 5). The reader is chosen by
// the first two bytes, never by the file name; every file is read through the platform file
// interface, and total_bitmap_size grows only when a load succeeds.
#pragma once

#include "graphics/pixels/bitmap.h"

SD_BITMAP *create_bitmap_from_file(const char *path);
SD_BITMAP *load_bitmap(const char *path);
SD_BITMAP *load_png(const char *path);
SD_BITMAP *load_jpeg(const char *path);

// The read callback given to libpng: the I/O pointer holds the file descriptor.
typedef struct png_struct_def png_struct;
void png_reader(png_struct *png, uint8 *buffer, size_t size);
