// The player's overlays: their state, the background window's timers and the previous/next bar.
#include "app/player/player_overlays.h"

#include <cstdint>
#include <cstdio>

#include "app/base/system_event.h"
#include "app/player/player_paint.h"
#include "catalogue/shell/catalogue_paint.h"
#include "app/player/player_table.h"
#include "platform/mem/mempool.h"
#include "player/control/oxa_player.h"
#include "platform/sd_errcode.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/os_adapter.h"
#include "ui/window/window.h"
#include "ui/video/video_window.h"

namespace {

// Drives the player's timed and clicked behaviour. A tick on the unseen background window goes
// through player_background_timeout_process, which refreshes the video info and control bar and
// then looks after the jump bubble, hides the controls, saves the history or reloads the source.
// Clicks find their state through widget data: a switch button goes by way of the control bar's
// window, while the bubble holds the player itself. The switch bar and the bubble therefore need
// the control bar to exist first. Destroy functions that take a record free it but leave the
// owner's pointer to it unchanged.
const int32 kTimerPeriodMs[PLAYER_TIMER_SLOTS] = {0, 1000, 4000, 5000, 60000, 0, 100};

// One list for the whole process, shared by whichever player asks. It starts with null calls,
// which the accessors at the end of the file treat as an empty list.
PLAYER_FILE_LIST_CALLS g_file_list{};

template <class T>
T *_make() {
  void *object = nullptr;
  return sd_calloc(sizeof(T), &object) == 0 ? static_cast<T *>(object) : nullptr;
}

enum : int32 { kBackgroundId = 111 };

// The background window's timers arrive as the framework's timer events.
int32 _on_background_timer(WIDGET *window, int32 event, void *param, int32 *) {
  return player_background_timeout_process(window, event, eui_param_int(param));
}

// The running bit decides whether there is anything to remove, so stopping an idle timer or
// passing a null record does nothing. That lets callers stop a timer without asking first.
void _stop(PLAYER_BACKGROUND *bg, int32 id) {
  if (bg == nullptr || bg->window == nullptr || (bg->running & (1u << id)) == 0) return;
  remove_timer(bg->window, id);
  bg->running &= ~(1u << id);
}

// Starting a running timer restarts it: the old one is removed, so the full period counts again
// from now. The id is both the index into kTimerPeriodMs and the bit number; id 3, for example,
// gives 5000 ms and bit value 8.
void _start(PLAYER_BACKGROUND *bg, int32 id) {
  if (bg == nullptr || bg->window == nullptr) return;
  _stop(bg, id);
  // The bit is set only once the timer really exists, so running never claims a timer that
  // add_timer refused.
  if (add_timer(bg->window, id, kTimerPeriodMs[id]) == 0) bg->running |= 1u << id;
}

enum : int32 { kJumpId = 111, kJumpEntry = 8 };
enum : int32 { kCountdownId = 125, kCountdownEntry = 0, kCountdownTimer = 1, kCountdownMs = 1000 };

int32 _countdown_paint(WIDGET *, CANVAS *canvas, SD_RECT *) { return fill_canvas(canvas, 0, nullptr); }

// While the bar shows, an offer the play has passed loses its bubble; an offer still ahead in
// the first part gets one.
int32 _jump_upkeep(PLAYER *player) {
  PLAYER_CONTROLBAR *bar = player->control_bar;
  if (bar == nullptr) return -1;
  const int32 position = player->play_window->video_info.position;
  if (bar->jump_bubble != nullptr) {
    if (bar->visible && player->offer_pos < position) player_jump_wnd_destroy(player);
    return 0;
  }
  if (position < player->offer_pos && player->switch_bar != nullptr && player->switch_bar->part_index == 0) {
    return player_create_jump_wnd_step_1(player, player->offer_pos);
  }
  return 0;
}

}  // namespace

// Returns null with nothing left allocated if either the record or the window cannot be made. The
// refresh and save timers run from here on; the hide and reload timers wait for their own start
// calls.
PLAYER_BACKGROUND *player_background_wnd_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  auto *bg = _make<PLAYER_BACKGROUND>();
  if (bg == nullptr) return nullptr;
  // An invisible window, only there to carry the player's timers.
  const SD_RECT rect{0, 0, 1, 1};
  bg->window = create_window(kBackgroundId, &rect, 0, WIDGET_ATTR_TOPLEVEL);
  if (bg->window == nullptr) {
    sd_free(bg);
    return nullptr;
  }
  set_window_layered(bg->window, 0, 255);
  // The timer handler gets back to the record through this data, so it is set before the event is
  // connected and before a timer starts.
  set_widget_data(bg->window, bg);
  connect_event(bg->window, EVENT_TIMER, nullptr, _on_background_timer, 1);
  bg->player = player;
  bg->controls_can_hide = 1;
  // _start does nothing without a window, so both starts have to come after bg->window is filled
  // in.
  _start(bg, PLAYER_TIMER_REFRESH);
  _start(bg, PLAYER_TIMER_SAVE);
  return bg;
}

int32 player_background_wnd_destroy(PLAYER_BACKGROUND *bg) {
  if (bg == nullptr) return -1;
  // The timers go while the window still exists, because removing one needs its window. Unused
  // slots have no running bit and are passed over.
  for (int32 id = 0; id < PLAYER_TIMER_SLOTS; ++id) _stop(bg, id);
  player_overlay_close(bg->window);
  return sd_free(bg);
}

// Returns -1 for an unknown id, for a window whose record has been detached, and when the play
// window or its engine is absent. Reload is the exception to the last rule, as it needs neither.
int32 player_background_timeout_process(WIDGET *window, int32, int32 id) {
  auto *bg = static_cast<PLAYER_BACKGROUND *>(get_widget_data(window));
  if (bg == nullptr) return -1;
  PLAYER *player = bg->player;
  if (id == PLAYER_TIMER_RELOAD) {
    // Stopped before the load, so one start gives one reload, and a start made while loading is
    // not cancelled afterwards.
    _stop(bg, id);
    return player_playwnd_load_source(player, player->path, &player->path_source);
  }
  if (player->play_window == nullptr || player->play_window->vrn_player == nullptr) return -1;
  VRN_PLAYER *vrn = player->play_window->vrn_player;
  switch (id) {
    case PLAYER_TIMER_REFRESH: {
      int32 finished = 0;
      if (oxa_obj_is_download_finished(vrn->engine.load(), &finished) == 0) {
        player_controlbar_set_download_finished(player->control_bar, finished);
      }
      // The video info is updated before _jump_upkeep runs, because that compares the offer with
      // the position stored there.
      player_playwnd_update_video_info(player);
      player_playwnd_update_downloaded_keytimes(player->play_window);
      player_controlbar_update_force(player);
      return _jump_upkeep(player);
    }
    case PLAYER_TIMER_FIRST_HIDE:
      // This timer fires once per start, so it removes itself. It then shares the hide step below,
      // including the check for a held seek bar.
      _stop(bg, id);
      bg->first_hide_done = 1;
      [[fallthrough]];
    case PLAYER_TIMER_AUTO_HIDE:
      // Never from under a finger that holds the seek bar: its release starts the hide time again.
      if (player->control_bar != nullptr && player->control_bar->seek_track.pressed) return 0;
      if (player->play_window->controls_visible) player_set_control_visible(player, 0);
      return 0;
    case PLAYER_TIMER_SAVE:
      player_playwnd_update_video_info(player);
      // The history is written only for an opened video that is playing and has moved off position
      // 0, so a paused or barely started one does not replace the stored entry.
      if (player->opened && vrn_get_state(vrn) == VRN_STATE_PLAYING && player->play_window->video_info.position != 0) {
        return player_set_movie_info_to_history(player);
      }
      return 0;
    default: return -1;
  }
}

int32 player_background_remove_timer(PLAYER_BACKGROUND *bg) {
  if (bg == nullptr) return -1;
  _stop(bg, PLAYER_TIMER_AUTO_HIDE);
  return 0;
}

// Also serves as a restart: calling it while the hide timer runs gives the controls a fresh 5000
// ms.
int32 player_background_add_timer(PLAYER_BACKGROUND *bg) {
  if (bg == nullptr) return -1;
  _start(bg, PLAYER_TIMER_AUTO_HIDE);
  return 0;
}

int32 player_background_update_timer(PLAYER *player) {
  if (player == nullptr || player->background == nullptr || player->play_window == nullptr) return -1;
  // During the first load the timer is left as it is and the call still returns 0, so callers
  // cannot tell from the result whether the hide time began again.
  if (player->play_window->first_load == 0) _start(player->background, PLAYER_TIMER_AUTO_HIDE);
  return 0;
}

int32 player_background_enable_control(PLAYER *player, int32 enable) {
  if (player == nullptr || player->background == nullptr) return -1;
  // Only stores the flag; a hide timer that is already running goes on.
  player->background->controls_can_hide = enable;
  return 0;
}

// The delay is slot 2 of kTimerPeriodMs, 4000 ms, whatever the name says. Calling it again begins
// the wait anew.
int32 player_background_start_3s_timer(PLAYER_BACKGROUND *bg) {
  if (bg == nullptr) return -1;
  _start(bg, PLAYER_TIMER_FIRST_HIDE);
  return 0;
}

int32 player_background_stop_3s_timer(PLAYER_BACKGROUND *bg) {
  if (bg == nullptr) return -1;
  _stop(bg, PLAYER_TIMER_FIRST_HIDE);
  return 0;
}

// Puts the load off to a tick 100 ms later, which uses the player's path and path_source as they
// stand then. Repeated calls inside that time push the tick back, so they end in a single load.
int32 player_background_start_reload_timer(PLAYER *player) {
  if (player == nullptr || player->background == nullptr) return -1;
  _start(player->background, PLAYER_TIMER_RELOAD);
  return 0;
}

int32 player_background_stop_reload_timer(PLAYER *player) {
  if (player == nullptr || player->background == nullptr) return -1;
  _stop(player->background, PLAYER_TIMER_RELOAD);
  return 0;
}

BOOL player_background_timer_running(const PLAYER_BACKGROUND *bg, int32 id) {
  // The range test comes before the shift, so an odd id answers FALSE instead of shifting by a bad
  // amount. Slot 0 is not a timer and is FALSE too.
  return bg != nullptr && id > 0 && id < PLAYER_TIMER_SLOTS && (bg->running & (1u << id)) != 0 ? TRUE : FALSE;
}

namespace {

// The ids name the buttons inside the control bar's window; the entries are their rectangles in
// the player table.
enum : int32 { kLeftId = 11, kRightId = 12, kLeftEntry = 10, kRightEntry = 11 };

// The buttons sit in the control bar's window, so the window's record is the control bar and the
// switch bar is reached through its player. player_switch_wnd_create does not fill
// player->switch_bar, so the handlers get null here until its caller has stored the result.
PLAYER_SWITCH_BAR *_switch_of(WIDGET *button) {
  auto *bar = static_cast<PLAYER_CONTROLBAR *>(player_overlay_of(button));
  return bar != nullptr && bar->player != nullptr ? bar->player->switch_bar : nullptr;
}

bool _right(const PLAYER_SWITCH_BAR *bar, WIDGET *button) { return button == bar->right_button; }

int32 _switch_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  // Cleared before the bar is looked up, so a button without a bar paints empty and not with old
  // pixels.
  fill_canvas(canvas, 0, nullptr);
  PLAYER_SWITCH_BAR *bar = _switch_of(button);
  if (bar == nullptr) return -1;
  const int32 right = _right(bar, button) ? 1 : 0;
  const int32 pressed = (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0;
  const char *image = player_switch_wnd_button_image(right, right ? bar->right_enabled : bar->left_enabled, pressed);
  return player_paint_picture_at(canvas, image, 0, 0);
}

int32 _switch_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_SWITCH_BAR *bar = _switch_of(button);
  if (bar == nullptr) return -1;
  const bool right = _right(bar, button);
  // A click on a disabled side counts as handled and returns 0 without touching the player.
  if (!(right ? bar->right_enabled : bar->left_enabled)) return 0;
  return player_switch_wnd_click(bar->player, right ? PLAYER_DIRECTION_NEXT : PLAYER_DIRECTION_PREVIOUS);
}

// Besides the button it hands back its internal id, which _switch_drop later needs to tell whether
// the pointer still refers to a living widget.
WIDGET *_switch_button(WIDGET *window, int32 id, int32 entry, int32 *internal_id) {
  WIDGET *button = create_button(id, window, &player_get_table()[entry], 1, 0, "");
  if (button == nullptr) return nullptr;
  set_widget_render_handler(button, _switch_paint);
  connect_event(button, EVENT_CLICK, nullptr, _switch_click, 1);
  *internal_id = get_widget_internal_id(button);
  return button;
}

// A button whose control bar went first is gone already.
void _switch_drop(WIDGET *button, int32 internal_id) {
  if (button != nullptr && is_widget_internal_id_valid(internal_id)) destroy_widget(button);
}

void _switch_enable(WIDGET *button, int32 enabled) {
  if (button == nullptr) return;
  set_widget_enable(button, enabled);
  update_widget(button);
}

}  // namespace

PLAYER_SWITCH_BAR *player_switch_wnd_create(PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr) return nullptr;
  auto *bar = _make<PLAYER_SWITCH_BAR>();
  if (bar == nullptr) return nullptr;
  bar->player = player;
  bar->window = player->control_bar->window;
  bar->left_button = _switch_button(bar->window, kLeftId, kLeftEntry, &bar->left_id);
  bar->right_button = _switch_button(bar->window, kRightId, kRightEntry, &bar->right_id);
  // The record may hold one button, or none, at this point; the destroy function skips null
  // buttons, so it can clean up either case.
  if (bar->left_button == nullptr || bar->right_button == nullptr) {
    player_switch_wnd_destroy(bar);
    return nullptr;
  }
  return bar;
}

int32 player_switch_wnd_destroy(PLAYER_SWITCH_BAR *bar) {
  if (bar == nullptr) return -1;
  _switch_drop(bar->left_button, bar->left_id);
  _switch_drop(bar->right_button, bar->right_id);
  return sd_free(bar);
}

// Previous is off only at the first part of the first episode, next only at the last part of the
// last. Part 0 of 2 in episode 0 of 1 gives left off and right on; part 1 of 2 gives the reverse.
// The indices count from 0, hence the + 1 against the counts.
int32 player_switch_wnd_judge(PLAYER_SWITCH_BAR *bar) {
  if (bar == nullptr) return -1;
  bar->left_enabled = bar->part_index != 0 || bar->episode_index != 0;
  bar->right_enabled = !(bar->part_count == bar->part_index + 1 && bar->episode_count == bar->episode_index + 1);
  _switch_enable(bar->left_button, bar->left_enabled);
  _switch_enable(bar->right_button, bar->right_enabled);
  return 0;
}

// Despite the name the button is not hidden, only enabled or disabled. The setting overrides
// left_enabled until the next player_switch_wnd_judge works it out again from the indices.
int32 player_switch_wnd_set_left_btn_visible(PLAYER_SWITCH_BAR *bar, int32 visible) {
  if (bar == nullptr) return -1;
  bar->left_visible = visible;
  bar->left_enabled = visible;
  _switch_enable(bar->left_button, visible);
  return 0;
}

int32 player_switch_wnd_set_right_btn_visible(PLAYER_SWITCH_BAR *bar, int32 visible) {
  if (bar == nullptr) return -1;
  bar->right_visible = visible;
  bar->right_enabled = visible;
  _switch_enable(bar->right_button, visible);
  return 0;
}

int32 player_switch_wnd_set_visible(PLAYER_SWITCH_BAR *bar, int32) { return bar != nullptr ? 0 : -1; }

const char *player_switch_wnd_button_image(int32 right, int32 enabled, int32 pressed) {
  static const char *const kImages[2][3] = {
      {"player_wnd/switch/button_left/no", "player_wnd/switch/button_left/hover", "player_wnd/switch/button_left/normal"},
      {"player_wnd/switch/button_right/no", "player_wnd/switch/button_right/hover",
       "player_wnd/switch/button_right/normal"}};
  // The column is 0 for disabled, 1 for pressed and 2 otherwise, so disabled wins over pressed. An
  // enabled, unpressed right button reads row 1, column 2, its "normal" picture.
  return kImages[right ? 1 : 0][!enabled ? 0 : pressed ? 1 : 2];
}

namespace {

// Puts the new position in the lists on the switch bar and judges the buttons from it. Its -1 for
// a missing player or bar must stop the callers, as they use the player straight afterwards
// without a test of their own.
int32 _set_up(PLAYER *player, int32 episode, int32 episode_count, int32 part, int32 part_count) {
  if (player == nullptr || player->switch_bar == nullptr) return -1;
  player_controlbar_update_force(player);
  PLAYER_SWITCH_BAR *bar = player->switch_bar;
  bar->episode_index = episode;
  bar->episode_count = episode_count;
  bar->part_index = part;
  bar->part_count = part_count;
  return player_switch_wnd_judge(bar);
}

}  // namespace

int32 player_switch_wnd_setting_for_wifi(PLAYER *player, const char *path, const char *name,
                                         const MEDIA_SOURCE *source) {
  if (path == nullptr) return -1;
  // Index 1 with count 1 is deliberately outside the usual range: the left test sees a non-zero
  // index and the right test compares 1 with 2, so both buttons stay enabled.
  SD_CHECK(_set_up(player, 1, 1, 1, 1));
  player_headbar_set_text(player->head_bar, name, nullptr);
  return player_playwnd_load_source(player, path, source);
}

int32 player_switch_wnd_setting_for_local(PLAYER *player, int32 task_id, int32 part_index, int32 part_count) {
  // With a single episode, only the part decides: part 1 of 3 enables both buttons, part 0 of 1
  // neither.
  SD_CHECK(_set_up(player, 0, 1, part_index, part_count));
  return player_playwnd_load_task_id(player, task_id);
}

int32 player_switch_wnd_setting_for_video_lib(PLAYER *player, int32 engine_task, const char *name) {
  // First and last of one part in one episode, so both buttons end up disabled.
  SD_CHECK(_set_up(player, 0, 1, 0, 1));
  player_headbar_set_text(player->head_bar, name, nullptr);
  return player_playwnd_load_vlib(player, engine_task);
}

int32 player_switch_wnd_click(PLAYER *player, int32 direction) {
  if (player == nullptr || player->switch_bar == nullptr) return -1;
  // Cleared before the next item is picked, so that item does not start at a position meant for
  // the one being left.
  player->resume_pos = 0;
  return player_play_by_pattern(player, direction);
}

int32 player_create_jump_wnd_step_1(PLAYER *player, int32 seconds) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  // No bubble is made for this kind of video, and the caller sees success, not an error.
  if (player->video_kind == 1) return 0;
  return player_controlbar_count_jump_wnd_pos(player, uint32(seconds), 0);
}

int32 player_controlbar_count_jump_wnd_pos(PLAYER *player, uint32 seconds, int32) {
  if (player == nullptr || player->control_bar == nullptr || player->play_window == nullptr) return -1;
  const int64 length = player->play_window->video_info.length;
  if (length <= 0) return 0;
  const SD_RECT *t = player_get_table();
  // Scales the second to the width of entry 42, then adds the left offsets of entries 35, 41 and
  // 42. On a track 600 wide, second 300 of 1200 lands 150 into it. Multiplying first in 64 bits
  // keeps the precision that dividing first would lose; the length was checked above, so there is
  // no division by zero.
  const int64 x = int64(t[42].right - t[42].left) * seconds / length + t[35].left + t[41].left + t[42].left;
  return player_jump_wnd_create(player, x);
}

namespace {

int32 _jump_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  fill_canvas(canvas, 0, nullptr);
  const bool pressed = (get_widget_attribute(window) & WIDGET_ATTR_PRESSED) != 0;
  return player_paint_picture_at(canvas, pressed ? "player_wnd/jump_wnd/hover" : "player_wnd/jump_wnd/normal", 0, 0);
}

}  // namespace

int32 player_jump_wnd_create(PLAYER *player, int64 x) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  player_jump_wnd_destroy(player);
  const SD_RECT &e = player_get_table()[kJumpEntry];
  // The entry's right edge is used as the bubble's width. With x 500 and a width of 80 the bubble
  // runs from 460 to 540.
  const int32 left = int32(x - e.right / 2);
  const SD_RECT rect{left, e.top, left + e.right, e.bottom};
  WIDGET *window = create_window(kJumpId, &rect, 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return -1;
  set_window_layered(window, 0, 255);
  // The data is the player itself and not a record of the bubble's own, so closing the window
  // leaves nothing to free.
  set_widget_data(window, player);
  set_window_render_handler(window, _jump_paint);
  connect_event(window, EVENT_CLICK, nullptr, player_jump_wnd_click, 1);
  player->control_bar->jump_bubble = window;
  player->control_bar->jump_pos = x;
  return show_window(window, 1);
}

int32 player_jump_wnd_destroy(PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  WIDGET *window = player->control_bar->jump_bubble;
  // The field is emptied before the window closes, so code that runs during the close finds no
  // bubble. Calling this with none open is harmless and returns 0.
  player->control_bar->jump_bubble = nullptr;
  if (window != nullptr) player_overlay_close(window);
  return 0;
}

int32 player_jump_wnd_set_visible(PLAYER *player, int32 visible) {
  if (player == nullptr || player->control_bar == nullptr || player->control_bar->jump_bubble == nullptr) return -1;
  return show_window(player->control_bar->jump_bubble, visible ? 1 : 0);
}

int32 player_jump_wnd_click(WIDGET *window, int32, void *, int32 *) {
  auto *player = static_cast<PLAYER *>(get_widget_data(window));
  // Only the bubble the control bar currently holds may act; a click from one already replaced or
  // closed is refused.
  if (player == nullptr || player->control_bar == nullptr || player->control_bar->jump_bubble != window) return -1;
  if (player->background != nullptr) player->background->seek_in_progress = 1;
  VRN_PLAYER *vrn = player->play_window != nullptr ? player->play_window->vrn_player : nullptr;
  // Without an offer position or an engine there is no seek, yet the offer still counts as taken
  // and the bubble still closes.
  if (player->offer_pos != 0 && vrn != nullptr) {
    player_playwnd_send(vrn, VRN_CMD_SEEK, player->offer_pos);
    player_buffer_bar_set_force_seek(player->buffer_bar, 1);
  }
  player->offer_taken = 1;
  player_controlbar_set_visible(player, 1);
  player_background_update_timer(player);
  return player_jump_wnd_destroy(player);
}

int32 player_modal_wnd_destroy(PLAYER *player) {
  if (player == nullptr) return -1;
  player_jump_wnd_destroy(player);
  player_high_level_wnd_destroy(player);
  player_low_level_wnd_destroy(player->buffer_bar);
  // The results of the three steps are dropped, so this is 0 whichever of them were open.
  return 0;
}

int32 player_high_level_wnd_create(PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  return player_notice_window_open(&player->control_bar->high_level_notice, "player_wnd/high_level_wnd");
}

int32 player_high_level_wnd_destroy(PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  return player_notice_window_close(&player->control_bar->high_level_notice);
}

int32 player_endpage_wnd_destroy(PLAYER_ENDPAGE *page) {
  if (page == nullptr) return -1;
  if (page->window != nullptr) {
    close_window(page->window);
    destroy_window(page->window);
  }
  sd_free(page);
  // Released after the window is gone, so no window of the page is left to paint from these
  // pictures.
  catalogue_release_resource_group("endpage_wnd");
  return 0;
}

// Turning it on twice keeps the one window and only sets the seconds anew. Showing does not start
// the ticking; player_ads_time_wnd_timer_enable does that. Turning it off also empties
// player->ad_countdown, and returns -1 if there was no countdown.
int32 player_ads_time_wnd_show(PLAYER *player, int32 seconds, int32 on) {
  if (player == nullptr) return -1;
  if (!on) {
    const int32 ret = player_ads_time_wnd_destroy(player->ad_countdown);
    player->ad_countdown = nullptr;
    return ret;
  }
  if (player->ad_countdown == nullptr) {
    WIDGET *window = nullptr;
    auto *wnd = static_cast<PLAYER_ADS_TIME *>(
        player_overlay_make(sizeof(PLAYER_ADS_TIME), kCountdownId, kCountdownEntry, _countdown_paint, &window));
    if (wnd == nullptr) return -1;
    wnd->window = window;
    wnd->player = player;
    connect_event(window, EVENT_TIMER, nullptr, player_ads_time_wnd_timeout_process, 1);
    player->ad_countdown = wnd;
  }
  player->ad_countdown->seconds = seconds;
  return show_window(player->ad_countdown->window, 1);
}

int32 player_ads_time_wnd_timer_enable(PLAYER_ADS_TIME *wnd, int32 on) {
  if (wnd == nullptr) return -1;
  // Removed in both cases, so enabling a running countdown restarts its current second and does
  // not add a second timer.
  remove_timer(wnd->window, kCountdownTimer);
  wnd->ticking = on ? 1 : 0;
  return on ? add_timer(wnd->window, kCountdownTimer, kCountdownMs) : 0;
}

int32 player_ads_time_wnd_destroy(PLAYER_ADS_TIME *wnd) {
  if (wnd == nullptr) return -1;
  player_ads_time_wnd_timer_enable(wnd, 0);
  player_overlay_close(wnd->window);
  return sd_free(wnd);
}

int32 player_ads_time_wnd_timeout_process(WIDGET *window, int32, void *param, int32 *) {
  auto *wnd = static_cast<PLAYER_ADS_TIME *>(get_widget_data(window));
  if (wnd == nullptr || eui_param_int(param) != kCountdownTimer) return -1;
  // From 2, the first tick leaves 1 and waits, and the second reaches 0 and finishes. A countdown
  // begun at 0 finishes on its first tick.
  wnd->seconds -= 1;
  update_widget(window);
  if (wnd->seconds > 0) return 0;
  // Closed first: the main video's load never meets a running countdown.
  PLAYER *player = wnd->player;
  // This frees wnd, which is why the player was read from it beforehand; wnd must not be used
  // below.
  player_ads_time_wnd_show(player, 0, 0);
  return player_after_ads_finish(player);
}

int32 player_set_file_list_calls(const PLAYER_FILE_LIST_CALLS *calls) {
  // The table is copied, so the caller's struct may go away, but the functions it names must stay
  // callable. Null puts the empty list back.
  g_file_list = calls != nullptr ? *calls : PLAYER_FILE_LIST_CALLS{};
  return 0;
}

int32 player_file_list_count(void) { return g_file_list.count != nullptr ? g_file_list.count() : 0; }

const char *player_file_list_path(int32 index) {
  return g_file_list.full_path_by_index != nullptr ? g_file_list.full_path_by_index(index) : nullptr;
}

const char *player_file_list_name(int32 index) {
  return g_file_list.name_by_index != nullptr ? g_file_list.name_by_index(index) : nullptr;
}

// Each accessor tests its own call, so a partly filled table works. A null path or an absent call
// gives PLAYER_NOT_FOUND, the same answer as for an unlisted path.
int32 player_file_list_index(const char *path) {
  return g_file_list.index_by_path != nullptr && path != nullptr ? g_file_list.index_by_path(path) : int32(PLAYER_NOT_FOUND);
}
