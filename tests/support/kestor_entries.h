// Test-only ways into the task manager's cloud-storage client: they run on the task manager's
// thread and start what the product never starts (actions of every kind, uploads, downloads).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/sd_types.h"
#include "taskman/cloud/kestor_internal.h"

namespace lumeo_test {

// Runs fn on the task manager's thread and waits for it; fn's result, or the call's failure.
int32 ks_run_on_taskman(const std::function<int32()> &fn);

// Login state, user id, session id and jump key.
int32 ks_test_set_state(int32 state, uint64 user_id, const std::string &session, const std::string &jump_key);

struct KsActionPlan {
  int32 kind = 0;
  std::string remote_path, target_path, local_path, transaction_id;
  std::string document;  // the request document, encoded by the action's flags before the post
  int32 is_dir = 0;
  int32 start = 0, max_count = 0, sort_type = 0, reverse = 0;
  int32 open_tree = 0;
  int32 file_kind = 0;
  KS_LOCAL_FILE local{};
  void *user_data = nullptr;
  void *callback = nullptr;
  int32 state = KS_ACTION_SENT;  // uploads and downloads
};

// Posts an action of any kind.
int32 ks_test_post_action(const KsActionPlan &plan);

// An upload task with its pieces (request ids, start times) and its listed action (kind 9).
int32 ks_test_add_upload(uint32 task_id, uint64 total_size, const std::vector<std::pair<uint32, uint32>> &pieces,
                         const KsActionPlan &plan);
// Sets a piece's figures; forces the task's next update when force is set.
int32 ks_test_set_piece(uint32 task_id, uint32 request_id, uint64 sent, bool finished, int32 error, bool force);
// A listed download action (kind 8) over an engine task.
int32 ks_test_add_download(uint32 engine_task_id, const KsActionPlan &plan);

// Stops a listed download or upload as its caller would; 106498 when none is listed.
int32 ks_test_stop(int32 kind, uint32 request_id);

}  // namespace lumeo_test
