// A peer that holds a task's file, as the connect manager keeps it: the resource record of kind
// 101, its getters, the peer hash the connect manager files peers under, and equality of two
// records of one peer.
#pragma once

#include "engine/data_pipe.h"
#include "platform/sd_types.h"
#include "transfer/p2p/p2p_cmd.h"

enum : uint8 {
  P2P_FROM_TRACKER = 0,
  P2P_FROM_PEER_HUB = 1,
  P2P_FROM_PARTNER_CDN = 3,
  P2P_FROM_PASSIVE = 4,
  P2P_FROM_NOT_PEER = 5,
  P2P_FROM_VIP_HUB = 6,
};

typedef struct tagP2P_RESOURCE {
  RESOURCE _base;
  uint8 _gcid[P2P_GCID_LEN];
  uint64 _file_size;
  uint32 _ip;  // network order
  uint32 _tcp_port;
  uint32 _udp_port;
  char _peer_id[P2P_PEERID_SIZE];
  uint8 _capability;
  uint8 _res_level;
  uint8 _from;
} P2P_RESOURCE;

// The resource pool, made and destroyed by the peer module's start and stop.
int32 p2p_resource_pool_init(void);
int32 p2p_resource_pool_uninit(void);

int32 p2p_resource_create(RESOURCE **res, const char *peer_id, const uint8 *gcid, uint64 file_size,
                          uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port, uint8 level, uint8 from);
// -1 when the resource is not a peer's; clears *res.
int32 p2p_resource_destroy(RESOURCE **res);
// 1 when GCID, file size and peer id (case-insensitive) match, 0 when not, -1 when either is not a peer.
int32 is_peer_res_equal(RESOURCE *a, RESOURCE *b);
// Copies capability, level, address and ports from `from`: 1 when both are peers, else 0.
int32 p2p_resource_copy_lack_info(RESOURCE *to, RESOURCE *from);
uint8 p2p_get_res_level(RESOURCE *res);
uint8 p2p_get_capability(RESOURCE *res);
int32 p2p_get_from(RESOURCE *res);
BOOL p2p_is_cdn_resource(RESOURCE *res);
// The capability this side announces.
uint32 get_p2p_capability(void);

// ELF hash over the 16 characters of the id, the address bytes as stored and the port low byte
// first; -1 unless the id is given with a length of 16.
int32 get_peer_hash_value(const char *peer_id, uint32 id_len, uint32 ip, uint16 port, uint32 *hash);
