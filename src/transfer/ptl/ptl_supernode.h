// Super-nodes: this phone's own registration with the super-node the directory assigns (kept
// alive by pings), and the lookup of another peer's super-node through the directory, with a
// cache of recent answers.
#pragma once

#include "platform/sd_types.h"
#include "transfer/ptl/ptl_udp_cmd.h"

enum : int32 {
  PTL_PING_SN_INTERVAL = 45000,
  PTL_PING_SN_MAX_UNANSWERED = 5,
  PTL_PEERSN_REQ_TIMEOUT = 10000,
  PTL_CACHE_PEERSN_TIMEOUT = 120000,
  PTL_PEERSN_MAX_SENDS = 5,
  PTL_PEERSN_CACHE_CLEAN_FROM = 200,
  PTL_PEERSN_SLAB = 48,
  PTL_ERR_PEERSN_REFUSED = 18008,
  PTL_PEERSN_QUERY_SENT = 0,
  PTL_PEERSN_QUERY_CACHED = 1,
};

// errcode 0 (found), 18008 (the directory refused), -1 (no answer after five sends), -2 (the
// module stopped; the caller's record may be gone). ip in network order, port in host order.
typedef int32 (*PTL_GET_PEERSN_CALLBACK)(int32 errcode, uint32 sn_ip, uint16 sn_port, void *user_data);

typedef struct tagMYSN_INFO {
  BOOL _registered;
  char _peerid[PTL_PEERID_SIZE];
  uint32 _ip;    // network order
  uint16 _port;  // host order
  uint32 _ping_timer;
  int32 _unanswered;
} MYSN_INFO;

typedef struct tagGET_PEERSN_DATA {
  char _peerid[PTL_PEERID_SIZE];
  PTL_GET_PEERSN_CALLBACK _callback;
  void *_user_data;
  int32 _state;
  uint32 _send_time;
  uint32 _attempts;
  uint32 _cache_msgid;
} GET_PEERSN_DATA;

typedef struct tagPEERSN_CACHE_DATA {
  char _peerid[PTL_PEERID_SIZE];
  uint32 _sn_ip;
  uint16 _sn_port;
  uint32 _store_time;
} PEERSN_CACHE_DATA;

extern MYSN_INFO g_mysn_info;

int32 ptl_get_peersn(const char *peerid, PTL_GET_PEERSN_CALLBACK callback, void *user_data);

// Counts for tests and the state view.
uint32 ptl_peersn_pending_count(void);
uint32 ptl_peersn_cache_count(void);
// Finds a cache entry (null when none).
const PEERSN_CACHE_DATA *ptl_peersn_cache_find(const char *peerid);
// Stores an entry as an answer would, aged to the given store time.
int32 ptl_peersn_cache_store(const char *peerid, uint32 sn_ip, uint16 sn_port, uint32 store_time);
