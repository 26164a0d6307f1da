// The asynchronous message loop the download engine runs on: posted operations carried out by
// reactor threads, timers on the wheel, cancellation and work handed over from other threads. All
// calls but the start/stop/running ones and post_message_from_other_thread belong to the loop thread.
#pragma once

#include <atomic>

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

enum : int32 {
  MSG_TIMEOUT = -1,
  MSG_CANCELLED = -2,
  THREAD_MSG_SLOTS = 16,
  ASYN_FRAME_STACK = 256 * 1024,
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

typedef int32 (*asyn_frame_fn)(void *arg);
typedef void (*thread_msg_fn)(void *arg);

int32 start_asyn_frame(asyn_frame_fn init, void *init_arg, asyn_frame_fn uninit, void *uninit_arg);
int32 stop_asyn_frame(void);
int32 is_asyn_frame_running(void);
// 1 once the loop runs no handler any more: it is tearing down, has finished, or never started.
// A stop request alone is not enough: the loop still handles the messages of its last round.
int32 is_asyn_frame_done_handling(void);

int32 post_message(const MSG_INFO *info, MSG_CALLBACK callback, int16 count, int32 timeout_ms, uint32 *out_id);
int32 post_message_from_other_thread(thread_msg_fn fn, void *arg);
int32 start_timer(MSG_CALLBACK callback, int16 count, int32 timeout_ms, uint32 value, void *user_data, uint32 *out_id);
int32 cancel_timer(uint32 msgid);
int32 cancel_message_by_msgid(uint32 msgid);
int32 cancel_message_by_device_id(uint32 device_id, uint16 device_type);
int32 peek_operation_count_by_device_id(uint32 device_id, uint16 device_type, uint32 *out_count);

int32 alloc_and_copy_para(void **out_para, const MSG_INFO *info);
int32 dealloc_parameter(void *para, const MSG_INFO *info);

// The reactors plug in through one entry each. A missing entry makes its operations plain waits
// for their time-out. notices: the completion notices' read ends the loop waits on (up to 2).
typedef struct tagREACTOR_ENTRY {
  int32 (*_setup)(int32 *notices, int32 *notice_count);
  int32 (*_teardown)(void);
  int32 (*_register)(MSG *msg);
  int32 (*_unregister)(MSG *msg, uint8 new_state);
  int32 (*_pop_complete)(MSG **out);
  // Cancels every operation on a device; null where the kind has none.
  int32 (*_cancel_device)(uint32 device_id);
  int32 (*_peek_count)(uint32 device_id, uint32 *out_count);
  int32 _batch;  // completions taken per pass
} REACTOR_ENTRY;

enum : int32 { REACTOR_SOCKET = 0, REACTOR_FILE = 1, REACTOR_DNS = 2, REACTOR_KINDS = 3 };

// Set before the loop starts; null takes the entry out.
int32 asyn_frame_set_reactor(int32 kind, const REACTOR_ENTRY *entry);
// Test seam: the last message id given out (the next post gets the one after it).
void _asyn_frame_set_last_msgid(uint32 last);
// Test seam, loop thread only: timed-out operations whose reactor has not handed them back yet.
// A test in virtual time waits for 0 before it moves the clock on, so real reactor threads keep up.
uint32 asyn_frame_timeouts_in_flight(void);
// Test seam, loop thread only: the times the loop waited for its notices, and of those the times
// a notice (not the wait's end) woke it.
void asyn_frame_wait_counts(uint64 *waits, uint64 *wakes);
// The loop's comparator for the timer wheel: equal message ids.
int32 msg_id_comparator(void *a, void *b);
