// The system-event hub and the system calls the shell makes. The hub keeps no listeners yet:
// registering and raising do nothing.
#pragma once

#include "platform/sd_types.h"

typedef int32 NET_STATUS;  // 0 none, 1 WiFi, 2 cellular

typedef struct tagSYSTEM_EVENT {
  int32 initialised;
} SYSTEM_EVENT;

typedef int32 (*SYSTEM_EVENT_CALLBACK)(void *param);

int32 system_event_create(SYSTEM_EVENT **out);
int32 system_event_destroy(SYSTEM_EVENT *hub);
int32 system_event_init(SYSTEM_EVENT *hub);
int32 system_event_uninit(SYSTEM_EVENT *hub);

int32 system_event_register_home_button(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
int32 system_event_unregister_home_button(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback);
int32 system_event_new_arrival_home_button(SYSTEM_EVENT *hub);
int32 system_event_new_arrival_network(SYSTEM_EVENT *hub, NET_STATUS previous, NET_STATUS current);
int32 system_event_new_arrival_lock_screen(SYSTEM_EVENT *hub);
int32 system_event_new_arrival_unlock_screen(SYSTEM_EVENT *hub);
int32 system_event_new_arrival_volume(SYSTEM_EVENT *hub, int32 float_bits);

// The delegate's volume listener.
int32 system_call_init_volume(void);
int32 system_chanage_orientation_to_portrait(void);
int32 system_chanage_orientation_to_landscape(void);
