/*
 * Makes the two namespaces and the veth pair between them, then addresses both ends and adds netem
 * if asked. Each stage runs only if the earlier ones succeeded; the first failure leaves its name
 * in failed_ and tears the lab down. Names carry the process id, so labs of different processes
 * can coexist.
 */
#include "support/netns_lab.h"

#include <unistd.h>

#include "support/process.h"

namespace lumeo_test {

NetnsLab::NetnsLab(const std::string &netem) {
  const std::string tag = std::to_string(getpid());
  ns_[0] = "lumeo-a-" + tag;
  ns_[1] = "lumeo-b-" + tag;
  const std::string veth[2] = {"lva" + tag, "lvb" + tag};
  bool ok = step("ip netns add", "ip netns add " + ns_[0] + " && ip netns add " + ns_[1]) &&
            step("ip link add veth", "ip link add " + veth[0] + " netns " + ns_[0] + " type veth peer name " + veth[1] +
                                         " netns " + ns_[1]);
  for (int side = 0; ok && side < 2; ++side) {
    const std::string in = "ip netns exec " + ns_[side] + " ";
    ok = step("ip addr", in + "ip addr add " + address(side) + "/24 dev " + veth[side] + " && " + in +
                             "ip link set " + veth[side] + " up && " + in + "ip link set lo up");
  }
  if (ok && !netem.empty()) {
    // Built into some kernels: a failed modprobe only counts when tc cannot add netem either.
    const bool loaded = run_command("modprobe sch_netem >/dev/null 2>&1") == 0;
    for (int side = 0; ok && side < 2; ++side) {
      // When modprobe failed too, the step is reported under its name, as the missing module is
      // the likelier cause.
      ok = step(loaded ? "tc qdisc netem" : "modprobe sch_netem",
                "ip netns exec " + ns_[side] + " tc qdisc add dev " + veth[side] + " root netem " + netem);
    }
  }
  if (!ok) remove();
}

NetnsLab::~NetnsLab() { remove(); }

bool NetnsLab::step(const std::string &name, const std::string &cmd) {
  if (run_command(cmd + " >/dev/null 2>&1") == 0) return true;
  failed_ = name;
  return false;
}

void NetnsLab::remove() {
  // The names are set before anything exists and are not cleared, so a deletion may find no
  // namespace; its result is ignored.
  for (auto &ns : ns_) {
    if (!ns.empty()) run_command("ip netns del " + ns + " >/dev/null 2>&1");
  }
}

std::vector<std::string> NetnsLab::exec_in(int side, const std::vector<std::string> &argv) const {
  std::vector<std::string> out = {"ip", "netns", "exec", ns_[side]};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace lumeo_test
