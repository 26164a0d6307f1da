// Loopback port picking for tests that start real servers on 127.0.0.1.
#pragma once

#include <cstdint>

namespace lumeo_test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound with port 0, then released).
uint16_t pick_free_port();

// A TCP socket listening on 127.0.0.1 at a port the system picked (*port); -1 on failure.
int listen_loopback(int backlog, uint16_t *port);

// A port on 127.0.0.1 that refuses every connection for the object's life: bound, never listening,
// so no other test's server can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort &) = delete;
  ClosedPort &operator=(const ClosedPort &) = delete;
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int fd_ = -1;
};

}  // namespace lumeo_test
