// What the transfer layer's own files share: start and stop of each piece, the super-node handlers
// the dispatcher calls, and the directory's address.
#pragma once

#include "platform/sd_types.h"
#include "platform/mem/sd_set.h"
#include "transfer/ptl_udp_cmd.h"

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
