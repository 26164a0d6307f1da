// Blocking loopback client calls for tests that play the far end of a TCP connection.
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumeo_test {

// Gives a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_loopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// write may take part of the bytes, so the loop goes on from done; an error ends it without
// telling the caller.
void write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::string read_exactly(int fd, size_t n) {
  std::string got(n, '\0');
  size_t have = 0;
  while (have < n) {
    const ssize_t r = read(fd, &got[have], n - have);
    if (r <= 0) break;
    have += size_t(r);
  }
  // Cuts off the unfilled zero bytes: 10 asked and 4 received before the end gives a string of 4.
  got.resize(have);
  return got;
}

}  // namespace lumeo_test
