// Finds where a media file keeps its index and how fast it plays, from the first units of the
// file: the VOD data manager keeps that index buffered and sizes its windows by the bitrate.
#pragma once

#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

enum : int32 {
  IP_MEDIA_RMVB = 1,
  IP_MEDIA_WMV = 2,
  IP_MEDIA_FLV = 4,
  IP_MEDIA_UNKNOWN = 5,
};

enum : int32 {
  IP_ERR_HEAD_SHORT = 18547,
  IP_UNKNOWN_BITRATE = 0x200000,
};

// A cursor over the head. A read must leave at least one byte after it.
typedef struct tagIP_BYTE_READER {
  const uint8 *_data;
  uint64 _length;
  uint64 _pos;
  int32 (*_read)(struct tagIP_BYTE_READER *reader, uint8 *dst, uint64 size);
} IP_BYTE_READER;

void ip_reader_init(IP_BYTE_READER *reader, const uint8 *data, uint64 length);
// -1 when the bytes would reach the end of the head.
int32 ip_std_buffer_read(IP_BYTE_READER *reader, uint8 *dst, uint64 size);
// The fixed-size readers and skip_bytes answer -4 on the same test.
int32 buffer_read_uint8(IP_BYTE_READER *reader, uint8 *value);
int32 buffer_read_uint16_be(IP_BYTE_READER *reader, uint16 *value);
int32 buffer_read_uint32_be(IP_BYTE_READER *reader, uint32 *value);
int32 buffer_read_uint16_le(IP_BYTE_READER *reader, uint16 *value);
int32 buffer_read_uint32_le(IP_BYTE_READER *reader, uint32 *value);
int32 buffer_read_uint64_le(IP_BYTE_READER *reader, uint64 *value);
int32 skip_bytes(IP_BYTE_READER *reader, uint64 count);

uint16 rmff_get_uint16_be(const uint8 *src);
uint32 rmff_get_uint32_be(const uint8 *src);
uint64 rmff_get_uint64_le(const uint8 *src);
void rmff_put_uint16_be(uint8 *dst, uint16 value);
void rmff_put_uint32_be(uint8 *dst, uint32 value);

// Adds [pos, end) clamped to the file, as units, to the list; an empty span adds nothing.
int32 ip_add_index_span(RANGE_LIST *index_list, uint64 pos, uint64 end, uint64 file_size);

// 0, IP_ERR_HEAD_SHORT (an FLV head that does not yet hold the metadata; its index range is still
// added) or a header error (-1, -2, -4).
int32 ip_get_index_range_list_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                           int32 media_type, RANGE_LIST *index_list, uint32 *bitrate);

int32 ip_get_index_range_list_rmvb_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                                RANGE_LIST *index_list, uint32 *bitrate);
int32 ip_get_index_range_list_wmv_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                               RANGE_LIST *index_list, uint32 *bitrate);
int32 ip_get_index_range_list_flv_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                               RANGE_LIST *index_list, uint32 *bitrate);
int32 ip_get_index_range_list_unknown_by_file_head(const uint8 *head, uint64 head_len, uint64 file_size,
                                                   RANGE_LIST *index_list, uint32 *bitrate);
