// The way chosen for every capability byte, own address private or public, with and without the
// WAP gateway, against an independent table.
#include "transfer/ptl/ptl_connect.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/net/net_facts.h"
#include "support/python_ref.h"

namespace {

// Bits: 0 behind NAT, 2 same NAT, 4 CDN, 6 new UDT. Own address kinds: "private" or "public".
const char *const kReference = R"PY(
import sys
for line in sys.stdin:
    cap, own, wap = line.split()
    cap = int(cap); wap = wap == '1'
    nated, same, cdn, udt = cap & 1, cap & 4, cap & 16, cap & 64
    if same: t = 1
    elif cdn: t = 3
    elif own == 'private':
        t = 3 if not nated else (7 if udt else 0)
    else:
        if nated: t = 9 if udt else 11
        else: t = 5 if udt else 3
    if wap and 4 <= t <= 9: t = 0
    print(t)
)PY";

// Runs ptl_get_connect_type over six own addresses, WAP off and on, and all 256 capability bytes,
// 3072 cases in all, and compares each with a Python table. Every case is written to the script's
// input as its result is stored, so the nth printed line belongs to the nth result. The own
// address and network type are settings outside the function's arguments, so they are set before
// the calls and the address is put back to 0 afterwards.
struct Own {
  const char *kind;
  const char *address;
};

TEST(PtlConnectType, EveryCapabilityByteMatchesTheReferenceTable) {
  // The script sees only the kind and the code only the address, so a wrong label here would show
  // up as a mismatch.
  const Own owns[] = {{"private", "10.1.0.5"},     {"private", "192.168.3.4"}, {"private", "172.20.0.1"},
                      {"public", "127.0.0.1"},     {"public", "198.18.0.7"},   {"public", "8.8.4.4"}};
  std::ostringstream input;
  std::vector<int> ours;
  for (const Own &own : owns) {
    sd_set_local_ip(inet_addr(own.address));
    for (uint32 wap : {0u, 1u}) {
      // The gateway turns ways 4 to 9 into 0: a public own address with capability 0x40 gives 5 on
      // Wi-Fi and 0 here.
      sd_set_net_type(wap ? NET_TYPE_WAP | NET_TYPE_CELLULAR : NET_TYPE_WIFI);
      for (int cap = 0; cap < 256; ++cap) {
        input << cap << ' ' << own.kind << ' ' << wap << '\n';
        ours.push_back(ptl_get_connect_type(static_cast<uint8>(cap)));
      }
    }
  }
  sd_set_net_type(NET_TYPE_WIFI);
  sd_set_local_ip(0);
  std::string out;
  ASSERT_TRUE(lumeo_test::run_python(kReference, input.str(), &out));
  std::istringstream expected(out);
  for (size_t i = 0; i < ours.size(); ++i) {
    int want = -1;
    // The read fails if the script printed too few lines. The capability loop is innermost, so i %
    // 256 recovers the byte: case 1300 is 5 * 256 + 20, capability 20 for the third address with
    // WAP on.
    ASSERT_TRUE(expected >> want) << i;
    ASSERT_EQ(want, ours[i]) << "case " << i << " capability " << i % 256;
  }
}

TEST(PtlConnectType, TheNamedEdges) {
  // 0x55 sets bits 0, 2, 4 and 6 together, so it shows that same-NAT is tested first. 0x51 drops
  // bit 2, which leaves the CDN bit to win over NAT and new UDT.
  struct Case {
    const char *name;
    const char *own;
    uint8 capability;
    int32 type;
  } cases[] = {
      {"public to public with new UDT goes UDT direct", "127.0.0.1", 0x40, PTL_CONNECT_UDT},
      {"private to a NAT-ed peer without new UDT has no way", "10.0.0.2", 0x01, PTL_CONNECT_NONE},
      {"the same-NAT bit wins over everything", "10.0.0.2", 0x55, PTL_CONNECT_SAME_NAT_TCP},
      {"a CDN peer is plain TCP", "198.18.0.1", 0x51, PTL_CONNECT_TCP},
  };
  sd_set_net_type(NET_TYPE_WIFI);
  for (const Case &c : cases) {
    sd_set_local_ip(inet_addr(c.own));
    EXPECT_EQ(c.type, ptl_get_connect_type(c.capability)) << c.name;
  }
  sd_set_local_ip(0);
}

}  // namespace
