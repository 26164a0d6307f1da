// The settings file "ecm.cfg" in the system path: "key=value" lines that the task manager, the
// player and the member client share. Read once at start, rewritten whole (through a temporary
// and a replace) after every change. Any thread may call; one lock covers each call.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  EM_SETTINGS_TEXT_MAX = 255,  // characters of a key or a value
  EM_SETTINGS_BUFFER = 256,    // the least buffer a get fills
};

int32 em_settings_initialize(void);
int32 em_settings_uninitialize(void);

// A missing key is added with the buffer's text as its default, and saved. Keys are refused
// (14340) when null, empty or holding '=', CR or LF; values (14341) when null or holding CR or LF:
// either would read back differently after a restart.
int32 em_settings_get_str_item(const char *key, char *buffer);
int32 em_settings_set_str_item(const char *key, const char *text);
int32 em_settings_get_int_item(const char *key, int32 *value);
int32 em_settings_set_int_item(const char *key, int32 value);
int32 em_settings_get_bool_item(const char *key, BOOL *flag);
int32 em_settings_set_bool_item(const char *key, BOOL flag);

// Replaces the items in memory with the file's lines.
int32 em_settings_config_load(void);
int32 em_settings_config_save(void);
