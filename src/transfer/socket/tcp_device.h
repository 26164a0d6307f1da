// The stream device of the transfer layer: one socket under a PTL_DEVICE of kind 1. It picks the
// HTTP dressing for sockets it makes itself and closes only once the socket's work has come back.
#pragma once

#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"

enum : int32 {
  TCP_DEVICE_SLAB = 48,
  TCP_HTTP_ENCAP_ON = 2,  // "p2p.http_encap_state" value that dresses new sockets
};

typedef struct tagTCP_DEVICE {
  PTL_DEVICE *_owner;
  SOCKET _socket;  // INVALID_SOCKET when none
} TCP_DEVICE;

int32 init_tcp_modular(void);
// Devices still closing keep the pool until the last of them is freed.
int32 uninit_tcp_modular(void);
uint32 tcp_live_device_count(void);

// sock INVALID_SOCKET makes a new socket; any other is adopted as it is.
int32 tcp_device_create(TCP_DEVICE **device, SOCKET sock, PTL_DEVICE *owner);
// ip in network order, port in host order.
int32 tcp_device_connect(TCP_DEVICE *device, uint32 ip, uint16 port);
// The buffer (from ptl_malloc_cmd_buffer) is freed when the send comes back, whatever the result.
int32 tcp_device_send(TCP_DEVICE *device, char *buffer, uint32 len);
int32 tcp_device_recv_cmd(TCP_DEVICE *device, char *buffer, uint32 len);
int32 tcp_device_recv_data(TCP_DEVICE *device, char *buffer, uint32 len);
int32 tcp_device_recv_discard_data(TCP_DEVICE *device, char *buffer, uint32 len);
// 0 closed and freed now; PTL_CLOSE_PENDING while cancellations are out (the owner's close notice
// follows once).
int32 tcp_device_close(TCP_DEVICE *device);
// After the loop has died: closes the socket and frees the device at once, as no cancellation
// will come back to finish a close.
void tcp_device_forget(TCP_DEVICE *device);
// A completion came back cancelled with pending operations still on the socket.
int32 tcp_device_handle_cancel_msg(TCP_DEVICE *device, uint32 pending);

// Fills the transfer layer's start step and device entries for kind 1.
void tcp_register_ptl_links(void);
