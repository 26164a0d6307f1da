// The catalogue's modules and services as the shell's start-up and scheduler reach them: the
// local-videos module (local_module.h), the save dialogs and the pages' layout tables.
#pragma once

#include "platform/sd_types.h"
#include "catalogue/shell/layout_tables.h"
#include "catalogue/local/local_module.h"
#include "catalogue/pages/page_loading.h"
#include "catalogue/detail/save_task.h"
#include "ui/base/sd_rect.h"


// Loads and releases "save_wnd_res.xml" of the resource folder.
int32 save_init(void);
int32 save_uninit(void);

// The pages' own layout tables: the local-videos window's (local_wnd.h) and the login window's.
int32 local_init_table(const SD_SIZE *portrait_size);
int32 user_init_table(const SD_SIZE *portrait_size);  // the login window's, in user_login.h
