// The stand-in keeps the control that holds it; notes go out at the next pass so that a control
// handing the keyboard to the next one in the same pass gives did-show alone.
#include "host/ui/window/host_keyboard.h"

#include "host/core/host_loop.h"
#include "host/core/host_notify.h"
#include "host/core/host_screen.h"
#include "host/ui/views/host_view_internal.h"
#include "platform/sd_errcode.h"

namespace {

// Tracks which control holds the keyboard: taking it or giving it up changes the shown state at
// once and sends the notification later. Both calls update the shared holder and pending marks,
// then queue _post on the loop. _post settles at most one pending note per run and looks at the
// holder again before posting.
HOST_VIEW *g_holder = nullptr;
bool g_shown = false;
int32 g_pending_shows = 0;
bool g_hide_pending = false;
uint32 g_epoch = 0;  // notes queued before a reset are dropped
HOST_KEYBOARD_HOOK g_hook = nullptr;

HOST_KEYBOARD_INFO _info() {
  HOST_FRAME screen{};
  host_screen_bounds(&screen);
  const float h = static_cast<float>(HOST_KEYBOARD_HEIGHT_PT);
  // The panel sits on the bottom edge: on a screen 480 points high it starts at 480 - 216 = 264.
  return HOST_KEYBOARD_INFO{HOST_RECTF{0, static_cast<float>(screen.height) - h, static_cast<float>(screen.width), h}};
}

void _set_shown(bool shown) {
  if (g_shown == shown) return;
  g_shown = shown;
  host_view_changed();
  if (g_hook != nullptr) g_hook(shown ? TRUE : FALSE);
}

void _post(void *arg) {
  if (static_cast<uint32>(reinterpret_cast<uintptr_t>(arg)) != g_epoch) return;
  HOST_KEYBOARD_INFO info = _info();
  if (g_pending_shows > 0) {
    --g_pending_shows;
    // A show whose control has already let go is used up silently; the closure queued by the
    // give-up then posts the hide.
    if (g_holder != nullptr) host_nc_post(HOST_KEYBOARD_DID_SHOW, nullptr, &info);
    return;
  }
  if (g_hide_pending) {
    g_hide_pending = false;
    if (g_holder == nullptr) host_nc_post(HOST_KEYBOARD_DID_HIDE, nullptr, &info);
  }
}

void _queue() { host_post_closure(_post, reinterpret_cast<void *>(static_cast<uintptr_t>(g_epoch))); }

}  // namespace

int32 host_keyboard_take(HOST_VIEW *control) {
  if (control == nullptr) return INVALID_ARGUMENT;
  g_holder = control;
  // Withdraws a hide still waiting from the previous holder. Its closure stays queued and may
  // deliver this show instead.
  g_hide_pending = false;
  _set_shown(true);
  ++g_pending_shows;
  _queue();
  return SUCCESS;
}

int32 host_keyboard_give_up(HOST_VIEW *control) {
  if (control == nullptr || control != g_holder) return INVALID_ARGUMENT;
  g_holder = nullptr;
  _set_shown(false);
  if (!g_hide_pending) {
    g_hide_pending = true;
    _queue();
  }
  return SUCCESS;
}

BOOL host_keyboard_shown(void) { return g_shown ? TRUE : FALSE; }

void host_keyboard_set_hook(HOST_KEYBOARD_HOOK hook) { g_hook = hook; }

void host_keyboard_reset(void) {
  ++g_epoch;
  g_holder = nullptr;
  g_pending_shows = 0;
  g_hide_pending = false;
  _set_shown(false);
}
