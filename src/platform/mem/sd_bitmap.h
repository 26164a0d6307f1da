// Bit array; bit 0 is the most significant bit of the first byte.
#pragma once

#include "platform/sd_types.h"

typedef struct tagBITMAP {
  uint8 *_bit;
  uint32 _bit_count;
  uint32 _mem_size;
} BITMAP;

int32 bitmap_init(BITMAP *bits);
int32 bitmap_uninit(BITMAP *bits);
int32 bitmap_resize(BITMAP *bits, uint32 count);
int32 bitmap_set(BITMAP *bits, uint32 index, BOOL value);
BOOL bitmap_at(const BITMAP *bits, uint32 index);
uint32 bitmap_bit_count(const BITMAP *bits);
int32 bitmap_from_bits(BITMAP *bits, const uint8 *bytes, uint32 length, uint32 count);
