// Peer resources: the hash against python, equality of two records of one peer, the copy of what
// a new record lacks, and the getters on peer and other resources.
#include "transfer/p2p/p2p_resource.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/net_facts.h"
#include "support/ptl_reference.h"

// Its own namespace: the tests of a folder are compiled together.
namespace p2p_resource_test {

namespace {

const uint8 kGcid[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// The pool must exist before the first create and outlive the last destroy, so SetUp opens it and
// TearDown empties made_ before closing it.
class P2pResource : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, p2p_resource_pool_init()); }
  void TearDown() override {
    // Destroy nulls the pointer it is given, here the loop's copy; made_ keeps stale values and
    // must not be read afterwards.
    for (RESOURCE *r : made_) p2p_resource_destroy(&r);
    p2p_resource_pool_uninit();
  }
  RESOURCE *make(const char *id, uint64 size = 1000, const uint8 *gcid = kGcid, uint8 cap = 0, uint32 ip = 0x0100007F,
                 uint16 tcp = 1080, uint16 udp = 2080, uint8 level = 3, uint8 from = 1) {
    RESOURCE *r = nullptr;
    EXPECT_EQ(0, p2p_resource_create(&r, id, gcid, size, cap, ip, tcp, udp, level, from));
    made_.push_back(r);
    return r;
  }
  std::vector<RESOURCE *> made_;
};

TEST_F(P2pResource, HashMatchesPythonForSignedBytes) {
  struct Case {
    std::string id;
    const char *ip;
    uint16 port;
  };
  // The ids go past ASCII because bytes from 0x80 up change the sum if they are read as signed
  // char. The second id is joined from two pieces because a hex escape swallows every hex digit
  // after it: "\xff" directly followed by "AABB" would be one oversized escape.
  const std::vector<Case> cases = {
      {"0011AABBCCDD003V", "127.0.0.1", 1080},
      {std::string("\x80\x81\xfe\xff", 4) + "AABBCCDD003V", "192.168.1.200", 65535},
      {std::string(16, '\xff'), "255.255.255.255", 0x8001},
      {std::string(16, '\x7f'), "10.0.0.1", 0},
  };
  std::vector<std::string> exprs;
  for (const auto &c : cases) {
    // The id is written as a list of byte values, since most of these bytes could not stand in a
    // quoted Python literal.
    std::string lit = "bytes([";
    for (unsigned char ch : c.id) lit += std::to_string(ch) + ",";
    exprs.push_back("peer_hash(" + lit + "]), '" + c.ip + "', " + std::to_string(c.port) + ")");
  }
  const auto expected = lumeo_test::ptl_reference(exprs, "p2p_commands");
  ASSERT_EQ(cases.size(), expected.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    uint32 hash = 0;
    ASSERT_EQ(0, get_peer_hash_value(cases[i].id.data(), 16, inet_addr(cases[i].ip), cases[i].port, &hash));
    uint32 want = 0;
    // The reference result arrives as raw bytes and its first four are read in host byte order.
    std::memcpy(&want, expected[i].data(), 4);
    EXPECT_EQ(want, hash) << i;
    // The top bit stays clear, so the hash is also non-negative as an int32.
    EXPECT_EQ(0u, hash & 0x80000000u);
  }
  uint32 hash = 0;
  EXPECT_EQ(-1, get_peer_hash_value("0011AABBCCDD003", 15, 0, 0, &hash));
  EXPECT_EQ(-1, get_peer_hash_value(nullptr, 16, 0, 0, &hash));
}

TEST_F(P2pResource, EqualityIsGcidSizeAndPeerIdIgnoringCase) {
  uint8 other_gcid[20];
  std::memcpy(other_gcid, kGcid, 20);
  // Only the last byte differs, 20 becoming 21, so a comparison that stops short of all 20 bytes
  // would fail the "other gcid" row.
  other_gcid[19] ^= 1;
  RESOURCE *base = make("0011aabbccdd003v");
  struct Case {
    const char *name;
    RESOURCE *other;
    int32 equal;
  };
  const std::vector<Case> cases = {
      {"upper-case id, other address and ports", make("0011AABBCCDD003V", 1000, kGcid, 0x41, 0x0200000A, 1, 2), 1},
      {"other peer id", make("0011AABBCCDD004V"), 0},
      {"other size", make("0011aabbccdd003v", 1001), 0},
      {"other gcid", make("0011aabbccdd003v", 1000, other_gcid), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.equal, is_peer_res_equal(base, c.other)) << c.name;
  RESOURCE http = {};
  init_resource_info(&http, HTTP_RESOURCE_TYPE);
  // A resource of another type gives -1 on either side, not 0, so the result cannot be used as a
  // plain boolean.
  EXPECT_EQ(-1, is_peer_res_equal(base, &http));
  EXPECT_EQ(-1, is_peer_res_equal(&http, base));
}

TEST_F(P2pResource, CopyLackInfoTakesAddressPortsCapabilityAndLevel) {
  // The receiving record starts with zeros in every field to be copied; only its source, 4, is
  // set, and it differs from the giver's 1.
  RESOURCE *to = make("0011AABBCCDD003V", 1000, kGcid, 0, 0, 0, 0, 0, 4);
  RESOURCE *from = make("0011AABBCCDD003V", 1000, kGcid, 0x51, 0x0201A8C0, 3076, 4000, 9, 1);
  EXPECT_EQ(1, p2p_resource_copy_lack_info(to, from));
  const auto *peer = reinterpret_cast<P2P_RESOURCE *>(to);
  EXPECT_EQ(0x51, peer->_capability);
  EXPECT_EQ(9, p2p_get_res_level(to));
  EXPECT_EQ(9u, get_resource_level(to));
  EXPECT_EQ(0x0201A8C0u, peer->_ip);
  EXPECT_EQ(3076u, peer->_tcp_port);
  EXPECT_EQ(4000u, peer->_udp_port);
  EXPECT_EQ(4, p2p_get_from(to));  // the source stays the new record's
  RESOURCE http = {};
  init_resource_info(&http, HTTP_RESOURCE_TYPE);
  // The return value tells whether a copy took place: 1 above, 0 here when either side is not a
  // peer resource.
  EXPECT_EQ(0, p2p_resource_copy_lack_info(to, &http));
  EXPECT_EQ(0, p2p_resource_copy_lack_info(&http, from));
}

TEST_F(P2pResource, GettersOnPeerAndOtherResources) {
  uint8 cdn = 0;
  // The expected capability is built by the setter, so the test does not depend on which bit marks
  // a CDN peer.
  set_peer_capability(&cdn, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE);
  for (uint8 from : {uint8(0), uint8(2), uint8(4), uint8(7)}) {
    EXPECT_EQ(int32(from), p2p_get_from(make("0011AABBCCDD003V", 1, kGcid, 0, 0, 0, 0, 0, from)));
  }
  RESOURCE *cdn_peer = make("0011AABBCCDD003V", 1, kGcid, cdn);
  EXPECT_TRUE(p2p_is_cdn_resource(cdn_peer));
  EXPECT_EQ(cdn, p2p_get_capability(cdn_peer));
  EXPECT_FALSE(p2p_is_cdn_resource(make("0011AABBCCDD003V")));
  RESOURCE http = {};
  init_resource_info(&http, HTTP_RESOURCE_TYPE);
  // A resource that is not a peer reports source 5, a value the loop above does not use.
  EXPECT_EQ(5, p2p_get_from(&http));
  EXPECT_EQ(0, p2p_get_capability(&http));
  EXPECT_FALSE(p2p_is_cdn_resource(&http));
  RESOURCE *as_base = &http;
  // Destroy refuses a resource that is not a peer and leaves the caller's pointer as it was; this
  // one lives on the stack.
  EXPECT_EQ(-1, p2p_resource_destroy(&as_base));
  EXPECT_EQ(&http, as_base);
  // Created without make(), because TearDown would otherwise destroy it a second time.
  RESOURCE *own = nullptr;
  ASSERT_EQ(0, p2p_resource_create(&own, "0011AABBCCDD003V", kGcid, 1, 0, 0, 0, 0, 7, 0));
  EXPECT_EQ(7u, get_resource_level(own));
  EXPECT_EQ(0, p2p_resource_destroy(&own));
  EXPECT_EQ(nullptr, own);
  // 105 is 0x69, that is bits 0, 3, 5 and 6 set.
  EXPECT_EQ(105u, get_p2p_capability());
}

}  // namespace

}  // namespace p2p_resource_test
