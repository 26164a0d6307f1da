/*
 * Builds the lab as a run of shell commands, each a named step, and gives tests ways to work
 * inside it. The constructor makes the namespaces, then the bridges, the veth pairs and at last
 * the routers' rules, since each stage names things made by the one before. The first step to fail
 * stops the later ones and has everything made so far removed. One tag from the process id marks
 * every namespace and veth name, and the check for leftovers looks for that same tag.
 */
#include "support/nat_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "support/process.h"

namespace lumeo_test {

namespace {

const std::map<std::string, std::string> &addresses() {
  static const std::map<std::string, std::string> table = {
      {"pub", "198.18.0.1"}, {"r1", "198.18.0.11"}, {"r2", "198.18.0.12"}, {"p1", "198.18.0.21"},
      {"p2", "198.18.0.22"}, {"a1", "10.1.0.10"},   {"a2", "10.1.0.11"},   {"b1", "10.2.0.10"},
  };
  return table;
}

const char *const kRanges[] = {"198.18.0.", "10.1.0.", "10.2.0."};

// Six digits at most keep interface names short: process 4194303 gives 194303 and so "r1h194303",
// within Linux's limit of 15 characters. Two labs alive at once in one process would get the same
// names.
std::string own_tag() { return std::to_string(getpid() % 1000000); }

}  // namespace

NatLab::NatLab(Nat r1, Nat r2) : tag_(own_tag()) {
  bool ok = true;
  for (const char *name : {"pub", "r1", "r2", "p1", "p2", "a1", "a2", "b1"}) {
    ok = ok && step("ip netns add", "ip netns add " + ns(name));
    // Recorded before the loopback step, so a namespace whose loopback cannot be brought up is
    // still deleted by remove().
    if (ok) made_.push_back(ns(name));
    ok = ok && step("ip link set lo up", "ip -n " + ns(name) + " link set lo up");
  }
  // Each segment is a bridge in the namespace that owns it.
  const struct {
    const char *owner;
    const char *address;
  } segments[] = {{"pub", "198.18.0.1/24"}, {"r1", "10.1.0.1/24"}, {"r2", "10.2.0.1/24"}};
  for (const auto &s : segments) {
    const std::string in = "ip -n " + ns(s.owner) + " ";
    ok = ok && step("ip link add bridge", in + "link add br0 type bridge && " + in + "link set br0 up && " + in +
                                              "addr add " + s.address + " dev br0");
  }
  ok = ok && step("ip addr add", "ip -n " + ns("pub") + " addr add 198.18.0.2/24 dev br0");
  // Every other namespace hangs on a segment by a veth pair.
  const struct {
    const char *name;
    const char *segment;
    const char *gateway;
  } links[] = {{"r1", "pub", nullptr},    {"r2", "pub", nullptr},    {"p1", "pub", nullptr}, {"p2", "pub", nullptr},
               {"a1", "r1", "10.1.0.1"}, {"a2", "r1", "10.1.0.1"}, {"b1", "r2", "10.2.0.1"}};
  for (const auto &l : links) {
    if (!ok) break;
    const std::string inner = std::string(l.name) + "h" + tag_;
    const std::string outer = std::string(l.name) + "s" + tag_;
    const std::string host = "ip -n " + ns(l.name) + " ";
    const std::string seg = "ip -n " + ns(l.segment) + " ";
    ok = step("ip link add veth", "ip link add " + inner + " netns " + ns(l.name) + " type veth peer name " + outer +
                                      " netns " + ns(l.segment)) &&
         step("ip link set master", seg + "link set " + outer + " master br0 && " + seg + "link set " + outer + " up") &&
         step("ip addr add", host + "addr add " + address(l.name) + "/24 dev " + inner + " && " + host + "link set " +
                                 inner + " up");
    // Comes after the address and link-up, because the kernel refuses a gateway it cannot reach
    // yet. Only a1, a2 and b1 have one; the public hosts get no route to the private segments.
    if (ok && l.gateway != nullptr) ok = step("ip route add", host + "route add default via " + l.gateway);
  }
  const Nat kinds[] = {r1, r2};
  for (int i = 0; ok && i < 2; ++i) {
    const std::string router = i == 0 ? "r1" : "r2";
    // The router's end of its veth pair on the public segment; this must match the name built for
    // inner in the loop above, as the rules below match on it.
    const std::string wan = router + "h" + tag_;
    const std::string nft = "ip netns exec " + ns(router) + " nft ";
    const std::string masq = kinds[i] == Nat::kRandom ? "masquerade random" : "masquerade";
    // Table, chain and rule must be added in this order. The chain definitions are in single
    // quotes because the shell would otherwise end the command at their semicolons.
    ok = step("sysctl ip_forward", "ip netns exec " + ns(router) + " sysctl -qw net.ipv4.ip_forward=1") &&
         step("nft add table", nft + "add table ip lab") &&
         step("nft nat chain", nft + "'add chain ip lab post { type nat hook postrouting priority 100; }'") &&
         // A node pings its super-node every 45 s and counts on its router to keep the mapping that
         // long, as home routers do (60-180 s); Linux forgets a one-packet-each-way flow after 30 s,
         // so on a busy machine a seeder became unreachable between two pings.
         step("sysctl udp timeout", "ip netns exec " + ns(router) + " sysctl -qw net.netfilter.nf_conntrack_udp_timeout=180") &&
         step("nft " + masq, nft + "add rule ip lab post oifname " + wan + " " + masq) &&
         step("nft input chain", nft + "'add chain ip lab in { type filter hook input priority 0; }'") &&
         step("nft input drop", nft + "add rule ip lab in iifname " + wan + " ct state new drop");
  }
  // failed_ keeps its value through the removal, so ready() stays false.
  if (!ok) remove();
}

NatLab::~NatLab() { remove(); }

std::string NatLab::ns(const std::string &name) const { return "ln-" + name + "-" + tag_; }

std::string NatLab::address(const std::string &name) {
  auto it = addresses().find(name);
  return it == addresses().end() ? "" : it->second;
}

bool NatLab::step(const std::string &name, const std::string &cmd) {
  if (run_command(cmd + " >/dev/null 2>&1") == 0) return true;
  failed_ = name;
  return false;
}

void NatLab::remove() {
  // Deleting a namespace takes its links, bridges and rules with it.
  for (const std::string &name : made_) run_command("ip netns del " + name + " >/dev/null 2>&1");
  // Emptied so that the destructor has nothing to delete again after a failed constructor.
  made_.clear();
}

std::vector<std::string> NatLab::exec_in(const std::string &name, const std::vector<std::string> &argv) const {
  std::vector<std::string> out = {"ip", "netns", "exec", ns(name)};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// setns changes only the calling thread, so a new thread enters and the caller stays where it was.
// False means fn never ran. An exception leaving fn would end the process, as nothing on that
// thread catches it.
bool NatLab::run_in(const std::string &name, const std::function<void()> &fn) const {
  bool entered = false;
  std::thread t([&] {
    const int fd = open(("/run/netns/" + ns(name)).c_str(), O_RDONLY | O_CLOEXEC);
    entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    if (entered) fn();
  });
  t.join();
  return entered;
}

std::string NatLab::routes_into_lab() {
  std::string table;
  run_command("ip -4 route show table all 2>/dev/null", &table);
  std::istringstream in(table);
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    bool into = false;
    for (std::string word; words >> word;) {
      // A prefix test on every word, so gateways and source addresses count as well as
      // destinations. The dot at the end of a range keeps "10.1.0." from matching 10.1.00-like
      // longer numbers.
      for (const char *range : kRanges) into = into || word.rfind(range, 0) == 0;
    }
    if (into) found += line + "\n";
  }
  return found;
}

std::string NatLab::namespaces_left() {
  std::string list;
  run_command("ip netns list 2>/dev/null", &list);
  std::istringstream in(list);
  std::string left;
  // The leading dash makes the tag match whole: with tag 123, "ln-a1-123" counts but "ln-a1-4123"
  // does not.
  const std::string tail = "-" + own_tag();
  for (std::string name; in >> name;) {
    if (name.rfind("ln-", 0) == 0 && name.size() > tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      left += name + " ";
    }
    std::getline(in, name);  // the rest of the line (an id)
  }
  return left;
}

}  // namespace lumeo_test
