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
