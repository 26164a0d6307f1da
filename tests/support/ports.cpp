/*
 * Hands out loopback TCP ports by binding a socket to a port the system picks, then releasing it,
 * listening on it or holding it unused.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace lumeo_test {

namespace {

// A TCP socket bound on 127.0.0.1 at a port the system picked (*port); -1 on failure.
int bound_loopback(uint16_t *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // sin_port is still 0 here, which asks the system for a port; getsockname reads back its choice.
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

uint16_t pick_free_port() {
  uint16_t port = 0;
  int fd = bound_loopback(&port);
  if (fd < 0) throw std::runtime_error("bind failed");
  close(fd);
  return port;
}

int listen_loopback(int backlog, uint16_t *port) {
  int fd = bound_loopback(port);
  if (fd >= 0 && listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  // The caller owns the descriptor and must close it.
  return fd;
}

// port_ is declared before fd_, so its initial 0 is set first and cannot overwrite the port stored
// by bound_loopback.
ClosedPort::ClosedPort() : fd_(bound_loopback(&port_)) {}
ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace lumeo_test
