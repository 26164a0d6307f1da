// Upload tasks of the cloud-storage client: each sends its file in HTTP piece requests, and the
// dispatch tick turns the pieces' figures into the task's speed, size sent and state.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

enum : int32 {
  KS_UPLOAD_RUNNING = 1,
  KS_UPLOAD_DONE = 3,
  KS_UPLOAD_FAILED = 4,
};

enum : uint32 { KS_UPLOAD_UPDATE_MS = 1000 };

typedef struct tagKS_UPLOAD_PIECE {
  uint32 request_id;
  uint64 sent;
  uint32 start_ms;
  int32 finished;
  int32 error;
} KS_UPLOAD_PIECE;

typedef struct tagKS_UPLOAD_TASK {
  uint32 task_id;
  int32 state;
  uint64 total_size;
  uint64 uploaded_size;
  int32 speed;
  int32 error;
  int32 fd;  // -1 when none
  uint32 last_update_ms;
  int32 force_update;
  uint64 finished_bytes;  // sent by the pieces already closed
  LIST pieces;            // KS_UPLOAD_PIECE *
} KS_UPLOAD_TASK;

int32 init_ks_upload_task(void);
// Destroys any task left.
int32 uninit_ks_upload_task(void);
int32 ks_task_id_comp(void *a, void *b);

int32 ks_create_upload_task(uint32 task_id, uint64 total_size, int32 fd, KS_UPLOAD_TASK **out);
int32 ks_add_upload_piece(KS_UPLOAD_TASK *task, uint32 request_id, uint32 start_ms, KS_UPLOAD_PIECE **out);
KS_UPLOAD_TASK *ks_find_upload_task(uint32 task_id);
// Copies the task's figures; 102433 when there is no such task.
int32 ks_get_upload_task_info(uint32 task_id, KS_UPLOAD_TASK *info);
// Closes the pieces' requests and the file and forgets the task.
int32 ks_destroy_upload_task(uint32 task_id);
int32 ks_update_upload_task_info(KS_UPLOAD_TASK *task);
int32 ks_up_task_dispatcher(void);
