// The python super-node child: stdin for orders, stdout for what it received.
#include "support/test_supernode.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace lumeo_test {

namespace {

std::string script_path() { return LUMEO_TEST_SUPPORT_DIR "/test_supernode.py"; }

std::vector<uint8_t> from_hex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

TestSuperNode::TestSuperNode() {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // Built before the fork, because allocating memory in the child of a threaded process can
  // deadlock.
  const std::string script = script_path();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execlp("python3", "python3", script.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // The parent must drop its copy of the child's ends: with out[1] still open here, read_loop()
  // would never see the end of the output.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  if (pid_ < 0) return;
  reader_ = std::thread([this] { read_loop(); });
  std::unique_lock<std::mutex> guard(lock_);
  // Returns early when the child ends without a "ready" line, for instance when python3 cannot be
  // run.
  changed_.wait_for(guard, std::chrono::minutes(1), [this] { return ready_ || ended_; });
}

TestSuperNode::~TestSuperNode() {
  if (to_child_ >= 0) {
    const char quit[] = "quit\n";
    (void)!write(to_child_, quit, sizeof(quit) - 1);
    close(to_child_);
  }
  if (pid_ > 0) {
    int status = 0;
    // A child that does not leave on "quit" within a minute is killed.
    for (int i = 0; i < 600 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(100000);
    // If the loop already reaped the child, this waitpid gives -1 rather than 0, so no signal goes
    // to a pid that is no longer ours.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // The reader stops when the child's output ends, so the join comes after the child is gone, and
  // from_child_ is closed after the thread that reads it.
  if (reader_.joinable()) reader_.join();
  if (from_child_ >= 0) close(from_child_);
}

void TestSuperNode::read_loop() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(from_child_, chunk, sizeof(chunk));
    if (n <= 0) break;
    pending.append(chunk, size_t(n));
    // One read may bring several lines or part of one; the unfinished tail waits in pending for
    // the next chunk.
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::string word;
      line >> word;
      std::lock_guard<std::mutex> guard(lock_);
      if (word == "ready") {
        // "ready a=4000 b=4001" stores port 4000 under "a" and 4001 under "b".
        for (std::string pair; line >> pair;) {
          const size_t eq = pair.find('=');
          if (eq != std::string::npos) ports_[pair.substr(0, eq)] = uint16_t(std::stoi(pair.substr(eq + 1)));
        }
        ready_ = true;
      } else if (word == "recv") {
        SuperNodeDatagram d;
        int port = 0;
        std::string hex;
        line >> d.socket >> port >> hex;
        d.from_port = uint16_t(port);
        d.bytes = from_hex(hex);
        inbox_.push_back(d);
      }
      changed_.notify_all();
    }
  }
  // Wakes waiters that would otherwise sit out their full minute.
  std::lock_guard<std::mutex> guard(lock_);
  ended_ = true;
  changed_.notify_all();
}

// Gives 0 for a name the "ready" line did not list.
uint16_t TestSuperNode::port(const std::string &socket) const {
  auto it = ports_.find(socket);
  return it == ports_.end() ? 0 : it->second;
}

// The order is one line, so expr must not contain a newline.
void TestSuperNode::send(const std::string &socket, uint16_t to_port, const std::string &expr) {
  const std::string line = "send " + socket + " " + std::to_string(to_port) + " " + expr + "\n";
  (void)!write(to_child_, line.data(), line.size());
}

bool TestSuperNode::wait_for(const std::string &socket, uint8_t cmd, SuperNodeDatagram *out) {
  std::unique_lock<std::mutex> guard(lock_);
  bool found = false;
  // The inbox is searched before ended_ is looked at, so a datagram that came before the child
  // left is still found.
  changed_.wait_for(guard, std::chrono::minutes(1), [&] {
    for (size_t i = 0; i < inbox_.size(); ++i) {
      const auto &d = inbox_[i];
      if (d.socket != socket || d.bytes.size() < 5 || d.bytes[4] != cmd) continue;
      if (out != nullptr) *out = d;
      std::vector<SuperNodeDatagram> rest;
      for (size_t j = 0; j < inbox_.size(); ++j) {
        // Drops the match and the earlier datagrams of its socket, keeping other sockets' ones.
        // With A1, B1, A2, A3 queued and A2 matching, B1 and A3 remain, so successive waits on a
        // socket move forward in arrival order.
        if (j > i || inbox_[j].socket != socket) rest.push_back(inbox_[j]);
      }
      inbox_.swap(rest);
      found = true;
      return true;
    }
    return ended_;
  });
  return found;
}

// Copies what is still queued and removes nothing; datagrams that wait_for() consumed no longer
// show.
std::vector<SuperNodeDatagram> TestSuperNode::received(const std::string &socket) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SuperNodeDatagram> out;
  for (const auto &d : inbox_) {
    if (d.socket == socket) out.push_back(d);
  }
  return out;
}

}  // namespace lumeo_test
