// Filling the connect manager's settings block from the store, then fitting it to this platform.
#include "engine/connect/cm_settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"

namespace {

constexpr const char *kKeyPrefix = "connect_manager.";
constexpr uint32 kTaskPipeLimit = 6;
constexpr uint32 kLowLimitCap = 2;

// Static storage, so all zero until cm_init_connect_manager_setting fills it; the getters
// generated at the end of the file read it directly.
CM_SETTINGS g_block;

std::string _key(const char *suffix) { return std::string(kKeyPrefix) + suffix; }

uint32 _read(const char *suffix, uint32 def, bool is_bool) {
  const std::string key = _key(suffix);
  if (is_bool) {
    // The variable starts at the default, which is the result whenever the store call leaves it
    // alone.
    BOOL flag = def ? TRUE : FALSE;
    settings_get_bool_item(key.c_str(), &flag);
    return flag ? 1u : 0u;
  }
  int32 number = int32(def);
  settings_get_int_item(key.c_str(), &number);
  // A negative stored number wraps: -1 comes back as 4294967295.
  return uint32(number);
}

void _read_all(void) {
// The field list is included twice, here to turn each entry into a read and at the end of the file
// to turn entries into getters. The macros must be undefined in between so that they can take
// their second meaning.
#define CM_FIELD(field, key, def, is_bool, getter) g_block._##field = _read(key, def, is_bool);
#define CM_FIELD_UNUSED(field, key, def, is_bool) g_block._##field = _read(key, def, is_bool);
#include "engine/connect/cm_settings_fields.h"
#undef CM_FIELD
#undef CM_FIELD_UNUSED
}

void _apply_p2p_mode(uint32 net_type) {
  int32 mode = 0;
  settings_get_int_item("system.p2p_mode", &mode);
  // Mode 2 switches peer download off on any network, mode 1 only where the Wi-Fi bit is missing;
  // other modes keep the value just read.
  if (mode == 2 || (mode == 1 && !(net_type & NET_TYPE_WIFI))) g_block._enable_p2p_download = 0;
}

void _apply_read_caps(void) {
  // The low limit is held to a third of both pipe limits, rounded down: with 10 pipes and 5
  // connecting, the thirds are 3 and 1, so it is at most 1.
  g_block._pipes_num_low_limit = std::min({g_block._pipes_num_low_limit, g_block._max_pipe_num / 3,
                                           g_block._max_connecting_pipe_num / 3});
  g_block._global_max_filter_pipe_num =
      std::min(g_block._global_max_filter_pipe_num, g_block._global_max_pipe_num / 3);
}

void _set_six_limits(uint32 n) {
  g_block._max_pipe_num = n;
  g_block._max_server_pipe_num = n;
  g_block._max_peer_pipe_num = n;
  g_block._max_connecting_pipe_num = n;
  g_block._max_connecting_server_pipe_num = n;
  g_block._max_connecting_peer_pipe_num = n;
}

void _apply_platform(uint32 net_type) {
  _set_six_limits(kTaskPipeLimit);
  g_block._use_global_strategy = 0;
  g_block._global_test_speed_pipe_num = 1;
  // This compares type values by size. Types from NET_TYPE_CELLULAR upwards return early and keep
  // the stored broker, punch-hole and filter speed settings; lower ones have them overwritten
  // below.
  if (net_type >= NET_TYPE_CELLULAR) {
    g_block._global_max_pipe_num = 64;
    g_block._pipe_speed_test_time = 8000;
    g_block._status_idle_ticks = 999999;
    g_block._global_max_filter_pipe_num = 21;
    return;
  }
  g_block._enable_p2p_tcp_broker = 0;
  g_block._enable_p2p_udp_broker = 0;
  g_block._enable_p2p_udt = 0;
  g_block._enable_punch_hole = 0;
  g_block._global_max_pipe_num = 10;
  g_block._global_task_test_time = 600000;
  g_block._pipe_speed_test_time = 200000;
  g_block._filt_max_speed = 10240;
  g_block._filt_speed = 2048;
  g_block._refuse_more_res_speed_limit = 15360;
  g_block._excellent_choke_res_speed = 6144;
  g_block._status_idle_ticks = 9999999;
  g_block._global_max_filter_pipe_num = 3;
}

}  // namespace

// The in-force block itself, for tests that switch on what the platform always switches off.
CM_SETTINGS *_cm_settings_in_force(void) { return &g_block; }

int32 cm_init_connect_manager_setting(void) {
  const uint32 net_type = sd_get_net_type();
  _read_all();
  _apply_p2p_mode(net_type);
  // The caps work on the limits as stored, so they must run before _apply_platform replaces those
  // limits with six.
  _apply_read_caps();
  // Saved now because _apply_platform overwrites the field with a far larger number.
  const uint32 stored_idle_ticks = g_block._status_idle_ticks;
  _apply_platform(net_type);
  // Playing keeps the stored tick count unless the platform's is smaller: a stored 30 stays 30,
  // while 5000000 on a cellular type becomes 999999.
  g_block._play_idle_ticks = std::min(stored_idle_ticks, g_block._status_idle_ticks);
  // Two is a third of the six pipes set by _apply_platform, so the low limit again fits the limits
  // in force.
  g_block._pipes_num_low_limit = std::min(g_block._pipes_num_low_limit, kLowLimitCap);
  return SUCCESS;
}

uint32 cm_play_idle_ticks(void) { return g_block._play_idle_ticks; }

int32 cm_uninit_connect_manager_setting(void) {
  // From here the getters return 0 or FALSE until the next init.
  memset(&g_block, 0, sizeof(g_block));
  return SUCCESS;
}

int32 cm_set_settings_max_pipe(uint32 count) {
  g_block._max_pipe_num = count;
  g_block._max_server_pipe_num = count;
  g_block._max_peer_pipe_num = count;
  // These three limits are written to the store as well as the block; the connecting limits are
  // left alone.
  settings_set_int_item(_key("max_pipe_num").c_str(), int32(count));
  settings_set_int_item(_key("max_server_pipe_num").c_str(), int32(count));
  settings_set_int_item(_key("max_peer_pipe_num").c_str(), int32(count));
  // The low limit can only fall here: a count of 3 brings it to 1 or less, and a later count of 30
  // does not raise it again.
  g_block._pipes_num_low_limit =
      std::min({g_block._pipes_num_low_limit, count / 3, g_block._max_connecting_pipe_num / 3});
  return SUCCESS;
}

int32 cm_set_normal_dispatch_pipe(uint32 count) {
  // Changes all six limits in the block only; nothing goes to the store.
  _set_six_limits(count);
  g_block._pipes_num_low_limit = std::min(g_block._pipes_num_low_limit, count / 3);
  return SUCCESS;
}

// Read from the store at each call, so it does not depend on the block having been filled.
uint32 cm_cdn_res_num(void) { return _read("cdn_res_num", CM_DEFAULT_CDN_RES_NUM, false); }

#define CM_GETTER_DEF_0(field, getter) \
  uint32 getter(void) { return g_block._##field; }
#define CM_GETTER_DEF_1(field, getter) \
  BOOL getter(void) { return g_block._##field ? TRUE : FALSE; }
// The is_bool entry is pasted into the macro name, so the field list must spell it as a literal 0
// or 1: 0 makes a uint32 getter, 1 a BOOL one.
#define CM_FIELD(field, key, def, is_bool, getter) CM_GETTER_DEF_##is_bool(field, getter)
#define CM_FIELD_UNUSED(field, key, def, is_bool)
#include "engine/connect/cm_settings_fields.h"
#undef CM_FIELD
#undef CM_FIELD_UNUSED
#undef CM_GETTER_DEF_0
#undef CM_GETTER_DEF_1
