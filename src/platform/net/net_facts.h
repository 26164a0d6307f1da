// The network as the download side sees it: state and type word, the WAP gateway proxy, the local
// IPv4 address, the private-address test, the peer capability byte and the peer id.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  NET_TYPE_NONE = 0,
  NET_TYPE_WAP = 0x10000,
  NET_TYPE_CELLULAR = 0x40000,
  NET_TYPE_WIFI = 0x80000,
};

enum : int32 {
  NET_STATUS_NONE = 0,
  NET_STATUS_CONNECTING = 1,
  NET_STATUS_CONNECTED = 2,
  PEERID_SIZE = 17,
};

typedef int32 (*sd_net_status_callback)(int32 access_point_id, int32 result, uint32 net_type);

int32 sd_init_network(int32 access_point_id, sd_net_status_callback callback);
int32 sd_uninit_network(void);
int32 sd_get_network_status(void);
int32 sd_is_net_ok(void);
int32 sd_check_net_connection_result(void);
uint32 sd_get_net_type(void);
int32 sd_set_net_type(uint32 type);
int32 check_network_connect(void);

// ip in network order, port in host order; either may be null.
int32 sd_get_proxy(uint32 *ip, uint16 *port);

uint32 sd_get_local_ip(void);
int32 sd_set_local_ip(uint32 ip);
int32 sd_is_in_nat(uint32 ip);

uint8 get_peer_capability(void);
uint8 set_peer_capability(uint8 *capability, BOOL nated, BOOL b1, BOOL same_nat, BOOL b3, BOOL cdn,
                          BOOL b5, BOOL new_udt);
BOOL is_nated(uint8 capability);
BOOL is_same_nat(uint8 capability);
BOOL is_cdn(uint8 capability);
BOOL is_support_new_udt(uint8 capability);

int32 get_physical_address(uint8 *mac, int32 *length);
int32 get_peerid(char *buffer, int32 length);

// Forgets the cached proxy, capability byte, peer id and local address.
void sd_reset_net_caches(void);
