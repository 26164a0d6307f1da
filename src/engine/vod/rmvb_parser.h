// RealMedia heads: the "PROP" chunk names the index offset and the average bit rate.
#pragma once

#include "engine/vod/index_parser.h"

typedef struct tagRMFF_PROP {
  uint32 _max_bit_rate;
  uint32 _avg_bit_rate;
  uint32 _max_packet_size;
  uint32 _avg_packet_size;
  uint32 _num_packets;
  uint32 _duration;
  uint32 _preroll;
  uint32 _index_offset;
  uint32 _data_offset;
  uint16 _num_streams;
  uint16 _flags;
} RMFF_PROP;

// 0 once "PROP" was read (the walk ends at "DATA" or at the end of the head), else the error.
int32 rmff_read_headers(IP_BYTE_READER *reader, RMFF_PROP *prop);
