// Loopback clients and a document-root fixture for the upload server tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/ports.h"
#include "support/temp_dir.h"
#include "upload/tarn.h"

namespace upload_test {

// Every wait on the server is bounded so a broken server fails the test instead of hanging it.
constexpr int kSafetyMs = 30000;

// A connection to ip:port, from the loopback address `from` when one is given.
inline int connect_to(const char *ip, int port, const char *from = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, ip, &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string &bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Reads until the server closes (or resets) the connection; wait_ms bounds each wait for bytes.
inline std::string read_to_close(int fd, int wait_ms = kSafetyMs) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) {
      out += "<<no close>>";
      break;
    }
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// One connection: send the request, read everything up to the server's close.
// With half_close the client ends its sending side after the request.
inline std::string round_trip(int port, const std::string &request, const char *ip = "127.0.0.1",
                              bool half_close = false, const char *from = nullptr,
                              int wait_ms = kSafetyMs) {
  int fd = connect_to(ip, port, from);
  if (fd < 0) return "<<refused>>";
  send_all(fd, request);
  if (half_close) shutdown(fd, SHUT_WR);
  std::string reply = read_to_close(fd, wait_ms);
  close(fd);
  return reply;
}

inline bool has_pending_input(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

inline std::string header_of(const std::string &reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? reply : reply.substr(0, end + 4);
}

inline std::string body_of(const std::string &reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Standard error into a file for the life of the object, with the server's diagnostics turned on.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string &path) : path_(path) {
    const char *debug = getenv("LUMEO_DEBUG");
    had_debug_ = debug != nullptr;
    if (had_debug_) debug_ = debug;
    setenv("LUMEO_DEBUG", "1", 1);
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    if (had_debug_) {
      setenv("LUMEO_DEBUG", debug_.c_str(), 1);
    } else {
      unsetenv("LUMEO_DEBUG");
    }
  }
  std::string text() const {
    fflush(stderr);
    return lumeo_test::read_file(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
  bool had_debug_ = false;
  std::string debug_;
};

// A bundle with "<root>/res/www" as document root; folders passed to the server end with "/".
class Bundle {
 public:
  Bundle() {
    std::filesystem::create_directories(www());
    std::filesystem::create_directories(dir_.path() + "/home/ZRWifi");
  }
  std::string home() const { return dir_.path() + "/home/"; }
  std::string resource() const { return dir_.path() + "/res/"; }
  std::string www() const { return dir_.path() + "/res/www"; }
  std::string put(const std::string &name, const std::string &bytes) const {
    return dir_.write("res/www/" + name, bytes);
  }
  const std::string &root() const { return dir_.path(); }
  // Starts the server on a free loopback port with these folders: the port, or -1.
  int start_server() const {
    if (http_set_server_port(lumeo_test::pick_free_port()) != 0) return -1;
    if (http_start_server(home().c_str(), resource().c_str(), home().c_str()) != 0) return -1;
    return http_get_server_port();
  }
  // The shipped upload pages.
  void copy_shipped_pages() const {
    std::filesystem::copy(LUMEO_RESOURCES_DIR "/Resource/www", www(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }

 private:
  lumeo_test::TempDir dir_;
};

// Restores the process-wide settings a test changes, the POST road among them.
class ConfigGuard {
 public:
  ConfigGuard() : saved_(g_tarn_config), post_(g_tarn.post_handler.load()) {}
  ~ConfigGuard() {
    if (g_tarn.thread_running) http_stop_server();
    g_tarn_config = saved_;
    tarn_set_post_handler(post_);
  }

 private:
  TARN_CONFIG saved_;
  const TARN_POST_HANDLER *post_;
};

}  // namespace upload_test
