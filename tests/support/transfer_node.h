// A transfer test node (tests/support/transfer_node/) run as a child process: line commands go
// to it over a pipe and its lines come back over another. The node is asked to quit at the end
// and killed when it does not answer.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

namespace lumeo_test {

class TransferNode {
 public:
  explicit TransferNode(const std::string &program);
  // The node run by a command line, e.g. inside a network namespace.
  explicit TransferNode(const std::vector<std::string> &argv);
  ~TransferNode();
  TransferNode(const TransferNode &) = delete;
  TransferNode &operator=(const TransferNode &) = delete;
  bool running() const { return pid_ > 0; }
  void send(const std::string &line);
  // The first line not yet claimed that starts with one of the prefixes ('|' between them); ""
  // when the node ended. Lines passed over wait for a later call.
  std::string wait_for(const std::string &prefixes);
  const std::string &log() const { return log_; }
  // quit, and the exit status (-1 when it had to be killed).
  int stop();

 private:
  std::string read_line(int timeout_ms);
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
  std::deque<std::string> unclaimed_;
  std::string log_;
};

}  // namespace lumeo_test
