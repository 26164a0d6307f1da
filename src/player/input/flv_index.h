// Keyframe index of an FLV file, read from the AMF0 body of its script-data tags, and the seek
// rule that uses it.
#pragma once

#include "platform/sd_types.h"

constexpr int32 FLV_INDEX_MAX_ENTRIES = 32768;

struct FLV_INDEX {
  double *times;          // seconds
  double *filepositions;  // bytes
  int32 count;            // the smaller of the two counts below
  int32 positions_read;
  int32 times_read;
  int32 seek_mode;        // 1: the library's own seek; other values: by this index
};

// Walks one script body into an empty index; each array is allocated as it is found, sized to the
// elements the body holds. 0, or -1 when memory runs out.
int32 analyze_metadata(FLV_INDEX *index, const uint8 *body, int32 size);

// Replaces the index by the one in this script body. The arrays are freed again when it holds
// no entry. 0, or -1 when memory runs out (the index is then empty).
int32 flv_index_parse_script_body(FLV_INDEX *index, const uint8 *body, int32 size);

// The head of an FLV (header and the tags before the first audio or video tag), held in memory:
// 1 when it is complete, 0 while more bytes could extend it, -1 when the bytes are not FLV.
int32 flv_head_state(const uint8 *head, int64 length);
// Each whole script tag over 18 bytes in the head replaces the index; a tag cut short is skipped.
void flv_index_parse_head(FLV_INDEX *index, const uint8 *head, int64 length);

// Reads the script tags of a local FLV that come before its first audio or video tag; each one
// over 18 bytes replaces the index. 0 when the file could be read as FLV, else -1.
int32 flv_index_read_file(FLV_INDEX *index, const char *path);

void flv_index_free(FLV_INDEX *index);

// Byte position to move to for a target in milliseconds, or -1 when the input must not move.
int64 flv_index_seek_position(const FLV_INDEX *index, int64 target_ms);

// Keyframe time in milliseconds for a byte position: -1 without an index, -2 at or past the last
// keyframe.
int64 flv_index_keytime_by_filepos(const FLV_INDEX *index, int64 position);

// Byte position of the first keyframe whose whole second is not below seconds; -1 without index.
int64 flv_index_filepos_by_keytime(const FLV_INDEX *index, int64 seconds);
