// The reporter's packets: its own POST head, the embedded family's head and gzip step, the network
// report, and the readers of the report servers' answers.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  REPORT_NETWORK_CMD = 9103,
  REPORT_MAX_ANSWER = 2048,
  REPORT_HEADER_ROOM = 256,
  EMB_HEAD_SIZE = 28,
  EMB_PROTOCOL_VERSION = 1000,
};

enum : int32 {
  REPORTER_BUILD_3009_FAILED = 16385,
  REPORTER_BUILD_3011_FAILED = 16386,
  REPORTER_BUILD_2005_FAILED = 16387,
  REPORTER_BAD_CONNECTION = 16389,
  REPORTER_UNKNOWN_ANSWER = 16390,
  REPORTER_BAD_ANSWER = 16391,
  REPORTER_CMD_DROPPED = 16401,
  REPORTER_NO_CID = 16402,
  REPORTER_NO_ORIGIN_URL = 16403,
  REPORTER_NO_GCID = 16404,
  REPORTER_NO_FILE_NAME = 16405,
  REPORTER_NO_BCIDS = 16406,
  REPORTER_NOT_P2SP_TASK = 16410,
  REPORTER_BUILD_EMB_FAILED = 16411,
};

// The one process-wide packet counter.
uint32 reporter_get_seq(void);

// The POST head for connection kind 1 to 3 with the server's host and port.
int32 build_report_http_header(char *buffer, uint32 size, const char *host, uint16 port, uint32 content_length,
                               uint32 *out_len);

// gzips bytes 20 to the end when that shortens the packet; bytes 8 to 19 then become {compressed
// length + 8, 1, 1}. *len is in and out.
int32 emb_reporter_package_stat_cmd(char *packet, uint32 *len, uint32 room);

// The network report 9103 (at most 511 bytes before compression).
int32 reporter_build_network_cmd(uint32 seq, char *packet, uint32 room, uint32 *len);

typedef struct tagREPORT_ANSWER {
  uint32 _cmd;
  uint32 _interval;  // 4102 only
} REPORT_ANSWER;

// A whole answer packet (decrypted for the hub kinds): 0, or REPORTER_UNKNOWN_ANSWER.
int32 reporter_extract_report_dw_resp_cmd(const char *data, uint32 len, REPORT_ANSWER *out);
int32 reporter_extract_emb_common_resp_cmd(const char *data, uint32 len, REPORT_ANSWER *out);
int32 reporter_extract_emb_online_peer_stat_resp_cmd(const char *data, uint32 len, REPORT_ANSWER *out);
// Reads by kind (1 and 2: u16 command at 18; 3: u32 command at 12).
int32 reporter_read_answer(uint32 kind, const char *data, uint32 len, REPORT_ANSWER *out);

// What the download reports say of a task, filled from the task and its managers by the
// reporter's entry points. URL texts are as the task holds them; the builders drop credentials.
enum : uint32 { REPORT_URL_SIZE = 1024, REPORT_NAME_SIZE = 504, REPORT_SUFFIX_SIZE = 16, REPORT_VOD_WORDS = 18 };

typedef struct tagREPORT_TASK_PARA {
  uint32 _task_kind;  // 0 for a P2SP task
  uint32 _state;
  int32 _failed_code;
  uint32 _start_time;
  uint32 _last_running_time;
  uint32 _percent;
  uint64 _file_size;
  uint32 _create_type;
  BOOL _cdn_query;
  BOOL _has_cid;
  uint8 _cid[20];
  BOOL _has_gcid;
  uint8 _gcid[20];  // the calculated one, else the server hub's
  char _origin_url[REPORT_URL_SIZE];
  char _ref_url[REPORT_URL_SIZE];
  uint64 _server_bytes;
  uint64 _peer_bytes;
  uint64 _cdn_bytes;
  char _suffix[REPORT_SUFFIX_SIZE];
  char _file_name[REPORT_NAME_SIZE];
  int32 _file_type;
  uint32 _block_size;
  const uint8 *_bcids;
  uint32 _bcid_count;
  uint32 _shub_answer;
  uint32 _hub_flags;  // 1 size from the server hub, 2 it answered, 4 origin only, 8 peer hub, 16 tracker
  BOOL _no_disk;
  const uint64 *_dm_rows;  // 17
  const uint32 *_cm_words;  // 22, or null
  const uint32 *_rq_words;  // 18, or null
  uint32 _vod[REPORT_VOD_WORDS];
} REPORT_TASK_PARA;

enum : uint16 {
  REPORT_CMD_INSERTSRES = 2005,
  REPORT_CMD_DW_STAT = 3009,
  REPORT_CMD_DW_FAIL = 3011,
  REPORT_CMD_EMB_STAT = 2101,
  REPORT_CMD_EMB_FAIL = 2107,
  REPORT_CMD_EMB_STOP = 5101,
};

enum : uint32 { REPORT_INSERT_MIN_SIZE = 10240, REPORT_STOP_MIN_RUN = 3 };

// 2005 goes for files of 10240 bytes or more whose suffix is known or absent (type other than 2);
// 5101 for runs of more than 2 seconds.
BOOL reporter_insertsres_wanted(const REPORT_TASK_PARA *para);
BOOL emb_reporter_stop_task_wanted(const REPORT_TASK_PARA *para);

// Each gives an sd_malloc'd packet (the hub family encrypted after byte 12) without the HTTP head.
int32 reporter_build_report_dw_stat_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *para);
int32 reporter_build_report_dw_fail_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *para);
int32 reporter_build_report_insertsres_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *para);
int32 emb_reporter_build_common_task_download_stat_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *para);
int32 emb_reporter_build_common_task_download_fail_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *para);
int32 emb_reporter_build_common_stop_task_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *para);
