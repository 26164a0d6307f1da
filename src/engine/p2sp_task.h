// The head of the engine's download task record: the fields the task manager reads. The task
// module completes the record behind this head.
#pragma once

#include "platform/sd_types.h"

enum : uint32 { P2SP_TASK_KIND = 0 };

enum : uint32 {
  TASK_FILE_CREATION_UNKNOWN = 0,
  TASK_FILE_CREATED = 1,
  TASK_FILE_CREATION_FAILED = 2,
};

enum : uint32 {
  TASK_CREATE_NEW_BY_URL = 0,
  TASK_CREATE_CONTINUE_BY_URL = 1,
  TASK_CREATE_NEW_BY_CID = 2,
  TASK_CREATE_CONTINUE_BY_CID = 3,
  TASK_CREATE_BY_CID_SIZE_GCID = 4,
};

// The figures a task keeps for the task board.
typedef struct tagP2SP_TASK_INFO {
  uint32 _start_time;
  uint32 _last_running_time;
  uint32 _speed;
  uint32 _server_speed;
  uint32 _peer_speed;
  uint32 _upload_speed;
  uint32 _percent;
  uint64 _file_size;
  uint64 _downloaded_bytes;
  uint64 _written_bytes;
  uint32 _working_server_pipes;
  uint32 _connecting_server_pipes;
  uint32 _working_peer_pipes;
  uint32 _connecting_peer_pipes;
} P2SP_TASK_INFO;

typedef struct tagP2SP_TASK {
  uint32 _task_type;
  uint32 _task_status;
  uint32 _file_create_status;
  uint32 _task_id;
  int32 _failed_code;
} P2SP_TASK;
