// MP4 segment writer: one H.264 track whose samples stream to the file as they come, the movie
// box appended when the segment is complete. The platform's asset reader plays the result.
#pragma once

#include <cstdio>

#include "platform/sd_types.h"
#include "player/decode/mp4_box.h"

constexpr int32 MP4_FTYP_SIZE = 32;
constexpr int32 MP4_HEAD_SIZE = 40;  // ftyp and free
constexpr int64 MP4_MDAT_OFFSET = 40;
constexpr int32 MP4_DEFAULT_CAPACITY = 1000;

struct MP4_BLOCK {
  uint32 type;
  int64 size;
  int64 offset;
};

struct MP4_MUXER {
  MP4_BLOCK ftyp;
  const uint8 *ftyp_data;  // the 40 fixed bytes
  MP4_BLOCK moov;
  MP4_BLOCK mdat;
  int64 mdat_end;
  MP4_MOOV *moov_atom;
  FILE *file;
  int64 bytes_written;
  int64 last_dts_ms;  // 0 = none
  uint64 media_duration;
  int32 capacity;
  int32 avcc_size;
};

// 0; -2 out of memory; -3 the file cannot be opened. Nothing is left open on failure.
int32 mp4muxer_create_mp4_h264(MP4_MUXER **out, const char *path, int32 capacity, int32 width, int32 height,
                               const uint8 *avcc, int32 avcc_size);
// Appends one sample; an Annex B sample is rewritten in place to length-prefixed form. 0, or -1
// (nothing written) once the tables are full.
int32 mp4muxer_push_h264_sample(MP4_MUXER *muxer, uint8 *data, int32 size, int32 keyframe, int64 dts_ms,
                                int64 pts_ms);
// Finishes the file unless stop is set, then closes it and frees the muxer. 0 or the seek's error.
int32 mp4muxer_write2file(MP4_MUXER *muxer, int32 stop);

// Rewrites 00 00 00 01 start codes into 32-bit big-endian unit lengths, in place.
void mp4_annexb_to_length_prefixed(uint8 *data, int32 size);
