// The segment H.264 decoder: H.264 packets remuxed unchanged into short MP4 segments, written
// alternately to two files by a segment thread and read back as NV12 pictures through the host's
// asset reader while the next segment is written. Every other stream, and every input the path
// does not take, goes to the software decoder inside it.
#pragma once

#include <atomic>

#include "host/media/host_asset_reader.h"
#include "platform/sd_types.h"
#include "player/base/oxa_base.h"
#include "player/decode/dec_proxy.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/decode/i264_segment_rule.h"
#include "player/decode/i264_temp_files.h"

struct AVPacket;

constexpr int32 I264_SEGMENT_SAMPLES = 1000;
constexpr int32 I264_OPEN_ATTEMPTS = 100;

// The engine's width from which pictures keep the reader's row layout; 1024 from the engine's init.
extern int32 idevice_width;

typedef void (*I264_BLOCKED_FUNC)(void *dec, void *user);

// The asset reader of one segment; the mutex guards the current sample and the reader itself.
struct I264_READER {
  char path[I264_PATH_SIZE];
  HOST_ASSET_READER *reader;
  int32 natural_width;
  int32 natural_height;
  uint32 pixel_format;
  int32 has_sample;
  HOST_NV12_PICTURE sample;
  void *mutex;
};

struct I264_SEGMENT {
  char path[I264_PATH_SIZE];
  std::atomic<int32> sample_count;
  std::atomic<int32> read_index;
  int64 sample_times[I264_SEGMENT_SAMPLES];  // microseconds, file order
  I264_READER *reader;
  std::atomic<int32> failed;
  std::atomic<int32> end_of_input;
};

struct I264_DEC {
  FFMPEG_DEC *inner;
  std::atomic<int32> hardware;
  std::atomic<int32> current;
  std::atomic<int32> stop;
  OXA_THREAD *thread;  // the decoder thread's
  std::atomic<int32> thread_live;
  uint8 *avcc;
  int32 avcc_size;
  const uint8 *luma;
  const uint8 *chroma;
  const uint8 *chroma_next;
  int32 luma_row_bytes;
  int32 chroma_row_bytes[2];
  int32 full_range;
  int32 req_type;
  int32 native_type;
  I264_SEGMENT segments[2];
  // Owned by the segment thread.
  int32 pending;
  int32 saved;
  AVPacket *saved_packet;
  std::atomic<int32> switch_segment;
  std::atomic<int32> waiting;
  std::atomic<int32> prepare_request;
  std::atomic<int32> next_requested;
  std::atomic<int32> first_open;
  std::atomic<int32> progress;
  I264_BLOCKED_FUNC blocked_start;
  void *blocked_start_user;
  I264_BLOCKED_FUNC blocked_end;
  void *blocked_end_user;
  std::atomic<int32> reader_pool;
  int32 thread_pool;
  I264_SEGMENT_RULE rule;
  int32 avi;
  std::atomic<int32> preview;
  void *engine;
};

int32 i264_dec_init(void *io_table);
int32 i264_dec_uninit();
void *i264_dec_create(int32 kind, const char *path, void *engine);
int32 i264_dec_destroy(void *dec);
int32 i264_dec_get_decoder_format(void *dec);
int32 i264_dec_close(void *dec);
int32 i264_dec_get_video_frame_type(void *dec);
int32 i264_dec_set_dst_video_frame_type(void *dec, int32 type);
int64 i264_dec_get_info_offset(void *dec);
int32 i264_dec_analyze_info(void *dec);
int32 i264_dec_get_video_codec_id(void *dec);
int32 i264_dec_get_audio_codec_id(void *dec);
int32 i264_dec_get_bit_rate(void *dec);
int64 i264_dec_get_file_size(void *dec);
int32 i264_dec_get_width(void *dec);
int32 i264_dec_get_height(void *dec);
int32 i264_dec_get_fps(void *dec);
int32 i264_dec_get_sample_rate(void *dec);
int32 i264_dec_get_num_of_channels(void *dec);
int64 i264_dec_get_length_by_seconds(void *dec);
int64 i264_dec_get_pos_by_seconds(void *dec, int64 seconds);
int32 i264_dec_get_stream_info(void *dec, int32 *video, int32 *audio, int32 *subtitle);
int64 i264_dec_seek(void *dec, int64 seconds);
int64 i264_dec_get_keytimes_by_filepos(void *dec, int64 position);
int64 i264_dec_get_filepos_by_keytimes(void *dec, int64 seconds);
int64 i264_dec_get_next_frame_offset(void *dec);
int32 i264_dec_get_next_frame_size(void *dec);
int32 i264_dec_get_decoded_frame_length(void *dec);
int32 i264_dec_set_blocked_start_func(void *dec, void *func, void *user);
int32 i264_dec_set_blocked_end_func(void *dec, void *func, void *user);
int32 i264_dec_get_buffered_percents(void *dec);
int32 i264_dec_do_test(const char *path, int32 seconds, int32 convert, double *out_rate);
OXA_VIDEO_FRAME *i264_dec_decode_next_video_frame(void *dec, void *packet, OXA_FRAME_BUFFER_PROVIDER provider,
                                                  void *engine);
OXA_MEDIA_FRAME *i264_dec_decode_next_audio_frame(void *dec, void *packet);
OXA_MEDIA_FRAME *i264_dec_decode_next_subtitle_frame(void *dec, void *packet);
int32 i264_dec_separate_packet(void *dec, OXA_QUEUE *video, OXA_QUEUE *audio, OXA_QUEUE *subtitle);
int32 i264_dec_get_packet_ts(void *dec, void *packet, int64 *out_time);
int32 i264_dec_call_func(void *dec, int32 command);
// Key 0: {width, height, luma pitch, chroma pitch, 0}; key 1: the process-wide broken-reader flag;
// key 3: 1 while the segments still hold pictures.
int32 i264_dec_get_value(void *dec, int32 key, void *out);

// The preview after a seek: the queued video packets decoded in software until one gives a picture.
OXA_VIDEO_FRAME *ff_dec_seek_prev_frame(I264_DEC *dec, OXA_FRAME_BUFFER_PROVIDER provider, void *engine);
// Names the decoder's two segment files and gives each a reader record. 0, or -1.
int32 init_i264_temp_files(I264_DEC *dec);
void reset_temp_file(I264_SEGMENT *segment);
void *prepare_thread(void *dec);

// 1 when the last segment reader open failed 100 times and none has opened since.
int32 i264_hard_dec_broken();
