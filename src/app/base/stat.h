// Usage reports of the native shell through the task manager's reporter.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  STAT_SUBTYPE_SHELL = 888,
  STAT_ACTION_WIFI_UPLOAD = 2,
  STAT_ACTION_URL_PLAY = 8,
};

// The reporter's result for an action without payload.
int32 stat_simple_type_value(int32 subtype, int32 action);
// Action (888, 8) with {u32 length, URL bytes}, the URL's "user:password@" left out; 0, or -1 when
// the record cannot be made.
int32 stat_url_play_action(const char *url);
// The upload manager's usage hook: stat_simple_type_value with the result dropped.
void stat_usage_hook(int32 subtype, int32 action);
