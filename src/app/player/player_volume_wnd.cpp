// The volume window over the playing video.
#include "app/player/player_volume_wnd.h"

#include <cstdio>

#include "app/player/player_overlays.h"
#include "app/player/player_paint.h"
#include "app/player/player_table.h"
#include "app/base/system_event.h"
#include "platform/mem/mempool.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace {

// Builds the volume window, turns touches on its slider into a system volume, and paints the knob
// and the button's level picture. Creation makes a zeroed record that the window carries as data,
// so the touch, click and paint handlers find it again from their widget. A touch or a change by
// the system goes through a setter that stores the volume in player->volume and asks for a
// repaint, and the paint handlers read it back. The setters return -1 until player->volume points
// to the created record. The rectangles are rows of the layout table, which must be filled before
// creation.
enum : int32 { kWindowEntry = 30, kSliderEntry = 32, kTrackEntry = 33, kButtonEntry = 34 };

const SD_RECT &_entry(int32 i) { return player_get_table()[i]; }

PLAYER_VOLUME *_of(WIDGET *widget) { return static_cast<PLAYER_VOLUME *>(player_overlay_of(widget)); }

int32 _repaint(PLAYER_VOLUME *wnd) {
  update_widget(wnd->button);
  update_widget(wnd->slider);
  return update_widget(wnd->window);
}

// Every touch restarts the controls' hide, then sets the volume where the finger is.
int32 _touch(WIDGET *slider, void *param, int32 pressed) {
  PLAYER_VOLUME *wnd = _of(slider);
  auto *mouse = static_cast<MOUSE_EVENT_PARAM *>(param);
  if (wnd == nullptr || mouse == nullptr) return -1;
  player_background_update_timer(wnd->player);
  const SD_RECT &track = _entry(kTrackEntry);
  // The clamped position is kept for the knob, while player_slider_value clamps the raw y for
  // itself. On a track from 100 to 200, y = 125 gives a volume of 0.75, and y = 90 gives pos 100
  // and volume 1.0.
  wnd->track.pos = mouse->y < track.top ? track.top : mouse->y > track.bottom ? track.bottom : mouse->y;
  // A drag passes -1 and keeps the flag set by the press. The flag and pos change before
  // player_volume_set asks for the repaint that reads them.
  if (pressed >= 0) wnd->track.pressed = pressed;
  player_volume_set(wnd->player, player_slider_value(&track, mouse->y));
  player_background_update_timer(wnd->player);
  return 0;
}

}  // namespace

PLAYER_VOLUME *player_volume_wnd_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  WIDGET *window = nullptr;
  auto *wnd = static_cast<PLAYER_VOLUME *>(
      player_overlay_make(sizeof(PLAYER_VOLUME), PLAYER_VOLUME_ID, kWindowEntry, player_volume_wnd_paint, &window));
  if (wnd == nullptr) return nullptr;
  wnd->window = window;
  wnd->player = player;
  wnd->track.owner = wnd;
  wnd->track.length = _entry(kTrackEntry).bottom - _entry(kTrackEntry).top;
  wnd->slider = create_widget(0, wnd->window, &_entry(kSliderEntry), 1, 0, WIDGET_TYPE_PLAIN);
  wnd->button = create_button(PLAYER_VOLUME_BUTTON_ID, wnd->window, &_entry(kButtonEntry), 1, 0, "");
  // The window is already in the record here, so the ordinary destroy also cleans up a half-built
  // one.
  if (wnd->slider == nullptr || wnd->button == nullptr) {
    player_volume_wnd_destroy(wnd);
    return nullptr;
  }
  set_widget_can_drag(wnd->slider, 1);
  set_widget_render_handler(wnd->slider, player_volume_wnd_progress_paint);
  connect_event(wnd->slider, EVENT_LBUTTONDOWN, nullptr, player_volume_lbutton_down_process, 1);
  connect_event(wnd->slider, EVENT_DRAG, nullptr, player_volume_drag_process, 1);
  connect_event(wnd->slider, EVENT_LBUTTONUP, nullptr, player_volume_lbutton_up_process, 1);
  set_widget_render_handler(wnd->button, player_volume_wnd_btn_paint);
  connect_event(wnd->button, EVENT_CLICK, nullptr, player_controlbar_volume_btn_click, 1);
  return wnd;
}

int32 player_volume_wnd_destroy(PLAYER_VOLUME *wnd) {
  if (wnd == nullptr) return -1;
  // The window holds the record as its data, so it must let go of it before the record is freed.
  player_overlay_close(wnd->window);
  return sd_free(wnd);
}

int32 player_volume_wnd_set_visible(PLAYER_VOLUME *wnd, int32 visible) {
  if (wnd == nullptr) return -1;
  return show_window(wnd->window, visible ? 1 : 0);
}

int32 player_volume_set(PLAYER *player, double volume) {
  if (player == nullptr || player->volume == nullptr) return -1;
  player->volume->volume = volume;
  system_call_change_volume(volume);
  return _repaint(player->volume);
}

int32 player_volume_set_by_system(PLAYER *player, double volume) {
  if (player == nullptr || player->volume == nullptr) return -1;
  // The clamp keeps the percentage within the 0 to 100 that the button's picture accepts: 1.2 is
  // stored as 1.0.
  player->volume->volume = volume < 0.0 ? 0.0 : volume > 1.0 ? 1.0 : volume;
  return _repaint(player->volume);
}

const char *player_volume_button_image(double volume, int32 pressed, char *buffer, int32 size) {
  // The percentage is cut, not rounded, so 0.009 becomes 0 and shows level 0. A volume of 0.25
  // gives level 1, 0.5 gives level 2 and 0.75 gives level 3. The result is the caller's own buffer
  // and lives as long as it does.
  const int32 p = int32(volume * 100.0);
  if (p < 0 || p > 100 || buffer == nullptr) return nullptr;
  const int32 level = p == 0 ? 0 : p <= 33 ? 1 : p <= 66 ? 2 : 3;
  snprintf(buffer, size_t(size), "player_wnd/effect_wnd/button/%d_%s", level, pressed ? "hover" : "normal");
  return buffer;
}

int32 player_volume_lbutton_down_process(WIDGET *slider, int32, void *param, int32 *) { return _touch(slider, param, 1); }
int32 player_volume_drag_process(WIDGET *slider, int32, void *param, int32 *) { return _touch(slider, param, -1); }
int32 player_volume_lbutton_up_process(WIDGET *slider, int32, void *param, int32 *) { return _touch(slider, param, 0); }

int32 player_volume_wnd_paint(WIDGET *, CANVAS *canvas, SD_RECT *) { return fill_canvas(canvas, 0, nullptr); }

int32 player_volume_wnd_progress_paint(WIDGET *slider, CANVAS *canvas, SD_RECT *) {
  PLAYER_VOLUME *wnd = _of(slider);
  if (wnd == nullptr) return -1;
  fill_canvas(canvas, 0, nullptr);
  const SD_RECT &track = _entry(kTrackEntry);
  // While touched, the knob stays under the finger even if the system changes the volume
  // meanwhile. Otherwise it follows the volume: on a track from 100 to 200, 0.25 puts it at 200 -
  // 25 = 175.
  const int32 y = wnd->track.pressed ? wnd->track.pos
                                     : track.bottom - int32(double(track.bottom - track.top) * wnd->volume);
  return player_paint_vertical_slider(canvas, &track, y, wnd->track.pressed);
}

int32 player_volume_wnd_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  PLAYER_VOLUME *wnd = _of(button);
  if (wnd == nullptr) return -1;
  fill_canvas(canvas, 0, nullptr);
  char path[64];
  const int32 pressed = (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0;
  const char *image = player_volume_button_image(wnd->volume, pressed, path, sizeof path);
  // A volume without a picture leaves the button blank and still counts as painted.
  return image != nullptr ? player_paint_picture_at(canvas, image, 0, 0) : 0;
}

// A click does not change the volume; it just restarts the controls' hide.
int32 player_controlbar_volume_btn_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_VOLUME *wnd = _of(button);
  return wnd != nullptr ? player_background_update_timer(wnd->player) : -1;
}
