// The network state and the engine's lazy start: started by the first task, job or report once the
// network is up, stopped and restarted around network changes and engine failures.
#include "taskman/runtime/em_engine.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/files/settings.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_internal.h"
#include "taskman/runtime/em_system_path.h"
#include "platform/console.h"

namespace {

// Holds one network state and one running flag for the engine and keeps the two in step. A
// bring-up ends in em_notify_init_network, which records the result; the next
// em_scheduler_engine_step acts on it, first running a put-off start and then telling the
// application. em_start_ec puts the start off while the network is not up, and em_restart_ec stops
// the engine and then starts it again or renews the network, depending on the engine's error code.
// The state is static, so em_engine_reset has to clear it before another start in the same
// process.
std::atomic<int32> g_net_state{EM_NET_DOWN};
std::atomic<int32> g_ec_running{0};
// Set for success and failure alike, then consumed by one scheduler tick.
bool g_net_result = false;
// Set when em_init_network finds another next step pending; that step then does the bring-up.
bool g_net_init_pending = false;
bool g_pending_start = false;
// Clock value of the last network shutdown; 0 means none is recorded, so em_init_network adds no
// delay.
uint32 g_last_net_down_s = 0;
uint32 g_last_start_ms = 0;
int32 (*g_net_callback)(uint32, int32, uint32) = nullptr;
bool g_new_install = false;
bool g_version_report_pending = false;

// A failed read leaves the fallback in place. A missing key is stored with the fallback, so the
// first fallback used for a key decides what later reads return, even when they pass another.
int32 _setting_int(const char *key, int32 fallback) {
  int32 value = fallback;
  em_settings_get_int_item(key, &value);
  return value;
}

void _mini_clear(void) { em_clear_module(EM_MODULE_MINI_HTTP); }

int32 _hook(int32 (*hook)(void)) { return hook != nullptr ? hook() : SUCCESS; }

}  // namespace

void em_engine_reset(void) {
  g_net_state = EM_NET_DOWN;
  g_ec_running = 0;
  g_net_result = false;
  g_net_init_pending = false;
  g_pending_start = false;
  g_last_net_down_s = 0;
  g_last_start_ms = 0;
  g_net_callback = nullptr;
  g_new_install = false;
  g_version_report_pending = false;
}

BOOL em_is_new_install(void) { return g_new_install ? TRUE : FALSE; }
BOOL em_version_report_pending(void) { return g_version_report_pending ? TRUE : FALSE; }

int32 em_set_ui_version_impl(const char *text, int32 product, int32 partner_id) {
  char stored[EM_SETTINGS_BUFFER] = "";
  int32 stored_product = 0;
  // A first run reads the empty default, which differs from a non-empty text and so counts as a
  // new install. Both reads must succeed, otherwise the flag stays as it was.
  if (em_settings_get_str_item("system.ui_version", stored) == SUCCESS &&
      em_settings_get_int_item("system.ui_product", &stored_product) == SUCCESS && strcmp(stored, text) != 0) {
    g_new_install = true;
  }
  // Raised before the writes and the engine check, so a return on either leaves the report pending
  // for em_set_ec_config at the next engine start.
  g_version_report_pending = true;
  int32 ret = em_settings_set_str_item("system.ui_version", text);
  int32 ret2 = em_settings_set_int_item("system.ui_product", product);
  em_settings_set_int_item("system.ui_partner_id", partner_id);
  if (ret != SUCCESS || ret2 != SUCCESS) return ret != SUCCESS ? sd_pass_err(ret) : sd_pass_err(ret2);
  // The liveness check may restart the engine here. With no engine running the task manager's own
  // settings hold the version until a start copies it over.
  if (!em_is_ec_running()) return SUCCESS;
  ret = settings_set_str_item("system.ui_version", text);
  ret2 = settings_set_int_item("system.ui_product", product);
  settings_set_int_item("system.ui_partner_id", partner_id);
  iec_reporter_set_version(text, product, partner_id);
  iec_reporter_new_install(em_is_new_install());
  g_version_report_pending = false;
  return ret != SUCCESS ? sd_pass_err(ret) : sd_pass_err(ret2);
}

int32 em_get_network_state(void) { return g_net_state.load(); }

void em_store_network_callback(int32 (*callback)(uint32, int32, uint32)) { g_net_callback = callback; }

// Does no more than record the outcome, because the engine start and the application's callback
// are left to the scheduler tick. The access point is stored on success, so
// em_init_default_network can later reuse one that worked.
int32 em_notify_init_network(int32 iap_id, int32 result, uint32) {
  g_net_result = true;
  if (result == SUCCESS) {
    g_net_state = EM_NET_UP;
    em_settings_set_int_item("system.iap_id", iap_id);
  } else {
    g_net_state = result == EM_EC_NET_REFUSED ? EM_NET_FAILED : EM_NET_DOWN;
  }
  return SUCCESS;
}

// The engine is stopped before its network is taken away, and a start is marked pending so the
// tick that sees the new network up brings the engine back.
int32 em_init_network_impl(int32 iap_id) {
  _mini_clear();
  if (g_ec_running.load()) {
    em_stop_ec_sub_step();
    g_pending_start = true;
  }
  if (sd_get_network_status() != NET_STATUS_NONE) sd_uninit_network();
  // Drops a result of the previous network that no tick has handled yet; otherwise it would be
  // reported as the outcome of this bring-up.
  g_net_result = false;
  int32 ret = sd_init_network(iap_id, em_notify_init_network);
  if (ret == SUCCESS) g_net_state = EM_NET_COMING_UP;
  return sd_pass_err(ret);
}

// TRUE stops the waiting tasks and requests no new start; FALSE marks a start pending. Neither
// happens when the engine is already stopped, which is why em_init_default_network sets the
// pending start itself when em_restart_ec comes through here.
int32 em_uninit_network_impl(BOOL stop_waiting_tasks) {
  _mini_clear();
  if (g_ec_running.load()) {
    em_stop_ec_sub_step();
    if (stop_waiting_tasks) {
      _hook(em_get_hooks()->dt_stop_all_waiting_tasks);
    } else {
      g_pending_start = true;
    }
  }
  if (sd_get_network_status() != NET_STATUS_NONE) sd_time(&g_last_net_down_s);
  sd_uninit_network();
  g_net_result = false;
  g_net_state = EM_NET_DOWN;
  return SUCCESS;
}

int32 em_init_default_network(void) {
  // A bring-up under way is left to finish; a second one would compete with it.
  if (g_net_state.load() == EM_NET_COMING_UP) return SUCCESS;
  int32 ret = sd_init_network(_setting_int("system.iap_id", 0), em_notify_init_network);
  if (ret != SUCCESS) return sd_pass_err(ret);
  g_net_state = EM_NET_COMING_UP;
  g_pending_start = true;
  return SUCCESS;
}

int32 em_is_net_ok(BOOL may_bring_up) {
  // Polling may deliver the result through em_notify_init_network, so the state is read again
  // afterwards.
  if (g_net_state.load() == EM_NET_COMING_UP) sd_check_net_connection_result();
  int32 state = g_net_state.load();
  if (state == EM_NET_COMING_UP) return 0;
  if (state == EM_NET_UP) return 1;
  // Reached from both the down and the failed state, so a failed bring-up can be tried again. The
  // answer is still 0, and the caller has to ask again later.
  if (may_bring_up && sd_init_network(_setting_int("system.ui_iap_id", -1), em_notify_init_network) == SUCCESS) {
    g_net_state = EM_NET_COMING_UP;
  }
  return 0;
}

int32 em_start_ec(void) {
  g_pending_start = false;
  if (!em_is_net_ok(TRUE)) {
    g_pending_start = true;
    return SUCCESS;
  }
  int32 ret = iec_init(nullptr);
  // An engine frame left running from before is shut down and the init tried once more; a second
  // failure goes to the caller.
  if (ret == ASYN_FRAME_RUNNING) {
    iec_uninit();
    ret = iec_init(nullptr);
  }
  if (ret != SUCCESS) return ret;
  const char *path = em_get_system_path();
  if (path != nullptr && path[0] != '\0') {
    ret = iec_set_download_record_file_path(path, uint32(strlen(path)));
    // An engine without support for the record path is accepted; another error undoes the init.
    if (ret != SUCCESS && ret != NOT_SUPPORTED) {
      iec_uninit();
      return ret;
    }
    iec_set_system_path(path);
  }
  SD_CHECK(em_set_ec_config());
  // Raised last, so other code sees a running engine only after its settings are in place.
  g_ec_running = 1;
  return SUCCESS;
}

int32 em_is_ec_running(void) {
  if (g_ec_running.load() && !iec_check_running()) {
    sd_console("\n\n ***** em_is_ec_running:critical error !!! **** \n");
    // em_stop_ec_sub_step returns before lowering the flag when its hook fails, so a failed
    // restart lowers it here. A successful restart can still leave it 0, when the start was put
    // off for the network.
    if (em_restart_ec() != SUCCESS) g_ec_running = 0;
  }
  return g_ec_running.load();
}

int32 em_stop_ec_sub_step(void) {
  // The running tasks are cleared while the engine still exists; if the hook fails, the engine is
  // left up.
  SD_CHECK(_hook(em_get_hooks()->dt_clear_running_tasks_before_restart_ec));
  if (g_ec_running.load()) iec_uninit();
  g_ec_running = 0;
  return SUCCESS;
}

// The gap is a signed difference, so a wrapped millisecond clock still counts forward while a
// clock stepped back refuses the start.
int32 em_start_ec_sub_step(void) {
  uint32 now = 0;
  sd_time_ms(&now);
  // With the last start at 4294967000 and now at 200 the gap is 496 ms and the start is refused;
  // at 900 it is 1196 ms and goes ahead. With 5000 and 4000 the difference is -1000, also refused.
  if (g_last_start_ms != 0 && int32(now - g_last_start_ms) < int32(EM_EC_START_GAP_MS)) {
    return EM_EC_START_TOO_SOON;
  }
  // Zero stands for no earlier start, so a clock reading of 0 is stored as 1. The stamp is taken
  // before the attempt, so a failed start also counts towards the gap.
  g_last_start_ms = now != 0 ? now : 1;
  sd_sleep(50);
  SD_CHECK(em_start_ec());
  return _hook(em_get_hooks()->dt_restart_tasks);
}

int32 em_restart_ec(void) {
  // Read before the stop, because the engine that holds the code is shut down by it.
  int32 code = iec_check_critical_error();
  SD_CHECK(em_stop_ec_sub_step());
  if (code == EM_EC_NET_RESET) {
    em_uninit_network_impl(FALSE);
    return em_init_default_network();
  }
  return em_start_ec_sub_step();
}

int32 em_set_ec_config(void) {
  iec_set_seed_switch_type(_setting_int("system.encoding_mode", 2));
  SD_CHECK(iec_set_max_tasks(uint32(_setting_int("system.max_running_tasks", 3))));
  // The fallback -1 becomes 4294967295 in the unsigned argument.
  iec_set_limit_speed(uint32(_setting_int("system.download_limit_speed", -1)),
                      uint32(_setting_int("system.upload_limit_speed", -1)));
  SD_CHECK(iec_set_max_task_connection(uint32(_setting_int("system.max_task_connection", 64))));
  int32 buffer_kb = _setting_int("system.vod_buffer_size", 0);
  // Zero leaves the engine's own size untouched. A setting of 2048 is passed as 2097152 bytes.
  if (buffer_kb != 0) {
    int32 ret = iec_vod_set_vod_buffer_size(buffer_kb * 1024);
    if (ret != SUCCESS && ret != NOT_SUPPORTED) return ret;
  }
  int32 buffer_s = _setting_int("system.vod_buffer_time", 0);
  if (buffer_s != 0) {
    int32 ret = iec_vod_set_buffer_time(buffer_s);
    if (ret != SUCCESS && ret != NOT_SUPPORTED) return ret;
  }
  int32 piece = _setting_int("system.download_piece_size", 0);
  // A piece size of 1024 gives a range setting of 64.
  if (piece != 0) settings_set_int_item("system.max_cmwap_range", piece >> 4);
  char version[EM_SETTINGS_BUFFER] = "";
  em_settings_get_str_item("system.ui_version", version);
  int32 product = _setting_int("system.ui_product", 0);
  int32 partner = _setting_int("system.ui_partner_id", 0);
  if (version[0] != '\0') {
    settings_set_str_item("system.ui_version", version);
    settings_set_int_item("system.ui_product", product);
    settings_set_int_item("system.ui_partner_id", partner);
    iec_reporter_set_version(version, product, partner);
    // Delivers the install report that em_set_ui_version_impl could not hand to a running engine.
    if (em_version_report_pending()) iec_reporter_new_install(em_is_new_install());
  }
  settings_set_int_item("system.p2p_mode", _setting_int("system.p2p_mode", 0));
  BOOL cdn = TRUE;
  em_settings_get_bool_item("system.enable_cdn_mode", &cdn);
  settings_set_bool_item("system.enable_cdn_mode", cdn);
  settings_set_int_item("system.disable_cdn_speed", _setting_int("system.disable_cdn_speed", 20));
  settings_set_int_item("system.enable_cdn_speed", _setting_int("system.enable_cdn_speed", 10));
  return SUCCESS;
}

void em_engine_stop(void) {
  // Runs no task hooks, unlike em_stop_ec_sub_step: em_uninit has already shut the modules down by
  // this point.
  if (g_ec_running.load()) iec_uninit();
  g_ec_running = 0;
  // The network this task manager brought up goes with it: a later start in the same process
  // finds none, brings its own up and records its access point again.
  sd_uninit_network();
  g_net_result = false;
  g_net_state = EM_NET_DOWN;
}

void em_next_step_network(void) {
  if (g_net_init_pending) {
    g_net_init_pending = false;
    if (sd_get_network_status() == NET_STATUS_NONE) em_init_network_impl(_setting_int("system.ui_iap_id", 0));
  }
  if (g_net_state.load() == EM_NET_COMING_UP) sd_check_net_connection_result();
}

int32 em_do_net_connection(const MSG_INFO *, int32, int16, uint32, uint32 msgid) {
  // A message whose id is no longer the pending step is stale and must not touch the network.
  if (!em_take_next_step(msgid)) return SUCCESS;
  g_net_init_pending = false;
  // The message carries no access point; em_init_network stored it under this key before posting.
  if (sd_get_network_status() == NET_STATUS_NONE) em_init_network_impl(_setting_int("system.ui_iap_id", 0));
  return SUCCESS;
}

int32 em_init_network(int32 iap_id) {
  if (sd_get_network_status() != NET_STATUS_NONE) return -1;
  em_settings_set_int_item("system.iap_id", iap_id);
  em_settings_set_int_item("system.ui_iap_id", iap_id);
  uint32 delay = 0;
  if (g_last_net_down_s != 0) {
    uint32 now = 0;
    sd_time(&now);
    int32 since = int32(now - g_last_net_down_s);
    // A shutdown at 5000 s delays a call at 5400 s, but not one at 6000 s. A clock set back gives
    // a negative difference and also delays.
    if (since < int32(EM_NET_RECENT_DOWN_S)) delay = EM_NET_RETRY_DELAY_MS;
  }
  int32 ret = em_post_next(em_do_net_connection, delay);
  // The single next-step slot is taken, so the request rides on that step and its own delay is
  // dropped.
  if (ret == EM_NEXT_STEP_PENDING) {
    g_net_init_pending = true;
    ret = SUCCESS;
  }
  return sd_pass_err(ret);
}

void em_scheduler_engine_step(void) {
  if (g_net_state.load() == EM_NET_COMING_UP) sd_check_net_connection_result();
  if (g_ec_running.load()) {
    int32 code = iec_check_critical_error();
    if (code == EM_EC_NET_GONE) {
      // The engine is running, so this call marks the start pending; the mark survives
      // em_init_network_impl, which then finds the engine stopped.
      em_uninit_network_impl(FALSE);
      if (g_net_state.load() != EM_NET_COMING_UP) em_init_network_impl(-1);
    } else if (code == EM_EC_NET_REFUSED) {
      // A refused network gets no automatic retry here, so the waiting tasks are stopped too.
      em_uninit_network_impl(TRUE);
    } else if (code != SUCCESS) {
      em_restart_ec();
    }
  }
  if (g_net_result) {
    // Cleared before the start and the callback, so a result that arrives during them is kept for
    // the next tick.
    g_net_result = false;
    if (g_net_state.load() == EM_NET_UP && g_pending_start) em_start_ec_sub_step();
    if (g_net_callback != nullptr) {
      int32 iap = _setting_int("system.ui_iap_id", 0);
      if (g_net_state.load() == EM_NET_UP) {
        g_net_callback(uint32(iap), 0, sd_get_net_type());
      } else {
        g_net_callback(uint32(iap), -1, 0);
      }
    }
  }
}
