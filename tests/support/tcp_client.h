// The far end of a loopback TCP test: a blocking client socket and whole writes and reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumeo_test {

// A blocking socket connected to 127.0.0.1:port; -1 when the connect fails.
int connect_loopback(uint16_t port);
void write_all(int fd, const std::string &bytes);
// Up to n bytes, fewer only when the other end closed or failed first.
std::string read_exactly(int fd, size_t n);

}  // namespace lumeo_test
