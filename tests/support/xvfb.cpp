/*
 * Runs a private X server as a child process and reads line output from pipes under time limits. A
 * start walks the display numbers, claims one through a file lock, launches the server on it and
 * accepts it once the number comes back over a pipe. The lock is held for as long as the server
 * runs, so stopping ends the process first and gives the number up last. The line reader and the
 * bounded child wait serve the server's own start and stop as well as callers with other children.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/process.h"

namespace lumeo_test {

namespace {

int ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

std::string xvfb_missing_tools() {
  std::string missing;
  for (const char *tool : {"Xvfb", "xdotool"}) {
    if (run_command(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) {
      missing += missing.empty() ? tool : std::string(" and ") + tool;
    }
  }
  return missing;
}

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(int width, int height, int timeout_ms) {
  const auto begun = std::chrono::steady_clock::now();
  // Each run takes a display number of its own, held by a lock on a shared file for the server's
  // life. The server's own choice (-displayfd alone) only sees the sockets of its network
  // namespace, so runs in namespaces of their own would all take display 0 and meet on what the
  // namespaces share: the socket file, and the keymap the server compiles under its number.
  const int first = kFirstDisplay + int(getpid() % kDisplays);
  // The process id spreads the starting points: pid 1234 gives 1234 % 400 = 34, so numbers 234 to
  // 599 are tried, then 200 to 233. All attempts share the one timeout_ms.
  for (int i = 0; i < kDisplays; ++i) {
    const int number = kFirstDisplay + (first - kFirstDisplay + i) % kDisplays;
    const int left = timeout_ms - ms_since(begun);
    if (left <= 0) break;
    if (!_claim(number)) continue;
    if (_launch(number, width, height, left)) return true;
    _release();
  }
  if (why_.empty()) why_ = "no free display number";
  return false;
}

bool XvfbServer::_claim(int number) {
  const std::string lock = "/tmp/.lumeo-xvfb-" + std::to_string(number) + ".lock";
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A server outside the tests may hold the number: its X lock or socket file shows it.
  const std::string x_lock = "/tmp/.X" + std::to_string(number) + "-lock";
  const std::string x_socket = "/tmp/.X11-unix/X" + std::to_string(number);
  // The lock is taken before the X files are looked at, so two runs cannot both pass the check for
  // one number.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || access(x_lock.c_str(), F_OK) == 0 || access(x_socket.c_str(), F_OK) == 0) {
    close(fd);
    return false;
  }
  // Keeping the descriptor open is what holds the claim; closing it drops the lock, while the file
  // itself stays.
  lock_fd_ = fd;
  return true;
}

void XvfbServer::_release() {
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

bool XvfbServer::_launch(int number, int width, int height, int timeout_ms) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "pipe";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd_text = std::to_string(fds[1]);
  const std::string display = ":" + std::to_string(number);
  pid_ = fork();
  if (pid_ == 0) {
    // Only the announcing end crosses exec.
    fcntl(fds[1], F_SETFD, 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
    // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With the parent's copy of the write end closed, a server that dies early shows as end of
  // stream instead of using up the timeout.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    why_ = "fork";
    return false;
  }
  LineReader reader(fds[0]);
  std::string announced;
  const bool ok = reader.read_line(&announced, timeout_ms);
  close(fds[0]);
  if (!ok || announced != std::to_string(number)) {
    why_ = "Xvfb did not announce a display";
    stop();
    return false;
  }
  display_ = display;
  return true;
}

// Can be called repeatedly: pid_ and lock_fd_ go back to -1, so a later call does nothing.
void XvfbServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_child(pid_, 5000);
    pid_ = -1;
  }
  _release();
}

// Buffered lines are handed out before the deadline or end of stream is checked, so even a timeout
// of 0 returns a line already received.
bool LineReader::read_line(std::string *line, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      seen_ += *line + "\n";
      return true;
    }
    if (closed_) return false;
    const int left = timeout_ms - ms_since(start);
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out afresh.
    if (poll(&p, 1, left) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fd_, buf, sizeof(buf));
    if (n <= 0) {
      closed_ = true;
      // Ends an unterminated last line: "a\nb" followed by end of stream gives "a", then "b", then
      // false.
      if (!buffer_.empty()) buffer_ += '\n';
    } else {
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
}

bool LineReader::wait_for(const std::string &line, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  std::string got;
  while (read_line(&got, timeout_ms - ms_since(start))) {
    if (got == line) return true;
  }
  return false;
}

bool LineReader::drain(int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  std::string got;
  while (read_line(&got, timeout_ms - ms_since(start))) {
  }
  // read_line fails for both timeout and end of stream; closed_ tells them apart.
  return closed_;
}

int wait_child(pid_t pid, int timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (ms_since(start) >= timeout_ms) break;
    poll(nullptr, 0, 10);
  }
  // The blocking waitpid after SIGKILL reaps the child, so no zombie is left.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace lumeo_test
