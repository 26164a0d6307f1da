// A transfer test node (tests/support/transfer_node/) run as a child process: line commands go
// to it over a pipe and its lines come back over another. The node is asked to quit at the end
// and killed when it does not answer.
#pragma once

#include <sys/types.h>

#include <cstdint>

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

// The n-th word (0 the first) of a line a node told.
std::string node_word(const std::string &line, int n);

// Seeded streams of this many bytes go each way at once, in sends and receives of random sizes;
// each side's "sent" count and digest must match what the other side received.
void exchange_streams(TransferNode &a, TransferNode &b, uint64_t bytes);

}  // namespace lumeo_test
