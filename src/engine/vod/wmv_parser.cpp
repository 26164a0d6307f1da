// ASF object walk, little-endian throughout.
#include "engine/vod/wmv_parser.h"

#include <cstring>

namespace {

// Walks the ASF objects at the head of a file to find where the media data ends, and offers what
// follows as the index range. The entry point wraps the head bytes in a reader, and
// asf_read_header moves it object by object, filling one ASF_HEADER_INFO from the file properties
// and data objects. All steps share that reader's position, so each must leave it exactly at the
// next field or object. A nonzero result ends the walk and is passed up.
typedef uint8 ASF_GUID[16];

constexpr ASF_GUID kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr ASF_GUID kFilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr ASF_GUID kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// GUID (16) plus size (8), already consumed when a body is skipped: an object of 100 bytes leaves
// 76 to skip.
constexpr uint64 kObjectHeaderSize = 24;

int32 _read_guid(IP_BYTE_READER *reader, ASF_GUID guid) { return reader->_read(reader, guid, sizeof(ASF_GUID)); }

// Consumes 80 bytes of body, so the next object is read 104 bytes after this one's start. info
// changes only once every field was read.
int32 _read_file_properties(IP_BYTE_READER *reader, ASF_HEADER_INFO *info) {
  ASF_GUID file_id;
  uint64 file_size = 0, skipped = 0;
  uint32 flags = 0, min_packet = 0, max_packet = 0, max_bitrate = 0;
  int32 ret = _read_guid(reader, file_id);
  if (ret == 0) ret = buffer_read_uint64_le(reader, &file_size);
  // creation date, data packets, play and send duration, preroll
  for (int i = 0; i < 5 && ret == 0; i++) ret = buffer_read_uint64_le(reader, &skipped);
  if (ret == 0) ret = buffer_read_uint32_le(reader, &flags);
  if (ret == 0) ret = buffer_read_uint32_le(reader, &min_packet);
  if (ret == 0) ret = buffer_read_uint32_le(reader, &max_packet);
  if (ret == 0) ret = buffer_read_uint32_le(reader, &max_bitrate);
  if (ret != 0) return ret;
  info->_file_size = file_size;
  info->_max_bitrate = max_bitrate;
  return 0;
}

// Entered with the GUID consumed but not the size, so the caller passes the object's start.
int32 _read_data_object(IP_BYTE_READER *reader, uint64 start, ASF_HEADER_INFO *info) {
  ASF_GUID file_id;
  uint64 size = 0, packets = 0;
  uint16 reserved = 0;
  int32 ret = buffer_read_uint64_le(reader, &size);
  if (ret == 0) ret = _read_guid(reader, file_id);
  if (ret == 0) ret = buffer_read_uint64_le(reader, &packets);
  if (ret == 0) ret = buffer_read_uint16_le(reader, &reserved);
  if (ret != 0) return ret;
  info->_data_start = start;
  info->_data_size = size;
  info->_have_data = true;
  return 0;
}

}  // namespace

int32 asf_read_header(IP_BYTE_READER *reader, ASF_HEADER_INFO *info) {
  ASF_GUID guid;
  uint64 size = 0;
  uint32 count = 0;
  int32 ret = _read_guid(reader, guid);
  if (ret != 0) return ret;
  if (memcmp(guid, kHeaderObject, sizeof guid) != 0) return -1;
  ret = buffer_read_uint64_le(reader, &size);
  if (ret == 0) ret = buffer_read_uint32_le(reader, &count);
  if (ret == 0) ret = skip_bytes(reader, 2);
  // The object count does not bound the loop: it ends at the data object or on an error, so 0
  // means the data object's fields were read.
  while (ret == 0) {
    const uint64 start = reader->_pos;
    ret = _read_guid(reader, guid);
    if (ret != 0) break;
    if (memcmp(guid, kDataObject, sizeof guid) == 0) return _read_data_object(reader, start, info);
    ret = buffer_read_uint64_le(reader, &size);
    if (ret != 0) break;
    if (memcmp(guid, kFilePropertiesObject, sizeof guid) == 0) {
      ret = _read_file_properties(reader, info);
    } else {
      // An object must at least hold its own GUID and size; a smaller one would walk backwards.
      ret = size < kObjectHeaderSize ? -1 : skip_bytes(reader, size - kObjectHeaderSize);
    }
  }
  return ret;
}

int32 ip_get_index_range_list_wmv_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                               RANGE_LIST *index_list, uint32 *bitrate) {
  IP_BYTE_READER reader;
  ip_reader_init(&reader, head, head_len);
  ASF_HEADER_INFO info{};
  int32 ret = asf_read_header(&reader, &info);
  if (ret != 0) return ret;
  *bitrate = info._max_bitrate;
  // The sum would wrap around; the call still succeeds, with the bitrate set and no range added.
  if (info._data_size > UINT64_MAX - info._data_start) return 0;
  const uint64 end = info._file_size < file_size ? info._file_size : file_size;
  // With data at 5000, size 1000000 and both file sizes 1020000, the span runs from 1005000 to
  // 1020000.
  return ip_add_index_span(index_list, info._data_start + info._data_size, end, file_size);
}
