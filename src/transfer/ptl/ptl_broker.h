// Brokers: a phone on a public address asks a peer behind NAT, through the peer's super-node, to
// connect back to it over TCP (broker2) or over the reliable UDP transport (udp broker); and the
// answering side, which connects back when its own super-node forwards such a request.
#pragma once

#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/ptl/ptl_udp_cmd.h"

enum : int32 {
  PTL_BROKER_INTERVAL = 6000,
  PTL_BROKER_MAX_RETRY = 3,
  PTL_PASSIVE_UDP_BROKER_MAX_AGE = 600,  // seconds
  PTL_CONTROL_ACCEPTED = 1,
};

typedef struct tagPTL_ACTIVE_BROKER {
  PTL_DEVICE *_device;  // null once the pipe gave up
  uint32 _seq;          // a 16-bit counter's value
  uint32 _timer;
  uint32 _retry;
  uint32 _sn_ip;  // network order
  uint16 _sn_port;
  char _peerid[PTL_PEERID_SIZE];
  BOOL _udp;
} PTL_ACTIVE_BROKER;

typedef struct tagPTL_PASSIVE_TCP_BROKER {
  SOCKET _socket;
  uint32 _seq;
  uint32 _ip;  // network order
  uint16 _port;
  char _buffer[PTL_CONTROL_RESP_LEN];
  BOOL _closing;
} PTL_PASSIVE_TCP_BROKER;

typedef struct tagPTL_PASSIVE_UDP_BROKER {
  uint32 _seq;
  uint32 _ip;  // network order
  uint16 _port;
  char _peerid[PTL_PEERID_SIZE];
  uint32 _create_time;  // seconds
} PTL_PASSIVE_UDP_BROKER;

// The active ways (connect types 11 and 9) on a kind-0 device; each ends in one connect report.
int32 ptl_active_tcp_broker(PTL_DEVICE *device, const char *peer_id, uint32 ip, uint16 tcp_port, uint16 udp_port);
int32 ptl_active_udp_broker(PTL_DEVICE *device, const char *peer_id, uint32 ip, uint16 tcp_port, uint16 udp_port);
int32 ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device);
int32 ptl_cancel_active_udp_broker_req(PTL_DEVICE *device);

// A syn answering a UDP broker request (its destination port is the request number): the
// waiting device gets its UDT device and answers; -1 when no broker waits.
int32 ptl_active_udp_broker_answer(const struct tagUDT_SYN_CMD *syn, uint32 ip, uint16 port);

// Dispatcher rows 131 and 135 (commands from the own super-node).
int32 ptl_passive_tcp_broker(const PTL_BROKER2_CMD *cmd);
int32 ptl_passive_udp_broker(const PTL_UDP_BROKER_CMD *cmd);

uint32 ptl_active_broker_count(BOOL udp);
uint32 ptl_passive_broker_count(BOOL udp);

// Fills the four start steps, the rows 131 and 135, the withdrawals and the active ways 9 and 11.
void ptl_broker_register_ptl_links(void);
