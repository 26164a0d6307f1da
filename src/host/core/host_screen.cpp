// Screen and device facts over the platform's record; the status bar starts hidden.
#include "host/core/host_screen.h"

#include <stdlib.h>

#include "host/core/host_settings.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"

namespace {
// Answers screen and device queries from a fresh copy of the platform's facts record. Each setter
// that changes the record reads all of it, alters one field and writes it back, so the other
// fields survive. Only the idle timer flag lives here, outside the record.
BOOL g_idle_timer_disabled = FALSE;
}  // namespace

int32 host_screen_bounds(HOST_FRAME *out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  *out = HOST_FRAME{0, 0, facts._screen_width_pt, facts._screen_height_pt};
  return SUCCESS;
}

int32 host_application_frame(HOST_FRAME *out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  SD_HOST_FACTS facts;
  // With a 320 x 480 point screen and a 20 point bar this gives {0, 20, 320, 460}; a hidden bar
  // has height 0, so the frame equals the bounds.
  sd_get_host_facts(&facts);
  *out = HOST_FRAME{0, facts._status_bar_pt, facts._screen_width_pt, facts._screen_height_pt - facts._status_bar_pt};
  return SUCCESS;
}

int32 host_screen_scale(void) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  return facts._screen_scale;
}

int32 host_set_status_bar_hidden(BOOL hidden) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  // The height doubles as the hidden flag: host_status_bar_hidden tests it for 0.
  facts._status_bar_pt = hidden ? 0 : HOST_STATUS_BAR_PT;
  sd_set_host_facts(&facts);
  return SUCCESS;
}

BOOL host_status_bar_hidden(void) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  return facts._status_bar_pt == 0 ? TRUE : FALSE;
}

int32 host_device_orientation(void) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  return facts._orientation;
}

int32 host_set_device_orientation(int32 orientation) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  facts._orientation = orientation;
  sd_set_host_facts(&facts);
  return SUCCESS;
}

int32 host_set_idle_timer_disabled(BOOL disabled) {
  g_idle_timer_disabled = disabled ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_idle_timer_disabled(void) { return g_idle_timer_disabled; }

int32 host_system_major_version(void) {
  const char *version = host_system_version();
  // The version is null while it is marked unavailable, and atoi must not be given null.
  return version != nullptr ? atoi(version) : 0;
}
