// RealMedia chunk walk, big-endian throughout.
#include "engine/vod/rmvb_parser.h"

namespace {

// Finds the average bit rate and the start of the index in a RealMedia head by stepping forward
// through its chunks. The entry point sets up the reader, rmff_read_headers takes the file header,
// and _walk_chunks then picks a branch by the four-letter id of each chunk until "DATA", an
// unknown id or the end of the head. The fields of "PROP" are what the result is built from; the
// other chunks are read just to get past them.
constexpr uint32 _fourcc(const char (&id)[5]) {
  return uint32(uint8(id[0])) << 24 | uint32(uint8(id[1])) << 16 | uint32(uint8(id[2])) << 8 | uint8(id[3]);
}

int32 _read_u32s(IP_BYTE_READER *reader, uint32 *const *fields, int count) {
  for (int i = 0; i < count; i++) {
    int32 ret = buffer_read_uint32_be(reader, fields[i]);
    if (ret != 0) return ret;
  }
  return 0;
}

// Reads into a local copy, so a head that ends inside the chunk leaves *prop as it was.
int32 _read_prop(IP_BYTE_READER *reader, RMFF_PROP *prop) {
  RMFF_PROP p{};
  uint32 *const fields[] = {&p._max_bit_rate, &p._avg_bit_rate, &p._max_packet_size, &p._avg_packet_size,
                            &p._num_packets,  &p._duration,     &p._preroll,         &p._index_offset,
                            &p._data_offset};
  int32 ret = _read_u32s(reader, fields, 9);
  if (ret == 0) ret = buffer_read_uint16_be(reader, &p._num_streams);
  if (ret == 0) ret = buffer_read_uint16_be(reader, &p._flags);
  if (ret == 0) *prop = p;
  return ret;
}

int32 _skip_text8(IP_BYTE_READER *reader) {
  uint8 len = 0;
  int32 ret = buffer_read_uint8(reader, &len);
  return ret != 0 ? ret : skip_bytes(reader, len);
}

int32 _skip_text16(IP_BYTE_READER *reader) {
  uint16 len = 0;
  int32 ret = buffer_read_uint16_be(reader, &len);
  return ret != 0 ? ret : skip_bytes(reader, len);
}

// Passes 2 + 28 fixed bytes, two texts with an 8-bit length and a block with a 32-bit length.
int32 _skip_mdpr(IP_BYTE_READER *reader) {
  uint16 stream = 0;
  uint32 len = 0;
  int32 ret = buffer_read_uint16_be(reader, &stream);
  if (ret == 0) ret = skip_bytes(reader, 7 * 4);
  if (ret == 0) ret = _skip_text8(reader);
  if (ret == 0) ret = _skip_text8(reader);
  if (ret == 0) ret = buffer_read_uint32_be(reader, &len);
  return ret != 0 ? ret : skip_bytes(reader, len);
}

int32 _skip_cont(IP_BYTE_READER *reader) {
  int32 ret = 0;
  for (int i = 0; i < 4 && ret == 0; i++) ret = _skip_text16(reader);
  return ret;
}

// The chunk's own size is read but not used to step, so each branch must consume its fields
// exactly or the next id is taken from the wrong bytes. Each round uses at least ten bytes, so the
// loop ends at the latest when the reader runs out.
int32 _walk_chunks(IP_BYTE_READER *reader, RMFF_PROP *prop, bool *have_prop) {
  for (;;) {
    uint32 id = 0, size = 0, count = 0;
    uint16 version = 0;
    int32 ret = buffer_read_uint32_be(reader, &id);
    if (ret == 0) ret = buffer_read_uint32_be(reader, &size);
    if (ret == 0) ret = buffer_read_uint16_be(reader, &version);
    if (ret != 0) return ret;
    if (id == _fourcc("PROP")) {
      ret = _read_prop(reader, prop);
      *have_prop = *have_prop || ret == 0;
    } else if (id == _fourcc("MDPR")) {
      ret = _skip_mdpr(reader);
    } else if (id == _fourcc("CONT")) {
      ret = _skip_cont(reader);
    } else if (id == _fourcc("DATA")) {
      return buffer_read_uint32_be(reader, &count);
    } else {
      return -2;
    }
    if (ret != 0) return ret;
  }
}

}  // namespace

int32 rmff_read_headers(IP_BYTE_READER *reader, RMFF_PROP *prop) {
  uint32 object_id = 0, size = 0, file_version = 0, num_headers = 0;
  uint16 version = 0;
  int32 ret = buffer_read_uint32_be(reader, &object_id);
  if (ret == 0) ret = buffer_read_uint32_be(reader, &size);
  if (ret == 0) ret = buffer_read_uint16_be(reader, &version);
  if (ret == 0) ret = buffer_read_uint32_be(reader, &file_version);
  if (ret == 0) ret = buffer_read_uint32_be(reader, &num_headers);
  if (ret != 0) return ret;
  bool have_prop = false;
  // An unknown id fails even after "PROP". A head that merely stops in a later chunk is accepted,
  // provided "PROP" was read whole.
  if (_walk_chunks(reader, prop, &have_prop) == -2) return -2;
  return have_prop ? 0 : -2;
}

int32 ip_get_index_range_list_rmvb_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                                RANGE_LIST *index_list, uint32 *bitrate) {
  IP_BYTE_READER reader;
  ip_reader_init(&reader, head, head_len);
  RMFF_PROP prop{};
  int32 ret = rmff_read_headers(&reader, &prop);
  if (ret != 0) return ret;
  *bitrate = prop._avg_bit_rate;
  // The index is taken to run to the end of the file: offset 900 in 1000 bytes gives [900, 1000).
  return ip_add_index_span(index_list, prop._index_offset, file_size, file_size);
}
