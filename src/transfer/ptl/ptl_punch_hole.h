// UDP hole punching through both peers' super-nodes (connect type 7), its answering side, and the
// routing of every syn read off the UDP socket: punch-hole tables first, then the reliable UDP
// transport, then a new passive connection.
#pragma once

#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/ptl/ptl_udp_cmd.h"
#include "transfer/udt/udt_device.h"

enum : int32 {
  PTL_ICALLSOMEONE_INTERVAL = 10000,
  PTL_ICALLSOMEONE_MAX_RETRY = 3,
  PTL_PUNCH_SYN_INTERVAL = 4000,
  PTL_PUNCH_SYN_MAX_RETRY = 10,
  PTL_PASSIVE_PUNCH_INTERVAL = 5000,
  PTL_PASSIVE_PUNCH_MAX_RETRY = 10,
  PTL_ERR_CALLEE_OFFLINE = 17908,
  // Peer ids of an offline answer are matched on this many characters.
  PTL_OFFLINE_MATCH_LEN = 12,
};

typedef struct tagPTL_ACTIVE_PUNCH_HOLE {
  UDT_CONN_ID _id;  // {own virtual port, 0, callee's hash}
  char _peerid[PTL_PEERID_SIZE];
  uint32 _ticket;  // what the super-node lookup answers to
  uint32 _retry;
  uint32 _timer;
  uint32 _ip;  // the callee's super-node, then the callee; network order
  uint16 _sn_port;
  uint16 _ports[3];
  BOOL _stage;  // icallsomeone sent
  BOOL _syns;   // the callee answered online: syns go out
} PTL_ACTIVE_PUNCH_HOLE;

typedef struct tagPTL_PASSIVE_PUNCH_HOLE {
  UDT_CONN_ID _id;  // {0, caller's virtual port, caller's hash}
  uint32 _ip;       // network order
  uint16 _ports[3];
  uint32 _retry;
  uint32 _timer;
} PTL_PASSIVE_PUNCH_HOLE;

// Way 7 on a kind-0 device: a UDT device that opens once the hole is punched.
int32 ptl_active_punch_hole(PTL_DEVICE *device, const char *peer_id, uint32 ip, uint16 tcp_port, uint16 udp_port);

// Dispatcher rows 4, 5 and 252; ip and port are the datagram's sender.
int32 ptl_recv_someonecallyou_cmd(const PTL_SOMEONECALLYOU_CMD *cmd);
int32 ptl_recv_punch_hole_cmd(const PTL_PUNCH_HOLE_CMD *cmd, uint32 ip, uint16 port);
int32 ptl_recv_icallsomeone_resp_cmd(const PTL_ICALLSOMEONE_RESP_CMD *cmd, uint32 ip, uint16 port);
int32 ptl_handle_syn_cmd(const UDT_SYN_CMD *syn, uint32 ip, uint16 port);
// An opening syn for no registered connection.
int32 ptl_accept_udt_passvie_connect(const UDT_SYN_CMD *syn, uint32 ip, uint16 port);

uint32 ptl_punch_hole_count(BOOL active);

// Fills the two start steps, the rows 4, 5, 6 and 252 and way 7.
void ptl_punch_hole_register_ptl_links(void);
