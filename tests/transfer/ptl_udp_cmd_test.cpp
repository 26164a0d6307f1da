// The transfer layer's command wire against a python struct reference, the readers on golden
// bytes and every truncation, and the dispatcher's version, id and sender rules without sockets.
#include "transfer/ptl/ptl_udp_cmd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/ptl_reference.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_udp.h"

// Its own namespace: the tests of a folder are compiled together.
namespace ptl_udp_cmd_test {

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> reference(const std::vector<std::string> &exprs) { return lumeo_test::ptl_reference(exprs); }

// inet_addr yields the address in network byte order, so the result compares directly with ip
// fields that keep the four bytes as they lie in the datagram.
uint32 ip_of(const char *dotted) { return inet_addr(dotted); }

struct Built {
  const char *name;
  std::string expr;
  Bytes bytes;
};

// The buffer has exactly the expected size, and the length the builder reports is checked against
// the same number. A lambda passed here must capture nothing, because only then does it convert to
// the plain function pointer; that is why each row below repeats its arguments as literals.
Bytes build(int32 (*fn)(char *, uint32 *), uint32 expect_len) {
  std::vector<char> buf(expect_len);
  uint32 len = 0;
  EXPECT_EQ(0, fn(buf.data(), &len));
  EXPECT_EQ(expect_len, len);
  return Bytes(buf.begin(), buf.begin() + len);
}

TEST(PtlCommandBuilders, EveryBuilderMatchesTheStructReference) {
  // Each row pairs an expression for the python reference with the bytes of the matching builder
  // call and the length expected of it. The lengths add up from a 5-byte head (4 version, 1
  // command id) and 20 bytes per peer id (a 4-byte length and 16 characters): get peersn is 5 + 20
  // = 25, punch hole adds two 2-byte ports for 29, and get mysn grows from 29 to 49 when it names
  // the super-node being left.
  std::vector<Built> table = {
      {"get peersn", "get_peersn('A1N1Z3E4V0L9077J')",
       build([](char *b, uint32 *n) { return ptl_build_get_peersn_cmd("A1N1Z3E4V0L9077J", b, n); }, 25)},
      {"get mysn alone", "get_mysn('0011AABBCCDD003V')",
       build([](char *b, uint32 *n) { return ptl_build_get_mysn_cmd("0011AABBCCDD003V", nullptr, b, n); }, 29)},
      {"get mysn leaving", "get_mysn('0011AABBCCDD003V', 'SN00000000000001')",
       build([](char *b, uint32 *n) { return ptl_build_get_mysn_cmd("0011AABBCCDD003V", "SN00000000000001", b, n); },
             49)},
      {"ping sn", "ping_sn('0011AABBCCDD003V')",
       build([](char *b, uint32 *n) { return ptl_build_ping_sn_cmd("0011AABBCCDD003V", b, n); }, 39)},
      {"punch hole", "punch_hole('0011AABBCCDD003V', 0, 65535)",
       build([](char *b, uint32 *n) { return ptl_build_punch_hole_cmd("0011AABBCCDD003V", 0, 65535, b, n); }, 29)},
      {"icallsomeone", "icallsomeone('0011AABBCCDD003V', 'A1N1Z3E4V0L9077J', 4242)",
       build([](char *b, uint32 *n) {
         return ptl_build_icallsomeone_cmd("0011AABBCCDD003V", "A1N1Z3E4V0L9077J", 4242, b, n);
       }, 61)},
      {"broker2", "broker2(0xFFFFFFFF, '192.168.1.20', 1080, 'A1N1Z3E4V0L9077J')",
       build([](char *b, uint32 *n) {
         return ptl_build_broker2_req_cmd(0xFFFFFFFF, inet_addr("192.168.1.20"), 1080, "A1N1Z3E4V0L9077J", b, n);
       }, 35)},
      {"udp broker", "udp_broker(7, '10.0.0.9', 3027, 'A1N1Z3E4V0L9077J', '0011AABBCCDD003V')",
       build([](char *b, uint32 *n) {
         return ptl_build_udp_broker_req_cmd(7, inet_addr("10.0.0.9"), 3027, "A1N1Z3E4V0L9077J", "0011AABBCCDD003V",
                                             b, n);
       }, 55)},
      {"control answer", "control_resp(1)",
       build([](char *b, uint32 *n) { return ptl_build_transfer_layer_control_resp_cmd(1, b, n); }, 13)},
  };
  // The control command's check value over request numbers at the edges and at random.
  std::mt19937 rng(53);
  // The generator has a fixed seed, so the three random numbers are the same on every run and a
  // mismatch can be repeated. The edges 0, 1 and 0xFFFFFFFF are there for carries and wraparound
  // in the check value.
  std::vector<uint32> seqs = {0, 1, 0xFFFFFFFFu, uint32(rng()), uint32(rng()), uint32(rng())};
  for (uint32 seq : seqs) {
    char buf[PTL_CONTROL_LEN];
    uint32 len = 0;
    ASSERT_EQ(0, ptl_build_transfer_layer_control_cmd(seq, buf, &len));
    // buf lives for one round only, so its bytes are copied into the row here. The number also
    // goes into the expression, which the failure message prints.
    table.push_back({"control", "control(" + std::to_string(seq) + ")", Bytes(buf, buf + len)});
  }
  std::vector<std::string> exprs;
  // All expressions go to the reference in one call and the answers are paired with the rows by
  // index. The size check after it has to be an ASSERT, since a shorter answer would make ref[i]
  // read past the end.
  for (const auto &row : table) exprs.push_back(row.expr);
  const std::vector<Bytes> ref = reference(exprs);
  ASSERT_EQ(table.size(), ref.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(ref[i], table[i].bytes) << table[i].name << " " << table[i].expr;
  }
}

TEST(PtlCommandBuilders, APeerIdLongerThanSixteenIsCut) {
  char wide[PTL_GET_PEERSN_LEN];
  uint32 len = 0;
  ASSERT_EQ(0, ptl_build_get_peersn_cmd("0123456789ABCDEFGHIJ", wide, &len));
  // The id starts at offset 9, after the 5-byte head and its 4-byte length. Of the 20 characters
  // given, 0 to F must be there and G to J must be cut.
  EXPECT_EQ(0, memcmp(wide + 9, "0123456789ABCDEF", 16));
}

// Golden bytes of every command read, and what each reader must find in them.
struct Golden {
  const char *name;
  std::string expr;
  uint32 full_len;  // bytes below this must fail
  int32 peerid_len_at;  // offset of a u32 16, or -1
  // Returns 0 when the bytes were accepted and -1 when they were refused. Field values are checked
  // inside, and only on success, so the truncation rounds can call the same function without
  // raising field mismatches.
  int32 (*check)(const Bytes &b);
};

// Serves both forms of command 4, with and without the tail, so the tail must not change any of
// these fields. The struct starts zeroed, which means a field the reader forgets shows up as 0 and
// not as a leftover value.
int32 read_4(const Bytes &b) {
  PTL_SOMEONECALLYOU_CMD c = {};
  int32 r = ptl_extract_someonecallyou_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_STREQ("CALLER0000000001", c._caller_peerid);
    EXPECT_EQ(ip_of("1.2.3.4"), c._caller_ip);
    EXPECT_EQ(1001, c._caller_port);
    EXPECT_EQ(77, c._caller_virtual_port);
    EXPECT_EQ(1002, c._caller_port2);
    EXPECT_EQ(1003, c._caller_port3);
  }
  return r;
}
int32 read_5(const Bytes &b) {
  PTL_PUNCH_HOLE_CMD c = {};
  int32 r = ptl_extract_punch_hole_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_STREQ("0011AABBCCDD003V", c._peerid);
    EXPECT_EQ(9, c._src_virtual_port);
    EXPECT_EQ(0, c._dst_virtual_port);
  }
  return r;
}
int32 read_11(const Bytes &b) {
  PTL_SN2NN_LOGOUT_CMD c = {};
  int32 r = ptl_extract_sn2nn_logout_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_STREQ("SN00000000000001", c._sn_peerid);
  }
  return r;
}
int32 read_131(const Bytes &b) {
  PTL_BROKER2_CMD c = {};
  int32 r = ptl_extract_broker2_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_EQ(0x12345678u, c._seq);
    EXPECT_EQ(ip_of("5.6.7.8"), c._ip);
    EXPECT_EQ(1080, c._tcp_port);
  }
  return r;
}
int32 read_135(const Bytes &b) {
  PTL_UDP_BROKER_CMD c = {};
  int32 r = ptl_extract_udp_broker_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_EQ(3u, c._seq);
    EXPECT_EQ(3027, c._udp_port);
    EXPECT_STREQ("REQ0000000000001", c._peerid);
  }
  return r;
}
// The third port depends on the sender's version: the version 59 form has 62 bytes and yields
// 2003, the version 58 form lacks the last two bytes and must yield 0. The caller therefore passes
// the value to expect.
int32 read_252(const Bytes &b, uint16 port3) {
  PTL_ICALLSOMEONE_RESP_CMD c = {};
  int32 r = ptl_extract_icallsomeone_resp_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_STREQ("CALLEE0000000001", c._callee_peerid);
    EXPECT_EQ(1, c._online);
    EXPECT_EQ(ip_of("9.9.9.9"), c._callee_ip);
    EXPECT_EQ(2001, c._callee_port);
    EXPECT_EQ(55, c._virtual_port);
    EXPECT_EQ(2002, c._callee_port2);
    EXPECT_EQ(port3, c._callee_port3);
  }
  return r;
}
int32 read_253(const Bytes &b) {
  PTL_PING_SN_RESP_CMD c = {};
  int32 r = ptl_extract_ping_sn_resp_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_STREQ("SN00000000000001", c._sn_peerid);
  }
  return r;
}
int32 read_254(const Bytes &b) {
  PTL_GET_MYSN_RESP_CMD c = {};
  int32 r = ptl_extract_get_mysn_resp_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_EQ(1, c._result);
    EXPECT_EQ(1u, c._sn_count);
    EXPECT_STREQ("SN00000000000001", c._sn_peerid);
    EXPECT_EQ(ip_of("127.0.0.1"), c._sn_ip);
    EXPECT_EQ(8001, c._sn_port);
  }
  return r;
}
// Version 50 answers end after 36 bytes without the queried id, and from 51 on the id follows. The
// flag is compared in both cases, but the id only where it was sent.
int32 read_255(const Bytes &b, BOOL has_queried) {
  PTL_GET_PEERSN_RESP_CMD c = {};
  int32 r = ptl_extract_get_peersn_resp_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_EQ(1, c._result);
    EXPECT_STREQ("SN00000000000002", c._sn_peerid);
    EXPECT_EQ(ip_of("4.3.2.1"), c._sn_ip);
    EXPECT_EQ(8002, c._sn_port);
    EXPECT_EQ(has_queried, c._has_queried_peerid);
    if (has_queried) {
      EXPECT_STREQ("A1N1Z3E4V0L9077J", c._queried_peerid);
    }
  }
  return r;
}
int32 read_132(const Bytes &b) {
  PTL_TRANSFER_LAYER_CONTROL_CMD c = {};
  int32 r = ptl_extract_transfer_layer_control_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &c);
  if (r == 0) {
    EXPECT_EQ(99u, c._seq);
  }
  // The control readers report a refusal with their own error code. It is turned into -1 here so
  // that the shared table loop can expect one value from every reader; another code would pass
  // through and fail the test.
  return r == PTL_ERR_CONTROL_CMD ? -1 : r;
}
int32 read_133(const Bytes &b) {
  uint32 v = 0;
  int32 r = ptl_extract_transfer_layer_control_resp_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), &v);
  if (r == 0) {
    EXPECT_EQ(1u, v);
  }
  return r == PTL_ERR_CONTROL_CMD ? -1 : r;
}

TEST(PtlCommandReaders, GoldenBytesEveryTruncationAndABadPeerIdLength) {
  // The first number is the shortest length the reader must accept, the second the offset of a
  // peer id length to spoil. For 252 that offset is 25, the second id, because the first fills
  // bytes 5 to 24. For 255 at version 51 it is 36, the queried id right behind the version 50
  // layout. Both forms of command 4 share 41, so nothing beyond byte 41 is required for success.
  const std::vector<Golden> table = {
      {"4 without tail", "someonecallyou('CALLER0000000001', '1.2.3.4', 1001, 77, 1002, 1003)", 41, 5, read_4},
      {"4 with tail", "someonecallyou('CALLER0000000001', '1.2.3.4', 1001, 77, 1002, 1003, True)", 41, 5, read_4},
      {"5", "punch_hole('0011AABBCCDD003V', 9, 0)", 29, 5, read_5},
      {"11", "logout('SN00000000000001')", 25, 5, read_11},
      {"131", "broker2_forward(0x12345678, '5.6.7.8', 1080)", 15, -1, read_131},
      {"135", "udp_broker_forward(3, '5.6.7.8', 3027, 'REQ0000000000001')", 35, 15, read_135},
      {"252 v59", "icallsomeone_resp('ME00000000000001', 'CALLEE0000000001', 1, '9.9.9.9', 2001, 55, 2002, 2003)",
       62, 25, [](const Bytes &b) { return read_252(b, 2003); }},
      {"252 v58", "icallsomeone_resp('ME00000000000001', 'CALLEE0000000001', 1, '9.9.9.9', 2001, 55, 2002, 2003, 58)",
       60, 25, [](const Bytes &b) { return read_252(b, 0); }},
      {"253", "ping_resp('SN00000000000001')", 25, 5, read_253},
      {"254", "mysn_resp(1, 1, 'SN00000000000001', '127.0.0.1', 8001)", 38, 12, read_254},
      {"255 v50", "peersn_resp(1, 'SN00000000000002', '4.3.2.1', 8002, 'A1N1Z3E4V0L9077J', 50)", 36, 10,
       [](const Bytes &b) { return read_255(b, FALSE); }},
      {"255 v51", "peersn_resp(1, 'SN00000000000002', '4.3.2.1', 8002, 'A1N1Z3E4V0L9077J', 51)", 56, 36,
       [](const Bytes &b) { return read_255(b, TRUE); }},
      {"255 v52", "peersn_resp(1, 'SN00000000000002', '4.3.2.1', 8002, 'A1N1Z3E4V0L9077J', 52)", 60, 10,
       [](const Bytes &b) { return read_255(b, TRUE); }},
      {"132", "control(99)", 21, -1, read_132},
      {"133", "control_resp(1)", 13, -1, read_133},
  };
  std::vector<std::string> exprs;
  for (const auto &row : table) exprs.push_back(row.expr);
  const std::vector<Bytes> golden = reference(exprs);
  ASSERT_EQ(table.size(), golden.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    const Bytes &b = golden[i];
    EXPECT_EQ(0, table[i].check(b));
    // Each prefix is copied into a vector of its own, so the bytes cut off are not still lying
    // behind it. The round with n = 0 passes an empty vector, whose data pointer may be null.
    for (uint32 n = 0; n < table[i].full_len; ++n) {
      EXPECT_EQ(-1, table[i].check(Bytes(b.begin(), b.begin() + n))) << "length " << n;
    }
    if (table[i].peerid_len_at >= 0) {
      Bytes bad = b;
      // The length is a little-endian 16, so changing its first byte makes it 15. The datagram
      // keeps its full size, which leaves the wrong id length as the only reason to refuse it.
      bad[size_t(table[i].peerid_len_at)] = 15;
      EXPECT_EQ(-1, table[i].check(bad));
    }
  }
}

TEST(PtlCommandReaders, AnOfflineCalleeAndAnEmptyDirectoryAnswerCarryNoAddress) {
  // The offline answer is deliberately requested with the address 9.9.9.9. With online at 0 the
  // reader must still succeed and leave the address at 0, so a caller cannot pick up an address
  // for a callee that is not there.
  const auto golden = reference({"icallsomeone_resp('ME00000000000001', 'CALLEE0000000001', 0, '9.9.9.9', 1, 2, 3, 4)",
                                 "mysn_resp(0, 0, '', '0.0.0.0', 0)"});
  ASSERT_EQ(2u, golden.size());
  PTL_ICALLSOMEONE_RESP_CMD call = {};
  ASSERT_EQ(0, ptl_extract_icallsomeone_resp_cmd(reinterpret_cast<const char *>(golden[0].data()),
                                                 uint32(golden[0].size()), &call));
  EXPECT_EQ(0, call._online);
  EXPECT_EQ(0u, call._callee_ip);
  PTL_GET_MYSN_RESP_CMD mysn = {};
  ASSERT_EQ(0, ptl_extract_get_mysn_resp_cmd(reinterpret_cast<const char *>(golden[1].data()),
                                             uint32(golden[1].size()), &mysn));
  EXPECT_EQ(0u, mysn._sn_count);
  // With a count of 0 the message ends where the first super-node entry would begin. That is the
  // same offset 12 at which the table above finds the entry's peer id length.
  EXPECT_EQ(12u, golden[1].size());
}

// The dispatcher alone: the link rows record what reaches them.
struct Reached {
  int count = 0;
};
Reached g_reached;

// Returning 0 keeps the row itself from causing an error, so any other result of a dispatch comes
// from the dispatcher or from a reader.
int32 recording_row(const void *, char **, uint32, uint32, uint16) {
  ++g_reached.count;
  return 0;
}

class PtlDispatch : public ::testing::Test {
 protected:
  // The link table is global, so it is reset before and after each test. All five rows must be
  // filled in: a count of 0 then proves that the dispatcher held a command back, and not that its
  // row was empty.
  void SetUp() override {
    ptl_links_reset();
    g_reached = {};
    g_ptl_links._someonecallyou = recording_row;
    g_ptl_links._broker2 = recording_row;
    g_ptl_links._udp_broker = recording_row;
    g_ptl_links._punch_hole = recording_row;
    g_ptl_links._data = recording_row;
  }
  void TearDown() override { ptl_links_reset(); }
  int32 dispatch(Bytes b, uint32 ip = 0x0100007F, uint16 port = 8000) {
    char *p = reinterpret_cast<char *>(b.data());
    return ptl_handle_recv_cmd(&p, uint32(b.size()), ip, port);
  }
};

TEST_F(PtlDispatch, VersionsIdsAndShortDatagrams) {
  auto g = reference({"punch_hole('0011AABBCCDD003V', 9, 0)"});
  ASSERT_EQ(1u, g.size());
  Bytes punch = g[0];
  struct Case {
    uint32 version;
    uint8 id;
    int32 expect;
    int reached;
  } cases[] = {
      {49, PTL_CMD_PUNCH_HOLE, PTL_ERR_OLD_VERSION, 0}, {50, PTL_CMD_PUNCH_HOLE, 0, 1},
      {59, PTL_CMD_PUNCH_HOLE, 0, 1},                   {59, PTL_CMD_IGNORED_9, 0, 0},
      {59, PTL_CMD_IGNORED_111, 0, 0},                  {59, 12, PTL_ERR_UNKNOWN_CMD, 0},
      {59, 200, PTL_ERR_UNKNOWN_CMD, 0},                {59, PTL_CMD_DATA, 0, 1},
  };
  for (const auto &c : cases) {
    g_reached = {};
    Bytes b = punch;
    memcpy(b.data(), &c.version, 4);
    b[4] = c.id;
    EXPECT_EQ(c.expect, dispatch(b)) << c.version << " " << int(c.id);
    EXPECT_EQ(c.reached, g_reached.count) << c.version << " " << int(c.id);
  }
  // Four bytes hold the version but not the command id, so there is nothing to dispatch on.
  EXPECT_EQ(-1, dispatch(Bytes(punch.begin(), punch.begin() + 4)));
  // A row's reader fails before the row is reached.
  g_reached = {};
  // Twenty bytes contain a whole head, but the peer id would run up to byte 25.
  EXPECT_EQ(-1, dispatch(Bytes(punch.begin(), punch.begin() + 20)));
  EXPECT_EQ(0, g_reached.count);
}

TEST_F(PtlDispatch, SuperNodeRequestsWithoutARegisteredSuperNodeAreDropped) {
  auto g = reference({"someonecallyou('CALLER0000000001', '1.2.3.4', 1001, 77, 1002, 1003)",
                      "broker2_forward(1, '5.6.7.8', 1080)",
                      "udp_broker_forward(3, '5.6.7.8', 3027, 'REQ0000000000001')"});
  ASSERT_EQ(3u, g.size());
  // A dropped request also returns 0, just like a handled one, so only the count of reached rows
  // tells the two apart.
  for (const auto &b : g) EXPECT_EQ(0, dispatch(b));
  EXPECT_EQ(0, g_reached.count);
}

}  // namespace

}  // namespace ptl_udp_cmd_test
