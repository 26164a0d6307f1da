// The seeder role of the transfer test node in a process of its own on 127.0.0.1: started,
// serving a file at a peer-protocol version and listening for one TCP connection. Forked while
// the test process has no other thread (fork_alone).
#pragma once

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/transfer_node.h"
#include "transfer/udt/udt_device.h"

namespace lumeo_test {

inline std::vector<std::string> node_words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct SeederPeer {
  SeederPeer(const std::string &program, const std::string &file, uint32_t version,
             const std::string &mac = "0b0000000001")
      : node(program) {
    node.send("start " + mac + " 0");
    const auto started = node_words(node.wait_for("started|error"));
    EXPECT_EQ("started", started.at(0)) << node.log();
    udp_port = uint16_t(std::stoul(started.at(1)));
    hash = uint32_t(std::stoul(started.at(2)));
    // Its peer id is its MAC in hex and "003V"; the case that hashes to what it told is its own.
    for (bool upper : {true, false}) {
      std::string id = mac + "003V";
      for (size_t i = 0; i < 12; ++i) id[i] = char(upper ? std::toupper(id[i]) : std::tolower(id[i]));
      if (udt_hash_peerid(id.c_str()) == hash) peer_id = id;
    }
    node.send("seed " + file + " " + std::to_string(version));
    EXPECT_EQ("seeding", node_words(node.wait_for("seeding|error")).at(0));
    node.send("tcp_listen");
    const auto port = node_words(node.wait_for("tcp_port|error"));
    EXPECT_EQ("tcp_port", port.at(0));
    tcp_port = uint16_t(std::stoul(port.at(1)));
  }
  // requests, most outstanding, keepalives, outstanding now
  std::vector<uint32_t> stats() {
    node.send("stats");
    const auto w = node_words(node.wait_for("stats"));
    return {uint32_t(std::stoul(w.at(1))), uint32_t(std::stoul(w.at(2))), uint32_t(std::stoul(w.at(3))),
            uint32_t(std::stoul(w.at(4)))};
  }
  TransferNode node;
  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;
  uint32_t hash = 0;
  std::string peer_id;
};

}  // namespace lumeo_test
