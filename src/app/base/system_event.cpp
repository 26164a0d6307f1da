// The system-event hub and the system calls of the shell.
#include "app/base/system_event.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <string>
#include <vector>

#include "app/base/app_record.h"
#include "host/core/host_audio.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_view.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/corvane_view.h"
#include "ui/view/native_widget_view.h"

// Connects the shell to the system in two directions. Inward, a hub keeps one listener list per
// event kind, and an arrival call walks the matching list and hands each listener a parameter
// block. Outward, the system calls set volume, status bar, idle timer, orientation and background,
// or open a web address in a browser process. The hub must be initialised before listeners can
// register; the outward calls need no hub and share file-wide state such as the store address and
// the list of started browsers.
extern char **environ;

namespace {

bool _usable(const SYSTEM_EVENT *hub) { return hub != nullptr && hub->initialised; }

int32 _register(SYSTEM_EVENT *hub, int32 kind, SYSTEM_EVENT_CALLBACK callback, void *user_data) {
  if (!_usable(hub) || callback == nullptr) return -1;
  // The callback is stored under the list's general function type and cast back in _raise before
  // it is called, as calling it through the wrong type would be undefined.
  return app_listeners_add(&hub->lists[kind], reinterpret_cast<APP_LISTENER_FN>(callback), user_data);
}

int32 _unregister(SYSTEM_EVENT *hub, int32 kind, SYSTEM_EVENT_CALLBACK callback) {
  if (!_usable(hub) || callback == nullptr) return -1;
  // TRUE drops every registration of this callback, whatever user data each was made with.
  return app_listeners_remove(&hub->lists[kind], reinterpret_cast<APP_LISTENER_FN>(callback), TRUE);
}

int32 _raise(SYSTEM_EVENT *hub, int32 kind, int32 first, int32 second) {
  // An event without a usable hub is dropped as a success, whereas registering on such a hub fails
  // with -1.
  if (!_usable(hub)) return SUCCESS;
  app_listeners_walk(&hub->lists[kind], [&](APP_LISTENER_FN fn, void *data) {
    // The block is built anew for each listener, so a change one makes to it does not reach the
    // next.
    SYSTEM_EVENT_PARAM param{0, data, first, second};
    reinterpret_cast<SYSTEM_EVENT_CALLBACK>(fn)(&param);
  });
  return SUCCESS;
}

int32 g_title_bar_style = 0;
std::string g_app_store_url;
bool g_browser_start = false;
SYSTEM_URL_RECORDER g_url_recorder = nullptr;
void *g_url_recorder_arg = nullptr;
std::vector<pid_t> g_browsers;  // started and not yet reaped

// Collects ended browser processes so they do not stay behind as zombies. Without waiting, waitpid
// gives 0 for a process still running and its entry stays; a process id or an error removes the
// entry. With three started and one ended, two entries remain.
void _reap(bool wait) {
  for (auto it = g_browsers.begin(); it != g_browsers.end();) {
    int status = 0;
    pid_t got = 0;
    // A signal can interrupt waitpid; without the retry that error would drop an entry whose
    // process still runs.
    do got = waitpid(*it, &status, wait ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    it = got == 0 ? it + 1 : g_browsers.erase(it);
  }
}

bool _browser_url(const char *url) {
  return url != nullptr && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0) &&
         strpbrk(url, "\r\n") == nullptr;
}

int32 _open_url(const char *url) {
  if (!_browser_url(url)) return -1;
  _reap(false);
  // The recorder hears of each accepted address, even when the next check means that no browser is
  // started.
  if (g_url_recorder != nullptr) g_url_recorder(url, g_url_recorder_arg);
  const char *display = getenv("DISPLAY");
  if (!g_browser_start || display == nullptr || *display == '\0') return SUCCESS;
  char program[] = "xdg-open";
  char *argv[] = {program, const_cast<char *>(url), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads from /dev/null and so cannot take input meant for this process.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // The result is the error number itself, not -1 with errno, so any nonzero value means that no
  // process was started.
  const int ret = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (ret != 0) return -1;
  g_browsers.push_back(pid);
  return SUCCESS;
}

// Turns the interface and sizes the root view and window to the content, asking no controller.
void _turn_interface(int32 orientation) {
  // The turn comes before the size is read, so the frames below use the content size after it. It
  // stays in force even when there is no delegate to resize for.
  host_display_set_interface_orientation(orientation);
  float w = 0, h = 0;
  host_display_content_size(&w, &h);
  const HOST_RECTF frame{0, 0, w, h};
  CorvaneDelegate *app = corvane_app_delegate();
  if (app == nullptr) return;
  if (HOST_VIEW *root = widget_view_root(app); root != nullptr) host_view_set_frame_f(root, &frame);
  if (HOST_VIEW *window = app->window(); window != nullptr) host_view_set_frame_f(window, &frame);
}

}  // namespace

int32 system_event_create(SYSTEM_EVENT **out) { return app_record_make(out, "system_event_create", -1); }
// Frees the hub record alone, so system_event_uninit must come first or the listener items are
// leaked.
int32 system_event_destroy(SYSTEM_EVENT *hub) { return app_record_drop(hub, "system_event_destroy", -1); }

int32 system_event_init(SYSTEM_EVENT *hub) {
  // A second init is refused because it would reset lists that may still own listeners.
  if (hub == nullptr || hub->initialised) return -1;
  for (APP_LISTENERS &list : hub->lists) app_listeners_init(&list);
  hub->initialised = 1;
  return SUCCESS;
}

int32 system_event_uninit(SYSTEM_EVENT *hub) {
  if (hub == nullptr || !hub->initialised) return -1;
  // Clearing the mark first makes the hub refuse registrations and drop events before its lists
  // are emptied.
  hub->initialised = 0;
  for (APP_LISTENERS &list : hub->lists) app_listeners_clear(&list);
  return SUCCESS;
}

// Generates the register and unregister pair for one event kind; a new kind needs a line below and
// its own arrival call.
#define SYSTEM_EVENT_KIND_CALLS(name, kind)                                                                \
  int32 system_event_register_##name(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data) { \
    return _register(hub, kind, callback, user_data);                                                     \
  }                                                                                                        \
  int32 system_event_unregister_##name(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback) {                \
    return _unregister(hub, kind, callback);                                                              \
  }

SYSTEM_EVENT_KIND_CALLS(home_button, SYSTEM_EVENT_HOME_BUTTON)
SYSTEM_EVENT_KIND_CALLS(network, SYSTEM_EVENT_NETWORK)
SYSTEM_EVENT_KIND_CALLS(lock_screen, SYSTEM_EVENT_LOCK_SCREEN)
SYSTEM_EVENT_KIND_CALLS(unlock_screen, SYSTEM_EVENT_UNLOCK_SCREEN)
SYSTEM_EVENT_KIND_CALLS(volume, SYSTEM_EVENT_VOLUME)

int32 system_event_new_arrival_home_button(SYSTEM_EVENT *hub) { return _raise(hub, SYSTEM_EVENT_HOME_BUTTON, 0, 0); }
int32 system_event_new_arrival_network(SYSTEM_EVENT *hub, NET_STATUS previous, NET_STATUS current) {
  // Listeners get the previous status as the first value and the current one as the second.
  return _raise(hub, SYSTEM_EVENT_NETWORK, previous, current);
}
int32 system_event_new_arrival_lock_screen(SYSTEM_EVENT *hub) { return _raise(hub, SYSTEM_EVENT_LOCK_SCREEN, 0, 0); }
int32 system_event_new_arrival_unlock_screen(SYSTEM_EVENT *hub) {
  return _raise(hub, SYSTEM_EVENT_UNLOCK_SCREEN, 0, 0);
}
int32 system_event_new_arrival_volume(SYSTEM_EVENT *hub, int32 float_bits) {
  // The integer carries the bit pattern of a float, not a rounded volume: 0.5 arrives as
  // 0x3F000000, which is 1056964608. A listener must reinterpret the bits, not convert the number.
  return _raise(hub, SYSTEM_EVENT_VOLUME, float_bits, 0);
}

int32 system_call_show_title_bar(int32 show) {
  // Hiding the bar does not reset the style, so it stays 2 once the bar has been shown.
  if (show) g_title_bar_style = 2;
  host_set_status_bar_hidden(show ? FALSE : TRUE);
  return SUCCESS;
}

int32 system_call_title_bar_style(void) { return g_title_bar_style; }

int32 system_call_change_volume(double volume) {
  host_audio_session_set_volume(static_cast<float>(volume));
  return SUCCESS;
}

int32 system_call_get_current_volume(void) {
  // The cast cuts the fraction off, so a volume of 0.555 is reported as 55.
  return static_cast<int32>(host_audio_session_volume() * 100.0f);
}

int32 system_call_init_volume(void) {
  app_trace("system_call_init_volume");
  return initSystemVolume();
}

int32 system_call_open_url_on_app_store(void) {
  return g_app_store_url.empty() ? -1 : _open_url(g_app_store_url.c_str());
}

int32 system_call_open_url_in_browser(const char *url) { return _open_url(url); }

int32 system_call_disable_lock_screen(int32 on) {
  // Before major version 4 the timer is disabled whatever was asked. From 4 on only the low byte
  // of the argument counts, so 256 means off.
  const BOOL disabled = host_system_major_version() < 4 ? TRUE : ((on & 0xFF) != 0 ? TRUE : FALSE);
  host_set_idle_timer_disabled(disabled);
  return SUCCESS;
}

int32 system_call_get_current_network_status(void) {
  CorvaneDelegate *app = corvane_app_delegate();
  return app != nullptr ? app->getCurNetStatus() : 0;
}

int32 system_call_set_notify_transport_mode(int32 mode) {
  CorvaneDelegate *app = corvane_app_delegate();
  if (app != nullptr) app->setNotifyTransportMode(static_cast<char>(mode));
  return SUCCESS;
}

int32 system_call_reset_background(void *) {
  CorvaneDelegate *app = corvane_app_delegate();
  if (app != nullptr && app->context() != nullptr) app->context()->set_background_color(0xFF000000u);
  return SUCCESS;
}

int32 system_chanage_orientation_to_portrait(void) {
  _turn_interface(1);
  host_set_device_orientation(1);
  return SUCCESS;
}

int32 system_chanage_orientation_to_landscape(void) {
  widget_view_set_device_orientation(3);
  return SUCCESS;
}

int32 system_call_set_app_store_url(const char *url) {
  // The text is copied, so the caller may free its own; null empties the address, after which
  // opening the store page gives -1.
  g_app_store_url = url != nullptr ? url : "";
  return SUCCESS;
}

int32 system_call_set_browser_start(BOOL on) {
  g_browser_start = on != FALSE;
  return SUCCESS;
}

int32 system_call_reap_browsers(BOOL wait) {
  // With waiting this blocks until every started process has ended and the count is 0; otherwise
  // the count is of those still running.
  _reap(wait != FALSE);
  return static_cast<int32>(g_browsers.size());
}

int32 system_call_set_url_recorder(SYSTEM_URL_RECORDER recorder, void *arg) {
  g_url_recorder = recorder;
  g_url_recorder_arg = arg;
  return SUCCESS;
}
