// The long-lived application objects that start-up makes beside the scheduler: play history,
// member account state and remote configuration. Each is a record made, kept and freed; their
// contents come with their own modules.
#pragma once

#include "app/history.h"
#include "app/user_account.h"
#include "platform/sd_types.h"

typedef struct tagAPP_SETTING {
  int32 initialised;
} APP_SETTING;

int32 app_setting_create(APP_SETTING **out);
int32 app_setting_init(APP_SETTING *setting);
int32 app_setting_destroy(APP_SETTING *setting);
