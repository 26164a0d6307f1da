// The application's spine: the application record, the objects of the module record, the shared
// resources, and start-up and shut-down in their order.
#pragma once

#include "app/data/history.h"
#include "app/data/user_account.h"
#include "app/shell/app_module_scheduler.h"
#include "app/shell/app_objects.h"
#include "app/shell/app_setting.h"
#include "app/base/system_event.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/eui.h"

typedef struct tagAPP_INSTANCE {
  int32 initialised;
  EUI *entity_window;
} APP_INSTANCE;

// Start-up: platform and framework registries, then the record. A home folder that cannot be
// made or a platform layer that does not start fails with that step's code and no record.
int32 app_create(APP_INSTANCE **out);
int32 app_destroy(APP_INSTANCE *instance);
// 1 for a null record or when the framework does not start (the platform is undone then).
int32 app_pre_init(APP_INSTANCE *instance, void *delegate);
// -1 for a null record, else 0 or the first failing step's code.
int32 app_init(APP_INSTANCE *instance);
// 0 or the first failing step's code; initialised and the record stay on failure.
int32 app_uninit(APP_INSTANCE *instance);

// Build and take down the objects of the module record (app_objects.h); 3673 without the record.
int32 app_module_init(void);
int32 app_module_uninit(void);

int32 app_common_create(void);
int32 app_common_init(void);
int32 app_common_uninit(void);
int32 app_common_destroy(void);

// Every window family's layout table for the portrait screen; the last one's result.
int32 app_init_table(const SD_SIZE *portrait_size);
// Undoes the platform and framework registries of app_create; the platform layer's result.
int32 _app_uninit_interface_engine(void);

// The display scale of a screen in pixels: 2 for 640x960 either way round, else 1.
int32 app_display_scale(int32 width, int32 height);
// 960x640 and 480x320 turned to portrait; other sizes as they are.
SD_SIZE app_portrait_size(int32 width, int32 height);
// Portrait (1) except in the player, landscape with the home button right (3) only in the player.
BOOL app_should_orientation(int32 orientation);
// folder + name into out; 1624 (out left empty) when it does not fit.
int32 app_path_join(char *out, int32 size, const char *folder, const char *name);
