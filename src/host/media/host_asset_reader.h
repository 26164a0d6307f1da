// The platform's asset reader as the segment H.264 path uses it: opens a written segment file,
// and gives its first video track's pictures one by one in display order as NV12 (a luma plane
// and an interleaved CbCr plane) in the stream's own range.
#pragma once

#include "platform/sd_types.h"

// Pixel formats a reader is asked for: full range and video range NV12.
constexpr uint32 HOST_PIXEL_FORMAT_420F = 0x34323066;  // '420f'
constexpr uint32 HOST_PIXEL_FORMAT_420V = 0x34323076;  // '420v'

enum : int32 {
  HOST_ASSET_READER_UNKNOWN = 0,
  HOST_ASSET_READER_READING = 1,
  HOST_ASSET_READER_COMPLETED = 2,
  HOST_ASSET_READER_FAILED = 3,
  HOST_ASSET_READER_CANCELLED = 4,
};

typedef struct HOST_ASSET_READER HOST_ASSET_READER;

// One picture; the planes belong to the reader and stay valid until its next call.
typedef struct tagHOST_NV12_PICTURE {
  const uint8 *luma;
  const uint8 *chroma;
  int32 width;
  int32 height;
  int32 luma_row_bytes;
  int32 chroma_row_bytes;
  int32 full_range;
  int64 time_us;  // presentation time in the file
} HOST_NV12_PICTURE;

// 0 and a reader in the "reading" status, or nonzero and none (no file, no video track, no
// decoder, an unknown pixel format, or a failure the fault seam asked for).
int32 host_asset_reader_open(const char *path, uint32 pixel_format, HOST_ASSET_READER **out);
int32 host_asset_reader_status(const HOST_ASSET_READER *reader);
// The video track's size as stored.
void host_asset_reader_natural_size(const HOST_ASSET_READER *reader, int32 *width, int32 *height);
// 0 and the next picture; 1 when none is left (status completed) or the reader was cancelled;
// -1 when decoding failed (status failed).
int32 host_asset_reader_next_sample(HOST_ASSET_READER *reader, HOST_NV12_PICTURE *out);
void host_asset_reader_cancel(HOST_ASSET_READER *reader);
void host_asset_reader_release(HOST_ASSET_READER *reader);

// Row bytes of the pictures of readers opened from now on: 0 gives the width rounded up to 64;
// a value below the width counts as 0.
void host_asset_reader_set_row_bytes(int32 row_bytes);
// Row bytes of a picture width readers opened now give.
int32 host_asset_reader_row_bytes_for_width(int32 width);
// Test seam: the next count opens fail.
void host_asset_reader_fail_next_opens(int32 count);
