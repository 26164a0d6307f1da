// The play window binding: the video window that carries the engine's notifications to the UI
// thread and shows inner subtitles, and the render handlers of the engine's render threads.
#include "player/control/vrn_play_wnd.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/mem/mempool.h"
#include "player/base/oxa_base.h"
#include "player/control/vrn_internal.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/video/video_window.h"
#include "ui/view/widget.h"
#include "ui/window/window.h"

namespace {

// Two paths meet at the player pointer, which serves both as the window's widget data and as the
// user argument of each render handler. On the UI side, connected events unpack posted records and
// pass them to the core, while a timer polls for subtitle text and draws it on an overlay made on
// demand. On the engine side, tables bind ids to handlers that draw into the player's window or
// drive its audio output. The audio open handler must have made that output before flush, resume,
// pause or speed requests have any effect.
constexpr int32 kVideoOpen = 2;
constexpr int32 kVideoClose = 3;

struct RenderBinding {
  int32 id;
  OXA_RENDER_CALLBACK handler;
};

// These are bound twice over a player's life if both callers run: when the window is made and
// again by vrn_register_render_handlers, so an entry added here reaches both.
constexpr RenderBinding kWindowHandlers[] = {
    {OXA_RDR_VIDEO_FRAME, vrn_video_render_handler},
    {OXA_RDR_VIDEO_PS, vrn_video_set_ps},
    {OXA_RDR_AUDIO_PCM, vrn_audio_render_handler},
    {OXA_RDR_AUDIO_FLUSH, vrn_audio_flush_handler},
    {OXA_RDR_AUDIO_RESUME, vrn_audio_replay},
    {OXA_RDR_AUDIO_PAUSE, vrn_audio_pause},
    {OXA_RDR_AUDIO_TS, vrn_audio_get_ts_handler},
    {OXA_RDR_AUDIO_QUEUED, vrn_audio_get_frame_count_handler},
    {OXA_RDR_AUDIO_STATE, vrn_audio_get_play_state_handler},
    {OXA_RDR_AUDIO_SPEED, vrn_audio_set_ps},
};

// Opening and closing are bound through vrn_register_render_handlers alone; making the window does
// not bind them.
constexpr RenderBinding kCoreHandlers[] = {
    {kVideoOpen, vrn_video_open_handler},
    {kVideoClose, vrn_video_close_handler},
    {OXA_RDR_AUDIO_OPEN, vrn_audio_open_handler},
    {OXA_RDR_AUDIO_CLOSE, vrn_audio_close_handler},
};

// Taking the table by array reference lets the compiler deduce its length, so a new entry needs no
// count changed. The raw player pointer is registered as each handler's user argument, so the
// player must outlive the bindings.
template <size_t N>
void _bind(VRN_PLAYER *player, const RenderBinding (&table)[N]) {
  for (const RenderBinding &b : table)
    oxa_obj_set_render_callback_function(player->engine, b.id, b.handler, player);
}

VRN_PLAYER *_player(void *user) { return static_cast<VRN_PLAYER *>(user); }

SD_RECT _subtitle_rect(const VRN_PLAYER *player) {
  // The player declares top before left, while the rectangle is filled left first; keep this order
  // when editing.
  return {player->subtitle_left, player->subtitle_top, player->subtitle_right, player->subtitle_bottom};
}

// The overlay is made and given its attributes the first time a text is shown.
void _ensure_subtitle_window(WIDGET *window, VRN_PLAYER *player) {
  if (player->subtitle_window_created) return;
  create_window_video_subtitle(window, 0);
  const SD_RECT rect = _subtitle_rect(player);
  // Font type, size and colour are handed over here once, when the overlay is made. Later changes
  // to the player's font fields do not pass through this function again, because the flag below
  // makes it return early.
  set_window_video_subtitle_attribute(window, &rect, player->font_type, static_cast<uint32>(player->font_size),
                                      player->font_color);
  player->subtitle_window_created = 1;
}

void _show_inner_subtitle(WIDGET *window, VRN_PLAYER *player) {
  OXA_INNER_SUBTITLE_INFO item{0, nullptr};
  vrn_get_inner_subtitle_info(player, &item);
  // With nothing reported as shown, the overlay keeps whatever it displays; clearing it takes a
  // shown item whose text is null.
  if (!item.shown) return;
  if (!item.text) {
    // An overlay that was never made has nothing to clear, so the created flag is tested first.
    if (player->subtitle_window_created) render_window_video_subtitle_text(window, nullptr, nullptr);
    return;
  }
  _ensure_subtitle_window(window, player);
  render_window_video_subtitle_text(window, item.text, nullptr);
  // The text belongs to this function once fetched, and it is released after the render call has
  // returned, not before.
  oxa_free(item.text);
}

void _show_external_subtitle(WIDGET *window, VRN_PLAYER *player) {
  VRN_SUBTITLE_ANSWER answer{0, nullptr};
  vrn_get_subtitle_info(player, &answer);
  // This copies the pointer, not the characters, so the player's record and the local answer share
  // one text. Unlike the inner subtitle's text, it is not freed here.
  player->subtitle_answer = answer;
  if (answer.flag == OXA_SUBTITLE_REMOVE) {
    render_window_video_subtitle_text(window, nullptr, nullptr);
  } else if (answer.flag == OXA_SUBTITLE_NEW) {
    _ensure_subtitle_window(window, player);
    // The rectangle is read afresh for each new text, so a moved subtitle area takes effect
    // without remaking the overlay.
    const SD_RECT rect = _subtitle_rect(player);
    render_window_video_subtitle_text(window, answer.text, &rect);
  }
}

}  // namespace

// Records must come from the allocator that sd_free serves, since they are released through it.
int32 vrn_free_notify_record(void *record) {
  sd_free(record);
  return 0;
}

WIDGET *vrn_create_play_wnd(VRN_PLAYER *player) {
  if (!player) return nullptr;
  player->subtitle_window_created = 0;
  WIDGET *window = create_video_window(0, &player->video_rect, &player->video_rect, nullptr, 1,
                                       VRN_PLAY_WND_ATTRIBUTES, 0);
  if (!window) return nullptr;
  // The click and timer handlers find their player through this pointer, so it is set before they
  // are connected and before the timer starts.
  set_widget_data(window, player);
  // A window deaf to the engine's notices would leave its player loading for good.
  if (connect_event(window, VRN_EVENT_STATE_NOTIFY, window, vrn_on_oxa_state_change_event, 0) != 0 ||
      connect_event(window, VRN_EVENT_TRANSLOADING_NOTIFY, window, vrn_on_transloading_notify_event, 0) != 0 ||
      connect_event(window, EVENT_TIMER, window, vrn_player_subtitle_wnd_time_process, 0) != 0 ||
      connect_event(window, EVENT_CLICK, window, vrn_on_play_wnd_click, 0) != 0) {
    // The checks stop at the first failed connection, and the half-wired window is destroyed here,
    // so the caller gets either a fully connected window or null.
    vrn_close_play_wnd(window);
    return nullptr;
  }
  add_timer(window, VRN_PLAY_WND_TIMER, VRN_PLAY_WND_TIMER_MS);
  _bind(player, kWindowHandlers);
  return window;
}

int32 vrn_close_play_wnd(WIDGET *window) {
  if (!window) return -1;
  close_window(window);
  destroy_window(window);
  return 0;
}

int32 vrn_stop_render(WIDGET *) { return 0; }

void vrn_register_render_handlers(VRN_PLAYER *player) {
  if (!player) return;
  _bind(player, kCoreHandlers);
  _bind(player, kWindowHandlers);
}

int32 vrn_on_oxa_state_change_event(WIDGET *, int32, void *param, int32 *) {
  const VRN_STATE_NOTIFY *r = static_cast<const VRN_STATE_NOTIFY *>(param);
  // The record is read but not freed, because the event's parameter destructor does that; freeing
  // it here too would release it twice.
  if (r) vrn_oxa_state_change_notify(r->old_state, r->new_state, r->player, r->code);
  return 0;
}

int32 vrn_on_transloading_notify_event(WIDGET *, int32, void *param, int32 *) {
  const VRN_TRANSLOADING_NOTIFY *r = static_cast<const VRN_TRANSLOADING_NOTIFY *>(param);
  if (r) vrn_oxa_transloading_notify(r->code, r->player);
  return 0;
}

int32 vrn_on_play_wnd_click(WIDGET *target, int32, void *, int32 *) {
  VRN_PLAYER *player = _player(get_widget_data(target));
  if (player && player->event_callback) player->event_callback(VRN_EVENT_CLICKED, player, player->event_user);
  return 0;
}

int32 vrn_player_subtitle_wnd_time_process(WIDGET *target, int32, void *param, int32 *) {
  VRN_PLAYER *player = _player(get_widget_data(target));
  // Other timers of the same window also arrive here and are turned away with 1, as is a window
  // without a player.
  if (!player || eui_param_int(param) != VRN_PLAY_WND_TIMER) return 1;
  // Inner subtitles take precedence: while they exist, the external source is not asked. Text
  // changes show at the next tick, so one that falls 100 ms after a tick waits about 400 ms of the
  // 500 ms period.
  if (vrn_get_inner_subtitle_exist(player)) _show_inner_subtitle(target, player);
  else if (player->subtitle_available) _show_external_subtitle(target, player);
  return 0;
}

int32 vrn_video_open_handler(void *user, void *) {
  VRN_PLAYER *player = _player(user);
  if (!player) return 0;
  int32 height = 0, width = 0;
  oxa_obj_get_video_height(player->engine, &height);
  oxa_obj_get_video_width(player->engine, &width);
  return 0;
}

int32 vrn_video_close_handler(void *, void *) { return 0; }

int32 vrn_video_render_handler(void *user, void *argument) {
  VRN_PLAYER *player = _player(user);
  const OXA_RDR_FRAME *frame = static_cast<const OXA_RDR_FRAME *>(argument);
  if (!player || !frame) return 0;
  // A frame takes one of three routes: separate planes with their own pitches, one contiguous
  // buffer, or no picture data, which asks for a redraw. A frame with plane pointers but a null
  // buffer or zero length counts as having no data.
  if (frame->buffer && frame->length && frame->planes[0]) {
    player->first_frame_shown = 1;
    const char *planes[3] = {reinterpret_cast<const char *>(frame->planes[0]),
                             reinterpret_cast<const char *>(frame->planes[1]),
                             reinterpret_cast<const char *>(frame->planes[2])};
    return window_video_render_planes(player->video_window, planes, frame->pitches[0], frame->pitches[1],
                                      frame->pitches[2]);
  }
  if (frame->buffer && frame->length) {
    // Entries 2 to 4 are passed on as the line sizes; starting from zero means an entry the engine
    // leaves unset reaches the window as 0.
    int32 planes[5] = {0, 0, 0, 0, 0};
    oxa_obj_get_video_linesize(player->engine, planes);
    player->first_frame_shown = 1;
    return window_video_render(player->video_window, reinterpret_cast<const char *>(frame->buffer), frame->length,
                               planes[2], planes[3], planes[4]);
  }
  // Redrawing waits until a picture has been submitted. The flag is set before the draw call, so
  // it does not show that drawing succeeded.
  if (player->first_frame_shown) refresh_window_video(player->video_window);
  return 0;
}

int32 vrn_video_set_ps(void *user, void *argument) {
  VRN_PLAYER *player = _player(user);
  const OXA_RDR_PICTURE_EFFECT *e = static_cast<const OXA_RDR_PICTURE_EFFECT *>(argument);
  if (!player || !e) return 0;
  return set_window_video_ps(player->video_window, e->brightness, e->contrast, e->saturation);
}

int32 vrn_audio_open_handler(void *user, void *) {
  VRN_PLAYER *player = _player(user);
  if (!player) return 0;
  std::lock_guard<std::mutex> guard(player->audio_lock);
  // A repeated open keeps the existing output and skips the service's initialisation, which the
  // close handler undoes once per output.
  if (player->audio) return 0;
  init_audio_service();
  player->audio = create_audio_service(0, 0, 16);
  if (!player->audio) return 0;
  int32 rate = 0, channels = 0;
  oxa_obj_get_audio_sample_rate(player->engine, &rate);
  oxa_obj_get_audio_num_of_channels(player->engine, &channels);
  set_audio_service_samplerate(player->audio, rate);
  set_audio_service_channels(player->audio, channels);
  // Volume is read under the lock, so a change from the UI thread falls either before this read or
  // after the output exists. With volume 70 and muted set, the output starts at 0 while the player
  // keeps 70 for unmuting.
  set_audio_service_volume(player->audio, player->muted ? 0 : player->volume);
  return 0;
}

int32 vrn_audio_close_handler(void *user, void *) {
  VRN_PLAYER *player = _player(user);
  if (!player) return 0;
  std::lock_guard<std::mutex> guard(player->audio_lock);
  if (!player->audio) return 0;
  destroy_audio_service(player->audio);
  // Clearing the pointer under the lock lets a later open make a new output and turns a second
  // close into a no-op.
  player->audio = nullptr;
  uninit_audio_service();
  return 0;
}

// Handlers 14 to 21 run on the audio render thread, the only writer of the output pointer.
int32 vrn_audio_render_handler(void *user, void *argument) {
  VRN_PLAYER *player = _player(user);
  OXA_RDR_AUDIO *chunk = static_cast<OXA_RDR_AUDIO *>(argument);
  if (!player || !chunk || chunk->size <= 0) return 0;
  // The outcome travels back in the chunk's result field, while the handler itself returns 0 even
  // on failure. An empty or negative size leaves that field untouched.
  chunk->result = play_audio_buffer(player->audio, chunk->data, chunk->size, chunk->time);
  if (chunk->result != 0) sd_console("error play_audio_buffer \n");
  return 0;
}

int32 vrn_audio_flush_handler(void *user, void *) {
  VRN_PLAYER *player = _player(user);
  if (player && player->audio) empty_audio_buffer(player->audio);
  return 0;
}

int32 vrn_audio_replay(void *user, void *) {
  VRN_PLAYER *player = _player(user);
  if (player && player->audio) replay_audio_service(player->audio);
  return 0;
}

int32 vrn_audio_pause(void *user, void *) {
  VRN_PLAYER *player = _player(user);
  if (player && player->audio) pause_audio_service(player->audio);
  return 0;
}

int32 vrn_audio_get_ts_handler(void *user, void *argument) {
  VRN_PLAYER *player = _player(user);
  OXA_RDR_TIME *t = static_cast<OXA_RDR_TIME *>(argument);
  // The time goes back through the argument; without a player it is set to 0 rather than left as
  // the caller had it. The queued count and play state below follow the same pattern.
  if (t) t->time = player ? get_audio_service_ts(player->audio) : 0;
  return 0;
}

int32 vrn_audio_get_frame_count_handler(void *user, void *argument) {
  VRN_PLAYER *player = _player(user);
  OXA_RDR_AUDIO *a = static_cast<OXA_RDR_AUDIO *>(argument);
  if (a) a->queued = player ? get_audio_service_frame_count(player->audio) : 0;
  return 0;
}

int32 vrn_audio_get_play_state_handler(void *user, void *argument) {
  VRN_PLAYER *player = _player(user);
  OXA_RDR_AUDIO *a = static_cast<OXA_RDR_AUDIO *>(argument);
  if (a) a->play_state = player ? get_audio_service_play_state(player->audio) : 0;
  return 0;
}

int32 vrn_audio_set_ps(void *user, void *argument) {
  VRN_PLAYER *player = _player(user);
  const OXA_RDR_SPEED *s = static_cast<const OXA_RDR_SPEED *>(argument);
  // A speed request that arrives before the output exists is dropped, not remembered, and the open
  // handler does not apply one.
  if (player && player->audio && s) set_audio_service_play_speed(player->audio, s->speed);
  return 0;
}
