// The download list's VOD settings and cache clearing, run on the task manager's thread.
#pragma once

#include "platform/sd_types.h"
#include "taskman/em_asyn_frame.h"

typedef struct tagDT_VOD_VALUE_BLOCK {
  EM_CALL_BLOCK head;
  uint32 value;
} DT_VOD_VALUE_BLOCK;

// Store the setting; the engine hears it only while it runs (the size in bytes).
int32 dt_set_vod_buffer_time(void *block);
int32 dt_set_vod_buffer_size(void *block);
// Destroys every idle VOD-cache task that is not retained, with its files.
int32 dt_clear_vod_cache(void *block);
