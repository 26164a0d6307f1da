// The host's real facts on this machine: uname, hostname and memory fill the record, and the
// getifaddrs path gives a usable, non-loopback address with the default-route interface first.
#include "host/core/host_facts.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"

namespace {

TEST(HostFacts, FillsTheRecordFromThisMachine) {
  SD_HOST_FACTS saved;
  sd_get_host_facts(&saved);
  ASSERT_EQ(SUCCESS, host_fill_device_facts());
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  EXPECT_NE('\0', facts._model[0]);
  EXPECT_STREQ("5.1", facts._os_version);
  EXPECT_GT(facts._physical_memory, 0u);
  EXPECT_EQ(320, facts._screen_width_pt);
  EXPECT_EQ(2, facts._screen_scale);
  // the WAP stand-in is left where the test guard put it
  EXPECT_EQ(saved._wap_probe_ip, facts._wap_probe_ip);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), facts._wap_probe_ip);

  SD_NET_INTERFACE list[SD_MAX_INTERFACES];
  int32 count = 0;
  ASSERT_EQ(SUCCESS, host_list_interfaces(list, SD_MAX_INTERFACES, &count));
  char route[IF_NAMESIZE + 1];
  if (host_default_route_interface(route, sizeof(route)) == SUCCESS) {
    EXPECT_EQ(1, host_has_default_route());
    ASSERT_GT(count, 0);
    EXPECT_STREQ(route, list[0]._name);
    EXPECT_EQ(1, list[0]._default_route);
  }
  for (int32 i = 0; i < count; ++i) EXPECT_NE(0u, list[i]._flags & IFF_UP) << list[i]._name;

  for (uint32 type : {NET_TYPE_WIFI, NET_TYPE_NONE, NET_TYPE_CELLULAR}) {
    sd_reset_net_caches();
    sd_set_net_type(type);
    uint32 ip = sd_get_local_ip();
    EXPECT_NE(127u, ntohl(ip) >> 24) << type;
  }
  sd_set_net_type(NET_TYPE_NONE);
  sd_reset_net_caches();
  sd_set_host_facts(&saved);
}

}  // namespace
