// The catalogue's modules as the shell reaches them today: objects that are made, kept and freed,
// with nothing shown; the save dialogs' resources are loaded and released.
#include "catalogue/catalogue_modules.h"

#include "catalogue/catalogue_paint.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

typedef struct tagLOCAL_MODULE {
  int32 window_open;
  int32 list_mode;
} LOCAL_MODULE;

// Points at the one live object from local_create to local_destroy; while it is set, a second
// create is refused and no second block is made.
LOCAL_MODULE *g_local = nullptr;

int32 _create(uint32 size, void **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  void *object = nullptr;
  SD_CHECK(sd_calloc(size, &object));
  *out = object;
  return SUCCESS;
}

}  // namespace

int32 local_create(void **out) {
  if (g_local != nullptr) return ASYN_FRAME_RUNNING;
  void *object = nullptr;
  SD_CHECK(_create(sizeof(LOCAL_MODULE), &object));
  g_local = static_cast<LOCAL_MODULE *>(object);
  *out = object;
  return SUCCESS;
}

int32 local_destroy(void *local) {
  if (local == nullptr) return SUCCESS;
  // Clears the pointer before the free, so a later local_create does not take a freed block for a
  // running module.
  if (local == g_local) g_local = nullptr;
  return sd_free(local);
}

int32 local_init(void *local) { return local != nullptr ? SUCCESS : -1; }
int32 local_uninit(void *local) { return local != nullptr ? SUCCESS : -1; }

int32 local_activate(void *local, void *param) {
  if (local == nullptr) return -1;
  LOCAL_MODULE *m = static_cast<LOCAL_MODULE *>(local);
  m->window_open = 1;
  // The value behind param is read during the call and the pointer is not kept; null gives 1, a
  // pointer to 0 gives 0.
  m->list_mode = param != nullptr ? *static_cast<int32 *>(param) : 1;
  return SUCCESS;
}

int32 local_inactivate(void *local) {
  if (local == nullptr) return -1;
  // list_mode keeps its last value; the next local_activate sets it again.
  static_cast<LOCAL_MODULE *>(local)->window_open = 0;
  return SUCCESS;
}

// These three leave their output arguments unwritten, so a caller must test the result before
// reading them.
int32 local_get_download_task_part_count(void *, uint32) { return -1; }
int32 local_get_download_task_part_id_by_index(void *, uint32, int32, uint32 *) { return -1; }
int32 local_get_download_task_movieid_and_episodeindex(void *, uint32, int32 *, int32 *) { return -1; }

// Loading goes by file name and release by group name, so the pair matches only while the file
// defines the group "save_wnd".
int32 save_init(void) { return catalogue_load_resource_file("save_wnd_res.xml"); }
int32 save_uninit(void) { return catalogue_release_resource_group("save_wnd"); }

int32 local_init_table(const SD_SIZE *) { return SUCCESS; }
int32 save_init_table(const SD_SIZE *) { return SUCCESS; }
