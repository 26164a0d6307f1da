// The operating-system adapter over the application delegate and the host loop. Only the os_*
// calls live here, so a test build may bring its own; apart from os_adapter.h, which the core below
// the delegate includes.
#include "ui/os_adapter.h"

#include <atomic>

#include "host/core/host_notify.h"
#include "host/core/host_screen.h"
#include "platform/sd_errcode.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/corvane_view.h"

// Set once the first post armed the pump (process-wide, kept by the delegate module).
extern std::atomic<int32> event_flag;

int32 os_post_event(void *delegate, EVENT *event, int32) {
  if (delegate == nullptr || event == nullptr) return 0;
  auto *d = static_cast<CorvaneDelegate *>(delegate);
  d->pushEvent(event);
  // Only a post that has the root view as sender can arm the pump: a sender-less notification
  // would stop it for good.
  if (event_flag == 0 && d->context() != nullptr &&
      host_nq_enqueue(CORVANE_NOTIFICATION, d->context(), HOST_POST_ASAP) == SUCCESS) {
    event_flag = 1;
  }
  return 0;
}

int32 os_add_timer(void *delegate, WIDGET *widget, int32 timer_id, int32 period_ms) {
  if (delegate == nullptr || widget == nullptr) return 1;
  return static_cast<CorvaneDelegate *>(delegate)->addTimer(widget, timer_id, period_ms);
}

int32 os_remove_timer(void *delegate, WIDGET *widget, int32 timer_id) {
  if (delegate == nullptr || widget == nullptr) return 1;
  return static_cast<CorvaneDelegate *>(delegate)->removeTimer(widget, timer_id);
}

int32 os_remove_widget_timer(void *delegate, WIDGET *widget) {
  if (delegate == nullptr || widget == nullptr) return 1;
  return static_cast<CorvaneDelegate *>(delegate)->removeWidgetTimer(widget);
}

int32 os_get_screen_button_mode(void *) { return host_device_orientation(); }

int32 os_create_window(void *, int32, int32, const SD_RECT *) { return 0; }
int32 os_destroy_window(void *, int32, int32) { return 0; }
int32 os_show_window(void *, int32, int32, int32) { return 0; }
int32 os_set_window_size(void *, int32, int32, const SD_SIZE *) { return 0; }
int32 os_exit(void *) { return 0; }
