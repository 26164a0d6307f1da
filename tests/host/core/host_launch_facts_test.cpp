// The process's launch answers the network questions from this machine: the default route of the
// kernel's table and the interfaces that are up. Checked against the machine itself, and in a
// network namespace of the test's own (skipped without root powers or ip) before and after an
// interface with an address and a default route appears there.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/core/host_app.h"
#include "host/core/host_facts.h"
#include "host/core/host_loop.h"
#include "host/core/host_reach.h"
#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// What the launch handler saw.
struct Seen {
  int32 connect = -1;
  int32 local_read = -1;
  uint32 local_flags = 0;
};

Seen g_seen;

HOST_APP_DELEGATE probing_app() {
  HOST_APP_DELEGATE app{};
  app.did_finish_launching = [](void *, const char **) -> BOOL {
    g_seen.connect = check_network_connect();
    HOST_REACH *local = nullptr;
    if (host_reach_create_with_address(htonl(0xA9FE0000u), &local) == SUCCESS) {
      g_seen.local_read = host_reach_get_flags(local, &g_seen.local_flags);
      host_reach_destroy(local);
    }
    return TRUE;
  };
  app.did_become_active = [](void *) { host_post_closure([](void *) { host_app_terminate(); }, nullptr); };
  return app;
}

// The run of a whole process launch in a fresh home; the record is left as it was found.
Seen launch_and_probe() {
  lumeo_test::TempDir home;
  setenv("LUMEO_HOME", home.path().c_str(), 1);
  SD_HOST_FACTS saved;
  sd_get_host_facts(&saved);
  g_seen = Seen{};
  HOST_APP_DELEGATE app = probing_app();
  EXPECT_EQ(0, host_app_main(&app));
  sd_set_host_facts(&saved);
  unsetenv("LUMEO_HOME");
  return g_seen;
}

// An interface that may carry the local WiFi: up, not loopback, with an IPv4 address.
bool has_lan_address() {
  SD_NET_INTERFACE list[SD_MAX_INTERFACES];
  int32 count = 0;
  if (host_list_interfaces(list, SD_MAX_INTERFACES, &count) != SUCCESS) return false;
  for (int32 i = 0; i < count; ++i) {
    if ((list[i]._flags & IFF_UP) != 0 && (list[i]._flags & IFF_LOOPBACK) == 0 && list[i]._ipv4 != 0) return true;
  }
  return false;
}

TEST(HostLaunchFacts, TheLaunchAnswersAsThisMachineStands) {
  host_reach_set_netlink_enabled(FALSE);
  const Seen seen = launch_and_probe();
  host_reach_set_netlink_enabled(TRUE);
  EXPECT_EQ(host_has_default_route(), seen.connect);
  ASSERT_EQ(SUCCESS, seen.local_read) << "the interface list is there to read";
  const uint32 lan = HOST_REACH_REACHABLE | HOST_REACH_IS_DIRECT;
  EXPECT_EQ(has_lan_address() ? lan : 0u, seen.local_flags);
}

bool sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string text(const Seen &s) {
  char out[64];
  std::snprintf(out, sizeof out, "%d %d %#x", s.connect, s.local_read, s.local_flags);
  return out;
}

// In a namespace of the child's own: what the launch saw there bare, then with an interface.
std::string namespace_run(void *) {
  if (unshare(CLONE_NEWNET) != 0) return "skip";
  host_reach_set_netlink_enabled(FALSE);
  const Seen bare = launch_and_probe();
  // A dummy interface where the kernel has the driver, else one end of a veth pair.
  if (!sh("ip link add lumeo0 type dummy") &&
      !sh("ip link add lumeo0 type veth peer name lumeo1 && ip link set lumeo1 up")) {
    return "skip";
  }
  if (!sh("ip addr add 198.18.5.2/24 dev lumeo0 && ip link set lumeo0 up && "
          "ip route add default via 198.18.5.1 dev lumeo0")) {
    return "skip";
  }
  const Seen wired = launch_and_probe();
  return "bare " + text(bare) + ", wired " + text(wired);
}

TEST(HostLaunchFacts, AnInterfaceWithADefaultRouteOpensBothQuestions) {
  const std::string seen = lumeo_test::run_in_child(namespace_run, nullptr);
  if (seen == "skip") GTEST_SKIP() << "no network namespace or ip here";
  EXPECT_EQ("bare 0 0 0, wired 1 0 0x20002", seen);
}

}  // namespace
