// Two network namespaces joined only by a veth pair (198.18.1.1 and 198.18.1.2), optionally
// shaped by netem, made by `ip` and `tc` and removed again at the end. Needs root powers: when a
// step fails the lab is torn down and failed_step() names the step, for the test to skip.
#pragma once

#include <string>
#include <vector>

namespace lumeo_test {

class NetnsLab {
 public:
  // netem: the arguments after "netem" for both ends ("" for none), e.g.
  // "delay 50ms loss 1% reorder 25% 50% duplicate 1%".
  explicit NetnsLab(const std::string &netem = "");
  ~NetnsLab();
  NetnsLab(const NetnsLab &) = delete;
  NetnsLab &operator=(const NetnsLab &) = delete;
  bool ready() const { return failed_.empty(); }
  const std::string &failed_step() const { return failed_; }
  // The namespace names of side 0 and 1 and their addresses.
  const std::string &ns(int side) const { return ns_[side]; }
  static const char *address(int side) { return side == 0 ? "198.18.1.1" : "198.18.1.2"; }
  // A command line run inside the side's namespace.
  std::vector<std::string> exec_in(int side, const std::vector<std::string> &argv) const;

 private:
  bool step(const std::string &name, const std::string &cmd);
  void remove();
  std::string ns_[2];
  std::string failed_;
};

}  // namespace lumeo_test
