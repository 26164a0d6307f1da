// The player's control bar, seek bar, picture-effect panel and time bubble.
#include "app/player/player_controlbar.h"

#include <cstdio>

#include "app/player/player_volume_wnd.h"
#include "app/player/player_headbar.h"
#include "app/player/player_overlays.h"
#include "app/player/player_paint.h"
#include "app/player/player_table.h"
#include "app/shell/app_module_scheduler.h"
#include "app/base/system_event.h"
#include "graphics/pixels/blend.h"
#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/video/video_window.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace {

// The Entry values are rows of player_get_table(). Each slider takes two consecutive rows, so
// slider 2 sits at 79 and its track at 80; a row inserted between them would shift every slider
// after it.
enum : int32 {
  kBarEntry = 35,
  kPositionEntry = 36,
  kLengthEntry = 37,
  kRateEntry = 38,
  kPauseEntry = 39,
  kSeekEntry = 41,
  kTrackEntry = 42,
  kEffectWindowEntry = 64,
  kCloseEntry = 65,
  kPanelEntry = 66,
  kResetEntry = 74,
  kFirstSliderEntry = 75,  // slider i at 75 + 2i, its track at 76 + 2i
  kTimeBubbleId = 111,
  kTimeBubbleEntry = 5,
  kTimePlaceEntry = 6,
  kTimeTextEntry = 7,
  kOpenAnimation = 7,
  kCloseAnimation = 8,
  kLocalTextLift = 5,
};

const SD_RECT &_entry(int32 i) { return player_get_table()[i]; }

// For handlers bound to child widgets. Handlers bound to the bar's window or the panel read the
// bar straight from the widget data instead.
PLAYER_CONTROLBAR *_of(WIDGET *widget) { return static_cast<PLAYER_CONTROLBAR *>(player_overlay_of(widget)); }

// Null when the player, the play window or the core is missing; callers test this one result
// instead of the whole chain.
VRN_PLAYER *_vrn(const PLAYER *player) {
  return player != nullptr && player->play_window != nullptr ? player->play_window->vrn_player : nullptr;
}

const VRN_VIDEO_INFO *_info(const PLAYER *player) {
  return player != nullptr && player->play_window != nullptr ? &player->play_window->video_info : nullptr;
}

// Reads player without a null check, so callers must have a valid player.
bool _online(const PLAYER *player) {
  return player->source == PLAYER_SOURCE_ONLINE_FILM || player->source == PLAYER_SOURCE_DIRECT_URL;
}

bool _pressed(WIDGET *button) { return (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0; }

void _repaint(PLAYER_CONTROLBAR *bar) {
  if (bar->pause_button != nullptr) update_widget(bar->pause_button);
  if (bar->seek_bar != nullptr) update_widget(bar->seek_bar);
  update_widget(bar->window);
}

// The core state the play/pause button follows: the state before buffering while buffering.
int32 _play_state(const PLAYER *player) {
  VRN_PLAYER *vrn = _vrn(player);
  if (vrn == nullptr) return -1;
  const int32 state = vrn_get_state(vrn);
  // If playback was running when buffering began, this still reports playing. The button's picture
  // and its click both use the result, so what the button shows and what it does agree.
  return state == VRN_STATE_BUFFERING ? vrn_get_old_state(vrn) : state;
}

int32 _clamp(int32 v, int32 low, int32 high) { return v < low ? low : v > high ? high : v; }

// ---- sliders ----

struct Slider {
  // Pointers to members let one index reach a slider's widget, shown value and touch state in the
  // bar, and its value in the player, so the code below is written once for all sliders.
  WIDGET *PLAYER_CONTROLBAR::*widget;
  double PLAYER_CONTROLBAR::*copy;
  PLAYER_TRACK PLAYER_CONTROLBAR::*track;
  double PLAYER::*value;
};

// The order must match the PLAYER_EFFECT_ indexes, the handler arrays below and the slider rows of
// the table, because a single index is used for all of them.
const Slider kSliders[PLAYER_EFFECT_SLIDERS] = {
    {&PLAYER_CONTROLBAR::bright_slider, &PLAYER_CONTROLBAR::bright_value, &PLAYER_CONTROLBAR::bright_track,
     &PLAYER::brightness},
    {&PLAYER_CONTROLBAR::contrast_slider, &PLAYER_CONTROLBAR::contrast_value, &PLAYER_CONTROLBAR::contrast_track,
     &PLAYER::contrast},
    {&PLAYER_CONTROLBAR::saturation_slider, &PLAYER_CONTROLBAR::saturation_value,
     &PLAYER_CONTROLBAR::saturation_track, &PLAYER::saturation},
    {&PLAYER_CONTROLBAR::speed_slider, &PLAYER_CONTROLBAR::speed_value, &PLAYER_CONTROLBAR::speed_track,
     &PLAYER::speed},
};

// The odd offset picks the track row that follows the slider's own row: slider 0 gives 76, slider
// 3 gives 82.
const SD_RECT &_track_entry(int32 slider) { return _entry(kFirstSliderEntry + 2 * slider + 1); }

// Which slider a widget is, -1 for none of the bar's.
int32 _slider_index(PLAYER_CONTROLBAR *bar, WIDGET *widget) {
  for (int32 i = 0; i < PLAYER_EFFECT_SLIDERS; ++i) {
    if (bar->*kSliders[i].widget == widget) return i;
  }
  return -1;
}

// Stores the touch and its value; a drag (apply 0) only moves the knob.
int32 _slider_touch(int32 slider, WIDGET *widget, void *param, bool apply) {
  PLAYER_CONTROLBAR *bar = _of(widget);
  auto *mouse = static_cast<MOUSE_EVENT_PARAM *>(param);
  // Each handler is bound to one index, so an event from a widget that isn't that slider is
  // refused before any state changes.
  if (bar == nullptr || mouse == nullptr || _slider_index(bar, widget) != slider) return -1;
  const SD_RECT &track = _track_entry(slider);
  PLAYER_TRACK &t = bar->*kSliders[slider].track;
  // The position is held within the track, so the knob can't leave it when the finger does. The
  // value is computed from the raw y.
  t.pos = _clamp(mouse->y, track.top, track.bottom);
  t.pressed = 1;
  const double value = player_slider_value(&track, mouse->y);
  // Press and release go through player_effect_value_set, which also sends the effect to the core.
  // A drag writes the same two values and repaints, so the core isn't called for each movement.
  if (apply) return player_effect_value_set(bar->player, slider, value);
  bar->player->*kSliders[slider].value = value;
  bar->*kSliders[slider].copy = value;
  return update_widget(widget);
}

int32 _slider_paint(int32 slider, WIDGET *widget, CANVAS *canvas) {
  PLAYER_CONTROLBAR *bar = _of(widget);
  fill_canvas(canvas, 0, nullptr);
  if (bar == nullptr || _slider_index(bar, widget) != slider) return -1;
  const SD_RECT &track = _track_entry(slider);
  PLAYER_TRACK &t = bar->*kSliders[slider].track;
  // Value 0 lies at the bottom and 1 at the top. With the bottom at 200 and a length of 100, a
  // value of 0.25 gives 200 - 25 = 175.
  int32 y = track.bottom - int32(double(t.length) * (bar->*kSliders[slider].copy));
  // A touch puts the knob exactly where the finger is for one paint. The flag is consumed here,
  // and later paints work from the stored value again.
  if (t.pressed) {
    y = t.pos;
    t.pressed = 0;
  }
  return player_paint_vertical_slider(canvas, &track, y, 0);
}

// ---- effect panel ----

int32 _panel_paint(WIDGET *, CANVAS *canvas, SD_RECT *) {
  fill_canvas(canvas, 0, nullptr);
  return player_paint_picture_at(canvas, "player_wnd/effect_wnd/display_effect/bg", 0, 0);
}

int32 _reset_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  fill_canvas(canvas, 0, nullptr);
  return player_paint_picture_at(canvas,
                                 _pressed(button) ? "player_wnd/effect_wnd/display_effect/default_hover"
                                                  : "player_wnd/effect_wnd/display_effect/default",
                                 0, 0);
}

// Used for the panel's close button, which draws no picture of its own but still takes clicks.
int32 _clear_paint(WIDGET *, CANVAS *canvas, SD_RECT *) { return fill_canvas(canvas, 0, nullptr); }

int32 _close_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_CONTROLBAR *bar = _of(button);
  return bar != nullptr ? player_effect_wnd_close(bar->player) : -1;
}

// These arrays are indexed like kSliders. Their functions are generated by PLAYER_EFFECT_FAMILY
// near the end of the file.
EVENT_HANDLER const kSliderDown[PLAYER_EFFECT_SLIDERS] = {
    player_effect_bright_lbutton_down_process, player_effect_contrast_lbutton_down_process,
    player_effect_saturation_lbutton_down_process, player_effect_speed_lbutton_down_process};
EVENT_HANDLER const kSliderDrag[PLAYER_EFFECT_SLIDERS] = {
    player_effect_bright_drag_process, player_effect_contrast_drag_process, player_effect_saturation_drag_process,
    player_effect_speed_drag_process};
EVENT_HANDLER const kSliderUp[PLAYER_EFFECT_SLIDERS] = {
    player_effect_bright_lbutton_up_process, player_effect_contrast_lbutton_up_process,
    player_effect_saturation_lbutton_up_process, player_effect_speed_lbutton_up_process};
WIDGET_RENDER_HANDLER const kSliderPaint[PLAYER_EFFECT_SLIDERS] = {
    player_effect_bright_progress_paint, player_effect_contrast_progress_paint,
    player_effect_saturation_progress_paint, player_effect_speed_progress_paint};

// Returns null if the button can't be made, which _panel_make treats as a failure of the whole
// panel.
WIDGET *_panel_button(WIDGET *panel, int32 id, int32 entry, WIDGET_RENDER_HANDLER paint, EVENT_HANDLER click) {
  WIDGET *button = create_button(id, panel, &_entry(entry), 1, 0, "");
  if (button == nullptr) return nullptr;
  set_widget_render_handler(button, paint);
  connect_event(button, EVENT_CLICK, nullptr, click, 1);
  return button;
}

// Clears every pointer into the panel. player_effect_value_set tests the slider pointer before
// repainting, so values can still be set while no panel exists.
void _panel_forget(PLAYER_CONTROLBAR *bar) {
  bar->effect_panel = bar->default_button = bar->close_button = nullptr;
  for (const Slider &s : kSliders) bar->*s.widget = nullptr;
  bar->panel_closing = 0;
}

void _panel_destroy(PLAYER_CONTROLBAR *bar) {
  // The panel is kept in a local because _panel_forget clears the member. The timer goes while the
  // window still exists, and the pointers are cleared before the close, so a handler that runs
  // during it no longer finds the panel in the bar.
  WIDGET *panel = bar->effect_panel;
  if (panel == nullptr) return;
  remove_timer(panel, PLAYER_EFFECT_CLOSE_TIMER);
  _panel_forget(bar);
  player_overlay_close(panel);
}

bool _panel_make(PLAYER_CONTROLBAR *bar) {
  WIDGET *panel = create_window(0, &_entry(kPanelEntry), 0, WIDGET_ATTR_TOPLEVEL);
  if (panel == nullptr) return false;
  // Stored before the children are made, so that _panel_destroy can take down a half-built panel
  // when a later step fails.
  bar->effect_panel = panel;
  set_window_layered(panel, 0, 255);
  set_widget_data(panel, bar);
  set_window_render_handler(panel, _panel_paint);
  connect_event(panel, EVENT_TIMER, nullptr, player_effect_wnd_timeout_process, 1);
  bool made = true;
  for (int32 i = 0; i < PLAYER_EFFECT_SLIDERS && made; ++i) {
    WIDGET *slider = create_widget(0, panel, &_entry(kFirstSliderEntry + 2 * i), 1, 0, WIDGET_TYPE_PLAIN);
    bar->*kSliders[i].widget = slider;
    made = slider != nullptr;
    if (!made) break;
    set_widget_can_drag(slider, 1);
    set_widget_render_handler(slider, kSliderPaint[i]);
    connect_event(slider, EVENT_LBUTTONDOWN, nullptr, kSliderDown[i], 1);
    connect_event(slider, EVENT_DRAG, nullptr, kSliderDrag[i], 1);
    connect_event(slider, EVENT_LBUTTONUP, nullptr, kSliderUp[i], 1);
  }
  if (made) {
    bar->default_button =
        _panel_button(panel, PLAYER_EFFECT_RESET_ID, kResetEntry, _reset_paint, player_effect_default_btn_click);
    bar->close_button = _panel_button(panel, PLAYER_EFFECT_CLOSE_ID, kCloseEntry, _clear_paint, _close_click);
    // Both buttons are checked together after the loop; a missing slider has already set made to
    // false and skipped them. Either kind of failure leads to the same cleanup below.
    made = bar->default_button != nullptr && bar->close_button != nullptr;
  }
  if (!made) _panel_destroy(bar);
  return made;
}

// Starts the panel's close: it goes when timer 9008 fires.
void _panel_start_close(PLAYER_CONTROLBAR *bar) {
  // A second request while the panel is closing is ignored, so it can't restart the timer and
  // delay the end.
  if (bar->effect_panel == nullptr || bar->panel_closing) return;
  bar->panel_closing = 1;
  // If no timer can be started, the timeout handler is called directly with the id it expects;
  // otherwise the panel would never go. It destroys the panel, so the animation below must not run
  // after it.
  if (add_timer(bar->effect_panel, PLAYER_EFFECT_CLOSE_TIMER, PLAYER_EFFECT_CLOSE_MS) != 0) {
    player_effect_wnd_timeout_process(bar->effect_panel, EVENT_TIMER, eui_int_param(PLAYER_EFFECT_CLOSE_TIMER),
                                      nullptr);
    return;
  }
  set_widget_animation(bar->effect_panel, kCloseAnimation, 0.2f, 1);
}

int32 _effect_button_paint(WIDGET *, CANVAS *canvas, SD_RECT *) {
  fill_canvas(canvas, 0, nullptr);
  return player_paint_picture_at(canvas, "player_wnd/effect_wnd/display_effect/show_effect", 0, 0);
}

int32 _effect_button_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_CONTROLBAR *bar = _of(button);
  return bar != nullptr ? player_effect_wnd_open(bar->player) : -1;
}

// Event 1931: the effect window steps aside while the panel opens.
int32 _on_effect_open(WIDGET *window, int32, void *, int32 *) {
  // Runs from the event that player_effect_wnd_open posts to the bar's window.
  // player_effect_wnd_timeout_process shows the effect window again.
  auto *bar = static_cast<PLAYER_CONTROLBAR *>(get_widget_data(window));
  if (bar == nullptr) return -1;
  player_background_remove_timer(bar->player->background);
  show_window(bar->effect_window, 0);
  return update_widget(bar->effect_window);
}

// A click on the bar itself refreshes it and renews the background timer, as use of the play
// button does.
int32 _bar_click(WIDGET *window, int32, void *, int32 *) {
  auto *bar = static_cast<PLAYER_CONTROLBAR *>(get_widget_data(window));
  if (bar == nullptr) return -1;
  _repaint(bar);
  return player_background_update_timer(bar->player);
}

// ---- seek bar ----

// The touch x on the track and the second under it.
int64 _seek_touch(PLAYER_CONTROLBAR *bar, void *param) {
  auto *mouse = static_cast<MOUSE_EVENT_PARAM *>(param);
  const SD_RECT &track = _entry(kTrackEntry);
  // The touch is clamped first, so the computed second stays between 0 and the length even when
  // the finger runs past either end.
  bar->seek_track.pos = _clamp(mouse->x, track.left, track.right);
  const VRN_VIDEO_INFO *info = _info(bar->player);
  const int64 length = info != nullptr ? info->length : 0;
  const int64 width = track.right - track.left;
  // Example: on a track from 20 to 420 with a length of 600, a touch at 120 gives 600 * 100 / 400
  // = 150 seconds. The multiplication comes first to keep precision, and an empty track gives 0
  // instead of a division by zero.
  bar->drag_seconds = width > 0 ? length * (bar->seek_track.pos - track.left) / width : 0;
  return bar->seek_track.pos;
}

// The touch is relative to the seek bar, but the time bubble is a top-level window, so the left
// edges of the bar and of the seek bar within it are added.
int64 _screen_x(int64 x) { return x + _entry(kBarEntry).left + _entry(kSeekEntry).left; }

// Also refuses a null param, which is why _seek_touch can read the mouse data without a check.
PLAYER_CONTROLBAR *_seek_bar_of(WIDGET *seek_bar, void *param) {
  PLAYER_CONTROLBAR *bar = _of(seek_bar);
  return bar != nullptr && param != nullptr && bar->seek_bar == seek_bar ? bar : nullptr;
}

// There is one bubble for all players. The window and its player are set and cleared together, and
// g_time_player tells whether the bubble belongs to the player that asks.
WIDGET *g_time_bubble = nullptr;
PLAYER *g_time_player = nullptr;

int32 _time_paint(WIDGET *, CANVAS *canvas, SD_RECT *) {
  fill_canvas(canvas, 0, nullptr);
  player_paint_picture_at(canvas, "player_wnd/time_wnd", 0, 0);
  if (g_time_player == nullptr || g_time_player->control_bar == nullptr) return 0;
  char text[32];
  int32 len = sizeof text;
  // Shows the second that _seek_touch stored, so the bubble follows the finger and not the
  // playback position.
  player_convert_u32_to_time_string(uint32(g_time_player->control_bar->drag_seconds), text, &len);
  return player_paint_text(canvas, "18_white_center", text, &_entry(kTimeTextEntry));
}

void _paint_time(CANVAS *canvas, int64 seconds, int32 entry, int32 lift) {
  char text[32];
  int32 len = sizeof text;
  player_convert_u32_to_time_string(uint32(seconds), text, &len);
  // Works on a copy, because the lift must not change the shared table row.
  SD_RECT r = _entry(entry);
  r.top -= lift;
  r.bottom -= lift;
  player_paint_text(canvas, "12_white_left", text, &r);
}

// Builds names such as "player_wnd/control/progress/load/left". If a picture is null, the strip
// functions at the end of the file return -1 and leave that strip undrawn.
CANVAS *_picture(const char *group, const char *part) {
  char path[96];
  snprintf(path, sizeof path, "player_wnd/control/progress/%s/%s", group, part);
  return player_picture(path);
}

}  // namespace

// Returns a complete bar or null. The owner stores the pointer in player->control_bar, which this
// function doesn't do, and most functions below return -1 until that is done.
PLAYER_CONTROLBAR *player_controlbar_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  WIDGET *window = nullptr;
  auto *bar = static_cast<PLAYER_CONTROLBAR *>(player_overlay_make(sizeof(PLAYER_CONTROLBAR), PLAYER_CONTROLBAR_ID,
                                                                    kBarEntry, player_controlbar_paint, &window));
  if (bar == nullptr) return nullptr;
  bar->window = window;
  bar->player = player;
  bar->enabled = bar->play_enabled = 1;
  connect_event(window, EVENT_CLICK, nullptr, _bar_click, 1);
  connect_event(window, PLAYER_EFFECT_OPEN_EVENT, nullptr, _on_effect_open, 1);
  bar->pause_button = create_button(PLAYER_PAUSE_BUTTON_ID, window, &_entry(kPauseEntry), 1, 0, "");
  bar->seek_bar = create_widget(0, window, &_entry(kSeekEntry), 1, 0, WIDGET_TYPE_PLAIN);
  const SD_RECT &e = _entry(kEffectWindowEntry);
  bar->effect_window = create_window(0, &e, 0, WIDGET_ATTR_TOPLEVEL);
  // The button fills its window, so its rectangle starts at the window's own origin: a row from
  // 900,200 to 960,260 becomes 0,0 to 60,60.
  const SD_RECT own{0, 0, e.right - e.left, e.bottom - e.top};
  bar->effect_button = bar->effect_window != nullptr
                           ? create_button(PLAYER_EFFECT_BUTTON_ID, bar->effect_window, &own, 1, 0, "")
                           : nullptr;
  // A null effect button also covers a failed effect window. player_controlbar_destroy accepts the
  // half-built bar, since it checks the optional windows before closing them.
  if (bar->pause_button == nullptr || bar->seek_bar == nullptr || bar->effect_button == nullptr) {
    player_controlbar_destroy(bar);
    return nullptr;
  }
  set_widget_render_handler(bar->pause_button, player_controlbar_playbtn_paint);
  connect_event(bar->pause_button, EVENT_CLICK, nullptr, player_controlbar_playbtn_click, 1);
  const SD_RECT &track = _entry(kTrackEntry);
  bar->seek_track = PLAYER_TRACK{track.right - track.left, 0, 0, 0, bar};
  set_widget_can_drag(bar->seek_bar, 1);
  set_widget_render_handler(bar->seek_bar, player_controlbar_seekbar_paint);
  connect_event(bar->seek_bar, EVENT_LBUTTONDOWN, nullptr, player_controlbar_seekbar_lbutton_down, 1);
  connect_event(bar->seek_bar, EVENT_DRAG, nullptr, player_controlbar_seekbar_drag, 1);
  connect_event(bar->seek_bar, EVENT_LBUTTONUP, nullptr, player_controlbar_seekbar_lbutton_up, 1);
  player->effect_bar_made = 1;
  for (int32 i = 0; i < PLAYER_EFFECT_SLIDERS; ++i) {
    const SD_RECT &t = _track_entry(i);
    // The values live in the player, so a new bar starts with its sliders where the player's
    // current effects are.
    bar->*kSliders[i].copy = player->*kSliders[i].value;
    bar->*kSliders[i].track = PLAYER_TRACK{t.bottom - t.top, 0, 0, 0, bar};
  }
  set_window_layered(bar->effect_window, 0, 255);
  set_widget_data(bar->effect_window, bar);
  set_window_render_handler(bar->effect_window, player_show_effect_wnd_paint);
  set_widget_render_handler(bar->effect_button, _effect_button_paint);
  connect_event(bar->effect_button, EVENT_CLICK, nullptr, _effect_button_click, 1);
  return bar;
}

// Takes down the dependent windows first, then the bar's own window, then the memory, because
// paint and event handlers reach the struct through those windows. The caller has to clear
// player->control_bar.
int32 player_controlbar_destroy(PLAYER_CONTROLBAR *bar) {
  if (bar == nullptr) return -1;
  _panel_destroy(bar);
  player_notice_window_close(&bar->high_level_notice);
  if (bar->jump_bubble != nullptr) player_overlay_close(bar->jump_bubble);
  bar->jump_bubble = nullptr;
  // The bubble is shared, so it's destroyed only if it belongs to this player; another player's
  // bubble must survive.
  if (g_time_player == bar->player) player_time_wnd_destroy();
  if (bar->effect_window != nullptr) player_overlay_close(bar->effect_window);
  player_overlay_close(bar->window);
  return sd_free(bar);
}

int32 player_controlbar_set_visible(PLAYER *player, int32 visible) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  PLAYER_CONTROLBAR *bar = player->control_bar;
  // With the effect panel open, a show or a hide request starts the panel's close and keeps the
  // title bar. Once the close timer fires, the handler shows the controls again, even after a
  // hide.
  if (bar->effect_panel != nullptr) {
    system_call_show_title_bar(1);
    _panel_start_close(bar);
    if (player->play_window != nullptr) player->play_window->controls_visible = 1;
  } else {
    system_call_show_title_bar(visible ? 1 : 0);
  }
  bar->visible = visible ? 1 : 0;
  if (visible) {
    show_window(bar->window, 1);
    show_window(bar->effect_window, 1);
    player_jump_wnd_set_visible(player, 1);
    if (player->play_window != nullptr) player->play_window->controls_visible = 1;
    return 0;
  }
  // Hiding the bar also removes what hangs on it: both network-level notices, the jump bubble and
  // this player's time bubble.
  player_low_level_wnd_destroy(player->buffer_bar);
  show_window(bar->effect_window, 0);
  show_window(bar->window, 0);
  player_jump_wnd_set_visible(player, 0);
  player_high_level_wnd_destroy(player);
  if (g_time_player == player) player_time_wnd_destroy();
  return 0;
}

int32 player_controlbar_set_enable(PLAYER *player, int32 enable) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  PLAYER_CONTROLBAR *bar = player->control_bar;
  bar->enabled = enable ? 1 : 0;
  // The pause button needs both flags. With play_enabled 0, enabling the bar brings back the seek
  // bar but leaves the pause button off.
  set_widget_enable(bar->pause_button, bar->enabled && bar->play_enabled);
  set_widget_enable(bar->seek_bar, bar->enabled);
  _repaint(bar);
  return 0;
}

// Changes only the button's own flag. While the whole bar is disabled the button stays off, and
// the flag takes effect when the bar is enabled.
int32 player_controlbar_playbtn_enable(PLAYER *player, int32 enable) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  PLAYER_CONTROLBAR *bar = player->control_bar;
  bar->play_enabled = enable ? 1 : 0;
  set_widget_enable(bar->pause_button, bar->enabled && bar->play_enabled);
  return update_widget(bar->pause_button);
}

int32 player_controlbar_videotypebtn_enable(PLAYER *player, int32 enable) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  // Only the value 1 enables; any other non-zero value counts as off, unlike in the two setters
  // above.
  player->control_bar->definition_enabled = enable == 1;
  return 0;
}

// While this is on, player_controlbar_x_play returns the last touch position, so the knob stays at
// the seek target until the flag is cleared.
int32 player_controlbar_set_force_seek(PLAYER_CONTROLBAR *bar, int32 on) {
  if (bar == nullptr) return -1;
  bar->forced_seek = on;
  return 0;
}

// Once set, the paint leaves out the download rate, even for online plays.
int32 player_controlbar_set_download_finished(PLAYER_CONTROLBAR *bar, int32 finished) {
  if (bar == nullptr) return -1;
  bar->download_finished = finished;
  return 0;
}

int32 player_controlbar_update_force(PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  // The video info is refreshed before the repaint, because the times and both strips are computed
  // from it.
  player_playwnd_update_video_info(player);
  _repaint(player->control_bar);
  return 0;
}

int32 player_expand_process(PLAYER *player) {
  if (player == nullptr) return -1;
  const int32 mode = player->video_size_mode;
  // Cycles 0, 1, 2 and back to 0; any other stored value goes to 1. The mode is kept in the player
  // even when there's no core to apply it to.
  player->video_size_mode = mode == 0 ? 1 : mode == 1 ? 2 : mode == 2 ? 0 : 1;
  if (_vrn(player) != nullptr) set_window_video_size_mode(vrn_get_video_window(_vrn(player)), player->video_size_mode);
  if (player->head_bar != nullptr) update_widget(player->head_bar->fit_button);
  player_controlbar_update_force(player);
  player_background_update_timer(player);
  return 0;
}

const char *player_controlbar_rate_text(int32 rate, char *buffer, int32 size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  // Below 1000 the rate is printed as it is, so 850 gives "850K/S". From there on, thousands and
  // one truncated decimal are shown: 1550 gives "1.5M/S", not 1.6.
  if (rate < 1000) snprintf(buffer, size_t(size), "%dK/S", rate);
  else snprintf(buffer, size_t(size), "%d.%dM/S", rate / 1000, rate % 1000 / 100);
  return buffer;
}

const char *player_controlbar_play_image(const PLAYER *player, int32 pressed) {
  if (player == nullptr || player->control_bar == nullptr) return nullptr;
  const PLAYER_CONTROLBAR *bar = player->control_bar;
  const bool enabled = bar->enabled && bar->play_enabled;
  const bool pause = _vrn(player) != nullptr && _play_state(player) == VRN_STATE_PLAYING;
  // The row says what a click would do, play or pause; the column is normal, pressed or disabled.
  // Disabled wins over pressed.
  static const char *const kImages[2][3] = {
      {"player_wnd/control/play/normal", "player_wnd/control/play/hover", "player_wnd/control/play/no"},
      {"player_wnd/control/pause/normal", "player_wnd/control/pause/hover", "player_wnd/control/pause/no"}};
  return kImages[pause ? 1 : 0][!enabled ? 2 : pressed ? 1 : 0];
}

int64 player_controlbar_x_play(const PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr) return 0;
  const PLAYER_CONTROLBAR *bar = player->control_bar;
  const SD_RECT &track = _entry(kTrackEntry);
  // During a drag, and after it until the forced seek ends, the touch position counts. Otherwise
  // the knob would jump back to the old playback position before the core reaches the target.
  if (bar->seek_track.dragging || bar->forced_seek) return bar->seek_track.pos;
  const VRN_VIDEO_INFO *info = _info(player);
  if (info == nullptr || info->length <= 0) return track.left;
  // A position past the end is held at the length, so the knob stays on the track. With a track
  // from 20 to 420, second 150 of 600 gives 20 + 400 * 150 / 600 = 120, the reverse of
  // _seek_touch.
  const int64 position = info->position < info->length ? info->position : info->length;
  return track.left + int64(track.right - track.left) * position / info->length;
}

int64 player_controlbar_x_load(const PLAYER *player) {
  const SD_RECT &track = _entry(kTrackEntry);
  if (player == nullptr) return track.left;
  // These three sources are drawn as fully loaded without looking at the video info. The others go
  // by downloaded_play_time.
  switch (player->source) {
    case PLAYER_SOURCE_DOWNLOAD:
    case PLAYER_SOURCE_FILE_OR_URL:
    case PLAYER_SOURCE_ENGINE_TASK: return track.right;
    default: break;
  }
  const VRN_VIDEO_INFO *info = _info(player);
  // An unknown length or a loaded time beyond the length gives an empty strip. Otherwise 300 of
  // 600 seconds on a track from 20 to 420 ends at 220.
  if (info == nullptr || info->length <= 0 || info->downloaded_play_time > info->length) return track.left;
  return track.left + int64(track.right - track.left) * info->downloaded_play_time / info->length;
}

int32 player_controlbar_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  auto *bar = static_cast<PLAYER_CONTROLBAR *>(get_widget_data(window));
  fill_canvas(canvas, 0, nullptr);
  if (bar == nullptr) return -1;
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  player_paint_picture_fill(canvas, "player_wnd/control/bg", &all);
  const PLAYER *player = bar->player;
  const VRN_VIDEO_INFO *info = _info(player);
  if (info == nullptr) return 0;
  const bool online = _online(player);
  const int32 lift = online ? 0 : kLocalTextLift;
  // While the knob is dragged, the position text shows the second under the finger, the same one
  // as in the time bubble.
  _paint_time(canvas, bar->seek_track.dragging ? bar->drag_seconds : info->position, kPositionEntry, lift);
  _paint_time(canvas, info->length, kLengthEntry, lift);
  if (online && !bar->download_finished) {
    char rate[32];
    player_paint_text(canvas, "12_white_left", player_controlbar_rate_text(info->download_rate, rate, sizeof rate),
                      &_entry(kRateEntry));
  }
  return 0;
}

int32 player_controlbar_playbtn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  PLAYER_CONTROLBAR *bar = _of(button);
  fill_canvas(canvas, 0, nullptr);
  const char *image = bar != nullptr ? player_controlbar_play_image(bar->player, _pressed(button)) : nullptr;
  return image != nullptr ? player_paint_picture_at(canvas, image, 0, 0) : -1;
}

int32 player_controlbar_playbtn_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_CONTROLBAR *bar = _of(button);
  if (bar == nullptr) return -1;
  PLAYER *player = bar->player;
  // Renewed before the core is looked up, so a click counts as activity even when there's nothing
  // to play.
  player_background_update_timer(player);
  VRN_PLAYER *vrn = _vrn(player);
  if (vrn == nullptr) return -1;
  // Uses the state from before buffering, so a click during a stall pauses a running video. The
  // pause notice is set or cleared together with the command.
  if (_play_state(player) == VRN_STATE_PLAYING) {
    player_playwnd_send(vrn, VRN_CMD_PAUSE, 0);
    player_notice_wnd_set_content(player, PLAYER_NOTICE_PAUSE, 1);
  } else {
    player_playwnd_send(vrn, VRN_CMD_PLAY, 0);
    player_notice_wnd_set_content(player, PLAYER_NOTICE_PAUSE, 0);
  }
  return update_widget(button);
}

int32 player_controlbar_seekbar_paint(WIDGET *seek_bar, CANVAS *canvas, SD_RECT *) {
  PLAYER_CONTROLBAR *bar = _of(seek_bar);
  fill_canvas(canvas, 0, nullptr);
  if (bar == nullptr) return -1;
  const SD_RECT &track = _entry(kTrackEntry);
  // Drawn from back to front: the empty track, the loaded part, the played part, then the knob.
  // Changing the order would hide one strip under another.
  player_blend_fill_horizontal_canvas(canvas, &track, _picture("normal", "left"), _picture("normal", "middle"),
                                      _picture("normal", "right"), BLEND_SRC_ALPHA_WRITE);
  const SD_RECT load{track.left, track.top, int32(player_controlbar_x_load(bar->player)), track.bottom};
  player_blend_fill_horizontal_canvas(canvas, &load, _picture("load", "left"), _picture("load", "middle"),
                                      _picture("load", "right"), BLEND_SRC_ALPHA_WRITE);
  const int32 x_play = int32(player_controlbar_x_play(bar->player));
  const SD_RECT play{track.left, track.top, x_play, track.bottom};
  // The played strip has no right end piece; the knob is centred on its end.
  player_blend_fill_horizontal_canvas_2(canvas, &play, _picture("play", "left"), _picture("play", "middle"),
                                        BLEND_SRC_ALPHA_WRITE);
  const char *knob = bar->seek_track.dragging ? "player_wnd/effect_wnd/progress/slider/hover"
                                              : "player_wnd/effect_wnd/progress/slider/normal";
  const SD_SIZE k = player_picture_size(knob);
  // Centres the knob on the play position: at 120 with a knob 30 wide it starts at 105. Near the
  // left edge it's held at 0 so that it isn't cut off.
  const int32 left = x_play - k.x / 2;
  return player_paint_picture_at(canvas, knob, left < 0 ? 0 : left, (track.top + track.bottom) / 2 - k.y / 2);
}

int32 player_controlbar_seekbar_lbutton_down(WIDGET *seek_bar, int32, void *param, int32 *) {
  PLAYER_CONTROLBAR *bar = _seek_bar_of(seek_bar, param);
  if (bar == nullptr) return -1;
  // pressed lets the later drag and release events through; dragging makes the paint and the time
  // text follow the touch.
  bar->seek_track.pressed = bar->seek_track.dragging = 1;
  const int64 x = _seek_touch(bar, param);
  _repaint(bar);
  player_background_remove_timer(bar->player->background);
  // The bubble has to exist before it's placed, since player_time_wnd_set_pos returns -1 without
  // one.
  if (g_time_bubble == nullptr) player_time_wnd_create(bar->player);
  return player_time_wnd_set_pos(bar->player, _screen_x(x));
}

int32 player_controlbar_seekbar_drag(WIDGET *seek_bar, int32, void *param, int32 *) {
  PLAYER_CONTROLBAR *bar = _seek_bar_of(seek_bar, param);
  // A drag without an earlier press on this seek bar is ignored.
  if (bar == nullptr || !bar->seek_track.pressed) return -1;
  const int64 x = _seek_touch(bar, param);
  _repaint(bar);
  player_background_remove_timer(bar->player->background);
  return player_time_wnd_set_pos(bar->player, _screen_x(x));
}

int32 player_controlbar_seekbar_lbutton_up(WIDGET *seek_bar, int32, void *param, int32 *) {
  PLAYER_CONTROLBAR *bar = _seek_bar_of(seek_bar, param);
  if (bar == nullptr || !bar->seek_track.pressed) return -1;
  // Takes the release point as the final target, which may differ from the last drag event.
  _seek_touch(bar, param);
  bar->seek_track.pressed = bar->seek_track.dragging = 0;
  PLAYER *player = bar->player;
  VRN_PLAYER *vrn = _vrn(player);
  if (vrn != nullptr) player_playwnd_send(vrn, VRN_CMD_SEEK, int32(bar->drag_seconds));
  // Takes over from dragging, which was just cleared, so the knob stays at the target in the
  // repaint below.
  bar->forced_seek = 1;
  if (_online(player) && player->buffer_bar != nullptr) {
    player_buffer_bar_set_force_seek(player->buffer_bar, 1);
    const VRN_VIDEO_INFO *info = _info(player);
    // The target lies beyond the loaded part and nothing is arriving: target 300, loaded 200, rate
    // 0. The buffer bar then shows its error picture if the network error flag is set too.
    if (info != nullptr && info->downloaded_play_time < bar->drag_seconds && info->download_rate == 0) {
      player_buffer_bar_set_no_data(player->buffer_bar, 1);
    }
  }
  _repaint(bar);
  player_background_update_timer(player);
  if (player->background != nullptr) player->background->seek_in_progress = 1;
  player_time_wnd_destroy();
  return player_set_control_visible(player, 1);
}

int32 player_effect_wnd_open(PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr) return -1;
  PLAYER_CONTROLBAR *bar = player->control_bar;
  player_background_remove_timer(player->background);
  EVENT *event = create_event(bar->window, PLAYER_EFFECT_OPEN_EVENT, nullptr, nullptr);
  // A failed post leaves the event with this function, so it's destroyed here. After a successful
  // post it must not be touched.
  if (event != nullptr && post_event(event) != 0) destroy_event(event);
  player_volume_wnd_set_visible(player->volume, 0);
  player_headbar_set_visible(player->head_bar, 0);
  show_window(bar->window, 0);
  if (bar->effect_panel == nullptr && !_panel_make(bar)) return -1;
  // An existing panel is reused, even one that is closing. Clearing the flag and removing the
  // timer cancels that close before the opening animation starts.
  bar->panel_closing = 0;
  remove_timer(bar->effect_panel, PLAYER_EFFECT_CLOSE_TIMER);
  set_widget_animation(bar->effect_panel, kOpenAnimation, 0.5f, 0);
  return show_window(bar->effect_panel, 1);
}

// Only starts the close. The panel stays in the bar until the timer fires, and -1 means there was
// none.
int32 player_effect_wnd_close(PLAYER *player) {
  if (player == nullptr || player->control_bar == nullptr || player->control_bar->effect_panel == nullptr) return -1;
  _panel_start_close(player->control_bar);
  return 0;
}

int32 player_effect_wnd_timeout_process(WIDGET *panel, int32, void *param, int32 *) {
  auto *bar = static_cast<PLAYER_CONTROLBAR *>(get_widget_data(panel));
  // Also called directly by _panel_start_close. A timer from a panel the bar no longer holds, or
  // one with another id, is refused.
  if (bar == nullptr || bar->effect_panel != panel || eui_param_int(param) != PLAYER_EFFECT_CLOSE_TIMER) return -1;
  // Destroys the panel but not the bar, so bar can still be used to bring back the volume window,
  // the head bar and the controls.
  _panel_destroy(bar);
  PLAYER *player = bar->player;
  player_volume_wnd_set_visible(player->volume, 1);
  player_headbar_set_visible(player->head_bar, 1);
  bar->visible = 1;
  show_window(bar->window, 1);
  show_window(bar->effect_window, 1);
  return player_background_add_timer(player->background);
}

int32 player_show_effect_wnd_paint(WIDGET *, CANVAS *canvas, SD_RECT *) { return fill_canvas(canvas, 0, nullptr); }

int32 player_effect_default_btn_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_CONTROLBAR *bar = _of(button);
  if (bar == nullptr) return -1;
  // 0.5 is the middle of each slider; for speed it means normal rate, because player_effect_speed
  // maps it to 1.0.
  for (int32 i = 0; i < PLAYER_EFFECT_SLIDERS; ++i) player_effect_value_set(bar->player, i, 0.5);
  return 0;
}

// Two straight lines that meet at 0.5: 0 gives 0.5, 0.25 gives 0.75, 0.5 gives 1.0 and 1 gives
// 2.0. The lower half slows playback and the upper half speeds it up.
double player_effect_speed(double value) { return value < 0.5 ? value + 0.5 : 2 * value; }

// Sends all four effects together from the player's stored values, so changing one slider resends
// the others unchanged.
int32 player_effect_apply(PLAYER *player) {
  VRN_PLAYER *vrn = _vrn(player);
  if (vrn == nullptr) return -1;
  VRN_PLAY_EFFECT effect{};
  effect.brightness = float(player->brightness);
  effect.contrast = float(player->contrast);
  effect.saturation = float(player->saturation);
  effect.speed = float(player_effect_speed(player->speed));
  return vrn_set_play_effect(vrn, &effect);
}

// The common way to change an effect: it updates the player's value and the bar's copy together,
// then repaints and applies. Without a core the values are still stored and 0 is returned.
int32 player_effect_value_set(PLAYER *player, int32 slider, double value) {
  if (player == nullptr || player->control_bar == nullptr || slider < 0 || slider >= PLAYER_EFFECT_SLIDERS) return -1;
  PLAYER_CONTROLBAR *bar = player->control_bar;
  player->*kSliders[slider].value = value;
  bar->*kSliders[slider].copy = value;
  if (bar->*kSliders[slider].widget != nullptr) update_widget(bar->*kSliders[slider].widget);
  player_effect_apply(player);
  return 0;
}

// Generates the named functions of one slider, each passing its fixed index to the shared code.
// Press and release apply the value; a drag doesn't. The generated names are the ones the handler
// arrays above refer to.
#define PLAYER_EFFECT_FAMILY(name, index)                                                                  \
  int32 player_effect_##name##_bar_progress_value_set(PLAYER *player, double value) {                    \
    return player_effect_value_set(player, index, value);                                                 \
  }                                                                                                      \
  int32 player_effect_##name##_lbutton_down_process(WIDGET *slider, int32, void *param, int32 *) {       \
    return _slider_touch(index, slider, param, true);                                                     \
  }                                                                                                      \
  int32 player_effect_##name##_drag_process(WIDGET *slider, int32, void *param, int32 *) {               \
    return _slider_touch(index, slider, param, false);                                                    \
  }                                                                                                      \
  int32 player_effect_##name##_lbutton_up_process(WIDGET *slider, int32, void *param, int32 *) {         \
    return _slider_touch(index, slider, param, true);                                                     \
  }                                                                                                      \
  int32 player_effect_##name##_progress_paint(WIDGET *slider, CANVAS *canvas, SD_RECT *) {               \
    return _slider_paint(index, slider, canvas);                                                          \
  }

PLAYER_EFFECT_FAMILY(bright, PLAYER_EFFECT_BRIGHT)
PLAYER_EFFECT_FAMILY(contrast, PLAYER_EFFECT_CONTRAST)
PLAYER_EFFECT_FAMILY(saturation, PLAYER_EFFECT_SATURATION)
PLAYER_EFFECT_FAMILY(speed, PLAYER_EFFECT_SPEED)

#undef PLAYER_EFFECT_FAMILY

int32 player_time_wnd_create(PLAYER *player) {
  if (player == nullptr) return -1;
  // Removes an earlier bubble, whichever player it belonged to, so two never exist at once. The
  // new one stays hidden until player_time_wnd_set_pos shows it.
  player_time_wnd_destroy();
  WIDGET *window = create_window(kTimeBubbleId, &_entry(kTimeBubbleEntry), 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return -1;
  set_window_layered(window, 0, 255);
  set_window_render_handler(window, _time_paint);
  g_time_bubble = window;
  g_time_player = player;
  return 0;
}

int32 player_time_wnd_destroy(void) {
  WIDGET *window = g_time_bubble;
  // The globals are cleared before the window closes, so a paint during the close finds no player
  // and a nested call finds no bubble to destroy twice.
  g_time_bubble = nullptr;
  g_time_player = nullptr;
  if (window == nullptr) return -1;
  close_window(window);
  return destroy_window(window);
}

int32 player_time_wnd_set_pos(PLAYER *player, int64 x) {
  if (player == nullptr || g_time_bubble == nullptr || g_time_player != player) return -1;
  const SD_RECT &place = _entry(kTimePlaceEntry);
  // Shifts the bubble left by half its width, plus a fixed 5 to the right: x 500, place.left 0 and
  // a bubble 120 wide give 445.
  const int32 left = int32(x + place.left - _entry(kTimeBubbleEntry).right / 2 + 5);
  // place.right is used as a width and added to left, while top and bottom are taken from the row
  // as they are.
  const SD_RECT rect{left, place.top, left + place.right, place.bottom};
  update_widget(g_time_bubble);
  set_widget_rect(g_time_bubble, &rect);
  return show_window(g_time_bubble, 1);
}

WIDGET *player_time_wnd(void) { return g_time_bubble; }

int32 player_blend_fill_horizontal_canvas(CANVAS *canvas, const SD_RECT *rect, CANVAS *left, CANVAS *middle,
                                          CANVAS *right, int32 mode) {
  // All three pictures are required, even where the strip turns out too short to use them all.
  if (canvas == nullptr || rect == nullptr || left == nullptr || middle == nullptr || right == nullptr) return -1;
  const int32 lw = player_canvas_points_width(left);
  const int32 mw = player_canvas_points_width(middle);
  const int32 rw = player_canvas_points_width(right);
  if (rect->right <= rect->left || rect->bottom <= rect->top || rect->right - rect->left < lw) return 0;
  player_blend_canvas(canvas, rect, left, mode);
  // The middle fills what the two ends leave free: with a strip from 0 to 100 and ends 10 wide, it
  // runs from 10 to 90. It's left out when the gap is narrower than one middle picture.
  const SD_RECT span{rect->left + lw, rect->top, rect->right - rw, rect->bottom};
  if (span.right > span.left && span.right - span.left >= mw) blend_fill_canvas(canvas, middle, &span, nullptr, 255, mode);
  // The right end is drawn only if it fits beside the left one. A strip 15 wide with ends of 10
  // has 5 left, so it shows the left end alone.
  if (rect->right - span.left >= rw) {
    const SD_RECT end{rect->right - rw, rect->top, rect->right, rect->bottom};
    player_blend_canvas(canvas, &end, right, mode);
  }
  return 0;
}

int32 player_blend_fill_horizontal_canvas_2(CANVAS *canvas, const SD_RECT *rect, CANVAS *left, CANVAS *middle,
                                            int32 mode) {
  if (canvas == nullptr || rect == nullptr || left == nullptr || middle == nullptr) return -1;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return 0;
  const int32 lw = player_canvas_points_width(left);
  const int32 mw = player_canvas_points_width(middle);
  // Drawn before the width check, so a strip shorter than the left piece still shows something,
  // where the three-piece version draws nothing.
  player_blend_canvas(canvas, rect, left, mode);
  if (rect->right - rect->left < lw) return 0;
  const SD_RECT rest{rect->left + lw, rect->top, rect->right, rect->bottom};
  // A rest at least one middle picture wide is filled with it. A shorter rest, say 2 beside a
  // middle of 4, gets a single blend into that small rectangle, so the strip still reaches its
  // right edge.
  if (rest.right - rest.left >= mw) return blend_fill_canvas(canvas, middle, &rest, nullptr, 255, mode);
  return player_blend_canvas(canvas, &rest, middle, mode);
}
