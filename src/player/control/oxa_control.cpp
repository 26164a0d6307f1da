// The decoder and control thread of an engine object: takes the posted commands, owns the engine
// state, opens the media, demultiplexes, buffers, seeks with a flush of the whole pipeline, and
// tears the object down on close.
#include <cstring>
#include <ctime>

#include "player/decode/dec_proxy.h"
#include "player/decode/dec_subtitle.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/input/io_proxy.h"
#include "player/control/oxa_player.h"

namespace {

int64 _now() { return oxa_get_time_in_microsecond(); }

// The statistics record goes to the task of the network input the object lets go of.
void _hand_statistics(DEC_OBJ_INFO *obj, void *io) {
  if (!io) return;
  uint8 stats[OXA_STATISTICS_BYTES];
  oxa_serialise_statistics(obj, stats);
  io_report_user_data(io, stats, OXA_STATISTICS_BYTES);
}

void _set_state(DEC_OBJ_INFO *obj, int32 state, int32 code) {
  int32 old = obj->state.load();
  if (old == state) return;
  obj->state.store(state, std::memory_order_release);
  OXA_STATE_CALLBACK fn = reinterpret_cast<OXA_STATE_CALLBACK>(obj->state_callbacks[state].function);
  if (fn) fn(old, state, obj->state_callbacks[state].user, code);
}

void _send_report(DEC_OBJ_INFO *obj) {
  uint8 record[OXA_USAGE_REPORT_BYTES];
  oxa_build_usage_report(obj, obj->decoder, record);
  ecm_reporter_mobile_user_action_to_file(888, 10, record, OXA_USAGE_REPORT_BYTES);
}

void _flush_pipeline(DEC_OBJ_INFO *obj) {
  send_msg_to_threads(obj, OXA_STATE_FLUSH);
  flush_threads_data(obj);
}

DEC_OBJ_INFO *_find_by_input(void *handle) {
  if (!handle) return nullptr;
  for (DEC_OBJ_INFO &obj : g_dec_obj_info) {
    if (obj.handle.load() != 0 && (obj.io_handle == handle || obj.decoder == handle)) return &obj;
  }
  return nullptr;
}

void _update_period(DEC_OBJ_INFO *obj, int32 total_word, int32 seconds) {
  oxa_stat_set(obj, total_word, oxa_stat_get(obj, total_word) + seconds);
  if (seconds > oxa_stat_get(obj, total_word + 1)) oxa_stat_set(obj, total_word + 1, seconds);
  int32 shortest = oxa_stat_get(obj, total_word + 2);
  if (shortest == 0 || seconds < shortest) oxa_stat_set(obj, total_word + 2, seconds);
}

void _start_thread(OXA_THREAD **slot, OXA_THREAD_ENTRY entry, DEC_OBJ_INFO *obj) {
  if (!*slot) *slot = oxa_thread_create(entry, obj);
}

bool _seekable(DEC_OBJ_INFO *obj) {
  int32 seekable = 1;
  return dec_get_value(obj->decoder, OXA_DEC_VALUE_SEEKABLE, &seekable) != 0 || seekable != 0;
}

// Queries read the URL under the object mutex.
void _take_url(DEC_OBJ_INFO *obj, const char *url) {
  oxa_mutex_lock(obj->object_mutex);
  snprintf(obj->url, sizeof obj->url, "%s", url ? url : "");
  oxa_mutex_unlock(obj->object_mutex);
}

// The loaded source's record, as it came with the load: the decoder and its input take it.
void _take_source(DEC_OBJ_INFO *obj, const MEDIA_SOURCE *source) {
  obj->source = *source;
  obj->is_network = media_source_is_network(&obj->source);
  obj->local_file = !obj->is_network;
  snprintf(obj->file_extension, sizeof obj->file_extension, "%s", obj->source.extension);
  obj->network_on_new_os = obj->is_network && oxa_version_cmp(oxa_get_os_version(), "4.1") >= 0;
}

// No state would tell the caller anything: fail the open as an analysis would.
void _fail_without_decoder(DEC_OBJ_INFO *obj) {
  _set_state(obj, OXA_STATE_OPENING, 0);
  obj->error_code.store(OXA_CODE_OPEN_FAILED);
  obj->report_error_code = OXA_CODE_OPEN_FAILED;
  _send_report(obj);
  _set_state(obj, OXA_STATE_STOPPED, OXA_CODE_OPEN_FAILED);
}

void _begin_opening(DEC_OBJ_INFO *obj, void *dec) {
  oxa_mutex_lock(obj->object_mutex);
  obj->decoder = dec;
  oxa_mutex_unlock(obj->object_mutex);
  _set_state(obj, OXA_STATE_OPENING, 0);
  memset(obj->statistics, 0, sizeof obj->statistics);
  obj->buffering_start_time = obj->seek_start_time = obj->last_buffering_end = 0;
  obj->start_time = _now();
  oxa_stat_set(obj, 1, static_cast<int32>(time(nullptr)));
}

void _attach_input(DEC_OBJ_INFO *obj) {
  void *io = get_io_handle(obj->url);
  oxa_mutex_lock(obj->object_mutex);
  obj->io_handle = io;
  oxa_mutex_unlock(obj->object_mutex);
  if (obj->io_handle) {
    int64 s = (_now() - obj->start_time) / 1000000;
    oxa_stat_set(obj, 2, s > 0 ? static_cast<int32>(s) : 0);
  }
}

// Only the segment path (format 5) reads its own input; the wrapper in software (4) reads
// through the input as the software decoder does, so the input reports the stalls then.
void _route_stalls(DEC_OBJ_INFO *obj, void *dec, int32 format) {
  if (format == 5) {
    dec_set_blocked_start_func(dec, reinterpret_cast<void *>(do_start_buffering), nullptr);
    dec_set_blocked_end_func(dec, reinterpret_cast<void *>(do_end_buffering), nullptr);
  } else if (obj->io_handle) {
    set_io_blocked_start_func(obj->io_handle, do_start_buffering, nullptr);
    set_io_blocked_end_func(obj->io_handle, do_end_buffering, nullptr);
  }
}

// The output width is rounded down to a multiple of 8; the layout depends on the source's.
void _choose_output_frame(void *dec) {
  int32 source_width = 0;
  if (dec_get_value(dec, OXA_DEC_VALUE_SOURCE_WIDTH, &source_width) != 0) source_width = dec_get_width(dec);
  int32 type = oxa_choose_frame_type(dec_get_video_frame_type(dec), source_width);
  oxa_set_video_frame_type(type);
  dec_set_dst_video_frame_type(dec, type);
}

void _take_streams(DEC_OBJ_INFO *obj, int32 format, int32 v, int32 a, int32 s) {
  oxa_mutex_lock(obj->object_mutex);
  obj->video_index = v;
  obj->audio_index = a;
  obj->subtitle_index = s;
  obj->no_video = v < 0;
  if (s >= 0) obj->inner_subtitle_mutex = oxa_mutex_create();
  if (s >= 0) obj->picture_subtitle_decoder = dec_subtitle_creat();
  obj->hardware_path = format == 5;
  obj->decoder_ready = 1;
  oxa_mutex_unlock(obj->object_mutex);
}

void _start_stream_threads(DEC_OBJ_INFO *obj, int32 v, int32 a, int32 s) {
  if (v >= 0) {
    _start_thread(&obj->video_decode_thread, oxa_video_thread, obj);
    _start_thread(&obj->video_render_thread, oxa_render_video_thread, obj);
  }
  if (a >= 0) {
    _start_thread(&obj->audio_decode_thread, oxa_audio_thread, obj);
    _start_thread(&obj->audio_render_thread, oxa_render_audio_thread, obj);
  }
  if (s >= 0) _start_thread(&obj->inner_subtitle_thread, oxa_subtitle_thread, obj);
}

void _opened(DEC_OBJ_INFO *obj, void *dec) {
  _attach_input(obj);
  int32 format = dec_get_decoder_format(dec);
  _route_stalls(obj, dec, format);
  _choose_output_frame(dec);
  int32 v = -1, a = -1, s = -1;
  dec_get_stream_info(dec, &v, &a, &s);
  _take_streams(obj, format, v, a, s);
  _start_stream_threads(obj, v, a, s);
  _set_state(obj, OXA_STATE_OPENED, 0);
}

void _analysis_failed(DEC_OBJ_INFO *obj, void *dec) {
  oxa_mutex_lock(obj->object_mutex);
  // A network input opened before the analysis failed (a close while opening among others): its
  // task gets the record now, since no close after an open will hand it over.
  oxa_stat_set(obj, 0, static_cast<int32>((_now() - obj->start_time) / 1000000));
  _hand_statistics(obj, get_io_handle(obj->url));
  dec_close(dec);
  obj->error_code.store(obj->io_handle ? obj->error_code.load() : OXA_CODE_OPEN_FAILED);
  obj->report_error_code = obj->error_code.load();
  _send_report(obj);
  dec_destroy(dec);
  obj->decoder = nullptr;
  obj->io_handle = nullptr;
  oxa_mutex_unlock(obj->object_mutex);
  _set_state(obj, OXA_STATE_STOPPED, OXA_CODE_OPEN_FAILED);
}

void _command_load(DEC_OBJ_INFO *obj, OXA_ENGINE_CMD_RECORD *cmd) {
  const auto *request = reinterpret_cast<const OXA_LOAD_REQUEST *>(cmd->url);
  _take_url(obj, request->url);
  _take_source(obj, &request->source);
  void *dec = dec_create(obj->source.container, obj->url, obj);
  if (!dec) {
    _fail_without_decoder(obj);
    return;
  }
  _begin_opening(obj, dec);
  if (dec_analyze_info(dec)) {
    _opened(obj, dec);
  } else {
    _analysis_failed(obj, dec);
  }
}

void _take_effect(DEC_OBJ_INFO *obj, const VRN_PLAY_EFFECT *effect) {
  obj->brightness = effect->brightness;
  obj->contrast = effect->contrast;
  obj->saturation = effect->saturation;
  obj->speed = effect->speed;
}

void _post_effect(DEC_OBJ_INFO *obj) {
  dec_ctrl_send_msg_to_other_threads(obj->video_render_messages, OXA_MSG_PLAY_EFFECT);
  dec_ctrl_send_msg_to_other_threads(obj->audio_render_messages, OXA_MSG_PLAY_EFFECT);
}

void _run_command(DEC_OBJ_INFO *obj, OXA_ENGINE_CMD_RECORD *cmd, const VRN_PLAY_EFFECT *effect) {
  int32 state = obj->state.load();
  switch (cmd->type) {
    case OXA_CMD_LOAD:
      _command_load(obj, cmd);
      break;
    case OXA_CMD_CLOSE:
      _set_state(obj, OXA_STATE_CLOSING, 0);
      break;
    case OXA_CMD_PLAY:
      _take_effect(obj, effect);
      if (obj->video_index >= 0) dec_ctrl_send_msg_to_other_threads(obj->video_render_messages, OXA_MSG_PLAY_EFFECT);
      if (obj->audio_index >= 0) dec_ctrl_send_msg_to_other_threads(obj->audio_render_messages, OXA_MSG_PLAY_EFFECT);
      if (state != OXA_STATE_PLAYING) {
        if (obj->previous_command_taken == OXA_CMD_PAUSE) {
          obj->resume_time = _now();
          obj->clock_base.fetch_add(obj->resume_time - obj->pause_start_time, std::memory_order_acq_rel);
        } else {
          obj->clock_restart.store(1, std::memory_order_release);
        }
        _set_state(obj, OXA_STATE_PLAYING, 0);
      }
      break;
    case OXA_CMD_PAUSE:
      if (state != OXA_STATE_PAUSED) {
        obj->pause_start_time = _now();
        _set_state(obj, OXA_STATE_PAUSED, 0);
      }
      break;
    case OXA_CMD_SEEK:
      // A seek the decoder refuses would empty the pipeline and leave the input where it was,
      // with nothing to show: the play goes on as if it had not been asked.
      if (obj->decoder && _seekable(obj)) {
        int64 seconds = cmd->seconds;
        if (obj->seek_overflow.exchange(0, std::memory_order_acq_rel)) seconds = obj->seek_requested.load();
        int64 target = seconds < 0 ? 0 : seconds;
        int64 length = dec_get_length_by_seconds(obj->decoder);
        if (target > length) target = length;
        obj->seek_target = target;
        obj->clock_base.store(_now() - target * 1000000, std::memory_order_release);
        dec_call_func(obj->decoder, 2);
        obj->state_before_seek = state;
        _set_state(obj, OXA_STATE_SEEKING, 0);
      } else {
        // The asker stopped the input's reading for the seek: it reads on.
        if (obj->decoder) io_resume_read(obj->io_handle);
        obj->seeks_taken++;
        obj->seek_in_flight.store(0, std::memory_order_release);
        obj->seek_pending.store(0, std::memory_order_release);
      }
      break;
    case OXA_CMD_STOP:
      _set_state(obj, OXA_STATE_STOPPED, 0);
      break;
    case OXA_CMD_PLAY_EFFECT:
      // Taken here, on the thread that alone writes the object's effect, before the render threads hear of it.
      _take_effect(obj, effect);
      _post_effect(obj);
      break;
    case OXA_CMD_RESTART_AUDIO:
      dec_ctrl_send_msg_to_other_threads(obj->audio_render_messages, OXA_MSG_RESTART_AUDIO);
      break;
    default:
      break;
  }
}

// Takes at most one command; seeks queued behind each other collapse into the last one.
OXA_ENGINE_CMD_RECORD *_take_command(DEC_OBJ_INFO *obj, OXA_ENGINE_CMD_RECORD **pending) {
  OXA_ENGINE_CMD_RECORD *cmd = *pending;
  *pending = nullptr;
  if (!cmd) cmd = static_cast<OXA_ENGINE_CMD_RECORD *>(queue_pop_new(obj->command_queue));
  if (!cmd) return nullptr;
  while (cmd->type == OXA_CMD_SEEK) {
    OXA_ENGINE_CMD_RECORD *next = static_cast<OXA_ENGINE_CMD_RECORD *>(queue_pop_new(obj->command_queue));
    if (!next) break;
    if (next->type != OXA_CMD_SEEK) {
      *pending = next;
      break;
    }
    oxa_free(cmd);
    cmd = next;
    obj->seeks_taken++;
    obj->seek_in_flight.store(0, std::memory_order_release);
  }
  if (cmd->type != OXA_CMD_PLAY_EFFECT && cmd->type != OXA_CMD_RESTART_AUDIO) obj->broadcast.store(1);
  obj->previous_command_taken = obj->current_command_taken;
  obj->current_command_taken = cmd->type;
  return cmd;
}

bool _audio_done(DEC_OBJ_INFO *obj) {
  if (obj->audio_index < 0) return true;
  return queue_is_empty_new(obj->audio_packets) && queue_is_empty_new(obj->audio_frames) &&
         obj->audio_buffers_queued.load() <= 0;
}

void _step_playing(DEC_OBJ_INFO *obj, int32 state) {
  dec_call_func(obj->decoder, 3);
  // The threads hear "playing" only once the first buffering is over: told before it, they could
  // show a picture and hand out sound that the buffering then holds back, picture ahead of sound.
  if (obj->initial_buffering.load()) {
    int64 keytimes = 0;
    oxa_obj_get_downloaded_keytimes_by_sec(obj->handle.load(), &keytimes);
    obj->clock_base.store(_now() - obj->seek_requested * 1000000, std::memory_order_release);
    do_start_buffering(obj->decoder, nullptr);
    while (obj->initial_buffering.load()) {
      int32 percent = 0;
      oxa_obj_get_buffered_percents(obj->handle.load(), &percent);
      if (percent >= 100 || !obj->io_handle) {
        obj->initial_buffering.store(0);
        break;
      }
      oxa_sleep(5000);
    }
    do_end_buffering(obj->decoder);
    state = obj->state.load();
  }
  if (obj->broadcast.load()) send_msg_to_threads(obj, state);
  if (state == OXA_STATE_BUFFERING && !obj->hardware_path && queue_get_len_new(obj->video_packets) > 150)
    do_end_buffering(obj->decoder);
  // Without pictures the packet count never grows: sound ends buffering once the input is full.
  if (state == OXA_STATE_BUFFERING && obj->no_video && obj->io_handle && io_get_buffered_percents(obj->io_handle) >= 100)
    do_end_buffering(obj->decoder);
  if (dec_separate_packet(obj->decoder, obj->video_packets, obj->audio_packets, obj->subtitle_packets) != 0) {
    if (get_io_read_result(obj->io_handle) != 0) return;
    if (state == OXA_STATE_BUFFERING) {
      do_end_buffering(obj->decoder);
      return;
    }
    bool audio_done = _audio_done(obj);
    bool ended;
    if (obj->audio_index < 0) {
      // Without audio the pictures still queued are the media's last seconds: play them first.
      // Each stage is read after the one before it, its queue before its hand, so whatever a
      // stage took is found in the next one or has been shown.
      // A decoder that reads its own input may still hold pictures in its segments: the first stage.
      int32 left = 0;
      if (obj->hardware_path && dec_get_value(obj->decoder, OXA_DEC_VALUE_PICTURES_LEFT, &left) != 0) left = 0;
      ended = obj->no_video ||
              (left == 0 && queue_is_empty_new(obj->video_packets) && obj->video_packet_held.load() == 0 &&
               queue_is_empty_new(obj->video_frames) && obj->video_frame_held.load() == 0);
    } else {
      bool video_drained = queue_is_empty_new(obj->video_packets) && queue_is_empty_new(obj->video_frames);
      ended = audio_done || (video_drained && obj->post_seek_align.load() && !obj->no_video);
    }
    if (ended) {
      _set_state(obj, OXA_STATE_STOPPED, OXA_CODE_END_OF_STREAM);
      obj->broadcast.store(1);
    } else {
      oxa_sleep(50000);
    }
    return;
  }
  if (obj->hardware_path || queue_get_len_new(obj->video_packets) > 30) obj->buffering_allowed = 1;
}

void _step_seeking(DEC_OBJ_INFO *obj) {
  _flush_pipeline(obj);
  oxa_obj_set_real_read_size(obj->handle.load(), 0x4000);
  obj->seek_start_time = _now();
  oxa_stat_set(obj, 3, oxa_stat_get(obj, 3) + 1);
  obj->last_buffering_end = 0;
  // The decoder answers in microseconds; the target is kept in seconds.
  obj->seek_target = dec_seek(obj->decoder, obj->seek_target) / 1000000;
  if (!obj->initial_buffering.load()) {
    if (!obj->io_handle) {
      obj->buffering_allowed = 1;
    } else {
      int64 end = io_get_havedownloaded_file_offset(obj->io_handle);
      int64 length = io_get_length(obj->io_handle);
      obj->buffering_allowed = end >= length ? 0 : (io_get_file_read_pos(obj->io_handle) + length / 200 > end);
    }
  }
  io_resume_read(obj->io_handle);
  obj->first_audio_time_after_seek.store(0);
  obj->first_video_time_after_seek = obj->first_other_time_after_seek = 0;
  obj->first_audio_time_after_seek_set.store(0, std::memory_order_release);
  obj->first_video_time_after_seek_set.store(0, std::memory_order_release);
  obj->clock_restart.store(1, std::memory_order_release);
  obj->post_seek_align.store(1, std::memory_order_release);
  int32 back = obj->state_before_seek;
  if (back == OXA_STATE_OPENED || back == OXA_STATE_STOPPED || back == OXA_STATE_SEEKING) back = OXA_STATE_PLAYING;
  obj->first_frame_after_seek.store(1, std::memory_order_release);
  render_video_thread_set_cur_render_video_ts(obj, obj->seek_target);
  _set_state(obj, back, 0);
  send_msg_to_threads(obj, back);
  obj->seeks_taken++;
  obj->seek_in_flight.store(0, std::memory_order_release);
  obj->refresh_ack_request.store(0, std::memory_order_release);
  obj->video_refresh_enabled.store(1, std::memory_order_release);
}

void _free_queue(OXA_QUEUE *queue, int32 kind) {
  if (!queue) return;
  while (void *item = queue_pop_new(queue)) {
    if (kind == 0) {
      OXA_ENGINE_CMD_RECORD *cmd = static_cast<OXA_ENGINE_CMD_RECORD *>(item);
      oxa_free(cmd->url);
      oxa_free(cmd);
    } else if (kind == 1) {
      dec_free_packet(item);
    } else if (kind == 2) {
      OXA_VIDEO_FRAME *f = static_cast<OXA_VIDEO_FRAME *>(item);
      ffmpeg_dec_release_picture(f, 1);
      oxa_free(f->buffer);
      oxa_free(f);
    } else {
      ffmpeg_dec_free_media_frame(static_cast<OXA_MEDIA_FRAME *>(item));
    }
  }
  queue_destory_new(queue);
}

void _tear_down(DEC_OBJ_INFO *obj) {
  OXA_QUEUE *command_queue = oxa_obj_retire_commands(obj);
  _flush_pipeline(obj);
  obj->report_error_code = 0;
  oxa_stat_set(obj, 0, static_cast<int32>((_now() - obj->start_time) / 1000000));
  _send_report(obj);
  send_msg_to_threads(obj, OXA_STATE_CLOSING);
  OXA_THREAD **threads[] = {&obj->video_decode_thread, &obj->video_render_thread, &obj->audio_decode_thread,
                            &obj->audio_render_thread, &obj->inner_subtitle_thread};
  for (OXA_THREAD **t : threads) {
    if (*t) oxa_thread_join(*t, nullptr);
    *t = nullptr;
  }
  oxa_obj_retire_users(obj);
  oxa_obj_subtitle_tear_down(obj);
  oxa_mutex_lock(obj->object_mutex);
  _hand_statistics(obj, obj->io_handle);
  if (obj->decoder) {
    dec_close(obj->decoder);
    dec_destroy(obj->decoder);
    obj->decoder = nullptr;
    obj->decoder_ready = 0;
  }
  io_unregister_user_data(obj->download_task);
  memset(obj->download_task, 0, sizeof obj->download_task);
  obj->io_handle = nullptr;
  oxa_mutex_unlock(obj->object_mutex);
  OXA_QUEUE *commands[] = {command_queue, obj->video_decode_messages, obj->video_render_messages,
                           obj->audio_decode_messages, obj->audio_render_messages, obj->inner_subtitle_messages};
  for (OXA_QUEUE *q : commands) _free_queue(q, 0);
  _free_queue(obj->video_packets, 1);
  _free_queue(obj->audio_packets, 1);
  _free_queue(obj->subtitle_packets, 1);
  _free_queue(obj->video_frames, 2);
  _free_queue(obj->frame_buffer_pool, 2);
  _free_queue(obj->audio_frames, 3);
  _free_queue(obj->subtitle_frames, 3);
  _set_state(obj, OXA_STATE_CLOSED, 0);
  g_finished_decoder_thread.store(obj->decoder_thread, std::memory_order_release);
  // A caller's query may still be on its way into the slot: the mutexes stay until the slot is
  // made again, and the fields are reset then, not under the caller's feet.
  oxa_obj_release_slot(obj);
}

}  // namespace

void dec_ctrl_send_msg_to_other_threads(OXA_QUEUE *queue, int32 type) {
  OXA_ENGINE_CMD_RECORD *msg = static_cast<OXA_ENGINE_CMD_RECORD *>(oxa_malloc(sizeof(OXA_ENGINE_CMD_RECORD)));
  if (!msg) return;
  *msg = {type, 0, nullptr};
  if (queue_push_new(queue, msg) != 0) oxa_free(msg);
}

void send_msg_to_threads(DEC_OBJ_INFO *obj, int32 type) {
  obj->broadcast.store(0);
  dec_ctrl_send_msg_to_other_threads(obj->video_decode_messages, type);
  dec_ctrl_send_msg_to_other_threads(obj->video_render_messages, type);
  dec_ctrl_send_msg_to_other_threads(obj->audio_decode_messages, type);
  dec_ctrl_send_msg_to_other_threads(obj->audio_render_messages, type);
  dec_ctrl_send_msg_to_other_threads(obj->inner_subtitle_messages, type);
}

void flush_threads_data(DEC_OBJ_INFO *obj) {
  if (obj->video_decode_thread) obj->video_decode_flush.store(1, std::memory_order_release);
  if (obj->audio_decode_thread) obj->audio_decode_flush.store(1, std::memory_order_release);
  if (obj->inner_subtitle_thread) obj->inner_subtitle_flush.store(1, std::memory_order_release);
  while (obj->video_decode_flush.load(std::memory_order_acquire) || obj->audio_decode_flush.load(std::memory_order_acquire))
    oxa_sleep(1000);
  if (obj->video_render_thread) obj->video_render_flush.store(1, std::memory_order_release);
  if (obj->audio_render_thread) obj->audio_render_flush.store(1, std::memory_order_release);
  while (obj->video_render_flush.load(std::memory_order_acquire) || obj->audio_render_flush.load(std::memory_order_acquire))
    oxa_sleep(1000);
  send_msg_to_threads(obj, obj->state.load());
}

void do_start_buffering(void *handle, int32 *user) {
  DEC_OBJ_INFO *obj = _find_by_input(handle);
  if (!obj) return;
  if (obj->state.load() == OXA_STATE_BUFFERING || queue_get_len_new(obj->video_packets) > 30) return;
  int64 now = _now();
  obj->buffering_entry_time = now;
  if (obj->seek_start_time == 0) {
    obj->buffering_start_time = now;
    if (!obj->initial_buffering.load()) {
      oxa_stat_set(obj, 7, oxa_stat_get(obj, 7) + 1);
      int64 gap = (now - obj->last_buffering_end) / 1000000;
      if (gap >= 0 && gap <= 5) oxa_stat_set(obj, 11 + static_cast<int32>(gap), oxa_stat_get(obj, 11 + static_cast<int32>(gap)) + 1);
    }
  }
  // After a seek the download may already reach past the read position while the input still
  // waits for a whole read: once nothing is left to demultiplex the play is stalled all the same.
  if (!obj->buffering_allowed && queue_is_empty_new(obj->video_packets) && queue_is_empty_new(obj->audio_packets))
    obj->buffering_allowed = 1;
  if (obj->buffering_allowed) {
    obj->state_before_buffering = obj->state.load();
    // The buffered-percent query keeps these maxima under the object mutex.
    oxa_mutex_lock(obj->object_mutex);
    obj->buffered_percent_inner_max = 0;
    obj->buffered_percent_outer_max = 0;
    oxa_mutex_unlock(obj->object_mutex);
    io_reset_buffered_buffer_pos(obj->io_handle);
    _set_state(obj, OXA_STATE_BUFFERING, 0);
    send_msg_to_threads(obj, OXA_STATE_BUFFERING);
  }
  if (user) io_do_block(obj->io_handle, *user);
}

void do_end_buffering(void *handle) {
  DEC_OBJ_INFO *obj = _find_by_input(handle);
  if (!obj || obj->state.load() != OXA_STATE_BUFFERING) return;
  int32 back = obj->state_before_buffering == OXA_STATE_PAUSED ? OXA_STATE_PAUSED : OXA_STATE_PLAYING;
  if (back == OXA_STATE_PLAYING) {
    obj->state_before_buffering = OXA_STATE_PLAYING;
    // The clock ran on while the input was dry. Restarted here, before any thread hears
    // "playing": a decoder hearing it first would judge the next pictures late and lose them.
    obj->clock_restart.store(1, std::memory_order_release);
  }
  _set_state(obj, back, 0);
  send_msg_to_threads(obj, back);
  int64 now = _now();
  if (obj->buffering_start_time) {
    obj->last_buffering_end = now;
    _update_period(obj, 8, static_cast<int32>((now - obj->buffering_start_time) / 1000000));
  }
  if (obj->seek_start_time) _update_period(obj, 4, static_cast<int32>((now - obj->seek_start_time) / 1000000));
  obj->buffering_start_time = obj->seek_start_time = 0;
}

void *decoder_thread(void *object) {
  DEC_OBJ_INFO *obj = static_cast<DEC_OBJ_INFO *>(object);
  obj->initial_buffering.store(1);
  obj->buffering_allowed = 1;
  obj->refresh_ack_request.store(0);
  obj->video_refresh_enabled.store(1);
  obj->start_time = _now();
  oxa_stat_set(obj, 1, static_cast<int32>(time(nullptr)));
  obj->clock_restart.store(1);
  OXA_ENGINE_CMD_RECORD *pending = nullptr;
  for (;;) {
    OXA_ENGINE_CMD_RECORD *cmd = _take_command(obj, &pending);
    if (cmd) {
      VRN_PLAY_EFFECT effect = oxa_get_default_play_effect();
      _run_command(obj, cmd, &effect);
      oxa_free(cmd->url);
      oxa_free(cmd);
    }
    int32 state = obj->state.load();
    if (state == OXA_STATE_CLOSING) break;
    switch (state) {
      case OXA_STATE_PLAYING:
      case OXA_STATE_BUFFERING:
        _step_playing(obj, state);
        break;
      case OXA_STATE_PAUSED:
        if (obj->broadcast.load()) send_msg_to_threads(obj, state);
        dec_call_func(obj->decoder, 3);
        if (obj->first_frame_after_seek.load()) {
          // At the end of input there is nothing to read until the picture is shown.
          if (dec_separate_packet(obj->decoder, obj->video_packets, obj->audio_packets, obj->subtitle_packets) != 0)
            oxa_sleep(10000);
        } else {
          oxa_sleep(10000);
        }
        break;
      case OXA_STATE_STOPPED:
        if (obj->broadcast.load() && obj->decoder) {
          _flush_pipeline(obj);
          obj->broadcast.store(0);
        }
        oxa_sleep(10000);
        break;
      case OXA_STATE_SEEKING:
        _step_seeking(obj);
        break;
      default:
        oxa_sleep(10000);
        break;
    }
  }
  if (pending) {
    oxa_free(pending->url);
    oxa_free(pending);
  }
  _tear_down(obj);
  g_dec_task_is_running.store(0, std::memory_order_release);
  return nullptr;
}
