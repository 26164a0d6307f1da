// Bit arrays for acknowledgement maps: bit 0 is the most significant bit of the first byte.
#include "platform/mem/sd_bitmap.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// 64-bit so that a count near 2^32 cannot wrap to a tiny byte length.
inline uint64 _bytes_for(uint32 count) { return (uint64(count) + 7) / 8; }

inline uint8 _mask(uint32 index) { return uint8(0x80u >> (index % 8)); }

// Replaces the storage with a block of exactly `bytes`; on failure the old storage stays.
int32 _grow(BITMAP *bits, uint32 bytes) {
  void *block = nullptr;
  int32 ret = sd_malloc(bytes, &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  sd_free(bits->_bit);
  bits->_bit = static_cast<uint8 *>(block);
  bits->_mem_size = bytes;
  return SUCCESS;
}

}  // namespace

int32 bitmap_init(BITMAP *bits) {
  bits->_bit = nullptr;
  bits->_bit_count = 0;
  bits->_mem_size = 0;
  return SUCCESS;
}

int32 bitmap_uninit(BITMAP *bits) {
  int32 ret = bits->_bit ? sd_pass_err(sd_free(bits->_bit)) : SUCCESS;
  bitmap_init(bits);
  return ret;
}

int32 bitmap_resize(BITMAP *bits, uint32 count) {
  uint64 bytes = _bytes_for(count);
  if (bytes > bits->_mem_size) SD_CHECK(_grow(bits, uint32(bytes)));
  if (bits->_bit) memset(bits->_bit, 0, bits->_mem_size);
  bits->_bit_count = count;
  return SUCCESS;
}

int32 bitmap_set(BITMAP *bits, uint32 index, BOOL value) {
  if (bits->_bit == nullptr || index >= bits->_bit_count) return -1;
  if (value)
    bits->_bit[index / 8] |= _mask(index);
  else
    bits->_bit[index / 8] &= uint8(~_mask(index));
  return SUCCESS;
}

BOOL bitmap_at(const BITMAP *bits, uint32 index) {
  if (bits->_bit == nullptr || index >= bits->_bit_count) return FALSE;
  return (bits->_bit[index / 8] & _mask(index)) ? TRUE : FALSE;
}

uint32 bitmap_bit_count(const BITMAP *bits) { return bits->_bit_count; }

int32 bitmap_from_bits(BITMAP *bits, const uint8 *bytes, uint32 length, uint32 count) {
  if (uint64(length) != _bytes_for(count)) return -1;
  if (length > bits->_mem_size) SD_CHECK(_grow(bits, length));
  if (length) memcpy(bits->_bit, bytes, length);
  bits->_bit_count = count;
  return SUCCESS;
}
