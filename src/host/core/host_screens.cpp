// One simulated external screen beside the main one; a physical TV-out does not exist here.
#include "host/core/host_screens.h"

#include "host/core/host_notify.h"
#include "host/core/host_screen.h"
#include "platform/sd_errcode.h"

// Keeps the external screen's connected flag, mode list and current index in file globals, while
// the main screen's single mode is computed on request. Mode lookups and changes are bounded by
// host_screen_mode_count, which gives 0 for an unlisted screen, so every index is then refused.
// Connecting and disconnecting update the state before posting, so an observer that asks back
// finds the new screen count.
const char *const HOST_SCREEN_DID_CONNECT = "UIScreenDidConnectNotification";
const char *const HOST_SCREEN_DID_DISCONNECT = "UIScreenDidDisconnectNotification";

namespace {
BOOL g_connected = FALSE;
HOST_SCREEN_MODE g_modes[HOST_SCREEN_MAX_MODES] = {};
int32 g_mode_count = 0;
int32 g_current = 0;

bool _listed(int32 screen) { return screen == HOST_SCREEN_MAIN || (screen == HOST_SCREEN_EXTERNAL && g_connected); }
}  // namespace

int32 host_screens_count(void) { return g_connected ? 2 : 1; }

int32 host_screen_connect_external(const HOST_SCREEN_MODE *modes, int32 count) {
  if (modes == nullptr || count < 1 || count > HOST_SCREEN_MAX_MODES) return INVALID_ARGUMENT;
  // All modes are checked before the first is copied, so a refused list leaves the stored state
  // untouched.
  for (int32 i = 0; i < count; ++i) {
    if (modes[i].width <= 0 || modes[i].height <= 0) return INVALID_ARGUMENT;
  }
  if (g_connected) return HOST_SCREEN_CONNECTED;
  for (int32 i = 0; i < count; ++i) g_modes[i] = modes[i];
  g_mode_count = count;
  g_current = 0;
  g_connected = TRUE;
  // The sender is the screen index cast to a pointer, not an address; observers must cast it back
  // and never dereference it.
  host_nc_post(HOST_SCREEN_DID_CONNECT, reinterpret_cast<void *>(static_cast<intptr_t>(HOST_SCREEN_EXTERNAL)), nullptr);
  return SUCCESS;
}

int32 host_screen_disconnect_external(void) {
  if (!g_connected) return HOST_SCREEN_NOT_CONNECTED;
  g_connected = FALSE;
  g_mode_count = 0;
  host_nc_post(HOST_SCREEN_DID_DISCONNECT, reinterpret_cast<void *>(static_cast<intptr_t>(HOST_SCREEN_EXTERNAL)),
               nullptr);
  return SUCCESS;
}

int32 host_screen_mode_count(int32 screen) {
  if (!_listed(screen)) return 0;
  return screen == HOST_SCREEN_MAIN ? 1 : g_mode_count;
}

int32 host_screen_mode_at(int32 screen, int32 index, HOST_SCREEN_MODE *out) {
  if (out == nullptr || index < 0 || index >= host_screen_mode_count(screen)) return INVALID_ARGUMENT;
  if (screen == HOST_SCREEN_MAIN) {
    HOST_FRAME b{};
    host_screen_bounds(&b);
    // Bounds are in points and modes in pixels: 320 x 480 at scale 2 gives 640 x 960.
    const int32 s = host_screen_scale();
    *out = HOST_SCREEN_MODE{b.width * s, b.height * s};
  } else {
    *out = g_modes[index];
  }
  return SUCCESS;
}

int32 host_screen_set_current_mode(int32 screen, int32 index) {
  if (index < 0 || index >= host_screen_mode_count(screen)) return INVALID_ARGUMENT;
  // The main screen accepts only index 0, so it has nothing to store.
  if (screen == HOST_SCREEN_EXTERNAL) g_current = index;
  return SUCCESS;
}

int32 host_screen_current_mode(int32 screen, HOST_SCREEN_MODE *out) {
  return host_screen_mode_at(screen, screen == HOST_SCREEN_EXTERNAL ? g_current : 0, out);
}
