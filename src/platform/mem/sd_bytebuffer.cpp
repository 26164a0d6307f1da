// Little-endian readers and writers for the binary messages of the engine, hubs and member login.
// Values are assembled byte by byte, so the wire order holds on any host.
#include "platform/mem/sd_bytebuffer.h"

#include <cstring>
#include <type_traits>

#include "platform/sd_errcode.h"

namespace {

// Moves fixed-width integers and raw byte runs between a message buffer and host variables. The
// typed readers pass through _get to _get_le and the typed writers go straight to _set_le; both
// helpers test the remaining count before touching the buffer. The caller owns the cursor and
// count, so successive calls on the same pair walk a message field by field.
int32 _get_le(char **cursor, int32 *remain, int32 width, uint64 *value) {
  if (*remain < width) return BUFFER_TOO_SHORT;
  const auto *p = reinterpret_cast<const uint8 *>(*cursor);
  uint64 v = 0;
  // Starts at the last byte, the most significant one: bytes 34 12 give 0x12, then 0x1234.
  for (int32 i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  *value = v;
  *cursor += width;
  *remain -= width;
  return SUCCESS;
}

int32 _set_le(char **cursor, int32 *remain, int32 width, uint64 value) {
  if (*remain < width) return BUFFER_TOO_SHORT;
  auto *p = reinterpret_cast<uint8 *>(*cursor);
  // Emits the low byte first, so 0x1234 with width 2 is written as 34 12.
  for (int32 i = 0; i < width; ++i, value >>= 8) p[i] = uint8(value);
  *cursor += width;
  *remain -= width;
  return SUCCESS;
}

template <class T>
int32 _get(char **cursor, int32 *remain, T *value) {
  uint64 v;
  int32 ret = _get_le(cursor, remain, int32(sizeof(T)), &v);
  // Going through the unsigned type of the same width restores the sign: bytes FE FF read as int16
  // become 0xFFFE, then -2.
  if (ret == SUCCESS) *value = T(std::make_unsigned_t<T>(v));
  return ret;
}

}  // namespace

int32 bytebuffer_init(void) { return SUCCESS; }

int32 sd_get_int64_from_lt(char **cursor, int32 *remain, int64 *value) {
  return _get(cursor, remain, value);
}

int32 sd_get_int32_from_lt(char **cursor, int32 *remain, int32 *value) {
  return _get(cursor, remain, value);
}

int32 sd_get_int16_from_lt(char **cursor, int32 *remain, int16 *value) {
  return _get(cursor, remain, value);
}

int32 sd_get_int8(char **cursor, int32 *remain, int8 *value) { return _get(cursor, remain, value); }

// A negative length would move the cursor backwards and grow the count: refused.
int32 sd_get_bytes(char **cursor, int32 *remain, char *dst, int32 n) {
  if (n < 0) return INVALID_ARGUMENT;
  if (*remain < n) return BUFFER_TOO_SHORT;
  // A zero-length read succeeds without touching dst.
  if (n == 0) return SUCCESS;
  std::memcpy(dst, *cursor, size_t(n));
  *cursor += n;
  *remain -= n;
  return SUCCESS;
}

int32 sd_set_int64_to_lt(char **cursor, int32 *remain, int64 value) {
  return _set_le(cursor, remain, 8, uint64(value));
}

int32 sd_set_int32_to_lt(char **cursor, int32 *remain, int32 value) {
  return _set_le(cursor, remain, 4, uint32(value));
}

int32 sd_set_int16_to_lt(char **cursor, int32 *remain, int16 value) {
  return _set_le(cursor, remain, 2, uint16(value));
}

int32 sd_set_int8(char **cursor, int32 *remain, int8 value) {
  return _set_le(cursor, remain, 1, uint8(value));
}

int32 sd_set_bytes(char **cursor, int32 *remain, const char *src, int32 n) {
  // Unlike sd_get_bytes, a length of zero is refused here too.
  if (n <= 0) return INVALID_ARGUMENT;
  if (*remain < n) return BUFFER_TOO_SHORT;
  std::memcpy(*cursor, src, size_t(n));
  *cursor += n;
  *remain -= n;
  return SUCCESS;
}
