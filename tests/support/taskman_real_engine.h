// The task manager's engine table pointed at the real engine for loopback runs: the transfer
// links registered, hub queries answered by the scripted hub (unscripted ones fail as a closed
// port does) and the peer layer's UDP socket kept shut. Call before ecm_init.
// Beside it, the player's way of reading a VOD task.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "support/loop_runner.h"
#include "engine/vod/vdm_data_buffer.h"
#include "platform/sd_errcode.h"
#include "support/fake_hub_queries.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "transfer/transfer_links.h"

namespace lumeo_test {

inline void use_real_engine_in_taskman() {
  pt_register_engine_links();
  FakeHubQueries::install();
  g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
  g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
  em_set_ec_table(em_ec_engine_table());
}

// The task manager started in home with the network up; false when either step failed.
inline bool start_taskman_with_network(const std::string &home) {
  if (ecm_init(home.c_str(), uint32(home.size())) != SUCCESS) return false;
  if (ecm_init_network(-1) != SUCCESS) return false;
  return eventually([] { return sd_get_network_status() != NET_STATUS_NONE; });
}

// Undoes start_taskman_with_network and use_real_engine_in_taskman.
inline void stop_taskman_on_real_engine() {
  ecm_uninit();
  sd_uninit_network();
  engine_links_reset();
}

// The request for a pure VOD task of a URL; url stays the caller's.
inline ECM_CREATE_VOD_TASK_PARAM pure_vod_url_param(std::string *url) {
  ECM_CREATE_VOD_TASK_PARAM p{};
  p._type = ECM_TASK_URL;
  p._url = url->data();
  p._url_len = uint32(url->size());
  p._is_no_disk = 1;
  return p;
}

// A player's VOD read: asked again while its data is not there yet. The one-minute bound only
// ends a hung test.
inline int32 read_vod_waiting(ECM_TASK_ID id, uint64 pos, uint64 len, char *out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int32 code = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    code = ecm_read_vod_file(id, pos, len, out, 500);
    if (code != VDM_ERR_READ_TIMEOUT && code != VDM_ERR_BAD_READ) return code;
  }
  return code;
}

// Reads a task's whole file as the player does, through the engine: the start first, and once the
// size is known the rest, the last piece first as after a seek. Empty on a failed read.
inline std::string read_task_whole(ECM_TASK_ID id, size_t size, uint64 piece = 0x20000) {
  std::string got(size, '\0');
  const uint64 first = std::min<uint64>(piece, size);
  int32 ret = read_vod_waiting(id, 0, first, &got[0]);
  EXPECT_EQ(0, ret) << "read at 0";
  if (ret != 0) return {};
  EXPECT_TRUE(eventually([&] {
    ECM_TASK_INFO info{};
    return ecm_get_task_info(id, &info) == SUCCESS && info._file_size == size;
  }));
  std::vector<uint64> starts;
  for (uint64 pos = first; pos < size; pos += piece) starts.push_back(pos);
  if (!starts.empty()) std::rotate(starts.begin(), starts.end() - 1, starts.end());
  for (uint64 pos : starts) {
    const uint64 len = std::min<uint64>(piece, size - pos);
    ret = read_vod_waiting(id, pos, len, &got[pos]);
    EXPECT_EQ(0, ret) << "read at " << pos;
    if (ret != 0) return {};
  }
  return got;
}

}  // namespace lumeo_test
