// The software decoder over FFmpeg: demuxing, decoding, picture conversion and audio conversion
// for one media input, driven by the engine through the decoder proxy.
#pragma once

#include <atomic>

#include "platform/net/media_source.h"
#include "platform/sd_types.h"
#include "player/decode/dec_record.h"
#include "player/input/flv_index.h"

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct OXA_QUEUE;

constexpr int32 FFMPEG_DEC_AUDIO_BUFFER = 768000;
constexpr int32 FFMPEG_DEC_READ_RETRIES = 40;
constexpr int32 FFMPEG_DEC_PATH_MAX = 1027;
constexpr int32 FFMPEG_DEC_SSA_LINE = 2048;

struct FFMPEG_DEC {
  AVFormatContext *fmt;
  AVStream *audio_stream;
  AVStream *video_stream;
  AVStream *subtitle_stream;
  int32 video_index;
  int32 audio_index;
  int32 subtitle_index;
  AVCodecContext *video_ctx;
  AVCodecContext *audio_ctx;
  AVCodecContext *subtitle_ctx;
  const AVCodec *video_codec;
  const AVCodec *audio_codec;
  const AVCodec *subtitle_codec;
  AVFrame *picture;
  AVFrame *dst_picture;
  int32 src_pix_fmt;
  uint8 *last_buffer;  // the caller's memory, never freed here

  AVFrame *audio_frame;
  uint8 *audio_buffer;
  int32 audio_len;
  int32 audio_buffer_size;

  char path[FFMPEG_DEC_PATH_MAX + 1];

  SwrContext *swr;
  int32 swr_in_format;
  int32 swr_in_rate;
  int32 swr_in_channels;
  uint64 swr_in_mask;
  int32 bytes_per_sample;

  int32 src_width;  // codec width at analysis, before rounding
  int32 width;
  int32 height;
  int32 video_codec_id;
  int32 audio_codec_id;
  int64 bit_rate;
  int64 file_size;
  int64 length;  // in the time base of the length stream
  int64 length_us;
  int32 length_index;
  int32 got_picture;
  int32 audio_result;
  int32 sample_rate;
  int32 src_channels;  // channels the codec delivers
  int32 channels;      // channels of the 16-bit output, at most 2
  int32 bytes_per_second;

  SwsContext *sws;
  int32 size_changed;
  int32 cur_type;
  int32 req_type;
  int32 reported_type;
  int32 dst_pix_fmt;
  int32 factor;
  int32 hw_eof;
  int64 last_video_ts;
  int64 last_audio_ts;
  int64 last_segment_ts;
  AVPacket *segment_packet;
  AVPacket *read_packet;
  int32 retry;
  FLV_INDEX index;
  int32 audio_multi_frame;
  MEDIA_SOURCE source;
  int32 is_network;
  // End of input: the reader queues empty packets, one for each picture that B-frame reordering
  // may keep inside the video decoder, and each of them takes one picture out.
  int32 drain_queued;
  std::atomic<int32> drain_sent;
  // Pictures a frame-threaded video decoder holds beyond reordering (threads - 1), from analysis.
  int32 video_thread_delay;
  // Key picture times in microseconds, ascending, from the demuxer's index at analysis; none
  // when the container has no index.
  int64 *key_times;
  int32 key_count;
  // A network input, read through the player's hooks on a context of our own.
  void *io_handle;
  int64 io_pos;
  // The FLV head as read from offset 0, kept until the first audio or video tag for the index.
  uint8 *tee;
  int32 tee_len;
  int32 tee_cap;
  int32 tee_open;
};

// The player's input callbacks, in table order: open, close, an empty word, read, seek, length.
typedef void *(*OXA_IO_OPEN)(const char *url, const MEDIA_SOURCE *source);
typedef void (*OXA_IO_CLOSE)(void *handle);
typedef int32 (*OXA_IO_READ)(uint8 *buffer, int32 size, void *handle);
typedef int64 (*OXA_IO_SEEK)(int64 position, void *handle);
typedef int64 (*OXA_IO_LENGTH)(void *handle);

struct OXA_IO_TABLE {
  OXA_IO_OPEN open;
  OXA_IO_CLOSE close;
  void *unused;
  OXA_IO_READ read;
  OXA_IO_SEEK seek;
  OXA_IO_LENGTH get_length;
};

struct OXA_HTTP_HOOKS {
  OXA_IO_OPEN open;
  OXA_IO_CLOSE close;
  OXA_IO_READ read;
  OXA_IO_LENGTH get_length;
  OXA_IO_SEEK seek;
};

// The opaque word of the empty packets that drain the video decoder at end of input.
extern const int32 g_ffmpeg_dec_flush_marker;

void set_http_io_func(void *ignored, OXA_IO_OPEN open, OXA_IO_CLOSE close, OXA_IO_READ read,
                      OXA_IO_LENGTH get_length, OXA_IO_SEEK seek);
OXA_HTTP_HOOKS get_http_io_func();
// Seek mode of the FLV input behind ctx: 1 the library's own seek, others by the keyframe index.
void set_flv_seek_mode(int32 mode, AVFormatContext *ctx);

// The one way the player opens a local media file: "file:" + path with only the file protocol
// allowed, so no file's contents can make FFmpeg open a network address. FFmpeg's result code.
int32 ffmpeg_dec_open_local_input(AVFormatContext **fmt, const char *path);
// A network input ("http://", any case) on an I/O context that calls the hooks; nothing else
// may be opened from it. -5 when the open hook gives no handle.
int32 ffmpeg_dec_open_network_input(FFMPEG_DEC *dec);
// A one-thread decoder context for the stream, or null.
// Threads: 1 decodes on the calling thread, 0 lets FFmpeg choose (frame and slice threads).
AVCodecContext *ffmpeg_dec_open_codec(AVStream *st, const AVCodec *codec, int32 threads = 1);
// Time of the first key picture after `time` (microseconds), or -1 when the index knows none.
int64 ffmpeg_dec_next_key_time(const FFMPEG_DEC *dec, int64 time);
// Thinning of late pictures: whether a picture `lag` microseconds behind its sound is handed out.
// A picture on time always is; of late ones, one of each interval + 1, the interval rising with
// the lag (1 below 0.5 s, 2 below 1 s, 3 below 1.5 s, then 4), so pictures keep moving however far
// decoding falls behind.
bool ffmpeg_dec_thin_late(OXA_DEC_THINNING *thinning, int64 lag);
// Sends the packet and takes at most one picture; a full decoder gives its picture first.
// 1 when a picture landed in frame.
int32 ffmpeg_dec_decode_one(AVCodecContext *ctx, AVPacket *pkt, AVFrame *frame);

int32 ffmpeg_dec_init(void *io_table);
int32 ffmpeg_dec_uninit();
void *ffmpeg_dec_create(int32 kind, const char *path, void *engine);
int32 ffmpeg_dec_destroy(void *dec);
int32 ffmpeg_dec_get_decoder_format(void *dec);
int32 ffmpeg_dec_close(void *dec);
int32 ffmpeg_dec_get_video_frame_type(void *dec);
int32 ffmpeg_dec_set_dst_video_frame_type(void *dec, int32 type);
int64 ffmpeg_dec_get_info_offset(void *dec);
int32 ffmpeg_dec_analyze_info(void *dec);
int32 ffmpeg_dec_get_video_codec_id(void *dec);
int32 ffmpeg_dec_get_audio_codec_id(void *dec);
int32 ffmpeg_dec_get_bit_rate(void *dec);
int64 ffmpeg_dec_get_file_size(void *dec);
int32 ffmpeg_dec_get_width(void *dec);
int32 ffmpeg_dec_get_height(void *dec);
int32 ffmpeg_dec_get_fps(void *dec);
int32 ffmpeg_dec_get_sample_rate(void *dec);
int32 ffmpeg_dec_get_num_of_channels(void *dec);
int64 ffmpeg_dec_get_length_by_seconds(void *dec);
int64 ffmpeg_dec_get_pos_by_seconds(void *dec, int64 seconds);
int32 ffmpeg_dec_get_stream_info(void *dec, int32 *video, int32 *audio, int32 *subtitle);
int64 ffmpeg_dec_seek(void *dec, int64 seconds);
int64 ffmpeg_dec_get_keytimes_by_filepos(void *dec, int64 position);
int64 ffmpeg_dec_get_filepos_by_keytimes(void *dec, int64 seconds);
int64 ffmpeg_dec_get_next_frame_offset(void *dec);
int32 ffmpeg_dec_get_next_frame_size(void *dec);
int32 ffmpeg_dec_get_decoded_frame_length(void *dec);
int32 ffmpeg_dec_set_blocked_start_func(void *dec, void *func, void *user);
int32 ffmpeg_dec_set_blocked_end_func(void *dec, void *func, void *user);
int32 ffmpeg_dec_get_buffered_percents(void *dec);
// Decodes video of path for `seconds` of wall time (or to its end) and stores pictures per second.
int32 ffmpeg_dec_do_test(const char *path, int32 seconds, int32 convert, double *out_rate);
OXA_VIDEO_FRAME *ffmpeg_dec_decode_next_video_frame(void *dec, void *packet,
                                                    OXA_FRAME_BUFFER_PROVIDER provider, void *engine);
OXA_MEDIA_FRAME *ffmpeg_dec_decode_next_audio_frame(void *dec, void *packet);
OXA_MEDIA_FRAME *ffmpeg_dec_decode_next_subtitle_frame(void *dec, void *packet);
int32 ffmpeg_dec_get_video_frame(FFMPEG_DEC *dec, uint8 *buffer, int32 type);
int32 ffmpeg_dec_separate_packet(void *dec, OXA_QUEUE *video, OXA_QUEUE *audio, OXA_QUEUE *subtitle);
int32 ffmpeg_dec_free_packet(void *packet);
int32 ffmpeg_dec_get_packet_ts(void *dec, void *packet, int64 *out_time);
int32 ffmpeg_dec_call_func(void *dec, int32 command);
// Key 0: five int32 {width, height, luma pitch, chroma pitches}; key 1: one zero word; key 2:
// the codec width before rounding (the frame type is chosen from it).
int32 ffmpeg_dec_get_value(void *dec, int32 key, void *out);
// The stream's sample aspect ratio (1:1 when unknown) and its display matrix's turn.
OXA_PICTURE_SHAPE ffmpeg_picture_shape(AVFormatContext *fmt, AVStream *st);

// Frees a frame record of the audio or subtitle decoder.
void ffmpeg_dec_free_media_frame(OXA_MEDIA_FRAME *frame);
// Gives back the picture a video frame record holds by reference, if any; with free_holder the
// record's holder goes too (the record itself is the caller's).
void ffmpeg_dec_release_picture(OXA_VIDEO_FRAME *frame, int32 free_holder);
