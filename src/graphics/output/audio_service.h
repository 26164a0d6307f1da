// PCM output for the player over OpenAL: one device and context for the process, and per handle one
// source fed from a ring of 100 buffers, each tagged with the timestamp of its first sample. The
// clock is the timestamp of the buffer that finished playing last; speed scales the sample rate.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/sd_types.h"

enum : int32 { AUDIO_RING_SLOTS = 100 };

// Shared by every object: the speed the next set_frequency / set_play_speed applies.
extern std::atomic<float> m_play_speed;

class audio_service_impl {
 public:
  // False when the name array or an OpenAL object could not be made; the object must then be
  // destroyed without use.
  bool init(int32 rate, int32 channels, int32 bits);
  ~audio_service_impl();

  int32 release_processed_buffers();
  int32 play_audio_buffer(const void *data, int32 length, int64 ts);
  bool is_playing();
  bool check_error();
  void replay();
  void pause();
  int32 empty_buffer_queue();
  int32 set_volume(int32 volume);
  int32 get_volume();
  void set_format();
  int32 get_frequency();
  int32 get_channels();
  int32 get_bits();
  int64 get_ts();
  int32 get_frame_count();
  int32 get_play_state();
  void set_frequency(int32 rate);
  void set_play_speed(float speed);
  void set_channels(int32 channels);
  void set_bits(int32 bits);

  uint32 *m_buffers = nullptr;
  int64 m_ts[AUDIO_RING_SLOTS] = {};
  uint32 m_source = 0;
  uint32 m_used_buffer = 0;
  uint32 m_head = 0;
  uint32 m_tail = 0;
  uint32 m_render_flag = 0;
  uint32 m_len = 0;
  int32 m_frequency = 44100;
  int32 m_curfrequency = 44100;
  int32 m_channels = 1;
  int32 m_bits = 16;
  int32 m_volume = 100;
  int32 m_format = 0;
  int32 m_total_buffers = AUDIO_RING_SLOTS;

 private:
  bool _is_playing_locked();
  int32 _release_locked();
  int32 _flush_locked();
  void _set_format_locked();
  bool m_has_source = false;
  // The render thread queues while the control thread flushes and reads the clock: the ring
  // indices and the slot timestamps move together under this lock.
  std::mutex m_lock;
};

typedef struct tagAUDIO_SERVICE {
  int32 rate;
  int32 channels;
  int32 bits;
  audio_service_impl *impl;  // null when making it failed
} AUDIO_SERVICE;

// 0, or 1 when the device or the context cannot be made.
int32 init_audio_service();
void uninit_audio_service();
// Initialises the service first when it is not; null only when the handle cannot be allocated.
AUDIO_SERVICE *create_audio_service(int32 rate, int32 channels, int32 bits);
int32 destroy_audio_service(AUDIO_SERVICE *h);
// -1 with no object or on an OpenAL error.
int64 get_audio_service_ts(AUDIO_SERVICE *h);
int32 get_audio_service_frame_count(AUDIO_SERVICE *h);
int32 get_audio_service_play_state(AUDIO_SERVICE *h);
void set_audio_service_samplerate(AUDIO_SERVICE *h, int32 rate);
void set_audio_service_channels(AUDIO_SERVICE *h, int32 channels);
void set_audio_service_volume(AUDIO_SERVICE *h, int32 volume);
// 0 queued; 1 on an OpenAL error or with no object.
int32 play_audio_buffer(AUDIO_SERVICE *h, const void *data, int32 length, int64 ts);
void empty_audio_buffer(AUDIO_SERVICE *h);
void replay_audio_service(AUDIO_SERVICE *h);
void pause_audio_service(AUDIO_SERVICE *h);
void set_audio_service_play_speed(AUDIO_SERVICE *h, float speed);
