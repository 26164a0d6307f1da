// The engine object: everything one playback needs. The frame records that travel between the
// decoder and the pipeline threads are the decoder's own (decode/dec_record.h).
#pragma once

#include <atomic>

#include "platform/net/media_source.h"
#include "platform/sd_types.h"
#include "player/base/oxa_base.h"
#include "player/control/oxa_queue.h"
#include "player/decode/dec_record.h"
#include "player/subtitle/oxa_obj_subtitle.h"

struct OXA_CALLBACK_ENTRY {
  void *function;
  void *user;
};

// The fields the decoders and the external subtitles use are in their own base records.
struct DEC_OBJ_INFO : OXA_DEC_ENGINE, OXA_OBJ_SUBTITLES {
  std::atomic<int32> handle;
  int32 no_video;
  int32 source_type;
  int32 is_network;
  void *decoder;
  // Set once the decoder's analysis is complete: until then only an interrupt may reach it.
  // Guarded by object_mutex, as are the decoder and input handles.
  int32 decoder_ready;
  int32 hardware_path;
  void *io_handle;
  std::atomic<int32> state;
  std::atomic<int32> audio_output_open;
  std::atomic<int32> close_requested;
  int64 seek_target;
  std::atomic<int64> seek_requested;
  std::atomic<int32> seek_pending;
  std::atomic<int32> seek_in_flight;
  std::atomic<int32> seek_overflow;  // a seek found the command queue full: the next seek taken goes to the newest request
  std::atomic<int32> seeks_requested;
  std::atomic<int32> seeks_taken;
  std::atomic<int32> post_seek_align;
  std::atomic<int64> first_audio_time_after_seek;  // read by the video render thread
  int64 first_video_time_after_seek;
  int64 first_other_time_after_seek;
  // Hand-over marks of the post-seek alignment: the video decode thread noted its first packet,
  // the audio decode thread its first.
  std::atomic<int32> first_video_time_after_seek_set;
  std::atomic<int32> first_audio_time_after_seek_set;
  int32 buffered_percent_inner_max;
  OXA_THREAD *decoder_thread;
  OXA_THREAD *video_decode_thread;
  OXA_THREAD *video_render_thread;
  OXA_THREAD *audio_decode_thread;
  OXA_THREAD *audio_render_thread;
  OXA_THREAD *inner_subtitle_thread;
  void *object_mutex;

  std::atomic<int32> video_decode_state;
  std::atomic<int32> video_decode_flush;
  std::atomic<int32> video_render_state;
  std::atomic<int32> video_render_flush;
  OXA_VIDEO_FRAME *shown_frame;
  OXA_VIDEO_FRAME *held_frame;
  std::atomic<int32> video_frame_held;  // the end-of-stream test reads it
  std::atomic<int32> video_packet_held;  // a packet taken, its picture not yet queued
  std::atomic<int64> picture_time;
  std::atomic<int32> audio_decode_state;
  std::atomic<int32> audio_decode_flush;
  std::atomic<int32> audio_render_state;
  std::atomic<int32> audio_render_flush;
  OXA_MEDIA_FRAME *held_audio;
  std::atomic<int32> audio_buffers_queued;
  std::atomic<int32> audio_chunk_handed;
  std::atomic<int32> inner_subtitle_state;
  std::atomic<int32> inner_subtitle_flush;

  int32 buffered_percent_outer_max;
  void *inner_subtitle_mutex;
  void *waiting_subtitle;
  // When the inner subtitle on the screen is due to leave (clock microseconds); 0: none shown, or it has no end.
  int64 inner_subtitle_end;
  int64 downloaded_offset_cache;
  int64 downloaded_play_time_cache;
  std::atomic<int32> error_code;
  std::atomic<int32> initial_buffering;
  uint8 download_task[2324];
  char file_extension[12];
  int32 buffering_allowed;
  int32 local_file;
  int32 report_error_code;
  int32 network_on_new_os;
  std::atomic<int32> clock_restart;
  std::atomic<int64> clock_base;
  int64 buffering_entry_time;
  int32 state_before_buffering;
  int32 last_command_queued;
  int32 previous_command_taken;
  int32 current_command_taken;
  int64 resume_time;
  int64 pause_start_time;
  int32 state_before_seek;
  std::atomic<int32> broadcast;
  int32 video_index;
  int32 audio_index;
  int32 subtitle_index;
  float brightness;
  float contrast;
  float saturation;
  float speed;
  float audio_output_speed;

  OXA_QUEUE *command_queue;
  OXA_QUEUE *video_decode_messages;
  OXA_QUEUE *video_render_messages;
  OXA_QUEUE *audio_decode_messages;
  OXA_QUEUE *audio_render_messages;
  OXA_QUEUE *inner_subtitle_messages;
  OXA_QUEUE *video_frames;
  OXA_QUEUE *subtitle_frames;
  OXA_QUEUE *frame_buffer_pool;

  uint8 statistics[72];
  int64 last_buffering_end;
  int64 start_time;
  int64 seek_start_time;
  int64 buffering_start_time;
  OXA_CALLBACK_ENTRY state_callbacks[20];
  OXA_CALLBACK_ENTRY render_callbacks[30];
  void *transloading_callback;
  std::atomic<int32> video_refresh_enabled;
  std::atomic<int32> refresh_ack_request;
  int32 state_saved_for_refresh;
};
