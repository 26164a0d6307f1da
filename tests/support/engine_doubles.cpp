// Recording doubles behind the engine's link table.
#include "support/engine_doubles.h"

#include <array>
#include <cstring>
#include <utility>
#include <mutex>

#include "engine/task/task_manager.h"
#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"

namespace lumeo_test {

// Replaces the engine's task, pipe, dispatcher, speed limit and HTTP calls with functions that log
// what was asked and change a few fields of a fake task. Install points the link table and module
// list at them; the setters then choose how creates, refreshes and module starts behave, and the
// getters report what happened. Everything but the HTTP id counter and the tasks' own fields sits
// in one mutex-guarded state. Fake tasks belong to its list until a delete, a close timer or
// remove frees them.
const char *const kDoubleModuleNames[ENGINE_PRODUCT_MODULE_COUNT] = {
    "settings", "range", "dispatcher", "connect_manager", "data_manager", "file_manager",
    "socket_proxy", "p2p", "res_query", "ptl", "http_pipe", "ftp_pipe", "reporter", "p2sp_task",
    "mini_http", "vod_data_manager", "cmd_proxy"};

namespace {

// The counters and limits below are kept apart from calls, so clear_calls leaves them alone.
struct State {
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<DoubleTask *> tasks;
  CreateMode mode = CreateMode::kSucceed;
  int32 create_error = 0;
  uint32 close_delay_ms = 0;
  bool counter_refresh = false;
  uint32 counter = 0;
  std::string failing_module;
  int32 module_error = 0;
  int32 global_pauses = 0;
  int32 global_resumes = 0;
  uint32 speed_calls = 0;
  uint32 download = 0;
  uint32 upload = 0;
};

State &state() {
  static State s;
  return s;
}

// Takes the lock itself, and the mutex is not recursive: a caller that already holds it would
// deadlock. That is why the functions below copy their settings out in an inner scope before
// recording.
void record(const std::string &call) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().calls.push_back(call);
}

DoubleTask *as_double(void *p) { return static_cast<DoubleTask *>(p); }

// Unlinks the task and frees it under the lock, so pointers handed out earlier by tasks() dangle
// from here on.
void forget(DoubleTask *task) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto &tasks = state().tasks;
  for (auto it = tasks.begin(); it != tasks.end(); ++it) {
    if (*it == task) {
      tasks.erase(it);
      break;
    }
  }
  delete task;
}

// The empty parentheses zero the record, so its flags start FALSE and its id 0; the task manager's
// id has to be written into the head later. The dispatcher counts as running from creation, before
// any ds_start.
DoubleTask *new_task(uint32 create_type) {
  DoubleTask *task = new DoubleTask();
  task->head._task_type = P2SP_TASK_KIND;
  task->create_type = create_type;
  task->dispatcher_running = TRUE;
  std::lock_guard<std::mutex> guard(state().lock);
  state().tasks.push_back(task);
  return task;
}

// Ends the life of a task whose create failed with a record. A cancelled timer leaves the task in
// the list for remove() to free. The signal comes last, so whoever it wakes finds the close logged
// and the task gone.
int32 close_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED) return SUCCESS;
  DoubleTask *task = as_double(info->_user_data);
  record("file_closed");
  forget(task);
  tm_signal_sevent_handle();
  return SUCCESS;
}

// Three outcomes: success hands out a task; kFailWithoutRecord returns the error with a null task;
// kFailWithRecord returns the error and a task together. With the last and a delay of 50, the
// error comes back at once and close_timer logs "file_closed" and frees the task when the 50 ms
// timer fires.
int32 create(EC_CALL_BLOCK *, P2SP_TASK **out, uint32 type) {
  *out = nullptr;
  CreateMode mode;
  int32 error;
  uint32 delay;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    mode = state().mode;
    error = state().create_error;
    delay = state().close_delay_ms;
  }
  record("create:" + std::to_string(type));
  if (mode == CreateMode::kFailWithoutRecord) return error;
  DoubleTask *task = new_task(type);
  *out = &task->head;
  if (mode == CreateMode::kSucceed) return SUCCESS;
  uint32 id = 0;
  start_timer(close_timer, 1, int32(delay), 0, task, &id);
  return error;
}

int32 create_new_url(EC_CALL_BLOCK *b, P2SP_TASK **t) { return create(b, t, TASK_CREATE_NEW_BY_URL); }
int32 create_continue_url(EC_CALL_BLOCK *b, P2SP_TASK **t) { return create(b, t, TASK_CREATE_CONTINUE_BY_URL); }
int32 create_new_cid(EC_CALL_BLOCK *b, P2SP_TASK **t) { return create(b, t, TASK_CREATE_NEW_BY_CID); }
int32 create_continue_cid(EC_CALL_BLOCK *b, P2SP_TASK **t) { return create(b, t, TASK_CREATE_CONTINUE_BY_CID); }
// Tests the task pointer and not the result, because a create failing with a record also yields a
// task that should carry its GCID.
int32 create_gcid(EC_CALL_BLOCK *b, P2SP_TASK **t) {
  const int32 ret = create(b, t, TASK_CREATE_BY_CID_SIZE_GCID);
  const auto *param = static_cast<const TM_CREATE_CID_PARAM *>(b->_param);
  if (*t != nullptr && param != nullptr && param->_gcid != nullptr) {
    as_double(*t)->has_gcid = TRUE;
    std::memcpy(as_double(*t)->gcid, param->_gcid, 20);
  }
  return ret;
}
// The flag is checked first, so a task created without a GCID matches no query, whatever its bytes
// hold.
BOOL has_gcid(P2SP_TASK *t, const uint8 *gcid) {
  return as_double(t)->has_gcid && std::memcmp(as_double(t)->gcid, gcid, 20) == 0 ? TRUE : FALSE;
}

int32 start(P2SP_TASK *t) {
  record("pt_start:" + std::to_string(t->_task_id));
  t->_task_status = EC_TASK_RUNNING;
  return SUCCESS;
}
int32 stop(P2SP_TASK *t) {
  record("pt_stop:" + std::to_string(t->_task_id));
  t->_task_status = EC_TASK_STOPPED;
  return SUCCESS;
}
// The id is logged before forget frees t. TASK_DELETED tells the caller the task is already gone,
// with no close to wait for.
int32 remove_task(P2SP_TASK *t) {
  record("pt_delete:" + std::to_string(t->_task_id));
  forget(as_double(t));
  return TASK_DELETED;
}
// Does nothing unless the counter refresh is on. The counter is shared by all tasks, so no two
// refreshes write the same value until it wraps. At 3, the 32-bit fields written become 3 and the
// 64-bit ones 0x0000000300000003: both halves agree, and a reader that mixes two refreshes sees
// unequal words.
int32 update(P2SP_TASK *t) {
  DoubleTask *task = as_double(t);
  std::lock_guard<std::mutex> guard(state().lock);
  if (!state().counter_refresh) return SUCCESS;
  uint32 c = ++state().counter;
  P2SP_TASK_INFO &i = task->info;
  i._start_time = i._last_running_time = i._speed = i._server_speed = i._peer_speed = i._upload_speed = c;
  i._percent = i._working_server_pipes = i._connecting_server_pipes = c;
  i._working_peer_pipes = i._connecting_peer_pipes = c;
  i._file_size = i._downloaded_bytes = i._written_bytes = uint64(c) | uint64(c) << 32;
  return SUCCESS;
}
P2SP_TASK_INFO *info(P2SP_TASK *t) { return &as_double(t)->info; }
uint32 create_type(P2SP_TASK *t) { return as_double(t)->create_type; }
BOOL from_vod(P2SP_TASK *t) { return as_double(t)->from_vod_url; }
int32 set_cdn(P2SP_TASK *t, BOOL on) {
  as_double(t)->cdn_mode = on;
  record("cdn:" + std::to_string(t->_task_id));
  return SUCCESS;
}
// The three manager handles are the task pointer under another type. They may be passed only to
// doubles that cast them back, so a link taking such a handle needs its own double in install().
CONNECT_MANAGER *cm_of(P2SP_TASK *t) { return reinterpret_cast<CONNECT_MANAGER *>(t); }
DISPATCHER *ds_of(P2SP_TASK *t) { return reinterpret_cast<DISPATCHER *>(t); }
DATA_MANAGER *dm_of(P2SP_TASK *t) { return reinterpret_cast<DATA_MANAGER *>(t); }
// The double task has no data manager behind it: its per-task data-manager calls do nothing.
int32 dm_step(DATA_MANAGER *) { return SUCCESS; }
DoubleTask *from_cm(CONNECT_MANAGER *m) { return reinterpret_cast<DoubleTask *>(m); }
DoubleTask *from_ds(DISPATCHER *d) { return reinterpret_cast<DoubleTask *>(d); }

// The attempt is logged even when fail_pause refuses it; the paused flag then keeps its old value.
int32 pause_pipes(CONNECT_MANAGER *m) {
  DoubleTask *task = from_cm(m);
  record("cm_pause:" + std::to_string(task->head._task_id));
  if (task->fail_pause) return -1;
  task->pipes_paused = TRUE;
  return SUCCESS;
}
int32 resume_pipes(CONNECT_MANAGER *m) {
  from_cm(m)->pipes_paused = FALSE;
  record("cm_resume:" + std::to_string(from_cm(m)->head._task_id));
  return SUCCESS;
}
BOOL is_paused(CONNECT_MANAGER *m) { return from_cm(m)->pipes_paused; }
int32 ds_start(DISPATCHER *d) {
  from_ds(d)->dispatcher_running = TRUE;
  record("ds_start:" + std::to_string(from_ds(d)->head._task_id));
  return SUCCESS;
}
int32 ds_stop(DISPATCHER *d) {
  from_ds(d)->dispatcher_running = FALSE;
  record("ds_stop:" + std::to_string(from_ds(d)->head._task_id));
  return SUCCESS;
}
// Counted only; global pauses and resumes leave no entry in calls().
int32 global_pause(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  ++state().global_pauses;
  return SUCCESS;
}
int32 global_resume(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  ++state().global_resumes;
  return SUCCESS;
}
int32 vod_stop(uint32 id) {
  record("vdm_stop:" + std::to_string(id));
  return SUCCESS;
}
// Keeps just the latest pair of limits; the count shows whether a repeated call with equal values
// arrived.
int32 speed_limit(uint32 download, uint32 upload) {
  std::lock_guard<std::mutex> guard(state().lock);
  ++state().speed_calls;
  state().download = download;
  state().upload = upload;
  return SUCCESS;
}
// Not reset by install(), so ids keep rising from 1 across tests in one process.
uint32 g_http_ids = 0;
// Serves both GET and POST. A refused start leaves the id unwritten and uses up no number.
int32 http_start(void *request, uint32 *id) {
  const DoubleHttpRequest *r = static_cast<const DoubleHttpRequest *>(request);
  if (r->start_result != SUCCESS) return r->start_result;
  *id = ++g_http_ids;
  return SUCCESS;
}
int32 http_fields(const void *request, BOOL, BOOL *complete, int32 *priority) {
  const DoubleHttpRequest *r = static_cast<const DoubleHttpRequest *>(request);
  *complete = r->complete;
  *priority = r->priority;
  return SUCCESS;
}
int32 http_clear(void) {
  record("http_clear");
  return SUCCESS;
}

// Logs the step before deciding its result, so a failing module's init still appears in calls().
// Only init can be made to fail, and a failing "settings" is never really initialised. Otherwise
// "settings" runs the real code, while the other modules just succeed.
int32 module_step(const char *name, bool init) {
  std::string failing;
  int32 error;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    failing = state().failing_module;
    error = state().module_error;
  }
  record(std::string(init ? "init:" : "uninit:") + name);
  if (init && failing == name) return error;
  if (std::strcmp(name, "settings") == 0) return init ? settings_initialize() : settings_uninitialize();
  return SUCCESS;
}

// The row's init pointer takes no arguments, so the index is fixed at compile time: init_row<2>
// logs "init:dispatcher".
template <int N>
int32 init_row(void) {
  return module_step(kDoubleModuleNames[N], true);
}
template <int N>
int32 uninit_row(void) {
  return module_step(kDoubleModuleNames[N], false);
}

// Expands the indices 0, 1, 2 and so on into one row each, pairing every name with its own two
// functions in the order of the name table.
template <int... N>
constexpr auto make_rows(std::integer_sequence<int, N...>) {
  return std::array<ENGINE_MODULE, sizeof...(N)>{ENGINE_MODULE{kDoubleModuleNames[N], init_row<N>, uninit_row<N>}...};
}

// Static storage, since install() passes a pointer into this array to the engine.
const auto g_rows = make_rows(std::make_integer_sequence<int, ENGINE_PRODUCT_MODULE_COUNT>{});

}  // namespace

// Returns the settings, log and counters to their defaults, so nothing scripted by an earlier test
// carries over. Tasks are not freed here; that is left to remove().
void EngineDoubles::install() {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    State &s = state();
    s.calls.clear();
    s.mode = CreateMode::kSucceed;
    s.create_error = 0;
    s.close_delay_ms = 0;
    s.counter_refresh = false;
    s.counter = 0;
    s.failing_module.clear();
    s.module_error = 0;
    s.global_pauses = s.global_resumes = 0;
    s.speed_calls = s.download = s.upload = 0;
  }
  // Must come before the assignments below, which it would otherwise undo; links not assigned here
  // keep what the reset gave them.
  engine_links_reset();
  ENGINE_LINKS &l = g_engine_links;
  l.pt_create_new_task_by_url = create_new_url;
  l.pt_create_continue_task_by_url = create_continue_url;
  l.pt_create_new_task_by_tcid = create_new_cid;
  l.pt_create_continue_task_by_tcid = create_continue_cid;
  l.pt_create_task_by_tcid_file_size_gcid = create_gcid;
  l.pt_start_task = start;
  l.pt_stop_task = stop;
  l.pt_delete_task = remove_task;
  l.pt_update_task_info = update;
  l.pt_task_info = info;
  l.pt_create_type = create_type;
  l.pt_is_from_vod_url = from_vod;
  l.pt_set_cdn_mode = set_cdn;
  l.pt_connect_manager = cm_of;
  l.pt_is_task_exist_by_gcid = has_gcid;
  l.pt_dispatcher = ds_of;
  l.pt_data_manager = dm_of;
  l.dm_handle_extra_things = dm_step;
  l.dm_vod_set_no_disk_mode = dm_step;
  l.dm_vod_set_check_data_mode = dm_step;
  l.cm_pause_pipes = pause_pipes;
  l.cm_resume_pipes = resume_pipes;
  l.cm_is_pause_pipes = is_paused;
  l.ds_start_dispatcher = ds_start;
  l.ds_stop_dispatcher = ds_stop;
  l.cm_pause_global_pipes = global_pause;
  l.cm_resume_global_pipes = global_resume;
  l.vdm_vod_stop_task = vod_stop;
  l.sl_set_speed_limit = speed_limit;
  l.sd_http_get = http_start;
  l.sd_http_post = http_start;
  l.sd_http_request_fields = http_fields;
  l.sd_http_clear = http_clear;
  engine_modules_set(g_rows.data(), uint32(g_rows.size()));
}

// Detaches the doubles before freeing the tasks they work on. The log and counters stay readable
// until the next install().
void EngineDoubles::remove() {
  engine_modules_set(nullptr, 0);
  engine_links_reset();
  std::lock_guard<std::mutex> guard(state().lock);
  for (DoubleTask *task : state().tasks) delete task;
  state().tasks.clear();
}

// Holds for every later create until changed. The delay matters only for kFailWithRecord, the one
// mode that starts the close timer.
void EngineDoubles::set_create(CreateMode mode, int32 error, uint32 close_delay_ms) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().mode = mode;
  state().create_error = error;
  state().close_delay_ms = close_delay_ms;
}

// Switching off keeps the counter, so switching on again continues from the last value.
void EngineDoubles::set_counter_refresh(bool on) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().counter_refresh = on;
}

// One module at a time: a second call replaces the first.
void EngineDoubles::fail_module(const std::string &name, int32 error) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().failing_module = name;
  state().module_error = error;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> EngineDoubles::calls() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().calls;
}

void EngineDoubles::clear_calls() {
  std::lock_guard<std::mutex> guard(state().lock);
  state().calls.clear();
}

// Copies the pointers, not the tasks, which the doubles still own. A test may set fields such as
// fail_pause through them, but only while the task has not been deleted or closed.
std::vector<DoubleTask *> EngineDoubles::tasks() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().tasks;
}

int32 EngineDoubles::global_pauses() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().global_pauses;
}
int32 EngineDoubles::global_resumes() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().global_resumes;
}
// Tells a limit of 0 that was really set from no call at all, as both leave the two limits below
// at 0.
uint32 EngineDoubles::speed_limit_calls() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().speed_calls;
}
uint32 EngineDoubles::last_download_limit() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().download;
}
uint32 EngineDoubles::last_upload_limit() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().upload;
}

}  // namespace lumeo_test
