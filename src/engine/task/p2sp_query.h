// The hub queries of a P2SP task: when each hub is asked, what its answer changes, the 120 s
// re-queries and the re-encoding of a URL the server hub does not know.
#pragma once

#include "engine/task/p2sp_task_internal.h"
#include "platform/loop/asyn_frame.h"

enum : uint32 {
  RES_QUERY_TIMEOUT_MS = 120000,
  URL_CONVERT_SIZE = 1024,
  URL_CONVERT_DONE = 5,
};

int32 pt_start_query(P2SP_TASK *task);
int32 pt_start_query_phub_tracker_cdn(P2SP_TASK *task, const uint8 *cid, const uint8 *gcid, uint64 file_size,
                                      uint32 bonus);
int32 pt_stop_query(P2SP_TASK *task);

int32 pt_notify_res_query_shub(void *user_data, int32 errcode, uint8 result, uint64 file_size, const uint8 *cid,
                               const uint8 *gcid, uint32 gcid_level, const uint8 *bcids, uint32 bcids_size,
                               uint32 block_size, uint32 unused, const char *suffix, int32 control_flag);
int32 pt_notify_res_query_phub(void *user_data, int32 errcode, uint8 result);
int32 pt_notify_res_query_tracker(void *user_data, int32 errcode, uint8 result, uint32 unused,
                                  uint32 last_query_stamp);
int32 pt_notify_res_query_cdn(int32 errcode, void *user_data, uint8 result, BOOL is_end, const char *host,
                              uint16 port);

int32 pt_handle_query_shub_timeout(const MSG_INFO *info, int32 errcode, int16 count, uint32 elapsed, uint32 msgid);
int32 pt_handle_query_peer_timeout(const MSG_INFO *info, int32 errcode, int16 count, uint32 elapsed, uint32 msgid);

// The next encoding of url after *step into out (size bytes): 0, -1 when none is left, or 4221.
int32 pt_convert_url_format(uint32 *step, const char *url, char *out, uint32 size);
