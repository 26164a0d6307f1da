// The socket reactor: carries out the loop's socket operations on a thread of its own, trying each
// at once and queuing it on its socket's read or write chain when it would block.
#pragma once

#include <atomic>

#include "platform/loop/msg_steps.h"
#include "platform/mem/sd_list.h"
#include "platform/select/selector.h"

enum : int32 {
  SOCKET_REACTOR_CHANNELS = 256,
  SOCKET_NODE_RESERVE = 64,
};

// Chains link messages through _pending_op_next and end at the node itself (head == node: empty).
typedef struct tagSOCKET_NODE {
  SOCKET _socket;
  int32 _reference_count;  // hand-offs not yet given back (loop thread)
  void *_write_head;
  void *_read_head;
  void *_write_tail;
  void *_read_tail;
  LIST _msgs;              // every message registered here and not yet deleted (loop thread)
  int32 _parked;           // registrations waiting for a free channel (socket thread)
  LIST _loop_reads;        // stream reads the loop waits for itself, in order (loop thread)
} SOCKET_NODE;

int32 init_socket_reactor(int32 *out_completion_notice);
// The loop's table entry form of init_socket_reactor.
int32 init_socket_reactor_entry(int32 *notices, int32 *notice_count);
int32 uninit_socket_reactor(void);
int32 register_socket_event(MSG *msg);
int32 unregister_socket(MSG *msg, uint8 new_state);
int32 get_complete_socket_msg(MSG **out);
int32 cancel_socket(uint32 socket);
int32 peek_op_count(uint32 socket, uint32 *out_count);

// Loop thread, between passes. Whether operations were handed to the socket thread since the last
// call: their completions may follow at once, worth a short look before sleeping.
BOOL socket_reactor_take_handed(void);
// Completions are waiting to be taken.
BOOL socket_completion_waits(void);
// The socket thread has taken every operation handed to it and completed it or queued it to wait
// for its socket.
BOOL socket_reactor_all_answered(void);
// The socket thread is not asleep in its wait for sockets.
BOOL socket_reactor_awake(void);
// Before the loop sleeps: re-arms the completion wake-up, which completions pushed while the loop
// was awake did not write; 1 when completions came meanwhile and must be taken first.
BOOL socket_completions_rearm(void);

// Test seam: the selector the next init_socket_reactor makes uses this poller (null: epoll).
void socket_reactor_set_backend(const SELECTOR_BACKEND *backend);
// Test seam, read at each registration: FALSE hands every stream read to the socket thread, as
// tests of its selector need.
void socket_reactor_set_loop_reads(BOOL allowed);
// The error that ended the socket thread, 0 while it runs.
int32 socket_reactor_error(void);
