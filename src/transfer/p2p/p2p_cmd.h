// The peer protocol's commands: the 9-byte head every command starts with, one builder per command
// this side sends and one extractor per command it reads. Extractors read only the fields the
// peer's version carries and never past the bytes they are given.
#pragma once

#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"

enum : uint32 {
  P2P_PROTOCOL_VERSION = 62,
  P2P_CMD_HEAD_LEN = 9,
  P2P_GCID_LEN = 20,
  P2P_PEERID_LEN = 16,
  P2P_PEERID_SIZE = 17,
  P2P_IP_TEXT_MAX = 23,
  P2P_TAIL_MAX = 255,
  P2P_MAX_CMD_TOTAL = 65536,  // length + 8 must stay below 65537
  P2P_MAX_DATA_LEN = 65536,
  P2P_DATA_TRAILER_LEN = 25,  // dropped after a data answer from version 58 on
  P2P_CAPABILITY = 105,
};

enum : uint8 {
  P2P_CMD_HANDSHAKE = 100,
  P2P_CMD_HANDSHAKE_RESP = 101,
  P2P_CMD_INTERESTED = 102,
  P2P_CMD_INTERESTED_RESP = 103,
  P2P_CMD_NOT_INTERESTED = 104,
  P2P_CMD_KEEPALIVE = 105,
  P2P_CMD_REQUEST = 106,
  P2P_CMD_REQUEST_RESP = 107,
  P2P_CMD_CANCEL = 108,
  P2P_CMD_CANCEL_RESP = 109,
  P2P_CMD_REFUSE = 112,
  P2P_CMD_CHOKE = 113,
  P2P_CMD_UNCHOKE = 114,
  P2P_CMD_FIN = 115,
  P2P_CMD_FIN_RESP = 116,
};

enum : int32 {
  P2P_ERR_HANDSHAKE_REFUSED = 11269,
  P2P_ERR_DATA_RESULT = 11270,
  P2P_ERR_HANDSHAKE_REFUSED_106 = 11271,
  P2P_ERR_PEER_REFUSED = 11272,
  P2P_ERR_BAD_CMD = 11276,
  P2P_ERR_UPLOAD_FULL = 11280,
};

enum : uint8 {
  P2P_HANDSHAKE_ACCEPTED = 0,
  P2P_HANDSHAKE_ALREADY_OPEN = 105,
  P2P_HANDSHAKE_REFUSED_106 = 106,
};

typedef struct tagP2P_CMD_HEAD {
  uint32 _version;
  uint32 _cmd_len;  // everything after this field, command byte included
  uint8 _cmd_type;
} P2P_CMD_HEAD;

typedef struct tagHANDSHAKE_CMD {
  P2P_CMD_HEAD _head;
  uint32 _pipe_id;
  uint8 _gcid[P2P_GCID_LEN];
  uint64 _file_size;
  char _peerid[P2P_PEERID_SIZE];
  uint32 _ip_len;
  char _ip[P2P_IP_TEXT_MAX + 1];
  uint32 _tcp_port;
  uint32 _product_id;
  uint8 _is_public;  // from version 52
  uint32 _capability;  // from version 58
  uint32 _tail_len;  // bytes kept in _tail
  char _tail[P2P_TAIL_MAX];
} HANDSHAKE_CMD;

typedef struct tagHANDSHAKE_RESP_CMD {
  P2P_CMD_HEAD _head;
  uint8 _result;
  char _peerid[P2P_PEERID_SIZE];
  uint32 _product_id;
  uint8 _is_public;  // from version 52
  uint32 _capability;  // from version 58
  uint32 _tail_len;
  char _tail[P2P_TAIL_MAX];
} HANDSHAKE_RESP_CMD;

typedef struct tagREQUEST_CMD {
  P2P_CMD_HEAD _head;
  uint64 _pos;
  uint64 _length;
} REQUEST_CMD;

// The ranges of an interested answer stay in the command's bytes; p2p_next_range_entry walks them.
typedef struct tagINTERESTED_RESP_CMD {
  P2P_CMD_HEAD _head;
  uint32 _entry_count;
  const char *_entries;
  uint32 _entries_len;
} INTERESTED_RESP_CMD;

typedef struct tagREQUEST_RESP_CMD {
  P2P_CMD_HEAD _head;
  uint8 _result;
  uint64 _data_pos;  // from version 54
  uint32 _data_len;
} REQUEST_RESP_CMD;

// Commands with nothing beyond the head.
typedef struct tagP2P_HEAD_CMD {
  P2P_CMD_HEAD _head;
} P2P_HEAD_CMD;

// Builders: the buffer comes from ptl_malloc_cmd_buffer (the command at 0 on a TCP device, at 33
// on any other); *len is the buffer's whole length. A failed build frees the buffer.
int32 build_handshake_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, HANDSHAKE_CMD *cmd);
int32 build_handshake_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, HANDSHAKE_RESP_CMD *cmd);
int32 build_interested_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd);
int32 build_interested_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd);
int32 build_request_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, REQUEST_CMD *cmd);
int32 build_keepalive_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd);
int32 build_cancel_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd);
int32 build_cancel_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd);
int32 build_fin_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd);

// The head of any command: 11276 with fewer than 9 bytes.
int32 p2p_extract_cmd_head(const char *buffer, uint32 len, P2P_CMD_HEAD *head);

// Extractors over one whole command (head included) from a peer of `version`: 0, or 11276 for a
// wrong length field, a bad field or too few bytes.
int32 extract_handshake_cmd(const char *buffer, uint32 len, uint32 version, HANDSHAKE_CMD *cmd);
int32 extract_handshake_resp_cmd(const char *buffer, uint32 len, uint32 version, HANDSHAKE_RESP_CMD *cmd);
int32 extract_interested_resp_cmd(const char *buffer, uint32 len, uint32 version, INTERESTED_RESP_CMD *cmd);
// The fixed part of a data answer (head, result and, from version 54, position and length); the
// data is not part of `buffer`. A non-zero result gives 11270.
int32 extract_request_resp_cmd(const char *buffer, uint32 len, uint32 version, REQUEST_RESP_CMD *cmd);
int32 extract_cancel_resp_cmd(const char *buffer, uint32 len, uint32 version, P2P_HEAD_CMD *cmd);

// One range entry of an interested answer at *cursor: a size byte (low four bits the bytes of the
// start, high four bits the bytes of the length), then both least significant byte first. 11276
// when a size is above 8 or the entry runs past *remain; a failed call moves nothing.
int32 p2p_next_range_entry(const char **cursor, uint32 *remain, uint64 *pos, uint64 *length);
