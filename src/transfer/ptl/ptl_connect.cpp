// The choice of way and the start of each active way.
#include "transfer/ptl/ptl_connect.h"

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_broker.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_punch_hole.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

// Starts an outgoing connection on a device that has no inner device yet. ptl_connect turns the
// capability byte into a connect type, then either builds a TCP or UDT inner device here or calls
// the way that g_ptl_links holds for that type. The chosen type is recorded on the device, where
// ptl_close_device later reads it. The ways through a super-node answer -1 until their links are
// registered.
int32 _connect_tcp(PTL_DEVICE *device, PTL_CONNECT_TYPE type, uint32 ip, uint16 port) {
  TCP_DEVICE *tcp = nullptr;
  SD_CHECK(tcp_device_create(&tcp, INVALID_SOCKET, device));
  // Attached before the connect starts, so that after a failed start ptl_close_device still
  // reaches the TCP device.
  device->_type = PTL_DEVICE_TCP;
  device->_device = tcp;
  device->_connect_type = type;
  return tcp_device_connect(tcp, ip, port);
}

int32 _through(PTL_ACTIVE_WAY way, PTL_DEVICE *device, PTL_CONNECT_TYPE type, const char *peer_id, uint32 ip,
               uint16 tcp_port, uint16 udp_port) {
  if (way == nullptr) return -1;
  // Set before the way runs: while the device has no inner device, ptl_close_device picks the
  // broker request to withdraw by this type.
  device->_connect_type = type;
  return way(device, peer_id, ip, tcp_port, udp_port);
}

}  // namespace

// The first matching test wins, so a peer behind the same NAT gets type 1 whatever its other bits
// say. From a public address, a peer behind NAT gives 9 with new UDT and 11 without.
PTL_CONNECT_TYPE ptl_get_connect_type(uint8 capability) {
  PTL_CONNECT_TYPE type = PTL_CONNECT_NONE;
  const bool new_udt = is_support_new_udt(capability) != FALSE;
  if (is_same_nat(capability)) {
    type = PTL_CONNECT_SAME_NAT_TCP;
  } else if (is_cdn(capability)) {
    type = PTL_CONNECT_TCP;
  } else if (sd_is_in_nat(sd_get_local_ip())) {
    if (!is_nated(capability)) {
      type = PTL_CONNECT_TCP;
    } else {
      type = new_udt ? PTL_CONNECT_PUNCHED_UDT : PTL_CONNECT_NONE;
    }
  } else if (is_nated(capability)) {
    type = new_udt ? PTL_CONNECT_UDP_BROKER : PTL_CONNECT_TCP_BROKER;
  } else {
    type = new_udt ? PTL_CONNECT_UDT : PTL_CONNECT_TCP;
  }
  // The gateway passes only TCP.
  if ((sd_get_net_type() & NET_TYPE_WAP) != 0 && type >= PTL_CONNECT_ACCEPTED_UDT && type <= PTL_CONNECT_UDP_BROKER) {
    // The range 4 to 9 holds the UDT ways: 5, 7 and 9 become 0 here, while 1, 3 and 11 stay.
    type = PTL_CONNECT_NONE;
  }
  return type;
}

int32 ptl_attach_udt_device(PTL_DEVICE *device, uint16 local_port, uint16 remote_port, uint32 remote_hash) {
  UDT_MODULE *module = udt_process_module();
  if (device == nullptr || module == nullptr) return -1;
  UDT_DEVICE *udt = nullptr;
  SD_CHECK(udt_device_create(module, &udt, local_port, remote_port, remote_hash, device));
  const int32 ret = udt_add_device(udt);
  if (ret != SUCCESS) {
    // The transfer device does not point to the new UDT device yet, so it has to be closed here.
    udt_device_close(udt);
    return ret;
  }
  device->_type = PTL_DEVICE_UDT;
  device->_device = udt;
  return SUCCESS;
}

int32 ptl_connect_udt_device(PTL_DEVICE *device, const char *peer_id) {
  UDT_MODULE *module = udt_process_module();
  if (device == nullptr || peer_id == nullptr || module == nullptr) return -1;
  // Hole punching later finds its entry under this same id: the generated local port, remote port
  // 0 and the hash.
  SD_CHECK(ptl_attach_udt_device(device, udt_generate_source_port(module), 0, udt_hash_peerid(peer_id)));
  device->_connect_type = PTL_CONNECT_UDT;
  return SUCCESS;
}

int32 ptl_connect_udt(PTL_DEVICE *device, const char *peer_id, uint32 ip, uint16 udp_port) {
  SD_CHECK(ptl_connect_udt_device(device, peer_id));
  return udt_device_connect(static_cast<UDT_DEVICE *>(device->_device), ip, udp_port);
}

int32 ptl_connect(PTL_DEVICE *device, uint8 capability, const uint8 *gcid, uint64 file_size, const char *peer_id,
                  uint32 ip, uint16 tcp_port, uint16 udp_port) {
  (void)gcid;
  (void)file_size;
  if (device == nullptr || peer_id == nullptr) return INVALID_ARGUMENT;
  const PTL_CONNECT_TYPE type = ptl_get_connect_type(capability);
  switch (type) {
    case PTL_CONNECT_SAME_NAT_TCP:
    case PTL_CONNECT_TCP: return _connect_tcp(device, type, ip, tcp_port);
    case PTL_CONNECT_UDT: return ptl_connect_udt(device, peer_id, ip, udp_port);
    case PTL_CONNECT_PUNCHED_UDT:
      return _through(g_ptl_links._active_punch_hole, device, type, peer_id, ip, tcp_port, udp_port);
    case PTL_CONNECT_UDP_BROKER:
      return _through(g_ptl_links._active_udp_broker, device, type, peer_id, ip, tcp_port, udp_port);
    case PTL_CONNECT_TCP_BROKER:
      return _through(g_ptl_links._active_tcp_broker, device, type, peer_id, ip, tcp_port, udp_port);
    default: return -1;
  }
}

// Must run before init_ptl_modular, which skips steps whose init entry is empty, and again after
// ptl_links_reset, which clears the entries.
void ptl_register_connect_links(void) {
  ptl_accept_register_ptl_links();
  ptl_broker_register_ptl_links();
  ptl_punch_hole_register_ptl_links();
}
