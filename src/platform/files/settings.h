// The download engine's settings store: named text values kept in memory only, read by every
// engine module with a compiled default and set at run time. Safe from any thread.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  SETTINGS_TEXT_SIZE = 256,  // name and value hold at most 255 characters
  SETTINGS_SLAB_COUNT = 128,
};

typedef struct tagSETTINGS_ITEM {
  char _name[SETTINGS_TEXT_SIZE];
  char _value[SETTINGS_TEXT_SIZE];
} SETTINGS_ITEM;
static_assert(sizeof(SETTINGS_ITEM) == 512, "settings items are 512-byte slips");

int32 settings_initialize(void);
int32 settings_uninitialize(void);

// value is in and out, at least 256 bytes: a stored name gives its value; a missing one is stored
// with the caller's value as its default, which stays as it was.
int32 settings_get_str_item(const char *name, char *value);
int32 settings_get_int_item(const char *name, int32 *number);
int32 settings_get_bool_item(const char *name, BOOL *flag);

int32 settings_set_str_item(const char *name, const char *value);
int32 settings_set_int_item(const char *name, int32 number);
int32 settings_set_bool_item(const char *name, BOOL flag);
