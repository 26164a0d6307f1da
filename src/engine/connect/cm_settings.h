// The connect manager's process-wide settings block: every limit, threshold and switch of the
// connect managers, the slow-pipe filter and the global connect dispatcher, filled once at module
// start from the settings store and then fitted to this platform. Engine thread only.
#pragma once

#include "platform/sd_types.h"

typedef struct tagCM_SETTINGS {
#define CM_FIELD(field, key, def, is_bool, getter) uint32 _##field;
#define CM_FIELD_UNUSED(field, key, def, is_bool) uint32 _##field;
#include "engine/connect/cm_settings_fields.h"
#undef CM_FIELD
#undef CM_FIELD_UNUSED
  // Ticks without activity before a task a play reads from counts as idle: the stored count, never
  // raised by the platform's figures, so a play over a dead source ends instead of loading for days.
  uint32 _play_idle_ticks;
} CM_SETTINGS;

enum : uint32 {
  CM_DEFAULT_CDN_RES_NUM = 6,
  CM_MOBILE_MAX_PIPE = 64,    // task pipe cap with a cellular or WiFi network
  CM_OFFLINE_MAX_PIPE = 10,   // task pipe cap without one
};

int32 cm_init_connect_manager_setting(void);
int32 cm_uninit_connect_manager_setting(void);

// Task pipe limits: the three stored under their keys, or all six for this run only.
int32 cm_set_settings_max_pipe(uint32 count);
int32 cm_set_normal_dispatch_pipe(uint32 count);

// The most CDN resources a task keeps, read from the store at each use.
uint32 cm_cdn_res_num(void);

uint32 cm_play_idle_ticks(void);

#define CM_GETTER_DECL_0(getter) uint32 getter(void);
#define CM_GETTER_DECL_1(getter) BOOL getter(void);
#define CM_FIELD(field, key, def, is_bool, getter) CM_GETTER_DECL_##is_bool(getter)
#define CM_FIELD_UNUSED(field, key, def, is_bool)
#include "engine/connect/cm_settings_fields.h"
#undef CM_FIELD
#undef CM_FIELD_UNUSED
#undef CM_GETTER_DECL_0
#undef CM_GETTER_DECL_1
