// The resource query client: one connection per hub with a FIFO of commands sent one at a time,
// answers turned into server and peer resources through the engine core's handlers, retries 5 s
// apart and the 50-second rule. Engine thread only.
#pragma once

#include "engine/engine_links.h"
#include "platform/sd_types.h"

enum : uint32 {
  RES_QUERY_RETRY_WAIT_MS = 5000,
  RES_QUERY_CMD_MAX_SECONDS = 50,
  RES_QUERY_PEER_ANSWER_WORD = 600,
};

int32 init_res_query_module(void);
int32 uninit_res_query_module(void);
int32 force_close_res_query_module_res(void);

int32 res_query_register_add_resource_handler(res_query_add_server_handler server, res_query_add_peer_handler peer);

// need_bcid is taken as the hub always sends block hashes; cid_type is not sent.
int32 res_query_shub_by_cid(void *user_data, res_query_shub_handler callback, const uint8 *cid, uint64 file_size,
                            BOOL gcid_known, const void *gcid, uint8 need_bcid, uint32 max_res, uint32 bonus,
                            uint32 query_count, uint32 cid_type);
int32 res_query_shub_by_url(void *user_data, res_query_shub_handler callback, const char *url, const char *ref_url,
                            uint8 need_bcid, uint32 max_res, uint32 bonus, uint32 query_count);
int32 res_query_phub(void *user_data, res_query_phub_handler callback, const uint8 *cid, const uint8 *gcid,
                     uint64 file_size, uint32 bonus, uint32 query_type);
int32 res_query_tracker(void *user_data, res_query_tracker_handler callback, uint32 last_value, const uint8 *gcid,
                        uint64 file_size, uint32 max_res, uint32 bonus, uint32 a, uint32 b);
int32 res_query_cdn_manager(void *user_data, res_query_cdn_handler callback, uint32 version, const uint8 *gcid,
                            uint64 file_size);
int32 res_query_cancel(void *user_data, uint32 hub_index);
int32 res_query_update_hub(void);

// What a hub connection holds now, for tests: queued commands, one in flight, the retry wait
// armed, a 50-second cancel out. -1 for an index without a connection.
typedef struct tagRES_QUERY_HUB_STATE {
  uint32 _queued;
  BOOL _in_flight;
  BOOL _retry_waiting;
  BOOL _cancel_pending;
  BOOL _connected;
} RES_QUERY_HUB_STATE;
int32 res_query_peek_hub(uint32 hub_index, RES_QUERY_HUB_STATE *state);
