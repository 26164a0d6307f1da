// The id map of the download list and the list flags.
#include "taskman/dt_task_list.h"

#include "platform/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/sd_map.h"

namespace {

MAP g_id_map;
bool g_map_ready = false;
int32 g_auto_start = 0;
int32 g_nothing_waiting = 0;

// VOD-cache ids sort by their counter part, so tasks of both kinds keep their creation order. The
// comparison is unsigned: a subtraction read as signed has no order across all of u32.
int32 _id_comparator(void *a, void *b) {
  auto key = [](void *p) {
    uint32 id = static_cast<uint32>(reinterpret_cast<uintptr_t>(p));
    return id > DT_VOD_TASK_ID_BASE ? id - DT_VOD_TASK_ID_BASE : id;
  };
  uint32 x = key(a), y = key(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void *_id_key(uint32 id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }

}  // namespace

int32 dt_init_task_map(void) {
  if (!g_map_ready) {
    map_init(&g_id_map, _id_comparator);
    g_map_ready = true;
  }
  return SUCCESS;
}

void dt_uninit_task_info(ECM_TASK_RECORD *record) {
  if (record == nullptr) return;
  if (record->_type_word & DT_FLAG_IN_MEMORY) {
    if (dt_record_type(record) == ECM_TASK_BT) {
      auto *info = reinterpret_cast<DT_BT_TASK_INFO *>(record);
      sd_free(info->_file_path);
      sd_free(info->_file_name);
      sd_free(info->_seed_file_path);
      sd_free(info->_user_data);
      sd_free(info->_need_dl_file_index);
      sd_free(info->_sub_files);
    } else {
      auto *info = reinterpret_cast<DT_P2SP_TASK_INFO *>(record);
      sd_free(info->_file_path);
      sd_free(info->_file_name);
      sd_free(info->_url);
      sd_free(info->_ref_url);
      sd_free(info->_user_data);
    }
  }
  sd_free(record);
}

int32 dt_clear_task_map(void) {
  if (!g_map_ready) return SUCCESS;
  while (map_size(&g_id_map) > 0) {
    MAP_NODE *node = MAP_BEGIN(g_id_map);
    auto *task = static_cast<DT_TASK *>(MAP_VALUE(node));
    map_erase_iterator(&g_id_map, node);
    dt_uninit_task_info(task->_record);
    sd_free(task);
  }
  return SUCCESS;
}

int32 dt_add_task_to_map(DT_TASK *task) {
  dt_init_task_map();
  PAIR pair = {_id_key(task->_record->_task_id), task};
  return sd_pass_err(map_insert_node(&g_id_map, &pair));
}

DT_TASK *dt_get_task_from_map(uint32 task_id) {
  if (!g_map_ready) return nullptr;
  void *value = nullptr;
  if (map_find_node(&g_id_map, _id_key(task_id), &value) != SUCCESS) return nullptr;
  auto *task = static_cast<DT_TASK *>(value);
  // A VOD-cache id and a download id share a counter part only if a store was hand-made that way.
  return (task != nullptr && task->_record->_task_id == task_id) ? task : nullptr;
}

int32 dt_remove_task_from_map(DT_TASK *task) {
  if (!g_map_ready) return MAP_KEY_NOT_FOUND;
  return sd_pass_err(map_erase_node(&g_id_map, _id_key(task->_record->_task_id)));
}

uint32 dt_get_task_num_in_map(void) { return g_map_ready ? map_size(&g_id_map) : 0; }

int32 dt_walk_task_map(int32 (*visit)(DT_TASK *task, void *user), void *user) {
  if (!g_map_ready) return SUCCESS;
  for (MAP_NODE *node = MAP_BEGIN(g_id_map); node != MAP_END(g_id_map);) {
    auto *task = static_cast<DT_TASK *>(MAP_VALUE(node));
    // Step before visiting, so a visitor may take its own task out of the map.
    MAP_NODE *next = successor(&g_id_map._inner_set, node);
    int32 ret = visit(task, user);
    if (ret != SUCCESS) return ret;
    node = next;
  }
  return SUCCESS;
}

void dt_set_task_auto_start(int32 on) { g_auto_start = on ? 1 : 0; }
int32 dt_is_task_auto_start(void) { return g_auto_start; }
void dt_set_nothing_waiting(int32 on) { g_nothing_waiting = on ? 1 : 0; }
int32 dt_is_nothing_waiting(void) { return g_nothing_waiting; }
