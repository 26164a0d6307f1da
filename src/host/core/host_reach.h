// Network reachability of a target, judged from the interface list of the device facts and the
// IPv4 routes: the internet (0.0.0.0 or any host name, without DNS) and the local link
// (169.254.0.0). An rtnetlink socket on the main loop triggers re-reads; a scheduled target's
// callback runs only when its flags changed.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  HOST_REACH_REACHABLE = 0x2,
  HOST_REACH_CONNECTION_REQUIRED = 0x4,
  HOST_REACH_CONNECTION_ON_TRAFFIC = 0x8,
  HOST_REACH_INTERVENTION_REQUIRED = 0x10,
  HOST_REACH_CONNECTION_ON_DEMAND = 0x20,
  HOST_REACH_IS_DIRECT = 0x20000,
  HOST_REACH_IS_WWAN = 0x40000,
};

enum : int32 {
  HOST_REACH_INTERNET = 0,
  HOST_REACH_LOCAL_LINK = 1,
};

typedef struct tagHOST_REACH HOST_REACH;
typedef void (*HOST_REACH_CALLBACK)(HOST_REACH *reach, uint32 flags, void *context);

// ipv4 in network order; 169.254.0.0 is the local link, any other the internet.
int32 host_reach_create_with_address(uint32 ipv4, HOST_REACH **out);
int32 host_reach_create_with_name(const char *name, HOST_REACH **out);
int32 host_reach_destroy(HOST_REACH *reach);
int32 host_reach_kind(const HOST_REACH *reach);
// SUCCESS with the flags, or -1 when they cannot be read.
int32 host_reach_get_flags(HOST_REACH *reach, uint32 *flags);
int32 host_reach_set_callback(HOST_REACH *reach, HOST_REACH_CALLBACK callback, void *context);
// Watches the target on the main loop (main thread); without a netlink socket flags are still
// read on demand.
int32 host_reach_schedule(HOST_REACH *reach);
int32 host_reach_unschedule(HOST_REACH *reach);
// Re-reads every scheduled target and calls back those whose flags changed.
int32 host_reach_recheck(void);

// Tests: fixed flags for a kind (readable FALSE makes them unreadable); clear gives the real ones.
int32 host_reach_override(int32 kind, uint32 flags, BOOL readable);
int32 host_reach_clear_overrides(void);
// Tests: no netlink socket is opened while disabled.
void host_reach_set_netlink_enabled(BOOL enabled);
BOOL host_reach_netlink_open(void);
