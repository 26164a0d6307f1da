// Upload tasks in a map ordered by task id.
#include "taskman/cloud/kestor_upload_task.h"

#include <cstdint>
#include <cstring>

#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_map.h"
#include "platform/sd_errcode.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/cloud/kestor_internal.h"

namespace {

MAP g_tasks;
BOOL g_ready = FALSE;

void _ensure(void) {
  if (g_ready) return;
  map_init(&g_tasks, ks_task_id_comp);
  g_ready = TRUE;
}

void *_key(uint32 id) { return reinterpret_cast<void *>(uintptr_t(id)); }

// A piece that started this very millisecond still counts as one.
uint64 _piece_speed(const KS_UPLOAD_PIECE *piece, uint32 now) {
  uint32 elapsed = now - piece->start_ms;
  return piece->sent * 1000 / (elapsed == 0 ? 1 : elapsed);
}

void _close_piece(KS_UPLOAD_PIECE *piece) {
  iec_http_close(piece->request_id);
  sd_free(piece);
}

void _close_file(KS_UPLOAD_TASK *task) {
  if (task->fd < 0) return;
  sd_close_ex(task->fd);
  task->fd = -1;
}

}  // namespace

int32 ks_task_id_comp(void *a, void *b) {
  uint32 x = uint32(uintptr_t(a)), y = uint32(uintptr_t(b));
  if (x <= 0x80000000u) x -= 0x80000000u;
  if (y <= 0x80000000u) y -= 0x80000000u;
  return int32(x - y);
}

int32 init_ks_upload_task(void) {
  _ensure();
  return SUCCESS;
}

int32 uninit_ks_upload_task(void) {
  _ensure();
  while (map_size(&g_tasks) > 0) {
    KS_UPLOAD_TASK *task = static_cast<KS_UPLOAD_TASK *>(MAP_VALUE(MAP_BEGIN(g_tasks)));
    ks_destroy_upload_task(task->task_id);
  }
  return SUCCESS;
}

int32 ks_create_upload_task(uint32 task_id, uint64 total_size, int32 fd, KS_UPLOAD_TASK **out) {
  _ensure();
  if (ks_find_upload_task(task_id) != nullptr) return INVALID_ARGUMENT;
  KS_UPLOAD_TASK *task = nullptr;
  SD_CHECK(sd_calloc(sizeof *task, reinterpret_cast<void **>(&task)));
  task->task_id = task_id;
  task->state = KS_UPLOAD_RUNNING;
  task->total_size = total_size;
  task->fd = fd;
  sd_time_ms(&task->last_update_ms);
  list_init(&task->pieces);
  PAIR pair{_key(task_id), task};
  int32 ret = map_insert_node(&g_tasks, &pair);
  if (ret != SUCCESS) {
    sd_free(task);
    return ret;
  }
  if (out != nullptr) *out = task;
  return SUCCESS;
}

int32 ks_add_upload_piece(KS_UPLOAD_TASK *task, uint32 request_id, uint32 start_ms, KS_UPLOAD_PIECE **out) {
  KS_UPLOAD_PIECE *piece = nullptr;
  SD_CHECK(sd_calloc(sizeof *piece, reinterpret_cast<void **>(&piece)));
  piece->request_id = request_id;
  piece->start_ms = start_ms;
  int32 ret = list_push(&task->pieces, piece);
  if (ret != SUCCESS) {
    sd_free(piece);
    return ret;
  }
  if (out != nullptr) *out = piece;
  return SUCCESS;
}

KS_UPLOAD_TASK *ks_find_upload_task(uint32 task_id) {
  _ensure();
  void *value = nullptr;
  if (map_find_node(&g_tasks, _key(task_id), &value) != SUCCESS) return nullptr;
  return static_cast<KS_UPLOAD_TASK *>(value);
}

int32 ks_get_upload_task_info(uint32 task_id, KS_UPLOAD_TASK *info) {
  KS_UPLOAD_TASK *task = ks_find_upload_task(task_id);
  if (task == nullptr) return KS_ERR_NO_UPLOAD_TASK;
  *info = *task;
  list_init(&info->pieces);
  return SUCCESS;
}

int32 ks_destroy_upload_task(uint32 task_id) {
  KS_UPLOAD_TASK *task = ks_find_upload_task(task_id);
  if (task == nullptr) return KS_ERR_NO_UPLOAD_TASK;
  map_erase_node(&g_tasks, _key(task_id));
  void *piece = nullptr;
  while (list_pop(&task->pieces, &piece) == SUCCESS && piece != nullptr) _close_piece(static_cast<KS_UPLOAD_PIECE *>(piece));
  _close_file(task);
  sd_free(task);
  return SUCCESS;
}

int32 ks_update_upload_task_info(KS_UPLOAD_TASK *task) {
  uint32 now = 0;
  sd_time_ms(&now);
  if (task->state != KS_UPLOAD_RUNNING) return SUCCESS;
  if (!task->force_update && now - task->last_update_ms < KS_UPLOAD_UPDATE_MS) return SUCCESS;
  task->force_update = 0;
  task->last_update_ms = now;
  uint64 speed = 0, running = 0;
  for (LIST_NODE *it = LIST_BEGIN(task->pieces); it != LIST_END(task->pieces);) {
    KS_UPLOAD_PIECE *piece = static_cast<KS_UPLOAD_PIECE *>(LIST_VALUE(it));
    speed += _piece_speed(piece, now);
    LIST_NODE *next = LIST_NEXT(it);
    if (piece->finished) {
      if (piece->error != SUCCESS) task->error = piece->error;
      task->finished_bytes += piece->sent;
      list_erase(&task->pieces, it);
      _close_piece(piece);
    } else {
      running += piece->sent;
    }
    it = next;
  }
  task->speed = speed > uint64(INT32_MAX) ? INT32_MAX : int32(speed);
  task->uploaded_size = task->finished_bytes + running;
  if (list_size(&task->pieces) > 0) return SUCCESS;
  _close_file(task);
  task->state = task->uploaded_size == task->total_size ? KS_UPLOAD_DONE : KS_UPLOAD_FAILED;
  return SUCCESS;
}

int32 ks_up_task_dispatcher(void) {
  _ensure();
  for (MAP_NODE *it = MAP_BEGIN(g_tasks); it != MAP_END(g_tasks); it = successor(&g_tasks._inner_set, it)) {
    ks_update_upload_task_info(static_cast<KS_UPLOAD_TASK *>(MAP_VALUE(it)));
  }
  return SUCCESS;
}
