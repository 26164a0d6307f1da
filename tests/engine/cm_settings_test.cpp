/*
 * Checks how the connect manager settings are read from the settings store, adjusted to the
 * network type and peer mode, and changed at run time. Two sets of values matter throughout: the
 * stored ones, read with stored(), and the ones in force, read with the cm_ getters, which may
 * differ after the adjustment. Since the adjustment happens at initialisation, a test writes its
 * keys and network type first, calls start(), and takes the settings down before it starts them
 * again.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/connect/cm_settings.h"
#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/engine_start.h"

namespace {

class CmSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, ec_os_init(nullptr));
    ASSERT_EQ(SUCCESS, lumeo_test::start_engine_modules("range"));
    saved_net_ = sd_get_net_type();
  }
  void TearDown() override {
    // Some tests have already taken the settings down when they end, so a second call must do no
    // harm.
    cm_uninit_connect_manager_setting();
    sd_set_net_type(saved_net_);
    lumeo_test::stop_engine_modules("range");
  }
  // Network type and peer mode must both be in place before initialisation, which takes them into
  // account. A negative mode leaves the stored key alone.
  void start(uint32 net, int32 p2p_mode = -1) {
    sd_set_net_type(net);
    if (p2p_mode >= 0) settings_set_int_item("system.p2p_mode", p2p_mode);
    ASSERT_EQ(SUCCESS, cm_init_connect_manager_setting());
  }
  // Reads the store, not the value in force. The buffer is prefilled so that a missing key comes
  // back as -1; a stored -1 would look the same.
  static int32 stored(const char *suffix) {
    char value[SETTINGS_TEXT_SIZE] = "absent";
    settings_get_str_item((std::string("connect_manager.") + suffix).c_str(), value);
    return std::string(value) == "absent" ? -1 : std::stoi(value);
  }
  uint32 saved_net_ = 0;
};

// One network and peer mode with the values expected in force. The fields from speed_test_time on
// follow the network alone; within one network the mode changes only p2p.
struct NetCase {
  uint32 net;
  int32 p2p_mode;
  BOOL p2p;
  BOOL far_peer_types;  // connect types 5, 7, 9, 11
  uint32 speed_test_time, idle_ticks, global_max_pipe, global_filter, global_task_test_time;
  uint32 filt_speed, refuse_speed, excellent_choke;
};

// Mode 0 allows P2P on every network listed, mode 1 only on those with 0x80000, and mode 2 on
// neither network it is tried on. global_filter is a third of global_max_pipe, rounded down: 10
// gives 3 and 64 gives 21.
const NetCase kNetCases[] = {
    {0, 0, TRUE, FALSE, 200000, 9999999, 10, 3, 600000, 2048, 15360, 6144},
    {0, 1, FALSE, FALSE, 200000, 9999999, 10, 3, 600000, 2048, 15360, 6144},
    {0, 2, FALSE, FALSE, 200000, 9999999, 10, 3, 600000, 2048, 15360, 6144},
    {0x40000, 0, TRUE, TRUE, 8000, 999999, 64, 21, 60000, 40960, 2097152, 30720},
    {0x40000, 1, FALSE, TRUE, 8000, 999999, 64, 21, 60000, 40960, 2097152, 30720},
    {0x80000, 1, TRUE, TRUE, 8000, 999999, 64, 21, 60000, 40960, 2097152, 30720},
    {0x80000, 2, FALSE, TRUE, 8000, 999999, 64, 21, 60000, 40960, 2097152, 30720},
    {0x80000 | 0x10000, 1, TRUE, TRUE, 8000, 999999, 64, 21, 60000, 40960, 2097152, 30720},
    {0x80000 | 0x10000, 0, TRUE, TRUE, 8000, 999999, 64, 21, 60000, 40960, 2097152, 30720},
};

TEST_F(CmSettingsTest, InForceValuesByNetworkAndPeerMode) {
  for (const NetCase &c : kNetCases) {
    SCOPED_TRACE("net " + std::to_string(c.net) + " mode " + std::to_string(c.p2p_mode));
    // Each pass initialises afresh and ends with an uninit, so no row inherits values from the one
    // before.
    start(c.net, c.p2p_mode);
    EXPECT_EQ(c.p2p, cm_is_enable_p2p_download());
    EXPECT_EQ(c.far_peer_types, cm_is_enable_p2p_udt());
    EXPECT_EQ(c.far_peer_types, cm_is_enable_punch_hole());
    EXPECT_EQ(c.far_peer_types, cm_is_enable_p2p_udp_broker());
    EXPECT_EQ(c.far_peer_types, cm_is_enable_p2p_tcp_broker());
    EXPECT_TRUE(cm_is_enable_p2p_tcp() && cm_is_enable_p2p_same_nat() && cm_is_enable_peer_download());
    EXPECT_TRUE(cm_is_enable_server_download() && cm_is_enable_http_download() && cm_is_enable_ftp_download());
    EXPECT_EQ(c.speed_test_time, cm_pipe_speed_test_time());
    EXPECT_EQ(c.idle_ticks, cm_status_idle_ticks());
    // A task a play reads from keeps the stored count (the default here) on every network.
    EXPECT_EQ(60u, cm_play_idle_ticks());
    EXPECT_EQ(c.global_max_pipe, cm_global_max_pipe_num());
    EXPECT_EQ(c.global_filter, cm_global_max_filter_pipe_num());
    EXPECT_EQ(c.global_task_test_time, cm_global_task_test_time());
    EXPECT_EQ(c.filt_speed, cm_filt_speed());
    EXPECT_EQ(c.refuse_speed, cm_refuse_more_res_speed_limit());
    EXPECT_EQ(c.excellent_choke, cm_excellent_choke_res_speed());
    EXPECT_EQ(1u, cm_global_test_speed_pipe_num());
    EXPECT_FALSE(cm_is_use_global_strategy());
    // The stored default for max_pipe_num and max_connecting_num is 15, so these sixes come from
    // the adjustment and not from the store.
    for (uint32 v : {cm_max_pipe_num(), cm_max_server_pipe_num(), cm_max_peer_pipe_num(), cm_max_connecting_pipe_num(),
                     cm_max_connecting_server_pipe_num(), cm_max_connecting_peer_pipe_num()})
      EXPECT_EQ(6u, v);
    // The stored 5 passes the limit of 15 / 3 = 5 and is then cut to 2.
    EXPECT_EQ(2u, cm_pipes_num_low_limit());
    // Values the adjustment leaves as read.
    EXPECT_EQ(5u, cm_max_pipe_num_each_server());
    EXPECT_EQ(3u, cm_max_res_retry_times());
    EXPECT_EQ(10u, cm_max_orgin_res_retry_times());
    EXPECT_EQ(2000u, cm_retry_res_init_score());
    EXPECT_EQ(2048u, cm_retry_res_score_ratio());
    EXPECT_FALSE(cm_is_only_using_origin_server());
    EXPECT_EQ(4u, cm_clear_hash_map_speed_ratio());
    EXPECT_EQ(10u, cm_clear_hash_map_ticks());
    EXPECT_EQ(3u, cm_discard_res_max_use_num());
    EXPECT_EQ(10u, cm_discard_res_use_limit());
    EXPECT_EQ(10240u, cm_filt_max_speed());
    EXPECT_EQ(3u, cm_filt_max_speed_time());
    EXPECT_EQ(2u, cm_pipe_retry_interval_time());
    EXPECT_EQ(90u, cm_task_speed_filter_ratio());
    EXPECT_EQ(25u, cm_need_idle_server_res_num());
    EXPECT_EQ(25u, cm_need_idle_peer_res_num());
    EXPECT_EQ(50u, cm_need_retry_peer_res_num());
    EXPECT_EQ(20u, cm_global_normal_speed_ratio());
    EXPECT_EQ(4u, cm_global_dispatch_period());
    EXPECT_EQ(2u, cm_global_pipes_num_low_limit());
    EXPECT_EQ(10u, cm_global_max_connecting_pipe_num());
    EXPECT_EQ(8u, cm_choke_res_level_standard());
    EXPECT_EQ(20000u, cm_choke_res_time_span());
    EXPECT_EQ(10240u, cm_choke_res_speed_span());
    EXPECT_EQ(400u, cm_max_res_num());
    EXPECT_EQ(20u, cm_min_res_num());
    EXPECT_FALSE(cm_is_slow_speed_core());
    EXPECT_EQ(180u, cm_max_idle_core_ticks());
    EXPECT_EQ(6u, cm_cdn_res_num());
    cm_uninit_connect_manager_setting();
    // Once the settings are taken down the getter returns 0, not the last value.
    EXPECT_EQ(0u, cm_max_res_num());
  }
}

TEST_F(CmSettingsTest, MissingKeysAreStoredWithTheirDefaults) {
  start(NET_TYPE_WIFI);
  // These are the defaults before any adjustment, so several differ from what is in force after
  // the same start: max_pipe_num is stored as 15 but works as 6.
  const struct {
    const char *key;
    int32 value;
  } rows[] = {{"max_pipe_num", 15}, {"max_connecting_num", 15}, {"status_idle_ticks", 60},
              {"enable_bt_download", 1}, {"enable_p2p_punch_hole", 1}, {"is_only_using_origin_server", 0},
              {"pipe_speed_test_time", 20000}, {"pipe_low_speed_filter", 4096}, {"pipes_num_low_limit", 5},
              {"refuse_more_res_speed_limit", 2097152}, {"global_max_filter_pipe_num", 15},
              {"is_use_global_strategy", 0}, {"max_res_num", 400}, {"is_slow_speed_core", 0},
              {"max_idle_core_ticks", 180}, {"max_orgin_res_retry_times", 10}};
  for (const auto &row : rows) EXPECT_EQ(row.value, stored(row.key)) << row.key;
  // Starts at -1 so that a call which writes nothing cannot pass for the expected 0.
  int32 mode = -1;
  settings_get_int_item("system.p2p_mode", &mode);
  EXPECT_EQ(0, mode);
}

TEST_F(CmSettingsTest, StoredLimitsAreCappedAndThePlatformValuesWin) {
  // The 40 must survive in the store while 6 is in force: the cap never writes back.
  settings_set_int_item("connect_manager.max_pipe_num", 40);
  settings_set_int_item("connect_manager.global_max_pipe_num", 9);
  settings_set_int_item("connect_manager.global_max_filter_pipe_num", 15);
  start(NET_TYPE_WIFI);
  EXPECT_EQ(6u, cm_max_pipe_num());
  EXPECT_EQ(40, stored("max_pipe_num"));
  EXPECT_EQ(21u, cm_global_max_filter_pipe_num());  // the adjustment replaces the capped 3
  cm_uninit_connect_manager_setting();

  // Low limits: capped by max pipes ÷ 3 and max connecting ÷ 3 as read, then at 2.
  const struct {
    int32 low, max_pipe, max_connecting;
    uint32 expect;
  } rows[] = {{3, 3, 15, 1}, {3, 15, 3, 1}, {3, 6, 6, 2}, {1, 15, 15, 1}, {5, 15, 15, 2}, {0, 15, 15, 0}};
  // Row {3, 3, 15} gives min(3, 3 / 3, 15 / 3) = 1. Row {5, 15, 15} gives min(5, 5, 5) = 5, which
  // the last cap turns into 2. A low limit of 0 stays 0.
  for (const auto &row : rows) {
    settings_set_int_item("connect_manager.pipes_num_low_limit", row.low);
    settings_set_int_item("connect_manager.max_pipe_num", row.max_pipe);
    settings_set_int_item("connect_manager.max_connecting_num", row.max_connecting);
    start(NET_TYPE_WIFI);
    EXPECT_EQ(row.expect, cm_pipes_num_low_limit()) << row.low << " " << row.max_pipe << " " << row.max_connecting;
    cm_uninit_connect_manager_setting();
  }
}

TEST_F(CmSettingsTest, ChangingPipeLimits) {
  start(NET_TYPE_WIFI);
  // This setter changes the three pipe limits in force and in the store and may go beyond the 6
  // set at start. The connecting limits stay at 6.
  ASSERT_EQ(SUCCESS, cm_set_settings_max_pipe(64));
  EXPECT_EQ(64u, cm_max_pipe_num());
  EXPECT_EQ(64u, cm_max_server_pipe_num());
  EXPECT_EQ(64u, cm_max_peer_pipe_num());
  EXPECT_EQ(6u, cm_max_connecting_pipe_num());
  for (const char *key : {"max_pipe_num", "max_server_pipe_num", "max_peer_pipe_num"}) EXPECT_EQ(64, stored(key));
  // The low limit is worked out again with each change: 64 / 3 = 21 and 6 / 3 = 2 leave it at 2,
  // while the 3 set next gives 3 / 3 = 1.
  EXPECT_EQ(2u, cm_pipes_num_low_limit());
  ASSERT_EQ(SUCCESS, cm_set_settings_max_pipe(3));
  EXPECT_EQ(1u, cm_pipes_num_low_limit());

  // Unlike the setter above, this one also moves the connecting limits, and it changes only the
  // values in force. The store therefore still holds the 3 from the previous call.
  ASSERT_EQ(SUCCESS, cm_set_normal_dispatch_pipe(9));
  for (uint32 v : {cm_max_pipe_num(), cm_max_server_pipe_num(), cm_max_peer_pipe_num(), cm_max_connecting_pipe_num(),
                   cm_max_connecting_server_pipe_num(), cm_max_connecting_peer_pipe_num()})
    EXPECT_EQ(9u, v);
  EXPECT_EQ(3, stored("max_pipe_num"));  // not stored
  ASSERT_EQ(SUCCESS, cm_set_normal_dispatch_pipe(0));
  // With no pipes allowed, 0 / 3 brings the low limit down to 0 as well.
  EXPECT_EQ(0u, cm_pipes_num_low_limit());
}

}  // namespace
