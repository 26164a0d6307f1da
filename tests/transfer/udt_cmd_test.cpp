// The reliable UDP transport's packets against the python struct reference, the readers on golden
// bytes and every truncation, and the peer-id hash.
#include "transfer/udt/udt_cmd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/ptl_reference.h"
#include "transfer/ptl/ptl_udp_cmd.h"
#include "transfer/udt/udt_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both directions of the wire format are checked against one outside source: ptl_reference turns
// expression strings into packets, which the builders' output must equal byte for byte and which
// the readers then take apart. Further cases change a packet's length or spoil a length field and
// expect -1, and the peer-id hash is compared with the reference in the same way. The helper below
// views a byte vector as the char pointer the readers take; it does not copy, so the vector must
// outlive the pointer.
const char *chars(const Bytes &b) { return reinterpret_cast<const char *>(b.data()); }

// The buffer has exactly the length that is passed on, since the builders refuse other sizes. A
// failed build is recorded without stopping, as a function that returns a value can't use a fatal
// assertion.
Bytes built(uint32 len, const std::function<int32(char *, uint32)> &build) {
  Bytes b(len);
  EXPECT_EQ(0, build(reinterpret_cast<char *>(b.data()), len));
  return b;
}

// Bits count from the top of each byte: 0x5A gives 01011010 and the top bit of 0x80 is the ninth,
// which makes the '010110101' in the reference expression.
const uint8 kBits[] = {0x5A, 0x80};  // 0101101 0 1

TEST(UdtPackets, BuildersMatchTheStructReference) {
  const UDT_DATA_HEADER data = {7, 0xFFFF, 0x89ABCDEF, 0xFFFFFFF0, 0x10, 327680, 3, 0xFFFFFFFF};
  const UDT_ACK_CMD ack = {1, 2, 0x01020304, 4096, 0xFFFFFFFE, 5, 6, 77, 9, kBits};
  const UDT_ACK_CMD plain_ack = {1, 2, 3, 4, 5, 6, 7, 8, 0, nullptr};
  // 0xBEEF is there to be ignored: the reference expression has no such argument, so a builder
  // that copied the field would not match.
  const UDT_SYN_CMD syn = {1, 40000, 0, 0x7FFFFFFF, 0xFFFFFFFF, 0, 327680, 0xBEEF};
  const UDT_SHORT_CMD ends = {300, 400, 0xCAFEBABE};
  struct Case {
    const char *name;
    std::string expr;
    Bytes bytes;
  };
  // The sizes are header plus tail: 33 + 3 payload bytes is 36, 37 + 2 bitmap bytes for nine bits
  // is 39, and a syn and a short command have the fixed sizes 33 and 13.
  std::vector<Case> table = {
      {"data header", "udt_data(7, 0xFFFF, 0x89ABCDEF, 0xFFFFFFF0, 0x10, 327680, 0xFFFFFFFF, 'abcdef')",
       built(36,
             [&](char *b, uint32 n) {
               // The payload goes in before the header is built, so the match also shows that the
               // builder leaves the bytes from offset 33 on alone.
               std::memcpy(b + 33, "\xab\xcd\xef", 3);
               return udt_build_data_header(&data, b, n);
             })},
      {"ack with bitmap", "udt_ack(1, 2, 0x01020304, 4096, 0xFFFFFFFE, 5, 6, 77, '010110101')",
       built(39, [&](char *b, uint32 n) { return udt_build_ack(&ack, b, n); })},
      {"ack without bitmap", "udt_ack(1, 2, 3, 4, 5, 6, 7, 8)",
       built(37, [&](char *b, uint32 n) { return udt_build_ack(&plain_ack, b, n); })},
      {"syn, last field written 0", "udt_syn(1, 40000, 0, 0x7FFFFFFF, 0xFFFFFFFF, 0, 327680)",
       built(33, [&](char *b, uint32 n) { return udt_build_syn(&syn, b, n); })},
      {"keepalive", "udt_short(8, 300, 400, 0xCAFEBABE)",
       built(13, [&](char *b, uint32 n) { return udt_build_short_cmd(PTL_CMD_NAT_KEEPALIVE, &ends, b, n); })},
      {"reset", "udt_short(7, 300, 400, 0xCAFEBABE)",
       built(13, [&](char *b, uint32 n) { return udt_build_short_cmd(PTL_CMD_RESET, &ends, b, n); })},
  };
  std::vector<std::string> exprs;
  for (const auto &c : table) exprs.push_back(c.expr);
  const auto ref = lumeo_test::ptl_reference(exprs);
  ASSERT_EQ(table.size(), ref.size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(ref[i], table[i].bytes) << table[i].name;
}

// The first three sizes are one off, the syn and the ack too short and the short command too long:
// spare room is refused as well as missing room.
TEST(UdtPackets, BuildersRefuseWrongRoom) {
  char buf[64] = {};
  const UDT_SYN_CMD syn = {};
  const UDT_SHORT_CMD ends = {};
  const UDT_ACK_CMD ack = {1, 2, 3, 4, 5, 6, 7, 8, 9, kBits};
  EXPECT_EQ(-1, udt_build_syn(&syn, buf, 32));
  EXPECT_EQ(-1, udt_build_short_cmd(PTL_CMD_RESET, &ends, buf, 14));
  EXPECT_EQ(-1, udt_build_ack(&ack, buf, 38));
  // The bitmap behind this count is two bytes long, so the refusal has to come before the bits are
  // read.
  const UDT_ACK_CMD too_many = {1, 2, 3, 4, 5, 6, 7, 8, UDT_ACK_MAX_BITS + 1, kBits};
  EXPECT_EQ(-1, udt_build_ack(&too_many, buf, 64));
}

TEST(UdtPackets, ReadersOnGoldenBytesAndEveryTruncation) {
  const auto ref = lumeo_test::ptl_reference({
      "udt_data(7, 9, 0x89ABCDEF, 0xFFFFFFF0, 0x10, 327680, 5, '0102')",
      "udt_ack(1, 2, 0x01020304, 4096, 0xFFFFFFFE, 5, 6, 77, '010110101')",
      "udt_syn(1, 40000, 3, 0x7FFFFFFF, 0xFFFFFFFF, 11, 327680)",
      "udt_short(7, 300, 400, 0xCAFEBABE)",
  });
  ASSERT_EQ(4u, ref.size());
  UDT_DATA_HEADER d = {};
  ASSERT_EQ(0, udt_extract_data_header(chars(ref[0]), 35, &d));
  EXPECT_EQ(7, d._src);
  EXPECT_EQ(9, d._dst);
  EXPECT_EQ(0x89ABCDEFu, d._hash);
  EXPECT_EQ(0xFFFFFFF0u, d._seq);
  EXPECT_EQ(0x10u, d._ack);
  EXPECT_EQ(327680u, d._window);
  EXPECT_EQ(2u, d._len);
  EXPECT_EQ(5u, d._packet_num);
  UDT_ACK_CMD a = {};
  ASSERT_EQ(0, udt_extract_ack(chars(ref[1]), 39, &a));
  EXPECT_EQ(0x01020304u, a._hash);
  EXPECT_EQ(4096u, a._window);
  EXPECT_EQ(0xFFFFFFFEu, a._next_send_seq);
  EXPECT_EQ(5u, a._ack);
  EXPECT_EQ(6u, a._highest_seen_seq);
  EXPECT_EQ(77u, a._next_packet_num);
  EXPECT_EQ(9u, a._bit_count);
  EXPECT_EQ(0x5A, a._bitmap[0]);
  EXPECT_EQ(0x80, a._bitmap[1]);
  UDT_SYN_CMD s = {};
  ASSERT_EQ(0, udt_extract_syn(chars(ref[2]), 33, &s));
  EXPECT_EQ(1u, s._answer);
  EXPECT_EQ(40000, s._src);
  EXPECT_EQ(3, s._dst);
  EXPECT_EQ(0x7FFFFFFFu, s._hash);
  EXPECT_EQ(0xFFFFFFFFu, s._seq);
  EXPECT_EQ(11u, s._ack);
  EXPECT_EQ(327680u, s._window);
  UDT_SHORT_CMD r = {};
  ASSERT_EQ(0, udt_extract_short_cmd(chars(ref[3]), 13, &r));
  EXPECT_EQ(300, r._src);
  EXPECT_EQ(400, r._dst);
  EXPECT_EQ(0xCAFEBABEu, r._hash);
  // Every shorter length fails; the syn's last field is optional, its first two bytes read when there.
  for (uint32 n = 0; n < 35; ++n) EXPECT_EQ(-1, udt_extract_data_header(chars(ref[0]), n, &d)) << n;
  for (uint32 n = 0; n < 39; ++n) EXPECT_EQ(-1, udt_extract_ack(chars(ref[1]), n, &a)) << n;
  // 29 is a full syn of 33 bytes without its last four-byte field, so the failing lengths end at
  // 28.
  for (uint32 n = 0; n < 29; ++n) EXPECT_EQ(-1, udt_extract_syn(chars(ref[2]), n, &s)) << n;
  for (uint32 n = 0; n < 13; ++n) EXPECT_EQ(-1, udt_extract_short_cmd(chars(ref[3]), n, &r)) << n;
  for (uint32 n : {29u, 30u, 31u, 32u}) EXPECT_EQ(0, udt_extract_syn(chars(ref[2]), n, &s)) << n;
}

TEST(UdtPackets, LengthsThatDoNotAddUpAreRefused) {
  const auto ref = lumeo_test::ptl_reference({
      "udt_data(7, 9, 1, 2, 3, 4, 5, '0102')",
      "udt_ack(1, 2, 3, 4, 5, 6, 7, 8, '1'*16)",
      "udt_ack(1, 2, 3, 4, 5, 6, 7, 8, '1'*5000)",
      "udt_syn(0, 1, 2, 3, 4, 5, 6) + b'xx'",
      "udt_short(8, 1, 2, 3) + b'x'",
      "udt_data(7, 9, 1, 2, 3, 4, 5, '00' * 1407)",
      "udt_data(7, 9, 1, 2, 3, 4, 5, '00' * 1408)",
  });
  ASSERT_EQ(7u, ref.size());
  UDT_DATA_HEADER d = {};
  UDT_ACK_CMD a = {};
  UDT_SYN_CMD s = {};
  UDT_SHORT_CMD k = {};
  // Payload length field says 2: one byte more or less than that fails.
  Bytes longer = ref[0];
  longer.push_back(0);
  EXPECT_EQ(-1, udt_extract_data_header(chars(longer), uint32(longer.size()), &d));
  // A bitmap of 16 bits is two bytes: three or one are refused.
  Bytes map3 = ref[1];
  map3.push_back(0);
  EXPECT_EQ(-1, udt_extract_ack(chars(map3), uint32(map3.size()), &a));
  EXPECT_EQ(-1, udt_extract_ack(chars(ref[1]), uint32(ref[1].size()) - 1, &a));
  // Thousands of bits are read when the bytes are there.
  ASSERT_EQ(0, udt_extract_ack(chars(ref[2]), uint32(ref[2].size()), &a));
  EXPECT_EQ(5000u, a._bit_count);
  EXPECT_EQ(-1, udt_extract_syn(chars(ref[3]), uint32(ref[3].size()), &s));
  EXPECT_EQ(-1, udt_extract_short_cmd(chars(ref[4]), uint32(ref[4].size()), &k));
  // 33 + 1407 is 1440, the size udt_get_mtu_size gives at the end of this file; one payload byte
  // more is refused although its length field is right.
  EXPECT_EQ(0, udt_extract_data_header(chars(ref[5]), uint32(ref[5].size()), &d));
  EXPECT_EQ(-1, udt_extract_data_header(chars(ref[6]), uint32(ref[6].size()), &d));
  // A bit count whose byte count overflows 32 bits.
  Bytes huge = ref[1];
  // Offsets 33 to 36 are the end of the 37-byte fixed part and hold the bit count. With
  // 0xFFFFFFFF, rounding up by + 7 in 32 bits would wrap to 6 and give 0 bytes.
  for (int i = 33; i < 37; ++i) huge[size_t(i)] = 0xFF;
  EXPECT_EQ(-1, udt_extract_ack(chars(huge), uint32(huge.size()), &a));
}

TEST(UdtPackets, PeerIdHashMatchesTheReference) {
  // The ids include one longer than 16 characters, some with bytes above 0x7F, which turn negative
  // where char is signed, and one with a zero byte inside. For that one the reference gets all
  // five bytes, while the function gets a pointer without a length.
  const std::vector<std::string> ids = {"", "A", "0011AABBCCDD003V", "0011AABBCCDD003VTAIL", "\xff\x80\x7f\x01zz",
                                        std::string("AB\0CD", 5), "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9"};
  std::vector<std::string> exprs;
  for (const auto &id : ids) {
    std::string hex;
    // Unsigned matters for the format: a signed 0x80 would print as ffffff80 and be cut to ff by
    // the three-byte buffer.
    for (unsigned char c : id) {
      char two[3];
      std::snprintf(two, sizeof(two), "%02x", c);
      hex += two;
    }
    exprs.push_back("udt_hash(bytes.fromhex('" + hex + "'))");
  }
  const auto ref = lumeo_test::ptl_reference(exprs);
  ASSERT_EQ(ids.size(), ref.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint32 h = udt_hash_peerid(ids[i].c_str());
    uint32 want = 0;
    // The first four bytes are taken in the host's byte order, and copying avoids a read through a
    // misaligned pointer.
    std::memcpy(&want, ref[i].data(), 4);
    EXPECT_EQ(want, h) << i;
  }
  EXPECT_EQ(0u, udt_hash_peerid(nullptr));
  EXPECT_EQ(1440u, udt_get_mtu_size());
}

}  // namespace
