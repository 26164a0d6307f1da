// The device's address as the interface list of the device facts reports it: one "en0" interface
// with the given IPv4 address and the default route, or none while set down.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>

#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"

namespace lumeo_test {

// The device's address as the interface list reports it.
class StandInAddress {
 public:
  explicit StandInAddress(const char *ip) {
    sd_get_host_facts(&saved_);
    SD_HOST_FACTS facts = saved_;
    facts._list_interfaces = &StandInAddress::list;
    sd_set_host_facts(&facts);
    set(ip);
  }
  ~StandInAddress() {
    sd_set_host_facts(&saved_);
    sd_set_local_ip(0);
    set_down(false);
  }
  static void set(const char *ip) { inet_pton(AF_INET, ip, &address()); }
  // No interface at all: the device is off every network.
  static void set_down(bool down) { down_flag() = down; }

 private:
  static uint32 &address() {
    static uint32 a = 0;
    return a;
  }
  static bool &down_flag() {
    static bool d = false;
    return d;
  }
  static int32 list(SD_NET_INTERFACE *out, int32 room, int32 *count) {
    *count = 0;
    if (room < 1 || down_flag()) return 0;
    out[0] = SD_NET_INTERFACE{};
    snprintf(out[0]._name, sizeof(out[0]._name), "en0");
    out[0]._ipv4 = address();
    out[0]._default_route = 1;
    out[0]._flags = IFF_UP | IFF_RUNNING;
    *count = 1;
    return 0;
  }
  SD_HOST_FACTS saved_;
};

}  // namespace lumeo_test
