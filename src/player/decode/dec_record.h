// What a decoder hands out and is asked for: its picture and media frame records, the picture
// layouts, the keys of its get-value call, the late-picture thinning it keeps for the play and
// the part of the engine object it reads and writes.
// The engine's control core includes this; the decoders need nothing of the core's own object.
#pragma once

#include <atomic>

#include "platform/net/media_source.h"
#include "platform/sd_types.h"

struct OXA_QUEUE;

enum OXA_VIDEO_FRAME_TYPE : int32 {
  OXA_VFT_RGB24 = 1,
  OXA_VFT_BGR24 = 2,
  OXA_VFT_YUV420P = 3,
  OXA_VFT_RGB24_RENDER = 4,
  OXA_VFT_YUYV422 = 5,
  OXA_VFT_YUV444P = 6,
  OXA_VFT_NV12 = 7,
  OXA_VFT_RGBA = 8,
  OXA_VFT_BGRA = 9,
  OXA_VFT_ARGB = 10,
  OXA_VFT_ABGR = 11,
};

// Get-value key of the codec width before the output width is rounded down to a multiple of 8.
constexpr int32 OXA_DEC_VALUE_SOURCE_WIDTH = 2;
// Get-value key: 1 while a decoder that reads its own input still holds pictures.
constexpr int32 OXA_DEC_VALUE_PICTURES_LEFT = 3;
// Get-value key: 0 when the decoder would refuse a seek (a network input without a keyframe index).
constexpr int32 OXA_DEC_VALUE_SEEKABLE = 4;
// Get-value key of the picture's shape as the file carries it (OXA_PICTURE_SHAPE).
constexpr int32 OXA_DEC_VALUE_PICTURE_SHAPE = 5;

// How a decoded picture is meant to be seen: each sample sar_num/sar_den as wide as it is high,
// then turned clockwise by `turn` degrees (0, 90, 180 or 270).
struct OXA_PICTURE_SHAPE {
  int32 sar_num;
  int32 sar_den;
  int32 turn;
};

// A picture of the object's frame buffer pool.
struct OXA_VIDEO_FRAME {
  uint8 *buffer;
  int32 length;  // bytes the decoder wrote; 0 when the buffer holds no picture
  int64 time;    // microseconds
  // Set by the pool's owner: the decoder may lend its own picture instead of copying it into
  // buffer. The lent picture's planes and line sizes are then filled, and length counts the
  // three planes as if they lay one after the other.
  int32 takes_picture;
  void *picture;  // the decoder's reference, released when the record goes back to the pool
  uint8 *planes[3];
  int32 pitches[3];
};

// Audio chunk or inner subtitle item; data and record come from oxa_malloc, the consumer frees
// both.
struct OXA_MEDIA_FRAME {
  uint8 *data;
  int32 length;
  int64 time;
  int32 bytes_per_second;  // audio only
  int64 duration;          // microseconds; of a subtitle item how long it shows (0: until the next)
};

// Gives the decoder a frame record of the pool: (engine object, out record, 0) -> 0 or failure.
typedef int32 (*OXA_FRAME_BUFFER_PROVIDER)(void *engine, OXA_VIDEO_FRAME **out, int32 flags);

// Thinning of late pictures, kept per play and owned by the video decode thread.
struct OXA_DEC_THINNING {
  int32 counter;
  int32 interval;
  int32 to_keyframe;  // pictures are dropped up to the next key picture
};

// The engine object's fields a decoder uses; the engine object derives from it, so the engine
// pointer a decoder is handed points at this record.
struct OXA_DEC_ENGINE {
  char url[1024];
  // The loaded URL's kind and container, made once by the load and read by the decoder it makes.
  MEDIA_SOURCE source;
  std::atomic<int64> last_decoded_video_time;
  std::atomic<int32> first_frame_after_seek;
  std::atomic<int64> sound_time;
  // Set by the audio render thread once a chunk has played: before that the sound time is stale.
  std::atomic<int32> audio_clock_started;
  OXA_QUEUE *video_packets;
  OXA_QUEUE *audio_packets;
  OXA_QUEUE *subtitle_packets;
  OXA_QUEUE *audio_frames;
  // Thinning of late pictures, owned by the video decode thread.
  OXA_DEC_THINNING thinning;
};
