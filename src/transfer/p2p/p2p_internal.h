// What the peer pipe's files share: the pipe and device records, the pipe's own steps, its socket
// device and the command handlers. Not for use outside the peer pipe.
#pragma once

#include "engine/data_pipe.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/sd_list.h"
#include "platform/net/speed_calculator.h"
#include "platform/sd_types.h"
#include "transfer/p2p/p2p_cmd.h"
#include "transfer/p2p/p2p_resource.h"
#include "transfer/p2p/p2p_sending_queue.h"
#include "transfer/ptl/ptl_device.h"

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

// What the device reads into the command buffer.
enum : uint32 {
  P2P_RECV_HEAD = 0,     // a command, head first
  P2P_RECV_DATA = 1,     // the data of a data answer
  P2P_RECV_TRAILER = 2,  // the 25 bytes after a data answer
};

inline P2P_DATA_PIPE *p2p_pipe_of(DATA_PIPE *pipe) { return reinterpret_cast<P2P_DATA_PIPE *>(pipe); }
inline DATA_PIPE *p2p_base_of(P2P_DATA_PIPE *pipe) { return &pipe->_data_pipe; }
inline P2P_RESOURCE *p2p_res_of(P2P_DATA_PIPE *pipe) {
  RESOURCE *res = pipe->_data_pipe._res;
  return res != nullptr && res->_resource_type == PEER_RESOURCE ? reinterpret_cast<P2P_RESOURCE *>(res) : nullptr;
}

// ---- pipe (p2p_data_pipe.cpp) ----
void p2p_set_pipe_state(P2P_DATA_PIPE *pipe, uint32 state);
int32 p2p_pipe_request_data(P2P_DATA_PIPE *pipe);
int32 p2p_pipe_handle_error(P2P_DATA_PIPE *pipe, int32 err);
int32 p2p_handle_passive_connect(P2P_DATA_PIPE *pipe, BOOL send_interested);
// Drops every outstanding unit request.
void p2p_pipe_drop_requests(P2P_DATA_PIPE *pipe);
// Drops the first outstanding unit request.
void p2p_pipe_drop_first_request(P2P_DATA_PIPE *pipe);
// Frees the pipe once its owner closed it and its device and timers are done.
void p2p_pipe_try_free(P2P_DATA_PIPE *pipe);
uint64 p2p_pipe_file_size(P2P_DATA_PIPE *pipe);

// ---- socket device (p2p_socket_device.cpp) ----
int32 p2p_socket_device_pool_init(void);
int32 p2p_socket_device_pool_uninit(void);
int32 p2p_socket_device_create(P2P_SOCKET_DEVICE **device);
void p2p_socket_device_destroy(P2P_DATA_PIPE *pipe);
// Cancels one of the device's timers (its id field); the cancellation comes back later, through
// the timer's callback, which then calls p2p_socket_device_timer_back.
void p2p_socket_device_cancel_timer(P2P_SOCKET_DEVICE *device, uint32 *id);
void p2p_socket_device_timer_back(P2P_SOCKET_DEVICE *device, uint32 *id);
int32 p2p_socket_device_connect(P2P_DATA_PIPE *pipe);
// Queue and pooled command buffer of a connected pipe.
int32 p2p_socket_device_start(P2P_DATA_PIPE *pipe);
int32 p2p_socket_device_send(P2P_DATA_PIPE *pipe, uint8 cmd_type, char *buffer, uint32 len);
int32 p2p_socket_device_recv_cmd(P2P_DATA_PIPE *pipe, uint32 len);
int32 p2p_socket_device_recv_head(P2P_DATA_PIPE *pipe);
int32 p2p_socket_device_recv_data(P2P_DATA_PIPE *pipe, uint32 data_len);
void p2p_socket_device_free_data_buffer(P2P_DATA_PIPE *pipe);

int32 p2p_socket_device_connect_callback(int32 errcode, PTL_DEVICE *device);
int32 p2p_socket_device_send_callback(int32 errcode, PTL_DEVICE *device, uint32 had_send);
int32 p2p_socket_device_recv_cmd_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv);
int32 p2p_socket_device_recv_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv);
int32 p2p_socket_device_recv_diacard_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv);
int32 p2p_notify_close_socket_device(PTL_DEVICE *device);
extern const PTL_DEVICE_CALLBACKS g_p2p_device_callbacks;

// ---- commands (p2p_cmd_handler.cpp) ----
int32 p2p_send_hanshake_cmd(P2P_DATA_PIPE *pipe);
int32 p2p_send_handshake_resp_cmd(P2P_DATA_PIPE *pipe, uint8 result);
int32 p2p_send_interested_cmd(P2P_DATA_PIPE *pipe);
int32 p2p_send_interested_resp_cmd(P2P_DATA_PIPE *pipe);
int32 p2p_send_request_cmd(P2P_DATA_PIPE *pipe, uint64 pos, uint64 length);
int32 p2p_send_keepalive_cmd(P2P_DATA_PIPE *pipe);
int32 p2p_send_cancel_cmd(P2P_DATA_PIPE *pipe);
int32 p2p_send_cancel_resp_cmd(P2P_DATA_PIPE *pipe);
int32 p2p_send_fin_resp_cmd(P2P_DATA_PIPE *pipe);
int32 handle_recv_cmd(P2P_DATA_PIPE *pipe, uint8 cmd_type, const char *buffer, uint32 len);
// A data answer's fixed part is in the command buffer: starts the receive of its data.
int32 handle_request_resp_cmd(P2P_DATA_PIPE *pipe, const char *buffer, uint32 len);
int32 handle_keepalive_timeout(const MSG_INFO *info, int32 errcode, int16 count, uint32 elapsed, uint32 msgid);
