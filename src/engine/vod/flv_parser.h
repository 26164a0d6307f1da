// FLV heads: the first tag is the metadata tag; its AMF0 data, with the keyframe tables, is the
// index, and its audio and video data rates give the bitrate.
#pragma once

#include "engine/vod/index_parser.h"

enum FLV_NUMBER_FIELD : int32 {
  FLV_AUDIOCODECID,
  FLV_AUDIOSAMPLERATE,
  FLV_AUDIODATARATE,
  FLV_AUDIOSAMPLESIZE,
  FLV_AUDIODELAY,
  FLV_VIDEOCODECID,
  FLV_FRAMERATE,
  FLV_VIDEODATARATE,
  FLV_HEIGHT,
  FLV_WIDTH,
  FLV_DATASIZE,
  FLV_AUDIOSIZE,
  FLV_VIDEOSIZE,
  FLV_FILESIZE,
  FLV_LASTTIMESTAMP,
  FLV_LASTVIDEOFRAMETIMESTAMP,
  FLV_LASTKEYFRAMETIMESTAMP,
  FLV_LASTKEYFRAMELOCATION,
  FLV_DURATION,
  FLV_NUMBER_FIELD_COUNT,
};

enum FLV_FLAG_FIELD : int32 {
  FLV_HASKEYFRAMES,
  FLV_HASVIDEO,
  FLV_HASAUDIO,
  FLV_HASMETADATA,
  FLV_HASCUEPOINTS,
  FLV_CANSEEKTOEND,
  FLV_STEREO,
  FLV_FLAG_FIELD_COUNT,
};

typedef struct tagFLV_METADATA {
  int64 _numbers[FLV_NUMBER_FIELD_COUNT];
  uint8 _flags[FLV_FLAG_FIELD_COUNT];
  uint64 _filepositions_count;
  uint64 _times_count;
} FLV_METADATA;

typedef struct tagFLV_HEAD_INFO {
  uint64 _meta_start;  // first byte of the metadata tag's data
  uint32 _meta_size;
} FLV_HEAD_INFO;

enum : int32 { FLV_MAX_AMF_DEPTH = 64 };

// Locates the metadata tag: 0 or the reader's error.
int32 flv_read_headers(IP_BYTE_READER *reader, FLV_HEAD_INFO *info);
// Walks the AMF0 values of the metadata up to its end; -1 for malformed values.
int32 read_flvscript_variables(IP_BYTE_READER *reader, uint64 end, FLV_METADATA *meta);
// An AMF0 number as an integer: truncated, 0 when it is not finite or outside int64.
int64 flv_number_to_int64(double value);
