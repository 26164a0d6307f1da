// The cloud-storage client's action list: posting, the engine-side reply events, the dispatch on
// the task manager's thread (every 100 ms, and at once when a reply ends) and the reply handler of
// each kind.
//
// One lock covers list membership and the fields the reply events write. An action is listed
// before its post, so no reply can come for an unlisted one; it leaves the list under the lock and
// its request is closed with the lock released (the close waits for the engine), so no event
// can touch it once it is freed.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_errcode.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/cloud/kestor_interface.h"
#include "taskman/cloud/kestor_protocol.h"
#include "taskman/cloud/kestor_upload_task.h"
#include "taskman/tree/tree_manager.h"

namespace {

// The mutex is not recursive. Code that holds it must not call functions that lock it themselves,
// such as ks_find_action, ks_remove_action_from_list or _unlist_and_close.
std::mutex g_lock;
LIST g_actions;
// _reply_event reads this flag instead of initialising the list: with no list set up, no action
// can be waiting for the event.
bool g_list_ready = false;
// Written on the task manager's thread; read by tests from others.
std::atomic<uint32> g_timer{0};
// Numbers the temporary files of list replies, so that two listings under way at once do not write
// into the same file.
uint32 g_reply_seq = 0;
// The engine's events name an action by its serial: an address may come back for a newer one.
std::atomic<uint32> g_serial{0};

void _ensure_list(void) {
  if (g_list_ready) return;
  list_init(&g_actions);
  g_list_ready = true;
}

// Needs g_lock. A serial whose action has already left the list gives null, which is how a late
// event is turned away.
KS_ACTION *_find_serial_locked(uint32 serial) {
  for (LIST_NODE *it = LIST_BEGIN(g_actions); it != LIST_END(g_actions); it = LIST_NEXT(it)) {
    KS_ACTION *action = static_cast<KS_ACTION *>(LIST_VALUE(it));
    if (action->serial == serial) return action;
  }
  return nullptr;
}

// Needs g_lock. The nodes are compared by address and the argument is not dereferenced, so the
// question may be asked about an action that has already been freed.
LIST_NODE *_find_locked(const KS_ACTION *action) {
  for (LIST_NODE *it = LIST_BEGIN(g_actions); it != LIST_END(g_actions); it = LIST_NEXT(it)) {
    if (LIST_VALUE(it) == action) return it;
  }
  return nullptr;
}

// For these kinds the reply goes to disk as it arrives, counted by reply_offset. Other kinds
// gather it in action->reply, counted by reply_len.
BOOL _to_file(const KS_ACTION *action) { return action->kind == KS_FILE_LIST || action->kind == KS_THUMBNAIL; }

const char *_reply_file(const KS_ACTION *action) {
  return action->kind == KS_FILE_LIST ? action->list.reply_path : action->local_path;
}

// Setting the descriptor back to -1 makes a second call harmless. _finished, _unlist_and_close and
// ks_free_action may each come here for the same action.
void _close_reply_file(KS_ACTION *action) {
  if (action->reply_fd < 0) return;
  sd_close_ex(action->reply_fd);
  action->reply_fd = -1;
}

uint32 _timeout_of(int32 kind) {
  if (kind == KS_LOGOUT) return KS_LOGOUT_TIMEOUT_S;
  return kind == KS_FILE_LIST ? KS_LIST_TIMEOUT_S : KS_TIMEOUT_S;
}

// --- reply events (engine thread, lock held) ---

int32 _fail_locked(KS_ACTION *action, int32 error) {
  // The first error sticks. A local failure such as a full buffer is therefore not replaced by the
  // result the engine reports afterwards in _finished. The -1 goes back to the engine as the
  // event's answer.
  if (action->error == SUCCESS) action->error = error;
  return -1;
}

int32 _buffer_wanted(KS_ACTION *action, MINI_HTTP_CALLBACK_PARAM *param) {
  // The whole buffer can be lent again each time, because _data_to_file has written the previous
  // piece out before the event returns.
  if (_to_file(action)) {
    *param->_recv_buffer = action->reply;
    *param->_recv_buffer_len = KS_REPLY_BUFFER_SIZE;
    return SUCCESS;
  }
  // Only the unfilled rest goes out; a full buffer fails the action.
  if (action->reply_len >= KS_REPLY_BUFFER_SIZE) return _fail_locked(action, KS_ERR_GUNZIP);
  *param->_recv_buffer = action->reply + action->reply_len;
  *param->_recv_buffer_len = KS_REPLY_BUFFER_SIZE - action->reply_len;
  return SUCCESS;
}

int32 _data_to_file(KS_ACTION *action, const char *data, uint32 len) {
  // The cap is tested before the write, so a refused piece leaves the file as it was. What was
  // written earlier stays on disk until the reply handler or a cancel deletes it.
  if (action->reply_offset + len > KS_LIST_REPLY_CAP) return _fail_locked(action, KS_ERR_GUNZIP);
  // The file is opened at the first piece of data, not when the action starts. Deleting a file of
  // the same name first keeps old content from mixing with the new.
  if (action->reply_fd < 0) {
    sd_delete_file(_reply_file(action));
    int32 fd = -1;
    int32 ret = sd_open_ex(_reply_file(action), O_FS_CREATE, &fd);
    if (ret != SUCCESS) return _fail_locked(action, ret);
    action->reply_fd = fd;
  }
  uint32 written = 0;
  int32 ret = sd_pwrite(action->reply_fd, data, len, action->reply_offset, &written);
  // A short write counts as a failure. Otherwise reply_offset would move past bytes that are not
  // in the file.
  if (ret == SUCCESS && written != len) ret = -1;
  if (ret != SUCCESS) return _fail_locked(action, ret);
  action->reply_offset += len;
  return SUCCESS;
}

int32 _data(KS_ACTION *action, const char *data, uint32 len) {
  if (len == 0 || data == nullptr) return SUCCESS;
  if (_to_file(action)) return _data_to_file(action, data, len);
  const char *end = action->reply + KS_REPLY_BUFFER_SIZE;
  // Nothing is copied here: the engine has to have received straight into the space _buffer_wanted
  // lent it, right behind the bytes already counted. Data at another address would leave a gap or
  // an overlap, so it fails the action.
  if (data != action->reply + action->reply_len || data >= end) return _fail_locked(action, KS_ERR_GUNZIP);
  uint32 room = uint32(end - data);
  // Clamped so that reply_len cannot pass the buffer's end: with 100 bytes of room and a len of
  // 150 it grows by 100.
  action->reply_len += len < room ? len : room;
  return SUCCESS;
}

// Closes the file before the state changes, so the handler on the task manager's thread can open a
// complete file. The new state is what _dispatch_one waits for, and it also makes _reply_event
// refuse further events for this action.
int32 _finished(KS_ACTION *action, int32 result) {
  if (action->error == SUCCESS) action->error = result;
  _close_reply_file(action);
  action->state = action->error != SUCCESS ? KS_ACTION_FAILED : KS_ACTION_FINISHED;
  return SUCCESS;
}

// --- dispatch ---

void _stop_timer_when_idle(void) {
  bool empty;
  {
    // The lock covers just the count; it is released before the timer is cancelled.
    std::lock_guard<std::mutex> guard(g_lock);
    empty = list_size(&g_actions) == 0;
  }
  uint32 timer = g_timer;
  if (!empty || timer == 0) return;
  // Cleared before the cancel, so that a cancellation message for this timer no longer matches
  // g_timer in _dispatch_timeout and cannot wipe the id of a newer timer.
  g_timer = 0;
  em_cancel_timer(timer);
}

// Takes the action off the list and closes its request; it is the caller's to free.
void _unlist_and_close(KS_ACTION *action) {
  uint32 request = 0;
  BOOL has_request = FALSE;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    LIST_NODE *node = _find_locked(action);
    if (node != nullptr) list_erase(&g_actions, node);
    request = action->request_id;
    // For downloads and uploads request_id holds a task id, not an HTTP request, so it must not
    // reach iec_http_close. Zero means that no request was recorded.
    has_request = action->kind != KS_DOWNLOAD && action->kind != KS_UPLOAD && action->request_id != 0;
  }
  if (has_request) iec_http_close(request);
  // The file is closed after the request, when no further data event can open or write it.
  _close_reply_file(action);
}

void _update_download_action(KS_ACTION *action);
void _update_upload_action(KS_ACTION *action);

void _dispatch_one(KS_ACTION *action) {
  int32 state;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // An earlier handler in the same tick may have cancelled and freed this action: a failed
    // account reply, for one, calls ks_logout, which clears the list. The action is therefore
    // looked up by address before any of its fields is read.
    if (_find_locked(action) == nullptr) return;
    state = action->state;
  }
  // Transfers are polled on each tick whatever their state field says, since their progress is
  // held by the task behind them. The other kinds wait until _finished has set an end state.
  if (action->kind == KS_DOWNLOAD) return _update_download_action(action);
  if (action->kind == KS_UPLOAD) return _update_upload_action(action);
  if (state == KS_ACTION_FINISHED || state == KS_ACTION_FAILED) ks_action_finished(action);
}

int32 _dispatch_timeout(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  if (errcode == MSG_CANCELLED) {
    if (msgid == g_timer) g_timer = 0;
    return SUCCESS;
  }
  // A message from a timer that has since been replaced or stopped is dropped.
  if (msgid != g_timer) return SUCCESS;
  return ks_dispatch_tick();
}

}  // namespace

// Handlers take g_lock themselves and may add or remove actions, so they run over a snapshot with
// the lock released. An action started by a handler is first looked at in the next tick. The idle
// check comes last, so a tick that empties the list also stops the timer.
int32 ks_dispatch_tick(void) {
  ks_up_task_dispatcher();
  std::vector<KS_ACTION *> snapshot;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (LIST_NODE *it = LIST_BEGIN(g_actions); it != LIST_END(g_actions); it = LIST_NEXT(it)) {
      snapshot.push_back(static_cast<KS_ACTION *>(LIST_VALUE(it)));
    }
  }
  for (KS_ACTION *action : snapshot) _dispatch_one(action);
  _stop_timer_when_idle();
  return SUCCESS;
}

namespace {

// --- reply handlers ---

template <class Fn>
Fn _callback_of(const KS_ACTION *action) {
  // The callback is stored as a plain pointer, so its type is known from the action's kind alone.
  // Fn must be the type it was stored from, or the call passes the wrong arguments.
  return reinterpret_cast<Fn>(action->callback);
}

void _tell_file(KS_ACTION *action, int32 result, const char *local_path) {
  auto cb = _callback_of<KS_FILE_CALLBACK>(action);
  if (cb != nullptr) cb(action->user_data, result, local_path, action->remote_path);
}

void _tell_result(KS_ACTION *action, int32 result) {
  auto cb = _callback_of<KS_RESULT_CALLBACK>(action);
  if (cb != nullptr) cb(action->user_data, result, action->user_data);
}

void _tell_account(KS_ACTION *action, int32 result) {
  auto cb = _callback_of<KS_ACCOUNT_CALLBACK>(action);
  const KS_ACCOUNT_INFO *a = &action->account;
  if (cb != nullptr) cb(action->user_data, result, a->total_kb, a->used_kb, a->cookie, a->ref_page);
}

// The transfer's error, else the reader's.
int32 _read_reply(KS_ACTION *action, int32 (*reader)(char *, uint32, KS_ACTION *)) {
  if (action->error != SUCCESS) return action->error;
  return reader(action->reply, action->reply_len, action);
}

// Both codes are taken to mean that the path no longer exists on the server, so the callers also
// drop it from the local tree.
BOOL _gone_status(int32 status) { return status == 102 || status == 404; }

void _delete_path_node(KS_ACTION *action, int32 is_dir) {
  uint32 node = 0;
  // With no tree open, or a path the tree does not know, there is nothing to do.
  if (ks_get_tree() != 0 && ks_get_tree_node_id(action->remote_path, is_dir, &node) == SUCCESS) {
    ks_delete_node(node, is_dir);
  }
}

void _list_entries(KS_ACTION *action, KS_LISTING *listing) {
  const KS_LIST_INFO *l = &action->list;
  // The server may send more entries than were asked for: with count 50 and max_count 20, 20 items
  // are handed on, while total keeps the value from the reply.
  int32 count = l->count < l->max_count ? l->count : l->max_count;
  listing->total = l->total;
  if (count <= 0 || sd_calloc(uint32(count) * uint32(sizeof(KS_LIST_ITEM)), reinterpret_cast<void **>(&listing->items)) != SUCCESS) {
    return;
  }
  // Set after the allocation has succeeded, so count and items agree even when the function
  // returns early.
  listing->count = count;
  for (int32 i = 0; i < count; ++i) {
    const KS_NODE_RECORD *r = &l->nodes[i];
    KS_LIST_ITEM *item = &listing->items[i];
    // Copies the part that both record types share; ks_finish_list_item then fills in the rest
    // from the folder path and the url.
    static_cast<KS_NODE_FACTS &>(*item) = *r;
    ks_finish_list_item(action->remote_path, r->url, item);
  }
}

void ks_get_file_list_resp(KS_ACTION *action) {
  KS_LISTING listing{};
  listing.user_data = action->user_data;
  int32 result = action->error;
  // The whole reply is in the file by now: _finished closed it before the action was dispatched.
  if (result == SUCCESS) result = ks_parse_resp_list_xml_file(action->list.reply_path, action);
  uint32 dir = 0;
  BOOL has_dir = ks_get_tree() != 0 && ks_get_tree_node_id(action->remote_path, 1, &dir) == SUCCESS;
  // A 304 carries no body, so the parser's verdict is overwritten and the listing comes from the
  // local tree. Without the folder in the tree there is nothing to show, and the result is
  // TRM_ERR_NOT_FOUND.
  if (action->status == 304) {
    result = has_dir ? ks_get_file_list_in_tree(action->remote_path, dir, action->list.start, action->list.max_count,
                                                action->list.sort_type, action->list.reverse, &listing)
                     : TRM_ERR_NOT_FOUND;
  } else if (_gone_status(action->status)) {
    // The tree's root is kept even when the server reports it gone.
    if (has_dir && dir != ks_get_tree()) ks_delete_node(dir, 1);
    result = 404;
  } else if (result == SUCCESS && action->status == 200) {
    _list_entries(action, &listing);
    if (has_dir) {
      action->node = dir;
      ks_set_file_list_resp_to_tree(action);
    }
  }
  listing.result = result;
  auto cb = _callback_of<KS_LIST_CALLBACK>(action);
  // The listing is freed right after the call, so a callback must copy whatever it wants to keep.
  if (cb != nullptr) cb(&listing);
  ks_free_listing(&listing);
  sd_delete_file(action->list.reply_path);
  ks_free_action(action);
}

// Add, delete, copy, move and make-directory replies.
void ks_commit_resp(KS_ACTION *action, int32 (*reader)(char *, uint32, KS_ACTION *)) {
  int32 result = _read_reply(action, reader);
  int32 status = action->status;
  // The tree is changed after the server has confirmed the operation. For add, make-directory,
  // copy and move, the outcome of the tree update becomes the result the caller gets.
  if (result == SUCCESS && ks_get_tree() != 0) {
    uint32 node = 0;
    switch (action->kind) {
      case KS_ADD_FILE:
      case KS_MAKE_DIR: result = ks_add_node_to_tree(action); break;
      case KS_DELETE:
        if (ks_get_tree_node_id(action->remote_path, action->is_dir, &node) == SUCCESS) ks_delete_node(node, action->is_dir);
        break;
      case KS_COPY: result = ks_copy_node_in_tree(action); break;
      case KS_MOVE: result = ks_move_node_in_tree(action); break;
      default: break;
    }
  } else if (_gone_status(status) && action->kind != KS_ADD_FILE && action->kind != KS_MAKE_DIR) {
    // The server no longer has the path, so the tree drops it too. Add and make-directory are
    // excluded above, because their path is the one being created.
    _delete_path_node(action, action->is_dir);
    // Deleting something that is already gone has reached its goal and counts as success. A copy
    // or move has lost its source and reports 404.
    result = action->kind == KS_DELETE ? SUCCESS : 404;
  }
  // An added file is answered through KS_FILE_CALLBACK and the other kinds through
  // KS_RESULT_CALLBACK. A new kind sent through here must store the matching type.
  if (action->kind == KS_ADD_FILE) {
    _tell_file(action, result, action->local_path);
  } else {
    _tell_result(action, result);
  }
  ks_free_action(action);
}

void ks_login_resp(KS_ACTION *action) {
  int32 result = _read_reply(action, ks_parse_resp_login_xml);
  if (result == SUCCESS) {
    uint32 now = 0;
    sd_time(&now);
    // The session is stored before ks_account is called, because that call builds its request from
    // the same base data.
    ks_set_session_id(action->session_id);
    ks_set_login_time_stamp(int32(now));
    ks_set_ks_state(KS_LOGGED_IN);
    // On success the caller is not told yet: the account action carries the callback on, and
    // ks_account_resp answers it. The caller hears from this handler when the login or the start
    // of that action fails.
    result = ks_account(action->user_data, _callback_of<KS_ACCOUNT_CALLBACK>(action), action->account.open_tree);
    // ks_logout accepts this because the state was set to KS_LOGGED_IN above. It clears the action
    // list, but this action has already left the list and stays valid until it is freed below.
    if (result != SUCCESS) ks_logout();
  } else {
    ks_set_ks_state(KS_LOGGED_OUT);
  }
  if (result != SUCCESS) _tell_account(action, result);
  ks_free_action(action);
}

void ks_logout_resp(KS_ACTION *action) {
  // The transfer's error is not looked at: the client forgets its login whatever the server
  // answered. Emptying the jump key also takes it out of the Cookie line of actions created later.
  ks_set_ks_state(KS_LOGGED_OUT);
  ks_set_user_id(0);
  ks_set_jump_key("");
  ks_set_session_id("");
  ks_set_login_time_stamp(0);
  ks_free_action(action);
}

void ks_account_resp(KS_ACTION *action) {
  int32 result = _read_reply(action, ks_parse_resp_account_xml);
  if (result == SUCCESS) {
    ks_set_cookie(action->account.cookie);
    ks_set_user_space(action->account.total_kb, action->account.used_kb);
    ks_set_ref_page(action->account.ref_page);
    // A tree that cannot be opened turns the account reply into a failure, which leads to the
    // logout below.
    if (action->account.open_tree) result = ks_open_tree(ks_get_base()->user_id);
  }
  // When the tree was to be opened as part of this request, a failure ends the login. A plain
  // account query, with open_tree 0, leaves the login alone.
  if (result != SUCCESS && action->account.open_tree) ks_logout();
  _tell_account(action, result);
  ks_free_action(action);
}

void ks_query_resp(KS_ACTION *action) {
  uint32 node = 0;
  BOOL has_node = ks_get_tree() != 0 && ks_get_tree_node_id(action->remote_path, 0, &node) == SUCCESS;
  int32 result = action->error;
  if (result == SUCCESS && ks_parse_resp_query_xml(action->reply, action->reply_len, action) != SUCCESS) {
    result = SUCCESS;  // an unreadable reply says nothing of the upload
  } else if (result == SUCCESS) {
    switch (action->status) {
      case 0:
      case 1:
      case 2:
      case 6:
        // These statuses lead to another query with the same arguments. The new action has its own
        // copies of the paths and takes the callback over, so this one is freed without telling
        // anyone. If the path has left the tree or the query cannot start, the caller is told now.
        if (has_node && ks_query(action->remote_path, action->local_path, action->transaction_id, action->user_data,
                                 _callback_of<KS_FILE_CALLBACK>(action)) == SUCCESS) {
          ks_free_action(action);
          return;
        }
        break;
      case 4:
        if (has_node) ks_set_node_upload_info(action);
        break;
      default: result = action->status; break;
    }
  }
  _tell_file(action, result, action->local_path);
  ks_free_action(action);
}

void ks_thumbnail_resp(KS_ACTION *action) {
  // A transfer error comes first, then any status other than 200: a clean transfer with status 404
  // gives the result 404.
  int32 result = action->error != SUCCESS ? action->error : action->status == 200 ? SUCCESS : action->status;
  // Whatever was written may be partial or an error page, so it must not stay under the
  // thumbnail's name.
  if (result != SUCCESS) sd_delete_file(action->local_path);
  _tell_file(action, result, action->local_path);
  ks_free_action(action);
}

void ks_playvod_resp(KS_ACTION *action) {
  int32 result = _read_reply(action, ks_parse_resp_playvod_xml);
  auto cb = _callback_of<KS_VOD_CALLBACK>(action);
  const KS_VOD_INFO *v = &action->vod;
  if (cb != nullptr) {
    cb(action->user_data, result, v->vod_url, v->video_time, v->remain_time, v->trans_state, v->bit_rate, v->frame_rate);
  }
  ks_free_action(action);
}

// --- downloads and uploads ---

void _update_download_action(KS_ACTION *action) {
  EC_TASK_INFO info{};
  // An unreadable task is left as it is and asked again in the next tick.
  if (iec_get_task_info(action->request_id, &info) != SUCCESS) return;
  uint32 state = info._words[EC_INFO_STATE];
  KS_PROGRESS *p = &action->progress;
  if (state == EC_TASK_RUNNING || state == EC_TASK_SUCCESS) {
    p->total_size = ec_info_u64(&info, EC_INFO_FILE_SIZE);
    p->done_size = ec_info_u64(&info, EC_INFO_DOWNLOADED);
    p->speed = int32(info._words[EC_INFO_SPEED]);
    // Counted in hundredths of a percent and rounded down: 512 of 2048 bytes gives 2500. The value
    // 10000 is thus not reached while bytes are missing, which ks_stop_download_file relies on.
    if (p->total_size != 0) p->percent = int32(p->done_size * 10000 / p->total_size);
  }
  if (state == EC_TASK_SUCCESS) {
    // This call reports the result and frees the action, so the action must not be touched
    // afterwards.
    ks_stop_download_file(action);
  } else if (state == EC_TASK_FAILED) {
    ks_delete_task_tmp_file(action);
    // Kept in the action because ks_stop_download_file takes the failure it reports from there.
    action->error = int32(info._words[EC_INFO_FAILURE_CODE]);
    ks_stop_download_file(action);
  }
}

void _update_upload_action(KS_ACTION *action) {
  KS_UPLOAD_TASK task;
  if (ks_get_upload_task_info(action->request_id, &task) != SUCCESS) {
    // The stop repeats the lookup and reports its error to the caller.
    ks_stop_upload_file(action);
    return;
  }
  KS_PROGRESS *p = &action->progress;
  p->total_size = task.total_size;
  p->done_size = task.uploaded_size;
  p->speed = task.speed;
  // Same scale as for downloads: 300 of 400 bytes gives 7500. A total of zero gives 0 instead of a
  // division by zero.
  p->percent = task.total_size != 0 ? int32(task.uploaded_size * 10000 / task.total_size) : 0;
  if (task.state == KS_UPLOAD_FAILED) action->error = task.error != SUCCESS ? task.error : -1;
  if (task.state != KS_UPLOAD_RUNNING) ks_stop_upload_file(action);
}

// Splits a path into its folder (with the trailing '/') and name.
void _split(const char *path, char *folder, uint32 folder_size, const char **name) {
  // "/a/b/c.txt" gives the folder "/a/b/" and the name "c.txt"; a path without a slash gives an
  // empty folder and itself as the name. The name points into path, which must outlive it.
  const char *slash = strrchr(path, '/');
  uint32 n = slash != nullptr ? uint32(slash - path + 1) : 0;
  if (n >= folder_size) n = folder_size - 1;
  memcpy(folder, path, n);
  folder[n] = '\0';
  *name = slash != nullptr ? slash + 1 : path;
}

// --- clearing ---

void _cancel(KS_ACTION *action) {
  // No branch calls the action's callback, and each one unlists and frees the action, so the
  // pointer is dead on return.
  switch (action->kind) {
    case KS_FILE_LIST: ks_cancel_get_file_list(action); break;
    case KS_THUMBNAIL: ks_cancel_get_file_thumbnail(action); break;
    case KS_DOWNLOAD:
      _unlist_and_close(action);
      // The task is stopped and deleted before its files, so they are not removed from under a
      // running download.
      iec_stop_task(action->request_id);
      iec_delete_task(action->request_id);
      ks_delete_task_tmp_file(action);
      ks_free_action(action);
      break;
    case KS_UPLOAD:
      _unlist_and_close(action);
      ks_destroy_upload_task(action->request_id);
      ks_free_action(action);
      break;
    default:
      _unlist_and_close(action);
      ks_free_action(action);
      break;
  }
}

}  // namespace

int32 ks_new_action(int32 kind, KS_ACTION **out) {
  KS_ACTION *action = nullptr;
  SD_CHECK(sd_calloc(sizeof *action, reinterpret_cast<void **>(&action)));
  action->kind = kind;
  // The counter is raised before use, so the first action gets serial 1.
  action->serial = ++g_serial;
  action->gzip = 1;
  action->encrypt = 1;
  // The allocation zeroes the fields, and 0 would pass for an open descriptor, so "no file" has to
  // be set explicitly.
  action->reply_fd = -1;
  action->list.claimed = -1;
  // The Cookie line is fixed here from the current jump key. A key changed later does not affect
  // this action.
  ks_get_aes_key(action->cookie, sizeof action->cookie);
  *out = action;
  return SUCCESS;
}

// A listed action must be taken off the list first, or the list and the engine's events would
// still reach freed memory. Null is accepted.
void ks_free_action(KS_ACTION *action) {
  if (action == nullptr) return;
  _close_reply_file(action);
  ks_free_list_nodes(action);
  sd_free(action);
}

int32 ks_add_action_to_list(KS_ACTION *action) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    _ensure_list();
    // On failure the action stays with the caller, who has to free it.
    SD_CHECK(list_push(&g_actions, action));
  }
  if (g_timer != 0) return SUCCESS;
  uint32 timer = 0;
  int32 ret = em_start_timer(_dispatch_timeout, -1, KS_DISPATCH_MS, 0, nullptr, &timer);
  if (ret == SUCCESS) {
    g_timer = timer;
    return SUCCESS;
  }
  // Without a timer nothing would regularly dispatch the action, so it is taken off again and the
  // caller keeps it, as when the push fails.
  ks_remove_action_from_list(action);
  return ret;
}

int32 ks_remove_action_from_list(KS_ACTION *action) {
  std::lock_guard<std::mutex> guard(g_lock);
  _ensure_list();
  LIST_NODE *node = _find_locked(action);
  if (node == nullptr) return KS_ERR_NO_ACTION;
  return list_erase(&g_actions, node);
}

int32 ks_post_req(KS_ACTION *action, uint32 *request_id) {
  char url[KS_PATH_SIZE];
  snprintf(url, sizeof url, "http://%s:%u/wireless_interface", ks_get_host(), ks_get_port());
  MINI_HTTP_REQUEST r;
  memset(&r, 0, sizeof r);
  r._url = url;
  r._url_len = uint32(strlen(url));
  if (action->encrypt == 1) {
    r._extra_header = action->cookie;
    r._extra_header_len = uint32(strlen(action->cookie));
  }
  r._content_len = action->request_len;
  r._post_data = action->request;
  r._post_data_len = action->request_len;
  r._send_gzip = uint32(action->gzip);
  r._accept_gzip = uint32(action->gzip);
  // The engine receives into the action's own memory. That is why the request has to be closed
  // before the action is freed.
  r._recv_buffer = action->reply;
  r._recv_buffer_len = KS_REPLY_BUFFER_SIZE;
  r._callback = ks_mini_http_post_callback;
  r._user_data = reinterpret_cast<void *>(uintptr_t(action->serial));
  r._timeout = _timeout_of(action->kind);
  r._priority = -1;
  return iec_http_post(&r, request_id);
}

// Takes the action over: on success it belongs to the list, and on any failure it has been freed
// here. The caller must not use the pointer again in the second case.
int32 ks_start_action(KS_ACTION *action) {
  if (action->kind == KS_FILE_LIST && action->list.reply_path[0] == '\0') {
    char folder[SD_MAX_PATH];
    int32 ret = ks_list_temp_path(folder, sizeof folder);  // makes the folder
    if (ret == SUCCESS) {
      snprintf(action->list.reply_path, sizeof action->list.reply_path, "%s/kestor_list_xml_file/kestor_list_%u.xml",
               em_get_system_path(), ++g_reply_seq);
    } else {
      ks_free_action(action);
      return ret;
    }
  }
  // Set before the action is listed and posted, because _reply_event refuses events in any other
  // state and the first may come before ks_post_req returns.
  action->state = KS_ACTION_SENT;
  int32 ret = ks_add_action_to_list(action);
  if (ret != SUCCESS) {
    ks_free_action(action);
    return ret;
  }
  uint32 id = 0;
  ret = ks_post_req(action, &id);
  if (ret != SUCCESS) {
    // The post failed and gave no request to close, so unlisting is enough.
    ks_remove_action_from_list(action);
    ks_free_action(action);
    _stop_timer_when_idle();
    return ret;
  }
  // Events that came before this point found the action by its serial and did not need the request
  // id.
  std::lock_guard<std::mutex> guard(g_lock);
  action->request_id = id;
  return SUCCESS;
}

namespace {

void _woken_dispatch(void) { ks_dispatch_tick(); }
EM_WAKER g_dispatch_waker{_woken_dispatch, FALSE, nullptr};

int32 _reply_event(MINI_HTTP_CALLBACK_PARAM *param);

}  // namespace

int32 ks_mini_http_post_callback(MINI_HTTP_CALLBACK_PARAM *param) {
  const int32 ret = _reply_event(param);
  // The wake comes after _reply_event has released g_lock. Just the end of a reply wakes the
  // dispatcher; headers and data wait for nothing.
  if (param->_type == MINI_HTTP_EVENT_FINISHED && ret == SUCCESS) em_wake(&g_dispatch_waker);
  return ret;
}

namespace {

int32 _reply_event(MINI_HTTP_CALLBACK_PARAM *param) {
  std::lock_guard<std::mutex> guard(g_lock);
  KS_ACTION *action = g_list_ready ? _find_serial_locked(uint32(uintptr_t(param->_user_data))) : nullptr;
  // Besides unknown serials this refuses actions that have already ended, so a late event cannot
  // alter fields that the reply handler is reading.
  if (action == nullptr || action->state != KS_ACTION_SENT) return -1;
  switch (param->_type) {
    case MINI_HTTP_EVENT_HEADER:
      if (param->_header != nullptr) action->status = int32(param->_header->_status_code);
      return SUCCESS;
    case MINI_HTTP_EVENT_BUFFER_WANTED: return _buffer_wanted(action, param);
    case MINI_HTTP_EVENT_DATA:
      return _data(action, static_cast<const char *>(param->_recved_data), uint32(param->_recved_data_len));
    case MINI_HTTP_EVENT_FINISHED: return _finished(action, int32(param->_result));
    default: return SUCCESS;
  }
}

}  // namespace

int32 ks_action_finished(KS_ACTION *action) {
  // Done before any handler runs: the handlers read the action without the lock, free it, and may
  // start other actions or clear the list.
  _unlist_and_close(action);
  switch (action->kind) {
    case KS_FILE_LIST: ks_get_file_list_resp(action); break;
    case KS_ADD_FILE: ks_commit_resp(action, ks_parse_resp_add_xml); break;
    case KS_DELETE: ks_commit_resp(action, ks_parse_resp_remove_xml); break;
    case KS_COPY: ks_commit_resp(action, ks_parse_resp_copy_xml); break;
    case KS_MOVE: ks_commit_resp(action, ks_parse_resp_move_xml); break;
    case KS_MAKE_DIR: ks_commit_resp(action, ks_parse_resp_makedir_xml); break;
    case KS_LOGIN: ks_login_resp(action); break;
    case KS_LOGOUT: ks_logout_resp(action); break;
    case KS_ACCOUNT: ks_account_resp(action); break;
    case KS_UPLOAD_QUERY: ks_query_resp(action); break;
    case KS_STAT:
      // The outcome is dropped, as no callback is told about this kind.
      _read_reply(action, ks_parse_resp_stat_xml);
      ks_free_action(action);
      break;
    case KS_THUMBNAIL: ks_thumbnail_resp(action); break;
    case KS_PLAY_VOD: ks_playvod_resp(action); break;
    default: ks_free_action(action); break;
  }
  return SUCCESS;
}

uint32 ks_action_count(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  _ensure_list();
  return list_size(&g_actions);
}

int32 ks_dispatch_running(void) { return g_timer != 0 ? 1 : 0; }

// The kind is part of the search because HTTP requests, downloads and uploads get their ids from
// different calls. The lock is released on return, so the pointer holds until the action is
// finished or cancelled.
KS_ACTION *ks_find_action(int32 kind, uint32 request_id) {
  std::lock_guard<std::mutex> guard(g_lock);
  _ensure_list();
  for (LIST_NODE *it = LIST_BEGIN(g_actions); it != LIST_END(g_actions); it = LIST_NEXT(it)) {
    KS_ACTION *action = static_cast<KS_ACTION *>(LIST_VALUE(it));
    if (action->kind == kind && action->request_id == request_id) return action;
  }
  return nullptr;
}

int32 ks_get_action_by_remote_path(const char *path, int32 *kind, int32 *state) {
  std::lock_guard<std::mutex> guard(g_lock);
  _ensure_list();
  for (LIST_NODE *it = LIST_BEGIN(g_actions); it != LIST_END(g_actions); it = LIST_NEXT(it)) {
    const KS_ACTION *action = static_cast<const KS_ACTION *>(LIST_VALUE(it));
    // The first match in list order wins when several actions share a path. With no match, kind
    // and state are left unset.
    if (strcmp(action->remote_path, path) != 0) continue;
    *kind = action->kind;
    *state = action->state;
    return SUCCESS;
  }
  return KS_ERR_NO_ACTION;
}

// Every action leaves without a word to its caller; the timer stops.
int32 ks_clear_actions(void) {
  // Takes the head afresh each round, because _cancel needs the lock itself and frees the action.
  // As each round removes one entry, the loop ends with an empty list.
  for (;;) {
    KS_ACTION *action = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      _ensure_list();
      if (list_size(&g_actions) > 0) action = static_cast<KS_ACTION *>(LIST_VALUE(LIST_BEGIN(g_actions)));
    }
    if (action == nullptr) break;
    _cancel(action);
  }
  uint32 timer = g_timer;
  g_timer = 0;
  if (timer != 0) em_cancel_timer(timer);
  return SUCCESS;
}

int32 ks_cancel_get_file_list(KS_ACTION *action) {
  // Closing the request first means no data event can create the file again after it is deleted.
  _unlist_and_close(action);
  sd_delete_file(action->list.reply_path);
  ks_free_action(action);
  return SUCCESS;
}

int32 ks_cancel_get_file_thumbnail(KS_ACTION *action) {
  _unlist_and_close(action);
  sd_delete_file(action->local_path);
  ks_free_action(action);
  return SUCCESS;
}

int32 ks_delete_task_tmp_file(KS_ACTION *action) {
  char folder[KS_PATH_SIZE];
  const char *name = nullptr;
  // For "/d/a.mp4" this deletes that file and then calls iec_remove_tmp_file with "/d/" and
  // "a.mp4". The return value is that of the second step.
  _split(action->local_path, folder, sizeof folder, &name);
  sd_delete_file(action->local_path);
  return iec_remove_tmp_file(folder, name);
}

int32 ks_stop_download_file(KS_ACTION *action) {
  EC_TASK_INFO info{};
  // A task that can no longer be read is treated as failed, so its files are deleted and the
  // caller is told.
  uint32 state = iec_get_task_info(action->request_id, &info) == SUCCESS ? info._words[EC_INFO_STATE] : uint32(EC_TASK_FAILED);
  // An unfinished download leaves no files behind; a complete one is recorded in the tree if one
  // is open.
  if (state == EC_TASK_RUNNING || state == EC_TASK_FAILED || state == EC_TASK_STOPPED) {
    ks_delete_task_tmp_file(action);
  } else if ((state == EC_TASK_VOD_DATA_COMPLETE || state == EC_TASK_SUCCESS) && action->progress.percent == 10000 &&
             ks_get_tree() != 0) {
    ks_set_node_download_info(action);
  }
  iec_stop_task(action->request_id);
  iec_delete_task(action->request_id);
  _unlist_and_close(action);
  // Stopping a running or already stopped download is silent. A failed one reports the stored
  // error, or -1 when none was stored, so a failure is not passed on as SUCCESS.
  if (state == EC_TASK_VOD_DATA_COMPLETE || state == EC_TASK_SUCCESS || state == EC_TASK_FAILED) {
    int32 result = state == EC_TASK_FAILED ? (action->error != SUCCESS ? action->error : -1) : SUCCESS;
    _tell_file(action, result, action->local_path);
  }
  ks_free_action(action);
  return SUCCESS;
}

int32 ks_stop_upload_file(KS_ACTION *action) {
  KS_UPLOAD_TASK task;
  int32 info = ks_get_upload_task_info(action->request_id, &task);
  int32 result = SUCCESS;
  BOOL tell = FALSE;
  if (info != SUCCESS) {
    result = info;
    tell = TRUE;
  } else if (task.state == KS_UPLOAD_DONE) {
    uint32 node = 0;
    BOOL has_node = ks_get_tree() != 0 && ks_get_tree_node_id(action->remote_path, 0, &node) == SUCCESS;
    // If the tree has the file, a query follows the upload and takes the callback over. The caller
    // is told here when there is no node or the query could not start; otherwise ks_query_resp
    // answers. An upload stopped while still running ends silently.
    result = has_node ? ks_query(action->remote_path, action->local_path, action->transaction_id, action->user_data,
                                 _callback_of<KS_FILE_CALLBACK>(action))
                      : SUCCESS;
    tell = !has_node || result != SUCCESS;
  } else if (task.state == KS_UPLOAD_FAILED) {
    // A failed upload is reported: its caller would otherwise wait for it for ever.
    result = action->error != SUCCESS ? action->error : -1;
    tell = TRUE;
  }
  // Destroyed after its state has been read above, and before the callback runs.
  ks_destroy_upload_task(action->request_id);
  _unlist_and_close(action);
  if (tell) _tell_file(action, result, action->local_path);
  ks_free_action(action);
  return SUCCESS;
}
