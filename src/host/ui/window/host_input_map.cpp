// The one table where a desktop key or the wheel gets its meaning, the screens' key handlers
// (latest asked first), and the wheel turned into a finger's drag on the scroll view under it.
#include "host/ui/window/host_input_map.h"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <vector>

#include "host/ui/views/host_scroll_view.h"
#include "host/ui/window/host_touch.h"
#include "platform/sd_errcode.h"

namespace {

const HOST_INPUT_KEY_ENTRY kKeys[] = {
    {SDLK_BACKSPACE, HOST_KEY_BACKSPACE}, {SDLK_DELETE, HOST_KEY_DELETE}, {SDLK_RETURN, HOST_KEY_RETURN},
    {SDLK_KP_ENTER, HOST_KEY_RETURN},     {SDLK_TAB, HOST_KEY_TAB},       {SDLK_ESCAPE, HOST_KEY_ESCAPE},
    {SDLK_LEFT, HOST_KEY_LEFT},           {SDLK_RIGHT, HOST_KEY_RIGHT},   {SDLK_UP, HOST_KEY_UP},
    {SDLK_DOWN, HOST_KEY_DOWN},           {SDLK_HOME, HOST_KEY_HOME},     {SDLK_END, HOST_KEY_END},
    {SDLK_SPACE, HOST_KEY_SPACE},
};

struct KeyHandler {
  HOST_INPUT_KEY_HANDLER handler;
  void *user;
};

std::vector<KeyHandler> g_handlers;

// The distance the content may still travel from offset within [0, limit], as a finger's travel
// (the finger moves against the content).
float _travel(float wanted, float offset, float limit) {
  const float to = std::clamp(offset - wanted, 0.0f, std::max(0.0f, limit));
  return offset - to;
}

}  // namespace

const HOST_INPUT_KEY_ENTRY *host_input_key_table(int32 *count) {
  if (count != nullptr) *count = static_cast<int32>(sizeof kKeys / sizeof kKeys[0]);
  return kKeys;
}

int32 host_input_key_of(int32 sdl_key) {
  for (const HOST_INPUT_KEY_ENTRY &e : kKeys) {
    if (e.sdl_key == sdl_key) return e.host_key;
  }
  return HOST_KEY_TEXT;
}

int32 host_input_add_key_handler(HOST_INPUT_KEY_HANDLER handler, void *user) {
  if (handler == nullptr) return INVALID_ARGUMENT;
  g_handlers.push_back({handler, user});
  return SUCCESS;
}

int32 host_input_remove_key_handler(HOST_INPUT_KEY_HANDLER handler, void *user) {
  const auto it = std::find_if(g_handlers.begin(), g_handlers.end(),
                               [&](const KeyHandler &h) { return h.handler == handler && h.user == user; });
  if (it == g_handlers.end()) return INVALID_ARGUMENT;
  g_handlers.erase(it);
  return SUCCESS;
}

int32 host_input_key(int32 key) {
  if (key <= HOST_KEY_TEXT || key >= HOST_KEY_MAX) return INVALID_ARGUMENT;
  // A space for a text control comes as typed text.
  if (host_view_first_responder() != nullptr) return key == HOST_KEY_SPACE ? HOST_NO_FIRST_RESPONDER : host_key_press(key);
  // A handler may remove itself or others while it runs: each is looked up again by position.
  for (size_t i = g_handlers.size(); i > 0; --i) {
    if (i > g_handlers.size()) continue;
    const KeyHandler h = g_handlers[i - 1];
    if (h.handler(key, h.user)) return SUCCESS;
  }
  return HOST_NO_FIRST_RESPONDER;
}

BOOL host_input_view_shown(const HOST_VIEW *view) {
  const HOST_VIEW *window = host_view_key_window();
  if (view == nullptr || window == nullptr) return FALSE;
  for (const HOST_VIEW *v = view; v != nullptr; v = host_view_superview(v)) {
    if (host_view_is_hidden(v)) return FALSE;
    if (v == window) return TRUE;
  }
  return FALSE;
}

int32 host_input_wheel(float x, float y, float notches_x, float notches_y) {
  HOST_VIEW *window = host_view_key_window();
  if (window == nullptr) return HOST_NO_FIRST_RESPONDER;
  // Away from the user shows what is above: the finger would drag down.
  const float step = static_cast<float>(HOST_INPUT_WHEEL_STEP_PT);
  const float want_x = -notches_x * step, want_y = notches_y * step;
  for (HOST_VIEW *v = host_touch_hit_test(window, x, y); v != nullptr; v = host_view_superview(v)) {
    BOOL can_x = FALSE, can_y = FALSE;
    if (!host_view_is_scroll_view(v) || !host_scroll_view_can_move(v, &can_x, &can_y)) continue;
    float ox = 0, oy = 0, cw = 0, ch = 0;
    HOST_RECTF frame{};
    host_scroll_view_content_offset(v, &ox, &oy);
    host_scroll_view_content_size(v, &cw, &ch);
    host_view_frame_f(v, &frame);
    const float dx = can_x ? _travel(want_x, ox, cw - frame.width) : 0.0f;
    const float dy = can_y ? _travel(want_y, oy, ch - frame.height) : 0.0f;
    if (dx == 0.0f && dy == 0.0f) continue;
    host_scroll_view_pan_begin(v, x, y);
    host_scroll_view_pan_move(v, x + dx, y + dy);
    host_scroll_view_pan_end(v, x + dx, y + dy, TRUE);
    return SUCCESS;
  }
  return HOST_NO_FIRST_RESPONDER;
}

void host_input_reset(void) { g_handlers.clear(); }
