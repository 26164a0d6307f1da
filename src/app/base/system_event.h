// The system-event hub: home button, network change, lock, unlock and volume, each with its own
// listener list called in registration order; and the system calls the portable code makes.
// Main thread only.
#pragma once

#include "app/base/app_listeners.h"
#include "catalogue/shell/shell_records.h"
#include "platform/sd_types.h"

typedef int32 NET_STATUS;  // 0 none, 1 WiFi, 2 cellular

enum : int32 {
  SYSTEM_EVENT_HOME_BUTTON = 0,
  SYSTEM_EVENT_NETWORK = 1,
  SYSTEM_EVENT_LOCK_SCREEN = 2,
  SYSTEM_EVENT_UNLOCK_SCREEN = 3,
  SYSTEM_EVENT_VOLUME = 4,
  SYSTEM_EVENT_KINDS = 5
};


// One list per kind, in the order of the kinds above.
typedef struct tagSYSTEM_EVENT {
  int32 initialised;
  APP_LISTENERS lists[SYSTEM_EVENT_KINDS];
} SYSTEM_EVENT;

int32 system_event_create(SYSTEM_EVENT **out);
int32 system_event_destroy(SYSTEM_EVENT *hub);
int32 system_event_init(SYSTEM_EVENT *hub);
int32 system_event_uninit(SYSTEM_EVENT *hub);

int32 system_event_register_home_button(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
int32 system_event_unregister_home_button(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback);
int32 system_event_register_network(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
int32 system_event_unregister_network(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback);
int32 system_event_register_lock_screen(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
int32 system_event_unregister_lock_screen(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback);
int32 system_event_register_unlock_screen(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
int32 system_event_unregister_unlock_screen(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback);
int32 system_event_register_volume(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
int32 system_event_unregister_volume(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback);

int32 system_event_new_arrival_home_button(SYSTEM_EVENT *hub);
int32 system_event_new_arrival_network(SYSTEM_EVENT *hub, NET_STATUS previous, NET_STATUS current);
int32 system_event_new_arrival_lock_screen(SYSTEM_EVENT *hub);
int32 system_event_new_arrival_unlock_screen(SYSTEM_EVENT *hub);
int32 system_event_new_arrival_volume(SYSTEM_EVENT *hub, int32 float_bits);

// System calls.
int32 system_call_show_title_bar(int32 show);
// The status bar's style as last set (2 once shown); the host draws one style only.
int32 system_call_title_bar_style(void);
int32 system_call_change_volume(double volume);
int32 system_call_get_current_volume(void);
int32 system_call_init_volume(void);
int32 system_call_open_url_on_app_store(void);
// Only "http://" and "https://" URLs; the browser is started without a shell, the URL one argument.
int32 system_call_open_url_in_browser(const char *url);
int32 system_call_disable_lock_screen(int32 on);
int32 system_call_get_current_network_status(void);
int32 system_call_set_notify_transport_mode(int32 mode);
int32 system_call_reset_background(void *unused);
int32 system_chanage_orientation_to_portrait(void);
int32 system_chanage_orientation_to_landscape(void);

// Settings of the open-URL calls. The store page's address is empty by default (nothing opened);
// starting the browser is off by default and needs a display besides. Every accepted URL is recorded.
int32 system_call_set_app_store_url(const char *url);
int32 system_call_set_browser_start(BOOL on);
typedef void (*SYSTEM_URL_RECORDER)(const char *url, void *arg);
int32 system_call_set_url_recorder(SYSTEM_URL_RECORDER recorder, void *arg);
// Collects the started browsers that ended (all of them, waiting, when `wait`); answers how many remain.
int32 system_call_reap_browsers(BOOL wait);
