// The task manager's engine table pointed at the real engine for loopback runs: the transfer
// links registered, hub queries answered by the scripted hub (unscripted ones fail as a closed
// port does) and the peer layer's UDP socket kept shut. Call before ecm_init.
#pragma once

#include "engine/engine_links.h"
#include "platform/sd_errcode.h"
#include "support/fake_hub_queries.h"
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

}  // namespace lumeo_test
