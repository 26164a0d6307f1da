#include "support/search_service_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumeo_test {

SearchServiceServer::~SearchServiceServer() { stop(); }

bool SearchServiceServer::start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return false;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void SearchServiceServer::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int *fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void SearchServiceServer::set_reply(const std::string &reply, bool silent) {
  std::lock_guard<std::mutex> hold(lock_);
  reply_ = reply;
  silent_ = silent;
}

std::vector<std::string> SearchServiceServer::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

bool SearchServiceServer::wait_requests(size_t n) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return requests_.size() >= n || stopping_; });
  return requests_.size() >= n;
}

size_t SearchServiceServer::extra_bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return extra_;
}

void SearchServiceServer::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    close(fd);
  }
}

// One connection: the request record, then the reply, then whatever else the client sends.
void SearchServiceServer::serve(int fd) {
  std::string got;
  bool answered = false;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return;
    got.append(buf, static_cast<size_t>(n));
    if (answered || got.size() < request_size_) {
      if (answered) {
        std::lock_guard<std::mutex> hold(lock_);
        extra_ += static_cast<size_t>(n);
      }
      continue;
    }
    std::string reply;
    bool silent;
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(got.substr(0, request_size_));
      extra_ += got.size() - request_size_;
      reply = reply_;
      silent = silent_;
    }
    changed_.notify_all();
    answered = true;
    if (!silent) {
      for (size_t at = 0; at < reply.size();) {
        ssize_t w = send(fd, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
        if (w <= 0) break;
        at += static_cast<size_t>(w);
      }
      return;
    }
  }
}

}  // namespace lumeo_test
