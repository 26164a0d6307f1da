// A private X server for tests that drive a real window: Xvfb on a display number no other run
// holds, announced when it is ready (-displayfd), with every wait bounded. xdotool drives input
// from the outside.
#pragma once

#include <sys/types.h>

#include <string>

namespace lumeo_test {

// Empty when Xvfb and xdotool are both on PATH, else what is missing.
std::string xvfb_missing_tools();

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  // Starts the server with one screen of width x height x 24; false (with why()) when it exits or
  // does not announce its display within timeout_ms, a bound that only ends a hung start.
  bool start(int width, int height, int timeout_ms = 120000);
  void stop();
  // ":N" once started.
  const std::string &display() const { return display_; }
  const std::string &why() const { return why_; }

 private:
  static constexpr int kFirstDisplay = 200;
  static constexpr int kDisplays = 400;
  bool _claim(int number);
  void _release();
  bool _launch(int number, int width, int height, int timeout_ms);

  pid_t pid_ = -1;
  int lock_fd_ = -1;
  std::string display_;
  std::string why_;
};

// Reads lines a child writes to a pipe, waiting at most timeout_ms for each one.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Waits for the exact line; every line read meanwhile is kept in seen(). False at end of
  // stream or after timeout_ms without the line.
  bool wait_for(const std::string &line, int timeout_ms);
  // Reads until the writer closes (or timeout_ms passes); false on timeout.
  bool drain(int timeout_ms);
  // The next line, waiting at most timeout_ms.
  bool read_line(std::string *line, int timeout_ms);
  const std::string &seen() const { return seen_; }

 private:
  int fd_;
  std::string buffer_;
  std::string seen_;
  bool closed_ = false;
};

// Waits for the child to exit (at most timeout_ms, then kills it); its exit status, or -1 when it
// did not exit normally.
int wait_child(pid_t pid, int timeout_ms);

}  // namespace lumeo_test
