// Byte reader over a media head and the dispatch to the parser of each media type.
#include "engine/vod/index_parser.h"

#include <cstring>

namespace {

// Wrap-free form of "pos + size < length".
bool _fits(const IP_BYTE_READER *reader, uint64 size) {
  // The first test keeps the subtraction from wrapping when the position is past the end. The
  // comparison is strict: with length 10 and position 6, a size of 3 fits and 4 does not.
  return reader->_pos < reader->_length && size < reader->_length - reader->_pos;
}

// All or nothing: on failure neither the destination nor the position changes.
int32 _read_fixed(IP_BYTE_READER *reader, uint8 *dst, uint64 size) {
  if (!_fits(reader, size)) return -4;
  memcpy(dst, reader->_data + reader->_pos, size);
  reader->_pos += size;
  return 0;
}

// N is the width in the data and is given by the caller, while T follows from the decoder. The
// value is left alone when the read fails, so callers see their initial value.
template <size_t N, typename T>
int32 _read_as(IP_BYTE_READER *reader, T *value, T (*decode)(const uint8 *)) {
  uint8 b[N];
  int32 ret = _read_fixed(reader, b, N);
  if (ret == 0) *value = decode(b);
  return ret;
}

uint16 _get_u16_le(const uint8 *src) { return uint16(src[0] | src[1] << 8); }

// Built from two little-endian halves: bytes 78 56 34 12 give 0x12345678.
uint32 _get_u32_le(const uint8 *src) { return uint32(_get_u16_le(src)) | uint32(_get_u16_le(src + 2)) << 16; }

}  // namespace

// The data is borrowed, not copied, and must outlive the reader along with any view taken from it.
void ip_reader_init(IP_BYTE_READER *reader, const uint8 *data, uint64 length) {
  reader->_data = data;
  reader->_length = length;
  reader->_pos = 0;
  // Parsers that read through this pointer get the same bounds check as the buffer_read functions.
  reader->_read = ip_std_buffer_read;
}

// Reports -1 where the buffer_read functions and skip_bytes report -4, so a caller that handles
// both should test for non-zero.
int32 ip_std_buffer_read(IP_BYTE_READER *reader, uint8 *dst, uint64 size) {
  return _read_fixed(reader, dst, size) == 0 ? 0 : -1;
}

int32 buffer_read_uint8(IP_BYTE_READER *reader, uint8 *value) { return _read_fixed(reader, value, 1); }

int32 buffer_read_uint16_be(IP_BYTE_READER *reader, uint16 *value) {
  return _read_as<2>(reader, value, rmff_get_uint16_be);
}

int32 buffer_read_uint32_be(IP_BYTE_READER *reader, uint32 *value) {
  return _read_as<4>(reader, value, rmff_get_uint32_be);
}

int32 buffer_read_uint16_le(IP_BYTE_READER *reader, uint16 *value) { return _read_as<2>(reader, value, _get_u16_le); }

int32 buffer_read_uint32_le(IP_BYTE_READER *reader, uint32 *value) { return _read_as<4>(reader, value, _get_u32_le); }

int32 buffer_read_uint64_le(IP_BYTE_READER *reader, uint64 *value) {
  return _read_as<8>(reader, value, rmff_get_uint64_le);
}

// Even a count of 0 fails once the position has reached the end.
int32 skip_bytes(IP_BYTE_READER *reader, uint64 count) {
  if (!_fits(reader, count)) return -4;
  reader->_pos += count;
  return 0;
}

uint16 rmff_get_uint16_be(const uint8 *src) { return uint16(src[0] << 8 | src[1]); }

uint32 rmff_get_uint32_be(const uint8 *src) {
  // Each byte is widened before its shift; a plain int would overflow at << 24 for bytes of 0x80
  // and up.
  return uint32(src[0]) << 24 | uint32(src[1]) << 16 | uint32(src[2]) << 8 | src[3];
}

uint64 rmff_get_uint64_le(const uint8 *src) {
  uint64 value = 0;
  // Starts at the last byte, the most significant one, and shifts it up as the lower ones follow.
  for (int i = 7; i >= 0; i--) value = value << 8 | src[i];
  return value;
}

void rmff_put_uint16_be(uint8 *dst, uint16 value) {
  dst[0] = uint8(value >> 8);
  dst[1] = uint8(value);
}

void rmff_put_uint32_be(uint8 *dst, uint32 value) {
  rmff_put_uint16_be(dst, uint16(value >> 16));
  rmff_put_uint16_be(dst + 2, uint16(value));
}

// The end is exclusive. An empty or reversed span succeeds and adds nothing, which also keeps end
// - pos from wrapping.
int32 ip_add_index_span(RANGE_LIST *index_list, uint64 pos, uint64 end, uint64 file_size) {
  if (end <= pos) return 0;
  RANGE range;
  pos_length_to_range(&range, pos, end - pos, file_size);
  // A span that converts to no range at all is likewise a success, not an error.
  if (range._num == 0) return 0;
  return range_list_add_range(index_list, &range, nullptr, nullptr);
}

// Ignores the head, so it cannot fail for a short or malformed one; only adding the fixed range
// can.
int32 ip_get_index_range_list_unknown_by_file_head(const uint8 *, uint64, uint64, RANGE_LIST *index_list,
                                                   uint32 *bitrate) {
  *bitrate = IP_UNKNOWN_BITRATE;
  RANGE first = {0, 1};
  return range_list_add_range(index_list, &first, nullptr, nullptr);
}

// The bitrate is cleared first, so a parser that returns early without setting it, as the FLV one
// does, leaves 0.
int32 ip_get_index_range_list_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                           int32 media_type, RANGE_LIST *index_list, uint32 *bitrate) {
  *bitrate = 0;
  switch (media_type) {
    case IP_MEDIA_RMVB:
      return ip_get_index_range_list_rmvb_by_file_head(head, head_len, file_size, index_list, bitrate);
    case IP_MEDIA_WMV:
      return ip_get_index_range_list_wmv_by_file_head(head, head_len, file_size, index_list, bitrate);
    case IP_MEDIA_FLV:
      return ip_get_index_range_list_flv_by_file_head(head, head_len, file_size, index_list, bitrate);
    // An unlisted media type is not an error; it gets the fixed range and IP_UNKNOWN_BITRATE.
    default:
      return ip_get_index_range_list_unknown_by_file_head(head, head_len, file_size, index_list, bitrate);
  }
}
