/*
 * Runs a node program as a child and talks to it in lines, through one pipe to its standard input
 * and another from its standard output. Incoming bytes gather in pending_ until read_line can cut
 * a whole line from them and log it. wait_for sets aside the lines it passes over, so a test may
 * claim answers in another order than they came. stop drains the output, closes the pipes and
 * reaps the child; the destructor calls it too. exchange_streams uses all this to check two nodes
 * against each other.
 */
#include "support/transfer_node.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace lumeo_test {

namespace {

// How long a node that was told to quit may take before it is killed.
constexpr int kQuitGraceMs = 60000;

// A plain prefix test: "sent|error" matches both "sent 500 ab" and "error nomem". An empty list
// matches nothing.
bool starts_with_one_of(const std::string &line, const std::string &prefixes) {
  std::istringstream in(prefixes);
  for (std::string p; std::getline(in, p, '|');) {
    if (line.compare(0, p.size(), p) == 0) return true;
  }
  return false;
}

}  // namespace

TransferNode::TransferNode(const std::string &program) : TransferNode(std::vector<std::string>{program}) {}

TransferNode::TransferNode(const std::vector<std::string> &argv) {
  if (argv.empty()) return;
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int down[2];
  int up[2];
  if (pipe(down) != 0) return;
  if (pipe(up) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  pid_ = fork_alone();
  if (pid_ == 0) {
    dup2(down[0], 0);
    dup2(up[1], 1);
    // A child that kept down[1] would hold its own input open and never see it end.
    for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  close(down[0]);
  // While the parent held this end, read_line would get no end of file after the node exits.
  close(up[1]);
  to_ = down[1];
  from_ = up[0];
  if (pid_ < 0) {
    close(to_);
    close(from_);
    to_ = from_ = -1;
  }
}

TransferNode::~TransferNode() { stop(); }

void TransferNode::send(const std::string &line) {
  if (to_ < 0) return;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(to_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::string TransferNode::read_line(int timeout_ms) {
  for (;;) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      log_ += line + "\n";
      return line;
    }
    if (from_ < 0) return "";
    pollfd p = {from_, POLLIN, 0};
    // The limit applies to each wait for more bytes, not to the whole line. Timeout, error and end
    // of output all give "".
    if (poll(&p, 1, timeout_ms) <= 0) return "";
    char chunk[512];
    const ssize_t n = read(from_, chunk, sizeof(chunk));
    if (n <= 0) return "";
    pending_.append(chunk, size_t(n));
  }
}

std::string TransferNode::wait_for(const std::string &prefixes) {
  for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
    if (!starts_with_one_of(*it, prefixes)) continue;
    std::string line = *it;
    unclaimed_.erase(it);
    return line;
  }
  for (;;) {
    // The node's own progress is the event: no time limit here.
    const std::string line = read_line(-1);
    if (line.empty() || starts_with_one_of(line, prefixes)) return line;
    unclaimed_.push_back(line);
  }
}

int TransferNode::stop() {
  if (pid_ <= 0) return -1;
  send("quit");
  bool quit = false;
  for (;;) {
    // Reading goes on past "bye" until the output ends, which also keeps the node from blocking on
    // a full pipe.
    const std::string line = read_line(kQuitGraceMs);
    if (line.empty()) break;
    if (line == "bye") quit = true;
  }
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  to_ = from_ = -1;
  if (!quit) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // A second stop, such as the destructor's, now returns at once.
  pid_ = -1;
  return quit && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string node_word(const std::string &line, int n) {
  std::istringstream in(line);
  std::string w;
  for (int i = 0; i <= n; ++i) {
    if (!(in >> w)) return "";
  }
  return w;
}

void exchange_streams(TransferNode &a, TransferNode &b, uint64_t bytes) {
  const std::string n = std::to_string(bytes);
  a.send("expect " + n);
  b.send("expect " + n);
  a.send("send 11 " + n);
  b.send("send 22 " + n);
  const std::string a_sent = a.wait_for("sent|error");
  const std::string b_sent = b.wait_for("sent|error");
  const std::string b_got = b.wait_for("received|error");
  const std::string a_got = a.wait_for("received|error");
  EXPECT_EQ("sent " + n, node_word(a_sent, 0) + " " + node_word(a_sent, 1)) << a.log();
  EXPECT_EQ("sent " + n, node_word(b_sent, 0) + " " + node_word(b_sent, 1)) << b.log();
  // The third word of a "sent" line is its digest, so "sent 500 ab" on one side demands "received
  // 500 ab" on the other.
  EXPECT_EQ("received " + n + " " + node_word(a_sent, 2), b_got) << b.log();
  EXPECT_EQ("received " + n + " " + node_word(b_sent, 2), a_got) << a.log();
}

}  // namespace lumeo_test
