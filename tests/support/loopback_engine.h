// The engine's link table for the real engine on loopback: the transfer links registered, hub
// queries answered by the scripted hub (unscripted ones fail as a closed port does) and the peer
// layer's UDP socket kept shut, since no peers take part. Call before ec_init; engine_links_reset()
// undoes it.
#pragma once

#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/fake_hub_queries.h"
#include "transfer/transfer_links.h"

namespace lumeo_test {

inline void use_loopback_engine_links() {
  sd_set_net_type(NET_TYPE_WIFI);
  pt_register_engine_links();
  FakeHubQueries::install();
  g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
  g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
}

}  // namespace lumeo_test
