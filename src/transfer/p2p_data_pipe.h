// The peer data pipe (kind 201): downloads the ranges the dispatcher hands it from one other peer
// over a device of the transfer layer, speaking the peer protocol. Pipes are made by the connect
// manager, or when a peer connects to us and names a task. Engine thread only.
#pragma once

#include "engine/data_pipe.h"
#include "platform/mem/sd_list.h"
#include "platform/net/speed_calculator.h"
#include "platform/sd_types.h"
#include "transfer/p2p_sending_queue.h"
#include "transfer/ptl_device.h"

enum : uint32 {
  P2P_MAX_OUTSTANDING_REQUESTS = 12,
  P2P_KEEPALIVE_MS = 120000,
  P2P_GET_BUFFER_RETRY_MS = 1000,
  P2P_CMD_BUFFER_SIZE = 256,
};

typedef struct tagP2P_SOCKET_DEVICE {
  char *_cmd_buffer;
  uint32 _cmd_buffer_len;     // capacity; 256 while it is the pooled one
  uint32 _cmd_buffer_offset;  // bytes of the current command received
  uint32 _is_valid_data;      // in-order flag: 1 when the data received counts for the unit
  char *_data_buffer;
  uint32 _data_buffer_len;
  uint32 _data_buffer_offset;  // bytes of the unit received
  uint32 _expect_data_len;     // length of the unit
  P2P_SENDING_QUEUE *_sending_queue;
  P2P_SENDING_CMD *_sending_cmd;  // in flight
  SPEED_CALCULATOR _speed_calculator;
  uint32 _get_buffer_timer;
  uint32 _keepalive_timer;
  uint32 _pending_data_len;  // data waiting for a buffer
  uint32 _recv_stage;        // what the device is reading now
  uint32 _timers_cancelling;  // bit 1 retry, bit 2 keepalive: cancelled, not yet back
} P2P_SOCKET_DEVICE;

typedef struct tagP2P_DATA_PIPE {
  DATA_PIPE _data_pipe;
  P2P_SOCKET_DEVICE *_socket_device;
  PTL_DEVICE *_device;
  uint32 _id;
  uint32 _remote_is_public;
  uint32 _remote_protocol_ver;
  uint32 _is_cancel_pending;
  uint32 _is_ever_unchoke;
  LIST _request_list;  // RANGE nodes of one unit each, oldest first
  uint32 _is_handshake_in_flight;
  uint32 _is_closing;  // closed by its owner; freed once the device and timers are done
} P2P_DATA_PIPE;

int32 init_p2p_module(void);
int32 uninit_p2p_module(void);

// accepted: a device the transfer layer accepted, or null for a pipe that connects itself.
int32 p2p_pipe_create(struct tagDATA_MANAGER *dm, RESOURCE *res, DATA_PIPE **pipe, PTL_DEVICE *accepted);
int32 p2p_pipe_open(DATA_PIPE *pipe);
int32 p2p_pipe_close(DATA_PIPE *pipe);
int32 p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, BOOL cancel_flag);
int32 p2p_pipe_get_speed(DATA_PIPE *pipe);
uint32 p2p_is_ever_unchoke(DATA_PIPE *pipe);

// The transfer layer's hand-over of an incoming connection with its first command: 0 when the
// connection is dropped or taken, an error for a malformed handshake.
int32 p2p_handle_passive_accept(PTL_DEVICE *device, const char *cmd, uint32 len);
