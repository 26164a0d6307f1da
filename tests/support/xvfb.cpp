#include "support/xvfb.h"

#include <fcntl.h>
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
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "pipe";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd_text = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    // Only the announcing end crosses exec.
    fcntl(fds[1], F_SETFD, 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    why_ = "fork";
    return false;
  }
  LineReader reader(fds[0]);
  std::string number;
  const bool ok = reader.read_line(&number, timeout_ms);
  close(fds[0]);
  if (!ok || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    why_ = "Xvfb did not announce a display";
    stop();
    return false;
  }
  display_ = ":" + number;
  return true;
}

void XvfbServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  wait_child(pid_, 5000);
  pid_ = -1;
}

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
    if (poll(&p, 1, left) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fd_, buf, sizeof(buf));
    if (n <= 0) {
      closed_ = true;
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
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace lumeo_test
