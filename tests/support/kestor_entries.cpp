/*
 * Lets a test thread drive the cloud client by packing each operation into a lambda that
 * ks_run_on_taskman carries to the task manager's thread. Actions are created there, filled from
 * the plan by _fill, then either started or put straight on the action list. An action that fails
 * before its start or listing is freed here.
 */
#include "support/kestor_entries.h"

#include <cstring>

#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_call.h"
#include "taskman/cloud/kestor_interface.h"
#include "taskman/cloud/kestor_protocol.h"
#include "taskman/cloud/kestor_upload_task.h"

namespace lumeo_test {
namespace {

struct RunBlock {
  EM_CALL_BLOCK head;
  // Only pointed at: the caller's function must live until em_call returns.
  const std::function<int32()> *fn;
};

int32 _run(void *arg) {
  RunBlock *block = static_cast<RunBlock *>(arg);
  // The argument is evaluated first, so fn has finished before the call is marked done with its
  // result. The block sits on the waiting caller's stack, so nothing may touch it afterwards.
  em_call_done(&block->head, (*block->fn)());
  return 0;
}

// Strings too long for their field are cut and still terminated. The request id, state and request
// body are left to the callers.
void _fill(KS_ACTION *a, const KsActionPlan &plan) {
  snprintf(a->remote_path, sizeof a->remote_path, "%s", plan.remote_path.c_str());
  snprintf(a->target_path, sizeof a->target_path, "%s", plan.target_path.c_str());
  snprintf(a->local_path, sizeof a->local_path, "%s", plan.local_path.c_str());
  snprintf(a->transaction_id, sizeof a->transaction_id, "%s", plan.transaction_id.c_str());
  a->is_dir = plan.is_dir;
  a->list.start = plan.start;
  a->list.max_count = plan.max_count;
  a->list.sort_type = plan.sort_type;
  a->list.reverse = plan.reverse;
  a->account.open_tree = plan.open_tree;
  a->file_kind = plan.file_kind;
  a->local = plan.local;
  a->user_data = plan.user_data;
  a->callback = plan.callback;
}

}  // namespace

int32 ks_run_on_taskman(const std::function<int32()> &fn) {
  RunBlock block{};
  block.fn = &fn;
  return em_call(_run, &block);
}

int32 ks_test_set_state(int32 state, uint64 user_id, const std::string &session, const std::string &jump_key) {
  return ks_run_on_taskman([&]() {
    ks_set_ks_state(state);
    ks_set_user_id(user_id);
    ks_set_session_id(session.c_str());
    ks_set_jump_key(jump_key.c_str());
    return int32(0);
  });
}

int32 ks_test_post_action(const KsActionPlan &plan) {
  return ks_run_on_taskman([&]() {
    KS_ACTION *a = nullptr;
    int32 ret = ks_new_action(plan.kind, &a);
    if (ret != 0) return ret;
    _fill(a, plan);
    // A document larger than the request buffer is cut to the buffer's size.
    uint32 len = uint32(plan.document.size() < sizeof a->request ? plan.document.size() : sizeof a->request);
    memcpy(a->request, plan.document.data(), len);
    // An empty document skips both steps and is posted with length 0; otherwise encryption works
    // in place on the length that encoding left.
    if (len > 0) {
      ret = ks_encode_buffer(a->request, &len);
      if (ret == 0) ret = ks_encrypt_buffer(a->request, &len, a->cookie);
    }
    a->request_len = len;
    if (ret != 0) {
      ks_free_action(a);
      return ret;
    }
    return ks_start_action(a);
  });
}

int32 ks_test_add_upload(uint32 task_id, uint64 total_size, const std::vector<std::pair<uint32, uint32>> &pieces,
                         const KsActionPlan &plan) {
  return ks_run_on_taskman([&]() {
    KS_UPLOAD_TASK *task = nullptr;
    int32 ret = ks_create_upload_task(task_id, total_size, -1, &task);
    // The first refused piece ends the loop, and its error also skips creating the action.
    for (size_t i = 0; ret == 0 && i < pieces.size(); ++i) {
      ret = ks_add_upload_piece(task, pieces[i].first, pieces[i].second, nullptr);
    }
    KS_ACTION *a = nullptr;
    if (ret == 0) ret = ks_new_action(KS_UPLOAD, &a);
    if (ret != 0) return ret;
    _fill(a, plan);
    // The action shares the task's id, which is the number to give ks_test_stop.
    a->request_id = task_id;
    a->state = plan.state;
    ret = ks_add_action_to_list(a);
    if (ret != 0) ks_free_action(a);
    return ret;
  });
}

int32 ks_test_set_piece(uint32 task_id, uint32 request_id, uint64 sent, bool finished, int32 error, bool force) {
  return ks_run_on_taskman([&]() {
    KS_UPLOAD_TASK *task = ks_find_upload_task(task_id);
    if (task == nullptr) return int32(KS_ERR_NO_UPLOAD_TASK);
    // Set before the search, so it holds even when no piece matches.
    if (force) task->force_update = 1;
    for (LIST_NODE *it = LIST_BEGIN(task->pieces); it != LIST_END(task->pieces); it = LIST_NEXT(it)) {
      KS_UPLOAD_PIECE *piece = static_cast<KS_UPLOAD_PIECE *>(LIST_VALUE(it));
      // Only the first piece with this id is changed.
      if (piece->request_id != request_id) continue;
      piece->sent = sent;
      piece->finished = finished ? 1 : 0;
      piece->error = error;
      return int32(0);
    }
    return int32(KS_ERR_NO_ACTION);
  });
}

int32 ks_test_add_download(uint32 engine_task_id, const KsActionPlan &plan) {
  return ks_run_on_taskman([&]() {
    KS_ACTION *a = nullptr;
    int32 ret = ks_new_action(KS_DOWNLOAD, &a);
    if (ret != 0) return ret;
    _fill(a, plan);
    // No task is created here; the engine's id becomes the request id.
    a->request_id = engine_task_id;
    a->state = plan.state;
    ret = ks_add_action_to_list(a);
    if (ret != 0) ks_free_action(a);
    return ret;
  });
}

int32 ks_test_stop(int32 kind, uint32 request_id) {
  return ks_run_on_taskman([&]() {
    KS_ACTION *a = ks_find_action(kind, request_id);
    if (a == nullptr) return int32(KS_ERR_NO_ACTION);
    // Every kind other than KS_DOWNLOAD takes the upload path.
    return kind == KS_DOWNLOAD ? ks_stop_download_file(a) : ks_stop_upload_file(a);
  });
}

}  // namespace lumeo_test
