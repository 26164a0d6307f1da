// The transfer layer's seams to the parts built on it: the TCP and reliable-UDP devices, the ways
// of connecting, and the listener. Each fills its entries when it is linked in; an empty start
// step is skipped, an empty dispatcher row reads and drops its command, an empty device entry
// answers -1.
#pragma once

#include "platform/sd_types.h"

// One start step; both entries empty until its module registers.
typedef struct tagPTL_START_STEP {
  const char *_name;
  int32 (*_init)(void);
  int32 (*_uninit)(void);
} PTL_START_STEP;

enum : int32 {
  PTL_STEP_TCP_DEVICE = 0,
  PTL_STEP_UDT,
  PTL_STEP_ACTIVE_PUNCH_HOLE,
  PTL_STEP_PASSIVE_PUNCH_HOLE,
  PTL_STEP_PASSIVE_TCP_BROKER,
  PTL_STEP_PASSIVE_UDP_BROKER,
  PTL_STEP_ACTIVE_TCP_BROKER,
  PTL_STEP_ACTIVE_UDP_BROKER,
  PTL_STEP_LISTENER,
  PTL_STEP_COUNT,
};

// A dispatcher row: cmd is the command as its reader made it (null for rows read by their own
// module); the handler may keep the datagram buffer by setting *buffer to null.
typedef int32 (*PTL_UDP_HANDLER)(const void *cmd, char **buffer, uint32 len, uint32 ip, uint16 port);

typedef int32 (*PTL_ACTIVE_WAY)(struct tagPTL_DEVICE *device, const char *peer_id, uint32 ip, uint16 tcp_port,
                                uint16 udp_port);
typedef int32 (*PTL_P2P_ACCEPT)(struct tagPTL_DEVICE *device, const char *cmd, uint32 len);

// What a device of one kind does for the transfer-layer device.
typedef struct tagPTL_INNER_DEVICE_OPS {
  int32 (*_send)(void *inner, char *buffer, uint32 len);
  int32 (*_recv)(void *inner, int32 recv_kind, char *buffer, uint32 len, uint32 capacity);
  int32 (*_close)(void *inner);
} PTL_INNER_DEVICE_OPS;

typedef struct tagPTL_LINKS {
  PTL_START_STEP _steps[PTL_STEP_COUNT];
  PTL_UDP_HANDLER _someonecallyou;   // 4
  PTL_UDP_HANDLER _punch_hole;       // 5
  PTL_UDP_HANDLER _syn;              // 6
  PTL_UDP_HANDLER _reset;            // 7
  PTL_UDP_HANDLER _nat_keepalive;    // 8
  PTL_UDP_HANDLER _ack;              // 17
  PTL_UDP_HANDLER _data;             // 18
  PTL_UDP_HANDLER _broker2;          // 131
  PTL_UDP_HANDLER _udp_broker;       // 135
  PTL_UDP_HANDLER _icallsomeone_resp;  // 252
  PTL_INNER_DEVICE_OPS _tcp;
  PTL_INNER_DEVICE_OPS _udt;
  // Withdraws a kind-0 device from its waiting broker request.
  int32 (*_cancel_active_tcp_broker_req)(struct tagPTL_DEVICE *device);
  int32 (*_cancel_active_udp_broker_req)(struct tagPTL_DEVICE *device);
  // Sets the listener socket to -1 for a shut-down that does not wait.
  void (*_forget_listener)(void);
  // Told when the UDP buffers fall below the low mark (TRUE) and are back (FALSE).
  void (*_set_udp_buffer_low)(BOOL low);
  // The ways of connecting that go through the super-nodes (types 7, 9 and 11), started on a
  // kind-0 device; each ends in one connect report.
  PTL_ACTIVE_WAY _active_punch_hole;
  PTL_ACTIVE_WAY _active_udp_broker;
  PTL_ACTIVE_WAY _active_tcp_broker;
  // The peer pipe module's taker of incoming connections with their first command.
  PTL_P2P_ACCEPT _p2p_accept;
} PTL_LINKS;

extern PTL_LINKS g_ptl_links;

// Empties every entry (step names stay).
void ptl_links_reset(void);

// The peer pipe module names its taker of incoming connections.
void ptl_regiest_p2p_accept_func(PTL_P2P_ACCEPT accept);
