// What the transfer layer's own files share: start and stop of each piece, the super-node handlers
// the dispatcher calls, the directory's address, and the calls the accepting side and the ways of
// connecting make into each other.
#pragma once

#include "platform/sd_types.h"
#include "platform/mem/sd_set.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/ptl/ptl_udp_cmd.h"

// ptl_udp.cpp
int32 ptl_udp_init_pools(void);
void ptl_udp_uninit_pools(void);
void ptl_udp_read_sender_settings(void);
int32 ptl_udp_open_socket(void);
void ptl_udp_close_socket(void);
void ptl_udp_forget_socket(void);
// 1 when the datagram came from the directory's port and the address its name resolved to.
BOOL ptl_udp_from_directory(uint32 ip, uint16 port);

// ptl_supernode.cpp
int32 ptl_start_peersn_lookup(void);
void ptl_stop_peersn_lookup(void);
int32 ptl_start_intranet_manager(void);
void ptl_stop_intranet_manager(void);
BOOL ptl_from_own_supernode(uint32 ip, uint16 port);
int32 ptl_handle_get_mysn_resp(const PTL_GET_MYSN_RESP_CMD *cmd);
int32 ptl_handle_ping_sn_resp(const PTL_PING_SN_RESP_CMD *cmd);
int32 ptl_handle_sn2nn_logout(const PTL_SN2NN_LOGOUT_CMD *cmd);
int32 ptl_handle_get_peersn_resp(const PTL_GET_PEERSN_RESP_CMD *cmd);

// ptl_connect.cpp: the reliable-UDP inner device the accepting side and the ways share.
// A registered UDT device with this connection id becomes the device's inner device (kind 2).
int32 ptl_attach_udt_device(PTL_DEVICE *device, uint16 local_port, uint16 remote_port, uint32 remote_hash);
// The device of the direct way, registered but not yet connecting.
int32 ptl_connect_udt_device(PTL_DEVICE *device, const char *peer_id);

// ptl_broker.cpp: what the accepting side tells the brokers.
// The device a TCP broker with this request number waits with; null when none.
PTL_DEVICE *ptl_active_tcp_broker_device(uint32 seq);
// The connection from arrived for the TCP broker: its TCP device moves to the broker's device,
// which is told it is connected; -1 when no broker waits.
int32 ptl_active_tcp_broker_done(uint32 seq, PTL_DEVICE *from);
// The accept entry of a UDP broker connection went: its broker entries and any too old go.
void ptl_passive_udp_broker_forget(uint32 seq, uint32 peer_hash);

// ptl_table.cpp: the entry tables of the ways of connecting, started and stopped with the layer.
typedef struct tagPTL_TABLE {
  BOOL _started;
  SET _set;
} PTL_TABLE;
int32 ptl_table_start(PTL_TABLE *table, data_comparator comp);
// Drops every entry (drop erases it from the set) and marks the table stopped.
int32 ptl_table_stop(PTL_TABLE *table, void (*drop)(void *entry));
uint32 ptl_table_size(const PTL_TABLE *table);
// The 16 characters of a peer id, zero-padded, from a text that may be shorter.
void ptl_copy_peerid(char *dst, const char *src);

// What a way does with the super-node lookup's answer for one of its entries: an entry whose
// device went is dropped, an error fails it; true when it goes on with the super-node's address.
template <typename Entry>
bool ptl_lookup_answer_usable(Entry *entry, int32 errcode, bool device_gone, void (*drop)(Entry *),
                              void (*fail)(Entry *, int32)) {
  if (device_gone) {
    drop(entry);
    return false;
  }
  if (errcode != 0) {
    fail(entry, errcode);
    return false;
  }
  return true;
}
