// The engine's front door: each ec_* call checks its arguments on the caller's thread, then hands a
// parameter block to its handler on the engine thread and, but for three setters, waits for it.
#include "engine/ec_interface.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/data_pipe.h"
#include "engine/data/file_info.h"
#include "engine/task/p2sp_task.h"
#include "engine/task/task_manager.h"
#include "platform/loop/asyn_frame.h"
#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_thread.h"
#include "platform/net/sd_url.h"
#include "platform/console.h"

namespace {

// 30 s: longer than a file close may take before it gives up.
constexpr int32 kCloseWaitRounds = 3000;

// The ROOM values for text count the terminating NUL, so the longest accepted URL is 1023 bytes,
// path 511 and name 503. CLEAR_ROOM counts task ids instead.
enum : uint32 {
  URL_ROOM = 1024,
  PATH_ROOM = 512,
  NAME_ROOM = 504,
  VERSION_ROOM = 64,
  CID_BYTES = 20,
  MAX_TASKS_ASKED = 16,
  MAX_TASK_CONNECTION = 2000,
  REMOVE_THREAD_STACK = 1024,
  CLEAR_ROOM = 64,
};

// Atomic because callers on other threads test it while ec_init and ec_uninit change it. It tells
// that ec_init succeeded, not that the loop is still alive; is_asyn_frame_running answers that.
std::atomic<bool> g_started{false};
// True only if ec_init itself brought the platform layer up; ec_uninit then takes it down again
// and otherwise leaves it to whoever started it.
bool g_platform_here = false;
char g_version[VERSION_ROOM];

// A non-waiting call's one block: later values overwrite earlier ones until the handler takes them,
// and only one post is outstanding at a time.
struct SetterSlot {
  // Guards values and posted, which callers' threads write and the engine thread reads in
  // run_setter.
  std::mutex lock;
  TM_VALUE_PARAM values{};
  // True from a successful post until run_setter takes the values; while it is set, set_later only
  // replaces the values.
  bool posted = false;
  // Lives in the slot rather than on a stack because set_later returns before the engine thread
  // gets to it.
  EC_CALL_BLOCK block{};
};

SetterSlot g_speed_slot;
SetterSlot g_buffer_time_slot;
SetterSlot g_buffer_size_slot;

// The gate most calls pass first: -1 before ec_init or after ec_uninit, else the recorded critical
// error if there is one. Calls that must work in a broken or stopped engine leave it out.
int32 common_checks(void) {
  if (!g_started.load()) return -1;
  int32 critical = get_critical_error();
  return critical != SUCCESS ? sd_pass_err(critical) : SUCCESS;
}

// Runs the handler on the engine thread and waits. The waiting is what lets the block, the
// parameter record and the texts it points to live on the caller's stack, and lets callers read
// the handler's output fields from the record afterwards.
int32 post(ec_call_handler handler, void *param) {
  EC_CALL_BLOCK block;
  memset(&block, 0, sizeof(block));
  block._param = param;
  return sd_pass_err(tm_post_function(handler, &block));
}

// Fields a caller does not fill reach the handler as 0 or null. The memset limits T to plain
// records without constructors or virtual functions.
template <typename T>
T zeroed() {
  T value;
  memset(&value, 0, sizeof(value));
  return value;
}

// Shared body of the calls that need nothing but a task id. Id 0 stands for no task and is refused
// here, before the engine thread is troubled.
int32 task_call(ec_call_handler handler, uint32 task_id) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  return post(handler, &param);
}

void run_setter(SetterSlot *slot, ec_call_handler handler) {
  TM_VALUE_PARAM values;
  {
    // The values are copied and posted is cleared under one lock. A setter called after this point
    // therefore posts again, and its newer values cannot be lost while the handler below works on
    // the copy.
    std::lock_guard<std::mutex> guard(slot->lock);
    values = slot->values;
    slot->posted = false;
  }
  // The handler gets a block of its own: with posted cleared, another thread may already be
  // posting the slot's block again.
  EC_CALL_BLOCK block;
  memset(&block, 0, sizeof(block));
  block._param = &values;
  handler(&block);
}

// The slot's block carries no parameter, so each setter needs its own runner that knows its slot
// and handler.
void run_speed_setter(void *) { run_setter(&g_speed_slot, tm_set_speed_limit); }
void run_buffer_time_setter(void *) { run_setter(&g_buffer_time_slot, g_engine_links.vdm_set_vod_buffer_time_handle); }
void run_buffer_size_setter(void *) { run_setter(&g_buffer_size_slot, g_engine_links.vdm_set_vod_buffer_size_handle); }

// A post the last engine never ran must not keep the next engine's setters from posting.
void reset_setters(void) {
  // ec_init calls this before it sets g_started, so common_checks still turns setters away
  // meanwhile. The old values may stay, as set_later writes both before it posts.
  for (SetterSlot *slot : {&g_speed_slot, &g_buffer_time_slot, &g_buffer_size_slot}) {
    std::lock_guard<std::mutex> guard(slot->lock);
    slot->posted = false;
  }
}

// Stores the values and makes sure one run is pending, without waiting for it. Three calls with
// 100, 200 and 300 before the engine thread gets to the slot cause one post, and its handler sees
// 300. SUCCESS means the values were left for the handler, not that they were applied.
int32 set_later(SetterSlot *slot, ec_call_handler runner, int32 first, int32 second) {
  std::lock_guard<std::mutex> guard(slot->lock);
  slot->values._first = first;
  slot->values._second = second;
  // The pending run has not read the values yet, since it clears posted under this same lock, so
  // it will pick up the ones just stored.
  if (slot->posted) return SUCCESS;
  int32 ret = tm_post_function_unblock(runner, &slot->block);
  // After a failed post the flag stays false, so the next call tries again instead of relying on a
  // run that will not come.
  if (ret == SUCCESS) slot->posted = true;
  return sd_pass_err(ret);
}

// Never reads past room bytes. A result equal to room means no terminator was found within them,
// which callers treat as too long.
uint32 bounded_len(const char *text, uint32 room) {
  uint32 n = 0;
  while (n < room && text[n] != '\0') ++n;
  return n;
}

// Copies a URL of the given length and %-decodes it, leaving reserved escapes encoded.
int32 decode_url(const char *url, uint32 len, char *out) {
  // The caller's URL need not be terminated, so it is copied first. len must be below URL_ROOM: at
  // 1023 the terminator takes the last byte.
  char raw[URL_ROOM];
  memcpy(raw, url, len);
  raw[len] = '\0';
  return url_object_decode(raw, out, URL_ROOM) < 0 ? int32(INVALID_URL) : int32(SUCCESS);
}

// Checks the pointer, the stated length and the first byte only; whether the directory exists is
// not looked at here.
bool path_ok(const char *path, uint32 len) {
  return path != nullptr && len >= 1 && len < PATH_ROOM && path[0] != '\0';
}

// The stated length must be the true one: the name has no NUL inside it and one right after it.
// For "a.bin" 5 passes, while 4 finds no terminator in its 5 bytes and 6 finds it too early. The
// byte at name[len] must therefore be readable.
bool given_name_ok(const char *name, uint32 len) {
  return name != nullptr && len >= 1 && len < NAME_ROOM && bounded_len(name, len + 1) == len;
}

// Checks and decodes the arguments for both URL calls, which differ in the handler and in whether
// a file name must be given. Each kind of bad argument has its own error code, and *task_id is
// written only on success.
int32 create_by_url(ec_call_handler handler, bool name_required, const char *url, uint32 url_len,
                    const char *ref_url, uint32 ref_url_len, const char *cookie, uint32 cookie_len,
                    const char *path, uint32 path_len, const char *file_name, uint32 file_name_len,
                    uint32 *task_id) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  // The limit applies to the URL as given, before decoding.
  if (url == nullptr || url_len < 1 || url_len >= URL_ROOM || url[0] == '\0') return INVALID_URL;
  if (ref_url_len >= URL_ROOM) return EC_INVALID_ARGUMENT;
  if (!path_ok(path, path_len)) return INVALID_PATH;
  // Continuing a task needs a name. A new task may go without one, as a null pointer or an empty
  // string with length 0, but a length without a pointer, or one that does not match the text, is
  // refused.
  if (name_required) {
    if (!given_name_ok(file_name, file_name_len)) return INVALID_FILE_NAME;
  } else if (file_name_len >= NAME_ROOM ||
             (file_name == nullptr ? file_name_len != 0 : bounded_len(file_name, file_name_len + 1) != file_name_len)) {
    return INVALID_FILE_NAME;
  }
  if (task_id == nullptr) return EC_INVALID_ARGUMENT;
  // Both decoded texts stay on this stack, which holds because post returns only after the handler
  // is done with the call.
  char url_text[URL_ROOM];
  char ref_text[URL_ROOM];
  if (decode_url(url, url_len, url_text) != SUCCESS) return INVALID_URL;
  // A missing referrer reaches the handler as an empty string with length 0, never as null.
  ref_text[0] = '\0';
  if (ref_url != nullptr && ref_url_len > 0 && decode_url(ref_url, ref_url_len, ref_text) != SUCCESS) {
    return INVALID_URL;
  }
  TM_CREATE_URL_PARAM param = zeroed<TM_CREATE_URL_PARAM>();
  param._url = url_text;
  // Measured again because decoding shortens the text: "%41" takes three bytes in the caller's URL
  // and one here.
  param._url_len = uint32(strlen(url_text));
  param._ref_url = ref_text;
  param._ref_url_len = uint32(strlen(ref_text));
  // The cookie is handed on as given, without a check of its length or a copy; a null cookie only
  // has its length forced to 0.
  param._cookie = cookie;
  param._cookie_len = cookie != nullptr ? cookie_len : 0;
  param._path = path;
  param._path_len = path_len;
  param._file_name = file_name;
  param._file_name_len = file_name_len;
  ret = post(handler, &param);
  if (ret == SUCCESS) *task_id = param._task_id;
  return ret;
}

// Counterpart of create_by_url for tasks named by content id. The file name is required for new
// and continued tasks alike, and a file size of 0 is let through to the handler.
int32 create_by_cid(ec_call_handler handler, const uint8 *cid, uint64 file_size, const char *file_name,
                    uint32 file_name_len, const char *path, uint32 path_len, uint32 *task_id) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (cid == nullptr) return INVALID_TCID;
  if (!path_ok(path, path_len)) return INVALID_PATH;
  if (!given_name_ok(file_name, file_name_len)) return INVALID_FILE_NAME;
  if (task_id == nullptr) return EC_INVALID_ARGUMENT;
  TM_CREATE_CID_PARAM param = zeroed<TM_CREATE_CID_PARAM>();
  param._cid = cid;
  param._file_size = file_size;
  param._file_name = file_name;
  param._file_name_len = file_name_len;
  param._path = path;
  param._path_len = path_len;
  ret = post(handler, &param);
  if (ret == SUCCESS) *task_id = param._task_id;
  return ret;
}

// Owns the path block it is given and frees it at the end. It detaches itself because
// asyn_delete_file drops the thread id and nobody joins it.
void *delete_file_thread(void *arg) {
  sd_pthread_detach();
  sd_ignore_signal();
  char *path = static_cast<char *>(arg);
  // The suffixed names are tried only when the plain file could not be deleted. For "/d/a" they
  // are "/d/a.zr" and then "/d/a.zr.cfg", and their results are ignored.
  if (sd_delete_file(path) != SUCCESS) {
    size_t len = strlen(path);
    // Writes past the end of the path in place, counting the NUL in the 4 bytes here and the 8
    // below; asyn_delete_file allocates the room.
    memcpy(path + len, ".zr", 4);
    sd_delete_file(path);
    memcpy(path + len, ".zr.cfg", 8);
    sd_delete_file(path);
  }
  sd_free(path);
  return nullptr;
}

void delete_file_later(const char *path);

// On the engine thread, where the files' records are written: after the files of the path closed.
void remove_files_when_closed(void *block) {
  EC_CALL_BLOCK *call = static_cast<EC_CALL_BLOCK *>(block);
  file_info_remove_when_closed(static_cast<const char *>(call->_param), delete_file_later);
  // The block and the path lie on the stack of the caller waiting in post, so neither may be
  // touched after this answer. SUCCESS says the removal was accepted; the deletion itself may come
  // later.
  ec_call_answer(call, SUCCESS);
}

int32 asyn_delete_file(const char *path) {
  size_t len = strlen(path);
  void *block = nullptr;
  // Eight spare bytes for ".zr.cfg" and its NUL, the longest suffix delete_file_thread appends.
  int32 ret = sd_malloc(uint32(len + 8), &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  memcpy(block, path, len + 1);
  THREAD_ID thread;
  // Once the thread has started, the block belongs to it. Only if it could not be started is the
  // block freed here.
  ret = sd_create_task(delete_file_thread, REMOVE_THREAD_STACK, block, &thread);
  if (ret != SUCCESS) {
    sd_free(block);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Fits asyn_delete_file to the callback file_info_remove_when_closed takes, which has no result to
// return.
void delete_file_later(const char *path) { asyn_delete_file(path); }

}  // namespace

// Brings up the platform if needed, then the loop with the task manager, and sets g_started last,
// so other calls are refused until everything is in place.
int32 ec_init(const EC_PROXY_INFO *proxy) {
  if (g_started.load()) return ENGINE_ALREADY_STARTED;
  bool here = false;
  if (!ec_os_is_initialized()) {
    int32 ret = ec_os_init("/tmp/log.conf");
    if (ret != SUCCESS) return sd_pass_err(ret);
    here = true;
  }
  // An error left by an earlier run would make common_checks refuse every call. It is cleared
  // before the loop starts, so that one raised during start-up is kept.
  set_critical_error(SUCCESS);
  int32 ret = start_asyn_frame(tm_init, const_cast<EC_PROXY_INFO *>(proxy), tm_uninit, nullptr);
  // A loop that already runs counts as started: the flags are set as after a fresh start, yet the
  // caller still gets ENGINE_ALREADY_STARTED.
  if (ret == SUCCESS || ret == ENGINE_ALREADY_STARTED) {
    reset_setters();
    g_platform_here = here;
    g_started.store(true);
    return ret;
  }
  // Undoes only a platform start made in this call.
  if (here) ec_os_uninit();
  return sd_pass_err(ret);
}

// Order matters: tasks are stopped while the loop can still serve posts, then the loop ends, then
// what it left is released, and the platform goes last because all of that uses it. The result is
// that of stop_asyn_frame alone.
int32 ec_uninit(void) {
  // The loop counts on its own, so one that runs without g_started is still shut down. Only when
  // neither is there does the call fail with -1.
  const bool running = is_asyn_frame_running() != 0;
  if (!g_started.load() && !running) return -1;
  int32 ret = SUCCESS;
  if (running) {
    ec_clear_tasks();
    // Deleted tasks finish closing their files and pipes on the loop: their last writes land, and
    // nothing is left for a loop that is gone. Bounded, as a close gives up after its own time-out.
    for (int32 round = 0; round < kCloseWaitRounds && (pt_live_task_count() > 0 || dp_closing_pipe_count() > 0);
         ++round) {
      // 3000 rounds of 10 ms make the 30 seconds; the wait ends early once no live task and no
      // closing pipe remains.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ret = stop_asyn_frame();
  } else {
    stop_asyn_frame();
  }
  // A loop that died, or an uninit that was refused, leaves the task manager behind; the loop
  // thread is gone now, so it is released from here.
  tm_release_after_loop_death();
  tm_force_close_resource();
  if (g_platform_here) {
    ec_os_uninit();
    g_platform_here = false;
  }
  set_critical_error(SUCCESS);
  g_started.store(false);
  return sd_pass_err(ret);
}

// An engine that is not started has no error to report. A lost network is reported ahead of any
// recorded critical error.
int32 ec_check_critical_error(void) {
  if (!g_started.load()) return SUCCESS;
  if (!sd_is_net_ok()) return NET_DOWN;
  return sd_pass_err(get_critical_error());
}

// Both are needed: after the loop dies g_started stays true until ec_uninit, and this must then
// give 0.
int32 ec_check_running(void) { return g_started.load() && is_asyn_frame_running() ? 1 : 0; }

void ec_set_task_end_notice(void (*notice)(void)) { tm_set_task_end_notice(notice); }

// Returns one shared buffer, filled again on each call and not to be freed. It needs no started
// engine.
const char *ec_get_version(void) {
  get_version(g_version, VERSION_ROOM);
  return g_version;
}

// The text is lent to the handler, not copied here, and has to stay valid only until the call
// returns.
int32 ec_set_system_path(const char *path) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (path == nullptr) return EC_INVALID_ARGUMENT;
  TM_TEXT_PARAM param = zeroed<TM_TEXT_PARAM>();
  param._text = path;
  return post(tm_set_system_path, &param);
}

int32 ec_create_new_task_by_url(const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len,
                                const char *cookie, uint32 cookie_len, const char *path, uint32 path_len,
                                const char *file_name, uint32 file_name_len, uint32 *task_id) {
  return create_by_url(tm_create_new_task_by_url, false, url, url_len, ref_url, ref_url_len, cookie, cookie_len,
                       path, path_len, file_name, file_name_len, task_id);
}

int32 ec_create_continue_task_by_url(const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len,
                                     const char *cookie, uint32 cookie_len, const char *path, uint32 path_len,
                                     const char *file_name, uint32 file_name_len, uint32 *task_id) {
  return create_by_url(tm_create_continue_task_by_url, true, url, url_len, ref_url, ref_url_len, cookie,
                       cookie_len, path, path_len, file_name, file_name_len, task_id);
}

int32 ec_create_new_task_by_tcid(const uint8 *cid, uint64 file_size, const char *file_name, uint32 file_name_len,
                                 const char *path, uint32 path_len, uint32 *task_id) {
  return create_by_cid(tm_create_new_task_by_tcid, cid, file_size, file_name, file_name_len, path, path_len,
                       task_id);
}

int32 ec_create_continue_task_by_tcid(const uint8 *cid, const char *file_name, uint32 file_name_len,
                                      const char *path, uint32 path_len, uint32 *task_id) {
  // This call has no file size to give, so 0 is passed.
  return create_by_cid(tm_create_continue_task_by_tcid, cid, 0, file_name, file_name_len, path, path_len, task_id);
}

int32 ec_create_task_by_tcid_file_size_gcid(const uint8 *cid, uint64 file_size, const uint8 *gcid,
                                            const char *file_name, uint32 file_name_len, const char *path,
                                            uint32 path_len, uint32 *task_id) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  // Unlike in create_by_cid, a size of 0 is refused, and every bad argument gives the same
  // EC_INVALID_ARGUMENT.
  if (cid == nullptr || gcid == nullptr || file_size == 0 || !given_name_ok(file_name, file_name_len) ||
      !path_ok(path, path_len) || task_id == nullptr) {
    return EC_INVALID_ARGUMENT;
  }
  TM_CREATE_CID_PARAM param = zeroed<TM_CREATE_CID_PARAM>();
  param._cid = cid;
  param._file_size = file_size;
  param._gcid = gcid;
  param._file_name = file_name;
  param._file_name_len = file_name_len;
  param._path = path;
  param._path_len = path_len;
  ret = post(tm_create_task_by_tcid_file_size_gcid, &param);
  if (ret == SUCCESS) *task_id = param._task_id;
  return ret;
}

// These five answer NOT_SUPPORTED in any state, engine started or not, and leave their output
// arguments unwritten.
int32 ec_create_bt_task(const void *, uint32 *) { return NOT_SUPPORTED; }
int32 ec_create_emule_task(const void *, uint32 *) { return NOT_SUPPORTED; }
int32 ec_get_bt_file_info(uint32, uint32, EC_BT_FILE_INFO *) { return NOT_SUPPORTED; }
int32 ec_set_download_record_file_path(const char *, uint32) { return NOT_SUPPORTED; }
int32 ec_set_seed_switch_type(int32) { return NOT_SUPPORTED; }

int32 ec_set_task_no_disk(uint32 task_id) { return task_call(tm_set_task_no_disk, task_id); }
int32 ec_vod_set_task_check_data(uint32 task_id) { return task_call(tm_set_task_check_data, task_id); }

int32 ec_set_task_write_mode(uint32 task_id, uint32 mode) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  // The mode is passed on unchecked; judging it is left to the handler.
  param._value = mode;
  return post(tm_set_task_write_mode, &param);
}

int32 ec_start_task(uint32 task_id) { return task_call(tm_start_task, task_id); }

int32 ec_stop_task(uint32 task_id) {
  // common_checks would let a dead loop through, as g_started outlives it, so the loop is asked
  // about here as well.
  if (!g_started.load() || !is_asyn_frame_running()) {
    // Nothing can stop a task without the engine loop.
    sd_console("\n\n ***** ec_stop_task:critical error !!! **** \n");
    return -1;
  }
  return task_call(tm_stop_task, task_id);
}

// Does without common_checks, so a critical error does not keep a task from being deleted.
int32 ec_delete_task(uint32 task_id) {
  if (task_id == 0) return TASK_NOT_FOUND;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  return post(tm_delete_task, &param);
}

// Does not post: tm_get_task_info is called directly on the caller's thread, so asking does not
// wait for a turn of the engine loop.
int32 ec_get_task_info(uint32 task_id, EC_TASK_INFO *info) {
  if (!g_started.load()) return -1;
  int32 critical = get_critical_error();
  if (critical != SUCCESS) return critical;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (info == nullptr) return EC_INVALID_ARGUMENT;
  return tm_get_task_info(task_id, info);
}

int32 ec_get_task_file_name(uint32 task_id, char *buffer, int32 *buffer_size) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (buffer == nullptr || buffer_size == nullptr || *buffer_size == 0) return EC_INVALID_ARGUMENT;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  param._buffer = buffer;
  param._buffer_size = *buffer_size;
  // The size goes in as the buffer's room and comes back as the handler left it, on failure too,
  // so a caller that tries again must set it anew.
  ret = post(tm_get_task_file_name, &param);
  *buffer_size = param._buffer_size;
  return ret;
}

int32 ec_get_task_tcid(uint32 task_id, uint8 *cid) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (cid == nullptr) return EC_INVALID_ARGUMENT;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  param._buffer = reinterpret_cast<char *>(cid);
  // The caller cannot state a size, so the buffer must have room for 20 bytes of binary id, not
  // text.
  param._buffer_size = CID_BYTES;
  return post(tm_get_task_tcid, &param);
}

int32 ec_add_task_resource(uint32 task_id, const EC_RESOURCE_INFO *resource) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (resource == nullptr) return EC_INVALID_ARGUMENT;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  param._record = resource;
  return post(tm_add_task_resource, &param);
}

int32 ec_get_all_task_id(uint32 *count, uint32 *ids) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (count == nullptr || *count == 0 || ids == nullptr) return EC_INVALID_ARGUMENT;
  TM_IDS_PARAM param = zeroed<TM_IDS_PARAM>();
  param._count = *count;
  param._ids = ids;
  // The count is the room in ids on the way in and the handler's number on the way out. It is
  // written back even when the call fails.
  ret = post(tm_get_all_task_id, &param);
  *count = param._count;
  return ret;
}

// Stops and deletes every task, last first, even under a critical error: the engine is going down
// and a task left behind would keep the task manager from being released.
int32 ec_clear_tasks(void) {
  uint32 ids[CLEAR_ROOM];
  TM_IDS_PARAM param = zeroed<TM_IDS_PARAM>();
  param._count = CLEAR_ROOM;
  param._ids = ids;
  // If the ids cannot be listed, the tasks are skipped but the logout and the HTTP clearing below
  // still go out. No common_checks here, as post alone must do under a critical error.
  if (post(tm_get_all_task_id, &param) == SUCCESS) {
    for (uint32 i = param._count < CLEAR_ROOM ? param._count : CLEAR_ROOM; i > 0; --i) {
      // A zero id is an empty place in the list, not a task.
      if (ids[i - 1] == 0) continue;
      TM_TASK_PARAM task = zeroed<TM_TASK_PARAM>();
      task._task_id = ids[i - 1];
      // The result is ignored, so a task that cannot be stopped, such as one never started, still
      // gets its delete.
      post(tm_stop_task, &task);
      post(tm_delete_task, &task);
    }
  }
  post(tm_logout, nullptr);
  // Only this last result is returned; failures of single tasks or of the logout do not show in
  // it.
  return post(tm_http_clear, nullptr);
}

// Works without a started engine. With a running loop the removal goes through the engine thread,
// which knows the open files; otherwise the file is deleted directly on a thread of its own.
int32 ec_remove_tmp_file(const char *path, const char *file_name) {
  if (path == nullptr || file_name == nullptr) return EC_INVALID_ARGUMENT;
  uint32 path_len = bounded_len(path, PATH_ROOM);
  if (path_len >= PATH_ROOM || bounded_len(file_name, NAME_ROOM) >= NAME_ROOM) return EC_INVALID_ARGUMENT;
  if (!sd_file_exist(path) || !sd_is_file_name_valid(file_name)) return EC_INVALID_ARGUMENT;
  // Cannot be cut short: at most 511 bytes of path, one slash and 503 of name make 1015, plus the
  // NUL.
  char full[URL_ROOM];
  snprintf(full, sizeof(full), "%s%s%s", path, path_len > 0 && path[path_len - 1] == '/' ? "" : "/", file_name);
  // A file still open in the engine would write its record again after the removal.
  if (g_started.load() && is_asyn_frame_running() && post(remove_files_when_closed, full) == SUCCESS) return SUCCESS;
  // Reached with no loop running or when the post failed. SUCCESS then means that the deleting
  // thread was started, not that the file is gone.
  return asyn_delete_file(full);
}

int32 ec_set_max_tasks(uint32 count) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  // Accepts 1 to 16; a value outside is refused rather than clamped, and the old setting stays.
  if (count < 1 || count > MAX_TASKS_ASKED) return EC_INVALID_ARGUMENT;
  TM_VALUE_PARAM param = zeroed<TM_VALUE_PARAM>();
  param._first = int32(count);
  return post(tm_set_task_num, &param);
}

int32 ec_set_limit_speed(uint32 download_kbps, uint32 upload_kbps) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  // Zero is refused for either direction and does not mean unlimited here. One bad value rejects
  // both.
  if (download_kbps == 0 || upload_kbps == 0) return EC_INVALID_ARGUMENT;
  // Both speeds share a slot, so the handler gets them as a pair from one call and never a mix of
  // two.
  return set_later(&g_speed_slot, run_speed_setter, int32(download_kbps), int32(upload_kbps));
}

int32 ec_set_max_task_connection(uint32 count) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (count < 1 || count > MAX_TASK_CONNECTION) return EC_INVALID_ARGUMENT;
  TM_VALUE_PARAM param = zeroed<TM_VALUE_PARAM>();
  param._first = int32(count);
  return post(tm_set_task_connection_limit, &param);
}

// Blocks the calling thread until the handler answers. The buffer needs room for length bytes and
// must stay valid until then; the time-out is passed on as given.
int32 ec_vod_read_file(uint32 task_id, uint64 position, uint64 length, char *buffer, int32 timeout_ms) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (length == 0 || buffer == nullptr) return EC_INVALID_ARGUMENT;
  TM_VOD_READ_PARAM param = zeroed<TM_VOD_READ_PARAM>();
  param._task_id = task_id;
  param._position = position;
  param._length = length;
  param._buffer = buffer;
  param._timeout_ms = timeout_ms;
  // The playback handlers are taken from g_engine_links at the moment of the call, so the record
  // must be filled before this runs.
  return post(g_engine_links.vdm_vod_read_file_handle, &param);
}

int32 ec_stop_vod(uint32 task_id, uint32 unused) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  param._value = unused;
  return post(g_engine_links.vdm_stop_vod_handle, &param);
}

int32 ec_vod_set_buffer_time(int32 seconds) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  // The second value is unused by this setter. The seconds are not range-checked here, and a later
  // call may replace them before the handler runs.
  return set_later(&g_buffer_time_slot, run_buffer_time_setter, seconds, 0);
}

int32 ec_vod_get_buffer_percent(uint32 task_id, uint32 *percent) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (percent == nullptr) return EC_INVALID_ARGUMENT;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  ret = post(g_engine_links.vdm_get_vod_buffer_percent_handle, &param);
  // On failure the caller's variable keeps its old value; the other playback queries do the same.
  if (ret == SUCCESS) *percent = param._out;
  return ret;
}

int32 ec_vod_get_download_position(uint32 task_id, uint64 *position) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (position == nullptr) return EC_INVALID_ARGUMENT;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  ret = post(g_engine_links.vdm_get_vod_download_position_handle, &param);
  // A file position needs 64 bits, hence _out64 rather than the 32-bit _out the other queries
  // read.
  if (ret == SUCCESS) *position = param._out64;
  return ret;
}

int32 ec_vod_set_vod_buffer_size(int32 bytes) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  // Has its own slot, so a pending buffer time and a pending buffer size cannot overwrite each
  // other.
  return set_later(&g_buffer_size_slot, run_buffer_size_setter, bytes, 0);
}

int32 ec_vod_get_bitrate(uint32 task_id, uint32 unused, uint32 *bitrate) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  if (bitrate == nullptr) return EC_INVALID_ARGUMENT;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  param._value = unused;
  ret = post(g_engine_links.vdm_get_vod_bitrate_handle, &param);
  if (ret == SUCCESS) *bitrate = param._out;
  return ret;
}

int32 ec_vod_report(uint32 task_id, const void *play_statistics) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (task_id == 0) return TASK_NOT_FOUND;
  // The statistics are passed as an untyped pointer, so their layout is a matter between the
  // caller and the linked handler.
  if (play_statistics == nullptr) return EC_INVALID_ARGUMENT;
  TM_TASK_PARAM param = zeroed<TM_TASK_PARAM>();
  param._task_id = task_id;
  param._record = play_statistics;
  return post(g_engine_links.vdm_vod_report_handle, &param);
}

int32 ec_reporter_set_version(const char *version, int32 product, int32 partner_id) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (version == nullptr) return EC_INVALID_ARGUMENT;
  TM_TEXT_PARAM param = zeroed<TM_TEXT_PARAM>();
  param._text = version;
  param._product = product;
  param._partner_id = partner_id;
  return post(g_engine_links.reporter_set_version_handle, &param);
}

int32 ec_reporter_new_install(BOOL is_new_install) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  TM_VALUE_PARAM param = zeroed<TM_VALUE_PARAM>();
  param._first = int32(is_new_install);
  return post(g_engine_links.reporter_new_install_handle, &param);
}

// Data and length go through unchecked, a null pointer included; the record lends the bytes to the
// handler until post returns.
int32 ec_reporter_mobile_user_action_to_file(int32 action, int32 value, const void *data, int32 length) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  TM_VALUE_PARAM param = zeroed<TM_VALUE_PARAM>();
  param._first = action;
  param._second = value;
  param._data = data;
  param._length = length;
  return post(g_engine_links.reporter_mobile_user_action_to_file_handle, &param);
}

// Start and stop of the reporter run on the caller's thread, with no post and no common_checks, so
// they do not depend on ec_init.
int32 ec_reporter_init(const char *path, uint32 length) { return g_engine_links.reporter_init(path, length); }

int32 ec_reporter_uninit(void) { return g_engine_links.reporter_uninit(); }

// Common path of GET and POST. The request is opaque here, so the linked module reads its fields,
// and one that is not complete is refused before anything is posted. *request_id is set only on
// success.
static int32 http_call(ec_call_handler handler, void *request, uint32 *request_id, BOOL is_post) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (request == nullptr || request_id == nullptr) return EC_INVALID_ARGUMENT;
  BOOL complete = FALSE;
  // Filled because sd_http_request_fields reports it together with completeness; nothing here uses
  // it.
  int32 priority = -1;
  if (g_engine_links.sd_http_request_fields(request, is_post, &complete, &priority) != SUCCESS || !complete) {
    return EC_INVALID_ARGUMENT;
  }
  TM_HTTP_PARAM param = zeroed<TM_HTTP_PARAM>();
  param._request = request;
  param._is_post = is_post;
  ret = post(handler, &param);
  if (ret == SUCCESS) *request_id = param._request_id;
  return ret;
}

int32 ec_http_get(void *request, uint32 *request_id) { return http_call(tm_http_get, request, request_id, FALSE); }
int32 ec_http_post(void *request, uint32 *request_id) { return http_call(tm_http_post, request, request_id, TRUE); }

int32 ec_http_close(uint32 request_id) {
  int32 ret = common_checks();
  if (ret != SUCCESS) return ret;
  if (request_id == 0) return EC_INVALID_ARGUMENT;
  TM_VALUE_PARAM param = zeroed<TM_VALUE_PARAM>();
  // The id travels in a signed field; the cast keeps its 32 bits, so the handler can turn it back
  // into the same unsigned id.
  param._first = int32(request_id);
  return post(tm_http_close, &param);
}
