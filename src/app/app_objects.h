// The long-lived application objects that start-up makes beside the scheduler: play history,
// member account state and remote configuration.
#pragma once

#include "app/app_setting.h"
#include "app/history.h"
#include "app/user_account.h"
#include "platform/sd_types.h"

