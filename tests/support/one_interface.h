// A host with one interface, up, running and holding the default route, with the MAC given: the
// transfer layer's peer id follows from it.
#pragma once

#include <cstdio>
#include <cstring>

#include "platform/device/device_facts.h"

namespace lumeo_test {

inline int32 list_one_interface(const uint8 mac[6], SD_NET_INTERFACE *out, int32 room, int32 *count) {
  *count = 0;
  if (room < 1) return 0;
  SD_NET_INTERFACE one = {};
  std::snprintf(one._name, sizeof(one._name), "eth0");
  one._flags = 0x1 | 0x40;  // up, running
  std::memcpy(one._mac, mac, 6);
  one._has_mac = 1;
  one._default_route = 1;
  out[0] = one;
  *count = 1;
  return 0;
}

}  // namespace lumeo_test
