// The five pipeline threads of an engine object: video decode and render, audio decode and
// render, inner subtitles. They follow the engine state through their message queues and wait by
// sleeping; one clock base in the object decides when a picture is shown.
#include <cstdio>

#include "player/decode/dec_proxy.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/control/oxa_player.h"
#include "platform/console.h"

namespace {

// Times in this file are in microseconds, so a picture may be shown up to 20 ms before its time.
constexpr int64 kShowEarly = 20000;
// A picture more than 80 ms late is given up, provided another one is queued behind it.
constexpr int64 kDropLate = 80000;
// The test in oxa_chunk_audio_frame adds 1, so a frame of exactly 500000 stays whole and one of
// 500001 is cut.
constexpr int64 kWholeAudioLimit = 500000;
// Codec frames (AAC, MP3) last longer and pass as they are: the clock moves on by whole pieces.
constexpr int64 kAudioPiece = 20000;
// Timestamps of PCM packets are rounded to microseconds: a piece follows on within this gap.
constexpr int64 kAudioJoinGap = 2000;

int64 _now() { return oxa_get_time_in_microsecond(); }

// Pops one message; a state message replaces *state, 18 and 19 go to on_action. Gives the type
// or 0.
int32 _take_message(OXA_QUEUE *queue, std::atomic<int32> *state) {
  OXA_ENGINE_CMD_RECORD *msg = static_cast<OXA_ENGINE_CMD_RECORD *>(queue_pop_new(queue));
  if (!msg) return 0;
  int32 type = msg->type;
  oxa_free(msg);
  // What is left after these two types is an engine state. The two are actions, and storing one as
  // the state would make the thread loops fall into their idle branch.
  if (type != OXA_MSG_PLAY_EFFECT && type != OXA_MSG_RESTART_AUDIO) state->store(type, std::memory_order_release);
  return type;
}

// Sleeps up to `us` in 10 ms steps, ending early when a message waits.
void _nap(OXA_QUEUE *messages, int32 us) {
  for (int32 slept = 0; slept < us; slept += 10000) {
    // Looked at before each step, so a message that already waits costs no sleep and a later one
    // waits about 10 ms at most. For 25000 the steps are 10000, 10000 and 5000.
    if (!queue_is_empty_new(messages)) return;
    oxa_sleep(us - slept < 10000 ? us - slept : 10000);
  }
}

// Needs both the request flag and the FLUSH state, so a thread empties its queues only after
// taking the FLUSH message from its own queue. The callers set the flag to 0 after the work, which
// makes one request run once and tells a reader of the flag that the queues have been emptied.
bool _flush_due(std::atomic<int32> *flush, std::atomic<int32> *state) {
  return flush->load(std::memory_order_acquire) == 1 && state->load() == OXA_STATE_FLUSH;
}

// A picture lent by the decoder goes back to it here, shown or dropped.
void _pool_return(DEC_OBJ_INFO *obj, OXA_VIDEO_FRAME *frame) {
  if (!frame) return;
  frame->length = 0;
  ffmpeg_dec_release_picture(frame, 0);
  // Without a pool, or when the pool refuses the frame, nobody else owns it: the buffer and the
  // record are freed here. Either way the caller has given the frame up, as the decode thread may
  // refill it at once.
  if (!obj->frame_buffer_pool || queue_push_new(obj->frame_buffer_pool, frame) != 0) {
    ffmpeg_dec_release_picture(frame, 1);
    oxa_free(frame->buffer);
    oxa_free(frame);
  }
}

void _free_packets(OXA_QUEUE *queue) {
  while (void *p = queue_pop_new(queue)) dec_free_packet(p);
}

// The base is the system time at which media time 0 would have played. A picture of time 5 s shown
// when the system clock reads 100 s sets the base to 95 s; one second later the position is 6 s.
int64 _position(DEC_OBJ_INFO *obj) { return _now() - obj->clock_base.load(std::memory_order_acquire); }

// At the start of play the first picture waits for the first sound hand-over: shown at once it
// would lead the sound by the audio threads' first wake-up, before any audio clock exists. After
// a seek the alignment rule orders the two instead, and media whose sound has run out start alone.
bool _first_picture_waits_for_sound(DEC_OBJ_INFO *obj) {
  if (obj->audio_index < 0 || obj->post_seek_align.load(std::memory_order_acquire)) return false;
  if (obj->audio_chunk_handed.load(std::memory_order_acquire)) return false;
  if (!obj->audio_render_thread || !obj->audio_decode_thread) return false;
  // With no packet and no decoded chunk left there is no sound to wait for, and waiting on would
  // keep the clock from starting.
  return !queue_is_empty_new(obj->audio_packets) || !queue_is_empty_new(obj->audio_frames);
}

}  // namespace

// For a frame time of 1000000 the answer is HOLD below 980000, SHOW from 980000 to 1080000, and
// DROP above that if more pictures are queued. The last queued picture is shown however late it
// is, so the screen does not stand still when decoding is slow.
int32 oxa_render_decide(int64 position, int64 frame_time, int32 more_queued) {
  if (position < frame_time - kShowEarly) return OXA_RENDER_HOLD;
  if (position > frame_time + kDropLate && more_queued) return OXA_RENDER_DROP;
  return OXA_RENDER_SHOW;
}

// Used to size buffers, so it rounds up: YUV420P and NV12 need 1.5 bytes a pixel and count as 2. A
// type not listed counts as 4.
int32 oxa_frame_type_bytes_per_pixel(int32 frame_type) {
  switch (frame_type) {
    case OXA_VFT_RGB24:
    case OXA_VFT_BGR24:
    case OXA_VFT_YUV444P:
      return 3;
    case OXA_VFT_YUV420P:
    case OXA_VFT_RGB24_RENDER:
    case OXA_VFT_YUYV422:
    case OXA_VFT_NV12:
      return 2;
    default:
      return 4;
  }
}

// From a width of 1024 the size follows the decoder's line sizes, with each plane counted at full
// height: 1280x720 with lines of 1280, 640 and 640 gives 2560 * 720 = 1843200 bytes. Below that
// the pixel count is used. The products are 64 bits wide, and 0 means that no buffer can be sized.
int64 oxa_frame_pool_size(int32 width, int32 height, const int32 linesize[3], int32 frame_type) {
  if (width <= 0 || height <= 0) return 0;
  if (width >= 1024) {
    int64 sum = static_cast<int64>(linesize[0]) + linesize[1] + linesize[2];
    return sum > 0 ? static_cast<int64>(height) * sum : 0;
  }
  return static_cast<int64>(width) * height * oxa_frame_type_bytes_per_pixel(frame_type);
}

int32 oxa_choose_frame_type(int32 decoder_type, int32 width) {
  // A width of 854 leaves a remainder of 6 and gives RGBA; 640 keeps the decoder's type, and so
  // does any width from 1024 up or a width not yet known (0 or less).
  if (width > 0 && width < 1024 && width % 8 != 0) return OXA_VFT_RGBA;
  return decoder_type;
}

// Takes over the frame: it is either queued as it is or freed here, so the caller must not use it
// again. The result is the number of entries queued, 0 if the queue refused them.
int32 oxa_chunk_audio_frame(OXA_MEDIA_FRAME *frame, OXA_QUEUE *out) {
  if (!frame) return 0;
  // The bytes of 40 ms of sound: 176400 bytes a second give 7056. The product passes 32 bits at
  // that rate, hence the cast.
  int32 chunk = static_cast<int32>(static_cast<int64>(frame->bytes_per_second) * 40000 / 1000000);
  // A chunk of 0 also covers a rate of 0, which would otherwise be a divisor in the loop below.
  if (frame->duration < kWholeAudioLimit + 1 || chunk <= 0 || frame->length <= chunk) {
    if (queue_push_new(out, frame) == 0) return 1;
    ffmpeg_dec_free_media_frame(frame);
    return 0;
  }
  int32 queued = 0;
  // At 176400 bytes a second, a frame of 106000 bytes becomes 15 pieces of 7056 and a last one of
  // 160. Each piece's time is computed from its offset and not by adding up durations, so rounding
  // errors do not pile up: the second piece starts 40000 after the first.
  for (int32 offset = 0; offset < frame->length;) {
    int32 size = offset + chunk < frame->length ? chunk : frame->length - offset;
    OXA_MEDIA_FRAME *piece = static_cast<OXA_MEDIA_FRAME *>(oxa_malloc(sizeof(OXA_MEDIA_FRAME)));
    uint8 *data = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(size)));
    if (!piece || !data) {
      oxa_free(piece);
      oxa_free(data);
      // Without memory the rest of the frame is lost, but the pieces already queued stay and are
      // counted.
      break;
    }
    oxa_memcpy(data, frame->data + offset, static_cast<size_t>(size));
    *piece = {data, size, frame->time + static_cast<int64>(offset) * 1000000 / frame->bytes_per_second,
              frame->bytes_per_second, static_cast<int64>(size) * 1000000 / frame->bytes_per_second};
    if (queue_push_new(out, piece) != 0) {
      ffmpeg_dec_free_media_frame(piece);
      break;
    }
    queued++;
    offset += size;
  }
  ffmpeg_dec_free_media_frame(frame);
  return queued;
}

// Joins short frames until they last 20 ms. It takes over the frame; what is still being collected
// stays in *gathered, and a returned frame belongs to the caller. A null frame, when the decoder
// gave nothing, leaves the collection as it is.
OXA_MEDIA_FRAME *oxa_gather_audio_frame(OXA_MEDIA_FRAME **gathered, OXA_MEDIA_FRAME *frame) {
  OXA_MEDIA_FRAME *g = *gathered;
  if (!frame) return nullptr;
  if (g) {
    // With 5 ms gathered from time 1000000, a frame at 1005600 has a gap of 600 and is joined; one
    // at 1010000 has a gap of 5000 and starts a new collection.
    int64 gap = frame->time - (g->time + g->duration);
    if (frame->bytes_per_second != g->bytes_per_second || gap > kAudioJoinGap || gap < -kAudioJoinGap) {
      *gathered = frame;
      // The older sound leaves first, even if it is shorter than 20 ms. The new frame waits in
      // *gathered for the next call, however long it is itself.
      return g;
    }
    uint8 *data = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(g->length) + frame->length));
    // Treated like a gap when memory is short: the two frames are passed on separately and no
    // sound is lost.
    if (!data) {
      *gathered = frame;
      return g;
    }
    oxa_memcpy(data, g->data, static_cast<size_t>(g->length));
    oxa_memcpy(data + g->length, frame->data, static_cast<size_t>(frame->length));
    oxa_free(g->data);
    g->data = data;
    g->length += frame->length;
    // Computed from the whole length, as summed durations would carry the rounding error of each
    // packet along.
    g->duration = frame->bytes_per_second > 0 ? static_cast<int64>(g->length) * 1000000 / frame->bytes_per_second : 0;
    ffmpeg_dec_free_media_frame(frame);
  } else {
    g = frame;
  }
  // Four PCM packets of 5 ms reach the limit together; the fourth call returns them as one frame.
  if (g->duration >= kAudioPiece) {
    *gathered = nullptr;
    return g;
  }
  *gathered = g;
  return nullptr;
}

// The id indexes the callback table unchecked, so it must be a valid one. A callback that is not
// set gives -1, which callers that look at the result treat as a failure.
int32 oxa_call_render(DEC_OBJ_INFO *obj, int32 id, void *argument) {
  OXA_RENDER_CALLBACK fn = reinterpret_cast<OXA_RENDER_CALLBACK>(obj->render_callbacks[id].function);
  if (!fn) return -1;
  return fn(obj->render_callbacks[id].user, argument);
}

// Sizes the pool on the first request; every request takes one buffer when one is free.
int32 get_video_frame_buffer(void *object, OXA_VIDEO_FRAME **out, int32) {
  DEC_OBJ_INFO *obj = static_cast<DEC_OBJ_INFO *>(object);
  if (!obj || !out) return -1;
  *out = nullptr;
  // Made this late because the picture size comes from the decoder, which calls this function
  // while it decodes.
  if (!obj->frame_buffer_pool) {
    int32 planes[5] = {0, 0, 0, 0, 0};
    if (dec_get_value(obj->decoder, 0, planes) != 0) return -1;
    int32 type = 0;
    oxa_get_video_frame_type(&type);
    // The decoder fills in width, height and then three line sizes, so planes + 2 points at the
    // line sizes.
    int64 size = oxa_frame_pool_size(planes[0], planes[1], planes + 2, type);
    if (size <= 0) return -1;
    obj->frame_buffer_pool = queue_create_new(3);
    if (!obj->frame_buffer_pool) return -1;
    for (int32 i = 0; i < 3; i++) {
      OXA_VIDEO_FRAME *f = static_cast<OXA_VIDEO_FRAME *>(oxa_malloc(sizeof(OXA_VIDEO_FRAME)));
      uint8 *buffer = f ? static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(size))) : nullptr;
      if (!buffer) {
        oxa_free(f);
        // The pool works with fewer than three buffers; if there are none, the pop below finds
        // nothing and the request fails.
        break;
      }
      *f = {buffer, 0, 0, 1, nullptr, {}, {}};
      queue_push_new(obj->frame_buffer_pool, f);
    }
  }
  *out = static_cast<OXA_VIDEO_FRAME *>(queue_pop_new(obj->frame_buffer_pool));
  // Fails while the buffers are all out, waiting in video_frames or held for display. The decode
  // thread looks for this case before it decodes.
  return *out ? 0 : -1;
}

// Takes whole seconds, while picture_time counts in microseconds.
void render_video_thread_set_cur_render_video_ts(DEC_OBJ_INFO *obj, int64 seconds) {
  obj->picture_time.store(seconds * 1000000, std::memory_order_release);
}

int64 render_audio_thread_get_cur_render_audio_ts(DEC_OBJ_INFO *obj) { return obj->sound_time.load(); }

void restart_audio_service(DEC_OBJ_INFO *obj) {
  oxa_call_render(obj, OXA_RDR_AUDIO_CLOSE, nullptr);
  oxa_call_render(obj, OXA_RDR_AUDIO_OPEN, nullptr);
}

void video_thread_flush_video_packet(DEC_OBJ_INFO *obj) { _free_packets(obj->video_packets); }

namespace {

// The first picture decoded, not the first packet: a seek by byte position (TS) can land on
// pictures that cannot be decoded before the next key picture, and the sound must not restart
// from them.
void _note_first_video_time(DEC_OBJ_INFO *obj) {
  if (obj->post_seek_align.load(std::memory_order_acquire) && obj->first_video_time_after_seek_set.load() == 0) {
    int64 t = obj->last_decoded_video_time.load();
    if (t >= 0) {
      obj->first_video_time_after_seek = t;
      // The flag is stored after the time: the audio decode thread tests the flag with acquire and
      // then reads the time, so it cannot see a half-made note.
      obj->first_video_time_after_seek_set.store(1, std::memory_order_release);
    }
  }
}

}  // namespace

// Decodes packets into video_frames. Messages, flush and closing are handled at the top of each
// turn, so the branches below can simply sleep and start over.
void *oxa_video_thread(void *object) {
  DEC_OBJ_INFO *obj = static_cast<DEC_OBJ_INFO *>(object);
  bool set_up = false;
  for (;;) {
    _take_message(obj->video_decode_messages, &obj->video_decode_state);
    int32 state = obj->video_decode_state.load();
    if (_flush_due(&obj->video_decode_flush, &obj->video_decode_state)) {
      video_thread_flush_video_packet(obj);
      obj->video_decode_flush.store(0, std::memory_order_release);
    }
    if (state == OXA_STATE_CLOSING) break;
    if (!obj->decoder) {
      oxa_sleep(10000);
      continue;
    }
    if (state == OXA_STATE_SEEKING) {
      // Erases the time of the last picture before the seek, which _note_first_video_time would
      // otherwise take for the first one after it.
      obj->last_decoded_video_time.store(-1);
      oxa_sleep(2000);
      continue;
    }
    // Decoding goes on while paused or buffering, so that a seek made in that state still brings a
    // picture to show.
    if (state != OXA_STATE_PLAYING && state != OXA_STATE_PAUSED && state != OXA_STATE_BUFFERING) {
      oxa_sleep(2000);
      continue;
    }
    if (!set_up) {
      dec_call_func(obj->decoder, 0);
      set_up = true;
    }
    // A pool that does not exist yet does not count as busy: the first decode creates it.
    bool pool_busy = obj->frame_buffer_pool && queue_is_empty_new(obj->frame_buffer_pool);
    int64 last = obj->last_decoded_video_time.load();
    // Until a picture restarts the clock the position is the seek's target, not the key picture
    // the seek landed on: pictures decoded without a buffer then would be lost up to the target.
    bool clock_unset = obj->clock_restart.load(std::memory_order_acquire) != 0;
    // While playing, decoding goes on without a free buffer if the decoder is at most 40 ms ahead
    // of the position, so that it does not fall further behind. With the last picture at 2000000
    // it waits at position 1950000 and carries on at 1970000.
    if (pool_busy && (clock_unset || (last >= 0 && last - _position(obj) > 40000) || state != OXA_STATE_PLAYING)) {
      oxa_sleep(10000);
      continue;
    }
    if (obj->hardware_path) {
      // The decoder reads its own input: pictures come without packets.
      obj->video_packet_held.store(1, std::memory_order_release);
      OXA_VIDEO_FRAME *frame = dec_decode_next_video_frame(obj->decoder, nullptr, get_video_frame_buffer, obj);
      _note_first_video_time(obj);
      if (frame && queue_push_new(obj->video_frames, frame) != 0) _pool_return(obj, frame);
      obj->video_packet_held.store(0, std::memory_order_release);
      if (!frame) oxa_sleep(1000);
      continue;
    }
    // Marked before the pop: the last pictures a drain gives are still to come, so the media has
    // not ended while the packet is in hand.
    obj->video_packet_held.store(1, std::memory_order_release);
    void *packet = queue_pop_new(obj->video_packets);
    if (!packet) {
      obj->video_packet_held.store(0, std::memory_order_release);
      oxa_sleep(1000);
      continue;
    }
    OXA_VIDEO_FRAME *frame = dec_decode_next_video_frame(obj->decoder, packet, get_video_frame_buffer, obj);
    // Called even when no frame came back, as it reads last_decoded_video_time and not the frame.
    _note_first_video_time(obj);
    if (frame && queue_push_new(obj->video_frames, frame) != 0) _pool_return(obj, frame);
    dec_free_packet(packet);
    // Cleared after the frame is in video_frames: at no moment is a decoded picture both out of
    // the queue and unmarked, which would look like the end of the media.
    obj->video_packet_held.store(0, std::memory_order_release);
  }
  video_thread_flush_video_packet(obj);
  // Pairs with the call made before the first decode, and is left out if that one never ran.
  if (set_up) dec_call_func(obj->decoder, 1);
  return nullptr;
}

void render_video_thread_flush_video_frame(DEC_OBJ_INFO *obj) {
  while (OXA_VIDEO_FRAME *f = static_cast<OXA_VIDEO_FRAME *>(queue_pop_new(obj->video_frames))) _pool_return(obj, f);
  // The held frame has already left the queue and has to go back separately, or the pool would be
  // one buffer short from then on.
  _pool_return(obj, obj->held_frame);
  obj->held_frame = nullptr;
  obj->video_frame_held.store(0, std::memory_order_release);
}

namespace {

void _show_frame(DEC_OBJ_INFO *obj, OXA_VIDEO_FRAME *frame) {
  // With refresh off nothing is drawn, but the rest still runs: the seek flag is cleared, the
  // picture time moves on and the buffer returns.
  if (obj->video_refresh_enabled.load(std::memory_order_acquire)) {
    OXA_RDR_FRAME arg = {frame->buffer, frame->length, {}, {}};
    // A picture that lies in the decoder's own planes is passed by its plane pointers and pitches
    // instead of being read from the pool buffer.
    if (frame->picture && frame->planes[0]) {
      arg.buffer = frame->planes[0];
      for (int p = 0; p < 3; p++) {
        arg.planes[p] = frame->planes[p];
        arg.pitches[p] = frame->pitches[p];
      }
    }
    oxa_call_render(obj, OXA_RDR_VIDEO_FRAME, &arg);
  }
  obj->shown_frame = frame;
  // The exchange lets this run once for each seek. Clearing the flag also tells the audio decode
  // thread that a picture has been shown, which it waits for before it lets sound through.
  if (obj->first_frame_after_seek.exchange(0) != 0) oxa_obj_set_real_read_size(obj->handle.load(), 0x20000);
  // Read before the frame goes back, since the decode thread may reuse it right after.
  obj->picture_time.store(frame->time, std::memory_order_release);
  _pool_return(obj, frame);
}

void _show_last(DEC_OBJ_INFO *obj) {
  if (!obj->video_refresh_enabled.load(std::memory_order_acquire)) return;
  // The last frame has already gone back to the pool and may hold a newer picture, so the callback
  // gets a null buffer.
  OXA_RDR_FRAME arg = {nullptr, 0, {}, {}};
  oxa_call_render(obj, OXA_RDR_VIDEO_FRAME, &arg);
}

}  // namespace

void *oxa_render_video_thread(void *object) {
  DEC_OBJ_INFO *obj = static_cast<DEC_OBJ_INFO *>(object);
  for (;;) {
    // At this point the thread is inside no render call: once the request reads 0, a drawing that
    // was under way when it was set is over.
    obj->refresh_ack_request.store(0, std::memory_order_release);
    int32 type = _take_message(obj->video_render_messages, &obj->video_render_state);
    if (type == OXA_MSG_PLAY_EFFECT) {
      // The values are read when the message is handled, so several queued changes end with the
      // latest ones.
      OXA_RDR_PICTURE_EFFECT arg = {obj->brightness, obj->contrast, obj->saturation};
      oxa_call_render(obj, OXA_RDR_VIDEO_PS, &arg);
    } else if (type == OXA_STATE_PLAYING && !obj->no_video) {
      // Time spent paused must not count as played: after a pause of 3 s the old base would put
      // the position 3 s ahead and pictures would be dropped. The next picture sets a new base.
      obj->clock_restart.store(1, std::memory_order_release);
    }
    int32 state = obj->video_render_state.load();
    if (_flush_due(&obj->video_render_flush, &obj->video_render_state)) {
      render_video_thread_flush_video_frame(obj);
      obj->video_render_flush.store(0, std::memory_order_release);
    }
    if (state == OXA_STATE_CLOSING) break;
    if (state == OXA_STATE_PLAYING) {
      // Marked before the pop: a frame in hand is not yet shown, so the media has not ended.
      obj->video_frame_held.store(1, std::memory_order_release);
      OXA_VIDEO_FRAME *frame = obj->held_frame;
      // The held frame comes before the queue, as it is older than anything in it.
      obj->held_frame = nullptr;
      if (!frame) frame = static_cast<OXA_VIDEO_FRAME *>(queue_pop_new(obj->video_frames));
      if (!frame) {
        obj->video_frame_held.store(0, std::memory_order_release);
        oxa_sleep(20000);
        continue;
      }
      if (obj->clock_restart.load(std::memory_order_acquire)) {
        if (_first_picture_waits_for_sound(obj)) {
          // clock_restart stays set, so the same question is asked again in 10 ms with the same
          // picture.
          obj->held_frame = frame;
          oxa_sleep(10000);
          continue;
        }
        obj->clock_base.store(_now() - frame->time, std::memory_order_release);
        // Cleared after the new base is stored, so that the decode thread does not compute a
        // position from the old base once it sees 0.
        obj->clock_restart.store(0, std::memory_order_release);
        obj->seek_pending.store(0, std::memory_order_release);
        _show_frame(obj, frame);
        obj->video_frame_held.store(0, std::memory_order_release);
        continue;
      }
      if (obj->post_seek_align.load(std::memory_order_acquire) && obj->audio_index >= 0) {
        // Pictures behind the sound's first packet hurry to it; the others keep the clock the
        // first picture set, so that none runs ahead of its sound before the sound restarts.
        if (!obj->first_audio_time_after_seek_set.load(std::memory_order_acquire)) {
          // The first sound time is not known yet, so it cannot be said whether this picture lies
          // before the sound or after it.
          obj->held_frame = frame;
          oxa_sleep(10000);
          continue;
        }
        // If the sound starts at 10 s and the key picture lies at 8 s, the pictures in between are
        // shown as fast as they come, without asking the clock.
        if (frame->time < obj->first_audio_time_after_seek.load()) {
          _show_frame(obj, frame);
          obj->video_frame_held.store(0, std::memory_order_release);
          continue;
        }
      } else if (obj->post_seek_align.load(std::memory_order_acquire)) {
        _show_frame(obj, frame);
        obj->video_frame_held.store(0, std::memory_order_release);
        continue;
      }
      int32 decision = oxa_render_decide(_position(obj), frame->time, !queue_is_empty_new(obj->video_frames));
      if (decision == OXA_RENDER_HOLD) {
        obj->held_frame = frame;
        oxa_sleep(10000);
      } else if (decision == OXA_RENDER_DROP) {
        _pool_return(obj, frame);
      } else {
        _show_frame(obj, frame);
      }
      // A picture put on hold keeps its mark, since it is still to be shown.
      if (!obj->held_frame) obj->video_frame_held.store(0, std::memory_order_release);
    } else if (state == OXA_STATE_PAUSED || state == OXA_STATE_BUFFERING) {
      OXA_VIDEO_FRAME *frame = nullptr;
      // While paused, one new picture is shown after a seek; _show_frame clears the flag and later
      // turns repeat the last picture.
      if (obj->first_frame_after_seek.load()) {
        frame = obj->held_frame;
        obj->held_frame = nullptr;
        if (!frame) frame = static_cast<OXA_VIDEO_FRAME *>(queue_pop_new(obj->video_frames));
      }
      if (frame) {
        _show_frame(obj, frame);
      } else {
        _show_last(obj);
        // The sound restarts within 2 ms of "playing": pictures that followed up to 50 ms later
        // were late against it, and the decoder thinned out the next ones.
        _nap(obj->video_render_messages, 50000);
      }
    } else if (state == OXA_STATE_SEEKING) {
      // Gives the buffer back at once, so the decoder can use it for the target of the seek.
      // Queued pictures stay until the flush.
      _pool_return(obj, obj->held_frame);
      obj->held_frame = nullptr;
      oxa_sleep(2000);
    } else {
      oxa_sleep(2000);
    }
  }
  render_video_thread_flush_video_frame(obj);
  obj->shown_frame = nullptr;
  return nullptr;
}

void audio_thread_flush_audio_packet(DEC_OBJ_INFO *obj) { _free_packets(obj->audio_packets); }

// Decodes sound and, after a seek, lines it up with the pictures. A packet that has to wait stays
// in `held` across turns, and short frames collect in `gathered`; both belong to this thread.
void *oxa_audio_thread(void *object) {
  DEC_OBJ_INFO *obj = static_cast<DEC_OBJ_INFO *>(object);
  void *held = nullptr;
  OXA_MEDIA_FRAME *gathered = nullptr;
  for (;;) {
    _take_message(obj->audio_decode_messages, &obj->audio_decode_state);
    int32 state = obj->audio_decode_state.load();
    if (_flush_due(&obj->audio_decode_flush, &obj->audio_decode_state)) {
      audio_thread_flush_audio_packet(obj);
      // These two are local and out of reach of the queue flush: if they were kept, sound from
      // before the seek would be played after it.
      if (held) dec_free_packet(held);
      held = nullptr;
      ffmpeg_dec_free_media_frame(gathered);
      gathered = nullptr;
      obj->audio_decode_flush.store(0, std::memory_order_release);
    }
    if (state == OXA_STATE_CLOSING) break;
    if (!obj->decoder) {
      oxa_sleep(10000);
      continue;
    }
    if (state != OXA_STATE_PLAYING) {
      oxa_sleep(2000);
      continue;
    }
    // Keeps the decoded sound bounded. Ten pieces of 20 ms last 200 ms, well beyond the sleep of
    // 50 ms.
    if (queue_get_len_new(obj->audio_frames) >= 10) {
      oxa_sleep(50000);
      continue;
    }
    if (!held) held = queue_pop_new(obj->audio_packets);
    if (!held) {
      // Nothing more to join it with for now: what was gathered is played as it is.
      if (gathered) {
        oxa_chunk_audio_frame(gathered, obj->audio_frames);
        gathered = nullptr;
        continue;
      }
      oxa_sleep(50000);
      continue;
    }
    // V is the time of the first picture decoded and A that of the first sound packet kept. With V
    // = 10 s and A = 9.5 s, packets are dropped until one reaches 10 s. With A = 10.4 s, the
    // packet waits until a picture of that time has been shown.
    if (obj->post_seek_align.load(std::memory_order_acquire) && !obj->no_video) {
      if (!obj->first_video_time_after_seek_set.load(std::memory_order_acquire)) {
        oxa_sleep(10000);
        continue;
      }
      int64 v = obj->first_video_time_after_seek;
      int64 t = 0;
      dec_get_packet_ts(obj->decoder, held, &t);
      // Sound more than 4 s past V is dropped before A is set, so such a packet cannot become A
      // and hold the sound back.
      if (t > v + 4000000) {
        dec_free_packet(held);
        held = nullptr;
        continue;
      }
      if (!obj->first_audio_time_after_seek_set.load(std::memory_order_acquire)) {
        obj->first_audio_time_after_seek.store(t);
        // Stored after the time, as the picture thread tests this flag first and then reads the
        // time.
        obj->first_audio_time_after_seek_set.store(1, std::memory_order_release);
      }
      int64 a0 = obj->first_audio_time_after_seek.load();
      if (a0 >= v || t >= v) {
        // Sound waits for the pictures to reach it, and for the first one to be shown: V is the
        // first picture decoded, which may not be shown yet.
        bool shown = obj->first_frame_after_seek.load(std::memory_order_acquire) == 0;
        if (!shown || (a0 > v && t > obj->picture_time.load(std::memory_order_acquire))) {
          oxa_sleep(10000);
          continue;
        }
        // Ends the alignment for the picture thread too, which goes by the clock from here on.
        obj->post_seek_align.store(0, std::memory_order_release);
      } else {
        dec_free_packet(held);
        held = nullptr;
        continue;
      }
    }
    OXA_MEDIA_FRAME *piece = oxa_gather_audio_frame(&gathered, dec_decode_next_audio_frame(obj->decoder, held));
    if (piece) oxa_chunk_audio_frame(piece, obj->audio_frames);
    dec_free_packet(held);
    held = nullptr;
  }
  audio_thread_flush_audio_packet(obj);
  ffmpeg_dec_free_media_frame(gathered);
  if (held) dec_free_packet(held);
  return nullptr;
}

// After the queue and the held chunk, the output's own buffers are emptied as well. The clock flag
// goes back to 0 so that the last sound time no longer sets the clock base.
void render_audio_thread_flush_audio_frame(DEC_OBJ_INFO *obj) {
  while (OXA_MEDIA_FRAME *f = static_cast<OXA_MEDIA_FRAME *>(queue_pop_new(obj->audio_frames))) ffmpeg_dec_free_media_frame(f);
  ffmpeg_dec_free_media_frame(obj->held_audio);
  obj->held_audio = nullptr;
  oxa_call_render(obj, OXA_RDR_AUDIO_FLUSH, nullptr);
  obj->audio_clock_started.store(0, std::memory_order_release);
}

namespace {

void _audio_message(DEC_OBJ_INFO *obj, int32 type) {
  switch (type) {
    case OXA_MSG_RESTART_AUDIO:
      restart_audio_service(obj);
      break;
    case OXA_MSG_PLAY_EFFECT:
      // An effect message without a change of speed must not interrupt the sound, as a restart
      // closes the output.
      if (obj->speed != obj->audio_output_speed) {
        obj->audio_output_speed = obj->speed;
        OXA_RDR_SPEED arg = {obj->speed};
        oxa_call_render(obj, OXA_RDR_AUDIO_SPEED, &arg);
        restart_audio_service(obj);
      }
      break;
    case OXA_STATE_PLAYING:
      // Without video no picture can restart the clock, so the audio thread asks for it and the
      // next chunk sets it.
      if (obj->no_video) obj->clock_restart.store(1, std::memory_order_release);
      // The first play opens the output; later ones resume it after a pause.
      if (obj->audio_output_open.load()) {
        oxa_call_render(obj, OXA_RDR_AUDIO_RESUME, nullptr);
      } else {
        sd_console("respond_render_audio_msg OXA_RDR_AUDIO_OPEN \n");
        oxa_call_render(obj, OXA_RDR_AUDIO_OPEN, nullptr);
        obj->audio_output_open.store(1);
      }
      break;
    case OXA_STATE_CLOSING:
      if (obj->audio_output_open.load()) {
        sd_console("respond_render_audio_msg OXA_RDR_AUDIO_CLOSE \n");
        oxa_call_render(obj, OXA_RDR_AUDIO_CLOSE, nullptr);
        obj->audio_output_open.store(0);
      }
      break;
    case OXA_STATE_PAUSED:
    case OXA_STATE_BUFFERING:
    case OXA_STATE_SEEKING:
      oxa_call_render(obj, OXA_RDR_AUDIO_PAUSE, nullptr);
      break;
    default:
      break;
  }
}

// Hands one chunk to the output; a refusal restarts the output.
void _play_chunk(DEC_OBJ_INFO *obj, OXA_MEDIA_FRAME *chunk) {
  OXA_RDR_AUDIO arg = {chunk->data, chunk->length, chunk->time, 0, 0, 0};
  if (oxa_call_render(obj, OXA_RDR_AUDIO_PCM, &arg) != 0 || arg.result != 0) restart_audio_service(obj);
  // Set even after a refusal: the first picture waits for this flag and would otherwise hang on an
  // output that takes nothing. The refused chunk is not sent again.
  obj->audio_chunk_handed.store(1, std::memory_order_release);
  ffmpeg_dec_free_media_frame(chunk);
}

}  // namespace

// Feeds the output and derives the clock from it. In each turn while playing, the output's time
// and fill level are read first, since they decide below whether the next chunk may go out.
void *oxa_render_audio_thread(void *object) {
  DEC_OBJ_INFO *obj = static_cast<DEC_OBJ_INFO *>(object);
  obj->audio_clock_started.store(0, std::memory_order_release);
  for (;;) {
    int32 type = _take_message(obj->audio_render_messages, &obj->audio_render_state);
    if (type) _audio_message(obj, type);
    int32 state = obj->audio_render_state.load();
    if (_flush_due(&obj->audio_render_flush, &obj->audio_render_state)) {
      render_audio_thread_flush_audio_frame(obj);
      // Makes the next first picture wait for new sound, and keeps the output's time out of the
      // clock until a chunk from after the flush has been handed over.
      obj->audio_chunk_handed.store(0, std::memory_order_release);
      obj->audio_render_flush.store(0, std::memory_order_release);
    }
    if (state == OXA_STATE_CLOSING) break;
    if (state != OXA_STATE_PLAYING) {
      oxa_sleep(2000);
      continue;
    }
    // Stays -1 when the callback is missing or reports nothing; sound_time then keeps its last
    // value.
    OXA_RDR_TIME ts = {-1};
    oxa_call_render(obj, OXA_RDR_AUDIO_TS, &ts);
    if (ts.time != -1) {
      obj->sound_time.store(ts.time, std::memory_order_release);
      if (obj->audio_chunk_handed.load(std::memory_order_acquire))
        obj->audio_clock_started.store(1, std::memory_order_release);
    }
    OXA_RDR_AUDIO q = {nullptr, 0, 0, 0, 0, 0};
    oxa_call_render(obj, OXA_RDR_AUDIO_QUEUED, &q);
    obj->audio_buffers_queued.store(q.queued, std::memory_order_release);

    OXA_MEDIA_FRAME *chunk = obj->held_audio;
    obj->held_audio = nullptr;
    if (!chunk) chunk = static_cast<OXA_MEDIA_FRAME *>(queue_pop_new(obj->audio_frames));
    if (!chunk) {
      oxa_sleep(50000);
      continue;
    }
    // With sound alone the first chunk does what the first picture does otherwise: it sets the
    // base so that the position equals its own time.
    if (obj->no_video && obj->clock_restart.load(std::memory_order_acquire)) {
      oxa_call_render(obj, OXA_RDR_AUDIO_FLUSH, nullptr);
      obj->sound_time.store(chunk->time, std::memory_order_release);
      obj->clock_base.store(_now() - chunk->time, std::memory_order_release);
      obj->clock_restart.store(0, std::memory_order_release);
      obj->seek_pending.store(0, std::memory_order_release);
      _play_chunk(obj, chunk);
      continue;
    }
    // Repeated each turn, which ties the pictures to the sound actually heard and corrects any
    // drift between system clock and sound device.
    if (obj->audio_clock_started.load(std::memory_order_acquire))
      obj->clock_base.store(_now() - obj->sound_time.load(), std::memory_order_release);
    int32 queued = q.queued;
    // Up to 10 queued buffers, chunks pass freely. Above that a chunk waits if it lies more than 1
    // s ahead of the sound, as with sound at 5 s and a chunk at 6.1 s; above 90 it waits in any
    // case.
    if (queued > 10 && (chunk->time > obj->sound_time.load() + 1000000 || queued > 90)) {
      obj->held_audio = chunk;
      OXA_RDR_AUDIO st = {nullptr, 0, 0, 0, 0, 0};
      oxa_call_render(obj, OXA_RDR_AUDIO_STATE, &st);
      // Any other play state means the output is full but not running; it would never drain, so it
      // is restarted. The chunk is held and sent afterwards.
      if (st.play_state == 1) {
        oxa_sleep(50000);
      } else {
        restart_audio_service(obj);
      }
      continue;
    }
    _play_chunk(obj, chunk);
  }
  render_audio_thread_flush_audio_frame(obj);
  return nullptr;
}

void subtitle_thread_flush_subtitle_packet(DEC_OBJ_INFO *obj) {
  _free_packets(obj->subtitle_packets);
  if (!obj->inner_subtitle_mutex) return;
  // The lock covers the decoded lines, the waiting one and the end time, so they change together
  // for whoever else takes it. If the mutex does not exist, only the packets are freed.
  oxa_mutex_lock(obj->inner_subtitle_mutex);
  while (OXA_MEDIA_FRAME *f = static_cast<OXA_MEDIA_FRAME *>(queue_pop_new(obj->subtitle_frames))) ffmpeg_dec_free_media_frame(f);
  ffmpeg_dec_free_media_frame(static_cast<OXA_MEDIA_FRAME *>(obj->waiting_subtitle));
  obj->waiting_subtitle = nullptr;
  // The line on the screen belongs to the time before the flush: it leaves at the next look.
  obj->inner_subtitle_end = 1;
  oxa_mutex_unlock(obj->inner_subtitle_mutex);
}

void *oxa_subtitle_thread(void *object) {
  DEC_OBJ_INFO *obj = static_cast<DEC_OBJ_INFO *>(object);
  for (;;) {
    _take_message(obj->inner_subtitle_messages, &obj->inner_subtitle_state);
    int32 state = obj->inner_subtitle_state.load();
    if (_flush_due(&obj->inner_subtitle_flush, &obj->inner_subtitle_state)) {
      subtitle_thread_flush_subtitle_packet(obj);
      obj->inner_subtitle_flush.store(0, std::memory_order_release);
    }
    if (state == OXA_STATE_CLOSING) break;
    if (state != OXA_STATE_PLAYING || !obj->decoder) {
      oxa_sleep(state == OXA_STATE_PLAYING ? 10000 : 2000);
      continue;
    }
    // With ten decoded lines waiting, the packet stays in its queue and the thread sleeps as if
    // there were none.
    void *packet = queue_get_len_new(obj->subtitle_frames) < 10 ? queue_pop_new(obj->subtitle_packets) : nullptr;
    if (!packet) {
      oxa_sleep(50000);
      continue;
    }
    OXA_MEDIA_FRAME *item = dec_decode_next_subtitle_frame(obj->decoder, packet);
    if (item && queue_push_new(obj->subtitle_frames, item) != 0) ffmpeg_dec_free_media_frame(item);
    dec_free_packet(packet);
  }
  subtitle_thread_flush_subtitle_packet(obj);
  return nullptr;
}
