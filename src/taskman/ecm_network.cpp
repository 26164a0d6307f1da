// The network and engine-setting calls and their handlers on the task manager's thread.
#include <cstring>
#include <mutex>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/files/settings.h"
#include "taskman/ecm_interface.h"
#include "taskman/list/dt_internal.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_torrent_parser.h"

namespace {


// A call that does not wait cannot use the caller's stack: its value sits in a block of its own,
// written and read whole under a small lock, so the loop always sees the latest whole value.
template <class T>
struct LatestValue {
  std::mutex lock;
  T value{};
  // The value is copied under the lock, so a handler reading at the same moment gets the old value
  // or the new one, never half of each.
  void put(const T &v) {
    std::lock_guard<std::mutex> guard(lock);
    value = v;
  }
  T get(void) {
    std::lock_guard<std::mutex> guard(lock);
    return value;
  }
};

// The slots are globals because the caller may have returned before the handler runs. Each setting
// has one slot, not a queue: if net types 1 and 2 are both stored before the first handler runs,
// both handler runs read 2.
LatestValue<ECM_NETWORK_CNT_NOTIFY_CALLBACK> g_callback_value;
LatestValue<uint32> g_net_type_value;
LatestValue<int32> g_encoding_value;
LatestValue<int32> g_speed_value;

template <class T>
int32 _post_latest(LatestValue<T> *slot, const T &value, em_thread_msg_fn handler) {
  // A refused check returns before the slot is touched, so the earlier value stays in place. The
  // value must be stored before the post, since the handler may run on the other thread at once.
  SD_CHECK(em_call_check());
  slot->put(value);
  return sd_pass_err(em_post_function_unlock(handler, slot));
}

// The handler receives its block as a bare void pointer and casts it back, so each call must pass
// the struct its handler expects. The compiler cannot catch a mismatch.
struct IntBlock {
  EM_CALL_BLOCK head;
  int32 value;
};

// The path is the caller's own pointer, not a copy. It stays good because the caller waits in
// em_call until the handler reports through the head.
struct PathBlock {
  EM_CALL_BLOCK head;
  const char *path;
};

struct CallbackBlock {
  EM_CALL_BLOCK head;
  ECM_TASK_STATE_CHANGED_CALLBACK callback;
};

struct VersionBlock {
  EM_CALL_BLOCK head;
  const char *text;
  int32 product;
  int32 partner_id;
};

struct CdnBlock {
  EM_CALL_BLOCK head;
  int32 enable;
  int32 enable_speed;
  int32 disable_speed;
};

// This must be the handler's last use of the block, which lies on the waiting caller's stack and
// may be gone once the caller wakes. The result travels through the head, while the message loop
// gets SUCCESS even when the setting failed.
int32 _done(EM_CALL_BLOCK *head, int32 result) {
  em_call_done(head, sd_pass_err(result));
  return SUCCESS;
}

int32 _int_call(em_thread_msg_fn handler, int32 value) {
  IntBlock block{};
  block.value = value;
  return em_call(handler, &block);
}

int32 _check_folder(const char *path, uint32 length) {
  // The length may be 1 to 511, so the 512-byte copy below has room for the terminator even when
  // all 511 bytes are used. A bad argument is refused here before the disk is asked, and a folder
  // that does not exist gets its own code, EM_NO_SYSTEM_PATH.
  if (path == nullptr || path[0] == '\0' || length == 0 || length > ECM_PATH_MAX) return INVALID_ARGUMENT;
  char copy[ECM_PATH_MAX + 1];
  size_t n = strnlen(path, length);
  memcpy(copy, path, n);
  copy[n] = '\0';
  return sd_file_exist(copy) ? int32(SUCCESS) : int32(EM_NO_SYSTEM_PATH);
}

// A setting naming an existing folder, set on the task manager's thread.
int32 _folder_call(em_thread_msg_fn handler, const char *path, uint32 length) {
  SD_CHECK(em_call_check());
  // The folder is looked up on the caller's thread, so a slow disk does not hold up the task
  // manager's loop.
  SD_CHECK(_check_folder(path, length));
  PathBlock block{};
  block.path = path;
  return em_call(handler, &block);
}

}  // namespace

// Handlers.

int32 em_set_network_cnt_notify_callback(void *slot) {
  // Nobody waits for this handler, so it has no head to complete and simply returns. The same
  // holds for the other handlers that take a slot.
  em_store_network_callback(static_cast<LatestValue<ECM_NETWORK_CNT_NOTIFY_CALLBACK> *>(slot)->get());
  return SUCCESS;
}

int32 em_set_net_type(void *slot) {
  uint32 type = static_cast<LatestValue<uint32> *>(slot)->get();
  // Repeating the current type skips the block below, so the encapsulation state and its test
  // count survive. A real change sets both back to 0, but only while the engine runs.
  if (type != sd_get_net_type()) {
    sd_set_net_type(type);
    if (em_is_ec_running()) {
      settings_set_int_item("p2p.http_encap_state", 0);
      settings_set_int_item("p2p.http_encap_test_count", 0);
    }
  }
  // This stands outside the comparison, so the local address is reset to 0 even when the type is
  // the same as before.
  sd_set_local_ip(0);
  return SUCCESS;
}

int32 em_set_default_encoding_mode(void *slot) {
  // The name is overloaded: this handler takes a void pointer, while the call below passes a
  // uint32 and so reaches the function that does the work. em_init_network is split in the same
  // way.
  int32 mode = static_cast<LatestValue<int32> *>(slot)->get();
  // The setting and the torrent parser's default; the engine hears it only while it runs.
  if (em_set_default_encoding_mode(uint32(mode)) != EM_TP_BAD_MODE && em_is_ec_running()) {
    iec_set_seed_switch_type(mode);
  }
  return SUCCESS;
}

int32 em_set_download_limit_speed(void *slot) {
  int32 kbps = static_cast<LatestValue<int32> *>(slot)->get();
  if (em_settings_set_int_item("system.download_limit_speed", kbps) == SUCCESS && em_is_ec_running()) {
    // The engine takes both limits in one call, so the stored upload limit has to be read and sent
    // along with the new download limit. If the read leaves the -1 in place, the engine receives
    // 4294967295.
    int32 upload = -1;
    em_settings_get_int_item("system.upload_limit_speed", &upload);
    iec_set_limit_speed(uint32(kbps), uint32(upload));
  }
  return SUCCESS;
}

int32 em_init_network(void *arg) {
  IntBlock *block = static_cast<IntBlock *>(arg);
  return _done(&block->head, em_init_network(block->value));
}

int32 em_set_download_path(void *arg) {
  PathBlock *block = static_cast<PathBlock *>(arg);
  return _done(&block->head, em_settings_set_str_item("system.download_path", block->path));
}

int32 em_set_task_state_changed_callback(void *arg) {
  CallbackBlock *block = static_cast<CallbackBlock *>(arg);
  em_store_task_state_changed_callback(block->callback);
  return _done(&block->head, SUCCESS);
}

int32 em_set_max_tasks(void *arg) {
  IntBlock *block = static_cast<IntBlock *>(arg);
  // The limit goes to the stored setting, then to the list's hook if one is set, then to the
  // engine if it runs. Each step needs the success of those before it, and the caller gets the
  // first failure.
  int32 ret = em_settings_set_int_item("system.max_running_tasks", block->value);
  if (ret == SUCCESS && em_get_hooks()->dt_set_max_running_tasks != nullptr) {
    ret = em_get_hooks()->dt_set_max_running_tasks(uint32(block->value));
  }
  if (ret == SUCCESS && em_is_ec_running()) ret = iec_set_max_tasks(uint32(block->value));
  return _done(&block->head, ret);
}

int32 em_set_max_task_connection(void *arg) {
  IntBlock *block = static_cast<IntBlock *>(arg);
  int32 ret = em_settings_set_int_item("system.max_task_connection", block->value);
  if (ret == SUCCESS && em_is_ec_running()) ret = iec_set_max_task_connection(uint32(block->value));
  return _done(&block->head, ret);
}

int32 em_set_ui_version(void *arg) {
  VersionBlock *block = static_cast<VersionBlock *>(arg);
  return _done(&block->head, em_set_ui_version_impl(block->text, block->product, block->partner_id));
}

int32 em_set_cdn_mode(void *arg) {
  CdnBlock *block = static_cast<CdnBlock *>(arg);
  // The same three keys go to two stores: the task manager's settings each time, and the settings_
  // ones only while the engine runs.
  em_settings_set_bool_item("system.enable_cdn_mode", block->enable ? TRUE : FALSE);
  em_settings_set_int_item("system.disable_cdn_speed", block->disable_speed);
  em_settings_set_int_item("system.enable_cdn_speed", block->enable_speed);
  if (em_is_ec_running()) {
    settings_set_bool_item("system.enable_cdn_mode", block->enable ? TRUE : FALSE);
    settings_set_int_item("system.disable_cdn_speed", block->disable_speed);
    settings_set_int_item("system.enable_cdn_speed", block->enable_speed);
  }
  return _done(&block->head, SUCCESS);
}

int32 em_set_vod_cache_path(void *arg) {
  PathBlock *block = static_cast<PathBlock *>(arg);
  int32 ret = dt_set_vod_cache_path_impl(block->path);
  // The correction is requested only once the new path has been accepted, so a refused path leaves
  // things as they were.
  if (ret == SUCCESS) dt_request_path_correction();
  return _done(&block->head, ret);
}

int32 em_set_vod_cache_size(void *arg) {
  IntBlock *block = static_cast<IntBlock *>(arg);
  return _done(&block->head, dt_set_vod_cache_size_impl(uint32(block->value)));
}

int32 em_get_download_path_imp(char *buffer) { return em_settings_get_str_item("system.download_path", buffer); }

// Calls.

int32 ecm_set_network_cnt_notify_callback(ECM_NETWORK_CNT_NOTIFY_CALLBACK callback) {
  // _post_latest makes this check again. It is made here too so that its error comes before
  // INVALID_ARGUMENT when both would apply.
  SD_CHECK(em_call_check());
  if (callback == nullptr) return INVALID_ARGUMENT;
  return _post_latest(&g_callback_value, callback, em_set_network_cnt_notify_callback);
}

int32 ecm_init_network(int32 iap_id) { return _int_call(em_init_network, iap_id); }

int32 ecm_set_net_type(uint32 net_type) { return _post_latest(&g_net_type_value, net_type, em_set_net_type); }

int32 ecm_set_default_encoding_mode(int32 mode) {
  // The handler's parameter type selects the void pointer overload, so the one taking a uint32
  // cannot be posted by mistake.
  return _post_latest(&g_encoding_value, mode, em_set_default_encoding_mode);
}

int32 ecm_set_download_path(const char *path, uint32 length) {
  return _folder_call(em_set_download_path, path, length);
}

int32 ecm_set_task_state_changed_callback(ECM_TASK_STATE_CHANGED_CALLBACK callback) {
  SD_CHECK(em_call_check());
  if (callback == nullptr) return INVALID_ARGUMENT;
  CallbackBlock block{};
  block.callback = callback;
  return em_call(em_set_task_state_changed_callback, &block);
}

int32 ecm_set_max_tasks(uint32 count) {
  SD_CHECK(em_call_check());
  // Counts 1 to 15 pass, 0 and 16 do not. Within this range the trip through int32 and back to
  // uint32 in the handler changes nothing.
  if (count == 0 || count > 15) return INVALID_ARGUMENT;
  return _int_call(em_set_max_tasks, int32(count));
}

int32 ecm_set_download_limit_speed(int32 kbps) {
  SD_CHECK(em_call_check());
  // Zero is the one value refused. Negative values go through, and -1 reaches the engine as
  // 4294967295.
  if (kbps == 0) return INVALID_ARGUMENT;
  return _post_latest(&g_speed_value, kbps, em_set_download_limit_speed);
}

int32 ecm_set_max_task_connection(uint32 count) {
  SD_CHECK(em_call_check());
  if (count == 0 || count > 200) return INVALID_ARGUMENT;
  return _int_call(em_set_max_task_connection, int32(count));
}

int32 ecm_set_ui_version(const char *version, int32 product, int32 partner_id) {
  SD_CHECK(em_call_check());
  if (version == nullptr || version[0] == '\0') return INVALID_ARGUMENT;
  VersionBlock block{};
  block.text = version;
  block.product = product;
  block.partner_id = partner_id;
  return em_call(em_set_ui_version, &block);
}

int32 ecm_set_cdn_mode(BOOL enable, uint32 enable_speed, uint32 disable_speed) {
  CdnBlock block{};
  // Any nonzero BOOL becomes 1 here.
  block.enable = enable ? 1 : 0;
  block.enable_speed = int32(enable_speed);
  block.disable_speed = int32(disable_speed);
  return em_call(em_set_cdn_mode, &block);
}

int32 ecm_set_vod_cache_path(const char *path, uint32 length) {
  return _folder_call(em_set_vod_cache_path, path, length);
}

int32 ecm_set_vod_cache_size(uint32 size) {
  SD_CHECK(em_call_check());
  if (size == 0) return INVALID_ARGUMENT;
  // The size travels as int32 and the handler casts it back, which restores large values:
  // 3000000000 becomes -1294967296 in the block and 3000000000 again in the handler.
  return _int_call(em_set_vod_cache_size, int32(size));
}
