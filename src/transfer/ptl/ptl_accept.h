// The passive side of the transfer layer: the TCP listener and the accept entries that hold an
// incoming connection (accepted, made on a broker request, or a UDT connection opened by a peer)
// until its first command is read and handed to the peer pipe module.
#pragma once

#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"

enum : int32 {
  PTL_DEFAULT_TCP_PORT = 1080,
  PTL_LISTEN_BACKLOG = 10,
  PTL_ACCEPT_MIN_VERSION = 42,
  PTL_ACCEPT_MAX_VERSION = 255,
  // The largest first command the peer protocol has: a handshake with a 23-character address and
  // a 255-byte tail.
  PTL_ACCEPT_BUFFER_SIZE = 403,
};

typedef struct tagPTL_ACCEPT_ENTRY {
  PTL_DEVICE *_device;
  char _buffer[PTL_ACCEPT_BUFFER_SIZE];
  uint32 _recved;
  uint32 _request_num;  // broker connections
  uint32 _peer_hash;    // UDP broker connections
} PTL_ACCEPT_ENTRY;

// The size of a first command from its 9-byte head: a version from 42 to 255 and a whole command
// that fits the entry's buffer; -1 otherwise.
int32 ptl_accept_first_command_size(const char *head, uint32 len, uint32 *total);

int32 ptl_start_listener(void);
int32 ptl_stop_listener(void);
// Stopped listeners whose cancelled accept has not come back yet.
uint32 ptl_listener_closing(void);
// Sets the listener socket to -1 for a shut-down that does not wait.
void ptl_forget_listener(void);

// An accept entry around a connected TCP socket (connect type 2 or 10): its first command is read.
int32 ptl_accept_tcp_socket(SOCKET sock, PTL_CONNECT_TYPE type);
// An accept entry with a registered UDT device of this connection id (kind 2), which the caller
// opens; the first command is read once the open succeeds.
int32 ptl_new_udt_accept_entry(PTL_CONNECT_TYPE type, uint16 local_port, uint16 remote_port, uint32 remote_hash,
                               PTL_ACCEPT_ENTRY **entry);
// Removes and closes an entry (its device unless it was taken over).
void ptl_drop_accept_entry(PTL_ACCEPT_ENTRY *entry);
uint32 ptl_accept_entry_count(void);

int32 ptl_passive_connect_callback(int32 errcode, PTL_DEVICE *device);
int32 ptl_passive_send_callback(int32 errcode, PTL_DEVICE *device, uint32 had_send);
int32 ptl_passive_recv_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv);
int32 ptl_passive_close_callback(PTL_DEVICE *device);

// Fills the listener's start step and its forgetting.
void ptl_accept_register_ptl_links(void);
