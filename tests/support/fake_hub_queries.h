// The hub client's query entries of the engine's link table, answered from a script: each query
// is recorded, and after its delay the named servers go to the registered add-resource handler
// and the answer to the query's callback, on the engine loop. Unscripted queries get the error
// flag, as a closed hub port gives. Install before ec_init (the task module registers its
// handlers there); engine_links_reset() removes it.
#pragma once

#include <string>
#include <vector>

#include "engine/engine_links.h"
#include "platform/sd_types.h"

namespace lumeo_test {

struct HubServer {
  std::string url;
  uint8 type = 0;
  bool origin = false;
};

struct ShubAnswer {
  bool error = true;
  bool found = false;
  uint64 file_size = 0;
  std::string cid;   // 20 raw bytes, or empty
  std::string gcid;  // 20 raw bytes, or empty
  std::vector<HubServer> servers;
  uint32 delay_ms = 1;
  std::string bcids;  // 20 raw bytes per block, or empty
  uint32 block_size = 0;
  bool held = false;  // answered only by release_held()
};

// One recorded query: hub "shub_url", "shub_cid", "phub", "tracker" or "cdn_manager".
struct HubQuery {
  std::string hub;
  std::string url;
  std::string ref_url;
  uint32 seq = 0;
};

struct FakeHubQueries {
  // The table is named at the call: the support library itself does not link the engine.
  static void install(ENGINE_LINKS &links = g_engine_links);
  // Answers for the server-hub queries to come, in order.
  static void script_shub(const std::vector<ShubAnswer> &answers);
  static std::vector<HubQuery> queries();
  // Answers the held server-hub queries now; on the engine loop.
  static void release_held();
};

}  // namespace lumeo_test
