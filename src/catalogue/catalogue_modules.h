// The catalogue's modules and services as the shell's start-up and scheduler reach them: the
// local-videos module, the save dialogs and the pages' layout tables. No catalogue window is built yet: the modules answer 0 and show nothing.
#pragma once

#include "platform/sd_types.h"
#include "catalogue/layout_tables.h"
#include "catalogue/page_loading.h"
#include "ui/base/sd_rect.h"


// 3672 when the object exists already.
int32 local_create(void **out);
int32 local_destroy(void *local);
int32 local_init(void *local);
int32 local_uninit(void *local);
// param: a pointer to an int, or null (taken as 1).
int32 local_activate(void *local, void *param);
int32 local_inactivate(void *local);
// No local entry is known yet: -1.
int32 local_get_download_task_part_count(void *local, uint32 first_task_id);
int32 local_get_download_task_part_id_by_index(void *local, uint32 first_task_id, int32 index, uint32 *task_id);
int32 local_get_download_task_movieid_and_episodeindex(void *local, uint32 first_task_id, int32 *movie_id,
                                                       int32 *episode_index);

// Loads and releases "save_wnd_res.xml" of the resource folder.
int32 save_init(void);
int32 save_uninit(void);

// The pages' own layout tables; none is filled yet.
int32 local_init_table(const SD_SIZE *portrait_size);
int32 user_init_table(const SD_SIZE *portrait_size);  // the login window's, in user_login.h
int32 save_init_table(const SD_SIZE *portrait_size);
