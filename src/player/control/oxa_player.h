// The player engine's public face: engine objects keyed by handle, their commands, queries and
// callback tables, the typed records the render callbacks exchange, and the pipeline rules.
#pragma once

#include "platform/sd_types.h"
#include "player/control/dec_obj_info.h"
#include "player/subtitle/oxa_subtitle.h"
#include "taskman/ecm_interface.h"

enum OXA_ENGINE_CMD : int32 {
  OXA_CMD_LOAD = 3,
  OXA_CMD_CLOSE = 4,
  OXA_CMD_PLAY = 5,
  OXA_CMD_PAUSE = 6,
  OXA_CMD_SEEK = 7,
  OXA_CMD_STOP = 8,
  OXA_CMD_PLAY_EFFECT = 9,
  OXA_CMD_RESTART_AUDIO = 10,
};

enum OXA_ENGINE_STATE : int32 {
  OXA_STATE_OPENED = 3,
  OXA_STATE_PLAYING = 4,
  OXA_STATE_PAUSED = 5,
  OXA_STATE_FLUSH = 6,
  OXA_STATE_OPENING = 11,
  OXA_STATE_BUFFERING = 12,
  OXA_STATE_STOPPED = 13,
  OXA_STATE_CLOSING = 14,
  OXA_STATE_SEEKING = 15,
  OXA_STATE_CLOSED = 16,
};

// Pipeline-only messages.
enum { OXA_MSG_PLAY_EFFECT = 18, OXA_MSG_RESTART_AUDIO = 19 };

enum OXA_STATE_CODE : int32 {
  OXA_CODE_NORMAL = 0,
  OXA_CODE_DOWNLOAD_INTERRUPTED = 260,
  OXA_CODE_OPEN_FAILED = 518,
  OXA_CODE_END_OF_STREAM = 519,
};

enum OXA_RENDER_ID : int32 {
  OXA_RDR_VIDEO_FRAME = 4,
  OXA_RDR_VIDEO_PS = 6,
  OXA_RDR_AUDIO_OPEN = 12,
  OXA_RDR_AUDIO_CLOSE = 13,
  OXA_RDR_AUDIO_PCM = 14,
  OXA_RDR_AUDIO_FLUSH = 15,
  OXA_RDR_AUDIO_RESUME = 16,
  OXA_RDR_AUDIO_PAUSE = 17,
  OXA_RDR_AUDIO_TS = 18,
  OXA_RDR_AUDIO_QUEUED = 19,
  OXA_RDR_AUDIO_STATE = 20,
  OXA_RDR_AUDIO_SPEED = 21,
};

// Argument of OXA_RDR_VIDEO_FRAME; {null, 0} asks to show the last picture again. A picture lent
// by the decoder also gives its planes and line sizes (buffer is then its first plane); without
// them the planes lie one after the other in buffer.
struct OXA_RDR_FRAME {
  uint8 *buffer;
  int32 length;
  const uint8 *planes[3];
  int32 pitches[3];
};

struct OXA_RDR_PICTURE_EFFECT {
  float brightness;
  float contrast;
  float saturation;
};

struct OXA_RDR_SPEED {
  float speed;
};

// Exchanged with OXA_RDR_AUDIO_PCM, _QUEUED and _STATE; the callee writes its own field.
struct OXA_RDR_AUDIO {
  uint8 *data;
  int32 size;
  int64 time;          // microseconds
  int32 queued;        // buffers the output holds (QUEUED)
  int32 result;        // nonzero when the output refused the data (PCM)
  int32 play_state;    // 1 while playing (STATE)
};

// Argument of OXA_RDR_AUDIO_TS: the output's play time in microseconds, -1 when it has none.
struct OXA_RDR_TIME {
  int64 time;
};

struct VRN_PLAY_EFFECT {
  float brightness;
  float contrast;
  float saturation;
  float speed;
};

typedef void (*OXA_STATE_CALLBACK)(int32 old_state, int32 new_state, void *user, int32 code);
typedef int32 (*OXA_RENDER_CALLBACK)(void *user, void *argument);
typedef void (*OXA_TRANSLOADING_CALLBACK)(int32 code, void *user);

// The external subtitle's answer at the picture time (0 to 3, as the lookup's) and its text,
// owned by the subtitle.
struct OXA_SUBTITLE_INFO {
  int32 answer;
  char *text;
};

struct OXA_INNER_SUBTITLE_INFO {
  int32 shown;
  char *text;  // the caller frees it with oxa_free; null with shown: the line on the screen leaves
};

// Engine command or pipeline message.
struct OXA_ENGINE_CMD_RECORD {
  int32 type;
  int64 seconds;
  char *url;
};

inline constexpr int32 OXA_MAX_OBJECTS = 3;
inline constexpr int32 OXA_URL_MAX = 1024;

// What a load command carries: the text and its source record as the caller decided it. The
// command's url points at the text, the record's first field.
struct OXA_LOAD_REQUEST {
  char url[OXA_URL_MAX];
  MEDIA_SOURCE source;
};
inline constexpr int32 OXA_STATISTICS_BYTES = 72;
inline constexpr int32 OXA_USAGE_REPORT_BYTES = 68;

extern DEC_OBJ_INFO g_dec_obj_info[OXA_MAX_OBJECTS];
extern std::atomic<int32> g_dec_task_is_running;
// The decoder thread that tore its object down last; the next create joins it.
extern std::atomic<OXA_THREAD *> g_finished_decoder_thread;

int32 oxa_obj_init(const char *temp_path);
// Joins the control thread of the object that closed last; for shut-down.
void oxa_obj_uninit();
// Start and stop the media-information and thumbnail worker.
int32 oxa_obj_gmt_init();
int32 oxa_obj_gmt_uninit();
int32 oxa_obj_creat(int32 *out_handle);
// Loads a text that enters the engine here: its source record is decided from it.
int32 oxa_obj_load(int32 handle, const char *url);
// Loads a text with the source record made where it entered; the engine takes the record as it is.
int32 oxa_obj_load_source(int32 handle, const char *url, const MEDIA_SOURCE *source);
// Plays an existing download task from its 2324-byte descriptor (kept in the object).
int32 oxa_obj_load_by_movie_info(int32 handle, const uint8 *descriptor);
int32 oxa_obj_load_by_cid(int32 handle, const char *cid);
int32 oxa_obj_set_source_type(int32 handle, int32 type);
int32 oxa_obj_close(int32 handle);
int32 oxa_obj_play(int32 handle);
int32 oxa_obj_pause(int32 handle);
int32 oxa_obj_restart_audio_service(int32 handle);
void oxa_obj_seek(int32 handle, int32 seconds);
int32 oxa_set_play_effect(const VRN_PLAY_EFFECT *effect);
void oxa_enable_audio_refresh(int32 flag);
int32 oxa_enable_video_refresh(int32 flag);

int32 oxa_obj_get_play_pos_by_second(int32 handle, int64 *out);
int32 oxa_obj_get_file_len_by_second(int32 handle, int64 *out);
int32 oxa_obj_get_file_size(int32 handle, int64 *out);
int32 oxa_obj_get_video_linesize(int32 handle, int32 *out_planes);
int32 oxa_obj_get_video_width(int32 handle, int32 *out);
int32 oxa_obj_get_video_height(int32 handle, int32 *out);
// The sample aspect ratio and turn the file gives its pictures (1:1, 0 without a decoder).
int32 oxa_obj_get_video_shape(int32 handle, OXA_PICTURE_SHAPE *out);
int32 oxa_obj_get_audio_sample_rate(int32 handle, int32 *out);
int32 oxa_obj_get_audio_num_of_channels(int32 handle, int32 *out);
int32 oxa_obj_get_download_rate_by_kbits_per_sec(int32 handle, int32 *out);
int32 oxa_obj_get_buffered_percents(int32 handle, int32 *out);
int32 oxa_obj_get_downloaded_keytimes_by_sec(int32 handle, int64 *out);
int32 oxa_obj_is_download_finished(int32 handle, int32 *out);
int32 oxa_obj_set_real_read_size(int32 handle, int32 bytes);
int32 oxa_is_hard_dec_broken(int32 *out);
int32 oxa_get_cur_os_player_capability(int32 query, int32 ignored1, int32 ignored2, int32 *out_value,
                                       int32 *out_flag);

int32 oxa_obj_set_state_change_callback_function(int32 handle, int32 state, OXA_STATE_CALLBACK function,
                                                 void *user);
int32 oxa_obj_set_render_callback_function(int32 handle, int32 id, OXA_RENDER_CALLBACK function, void *user);
int32 oxa_obj_get_render_callback_function(int32 handle, int32 id, OXA_RENDER_CALLBACK *out_function,
                                           void **out_user);
int32 oxa_obj_clear_all_render_callback_function(int32 handle);
int32 oxa_obj_set_transloading_notify_func(int32 handle, OXA_TRANSLOADING_CALLBACK function, void *user);
int32 oxa_obj_get_inner_subtitle_exist(int32 handle);
int32 oxa_obj_get_inner_subtitle_info(int32 handle, OXA_INNER_SUBTITLE_INFO *out);
// The four external-subtitle calls answer 1 in every case; a call while its thread runs does nothing.
int32 oxa_obj_find_match_file(int32 handle, void *user, OXA_SUBTITLE_MATCH_CALLBACK callback);
int32 oxa_obj_start_subtitle(int32 handle, int32 kind, const char *path, void *user,
                             OXA_SUBTITLE_LOAD_CALLBACK callback);
int32 oxa_obj_set_subtitle_attribute(int32 handle, const VRN_SUBTITLE_ATTRIBUTE *attribute);
int32 oxa_obj_get_subtitle_info(int32 handle, OXA_SUBTITLE_INFO *out);

// Internal seams shared by the control thread, the pipeline threads and the object operations.
DEC_OBJ_INFO *oxa_obj_find(int32 handle);
// The control thread takes its command queue back before the tear-down: later posts are refused.
OXA_QUEUE *oxa_obj_retire_commands(DEC_OBJ_INFO *obj);
// Refuses queries from now on and waits for those under way: what they read may then be freed.
void oxa_obj_retire_users(DEC_OBJ_INFO *obj);
// Retires the handle once the tear-down is complete; the next create resets the slot.
void oxa_obj_release_slot(DEC_OBJ_INFO *obj);
void *decoder_thread(void *object);
void *oxa_video_thread(void *object);
void *oxa_render_video_thread(void *object);
void *oxa_audio_thread(void *object);
void *oxa_render_audio_thread(void *object);
void *oxa_subtitle_thread(void *object);
int32 get_video_frame_buffer(void *object, OXA_VIDEO_FRAME **out, int32 flags);
void render_video_thread_set_cur_render_video_ts(DEC_OBJ_INFO *obj, int64 seconds);
int64 render_audio_thread_get_cur_render_audio_ts(DEC_OBJ_INFO *obj);
void restart_audio_service(DEC_OBJ_INFO *obj);
void send_msg_to_threads(DEC_OBJ_INFO *obj, int32 type);
void dec_ctrl_send_msg_to_other_threads(OXA_QUEUE *queue, int32 type);
void flush_threads_data(DEC_OBJ_INFO *obj);
void do_start_buffering(void *handle, int32 *user);
void do_end_buffering(void *handle);
VRN_PLAY_EFFECT oxa_get_default_play_effect();
int32 oxa_call_render(DEC_OBJ_INFO *obj, int32 id, void *argument);

// Pure rules of the pipeline.
enum OXA_RENDER_DECISION : int32 { OXA_RENDER_SHOW = 0, OXA_RENDER_HOLD = 1, OXA_RENDER_DROP = 2 };
int32 oxa_render_decide(int64 position, int64 frame_time, int32 more_queued);
// Bytes of one pool buffer; 0 means no pool.
int64 oxa_frame_pool_size(int32 width, int32 height, const int32 linesize[3], int32 frame_type);
int32 oxa_frame_type_bytes_per_pixel(int32 frame_type);
// Queues the frame whole (up to 0.5 s) or in 40 ms chunks; the frame is consumed either way.
// Gives the number of records queued.
int32 oxa_chunk_audio_frame(OXA_MEDIA_FRAME *frame, OXA_QUEUE *out);
// Joins decoded sound into pieces of at least 20 ms, so that the queues' counts of pieces hold the
// same time of sound whatever the stream's packets last (a PCM packet may hold under 3 ms). Takes
// the frame; answers a finished piece, or null while *gathered still gathers. A frame at another
// rate or not following on in time finishes the piece before it and starts the next.
OXA_MEDIA_FRAME *oxa_gather_audio_frame(OXA_MEDIA_FRAME **gathered, OXA_MEDIA_FRAME *frame);
// The layout rule: decoders reporting a width under 1024 that is not a multiple of 8 get RGBA.
int32 oxa_choose_frame_type(int32 decoder_type, int32 width);

// Records serialised field by field, little-endian.
void oxa_serialise_statistics(const DEC_OBJ_INFO *obj, uint8 out[OXA_STATISTICS_BYTES]);
void oxa_build_usage_report(const DEC_OBJ_INFO *obj, void *decoder, uint8 out[OXA_USAGE_REPORT_BYTES]);
int32 oxa_stat_get(const DEC_OBJ_INFO *obj, int32 word);
void oxa_stat_set(DEC_OBJ_INFO *obj, int32 word, int32 value);
