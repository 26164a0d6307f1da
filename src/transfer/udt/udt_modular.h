// The process's reliable UDP transport on the engine loop and the shared UDP socket, and its
// entries in the transfer layer's link table.
#pragma once

#include "platform/sd_types.h"
#include "transfer/udt/udt_device.h"

int32 init_udt_modular(void);
int32 uninit_udt_modular(void);
// The module record init_udt_modular made; null while stopped.
UDT_MODULE *udt_process_module(void);
uint32 udt_local_peerid_hashcode(void);
void udt_set_udp_buffer_low(BOOL low);
// Fills the start step, the dispatcher rows of the transport's packets and the device operations.
void udt_register_ptl_links(void);

// Opening syns for no registered connection go here until the connection-establishment side
// takes the syn row over; null drops them.
typedef int32 (*UDT_UNMATCHED_SYN_HOOK)(const UDT_SYN_CMD *syn, uint32 ip, uint16 port);
void udt_set_unmatched_syn_hook(UDT_UNMATCHED_SYN_HOOK hook);
