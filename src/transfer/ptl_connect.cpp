// The choice of way and the start of each active way.
#include "transfer/ptl_connect.h"

#include "platform/net/net_facts.h"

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
      // With both ends behind a NAT neither can simply be connected to, so hole punching over the
      // new UDT is the one way left.
      type = new_udt ? PTL_CONNECT_PUNCHED_UDT : PTL_CONNECT_NONE;
    }
  } else if (is_nated(capability)) {
    type = new_udt ? PTL_CONNECT_UDP_BROKER : PTL_CONNECT_TCP_BROKER;
  } else {
    type = new_udt ? PTL_CONNECT_UDT : PTL_CONNECT_TCP;
  }
  // The gateway passes only TCP.
  if ((sd_get_net_type() & NET_TYPE_WAP) != 0 && type >= PTL_CONNECT_ACCEPTED_UDT && type <= PTL_CONNECT_UDP_BROKER) {
    // The range test relies on the order of PTL_CONNECT_TYPE: a new UDP-based type has to lie
    // between these two bounds.
    type = PTL_CONNECT_NONE;
  }
  return type;
}
