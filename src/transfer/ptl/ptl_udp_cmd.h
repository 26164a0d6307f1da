// The transfer layer's command wire: the UDP commands between peers, super-nodes and the
// directory, and the control command of a peer TCP connection. Builders write field by field,
// readers take (bytes, length) and never read past it.
#pragma once

#include "platform/sd_types.h"
#include "transfer/ptl/ptl_wire.h"

// These values go on the wire as the single command byte after the version, which is why the enum
// is a uint8 and each number is fixed by hand. Inserting a name must not shift the others.
enum : uint8 {
  PTL_CMD_GET_PEERSN = 0,
  PTL_CMD_GET_MYSN = 1,
  PTL_CMD_PING_SN = 2,
  PTL_CMD_ICALLSOMEONE = 3,
  PTL_CMD_SOMEONECALLYOU = 4,
  PTL_CMD_PUNCH_HOLE = 5,
  PTL_CMD_SYN = 6,
  PTL_CMD_RESET = 7,
  PTL_CMD_NAT_KEEPALIVE = 8,
  PTL_CMD_IGNORED_9 = 9,
  PTL_CMD_SN2NN_LOGOUT = 11,
  PTL_CMD_ACK = 17,
  PTL_CMD_DATA = 18,
  PTL_CMD_IGNORED_111 = 111,
  PTL_CMD_BROKER2 = 130,
  PTL_CMD_BROKER2_FORWARD = 131,
  PTL_CMD_TRANSFER_LAYER_CONTROL = 132,
  PTL_CMD_TRANSFER_LAYER_CONTROL_RESP = 133,
  PTL_CMD_UDP_BROKER = 134,
  PTL_CMD_UDP_BROKER_FORWARD = 135,
  // The four super-node and directory answers count down from 255 as their requests count up from
  // 0: request 3 is answered by 252, request 0 by 255. The control pair is numbered differently,
  // 132 answered by 133.
  PTL_CMD_ICALLSOMEONE_RESP = 252,
  PTL_CMD_PING_SN_RESP = 253,
  PTL_CMD_GET_MYSN_RESP = 254,
  PTL_CMD_GET_PEERSN_RESP = 255,
};

enum : int32 {
  PTL_MIN_VERSION = 50,
  PTL_ERR_OLD_VERSION = 17708,
  PTL_ERR_UNKNOWN_CMD = 17808,
  PTL_ERR_CONTROL_CMD = 11276,
  // Lengths are whole commands with the head. A UDP head takes 5 bytes (u32 version, u8 command)
  // and a peer id 20 (u32 length, 16 characters), so 25 is the head and one peer id.
  PTL_GET_PEERSN_LEN = 25,
  PTL_GET_MYSN_LEN = 29,
  // 49 is 20 more than the plain form's 29, the room one further peer id takes on the wire.
  PTL_GET_MYSN_LEAVE_LEN = 49,
  PTL_PING_SN_LEN = 39,
  PTL_ICALLSOMEONE_LEN = 61,
  PTL_PUNCH_HOLE_LEN = 29,
  PTL_BROKER2_LEN = 35,
  // 5 bytes of head, 4 of sequence, 4 of address, 2 of port and two peer ids of 20 make 55;
  // broker2 has one peer id and so 35.
  PTL_UDP_BROKER_LEN = 55,
  PTL_CONTROL_LEN = 21,
  PTL_CONTROL_RESP_LEN = 13,
  // The control command's head is 9 bytes against 5 for a UDP command, so offsets and readers of
  // the one do not fit the other. 9 and a 4-byte value make the answer's 13.
  PTL_CONTROL_HEAD_LEN = 9,
};

typedef struct tagPTL_SOMEONECALLYOU_CMD {
  // 17 bytes hold 16 characters and a terminator. Reader::peerid clears all 17 before it copies
  // 16, so the array reads as a C string.
  char _caller_peerid[PTL_PEERID_SIZE];
  uint32 _caller_ip;  // network order
  uint16 _caller_port;
  uint16 _caller_virtual_port;
  uint16 _caller_port2;
  uint16 _caller_port3;
} PTL_SOMEONECALLYOU_CMD;

typedef struct tagPTL_PUNCH_HOLE_CMD {
  char _peerid[PTL_PEERID_SIZE];
  uint16 _src_virtual_port;
  uint16 _dst_virtual_port;
} PTL_PUNCH_HOLE_CMD;

typedef struct tagPTL_SN2NN_LOGOUT_CMD {
  char _sn_peerid[PTL_PEERID_SIZE];
} PTL_SN2NN_LOGOUT_CMD;

// Holds no peer id, although the broker2 request builder is given the callee's; the UDP broker
// record below does keep one.
typedef struct tagPTL_BROKER2_CMD {
  uint32 _seq;
  uint32 _ip;
  uint16 _tcp_port;
} PTL_BROKER2_CMD;

typedef struct tagPTL_UDP_BROKER_CMD {
  uint32 _seq;
  uint32 _ip;
  uint16 _udp_port;
  char _peerid[PTL_PEERID_SIZE];
} PTL_UDP_BROKER_CMD;

typedef struct tagPTL_ICALLSOMEONE_RESP_CMD {
  char _peerid[PTL_PEERID_SIZE];
  char _callee_peerid[PTL_PEERID_SIZE];
  uint8 _online;
  uint32 _callee_ip;
  uint16 _callee_port;
  uint16 _virtual_port;  // the caller's own, echoed
  uint16 _callee_port2;
  uint16 _callee_port3;  // 0 before version 59
} PTL_ICALLSOMEONE_RESP_CMD;

typedef struct tagPTL_PING_SN_RESP_CMD {
  char _sn_peerid[PTL_PEERID_SIZE];
} PTL_PING_SN_RESP_CMD;

typedef struct tagPTL_GET_MYSN_RESP_CMD {
  uint8 _result;
  // However large this count is, the record has room for one super-node only.
  uint32 _sn_count;
  char _sn_peerid[PTL_PEERID_SIZE];
  uint32 _sn_ip;
  uint16 _sn_port;
} PTL_GET_MYSN_RESP_CMD;

typedef struct tagPTL_GET_PEERSN_RESP_CMD {
  uint8 _result;
  char _sn_peerid[PTL_PEERID_SIZE];
  uint32 _sn_ip;
  uint16 _sn_port;
  BOOL _has_queried_peerid;  // from version 51 on
  char _queried_peerid[PTL_PEERID_SIZE];
} PTL_GET_PEERSN_RESP_CMD;

typedef struct tagPTL_TRANSFER_LAYER_CONTROL_CMD {
  uint32 _seq;
  // To be compared with ptl_transfer_layer_control_check over the 13 bytes before it, the 9-byte
  // head and the 4-byte sequence; with these 8 bytes the command is 21 long.
  uint64 _check;
} PTL_TRANSFER_LAYER_CONTROL_CMD;

// Builders fill buf, which holds at least the command's length, and set *len.
int32 ptl_build_get_peersn_cmd(const char *peerid, char *buf, uint32 *len);
int32 ptl_build_get_mysn_cmd(const char *own_peerid, const char *left_sn_peerid, char *buf, uint32 *len);
int32 ptl_build_ping_sn_cmd(const char *own_peerid, char *buf, uint32 *len);
int32 ptl_build_punch_hole_cmd(const char *own_peerid, uint16 src_vport, uint16 dst_vport, char *buf, uint32 *len);
int32 ptl_build_icallsomeone_cmd(const char *own_peerid, const char *callee_peerid, uint16 own_vport, char *buf,
                                 uint32 *len);
int32 ptl_build_broker2_req_cmd(uint32 seq, uint32 own_ip, uint16 own_tcp_port, const char *callee_peerid, char *buf,
                                uint32 *len);
// The callee's id comes before the own id here, while ptl_build_icallsomeone_cmd takes the own id
// first. Both are const char *, so the compiler accepts them swapped.
int32 ptl_build_udp_broker_req_cmd(uint32 seq, uint32 own_ip, uint16 own_udp_port, const char *callee_peerid,
                                   const char *own_peerid, char *buf, uint32 *len);
int32 ptl_build_transfer_layer_control_cmd(uint32 seq, char *buf, uint32 *len);
int32 ptl_build_transfer_layer_control_resp_cmd(uint32 value, char *buf, uint32 *len);

// The control command's check value over its first 13 bytes.
uint64 ptl_transfer_layer_control_check(const char *head, uint32 len);

// The version and command byte every UDP command starts with; -1 below 5 bytes.
int32 ptl_read_cmd_head(const char *buf, uint32 len, uint32 *version, uint8 *cmd);

int32 ptl_extract_someonecallyou_cmd(const char *buf, uint32 len, PTL_SOMEONECALLYOU_CMD *cmd);
int32 ptl_extract_punch_hole_cmd(const char *buf, uint32 len, PTL_PUNCH_HOLE_CMD *cmd);
int32 ptl_extract_sn2nn_logout_cmd(const char *buf, uint32 len, PTL_SN2NN_LOGOUT_CMD *cmd);
int32 ptl_extract_broker2_cmd(const char *buf, uint32 len, PTL_BROKER2_CMD *cmd);
int32 ptl_extract_udp_broker_cmd(const char *buf, uint32 len, PTL_UDP_BROKER_CMD *cmd);
int32 ptl_extract_icallsomeone_resp_cmd(const char *buf, uint32 len, PTL_ICALLSOMEONE_RESP_CMD *cmd);
int32 ptl_extract_ping_sn_resp_cmd(const char *buf, uint32 len, PTL_PING_SN_RESP_CMD *cmd);
int32 ptl_extract_get_mysn_resp_cmd(const char *buf, uint32 len, PTL_GET_MYSN_RESP_CMD *cmd);
int32 ptl_extract_get_peersn_resp_cmd(const char *buf, uint32 len, PTL_GET_PEERSN_RESP_CMD *cmd);
// The two control readers take the whole command with its 9-byte head; 11276 when unreadable.
int32 ptl_extract_transfer_layer_control_cmd(const char *buf, uint32 len, PTL_TRANSFER_LAYER_CONTROL_CMD *cmd);
int32 ptl_extract_transfer_layer_control_resp_cmd(const char *buf, uint32 len, uint32 *value);
