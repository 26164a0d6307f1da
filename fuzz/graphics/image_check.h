// Shared by the image loader targets: a file's claimed size is bounded before loading (a real
// screen-sized picture, not one the fuzzer's memory limit would stop), and a loaded bitmap is
// checked, released, and must leave the bitmap total as it found it.
#pragma once

#include <cstdlib>

#include "../fuzz_input.h"
#include "graphics/pixels/bitmap.h"

namespace lumeo_fuzz {

// A 128 x 128 picture: the loaders take no other path for a larger one, whose bitmap (past 128 KB)
// would be mapped, zeroed and unmapped afresh on every input, at ten times the cost of a parse.
constexpr uint64_t kMaxPixels = uint64_t(1) << 14;

inline bool small_enough(uint64_t width, uint64_t height) { return width * height <= kMaxPixels; }

// Writes the file, loads it with the loader, checks and frees what it gives.
inline void load_and_check(SD_BITMAP *(*loader)(const char *), const uint8_t *data, size_t size) {
  const std::string path = write_temp("image", data, size);
  const int32 total_before = total_bitmap_size;
  SD_BITMAP *b = loader(path.c_str());
  if (b != nullptr) {
    if (b->width <= 0 || b->height <= 0 || b->pixels == nullptr || b->pitch < b->width * 4) abort();
    if (int64(b->buffer_size) < int64(b->pitch) * b->height) abort();
    if (total_bitmap_size != total_before + b->buffer_size) abort();
    // Touches the last byte, so ASan sees a block shorter than claimed.
    volatile uint8 last = b->pixels[int64(b->pitch) * (b->height - 1) + b->width * 4 - 1];
    (void)last;
    destroy_bitmap(b);
  }
  if (total_bitmap_size != total_before) abort();
  clear_temp();
}

}  // namespace lumeo_fuzz
