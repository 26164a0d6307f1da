// The task manager's engine table pointed at the real engine for loopback runs: the transfer
// links registered, hub queries answered by the scripted hub (unscripted ones fail as a closed
// port does) and the peer layer's UDP socket kept shut. Call before ecm_init.
// Beside it, the player's way of reading a VOD task.
#pragma once

#include <chrono>
#include <string>

#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "support/loop_runner.h"
#include "engine/vdm_data_buffer.h"
#include "platform/sd_errcode.h"
#include "support/fake_hub_queries.h"
#include "taskman/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/em_ec_adapter.h"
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

}  // namespace lumeo_test
