// A test super-node directory and super-node (test_supernode.py) in a python3 child on loopback
// UDP: the test sees every datagram they receive and makes them send command bytes.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeo_test {

struct SuperNodeDatagram {
  std::string socket;  // "dir", "sn", "stray" or "far"
  uint16_t from_port;
  std::vector<uint8_t> bytes;
};

class TestSuperNode {
 public:
  TestSuperNode();
  ~TestSuperNode();
  TestSuperNode(const TestSuperNode &) = delete;
  TestSuperNode &operator=(const TestSuperNode &) = delete;

  bool ready() const { return ready_; }
  // The UDP port of "dir", "sn", "stray" or "far" (0 when not started).
  uint16_t port(const std::string &socket) const;
  // Sends the bytes of a ptl_commands.py expression from the socket to 127.0.0.1:to_port.
  void send(const std::string &socket, uint16_t to_port, const std::string &expr);
  // Waits for the next datagram with this command id at the socket, taking it and every one before
  // it there; false only when the child ended or a minute passed (a hung test).
  bool wait_for(const std::string &socket, uint8_t cmd, SuperNodeDatagram *out = nullptr);
  // Datagrams received at the socket and not yet taken.
  std::vector<SuperNodeDatagram> received(const std::string &socket);

 private:
  void read_loop();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool ready_ = false;
  std::map<std::string, uint16_t> ports_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SuperNodeDatagram> inbox_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace lumeo_test
