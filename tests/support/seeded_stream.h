// The seeded byte stream two transfer test nodes send each other, made eight bytes at a time (byte
// i is byte i % 8 of word i / 8) so that making it does not bound what the benchmarks measure.
#pragma once

#include <cstdint>
#include <cstring>

namespace lumeo_test {

inline uint64_t stream_word(uint64_t seed, uint64_t w) {
  uint64_t x = (w + 1) * 0x9E3779B97F4A7C15ull ^ seed;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 32);
}

// Bytes [from, from + len) of the stream.
inline void fill_stream(uint64_t seed, uint64_t from, char *out, uint64_t len) {
  uint64_t i = 0;
  for (; i < len && (from + i) % 8 != 0; ++i) out[i] = char(stream_word(seed, (from + i) / 8) >> ((from + i) % 8 * 8));
  for (; i + 8 <= len; i += 8) {
    const uint64_t w = stream_word(seed, (from + i) / 8);
    std::memcpy(out + i, &w, 8);
  }
  for (; i < len; ++i) out[i] = char(stream_word(seed, (from + i) / 8) >> ((from + i) % 8 * 8));
}

}  // namespace lumeo_test
