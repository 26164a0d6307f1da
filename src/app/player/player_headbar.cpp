// The head bar over the playing video.
#include "app/player/player_headbar.h"

#include "app/player/player_overlays.h"
#include "app/player/player_paint.h"
#include "app/player/player_table.h"
#include "catalogue/shell/text_copy.h"
#include "platform/mem/mempool.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace {

// Builds and runs the bar over the video, with its return and fit buttons. The window owns the
// record: painters and event handlers reach it through the widget, and _on_window_destroy frees
// it. Destroying cuts the link to the player at once and leaves the window to fade until a timer
// ends it. Click handlers therefore go through _live, while painting goes on during the fade.
enum : int32 {
  kWindowEntry = 21,
  kReturnEntry = 22,
  kReturnImageEntry = 23,
  kFitEntry = 24,
  kTitleEntry = 29,
  kShowAnimation = 5,
  kFadeAnimation = 6,
  kFadeMs = 1000,
};

const SD_RECT &_entry(int32 i) { return player_get_table()[i]; }

PLAYER_HEADBAR *_of(WIDGET *widget) { return static_cast<PLAYER_HEADBAR *>(player_overlay_of(widget)); }

// A fading bar answers nothing: its player may be gone.
PLAYER_HEADBAR *_live(WIDGET *widget) {
  PLAYER_HEADBAR *bar = _of(widget);
  return bar != nullptr && !bar->fading ? bar : nullptr;
}

bool _pressed(WIDGET *button) { return (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0; }

int32 _fit_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_HEADBAR *bar = _live(button);
  return bar != nullptr ? player_expand_process(bar->player) : -1;
}

int32 _fit_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  // Uses _of, not _live, so the button is still drawn while the bar fades. bar->player is null by
  // then, and player_headbar_fit_image answers that with the normal picture.
  PLAYER_HEADBAR *bar = _of(button);
  fill_canvas(canvas, 0, nullptr);
  const char *image = bar != nullptr ? player_headbar_fit_image(bar->player) : nullptr;
  return image != nullptr ? player_paint_picture_at(canvas, image, 0, 0) : 0;
}

WIDGET *_button(PLAYER_HEADBAR *bar, int32 id, int32 entry, WIDGET_RENDER_HANDLER paint, EVENT_HANDLER click) {
  WIDGET *button = create_button(id, bar->window, &_entry(entry), 1, 0, "");
  if (button == nullptr) return nullptr;
  set_widget_render_handler(button, paint);
  connect_event(button, EVENT_CLICK, nullptr, click, 1);
  return button;
}

// The window's end frees the record, also when the framework takes the window down first.
int32 _on_window_destroy(WIDGET *window, int32, void *, int32 *) {
  auto *bar = static_cast<PLAYER_HEADBAR *>(get_widget_data(window));
  if (bar == nullptr) return 0;
  // Cleared before the record is freed, so a later handler on this window finds null instead of
  // freed memory.
  set_widget_data(window, nullptr);
  // The comparison matters because the player may hold no bar yet, or another one; only a link to
  // this very record is cleared.
  if (bar->player != nullptr && bar->player->head_bar == bar) bar->player->head_bar = nullptr;
  sd_free(bar);
  return 0;
}

void _free(PLAYER_HEADBAR *bar) {
  // The window is read out first because its end frees bar through _on_window_destroy. Callers
  // must not touch bar after _free returns.
  WIDGET *window = bar->window;
  close_window(window);
  destroy_window(window);
}

}  // namespace

PLAYER_HEADBAR *player_headbar_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  WIDGET *window = nullptr;
  auto *bar = static_cast<PLAYER_HEADBAR *>(
      player_overlay_make(sizeof(PLAYER_HEADBAR), PLAYER_HEADBAR_ID, kWindowEntry, player_headbar_paint, &window));
  if (bar == nullptr) return nullptr;
  bar->window = window;
  bar->player = player;
  // Both handlers are connected before the buttons are made, so the failure path below can already
  // rely on the destroy handler to free the record.
  connect_event(bar->window, EVENT_TIMER, nullptr, player_headbar_destroy_timeout, 1);
  connect_event(bar->window, EVENT_DESTROY, nullptr, _on_window_destroy, 1);
  bar->return_button = _button(bar, 0, kReturnEntry, player_headbar_return_btn_paint, player_headbar_return_btn_click);
  bar->fit_button = _button(bar, PLAYER_HEADBAR_FIT_ID, kFitEntry, _fit_paint, _fit_click);
  if (bar->return_button == nullptr || bar->fit_button == nullptr) {
    _free(bar);
    return nullptr;
  }
  // Published only when complete; a bar that failed halfway was never visible through the player.
  player->head_bar = bar;
  return bar;
}

// A second call during the fade returns -1. After a successful call the caller must give up the
// pointer, since the record goes with the window, at once or when the timer fires.
int32 player_headbar_destroy(PLAYER_HEADBAR *bar) {
  if (bar == nullptr || bar->fading) return -1;
  if (bar->player != nullptr && bar->player->head_bar == bar) bar->player->head_bar = nullptr;
  // The fading window may outlive the player, so it keeps no pointer to it; the player can also be
  // given a new bar meanwhile.
  bar->player = nullptr;
  bar->fading = 1;
  set_widget_enable(bar->window, 0);
  // Without the timer nothing would end the window, so it is taken down immediately, with no fade.
  if (add_timer(bar->window, PLAYER_HEADBAR_FADE_TIMER, kFadeMs) != 0) {
    _free(bar);
    return 0;
  }
  set_widget_animation(bar->window, kFadeAnimation, 0.5f, 1);
  return 0;
}

int32 player_headbar_set_visible(PLAYER_HEADBAR *bar, int32 visible) {
  if (bar == nullptr || bar->fading) return -1;
  // The animation runs only on the change from hidden to visible; showing a bar that is already up
  // does not replay it.
  if (visible && !is_widget_visible(bar->window)) set_widget_animation(bar->window, kShowAnimation, 0.7f, 0);
  return show_window(bar->window, visible ? 1 : 0);
}

int32 player_headbar_is_visible(const PLAYER_HEADBAR *bar) {
  return bar != nullptr && is_widget_visible(bar->window) ? 1 : 0;
}

// A null text keeps what the bar holds, so title and second text can be changed separately.
int32 player_headbar_set_text(PLAYER_HEADBAR *bar, const char *title, const char *second) {
  if (bar == nullptr) return -1;
  if (title != nullptr) catalogue_copy_text(bar->title, sizeof bar->title, title);
  if (second != nullptr) catalogue_copy_text(bar->second_text, sizeof bar->second_text, second);
  return update_widget(bar->window);
}

int32 player_headbar_set_save_btn_enable(PLAYER_HEADBAR *bar, int32) { return bar != nullptr ? 0 : -1; }

// Until a core player exists the mode is ignored and the normal picture is used. With one, a mode
// outside 0 to 2 gives null, and _fit_paint then leaves the button cleared.
const char *player_headbar_fit_image(const PLAYER *player) {
  const bool core = player != nullptr && player->play_window != nullptr && player->play_window->vrn_player != nullptr;
  if (!core) return "player_wnd/effect_wnd/headbar/_expand_normal";
  switch (player->video_size_mode) {
    case 0: return "player_wnd/effect_wnd/headbar/_expand_large";
    case 1: return "player_wnd/effect_wnd/headbar/_expand_small";
    case 2: return "player_wnd/effect_wnd/headbar/_expand_normal";
    default: return nullptr;
  }
}

int32 player_headbar_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  auto *bar = static_cast<PLAYER_HEADBAR *>(get_widget_data(window));
  if (bar == nullptr) return -1;
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  fill_canvas(canvas, 0, nullptr);
  player_paint_picture_fill(canvas, "player_wnd/headbar/bg", &all);
  return player_paint_text(canvas, "16_white_center", bar->title, &_entry(kTitleEntry));
}

int32 player_headbar_return_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  fill_canvas(canvas, 0, nullptr);
  const SD_RECT &r = _entry(kReturnImageEntry);
  const char *image = _pressed(button) ? "player_wnd/headbar/return/hover" : "player_wnd/headbar/return/normal";
  return player_paint_picture_at(canvas, image, r.left, r.top);
}

int32 player_headbar_return_btn_click(WIDGET *button, int32, void *, int32 *) {
  PLAYER_HEADBAR *bar = _live(button);
  return bar != nullptr ? player_call_to_leave_final(bar->player) : -1;
}

int32 player_headbar_save_btn_paint(WIDGET *, CANVAS *, SD_RECT *) { return 0; }
int32 player_headbar_save_btn_click(WIDGET *, int32, void *, int32 *) { return 0; }

int32 player_headbar_destroy_timeout(WIDGET *window, int32, void *param, int32 *) {
  auto *bar = static_cast<PLAYER_HEADBAR *>(get_widget_data(window));
  // The handler receives the window's timer events, so the id is compared before anything is torn
  // down.
  if (bar == nullptr || eui_param_int(param) != PLAYER_HEADBAR_FADE_TIMER) return -1;
  // The timer has to go first: after _free neither the window nor the record may be used.
  remove_timer(window, PLAYER_HEADBAR_FADE_TIMER);
  _free(bar);
  return 0;
}
