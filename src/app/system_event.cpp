// The system-event hub's life cycle and the system calls of the shell.
#include "app/system_event.h"

#include "app/app_trace.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/corvane_delegate.h"
#include "ui/native_widget_view.h"

// Runs the life cycle of a hub that holds a single started flag, and forwards a few calls to the
// platform. The order is create, init, uninit, destroy: init refuses a hub already started and
// uninit one that is not, while destroy does not look at the flag.
int32 system_event_create(SYSTEM_EVENT **out) {
  if (out == nullptr) return -1;
  void *object = nullptr;
  *out = nullptr;
  // The output is already null here, so a failed allocation leaves no stale pointer with the
  // caller. system_event_init counts on a new hub's flag being zero, hence the zero-filled
  // allocation.
  SD_CHECK(sd_calloc(sizeof(SYSTEM_EVENT), &object));
  *out = static_cast<SYSTEM_EVENT *>(object);
  app_trace("system_event_create");
  return SUCCESS;
}

int32 system_event_destroy(SYSTEM_EVENT *hub) {
  if (hub == nullptr) return -1;
  app_trace("system_event_destroy");
  return sd_free(hub);
}

int32 system_event_init(SYSTEM_EVENT *hub) {
  // A repeated init is an error, not a no-op.
  if (hub == nullptr || hub->initialised) return -1;
  hub->initialised = 1;
  return SUCCESS;
}

int32 system_event_uninit(SYSTEM_EVENT *hub) {
  if (hub == nullptr || !hub->initialised) return -1;
  hub->initialised = 0;
  return SUCCESS;
}

int32 system_event_register_home_button(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback, void *) {
  // SUCCESS means only that the hub is started and a callback was given; neither is stored.
  return hub != nullptr && hub->initialised && callback != nullptr ? SUCCESS : -1;
}

int32 system_event_unregister_home_button(SYSTEM_EVENT *hub, SYSTEM_EVENT_CALLBACK callback) {
  return hub != nullptr && hub->initialised && callback != nullptr ? SUCCESS : -1;
}

// The hub is not looked at, so even a null one gives SUCCESS.
int32 system_event_new_arrival_home_button(SYSTEM_EVENT *) { return SUCCESS; }
int32 system_event_new_arrival_network(SYSTEM_EVENT *, NET_STATUS, NET_STATUS) { return SUCCESS; }
int32 system_event_new_arrival_lock_screen(SYSTEM_EVENT *) { return SUCCESS; }
int32 system_event_new_arrival_unlock_screen(SYSTEM_EVENT *) { return SUCCESS; }
int32 system_event_new_arrival_volume(SYSTEM_EVENT *, int32) { return SUCCESS; }

int32 system_call_init_volume(void) {
  app_trace("system_call_init_volume");
  return initSystemVolume();
}

int32 system_chanage_orientation_to_portrait(void) {
  widget_view_set_device_orientation(1);
  return SUCCESS;
}

int32 system_chanage_orientation_to_landscape(void) {
  widget_view_set_device_orientation(3);
  return SUCCESS;
}
