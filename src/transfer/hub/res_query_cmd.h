// The resource query commands: builders of the enveloped hub queries (2001, 59, 22) and of the CDN
// manager's GET, and pure readers of their answers (2002, 60, 236, the CDN page). Readers hand each
// named resource to a visitor as they meet it and fill the answer's fixed fields.
#pragma once

#include "platform/sd_types.h"

enum : uint16 {
  HUB_CMD_SHUB_QUERY = 2001,
  HUB_CMD_SHUB_ANSWER = 2002,
  HUB_CMD_TRACKER_QUERY = 22,
  HUB_CMD_TRACKER_ANSWER = 236,
  HUB_CMD_PHUB_QUERY = 59,
  HUB_CMD_PHUB_ANSWER = 60,
  HUB_CMD_NOTICE = 1006,
  HUB_CMD_CDN_MANAGER = 5001,
};

enum : int32 {
  RES_QUERY_TEXT_LIMIT = 1024,      // a query text this long or longer is refused
  RES_QUERY_SEQ_MISMATCH = -2,      // an answer to another command
  RES_QUERY_BAD_PEER_ID = -3,       // a peer entry whose id is not 16 bytes ends the answer
  RES_QUERY_CDN_ADDR_MAX = 128,
  RES_QUERY_CDN_PORT_MAX = 8,
};

// A built command: the POST head and encrypted packet (or the GET text) in one sd_malloc block.
typedef struct tagHUB_CMD_BUFFER {
  char *_buffer;
  uint32 _len;
  uint32 _seq;
} HUB_CMD_BUFFER;

// by_url: url and ref_url are texts; else cid (20 bytes) and gcid (20 bytes, or null when unknown).
typedef struct tagSHUB_QUERY_ARGS {
  BOOL _by_url;
  const char *_url;
  const char *_ref_url;
  const uint8 *_cid;
  const uint8 *_gcid;
  uint64 _file_size;
  uint32 _max_res;
  uint8 _bonus;
  uint32 _query_count;
} SHUB_QUERY_ARGS;

int32 res_query_build_shub_cmd(const SHUB_QUERY_ARGS *args, HUB_CMD_BUFFER *out);
int32 res_query_build_phub_cmd(const uint8 *cid, const uint8 *gcid, uint64 file_size, uint8 bonus,
                               HUB_CMD_BUFFER *out);
int32 res_query_build_tracker_cmd(uint32 last_value, const uint8 *gcid, uint64 file_size, uint8 max_res,
                                  HUB_CMD_BUFFER *out);
int32 res_query_build_cdn_manager_cmd(const uint8 *gcid, HUB_CMD_BUFFER *out);

// The command id of a decrypted answer: the u16 at 18 from the server hub, else the byte at 12.
int32 res_query_answer_cmd(uint32 hub_index, const char *data, uint32 len, uint16 *cmd);

typedef struct tagSHUB_ANSWER {
  uint8 _result;  // 0: the hub knows nothing of the file
  uint64 _file_size;
  uint8 _cid[20];
  uint8 _gcid[20];
  BOOL _has_cid;
  BOOL _has_gcid;
  uint32 _block_size;
  uint32 _hash_kind;
  const uint8 *_bcids;  // into the answer
  uint32 _bcids_len;
  uint8 _control_byte;  // the second of the five trailing bytes
  char _suffix[16];
  uint32 _control_word;  // the second of the five u32
} SHUB_ANSWER;

typedef void (*shub_entry_visitor)(void *ctx, const char *url, uint32 url_len, const char *ref, uint32 ref_len,
                                   uint8 level);
// 0, RES_QUERY_SEQ_MISMATCH, or RES_QUERY_MALFORMED_ANSWER.
int32 res_query_read_shub_answer(const char *data, uint32 len, uint32 seq, SHUB_ANSWER *out,
                                 shub_entry_visitor visit, void *ctx);

typedef struct tagPEER_ENTRY {
  char _peer_id[17];
  uint32 _ip;  // network order, as sent
  uint16 _tcp_port;
  uint16 _udp_port;
  uint8 _level;
  uint32 _capability;
} PEER_ENTRY;

typedef void (*peer_entry_visitor)(void *ctx, const PEER_ENTRY *peer);

typedef struct tagPHUB_ANSWER {
  uint8 _result;
  uint64 _file_size;
  uint8 _gcid[20];
} PHUB_ANSWER;

// 0, RES_QUERY_SEQ_MISMATCH, RES_QUERY_BAD_PEER_ID or RES_QUERY_MALFORMED_ANSWER.
int32 res_query_read_phub_answer(const char *data, uint32 len, uint32 seq, PHUB_ANSWER *out,
                                 peer_entry_visitor visit, void *ctx);

typedef struct tagTRACKER_ANSWER {
  uint8 _result;
  uint32 _tracker_value;
} TRACKER_ANSWER;

int32 res_query_read_tracker_answer(const char *data, uint32 len, uint32 seq, TRACKER_ANSWER *out,
                                    peer_entry_visitor visit, void *ctx);

typedef void (*cdn_entry_visitor)(void *ctx, const char *addr, uint16 port);
enum : int32 { CDN_PAGE_MORE = 0, CDN_PAGE_DONE = 1 };
// CDN_PAGE_MORE until both script tags are in the bytes; then every node before "</script>".
int32 res_query_scan_cdn_page(const char *data, uint32 len, cdn_entry_visitor visit, void *ctx);
