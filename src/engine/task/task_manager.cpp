// The engine task manager. Everything here runs on the engine thread except tm_post_function and
// tm_get_task_info (callers' threads) and the release after the loop died (the caller of ec_uninit).
#include "engine/task/task_manager.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/dispatch/download_limit.h"
#include "engine/engine_modules.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/files/settings.h"
#include "platform/loop/sevent.h"

namespace {

// Runs the engine's task list and turns each caller's request into work on the engine thread. A
// caller posts a handler with a call block through tm_post_function and sleeps until
// ec_call_answer wakes it; the handler finds its task in g_tm and passes the work on through
// g_engine_links. Running tasks' figures are copied by timer to g_task_board, which other threads
// read under the share board's lock without touching a task. tm_init must come first, and
// tm_uninit refuses while tasks remain. g_tm is null outside that span, so handlers test it before
// use.
TASK_MANAGER *g_tm = nullptr;
// Blocking callers go one at a time. The lock lives as long as the process: a caller may reach it
// while the loop's uninit releases the call event, which it does only with the lock held.
std::mutex g_post_lock;
SEVENT_HANDLE g_call_event;
std::atomic<bool> g_post_ready{false};
// The share board guards this array. A refresh puts the task at list position i into slot i, and
// tasks past EC_TASK_BOARD_SLOTS get none. An id of 0 marks an empty slot, which is why
// create_task never hands out 0.
EC_TASK_INFO g_task_board[EC_TASK_BOARD_SLOTS];
// HTTP requests that hold the downloads paused. http_start raises it and
// tm_resume_global_pipes_after_close_mini_http lowers it; the pipes resume when it falls back to
// 0.
int32 g_pause_count = 0;
// Rows of the module table that are up, set only once all of them started. After a failed
// modules_up it stays 0, since that call has already taken down what it brought up.
uint32 g_modules_up = 0;
tm_clock_fn g_clock = sd_time;

// Also the longest a blocked caller goes on sleeping, give or take scheduling, before it looks
// whether the loop has ended.
enum : uint32 { WAIT_ROUND_MS = 20 };

EC_CALL_BLOCK *as_block(void *block) { return static_cast<EC_CALL_BLOCK *>(block); }
template <typename T>
T *param_of(void *block) {
  return static_cast<T *>(as_block(block)->_param);
}

// The recorded critical error if there is one, so the caller learns why the loop died; -1 when the
// loop is merely not running.
int32 loop_error(void) {
  int32 critical = get_critical_error();
  return critical != SUCCESS ? sd_pass_err(critical) : -1;
}

// Waits for the handler's answer in rounds, so a loop that ends without answering (stopped, or
// dead by an error) releases its caller instead of holding it for ever. A loop asked to stop still
// handles the messages of its last round: the caller leaves only once no handler can run, or the
// handler would answer into a block that is gone.
int32 wait_answer(EC_CALL_BLOCK *block) {
  for (;;) {
    int32 ret = timed_wait_sevent_handle(&block->_event, WAIT_ROUND_MS);
    if (ret == SUCCESS) return block->_result;
    if (ret != ETIMEDOUT) return sd_pass_err(ret);
    if (is_asyn_frame_done_handling()) {
      // The last handler may have answered between the wait and the check.
      if (timed_wait_sevent_handle(&block->_event, 0) == SUCCESS) return block->_result;
      return loop_error();
    }
  }
}

// Goes backwards through the table, so a module is still up while those started after it shut
// down. With count 3 the order is rows 2, 1, 0.
void modules_down(uint32 count) {
  const ENGINE_MODULE *rows = nullptr;
  uint32 total = 0;
  engine_modules_get(&rows, &total);
  for (uint32 i = count; i > 0; --i) rows[i - 1]._uninit();
}

int32 modules_up(void) {
  const ENGINE_MODULE *rows = nullptr;
  uint32 total = 0;
  engine_modules_get(&rows, &total);
  for (uint32 i = 0; i < total; ++i) {
    int32 ret = rows[i]._init();
    if (ret != SUCCESS) {
      // Row i itself failed and is not uninitialised; only rows 0 to i - 1 are.
      modules_down(i);
      return sd_pass_err(ret);
    }
  }
  g_modules_up = total;
  return SUCCESS;
}

// A caller still inside a post leaves first: it gives up once the loop handles nothing more.
void post_tools_down(void) {
  std::lock_guard<std::mutex> guard(g_post_lock);
  // The exchange lets only the first call release the event, so a repeated teardown does nothing.
  if (!g_post_ready.exchange(false)) return;
  uninit_simple_event(&g_call_event);
}

// A missing key is stored with the fallback.
int32 read_setting(const char *name, int32 fallback) {
  // The fallback goes in as the starting value because settings_get_int_item takes it through the
  // same pointer it answers by.
  int32 value = fallback;
  return settings_get_int_item(name, &value) == SUCCESS ? value : fallback;
}

// The source field need not end in a zero: the copy stops at room, at a terminator or at 128
// characters, whichever comes first, and adds its own terminator. A text of 200 characters is
// stored as its first 128.
void store_text(const char *name, const char *text, uint32 room) {
  char copy[129];
  uint32 n = 0;
  while (n < room && n < sizeof(copy) - 1 && text[n] != '\0') ++n;
  memcpy(copy, text, n);
  copy[n] = '\0';
  settings_set_str_item(name, copy);
}

void store_proxy(const EC_PROXY_INFO *proxy) {
  settings_set_int_item("proxy.type", int32(proxy->_proxy_type));
  store_text("proxy.host", proxy->_host, sizeof(proxy->_host));
  settings_set_int_item("proxy.port", int32(proxy->_port));
  store_text("proxy.user", proxy->_user, sizeof(proxy->_user));
  store_text("proxy.password", proxy->_password, sizeof(proxy->_password));
}

// KB/s as the settings keep it; -1 (or any value below 1) for none.
void apply_download_limit(int32 kbps) {
  // The product is taken in 64 bits: 5000000 KB/s gives 5120000000, more than a uint32 holds. The
  // cap stays one below DL_NO_LIMIT so that a huge limit is not taken for no limit; 100 KB/s
  // simply becomes 102400.
  dl_set_limit(kbps <= 0 ? DL_NO_LIMIT : uint32(std::min<uint64>(uint64(kbps) * 1024, DL_NO_LIMIT - 1)));
}

int32 record_up(const EC_PROXY_INFO *proxy) {
  void *block = nullptr;
  int32 ret = sd_calloc(sizeof(TASK_MANAGER), &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  TASK_MANAGER *tm = static_cast<TASK_MANAGER *>(block);
  ret = g_clock(&tm->_create_time);
  if (ret != SUCCESS) {
    sd_free(tm);
    return sd_pass_err(ret);
  }
  int32 limit = read_setting("system.max_tasks", TM_DEFAULT_MAX_TASKS);
  tm->_task_limit = limit > TM_TASK_LIMIT ? TM_TASK_LIMIT : limit;
  // The value is not needed here; the call is made so that a missing key gets stored with its
  // default.
  read_setting("res_query.max_query_shub_retry_count", TM_DEFAULT_SHUB_RETRY);
  apply_download_limit(read_setting("system.download_limit_speed", -1));
  // Without a proxy record the proxy settings already stored are left as they are.
  if (proxy != nullptr) store_proxy(proxy);
  list_init(&tm->_task_list);
  // Set only when nothing further can fail, so an error above leaves g_tm null and tm_init has
  // just the modules and the post tools to undo.
  g_tm = tm;
  init_default_rw_sharebrd(tm);
  return SUCCESS;
}

// Waits out a reader's short copy: the board must not keep what is gone.
void write_board_waiting(void) {
  void *data = nullptr;
  while (begin_write_data(&data) == SHAREBRD_READER_IN) sched_yield();
}

void clear_board(void) {
  write_board_waiting();
  memset(g_task_board, 0, sizeof(g_task_board));
  end_write_data();
}

void record_down(void) {
  // The timer and the posted refresh go before the record is freed, as their handlers read g_tm.
  if (g_tm->_board_timer != 0) cancel_timer(g_tm->_board_timer);
  if (g_tm->_end_refresh != 0) cancel_message_by_msgid(g_tm->_end_refresh);
  list_clear(&g_tm->_task_list);
  clear_board();
  uninit_default_rw_sharebrd();
  sd_free(g_tm);
  g_tm = nullptr;
}

// Walks the ring from the sentinel until it comes round or fn returns false. The next link is read
// after fn has run, so fn may free the task but must not erase its node;
// tm_release_after_loop_death depends on this.
template <typename F>
void for_each_task(F fn) {
  LIST *list = &g_tm->_task_list;
  uint32 index = 0;
  for (LIST_NODE *node = list->_list_nil._nxt_node; node != &list->_list_nil; node = node->_nxt_node) {
    if (!fn(static_cast<P2SP_TASK *>(node->_data), index++)) return;
  }
}

bool is_active(const P2SP_TASK *task) {
  return task->_task_status == EC_TASK_RUNNING || task->_task_status == EC_TASK_VOD_DATA_COMPLETE;
}

// Expects a zeroed slot: when the task has no info record the figures stay 0, while the id, state,
// failure code and file creation status still come from the task's head.
void fill_slot(EC_TASK_INFO *slot, P2SP_TASK *task) {
  slot->_words[EC_INFO_TASK_ID] = task->_task_id;
  const P2SP_TASK_INFO *info = g_engine_links.pt_task_info(task);
  if (info != nullptr) {
    slot->_words[EC_INFO_SPEED] = info->_speed;
    slot->_words[EC_INFO_SERVER_SPEED] = info->_server_speed;
    slot->_words[EC_INFO_PEER_SPEED] = info->_peer_speed;
    slot->_words[EC_INFO_UPLOAD_SPEED] = info->_upload_speed;
    slot->_words[EC_INFO_PERCENT] = info->_percent;
    slot->_words[EC_INFO_WORKING_SERVER_PIPES] = info->_working_server_pipes;
    slot->_words[EC_INFO_CONNECTING_SERVER_PIPES] = info->_connecting_server_pipes;
    slot->_words[EC_INFO_WORKING_PEER_PIPES] = info->_working_peer_pipes;
    slot->_words[EC_INFO_CONNECTING_PEER_PIPES] = info->_connecting_peer_pipes;
    ec_info_set_u64(slot, EC_INFO_FILE_SIZE, info->_file_size);
    slot->_words[EC_INFO_START_TIME] = info->_start_time;
    slot->_words[EC_INFO_LAST_RUNNING_TIME] = info->_last_running_time;
    ec_info_set_u64(slot, EC_INFO_DOWNLOADED, info->_downloaded_bytes);
    ec_info_set_u64(slot, EC_INFO_WRITTEN, info->_written_bytes);
  }
  slot->_words[EC_INFO_STATE] = task->_task_status;
  // A negative code keeps its bit pattern, so -1 is stored as 4294967295 and reads back as -1 once
  // cast to int32.
  slot->_words[EC_INFO_FAILURE_CODE] = uint32(task->_failed_code);
  slot->_words[EC_INFO_FILE_CREATION] = task->_file_create_status;
}

void clear_board_slot(uint32 task_id) {
  write_board_waiting();
  for (EC_TASK_INFO &slot : g_task_board) {
    if (slot._words[EC_INFO_TASK_ID] == task_id) memset(&slot, 0, sizeof(slot));
  }
  end_write_data();
}

void arm_board_timer(void) {
  // One timer serves all tasks. If start_timer fails the id stays 0, and the next task to start
  // tries again.
  if (g_tm->_board_timer != 0) return;
  uint32 id = 0;
  if (start_timer(tm_handle_update_info_timeout, -1, TM_BOARD_PERIOD_MS, 0, nullptr, &id) == SUCCESS) {
    g_tm->_board_timer = id;
  }
}

void cancel_board_timer(void) {
  if (g_tm->_board_timer == 0) return;
  cancel_timer(g_tm->_board_timer);
  // Back to 0 so that arm_board_timer will start a new timer for the next task.
  g_tm->_board_timer = 0;
}

// Shared body of the five create handlers. It checks the limit, lets create build the task, then
// counts, numbers and lists it. The block is answered once on each path, except when a failed
// create still returns a task: then it stays in _pending_call until that task's file has closed.
void create_task(void *block, pt_create_fn create, uint32 *task_id) {
  EC_CALL_BLOCK *call = as_block(block);
  if (g_tm == nullptr) return ec_call_answer(call, -1);
  if (int32(g_tm->_task_count) >= g_tm->_task_limit) return ec_call_answer(call, TASK_LIMIT_REACHED);
  // There is room for one unanswered create or delete. While a failed create waits for its file to
  // close, further ones are turned away, or they would overwrite the block still owed an answer.
  if (g_tm->_pending_call != nullptr) return ec_call_answer(call, TASK_CALL_PENDING);
  g_tm->_pending_call = call;
  P2SP_TASK *task = nullptr;
  int32 ret = create(call, &task);
  if (ret != SUCCESS && task != nullptr) {
    // Answered by tm_signal_sevent_handle once the task's file has closed.
    call->_result = sd_pass_err(ret);
    return;
  }
  g_tm->_pending_call = nullptr;
  if (ret != SUCCESS) return ec_call_answer(call, sd_pass_err(ret));
  ++g_tm->_task_count;
  // The counter skips 0 when it wraps: after 4294967295 the next id is 1, because 0 means an empty
  // board slot.
  if (++g_tm->_id_counter == 0) g_tm->_id_counter = 1;
  task->_task_id = g_tm->_id_counter;
  ret = list_push(&g_tm->_task_list, task);
  if (ret != SUCCESS) {
    --g_tm->_task_count;
    return ec_call_answer(call, sd_pass_err(ret));
  }
  *task_id = task->_task_id;
  // The id is written before this call because the answer releases the caller, who may then read
  // or drop the block.
  ec_call_answer(call, SUCCESS);
}

// Finds the task of the block's id, answering the block when there is none.
P2SP_TASK *find_or_answer(void *block, uint32 task_id) {
  if (g_tm == nullptr) {
    ec_call_answer(as_block(block), -1);
    return nullptr;
  }
  P2SP_TASK *task = nullptr;
  int32 ret = tm_get_task_by_id(task_id, &task);
  if (ret != SUCCESS) {
    ec_call_answer(as_block(block), ret);
    return nullptr;
  }
  return task;
}

}  // namespace

// Null brings back sd_time. The clock is read when the manager's record is made, so a replacement
// has to be set before tm_init.
void _tm_set_clock(tm_clock_fn clock) { g_clock = clock != nullptr ? clock : sd_time; }


// Brings up the post tools, then the modules, then the record, and undoes the finished stages in
// reverse when a later one fails. The g_post_ready test also refuses a start while an earlier
// run's tools are still up, even if its record is gone.
int32 tm_init(void *proxy) {
  if (g_tm != nullptr || g_post_ready.load()) return TASK_MANAGER_EXISTS;
  g_pause_count = 0;
  {
    std::lock_guard<std::mutex> guard(g_post_lock);
    int32 ret = init_simple_event(&g_call_event);
    if (ret != SUCCESS) return sd_pass_err(ret);
    g_post_ready.store(true);
  }
  int32 ret = modules_up();
  if (ret != SUCCESS) {
    post_tools_down();
    return ret;
  }
  ret = record_up(static_cast<const EC_PROXY_INFO *>(proxy));
  if (ret != SUCCESS) {
    modules_down(g_modules_up);
    g_modules_up = 0;
    post_tools_down();
    return ret;
  }
  return SUCCESS;
}

// Refuses with TASK_BUSY until every listed task has been deleted. Teardown then mirrors tm_init:
// the record goes first, while the modules it calls on are still up, and the post tools last.
int32 tm_uninit(void *) {
  if (g_tm == nullptr) return -1;
  if (g_tm->_task_count != 0) return TASK_BUSY;
  record_down();
  modules_down(g_modules_up);
  g_modules_up = 0;
  post_tools_down();
  return SUCCESS;
}

// The tm_uninit for a loop that can no longer run handlers: it deletes the remaining tasks itself
// instead of refusing. With the post tools already down there is nothing left to do, so a call
// after a normal tm_uninit returns SUCCESS.
int32 tm_release_after_loop_death(void) {
  if (!g_post_ready.load()) return SUCCESS;
  // A caller still inside a post gives up once it sees the loop gone; wait for it to leave.
  g_post_lock.lock();
  g_post_lock.unlock();
  if (g_tm != nullptr) {
    // The tasks are deleted but their nodes stay in the list, as the walk still needs them;
    // record_down clears the list afterwards.
    for_each_task([](P2SP_TASK *task, uint32) {
      g_engine_links.pt_delete_task(task);
      return true;
    });
    g_tm->_task_count = 0;
    g_tm->_board_timer = 0;  // the dead loop took its timers and messages with it
    g_tm->_end_refresh = 0;
    record_down();
  }
  modules_down(g_modules_up);
  g_modules_up = 0;
  post_tools_down();
  return SUCCESS;
}

int32 tm_force_close_resource(void) {
  g_engine_links.force_close_res_query_module_res();
  g_engine_links.force_close_report_module_res();
  g_engine_links.force_close_ptl_modular_res();
  g_engine_links.force_close_http_server_module_res();
  // Last: the layers above hand their cancelled operations' records back to it.
  g_engine_links.force_close_socket_proxy_res();
  return SUCCESS;
}

// Holds g_post_lock for the whole call, so one handler at a time uses the shared event. Not for
// the engine thread: it would sleep waiting for a handler that only that thread can run.
int32 tm_post_function(ec_call_handler handler, EC_CALL_BLOCK *block) {
  if (!g_post_ready.load() || !is_asyn_frame_running()) return loop_error();
  std::lock_guard<std::mutex> guard(g_post_lock);
  // Checked again because the loop may have ended, and the event been released, while this caller
  // queued for the lock.
  if (!g_post_ready.load() || !is_asyn_frame_running()) return loop_error();
  block->_event = g_call_event;
  // Forgets a signal left from an earlier call, which would otherwise end this wait before the
  // handler has run.
  block->_event._pending = 0;
  int32 ret = post_message_from_other_thread(handler, block);
  if (ret == SUCCESS) ret = wait_answer(block);
  else ret = sd_pass_err(ret);
  memset(&block->_event, 0, sizeof(block->_event));
  return ret;
}

// Returns before the handler has run, so the block must stay valid until then. The zeroed event
// means nobody waits on it, and a failure inside the handler does not reach this caller.
int32 tm_post_function_unblock(ec_call_handler handler, EC_CALL_BLOCK *block) {
  if (!is_asyn_frame_running()) return loop_error();
  memset(&block->_event, 0, sizeof(block->_event));
  block->_result = SUCCESS;
  return sd_pass_err(post_message_from_other_thread(handler, block));
}

// Finishes the create that create_task left pending, answering with the error stored in the block
// at that time. The slot is emptied before the answer, so by the time the caller wakes a new
// create or delete is accepted. Returns -1 when no call is owed an answer.
int32 tm_signal_sevent_handle(void) {
  if (g_tm == nullptr || g_tm->_pending_call == nullptr) return -1;
  EC_CALL_BLOCK *call = g_tm->_pending_call;
  g_tm->_pending_call = nullptr;
  ec_call_answer(call, call->_result);
  return SUCCESS;
}

namespace {

// Atomic because it may be set on one thread while the engine thread reads it; release and acquire
// make what the setter wrote beforehand visible to the notice.
std::atomic<TM_END_NOTICE> g_end_notice{nullptr};

int32 on_task_ended(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  if (g_tm == nullptr || msgid != g_tm->_end_refresh) return SUCCESS;
  // Cleared before anything else, so a task that ends during the refresh or the notice can post a
  // new message.
  g_tm->_end_refresh = 0;
  if (errcode == MSG_CANCELLED || get_critical_error() != SUCCESS) return SUCCESS;
  // Before the notice: sent first, it would set its listener reading a board that does not show
  // the end yet.
  tm_update_task_info();
  if (TM_END_NOTICE notice = g_end_notice.load(std::memory_order_acquire)) notice();
  return SUCCESS;
}

}  // namespace

// Posts a message instead of refreshing in place, and posts none while one is outstanding: three
// tasks ending in the same round lead to one refresh and one notice.
int32 tm_notify_task_ended(void) {
  if (g_tm == nullptr || g_tm->_end_refresh != 0) return SUCCESS;
  MSG_INFO info = {};
  uint32 id = 0;
  SD_CHECK(sd_pass_err(post_message(&info, on_task_ended, 1, 0, &id)));
  g_tm->_end_refresh = id;
  return SUCCESS;
}

void tm_set_task_end_notice(TM_END_NOTICE notice) { g_end_notice.store(notice, std::memory_order_release); }

TM_END_NOTICE tm_task_end_notice(void) { return g_end_notice.load(std::memory_order_acquire); }

// Copies the slot out under the read lock, which makes a refresh arriving meanwhile skip its turn,
// so the work inside must stay short. A task is found only once a refresh has put it on the board:
// creation alone does not, so TASK_NOT_FOUND can also mean not shown yet.
int32 tm_get_task_info(uint32 task_id, EC_TASK_INFO *info) {
  void *data = nullptr;
  begin_read_data_block(&data);
  int32 ret = TASK_NOT_FOUND;
  for (const EC_TASK_INFO &slot : g_task_board) {
    if (slot._words[EC_INFO_TASK_ID] == task_id) {
      *info = slot;
      ret = SUCCESS;
      break;
    }
  }
  end_read_data();
  return ret;
}

void tm_create_new_task_by_url(void *block) {
  create_task(block, g_engine_links.pt_create_new_task_by_url, &param_of<TM_CREATE_URL_PARAM>(block)->_task_id);
}
void tm_create_continue_task_by_url(void *block) {
  create_task(block, g_engine_links.pt_create_continue_task_by_url,
              &param_of<TM_CREATE_URL_PARAM>(block)->_task_id);
}
void tm_create_new_task_by_tcid(void *block) {
  create_task(block, g_engine_links.pt_create_new_task_by_tcid, &param_of<TM_CREATE_CID_PARAM>(block)->_task_id);
}
void tm_create_continue_task_by_tcid(void *block) {
  create_task(block, g_engine_links.pt_create_continue_task_by_tcid,
              &param_of<TM_CREATE_CID_PARAM>(block)->_task_id);
}
void tm_create_task_by_tcid_file_size_gcid(void *block) {
  create_task(block, g_engine_links.pt_create_task_by_tcid_file_size_gcid,
              &param_of<TM_CREATE_CID_PARAM>(block)->_task_id);
}

void tm_start_task(void *block) {
  P2SP_TASK *task = find_or_answer(block, param_of<TM_TASK_PARAM>(block)->_task_id);
  if (task == nullptr) return;
  if (task->_task_status != EC_TASK_CREATED) return ec_call_answer(as_block(block), TASK_ALREADY_STARTED);
  if (task->_task_type != P2SP_TASK_KIND) return ec_call_answer(as_block(block), TASK_NOT_P2SP);
  int32 ret = g_engine_links.pt_start_task(task);
  if (ret == SUCCESS) {
    // Shows the running state at once; otherwise the caller would see nothing of it until the
    // timer's first period has passed.
    tm_update_task_info();
    arm_board_timer();
  }
  ec_call_answer(as_block(block), sd_pass_err(ret));
}

void tm_stop_task(void *block) {
  P2SP_TASK *task = find_or_answer(block, param_of<TM_TASK_PARAM>(block)->_task_id);
  if (task == nullptr) return;
  if (task->_task_status == EC_TASK_CREATED || task->_task_status == EC_TASK_STOPPED) {
    return ec_call_answer(as_block(block), TASK_NOT_STARTED);
  }
  // Last chance to take the figures: a refresh updates only active tasks, and a stopped one keeps
  // showing what was recorded here.
  if (is_active(task)) tm_update_task_info();
  g_engine_links.vdm_vod_stop_task(task->_task_id);
  if (task->_task_type != P2SP_TASK_KIND) return ec_call_answer(as_block(block), TASK_NOT_P2SP);
  ec_call_answer(as_block(block), sd_pass_err(g_engine_links.pt_stop_task(task)));
}

void tm_delete_task(void *block) {
  EC_CALL_BLOCK *call = as_block(block);
  if (g_tm == nullptr) return ec_call_answer(call, -1);
  uint32 task_id = param_of<TM_TASK_PARAM>(block)->_task_id;
  // Walks the list itself because it needs the node to erase, which tm_get_task_by_id does not
  // give.
  LIST *list = &g_tm->_task_list;
  if (list_size(list) == 0) return ec_call_answer(call, NO_TASK);
  LIST_NODE *node = list->_list_nil._nxt_node;
  while (node != &list->_list_nil && static_cast<P2SP_TASK *>(node->_data)->_task_id != task_id) {
    node = node->_nxt_node;
  }
  if (node == &list->_list_nil) return ec_call_answer(call, TASK_NOT_FOUND);
  P2SP_TASK *task = static_cast<P2SP_TASK *>(node->_data);
  if (task->_task_status != EC_TASK_CREATED && task->_task_status != EC_TASK_STOPPED) {
    return ec_call_answer(call, TASK_BUSY);
  }
  if (g_tm->_pending_call != nullptr) return ec_call_answer(call, TASK_CALL_PENDING);
  g_tm->_pending_call = call;
  g_engine_links.vdm_vod_stop_task(task_id);  // a VOD record must not outlive its task
  g_engine_links.pt_delete_task(task);
  // Done before the answer, so a caller told of the deletion no longer finds the task's figures on
  // the board.
  clear_board_slot(task_id);
  list_erase(list, node);
  if (--g_tm->_task_count == 0) cancel_board_timer();
  g_tm->_pending_call = nullptr;
  // Success is reported as TASK_DELETED, not SUCCESS; callers must test for that value.
  ec_call_answer(call, TASK_DELETED);
}

// Both VOD modes can be set only between creation and start. A task continued by URL is refused
// outright, one continued by content id is accepted only if it came from a VOD URL, and the other
// three kinds of creation pass.
static void set_vod_mode(void *block, int32 (*set)(DATA_MANAGER *)) {
  P2SP_TASK *task = find_or_answer(block, param_of<TM_TASK_PARAM>(block)->_task_id);
  if (task == nullptr) return;
  if (task->_task_status != EC_TASK_CREATED) return ec_call_answer(as_block(block), TASK_ALREADY_STARTED);
  if (task->_task_type != P2SP_TASK_KIND) return ec_call_answer(as_block(block), TASK_NOT_ALLOWED);
  uint32 type = g_engine_links.pt_create_type(task);
  if (type == TASK_CREATE_CONTINUE_BY_URL ||
      (type == TASK_CREATE_CONTINUE_BY_CID && !g_engine_links.pt_is_from_vod_url(task))) {
    return ec_call_answer(as_block(block), TASK_NOT_ALLOWED);
  }
  ec_call_answer(as_block(block), sd_pass_err(set(g_engine_links.pt_data_manager(task))));
}

void tm_set_task_no_disk(void *block) { set_vod_mode(block, g_engine_links.dm_vod_set_no_disk_mode); }
void tm_set_task_check_data(void *block) { set_vod_mode(block, g_engine_links.dm_vod_set_check_data_mode); }

void tm_set_task_write_mode(void *block) {
  TM_TASK_PARAM *param = param_of<TM_TASK_PARAM>(block);
  P2SP_TASK *task = find_or_answer(block, param->_task_id);
  if (task == nullptr) return;
  // The status is not tested here, so unlike the VOD modes the write mode may be changed on a
  // started task.
  if (task->_task_type != P2SP_TASK_KIND) return ec_call_answer(as_block(block), TASK_NOT_ALLOWED);
  int32 ret = g_engine_links.file_info_set_write_mode(g_engine_links.pt_data_manager(task), param->_value);
  ec_call_answer(as_block(block), sd_pass_err(ret));
}

void tm_get_task_file_name(void *block) {
  TM_TASK_PARAM *param = param_of<TM_TASK_PARAM>(block);
  P2SP_TASK *task = find_or_answer(block, param->_task_id);
  if (task == nullptr) return;
  if (task->_task_type != P2SP_TASK_KIND) return ec_call_answer(as_block(block), TASK_NOT_ALLOWED);
  if (task->_task_status == EC_TASK_CREATED) return ec_call_answer(as_block(block), TASK_NOT_STARTED);
  // _buffer_size is passed by address, so the callee can report a length back through the block.
  int32 ret = g_engine_links.pt_get_task_file_name(task, param->_buffer, &param->_buffer_size);
  ec_call_answer(as_block(block), sd_pass_err(ret));
}

void tm_get_task_tcid(void *block) {
  TM_TASK_PARAM *param = param_of<TM_TASK_PARAM>(block);
  P2SP_TASK *task = find_or_answer(block, param->_task_id);
  if (task == nullptr) return;
  if (task->_task_type != P2SP_TASK_KIND) return ec_call_answer(as_block(block), TASK_NOT_ALLOWED);
  if (task->_task_status == EC_TASK_CREATED) return ec_call_answer(as_block(block), TASK_NOT_STARTED);
  // No size goes along with the buffer: the caller must provide room for a whole content id.
  int32 ret = g_engine_links.pt_get_task_tcid(task, reinterpret_cast<uint8 *>(param->_buffer));
  ec_call_answer(as_block(block), sd_pass_err(ret));
}

void tm_add_task_resource(void *block) {
  TM_TASK_PARAM *param = param_of<TM_TASK_PARAM>(block);
  P2SP_TASK *task = find_or_answer(block, param->_task_id);
  if (task == nullptr) return;
  int32 ret = g_engine_links.dt_add_task_res(task, static_cast<const EC_RESOURCE_INFO *>(param->_record));
  ec_call_answer(as_block(block), sd_pass_err(ret));
}

// _count is the array's room on entry and the number of tasks on return. With room for 2 and 3
// tasks present, both entries are zeroed, _count becomes 3 and the answer is TASK_IDS_TOO_FEW, so
// the caller can retry with enough room.
void tm_get_all_task_id(void *block) {
  TM_IDS_PARAM *param = param_of<TM_IDS_PARAM>(block);
  if (g_tm == nullptr) return ec_call_answer(as_block(block), -1);
  memset(param->_ids, 0, sizeof(uint32) * param->_count);
  uint32 room = param->_count;
  param->_count = g_tm->_task_count;
  if (g_tm->_task_count == 0) return ec_call_answer(as_block(block), NO_TASK);
  if (room < g_tm->_task_count) return ec_call_answer(as_block(block), TASK_IDS_TOO_FEW);
  for_each_task([param](P2SP_TASK *task, uint32 index) {
    param->_ids[index] = task->_task_id;
    return true;
  });
  ec_call_answer(as_block(block), SUCCESS);
}

void tm_set_task_num(void *block) {
  if (g_tm == nullptr) return ec_call_answer(as_block(block), -1);
  g_tm->_task_limit = TM_TASK_LIMIT;
  settings_set_int_item("system.max_tasks", TM_TASK_LIMIT);
  ec_call_answer(as_block(block), SUCCESS);
}

void tm_set_task_connection_limit(void *block) {
  if (g_tm == nullptr) return ec_call_answer(as_block(block), -1);
  uint32 count = uint32(param_of<TM_VALUE_PARAM>(block)->_first);
  ec_call_answer(as_block(block), sd_pass_err(g_engine_links.cm_set_task_max_pipe(count)));
}

// Never answers its block, so it has to be posted with tm_post_function_unblock; a blocking caller
// would wait until the loop ends. With system.enable_limit_speed at 0 the call changes nothing.
// Both limits are also stored, and record_up applies the download one at the next start.
void tm_set_speed_limit(void *block) {
  if (g_tm == nullptr) return;
  TM_VALUE_PARAM *param = param_of<TM_VALUE_PARAM>(block);
  if (read_setting("system.enable_limit_speed", 1) == 0) return;
  g_engine_links.sl_set_speed_limit(uint32(param->_first), uint32(param->_second));
  apply_download_limit(param->_first);
  settings_set_int_item("system.download_limit_speed", param->_first);
  settings_set_int_item("system.upload_limit_speed", param->_second);
}

static void http_start(void *block) {
  TM_HTTP_PARAM *param = param_of<TM_HTTP_PARAM>(block);
  if (g_tm == nullptr) return ec_call_answer(as_block(block), -1);
  BOOL complete = FALSE;
  int32 priority = -1;
  g_engine_links.sd_http_request_fields(param->_request, param->_is_post, &complete, &priority);
  // A request with priority 0 or above stops the downloads while it runs; the default of -1 leaves
  // them alone. The pause comes before the start so that the request does not begin in competition
  // with them.
  const bool pausing = priority >= 0;
  if (pausing) g_engine_links.cm_pause_global_pipes();
  int32 ret = param->_is_post ? g_engine_links.sd_http_post(param->_request, &param->_request_id)
                              : g_engine_links.sd_http_get(param->_request, &param->_request_id);
  if (pausing) {
    if (ret == SUCCESS) ++g_pause_count;
    // A start that failed must not leave the downloads paused with nothing left to resume them.
    else if (g_pause_count == 0) g_engine_links.cm_resume_global_pipes();
  }
  ec_call_answer(as_block(block), sd_pass_err(ret));
}

void tm_http_get(void *block) { http_start(block); }
void tm_http_post(void *block) { http_start(block); }

void tm_http_close(void *block) {
  if (g_tm == nullptr) return ec_call_answer(as_block(block), -1);
  uint32 id = uint32(param_of<TM_VALUE_PARAM>(block)->_first);
  ec_call_answer(as_block(block), sd_pass_err(g_engine_links.sd_http_close(id)));
}

void tm_http_clear(void *block) {
  if (g_tm == nullptr) return ec_call_answer(as_block(block), -1);
  ec_call_answer(as_block(block), sd_pass_err(g_engine_links.sd_http_clear()));
}

void tm_logout(void *block) { ec_call_answer(as_block(block), g_tm == nullptr ? -1 : SUCCESS); }

void tm_set_system_path(void *block) {
  if (g_tm == nullptr) return ec_call_answer(as_block(block), -1);
  const char *path = param_of<TM_TEXT_PARAM>(block)->_text;
  ec_call_answer(as_block(block), sd_pass_err(settings_set_str_item("system.system_path", path)));
}

// On failure *task is null and the code tells why: -1 without a manager, NO_TASK for an empty
// list, TASK_NOT_FOUND when others exist but not this id.
int32 tm_get_task_by_id(uint32 task_id, P2SP_TASK **task) {
  *task = nullptr;
  if (g_tm == nullptr) return -1;
  if (list_size(&g_tm->_task_list) == 0) return NO_TASK;
  for_each_task([&](P2SP_TASK *t, uint32) {
    if (t->_task_id == task_id) *task = t;
    return *task == nullptr;
  });
  return *task != nullptr ? int32(SUCCESS) : int32(TASK_NOT_FOUND);
}

template <typename T, typename F>
static BOOL any_task(F ask, T key) {
  if (g_tm == nullptr) return FALSE;
  BOOL found = FALSE;
  for_each_task([&](P2SP_TASK *task, uint32) {
    if (task->_task_type == P2SP_TASK_KIND && ask(task, key)) found = TRUE;
    return !found;
  });
  return found;
}

BOOL tm_is_task_exist_by_url(const char *url) { return any_task(g_engine_links.pt_is_task_exist_by_url, url); }
BOOL tm_is_task_exist_by_cid(const uint8 *cid) { return any_task(g_engine_links.pt_is_task_exist_by_cid, cid); }
BOOL tm_is_task_exist(const uint8 *gcid) { return any_task(g_engine_links.pt_is_task_exist_by_gcid, gcid); }

// Gives the connect manager of the first download task with this gcid. file_index is written only
// on a match, so it must not be read after a null return.
CONNECT_MANAGER *tm_get_task_connect_manager(const uint8 *gcid, int32 *file_index) {
  if (g_tm == nullptr) return nullptr;
  CONNECT_MANAGER *found = nullptr;
  for_each_task([&](P2SP_TASK *task, uint32) {
    if (task->_task_type == P2SP_TASK_KIND && g_engine_links.pt_is_task_exist_by_gcid(task, gcid)) {
      found = g_engine_links.pt_connect_manager(task);
      *file_index = -1;
    }
    return found == nullptr;
  });
  return found;
}

// Pausing stops a task's pipes and then its dispatcher; resuming turns CDN mode on, then resumes
// the pipes and restarts the dispatcher. The paused test makes a repeated call harmless and keeps
// a resume from restarting tasks that were not paused.
int32 tm_pause_download_except_task(P2SP_TASK *vod_task, BOOL pause) {
  if (g_tm == nullptr) return -1;
  void *data = nullptr;
  if (begin_write_data(&data) != SUCCESS) return SUCCESS;
  int32 ret = SUCCESS;
  for_each_task([&](P2SP_TASK *task, uint32) {
    if (task == vod_task || task->_task_type != P2SP_TASK_KIND || !is_active(task)) return true;
    CONNECT_MANAGER *cm = g_engine_links.pt_connect_manager(task);
    const BOOL paused = g_engine_links.cm_is_pause_pipes(cm);
    if (pause) {
      if (paused) return true;
      ret = g_engine_links.cm_pause_pipes(cm);
      if (ret != SUCCESS) return false;
      g_engine_links.ds_stop_dispatcher(g_engine_links.pt_dispatcher(task));
    } else if (paused) {
      g_engine_links.pt_set_cdn_mode(task, TRUE);
      g_engine_links.cm_resume_pipes(cm);
      g_engine_links.ds_start_dispatcher(g_engine_links.pt_dispatcher(task));
    }
    return true;
  });
  end_write_data();
  return sd_pass_err(ret);
}

// Counts one pausing request out. With two open, the first close takes the count from 2 to 1 and
// the downloads stay paused; the second brings it to 0 and resumes them. At 0 a further call does
// nothing.
int32 tm_resume_global_pipes_after_close_mini_http(void) {
  if (g_pause_count <= 0) return SUCCESS;
  if (--g_pause_count == 0) return sd_pass_err(g_engine_links.cm_resume_global_pipes());
  return SUCCESS;
}

int32 tm_mini_http_pause_count(void) { return g_pause_count; }

int32 tm_update_task_info(void) {
  if (g_tm == nullptr || list_size(&g_tm->_task_list) == 0) return SUCCESS;
  void *data = nullptr;
  // Does not wait for a reader, which would hold up the engine thread; while the board timer runs,
  // its next tick makes up for the skipped refresh.
  if (begin_write_data(&data) != SUCCESS) return SUCCESS;
  // Slots follow list positions, so the board is rebuilt whole. With tasks 1, 2 and 3 and task 2
  // deleted, task 3 moves from slot 2 to slot 1, and its old copy must go.
  memset(g_task_board, 0, sizeof(g_task_board));
  for_each_task([](P2SP_TASK *task, uint32 index) {
    if (is_active(task)) g_engine_links.pt_update_task_info(task);
    if (index < EC_TASK_BOARD_SLOTS) fill_slot(&g_task_board[index], task);
    return true;
  });
  end_write_data();
  return SUCCESS;
}

int32 tm_handle_update_info_timeout(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  if (errcode == MSG_CANCELLED || g_tm == nullptr) return SUCCESS;
  if (get_critical_error() != SUCCESS) return SUCCESS;
  // The id test keeps a late message of a cancelled timer from running the round. The hub update
  // below is outside the test and happens either way.
  if (errcode == MSG_TIMEOUT && msgid == g_tm->_board_timer) {
    tm_update_task_info();
    g_engine_links.cm_do_global_connect_dispatch();
    for_each_task([](P2SP_TASK *task, uint32) {
      if (task->_task_type == P2SP_TASK_KIND && is_active(task)) {
        g_engine_links.dm_handle_extra_things(g_engine_links.pt_data_manager(task));
      }
      return true;
    });
  }
  g_engine_links.res_query_update_hub();
  return SUCCESS;
}
