// Doubles behind the engine's link table for the task manager's tests: a task record with the
// head the task manager reads, recording connect managers, dispatchers, speed limiter and small
// HTTP client, and a recording module list. Install them before ec_init; remove after ec_uninit.
#pragma once

#include <string>
#include <vector>

#include "engine/engine_links.h"
#include "engine/engine_modules.h"
#include "engine/task/p2sp_task.h"

namespace lumeo_test {

enum class CreateMode { kSucceed, kFailWithoutRecord, kFailWithRecord };

// The double's task: the head first, so the task manager's pointer is the double's.
struct DoubleTask {
  P2SP_TASK head;
  P2SP_TASK_INFO info;
  uint32 create_type;
  BOOL from_vod_url;
  BOOL pipes_paused;
  BOOL dispatcher_running;
  BOOL cdn_mode;
  BOOL fail_pause;
  // The GCID a task made by content id, size and GCID was given.
  BOOL has_gcid;
  uint8 gcid[20];
};

// The small-HTTP record the double's client reads.
struct DoubleHttpRequest {
  BOOL complete;
  int32 priority;
  int32 start_result;
};

struct EngineDoubles {
  // Installs every double into g_engine_links and the recording module list.
  static void install();
  static void remove();

  static void set_create(CreateMode mode, int32 error = 0, uint32 close_delay_ms = 0);
  // Every board refresh of a running task writes one counter into every info word.
  static void set_counter_refresh(bool on);
  static void fail_module(const std::string &name, int32 error);
  static std::vector<std::string> calls();
  static void clear_calls();
  static std::vector<DoubleTask *> tasks();
  static int32 global_pauses();
  static int32 global_resumes();
  static uint32 speed_limit_calls();
  static uint32 last_download_limit();
  static uint32 last_upload_limit();
};

// The names of the recording module list, in start order.
extern const char *const kDoubleModuleNames[ENGINE_PRODUCT_MODULE_COUNT];

}  // namespace lumeo_test
