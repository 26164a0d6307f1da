// The task manager's way into the download engine: a table the engine fills when it is linked in.
// While an entry is empty the engine counts as not started: the version is the platform's text
// and every other call answers -1.
#pragma once

#include "engine/ec_interface.h"
#include "platform/sd_types.h"

typedef struct tagEM_EC_TABLE {
  int32 (*get_version)(char *buffer, int32 length);
  int32 (*reporter_init)(const char *path, uint32 length);
  int32 (*reporter_uninit)(void);
  int32 (*reporter_mobile_user_action_to_file)(int32 subtype, int32 action, const void *data, int32 length);
  int32 (*add_task_resource)(uint32 task_id, const EC_RESOURCE_INFO *resource);
} EM_EC_TABLE;

// Copies the table; null empties it.
void em_set_ec_table(const EM_EC_TABLE *table);

int32 iec_get_version(char *buffer, int32 length);
int32 reporter_init(const char *path, uint32 length);
int32 reporter_uninit(void);
int32 iec_reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, int32 length);
int32 iec_add_task_resource(uint32 task_id, const EC_RESOURCE_INFO *resource);
