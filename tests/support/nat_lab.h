// A small internet in network namespaces: a public segment 198.18.0.0/24 (its bridge lives in the
// "pub" namespace, which holds 198.18.0.1 and 198.18.0.2 itself), public hosts on it, and two
// routers, each masquerading a private segment (10.1.0.0/24, 10.2.0.0/24) towards it. A router's
// input chain drops new traffic from outside to the router itself, so a stray early datagram
// leaves no conntrack entry that would change the next mapping. Made with `ip`, `sysctl` and
// `nft`; when a step fails everything is removed and failed_step() names the step, for the test
// to skip. Nothing is linked to the host's own interfaces.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumeo_test {

class NatLab {
 public:
  enum class Nat {
    kPortPreserving,  // plain masquerade: a mapping keeps the source port when it is free
    kRandom,          // masquerade random: every mapping gets a port of its own
  };
  struct Host {
    std::string name;     // e.g. "a1"
    std::string address;  // dotted
  };
  // Public hosts p1, p2 (198.18.0.21, .22); behind router r1 (198.18.0.11): a1, a2 (10.1.0.10,
  // .11); behind router r2 (198.18.0.12): b1 (10.2.0.10).
  explicit NatLab(Nat r1 = Nat::kPortPreserving, Nat r2 = Nat::kPortPreserving);
  ~NatLab();
  NatLab(const NatLab &) = delete;
  NatLab &operator=(const NatLab &) = delete;

  bool ready() const { return failed_.empty(); }
  const std::string &failed_step() const { return failed_; }
  // The namespace of "pub", "r1", "r2" or a host.
  std::string ns(const std::string &name) const;
  static std::string address(const std::string &name);
  // A command line run inside the namespace.
  std::vector<std::string> exec_in(const std::string &name, const std::vector<std::string> &argv) const;
  // Runs fn on a thread of its own that entered the namespace; sockets it makes, and threads it
  // starts, live there.
  bool run_in(const std::string &name, const std::function<void()> &fn) const;
  // Routes of the calling thread's namespace into the lab's ranges (none expected).
  static std::string routes_into_lab();
  // Namespaces of labs this process made that are still there (none once each lab is gone).
  static std::string namespaces_left();

 private:
  bool step(const std::string &name, const std::string &cmd);
  void remove();
  std::string tag_;
  std::vector<std::string> made_;
  std::string failed_;
};

}  // namespace lumeo_test
