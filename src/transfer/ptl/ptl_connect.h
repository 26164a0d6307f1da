// How a peer pipe reaches a peer: the choice of way from the peer's capability byte and this
// phone's own address.
#pragma once

#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"

// The way for a peer with this capability byte; 0 when there is none.
PTL_CONNECT_TYPE ptl_get_connect_type(uint8 capability);

// Chooses the way for a peer and starts it on a kind-0 device; the end comes as one connect
// report. -1 when there is no way. ip in network order, ports in host order.
int32 ptl_connect(PTL_DEVICE *device, uint8 capability, const uint8 *gcid, uint64 file_size, const char *peer_id,
                  uint32 ip, uint16 tcp_port, uint16 udp_port);
// The reliable-UDP device of a direct way: next virtual port, remote port 0, the peer id's hash;
// registered, made the device's inner device (kind 2, connect type 5) and connecting.
int32 ptl_connect_udt(PTL_DEVICE *device, const char *peer_id, uint32 ip, uint16 udp_port);
// Fills the link table with the listener, the brokers and hole punching (after the UDT module's
// entries, whose syn row the routing of syns takes over).
void ptl_register_connect_links(void);
