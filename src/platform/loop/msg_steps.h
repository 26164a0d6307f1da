// The loop message that the engine's message loop, its reactors and the task manager's sibling
// loop share: the record with its operation kinds and parameters, and the steps of its life: its
// state word, the search by id, the intake of a normal message, and the error codes of a time-out
// and of an immediate message. Reactor hand-offs stay with the engine's loop.
#pragma once

#include <atomic>

#include "platform/mem/sd_list.h"
#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"

enum : uint16 {
  DEVICE_NONE = 0,
  DEVICE_FS = 0x200,
  DEVICE_SOCKET_TCP = 0x400,
  DEVICE_SOCKET_UDP = 0x800,
};

enum : uint16 {
  OP_DNS_PARSER = 0x01,
  OP_PROXY_CONNECT = 0x401,
  OP_ACCEPT = 0x402,
  OP_RECV = 0x403,
  OP_SEND = 0x404,
  OP_RECVFROM = 0x805,
  OP_SENDTO = 0x806,
  OP_CONNECT = 0xC07,
  OP_OPEN = 0x208,
  OP_READ = 0x209,
  OP_WRITE = 0x20A,
  OP_CLOSE = 0x20B,
  OP_INDEX_MASK = 0xFF,
  OP_INDEX_MAX = 11,
};

// Low seven bits of a message's state; bit 7 marks "cancelled while already expired".
enum : uint8 {
  MSG_STATE_NONE = 0,
  MSG_STATE_REGISTERED = 1,
  MSG_STATE_TAKEN = 2,
  MSG_STATE_CANCELLED = 3,
  MSG_STATE_TIMEOUT = 4,
  MSG_STATE_MASK = 0x7F,
  MSG_STATE_EXPIRED_CANCEL = 0x80,
};

// The error code a call-back gets for a message that timed out or was cancelled.
enum : int32 {
  MSG_TIMEOUT = -1,
  MSG_CANCELLED = -2,
};

typedef struct tagMSG_INFO {
  uint32 _device_id;  // a descriptor, or a timer's value; pointers go in the user data
  int16 _tag;
  uint16 _device_type;
  uint16 _operation_type;
  uint16 _pending_op_count;
  void *_operation_parameter;
  void *_user_data;
} MSG_INFO;

typedef int32 (*MSG_CALLBACK)(const MSG_INFO *info, int32 errcode, int16 count, uint32 elapsed, uint32 msgid);

typedef struct tagOP_PARA_DNS {
  char *_host_name;
  uint32 _host_name_buffer_len;  // with the terminating NUL
  uint32 *_ip_list;              // the caller's own array
  uint32 _ip_count;              // in: the most wanted; out: the number found
} OP_PARA_DNS;

typedef struct tagOP_PARA_ACCEPT {
  SOCKET _socket;
  SD_SOCKADDR _addr;
} OP_PARA_ACCEPT;

typedef struct tagOP_PARA_CONNSOCK_RW {
  char *_buffer;
  uint32 _expect_size;
  uint32 _operated_size;
  int32 _oneshot;
} OP_PARA_CONNSOCK_RW;

typedef struct tagOP_PARA_NOCONNSOCK_RW {
  char *_buffer;
  uint32 _expect_size;
  uint32 _operated_size;
  SD_SOCKADDR _sockaddr;
} OP_PARA_NOCONNSOCK_RW;

typedef struct tagOP_PARA_FSOPEN {
  char *_filepath;
  uint32 _filepath_buffer_len;
  uint32 _open_option;
  uint64 _reserved_size;
  uint64 _cur_filesize;
} OP_PARA_FSOPEN;

typedef struct tagOP_PARA_FSRW {
  char *_buffer;
  uint32 _expect_size;
  uint64 _operating_offset;
  uint32 _operated_size;
} OP_PARA_FSRW;

typedef struct tagMSG {
  MSG_CALLBACK _handler;  // a cancel request holds MSG_CANCEL_BY_ID or MSG_CANCEL_BY_DEVICE
  MSG_INFO _msg_info;
  uint32 _msg_id;
  int32 _timeout;
  int16 _notice_count_left;
  int16 _timeout_index;
  uint8 _handoffs;
  std::atomic<uint8> _op_state;
  int16 _op_errcode;
  void *_pending_op_next;  // register-queue slot or next on a socket chain
  uint32 _cur_time;        // loop time when last armed
  void *_reactor_node;     // the socket node of a socket operation
  struct tagMSG *_live_prev;
  struct tagMSG *_live_next;
} MSG;

#define MSG_CANCEL_BY_ID (reinterpret_cast<MSG_CALLBACK>(static_cast<intptr_t>(-1)))
#define MSG_CANCEL_BY_DEVICE (reinterpret_cast<MSG_CALLBACK>(static_cast<intptr_t>(-2)))


uint8 msg_state(const MSG *msg);
// Sets the state, keeping the expired-cancel mark.
void msg_set_state(MSG *msg, uint8 state);
// The message of that id on the list, which keeps it; NULL when there is none.
MSG *msg_find_by_id(LIST *list, uint32 id);
// The loop's comparator for the timer wheel: equal message ids.
int32 msg_id_comparator(void *a, void *b);
// Time since the message was armed, `now` on the loop's clock; 0 when the clock is not later.
uint32 msg_elapsed(const MSG *msg, uint32 now);

// Intake of a normal message: state (mark kept), hand-offs and result cleared. A time-out of 0
// sends it to the immediate list as timed out, never carried out, and *to_arm is FALSE; otherwise
// *to_arm is TRUE and the caller arms it in its wheel.
int32 msg_take_in(MSG *msg, LIST *immediate, BOOL *to_arm);
// A due message called back without a reactor: a positive count is decreased; the code is
// MSG_CANCELLED when it was cancelled after it fell due, MSG_TIMEOUT otherwise.
int32 msg_expired_errcode(MSG *msg);
// An immediate message's call-back: timed out with elapsed 0, or cancelled with msg_elapsed. BAD_MSG_PARAM2 for a message in any other state.
int32 msg_immediate_result(const MSG *msg, uint32 now, int32 *errcode, uint32 *elapsed);
