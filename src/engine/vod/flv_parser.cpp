// FLV metadata tag and its AMF0 values. Every count and nesting level comes from the server, so
// each is bounded by the bytes actually present.
#include "engine/vod/flv_parser.h"

#include <cmath>
#include <cstring>
#include <strings.h>
#include <string_view>

namespace {

// AMF0 type markers as they stand in the data, one byte ahead of each value. Value 7 has no name
// here, so _walk_value turns it down in its default case, as it does anything above 12.
enum : uint8 {
  AMF_NUMBER = 0,
  AMF_BOOLEAN = 1,
  AMF_STRING = 2,
  AMF_OBJECT = 3,
  AMF_MOVIECLIP = 4,
  AMF_NULL = 5,
  AMF_UNDEFINED = 6,
  AMF_ECMA_ARRAY = 8,
  AMF_OBJECT_END = 9,
  AMF_STRICT_ARRAY = 10,
  AMF_DATE = 11,
  AMF_LONG_STRING = 12,
};

// The order must match FLV_NUMBER_FIELD, because the position found here is used directly as the
// index into _numbers: "videodatarate" is entry 7, as is FLV_VIDEODATARATE. An enum field added
// without a name would leave a null pointer for strlen.
constexpr const char *kNumberNames[FLV_NUMBER_FIELD_COUNT] = {
    "audiocodecid", "audiosamplerate", "audiodatarate", "audiosamplesize", "audiodelay",
    "videocodecid", "framerate",       "videodatarate", "height",          "width",
    "datasize",     "audiosize",       "videosize",     "filesize",        "lasttimestamp",
    "lastvideoframetimestamp", "lastkeyframetimestamp", "lastkeyframelocation", "duration"};

// Same pairing with FLV_FLAG_FIELD and _flags.
constexpr const char *kFlagNames[FLV_FLAG_FIELD_COUNT] = {"hasKeyframes", "hasVideo",     "hasAudio", "hasMetadata",
                                                          "hasCuePoints", "canSeekToEnd", "stereo"};

// One type byte plus the eight bytes of a double.
constexpr uint64 kAmfNumberBytes = 9;

struct AMF_WALK {
  IP_BYTE_READER *_reader;
  FLV_METADATA *_meta;
};

// The lengths are compared first because name is a view into the head and has no terminating zero.
// An empty name matches nothing, so unnamed values are never stored.
int _find_name(std::string_view name, const char *const *names, int count) {
  for (int i = 0; i < count; i++) {
    if (name.size() == strlen(names[i]) && strncasecmp(name.data(), names[i], name.size()) == 0) return i;
  }
  return -1;
}

// The position can lie past the end, since flv_read_headers sets it from the file's own offset;
// the test keeps the subtraction from wrapping to a huge count.
uint64 _remaining(const IP_BYTE_READER *reader) {
  return reader->_pos < reader->_length ? reader->_length - reader->_pos : 0;
}

int32 _read_double(IP_BYTE_READER *reader, double *value) {
  uint8 b[8];
  int32 ret = reader->_read(reader, b, sizeof b);
  if (ret != 0) return ret;
  // The double is stored big-endian, so the bits are assembled as an integer and copied over,
  // which avoids an aliasing cast.
  uint64 bits = uint64(rmff_get_uint32_be(b)) << 32 | rmff_get_uint32_be(b + 4);
  memcpy(value, &bits, sizeof bits);
  return 0;
}

// The name is a view into the reader's data, not a copy, so it is valid only while the head buffer
// lives. It is set only after skip_bytes has confirmed that all len bytes are present.
int32 _read_name(IP_BYTE_READER *reader, std::string_view *name) {
  uint16 len = 0;
  int32 ret = buffer_read_uint16_be(reader, &len);
  if (ret != 0) return ret;
  const uint64 at = reader->_pos;
  ret = skip_bytes(reader, len);
  if (ret == 0) *name = std::string_view(reinterpret_cast<const char *>(reader->_data + at), len);
  return ret;
}

int32 _walk_value(AMF_WALK *walk, uint8 type, std::string_view name, uint8 parent, int depth);

int32 _walk_named_entries(AMF_WALK *walk, uint8 kind, int depth) {
  for (;;) {
    std::string_view name;
    uint8 type = 0;
    int32 ret = _read_name(walk->_reader, &name);
    if (ret == 0) ret = buffer_read_uint8(walk->_reader, &type);
    if (ret != 0) return ret;
    // An empty name followed by type 9 (bytes 00 00 09) closes the object. An empty name with
    // another type is an ordinary entry, and type 9 after a non-empty name fails in _walk_value.
    if (name.empty() && type == AMF_OBJECT_END) return 0;
    ret = _walk_value(walk, type, name, kind, depth + 1);
    if (ret != 0) return ret;
  }
}

int32 _walk_strict_array(AMF_WALK *walk, std::string_view name, uint8 parent, int depth) {
  uint32 count = 0;
  int32 ret = buffer_read_uint32_be(walk->_reader, &count);
  if (ret != 0) return ret;
  // Only arrays directly inside an AMF_OBJECT count as keyframe tables; the same names inside an
  // ECMA array are walked but not recorded. Unlike the metadata fields, these names are
  // case-sensitive.
  const bool keyframe_table = parent == AMF_OBJECT && (name == "filepositions" || name == "times");
  const uint64 least_bytes = keyframe_table ? kAmfNumberBytes : 1;
  // Refuses an impossible count before looping. With 90 bytes left, a keyframe table may claim at
  // most 10 entries of nine bytes, any other array 90, since a null takes only its type byte.
  // Dividing also avoids the overflow a multiplication could bring.
  if (count > _remaining(walk->_reader) / least_bytes) return -1;
  for (uint32 i = 0; i < count; i++) {
    uint8 type = 0;
    ret = buffer_read_uint8(walk->_reader, &type);
    if (ret == 0) ret = _walk_value(walk, type, {}, AMF_STRICT_ARRAY, depth + 1);
    if (ret != 0) return ret;
  }
  // Recorded only once every element has been walked, so a truncated table leaves its count
  // unchanged.
  if (keyframe_table) (name == "times" ? walk->_meta->_times_count : walk->_meta->_filepositions_count) = count;
  return 0;
}

// Names are matched at any nesting depth, and a repeated name overwrites the earlier value.
// Unknown names are dropped.
template <typename T, typename V>
void _keep(std::string_view name, const char *const *names, int count, T *fields, V value) {
  int field = _find_name(name, names, count);
  if (field >= 0) fields[field] = T(value);
}

int32 _skip_long_string(IP_BYTE_READER *reader) {
  uint32 len = 0;
  int32 ret = buffer_read_uint32_be(reader, &len);
  return ret != 0 ? ret : skip_bytes(reader, len);
}

// Consumes one value whose type byte the caller has already read, and recurses through the object
// and array walkers, each adding one to depth.
int32 _walk_value(AMF_WALK *walk, uint8 type, std::string_view name, uint8 parent, int depth) {
  // Nesting comes from the file, so this bounds the stack used by the recursion: level 64 is still
  // accepted, 65 is not.
  if (depth > FLV_MAX_AMF_DEPTH) return -1;
  IP_BYTE_READER *reader = walk->_reader;
  uint16 len = 0;
  uint32 approx = 0;
  double number = 0;
  uint8 flag = 0;
  int32 ret = 0;
  switch (type) {
    case AMF_NUMBER:
      ret = _read_double(reader, &number);
      if (ret == 0) {
        _keep(name, kNumberNames, FLV_NUMBER_FIELD_COUNT, walk->_meta->_numbers, flv_number_to_int64(number));
      }
      return ret;
    case AMF_BOOLEAN:
      ret = buffer_read_uint8(reader, &flag);
      if (ret == 0) _keep(name, kFlagNames, FLV_FLAG_FIELD_COUNT, walk->_meta->_flags, flag != 0);
      return ret;
    case AMF_STRING:
    case AMF_MOVIECLIP:
      ret = buffer_read_uint16_be(reader, &len);
      return ret != 0 ? ret : skip_bytes(reader, len);
    case AMF_LONG_STRING:
      return _skip_long_string(reader);
    case AMF_DATE:
      // An eight-byte double and a two-byte time zone.
      return skip_bytes(reader, 10);
    case AMF_NULL:
    case AMF_UNDEFINED:
      return 0;
    case AMF_OBJECT:
      return _walk_named_entries(walk, AMF_OBJECT, depth);
    case AMF_ECMA_ARRAY:
      // The count of an ECMA array is only a hint; it is read to step over it, and the end marker
      // decides where the entries stop.
      ret = buffer_read_uint32_be(reader, &approx);
      return ret != 0 ? ret : _walk_named_entries(walk, AMF_ECMA_ARRAY, depth);
    case AMF_STRICT_ARRAY:
      return _walk_strict_array(walk, name, parent, depth);
    default:
      // The size of an unknown type is not known, so the walk cannot step over it and has to stop.
      return -1;
  }
}

}  // namespace

int64 flv_number_to_int64(double value) {
  // 2^63 is exact as a double; anything at or above it, or below -2^63, has no int64 value.
  constexpr double kLimit = 9223372036854775808.0;
  // Converting a double outside the int64 range is undefined behaviour in C++, so such values are
  // filtered out first. 29.97 becomes 29.
  if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return 0;
  return int64(value);
}

int32 flv_read_headers(IP_BYTE_READER *reader, FLV_HEAD_INFO *info) {
  uint8 signature[5];
  uint32 offset = 0, previous = 0, size = 0;
  uint8 tag_type = 0, size_bytes[3];
  int32 ret = reader->_read(reader, signature, sizeof signature);
  if (ret == 0) ret = buffer_read_uint32_be(reader, &offset);
  if (ret != 0) return ret;
  // The offset is not checked here; if it lies beyond the data, the next read fails.
  reader->_pos = offset;
  ret = buffer_read_uint32_be(reader, &previous);
  if (ret == 0) ret = buffer_read_uint8(reader, &tag_type);
  if (ret == 0) ret = reader->_read(reader, size_bytes, sizeof size_bytes);
  if (ret != 0) return ret;
  size = uint32(size_bytes[0]) << 16 | uint32(size_bytes[1]) << 8 | size_bytes[2];
  // timestamp (3), its extension (1) and the stream id (3) close the tag header
  info->_meta_start = uint64(offset) + 4 + 11;
  // With the usual offset of 9, the previous-tag size fills bytes 9 to 12, the tag header 13 to
  // 23, and the data starts at 24. The size is a 24-bit big-endian number: 00 01 2C gives 300.
  info->_meta_size = size;
  return 0;
}

// The end is tested only between values, so a single value may run past it, as far as the reader's
// own bound. Top-level values carry no name, so fields are stored only from inside objects and
// ECMA arrays.
int32 read_flvscript_variables(IP_BYTE_READER *reader, uint64 end, FLV_METADATA *meta) {
  AMF_WALK walk = {reader, meta};
  while (reader->_pos < end) {
    uint8 type = 0;
    int32 ret = buffer_read_uint8(reader, &type);
    if (ret == 0) ret = _walk_value(&walk, type, {}, 0, 0);
    if (ret != 0) return ret;
  }
  return 0;
}

// Bitrate is the sum of the audio and video rates times 1024: 128 and 800 give 950272. It is
// written only on success.
int32 ip_get_index_range_list_flv_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                               RANGE_LIST *index_list, uint32 *bitrate) {
  IP_BYTE_READER reader;
  ip_reader_init(&reader, head, head_len);
  FLV_HEAD_INFO info{};
  int32 ret = flv_read_headers(&reader, &info);
  if (ret != 0) return ret;
  const uint64 meta_end = info._meta_start + info._meta_size;
  // Added before the length check, so the caller gets the index range even when the answer is
  // IP_ERR_HEAD_SHORT.
  ret = ip_add_index_span(index_list, info._meta_start, meta_end, file_size);
  if (ret != 0) return ret;
  if (head_len < meta_end) return IP_ERR_HEAD_SHORT;
  reader._pos = info._meta_start;
  // Zeroed so that a rate missing from the metadata counts as 0 in the sum.
  FLV_METADATA meta{};
  ret = read_flvscript_variables(&reader, meta_end, &meta);
  if (ret != 0) return ret;
  // Wraps as the 32-bit field it lands in; the rates are the server's word.
  const uint64 rates = uint64(meta._numbers[FLV_AUDIODATARATE]) + uint64(meta._numbers[FLV_VIDEODATARATE]);
  *bitrate = uint32(rates * 1024);
  return 0;
}
