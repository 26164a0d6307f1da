// Reachability on the real kernel: a child process in a network namespace of its own brings an
// interface with a documentation address and a default route up, then down, and the delegate's
// hook hears both through the netlink socket. Skips where namespaces or ip are not available.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "delegate_support.h"
#include "host/core/host_facts.h"
#include "host/core/host_reach.h"

namespace {

constexpr int kSkip = 77;

bool sh(const char *cmd) { return std::system(cmd) == 0; }

// Runs passes until the hook has been called want times (bounded: netlink messages are queued
// before ip returns, so a few passes suffice).
void drain(const lumeo_test::RecordingDelegate &d, size_t want) {
  for (int i = 0; i < 100 && d.net.size() < want; ++i) host_run_pass(FALSE, nullptr);
}

int child_body() {
  if (unshare(CLONE_NEWNET) != 0) return kSkip;
  lumeo_test::DelegateScope scope;
  host_reach_clear_overrides();
  host_reach_set_netlink_enabled(TRUE);
  SD_HOST_FACTS facts{};
  sd_get_host_facts(&facts);
  facts._list_interfaces = host_list_interfaces;  // the real interface list, not a test's
  sd_set_host_facts(&facts);
  auto *d = new lumeo_test::RecordingDelegate();
  if (!d->didFinishLaunchingWithOptions(nullptr)) return 2;
  if (!host_reach_netlink_open()) return kSkip;
  d->net.clear();
  // A dummy interface where the kernel has the driver, else one end of a veth pair.
  const bool dummy = sh("ip link add lumeo0 type dummy 2>/dev/null");
  if (!dummy && !sh("ip link add lumeo0 type veth peer name lumeo1 && ip link set lumeo1 up")) return kSkip;
  if (!sh("ip addr add 192.0.2.1/24 dev lumeo0 && ip link set lumeo0 up && "
          "ip route add default via 192.0.2.254 dev lumeo0")) {
    return kSkip;
  }
  drain(*d, 1);
  const std::vector<std::pair<int32, int32>> up = d->net;
  if (!sh("ip link set lumeo0 down")) return kSkip;
  drain(*d, 2);
  const std::vector<std::pair<int32, int32>> want = {{1, 0}, {0, 1}};
  int rc = 0;
  if (d->net != want) {
    std::fprintf(stderr, "hooks:");
    for (const auto &[s, p] : d->net) std::fprintf(stderr, " (%d,%d)", s, p);
    std::fprintf(stderr, " after up %zu\n", up.size());
    rc = 1;
  }
  d->dealloc();
  return rc;
}

TEST(DelegateNetns, InterfaceUpThenDownReachesTheHook) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(child_body());
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no network namespace, netlink or ip here";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
