// The one decoder interface the engine sees: a table of operations in slot order, filled by the
// OS version, and the dec_* calls through it.
#pragma once

#include "platform/sd_types.h"
#include "player/decode/dec_record.h"

// Declares the decoder interface as a table of function pointers, with one plain function for most
// of its slots. dec_init fills mif_dec_proxy and must run before any other dec_* call. A handle
// then goes from dec_create through dec_analyze_info, which opens the input, to packet separation
// and frame decoding, and ends with dec_close followed by dec_destroy. Packets travel between
// these calls in the caller's queues.
struct OXA_QUEUE;

// Implementations fill this by position, so a slot that is added, removed or moved must change in
// every table at once.
struct MIF_DEC_PROXY {
  void *reserved;  // stays zero
  int32 (*init)(void *io_table);
  int32 (*uninit)();
  void *(*create)(int32 kind, const char *path, void *engine);
  int32 (*destroy)(void *dec);
  int32 (*get_decoder_format)(void *dec);
  int32 (*close)(void *dec);
  int32 (*get_video_frame_type)(void *dec);
  int32 (*set_dst_video_frame_type)(void *dec, int32 type);
  int64 (*get_info_offset)(void *dec);
  // The software decoder returns 1 on success and 0 on failure.
  int32 (*analyze_info)(void *dec);
  int32 (*get_video_codec_id)(void *dec);
  int32 (*get_audio_codec_id)(void *dec);
  int32 (*get_bit_rate)(void *dec);
  int64 (*get_file_size)(void *dec);
  int32 (*get_width)(void *dec);
  int32 (*get_height)(void *dec);
  int32 (*get_fps)(void *dec);
  int32 (*get_sample_rate)(void *dec);
  int32 (*get_num_of_channels)(void *dec);
  // Whole seconds, while seek takes seconds and the software decoder answers it in microseconds.
  int64 (*get_length_by_seconds)(void *dec);
  int64 (*get_pos_by_seconds)(void *dec, int64 seconds);
  int32 (*get_stream_info)(void *dec, int32 *video, int32 *audio, int32 *subtitle);
  // The software decoder returns the time asked for, or the time it is still at when the seek
  // fails.
  int64 (*seek)(void *dec, int64 seconds);
  int64 (*get_keytimes_by_filepos)(void *dec, int64 position);
  int64 (*get_filepos_by_keytimes)(void *dec, int64 seconds);
  int64 (*get_next_frame_offset)(void *dec);
  int32 (*get_next_frame_size)(void *dec);
  int32 (*get_decoded_frame_length)(void *dec);
  int32 (*set_blocked_start_func)(void *dec, void *func, void *user);
  int32 (*set_blocked_end_func)(void *dec, void *func, void *user);
  int32 (*get_buffered_percents)(void *dec);
  // Needs no handle: it makes a decoder for the path, decodes for at most the given seconds and
  // reports pictures per second.
  int32 (*do_test)(const char *path, int32 seconds, int32 convert, double *out_rate);
  OXA_VIDEO_FRAME *(*decode_next_video_frame)(void *dec, void *packet, OXA_FRAME_BUFFER_PROVIDER provider,
                                              void *engine);
  OXA_MEDIA_FRAME *(*decode_next_audio_frame)(void *dec, void *packet);
  OXA_MEDIA_FRAME *(*decode_next_subtitle_frame)(void *dec, void *packet);
  // Moves at most one packet of the input per call in the software decoder: 0 means call again, -1
  // means end of input or bad arguments.
  int32 (*separate_packet)(void *dec, OXA_QUEUE *video, OXA_QUEUE *audio, OXA_QUEUE *subtitle);
  int32 (*free_packet)(void *packet);
  // Writes microseconds; when it returns -1 the software decoder has left out_time untouched.
  int32 (*get_packet_ts)(void *dec, void *packet, int64 *out_time);
  int32 (*call_func)(void *dec, int32 command);
  // The type behind out depends on the key, so the caller must supply room for that key's value.
  int32 (*get_value)(void *dec, int32 key, void *out);
};

extern MIF_DEC_PROXY mif_dec_proxy;

// The table of the software decoder.
const MIF_DEC_PROXY *ffmpeg_dec_table();
// The table of the segment H.264 decoder (i264_dec.cpp), for decoder_proxy_register_new_table.
const MIF_DEC_PROXY *i264_dec_table();
// The table that systems from "4.1" on use; until one is registered the software table stands
// in. Null unregisters.
void decoder_proxy_register_new_table(const MIF_DEC_PROXY *table);
// The table registered, or null.
const MIF_DEC_PROXY *decoder_proxy_new_table();

// Fills the table without calling its init; dec_init does both.
int32 decoder_proxy_init();

int32 dec_init(void *io_table);
void *dec_create(int32 kind, const char *path, void *engine);
// Frees only the record in the software decoder, so dec_close has to come before it.
int32 dec_destroy(void *dec);
int32 dec_get_decoder_format(void *dec);
int32 dec_close(void *dec);
int32 dec_get_video_frame_type(void *dec);
int32 dec_set_dst_video_frame_type(void *dec, int32 type);
int32 dec_analyze_info(void *dec);
int32 dec_get_video_codec_id(void *dec);
int32 dec_get_audio_codec_id(void *dec);
int32 dec_get_bit_rate(void *dec);
int64 dec_get_file_size(void *dec);
int32 dec_get_width(void *dec);
int32 dec_get_height(void *dec);
int32 dec_get_sample_rate(void *dec);
int32 dec_get_num_of_channels(void *dec);
int64 dec_get_length_by_seconds(void *dec);
int32 dec_get_stream_info(void *dec, int32 *video, int32 *audio, int32 *subtitle);
int64 dec_seek(void *dec, int64 seconds);
int64 dec_get_keytimes_by_filepos(void *dec, int64 position);
int32 dec_set_blocked_start_func(void *dec, void *func, void *user);
int32 dec_set_blocked_end_func(void *dec, void *func, void *user);
int32 dec_get_buffered_percents(void *dec);
OXA_VIDEO_FRAME *dec_decode_next_video_frame(void *dec, void *packet, OXA_FRAME_BUFFER_PROVIDER provider,
                                             void *engine);
OXA_MEDIA_FRAME *dec_decode_next_audio_frame(void *dec, void *packet);
OXA_MEDIA_FRAME *dec_decode_next_subtitle_frame(void *dec, void *packet);
int32 dec_separate_packet(void *dec, OXA_QUEUE *video, OXA_QUEUE *audio, OXA_QUEUE *subtitle);
int32 dec_free_packet(void *packet);
int32 dec_get_packet_ts(void *dec, void *packet, int64 *out_time);
int32 dec_call_func(void *dec, int32 command);
int32 dec_get_value(void *dec, int32 key, void *out);
