// ASF heads: the index objects follow the Data Object, up to the file size the File Properties
// Object gives; the bitrate is its maximum bitrate.
#pragma once

#include "engine/vod/index_parser.h"

typedef struct tagASF_HEADER_INFO {
  uint64 _file_size;
  uint32 _max_bitrate;
  uint64 _data_start;
  uint64 _data_size;
  bool _have_data;
} ASF_HEADER_INFO;

// 0 at the Data Object; -1 for a head that is not ASF or an object shorter than its own header,
// else the reader's error.
int32 asf_read_header(IP_BYTE_READER *reader, ASF_HEADER_INFO *info);
