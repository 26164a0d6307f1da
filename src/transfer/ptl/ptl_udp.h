// The one UDP socket every transfer-layer datagram goes through: its receive buffers, the receive
// loop, the dispatcher of received commands and the senders of commands to peers, super-nodes and
// the super-node directory.
#pragma once

#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"

enum : int32 {
  PTL_UDP_BUFFER_SIZE = 1600,
  PTL_UDP_BUFFER_SLAB = 192,
  PTL_DEFAULT_MAX_UDP_BUFFERS = 192,
  PTL_DEFAULT_MIN_UDP_BUFFERS = 10,
  PTL_DEFAULT_UDP_PORT = 3027,
  PTL_DEFAULT_SERVER_PORT = 8000,
};

void ptl_set_local_tcp_port(uint16 port);
uint16 ptl_get_local_tcp_port(void);
void ptl_set_local_udp_port(uint16 port);
uint16 ptl_get_local_udp_port(void);
SOCKET ptl_get_global_udp_socket(void);
// Stopped sockets whose cancelled operations have not all come back yet.
uint32 ptl_udp_closing_sockets(void);

// The buffer (made by sd_malloc) is freed when the send completes or fails. ip in network order,
// port in host order.
int32 ptl_udp_sendto(char *buffer, uint32 len, uint32 ip, uint16 port);
// The caller keeps the bytes; done(arg) runs once the send no longer needs them, also when it
// fails.
int32 ptl_udp_sendto_kept(const char *data, uint32 len, uint32 ip, uint16 port, void (*done)(void *), void *arg);
int32 ptl_udp_sendto_by_domain(char *buffer, uint32 len, const char *host, uint16 port);
// Sends made between these two calls wait for the second and go out in order, several per system
// call (also once SD_DATAGRAMS_AT_ONCE wait). Pairs nest: the outermost one sends.
void ptl_udp_gather_sends(void);
void ptl_udp_send_gathered(void);
// What waits goes out now, gathering or not.
void ptl_udp_send_gathered_now(void);
// Test seam: the batched send call (null puts the system's back).
void _ptl_udp_set_batch_send(int32 (*send)(SOCKET sock, const SD_DATAGRAM *out, uint32 count, uint32 *out_count));

// A 1600-byte receive buffer while the allowance lasts (-1 when none is left). A freed buffer
// restarts a receive that found none.
int32 ptl_malloc_udp_buffer(char **buffer);
int32 ptl_free_udp_buffer(char *buffer);

// One received datagram; ip in network order, port in host order. A handler that keeps the
// buffer sets *buffer to null.
int32 ptl_handle_recv_cmd(char **buffer, uint32 len, uint32 ip, uint16 port);

int32 ptl_send_get_peersn_cmd(const char *peerid);
int32 ptl_send_get_mysn_cmd(const char *left_sn_peerid);
int32 ptl_send_ping_sn_cmd(uint32 ip, uint16 port);
int32 ptl_send_punch_hole_cmd(uint16 src_vport, uint16 dst_vport, uint32 ip, uint16 port);
int32 ptl_send_icallsomeone_cmd(const char *callee_peerid, uint16 own_vport, uint32 sn_ip, uint16 sn_port);
int32 ptl_send_broker2_req_cmd(uint32 seq, const char *callee_peerid, uint32 sn_ip, uint16 sn_port);
int32 ptl_send_udp_broker_req_cmd(uint32 seq, const char *callee_peerid, uint32 sn_ip, uint16 sn_port);
int32 ptl_send_transfer_layer_control_resp_cmd(PTL_DEVICE *device, uint32 value);
