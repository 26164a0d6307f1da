// A host with one network interface and a hardware address, so the peer id is known
// ("0A1B2C3D4E5F003V"), for one scope.
#pragma once

#include <cstring>

#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"

namespace lumeo_test {

class KnownPeerId {
 public:
  static constexpr const char *kPeerId = "0A1B2C3D4E5F003V";
  KnownPeerId() {
    sd_get_host_facts(&saved_);
    SD_HOST_FACTS facts = saved_;
    facts._list_interfaces = one_interface;
    sd_set_host_facts(&facts);
    sd_reset_net_caches();
  }
  ~KnownPeerId() {
    sd_set_host_facts(&saved_);
    sd_reset_net_caches();
  }
  KnownPeerId(const KnownPeerId &) = delete;
  KnownPeerId &operator=(const KnownPeerId &) = delete;

 private:
  static int32 one_interface(SD_NET_INTERFACE *out, int32 room, int32 *count) {
    *count = 0;
    if (room < 1) return 0;
    SD_NET_INTERFACE iface = {};
    std::strcpy(iface._name, "en0");
    iface._flags = 0x1 | 0x40;  // up, running
    iface._ipv4 = 0x0100007F;
    const uint8 mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::memcpy(iface._mac, mac, 6);
    iface._has_mac = 1;
    iface._default_route = 1;
    out[0] = iface;
    *count = 1;
    return 0;
  }
  SD_HOST_FACTS saved_;
};

}  // namespace lumeo_test
