// The host's device facts: what this Linux machine offers in place of the phone's model, system
// version, name, memory, screen and network interfaces, put into the platform's settable record.
#pragma once

#include "platform/device/device_facts.h"
#include "platform/sd_types.h"

// Fills the platform record with this machine's facts and the default screen.
int32 host_fill_device_facts(void);

// The interfaces of getifaddrs: the default-route one first, then the others that are up.
int32 host_list_interfaces(SD_NET_INTERFACE *out, int32 room, int32 *count);
// 1 when /proc/net/route holds a default route.
int32 host_has_default_route(void);
// The name of the default-route interface into name (size bytes); 0 or -1 when there is none.
int32 host_default_route_interface(char *name, int32 size);
