// Status codes of the download task manager, beside the platform's.
#pragma once

#include "platform/sd_errcode.h"

enum : int32 {
  EM_SETTINGS_EMPTY_PATH = 14337,
  EM_SETTINGS_NOTHING_TO_SAVE = 14342,
  EM_VERSION_TOO_OLD = 102401,
  EM_CALL_IN_FLIGHT = 102403,
  EM_NO_SYSTEM_PATH = 102438,
};
