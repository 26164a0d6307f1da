// The subtitle search service on 127.0.0.1: it reads each request's fixed-size record, keeps it,
// and answers the scripted reply at once, or never (holding the connection until stop).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeo_test {

class SearchServiceServer {
 public:
  explicit SearchServiceServer(size_t request_size = 204) : request_size_(request_size) {}
  ~SearchServiceServer();
  SearchServiceServer(const SearchServiceServer &) = delete;
  SearchServiceServer &operator=(const SearchServiceServer &) = delete;

  // Listens on 127.0.0.1 at a free port.
  bool start();
  void stop();
  uint16_t port() const { return port_; }

  // The reply every request gets; with silent set none is sent.
  void set_reply(const std::string &reply, bool silent = false);
  // Requests received whole so far (exactly request_size bytes each).
  std::vector<std::string> requests() const;
  // Waits until n requests have arrived (or the server stops); true when they did.
  bool wait_requests(size_t n);
  // Bytes beyond the request record that a client sent on its connection.
  size_t extra_bytes() const;

 private:
  void run();
  void serve(int fd);

  size_t request_size_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::string reply_;
  bool silent_ = false;
  bool stopping_ = false;
  std::vector<std::string> requests_;
  size_t extra_ = 0;
};

}  // namespace lumeo_test
