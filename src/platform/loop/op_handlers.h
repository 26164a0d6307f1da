// The operation handlers the reactor threads run: one per operation index, carrying out a socket or
// file operation on the loop's parameter copy, and the socket byte totals they keep.
#pragma once

#include "platform/loop/msg_steps.h"
#include "platform/sd_types.h"

enum : int32 {
  FS_CLOSE_THREAD_STACK = 1024,   // below Linux's floor: the system default is taken instead
  FS_FREE_MARGIN_KB = 102400,
};

constexpr uint64 FS_RESERVE_SLACK = 2 * 1024 * 1024;  // an existing file may exceed the reservation by this

// io_flag in: 1 first attempt, 0 after readiness; out: 1 finished, 0 must wait.
int32 handle_msg(MSG *msg, int32 *io_flag);

// Entries 5 and 6, which the loop thread also runs itself for a datagram that need not wait.
int32 op_recvfrom_handler(MSG_INFO *info, int32 *io_flag);
int32 op_sendto_handler(MSG_INFO *info, int32 *io_flag);

// Entries 8-11 of the operation handler table (io_flag as the socket handlers use it).
int32 op_open_handler(MSG_INFO *info, int32 *io_flag);
int32 op_read_handler(MSG_INFO *info, int32 *io_flag);
int32 op_write_handler(MSG_INFO *info, int32 *io_flag);
int32 op_close_handler(MSG_INFO *info, int32 *io_flag);

uint32 socket_tcp_device_recved_bytes(void);
uint32 socket_udp_device_recved_bytes(void);
uint32 socket_tcp_device_send_bytes(void);
uint32 socket_udp_device_send_bytes(void);
// Datagram bytes moved by a batched call made outside the handlers, counted as theirs are.
void socket_udp_device_count(uint32 recved, uint32 sent);
