// The buffering backdrop and the buffer bar of online plays: the buffering animation, the
// percent, the network notices and the definition-change text.
#include <cstdio>

#include "app/player/player_controlbar.h"
#include "app/player/app_playwnd.h"
#include "app/player/player_logic.h"
#include "app/player/player_overlays.h"
#include "app/player/player_paint.h"
#include "app/player/player_table.h"
#include "app/shell/app_module_scheduler.h"
#include "app/base/system_event.h"
#include "graphics/pixels/blend.h"
#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/image.h"
#include "ui/window/window.h"

namespace {

// The Entry values are row numbers in the table behind player_get_table(), where the widget and
// text rectangles come from, so they have to change together with that table. kBarTimer is both
// the id given to add_timer and the id the timer handler checks.
enum : int32 {
  kBackdropId = 111,
  kBarId = 101,
  kVideoEntry = 48,
  kBarEntry = 49,
  kBackgroundEntry = 50,
  kAnimationEntry = 51,
  kPercentEntry = 52,
  kDefinitionEntry = 53,
  kFirstPercentEntry = 54,
  kFirstAnimationEntry = 55,
  kBarTimer = 1,
  kBarTimerMs = 500,
};

// Indexed by the player's display_level, 1 to 3. Slot 0 is only a placeholder that keeps level and
// index equal; the paint checks the range before it indexes.
const char *const kDefinitionTexts[] = {nullptr, "切换至流畅...", "切换至标清...", "切换至高清..."};

const SD_RECT &_entry(int32 i) { return player_get_table()[i]; }

// "<resource folder>image/player_wnd/<name>"
void _image_file(const char *name, char *path, size_t size) {
  // A null folder becomes an empty string because passing null to %s is undefined. snprintf cuts a
  // path that is too long and still terminates it.
  snprintf(path, size, "%simage/player_wnd/%s", get_resource_path() != nullptr ? get_resource_path() : "", name);
}

bool _first_load(const PLAYER *player) {
  return player != nullptr && player->play_window != nullptr && player->play_window->first_load != 0;
}

// Gives -1 when the player, its play window or the core is missing, so the timer handler can
// compare the result without null checks of its own.
int32 _core_state(const PLAYER *player) {
  return player != nullptr && player->play_window != nullptr && player->play_window->vrn_player != nullptr
             ? vrn_get_state(player->play_window->vrn_player)
             : -1;
}

int32 _backdrop_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  auto *wnd = static_cast<PLAYER_FB_BG *>(get_widget_data(window));
  // The fill comes before the null checks, so a backdrop whose picture failed to load still paints
  // as a cleared window.
  fill_canvas(canvas, 0, nullptr);
  if (wnd == nullptr || wnd->picture == nullptr) return 0;
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  return blend_canvas(canvas, wnd->picture, &all, nullptr, 255, BLEND_SRC_ALPHA_WRITE);
}

// The backdrop's picture stretched once to the window's pixels.
CANVAS *_backdrop_picture(const char *path) {
  CANVAS *file = create_canvas_from_file(path, 0, CANVAS_FLAG_BLEND_SOURCE);
  if (file == nullptr) return nullptr;
  const SD_RECT &r = _entry(kVideoEntry);
  // The table holds points while the canvas is in pixels, hence the display scale: a row from 100
  // to 500 at scale 1.5 gives a picture 600 pixels wide.
  CANVAS *stretched =
      stretch_canvas(file, (r.right - r.left) * get_display_x_scale(), (r.bottom - r.top) * get_display_y_scale());
  // The canvas from the file is released whether or not the stretch worked. A null result goes
  // back to the caller, and _backdrop_paint copes with a null picture.
  destroy_canvas(file);
  return stretched;
}

// Shows the animation that fits the load; none with a network error or a definition change.
void _show_animation(PLAYER_BUFFER_BAR *bar) {
  const bool none = bar->net_error || bar->definition_change;
  const bool first = _first_load(bar->player);
  // The two conditions exclude each other, so at most one of the pair is visible. Either pointer
  // can be null, after a failed create or once the images were dropped.
  if (bar->first_animation != nullptr) set_widget_visible(bar->first_animation, !none && first);
  if (bar->animation != nullptr) set_widget_visible(bar->animation, !none && !first);
}

// Both animations play the same GIF and differ only in the table row that places them. Returns
// null when the image widget can't be made.
WIDGET *_animation(PLAYER_BUFFER_BAR *bar, int32 entry) {
  WIDGET *image = create_image(0, bar->window, &_entry(entry), 0, 0);
  if (image == nullptr) return nullptr;
  char path[1024];
  _image_file("buffer_bar_buffering.gif", path, sizeof path);
  image_set_gif_support_transparent(image, 0);
  image_set_blend_mode(image, BLEND_SRC_ALPHA);
  image_load_from_file(image, path);
  return image;
}

// Clears the caller's pointer after destroying the widget, so a repeated drop does nothing and
// _show_animation skips the missing image.
void _drop_widget(WIDGET **widget) {
  if (*widget != nullptr) destroy_widget(*widget);
  *widget = nullptr;
}

// Passes the tap on to the play window's click handler, so the bar doesn't swallow it. A hidden
// bar answers -1.
int32 _bar_tap(WIDGET *window, int32, void *, int32 *) {
  auto *bar = static_cast<PLAYER_BUFFER_BAR *>(get_widget_data(window));
  return bar != nullptr && bar->visible ? player_playwnd_on_click_event(bar->player) : -1;
}

// A double tap switches the video size mode, the same step player_expand_process makes for its
// other callers.
int32 _bar_double_tap(WIDGET *window, int32, void *, int32 *) {
  auto *bar = static_cast<PLAYER_BUFFER_BAR *>(get_widget_data(window));
  return bar != nullptr ? player_expand_process(bar->player) : -1;
}

int32 _notice_tap(WIDGET *window, int32, void *, int32 *) {
  auto *notice = static_cast<PLAYER_NOTICE *>(get_widget_data(window));
  return notice != nullptr ? player_playwnd_on_click_event(notice->player) : -1;
}

int32 _notice_double_tap(WIDGET *window, int32, void *, int32 *) {
  auto *notice = static_cast<PLAYER_NOTICE *>(get_widget_data(window));
  return notice != nullptr ? player_expand_process(notice->player) : -1;
}

}  // namespace

// The struct comes from player_overlay_make together with its window and is released with sd_free
// in player_fb_bg_wnd_destroy. The caller owns the returned pointer.
PLAYER_FB_BG *player_fb_bg_wnd_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  WIDGET *window = nullptr;
  auto *wnd = static_cast<PLAYER_FB_BG *>(
      player_overlay_make(sizeof(PLAYER_FB_BG), kBackdropId, kVideoEntry, _backdrop_paint, &window));
  if (wnd == nullptr) return nullptr;
  wnd->window = window;
  char path[1024];
  _image_file("buffer_bar_back.png", path, sizeof path);
  wnd->picture = _backdrop_picture(path);
  show_window(window, 1);
  return wnd;
}

int32 player_fb_bg_wnd_destroy(PLAYER_FB_BG *wnd) {
  if (wnd == nullptr) return -1;
  // The window closes first because its paint reads wnd->picture; the picture and then the struct
  // can go only after that.
  player_overlay_close(wnd->window);
  if (wnd->picture != nullptr) destroy_canvas(wnd->picture);
  return sd_free(wnd);
}

// Builds the bar but doesn't show it; player_buffer_bar_set_visible does that and starts the
// timer. Neither this function nor the destroy touches player->buffer_bar, so the owner has to
// store and clear that pointer.
PLAYER_BUFFER_BAR *player_buffer_bar_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  WIDGET *window = nullptr;
  auto *bar = static_cast<PLAYER_BUFFER_BAR *>(
      player_overlay_make(sizeof(PLAYER_BUFFER_BAR), kBarId, kBarEntry, player_buffer_bar_paint, &window));
  if (bar == nullptr) return nullptr;
  bar->window = window;
  bar->player = player;
  // Keeps the percent at 0 until player_buffer_bar_set_force_seek clears the flag, so the timer
  // can't take an old value of 100 for a finished load.
  bar->forced_seek = 1;
  connect_event(window, EVENT_TIMER, nullptr, player_buffer_bar_timeout_process, 1);
  connect_event(window, EVENT_CLICK, nullptr, _bar_tap, 1);
  connect_event(window, EVENT_LBUTTONDBLCLK, nullptr, _bar_double_tap, 1);
  player_buffer_bar_image_load(bar, 1);
  // A network status of 0 counts as an error only for the two online sources; other plays start
  // without one. The flag alone doesn't bring up the error picture, which also needs no_data.
  bar->net_error = system_call_get_current_network_status() == 0 &&
                   (player->source == PLAYER_SOURCE_ONLINE_FILM || player->source == PLAYER_SOURCE_DIRECT_URL);
  return bar;
}

int32 player_buffer_bar_destroy(PLAYER_BUFFER_BAR *bar) {
  if (bar == nullptr) return -1;
  // The notice and the timer go while the bar and its window still exist, since both calls need
  // them. The struct is freed last.
  player_low_level_wnd_destroy(bar);
  remove_timer(bar->window, kBarTimer);
  player_overlay_close(bar->window);
  return sd_free(bar);
}

int32 player_buffer_bar_image_load(PLAYER_BUFFER_BAR *bar, int32 load) {
  if (bar == nullptr) return -1;
  // A second load replaces the pair, so at most one pair and its timers run.
  _drop_widget(&bar->animation);
  _drop_widget(&bar->first_animation);
  if (!load) return 0;
  // Both images are attempted even if the first fails, and 0 is returned only when both exist.
  // With load 0 the function stops after dropping the old pair.
  bar->animation = _animation(bar, kAnimationEntry);
  bar->first_animation = _animation(bar, kFirstAnimationEntry);
  if (bar->first_animation != nullptr) set_widget_visible(bar->first_animation, 1);
  return bar->animation != nullptr && bar->first_animation != nullptr ? 0 : -1;
}

// Showing rebuilds the images and starts the timer; hiding undoes both and closes the slow-network
// notice. The timer handler also calls this with 0 once buffering is complete.
int32 player_buffer_bar_set_visible(PLAYER *player, int32 visible) {
  if (player == nullptr || player->buffer_bar == nullptr) return -1;
  PLAYER_BUFFER_BAR *bar = player->buffer_bar;
  if (visible) {
    player_buffer_bar_image_load(bar, 1);
    // The background timer is stopped while the bar is up and started again by
    // player_background_update_timer in the hide branch.
    player_background_remove_timer(player->background);
    player_set_control_visible(player, 1);
    add_timer(bar->window, kBarTimer, kBarTimerMs);
    bar->visible = 1;
    show_window(bar->window, 1);
    if (_first_load(player)) player_controlbar_set_enable(player, 0);
    // Has to follow the image load, which makes the first-load animation visible regardless of
    // state. This call then picks the right one, or neither.
    _show_animation(bar);
    update_widget(bar->window);
  } else {
    remove_timer(bar->window, kBarTimer);
    player_buffer_bar_image_load(bar, 0);
    player_buffer_bar_set_net_slow(player, 0);
    bar->visible = 0;
    show_window(bar->window, 0);
    close_window(bar->window);
    player_background_update_timer(player);
  }
  return 0;
}

// Only the value 1 opens the notice; any other value closes it. net_slow keeps the value exactly
// as passed.
int32 player_buffer_bar_set_net_slow(PLAYER *player, int32 on) {
  if (player == nullptr || player->buffer_bar == nullptr) return -1;
  PLAYER_BUFFER_BAR *bar = player->buffer_bar;
  bar->net_slow = on;
  return on == 1 ? player_low_level_wnd_create(bar) : player_low_level_wnd_destroy(bar);
}

// The notice window is kept in bar->slow_notice, whose address goes to both the open and the close
// helper. The control bar closes it too when it hides.
int32 player_low_level_wnd_create(PLAYER_BUFFER_BAR *bar) {
  return bar != nullptr ? player_notice_window_open(&bar->slow_notice, "player_wnd/low_level_wnd") : -1;
}

int32 player_low_level_wnd_destroy(PLAYER_BUFFER_BAR *bar) {
  return bar != nullptr ? player_notice_window_close(&bar->slow_notice) : -1;
}

// Hides the animation at once, but the paint goes on showing the percent until no_data is set as
// well.
int32 player_buffer_bar_set_net_error(PLAYER *player, int32 on) {
  if (player == nullptr || player->buffer_bar == nullptr) return -1;
  player->buffer_bar->net_error = on;
  _show_animation(player->buffer_bar);
  return update_widget(player->buffer_bar->window);
}

// While this is on, both animations are hidden and the paint shows the text for the new level in
// place of the percent.
int32 player_buffer_bar_set_definition_change(PLAYER *player, PLAYER_BUFFER_BAR *bar, int32 on) {
  if (player == nullptr || bar == nullptr) return -1;
  bar->definition_change = on;
  _show_animation(bar);
  return update_widget(bar->window);
}

int32 player_buffer_bar_set_force_seek(PLAYER_BUFFER_BAR *bar, int32 on) {
  if (bar == nullptr) return -1;
  bar->forced_seek = on;
  return 0;
}

// Only stores the flag. The change becomes visible with the next repaint, which the bar's timer
// triggers every 500 ms while the bar is shown.
int32 player_buffer_bar_set_no_data(PLAYER_BUFFER_BAR *bar, int32 on) {
  if (bar == nullptr) return -1;
  bar->no_data = on;
  return 0;
}

// Gives 0 whenever the core's figure can't be used: during a forced seek, with length 0, or
// outside 0 to 100. So 42 stays 42, while -1 and 130 become 0 and can't end the buffering display.
int32 player_buffer_bar_percent(const PLAYER *player) {
  if (player == nullptr || player->play_window == nullptr || player->buffer_bar == nullptr) return 0;
  const VRN_VIDEO_INFO &info = player->play_window->video_info;
  if (player->buffer_bar->forced_seek || info.length == 0) return 0;
  return info.buffered_percent >= 0 && info.buffered_percent <= 100 ? info.buffered_percent : 0;
}

int32 player_buffer_bar_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  auto *bar = static_cast<PLAYER_BUFFER_BAR *>(get_widget_data(window));
  fill_canvas(canvas, 0, nullptr);
  if (bar == nullptr) return -1;
  char percent[16];
  snprintf(percent, sizeof percent, "%d%%", player_buffer_bar_percent(bar->player));
  const SD_RECT &bg = _entry(kBackgroundEntry);
  // The states are tested in order of priority: network error without data, definition change,
  // first load, then ordinary buffering. Each branch returns, so one state is drawn per paint.
  if (bar->net_error && bar->no_data) return player_paint_picture_fill(canvas, "player_wnd/buffer/bg_net_error", &bg);
  if (bar->definition_change) {
    player_paint_picture_fill(canvas, "player_wnd/buffer/background_no_logo", &bg);
    const int32 level = bar->player->display_level;
    // A level outside 1 to 3 has no text, and then only the background is drawn.
    const char *text = level >= 1 && level <= 3 ? kDefinitionTexts[level] : nullptr;
    return text != nullptr ? player_paint_text(canvas, "14_white_left", text, &_entry(kDefinitionEntry)) : 0;
  }
  // On the first load the percent is drawn alone, without the background picture, and at its own
  // table row.
  if (_first_load(bar->player)) return player_paint_text(canvas, "12_white_center", percent, &_entry(kFirstPercentEntry));
  player_paint_picture_fill(canvas, "player_wnd/buffer/background_no_logo", &bg);
  return player_paint_text(canvas, "12_white_center", percent, &_entry(kPercentEntry));
}

int32 player_buffer_bar_timeout_process(WIDGET *window, int32, void *param, int32 *) {
  auto *bar = static_cast<PLAYER_BUFFER_BAR *>(get_widget_data(window));
  if (bar == nullptr || eui_param_int(param) != kBarTimer) return -1;
  // Repaints on each tick before the decision below, so the percent stays current while the bar
  // remains up.
  update_widget(window);
  const int32 state = _core_state(bar->player);
  // Needs a full buffer and a core that has left buffering. At 99 percent, or at 100 with the core
  // in some other state, the bar stays until a later tick.
  if (bar->visible && player_buffer_bar_percent(bar->player) == 100 &&
      (state == VRN_STATE_PLAYING || state == VRN_STATE_PAUSED)) {
    // Hiding removes the very timer that called this handler and destroys the images, so nothing
    // may use them afterwards.
    return player_buffer_bar_set_visible(bar->player, 0);
  }
  return 0;
}

// The window isn't shown here. It appears when player_notice_wnd_set_content sets a bit that has a
// picture.
PLAYER_NOTICE *player_notice_wnd_create(PLAYER *player) {
  if (player == nullptr) return nullptr;
  WIDGET *window = nullptr;
  auto *notice = static_cast<PLAYER_NOTICE *>(
      player_overlay_make(sizeof(PLAYER_NOTICE), PLAYER_NOTICE_ID, PLAYER_NOTICE_ENTRY, player_notice_wnd_paint, &window));
  if (notice == nullptr) return nullptr;
  notice->window = window;
  notice->player = player;
  connect_event(window, EVENT_CLICK, nullptr, _notice_tap, 1);
  connect_event(window, EVENT_LBUTTONDBLCLK, nullptr, _notice_double_tap, 1);
  return notice;
}

int32 player_notice_wnd_destroy(PLAYER_NOTICE *notice) {
  if (notice == nullptr) return -1;
  player_overlay_close(notice->window);
  return sd_free(notice);
}

int32 player_notice_wnd_set_content(PLAYER *player, int32 bits, int32 on) {
  if (player == nullptr || player->notice == nullptr) return -1;
  PLAYER_NOTICE *notice = player->notice;
  // Changes only the given bits, so pause and mute are independent: clearing pause while mute is
  // set leaves the window up with the mute picture alone.
  notice->flags = on ? notice->flags | bits : notice->flags & ~bits;
  if ((notice->flags & (PLAYER_NOTICE_PAUSE | PLAYER_NOTICE_MUTE)) == 0) return show_window(notice->window, 0);
  update_widget(notice->window);
  return show_window(notice->window, 1);
}

int32 player_notice_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  auto *notice = static_cast<PLAYER_NOTICE *>(get_widget_data(window));
  fill_canvas(canvas, 0, nullptr);
  if (notice == nullptr) return -1;
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  // Pictures are laid out from the right edge inwards. In a window 100 wide with pictures 20 wide,
  // mute goes to 80 and pause to 80 - 3 - 20 = 57; without mute, pause goes to 77.
  int32 right = all.right;
  if (notice->flags & PLAYER_NOTICE_MUTE) {
    const SD_SIZE mute = player_picture_size("player_wnd/notice/mute");
    right -= mute.x;
    player_paint_picture_at(canvas, "player_wnd/notice/mute", right, 0);
  }
  if (notice->flags & PLAYER_NOTICE_PAUSE) {
    const SD_SIZE pause = player_picture_size("player_wnd/notice/pause");
    player_paint_picture_at(canvas, "player_wnd/notice/pause", right - 3 - pause.x, 0);
  }
  return 0;
}
