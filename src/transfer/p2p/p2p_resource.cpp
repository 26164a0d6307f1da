// Peer resources and the peer hash.
#include "transfer/p2p/p2p_resource.h"

#include <string.h>
#include <strings.h>

#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

// Peers are kept as pooled records that begin with the generic RESOURCE, so the pointer create
// hands out is turned back into a peer record by testing its type tag and casting. The getters,
// the comparison, the copy and destroy go through that one test and answer null or another kind
// with a fallback value. The pool must be made before create can succeed. The hash stands apart:
// it works on a raw id, address and port and touches no record.
constexpr uint32 kResourceSlab = 256;
SLAB *g_resource_slab = nullptr;

// The cast holds only while _base is the first member of P2P_RESOURCE.
P2P_RESOURCE *_peer(RESOURCE *res) {
  return res != nullptr && res->_resource_type == PEER_RESOURCE ? reinterpret_cast<P2P_RESOURCE *>(res) : nullptr;
}

}  // namespace

int32 p2p_resource_pool_init(void) {
  if (g_resource_slab != nullptr) return SUCCESS;
  return sd_pass_err(mpool_create_slab(sizeof(P2P_RESOURCE), kResourceSlab, 0, &g_resource_slab));
}

int32 p2p_resource_pool_uninit(void) {
  if (g_resource_slab == nullptr) return SUCCESS;
  const int32 ret = mpool_destory_slab(g_resource_slab);
  // Cleared even when the destroy fails, so create refuses until a new init builds another slab.
  g_resource_slab = nullptr;
  return sd_pass_err(ret);
}

int32 p2p_resource_create(RESOURCE **res, const char *peer_id, const uint8 *gcid, uint64 file_size,
                          uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port, uint8 level, uint8 from) {
  if (res == nullptr || peer_id == nullptr || gcid == nullptr || g_resource_slab == nullptr) return INVALID_ARGUMENT;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_resource_slab, &slip));
  auto *peer = static_cast<P2P_RESOURCE *>(slip);
  sd_memset(peer, 0, sizeof(*peer));
  init_resource_info(&peer->_base, PEER_RESOURCE);
  sd_memcpy(peer->_gcid, gcid, P2P_GCID_LEN);
  peer->_file_size = file_size;
  peer->_ip = ip;
  peer->_tcp_port = tcp_port;
  peer->_udp_port = udp_port;
  // At most P2P_PEERID_LEN characters are copied; behind a shorter id the zeros of the memset
  // remain.
  sd_memcpy(peer->_peer_id, peer_id, int32(strnlen(peer_id, P2P_PEERID_LEN)));
  peer->_capability = capability;
  peer->_res_level = level;
  peer->_from = from;
  // The level lives in the record and in the base, so a change must reach both, as in
  // p2p_resource_copy_lack_info.
  set_resource_level(&peer->_base, level);
  *res = &peer->_base;
  return SUCCESS;
}

int32 p2p_resource_destroy(RESOURCE **res) {
  if (res == nullptr) return INVALID_ARGUMENT;
  P2P_RESOURCE *peer = _peer(*res);
  if (peer == nullptr) return -1;
  uninit_resource_info(&peer->_base);
  mpool_free_slip(g_resource_slab, peer);
  *res = nullptr;
  return SUCCESS;
}

int32 is_peer_res_equal(RESOURCE *a, RESOURCE *b) {
  const P2P_RESOURCE *x = _peer(a);
  const P2P_RESOURCE *y = _peer(b);
  if (x == nullptr || y == nullptr) return -1;
  // Address and ports take no part, so a peer seen at a new address still matches and can be
  // refreshed by the copy below.
  return sd_memcmp(x->_gcid, y->_gcid, P2P_GCID_LEN) == 0 && x->_file_size == y->_file_size &&
                 strncasecmp(x->_peer_id, y->_peer_id, P2P_PEERID_LEN) == 0
             ? 1
             : 0;
}

int32 p2p_resource_copy_lack_info(RESOURCE *to, RESOURCE *from) {
  P2P_RESOURCE *x = _peer(to);
  const P2P_RESOURCE *y = _peer(from);
  if (x == nullptr || y == nullptr) return 0;
  // Overwrites without looking at what `to` holds; its identity fields and _from stay.
  x->_capability = y->_capability;
  x->_res_level = y->_res_level;
  set_resource_level(&x->_base, y->_res_level);
  x->_ip = y->_ip;
  x->_tcp_port = y->_tcp_port;
  x->_udp_port = y->_udp_port;
  return 1;
}

uint8 p2p_get_res_level(RESOURCE *res) {
  const P2P_RESOURCE *peer = _peer(res);
  return peer != nullptr ? peer->_res_level : 0;
}

uint8 p2p_get_capability(RESOURCE *res) {
  const P2P_RESOURCE *peer = _peer(res);
  return peer != nullptr ? peer->_capability : 0;
}

int32 p2p_get_from(RESOURCE *res) {
  const P2P_RESOURCE *peer = _peer(res);
  return peer != nullptr ? int32(peer->_from) : int32(P2P_FROM_NOT_PEER);
}

BOOL p2p_is_cdn_resource(RESOURCE *res) {
  const P2P_RESOURCE *peer = _peer(res);
  return peer != nullptr && is_cdn(peer->_capability) ? TRUE : FALSE;
}

uint32 get_p2p_capability(void) { return P2P_CAPABILITY; }

int32 get_peer_hash_value(const char *peer_id, uint32 id_len, uint32 ip, uint16 port, uint32 *hash) {
  if (peer_id == nullptr || id_len != P2P_PEERID_LEN || hash == nullptr) return -1;
  uint32 h = 0;
  // Each step leaves the top four bits clear. With h 0x01234567 and 'A' (0x41) the sum is
  // 0x123456B1; its top 0x10000000 is folded in as 0x10, giving 0x023456A1. The byte is signed, so
  // 0xFF adds -1.
  auto fold = [&h](int8 c) {
    h = (h << 4) + uint32(int32(c));
    const uint32 top = h & 0xF0000000u;
    if (top != 0) {
      h ^= top >> 24;
      h &= ~top;
    }
  };
  for (uint32 i = 0; i < id_len; ++i) fold(int8(peer_id[i]));
  const auto *addr = reinterpret_cast<const uint8 *>(&ip);
  for (int i = 0; i < 4; ++i) fold(int8(addr[i]));
  fold(int8(port & 0xFF));
  fold(int8(port >> 8));
  *hash = h & 0x7FFFFFFFu;
  return SUCCESS;
}
