// The peer protocol's commands against a python struct reference: every builder on a TCP and on a
// reliable-UDP device, every extractor at the versions that change its fields, and truncations.
#include "transfer/p2p/p2p_cmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/ptl_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Exactly 20 characters, and the peer id below exactly 16. The fixed-size copies take those counts
// and leave the terminator out.
const char kGcid[] = "GCID0123456789abcdef";
const char kPeer[] = "0011AABBCCDD003V";

// Evaluates each Python expression into one byte string. Results are matched to expressions by
// index, so their order matters.
std::vector<Bytes> reference(const std::vector<std::string> &exprs) {
  return lumeo_test::ptl_reference(exprs, "p2p_commands");
}

// A command built on a device of `type`: the bytes after the room the device kind asks for.
template <class Build>
Bytes build_on(int32 type, Build fn) {
  // Only the kind of device is set; its pointers stay null, so builders run here without a live
  // connection.
  PTL_DEVICE device = {type, nullptr, nullptr, nullptr, 0};
  char *buffer = nullptr;
  uint32 len = 0;
  EXPECT_EQ(0, fn(&buffer, &len, &device));
  // Every kind but TCP, PTL_DEVICE_NONE included, is expected to leave 33 bytes free in front of
  // the command.
  const uint32 room = type == PTL_DEVICE_TCP ? 0 : 33;
  // Nine bytes are the shortest command: 4 of version, 4 of length and 1 of type.
  EXPECT_GE(len, room + 9);
  // The checks above do not stop the function, so a failed builder gives an empty result here
  // instead of a read outside the buffer.
  if (buffer == nullptr || len < room + 9) return {};
  Bytes out(buffer + room, buffer + len);
  // The caller owns the built buffer. It is released only after the bytes have been copied out.
  ptl_free_cmd_buffer(buffer);
  return out;
}

// Starts from an all-zero command, so whatever is not set, the tail bytes among them, stays zero.
// tail_len is stored as given, which lets a test announce more than the protocol allows.
HANDSHAKE_CMD handshake(const char *ip, uint32 tail_len) {
  HANDSHAKE_CMD cmd = {};
  cmd._pipe_id = 0x80000001u;
  std::memcpy(cmd._gcid, kGcid, 20);
  cmd._file_size = 0x123456789ull;
  std::memcpy(cmd._peerid, kPeer, 16);
  cmd._ip_len = uint32(std::strlen(ip));
  std::memcpy(cmd._ip, ip, cmd._ip_len);
  cmd._tcp_port = 1080;
  cmd._product_id = 0x2211;
  cmd._is_public = 1;
  cmd._capability = P2P_CAPABILITY;
  cmd._tail_len = tail_len;
  return cmd;
}

// Public flag and tail length stay zero, matching the 0 at the end of the reference expressions
// for the answer.
HANDSHAKE_RESP_CMD answer(uint8 result) {
  HANDSHAKE_RESP_CMD cmd = {};
  cmd._result = result;
  std::memcpy(cmd._peerid, kPeer, 16);
  cmd._product_id = 0x2211;
  cmd._capability = P2P_CAPABILITY;
  return cmd;
}

using Builder = std::function<int32(char **, uint32 *, PTL_DEVICE *)>;

// Adapts a builder whose command needs no field from the caller. Cmd is deduced from the
// function's own signature, and every call gets a fresh zeroed command, so runs on different
// devices share nothing.
template <class Cmd>
Builder head_only(int32 (*fn)(char **, uint32 *, PTL_DEVICE *, Cmd *)) {
  return [fn](char **b, uint32 *n, PTL_DEVICE *d) {
    Cmd cmd = {};
    return fn(b, n, d, &cmd);
  };
}

TEST(P2pCommandBuilders, EveryBuilderMatchesTheStructReferenceOnBothDeviceKinds) {
  const std::string hs = "handshake(0x80000001, b'" + std::string(kGcid) + "', 0x123456789, '" + kPeer + "', ";
  // Each row states the same command twice, as a Python expression and as a call of the builder.
  // Both have to be changed together.
  struct Row {
    const char *name;
    std::string expr;
    Builder fn;
  };
  std::vector<Row> rows = {
      {"handshake loopback", hs + "'127.0.0.1', 1080, 0x2211, 1)",
       [](char **b, uint32 *n, PTL_DEVICE *d) {
         HANDSHAKE_CMD c = handshake("127.0.0.1", 0);
         return build_handshake_cmd(b, n, d, &c);
       }},
      {"handshake 15 characters", hs + "'192.168.100.200', 1080, 0x2211, 1)",
       [](char **b, uint32 *n, PTL_DEVICE *d) {
         HANDSHAKE_CMD c = handshake("192.168.100.200", 0);
         return build_handshake_cmd(b, n, d, &c);
       }},
      {"answer 0", std::string("handshake_resp(0, '") + kPeer + "', 0x2211, 0)",
       [](char **b, uint32 *n, PTL_DEVICE *d) {
         HANDSHAKE_RESP_CMD c = answer(0);
         return build_handshake_resp_cmd(b, n, d, &c);
       }},
      {"answer 105", std::string("handshake_resp(105, '") + kPeer + "', 0x2211, 0)",
       [](char **b, uint32 *n, PTL_DEVICE *d) {
         HANDSHAKE_RESP_CMD c = answer(105);
         return build_handshake_resp_cmd(b, n, d, &c);
       }},
      {"interested", "interested()", head_only(build_interested_cmd)},
      {"interested answer", "interested_resp()", head_only(build_interested_resp_cmd)},
      {"keepalive", "bare(105)", head_only(build_keepalive_cmd)},
      {"request past 4 GiB", "request(0x100004000, 16384)",
       [](char **b, uint32 *n, PTL_DEVICE *d) {
         // The empty braces leave the head at zero. A position of 0x100004000 needs more than 32
         // bits; if it were cut to 32, it would come out as 0x4000 and differ from the reference.
         REQUEST_CMD c = {{}, 0x100004000ull, 16384};
         return build_request_cmd(b, n, d, &c);
       }},
      {"cancel", "bare(108)", head_only(build_cancel_cmd)},
      {"cancel answer", "bare(109)", head_only(build_cancel_resp_cmd)},
      {"fin answer", "bare(116)", head_only(build_fin_resp_cmd)},
  };
  std::vector<std::string> exprs;
  for (const auto &r : rows) exprs.push_back(r.expr);
  // All expressions go over in one call, so expected[i] belongs to rows[i].
  const auto expected = reference(exprs);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // The reference bytes are the same for all three kinds. Only the free room in front differs,
    // and build_on strips it.
    for (int32 type : {int32(PTL_DEVICE_TCP), int32(PTL_DEVICE_UDT), int32(PTL_DEVICE_NONE)}) {
      EXPECT_EQ(expected[i], build_on(type, rows[i].fn)) << rows[i].name << " on device kind " << type;
    }
  }
}

TEST(P2pCommandBuilders, TailIsCutTo255AndLongAddressIsRefused) {
  // Asks for a tail of 400 bytes, 145 more than the 255 the length is cut to.
  HANDSHAKE_CMD cmd = handshake("10.0.0.1", 400);
  const Bytes bytes = build_on(PTL_DEVICE_TCP, [&](char **b, uint32 *n, PTL_DEVICE *d) {
    return build_handshake_cmd(b, n, d, &cmd);
  });
  EXPECT_EQ(8u + 117u + 8u + 255u, bytes.size());
  // The builder writes the cut length back into the caller's command, so the command changes
  // through the call.
  EXPECT_EQ(255u, cmd._tail_len);

  HANDSHAKE_CMD too_long = handshake("10.0.0.1", 0);
  // Set after handshake() has stored the true length of 8. The text is still short, so it is the
  // length field alone that gets the command refused.
  too_long._ip_len = 24;
  PTL_DEVICE device = {PTL_DEVICE_TCP, nullptr, nullptr, nullptr, 0};
  char *buffer = nullptr;
  uint32 len = 0;
  EXPECT_NE(0, build_handshake_cmd(&buffer, &len, &device, &too_long));
  // A refused build hands out no buffer, so there is nothing to free.
  EXPECT_EQ(nullptr, buffer);
}

// ---- extractors ----

struct Extracted {
  int32 ret;
  std::string text;
};

// These lie on both sides of the versions where fields appear: 52, 58, 60 and 61. A new threshold
// needs the version just below it here too.
const uint32 kVersions[] = {51, 52, 55, 58, 59, 60, 61, 62};

TEST(P2pCommandExtractors, HandshakeReadsTheFieldsOfEachVersion) {
  std::vector<std::string> exprs;
  for (uint32 v : kVersions) {
    exprs.push_back("handshake(0x80000002, b'" + std::string(kGcid) + "', 0x100000000, '" + kPeer +
                    "', '192.168.1.2', 3076, 77, 1, 0x45, b'tailbytes', version=" + std::to_string(v) + ")");
  }
  const auto bytes = reference(exprs);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32 v = kVersions[i];
    SCOPED_TRACE(v);
    // Left uninitialised on purpose of the check: fields that an old version does not carry must
    // be given their defaults by the extractor, or the comparisons below read leftovers.
    HANDSHAKE_CMD cmd;
    ASSERT_EQ(0, extract_handshake_cmd(reinterpret_cast<const char *>(bytes[i].data()), uint32(bytes[i].size()), v,
                                       &cmd));
    EXPECT_EQ(0x80000002u, cmd._pipe_id);
    EXPECT_EQ(0, std::memcmp(cmd._gcid, kGcid, 20));
    EXPECT_EQ(0x100000000ull, cmd._file_size);
    // Comparing as a C string also requires the extractor to terminate the 16 characters it
    // copied.
    EXPECT_STREQ(kPeer, cmd._peerid);
    EXPECT_STREQ("192.168.1.2", cmd._ip);
    EXPECT_EQ(3076u, cmd._tcp_port);
    EXPECT_EQ(77u, cmd._product_id);
    // Fields are added step by step. Version 51 has none of the last three, 52 adds the public
    // flag, 58 the capability and 61 the tail; version 60 therefore still gives an empty tail.
    EXPECT_EQ(v >= 52 ? 1 : 0, cmd._is_public);
    EXPECT_EQ(v >= 58 ? 0x45u : 0u, cmd._capability);
    EXPECT_EQ(v >= 61 ? std::string("tailbytes") : std::string(), std::string(cmd._tail, cmd._tail_len));
  }
}

TEST(P2pCommandExtractors, AnswerReadsTheFieldsOfEachVersion) {
  std::vector<std::string> exprs;
  for (uint32 v : kVersions) {
    exprs.push_back(std::string("handshake_resp(0, '") + kPeer + "', 78, 1, 0x41, b'xy', version=" +
                    std::to_string(v) + ")");
  }
  const auto bytes = reference(exprs);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32 v = kVersions[i];
    SCOPED_TRACE(v);
    HANDSHAKE_RESP_CMD cmd;
    ASSERT_EQ(0, extract_handshake_resp_cmd(reinterpret_cast<const char *>(bytes[i].data()),
                                            uint32(bytes[i].size()), v, &cmd));
    EXPECT_STREQ(kPeer, cmd._peerid);
    EXPECT_EQ(78u, cmd._product_id);
    EXPECT_EQ(v >= 52 ? 1 : 0, cmd._is_public);
    EXPECT_EQ(v >= 58 ? 0x41u : 0u, cmd._capability);
    // The answer carries its tail from version 60, one version earlier than the handshake. The row
    // for 60 is the one that tells the two rules apart.
    EXPECT_EQ(v >= 60 ? std::string("xy") : std::string(), std::string(cmd._tail, cmd._tail_len));
  }
}

TEST(P2pCommandExtractors, MalformedAndTruncatedCommandsGive11276) {
  // Shared start of the handshake expressions. The ones with a short gcid or peer id cannot use
  // it, as they change what it contains.
  const std::string pre = "handshake(1, b'" + std::string(kGcid) + "', 9, '" + kPeer + "', ";
  const auto bytes = reference({
      pre + "'1.2.3.4', 1, 2, 0, tail=b'abc')",                                                   // whole
      "handshake(1, b'" + std::string(kGcid) + "'[:19], 9, '" + kPeer + "', '1.2.3.4', 1, 2, 0, gcid_len=19)",
      "handshake(1, b'" + std::string(kGcid) + "', 9, '" + std::string(kPeer).substr(0, 15) +
          "', '1.2.3.4', 1, 2, 0, peerid_len=15)",
      pre + "'123456789012345678901234', 1, 2, 0)",  // address of 24
      std::string("handshake_resp(0, '") + kPeer + "', 1, 0, tail=b'abcd')",
      std::string("handshake_resp(0, '") + kPeer + "'[:15], 1, 0, peerid_len=15)",
  });
  auto data = [&](size_t i) { return reinterpret_cast<const char *>(bytes[i].data()); };
  HANDSHAKE_CMD hs;
  HANDSHAKE_RESP_CMD an;
  // These are whole commands with a consistent total length. Each is refused for one inner length:
  // a gcid of 19, a peer id of 15 or an address of 24.
  for (size_t i : {size_t(1), size_t(2), size_t(3)}) {
    EXPECT_EQ(11276, extract_handshake_cmd(data(i), uint32(bytes[i].size()), 62, &hs)) << i;
  }
  EXPECT_EQ(11276, extract_handshake_resp_cmd(data(5), uint32(bytes[5].size()), 62, &an));
  // Every cut of a whole command, and a length field one off either way.
  for (size_t i : {size_t(0), size_t(4)}) {
    // Starts at 0, so the extractor also has to refuse an empty input, whose pointer may be null.
    for (uint32 cut = 0; cut < bytes[i].size(); ++cut) {
      // Copies just the kept bytes, so that the rest of the command does not lie behind the cut,
      // where an overlong read would find it and seem to work.
      Bytes part(bytes[i].begin(), bytes[i].begin() + cut);
      const char *p = reinterpret_cast<const char *>(part.data());
      const int32 ret = i == 0 ? extract_handshake_cmd(p, cut, 62, &hs) : extract_handshake_resp_cmd(p, cut, 62, &an);
      EXPECT_EQ(11276, ret) << i << " cut at " << cut;
    }
    for (int delta : {-1, 1}) {
      // A fresh copy for each delta, so the two changes do not add up.
      Bytes wrong = bytes[i];
      uint32 field = 0;
      std::memcpy(&field, wrong.data() + 4, 4);
      // For -1 the cast gives 0xFFFFFFFF, and the unsigned sum wraps round to one less than
      // before.
      field += uint32(delta);
      std::memcpy(wrong.data() + 4, &field, 4);
      const char *p = reinterpret_cast<const char *>(wrong.data());
      const uint32 n = uint32(wrong.size());
      EXPECT_EQ(11276, i == 0 ? extract_handshake_cmd(p, n, 62, &hs) : extract_handshake_resp_cmd(p, n, 62, &an));
    }
  }
}

TEST(P2pCommandExtractors, RefusedAnswerReadsNothingMore) {
  // Both commands stop after the result. A nonzero result such as 106 is complete like that; a 0
  // is not.
  const auto bytes = reference({"refused(106)", "refused(0)"});
  HANDSHAKE_RESP_CMD cmd;
  EXPECT_EQ(0, extract_handshake_resp_cmd(reinterpret_cast<const char *>(bytes[0].data()), uint32(bytes[0].size()),
                                          62, &cmd));
  EXPECT_EQ(106, cmd._result);
  // A result of 0 promises the rest of the answer.
  EXPECT_EQ(11276, extract_handshake_resp_cmd(reinterpret_cast<const char *>(bytes[1].data()),
                                              uint32(bytes[1].size()), 62, &cmd));
}

TEST(P2pCommandExtractors, InterestedAnswerRanges) {
  struct Case {
    const char *name;
    // The low four bits of size give the byte count of the start, the high four that of the
    // length. 0x21 is a one-byte start and a two-byte length; 0x35 is a five-byte start, which 1
    // << 32 needs, and a three-byte length, which 65536 needs.
    std::string entries;  // python list of (size, start, length)
    uint32 count_delta;   // entries announced beyond those present
    int32 ret;
    std::vector<std::pair<uint64, uint64>> ranges;
  };
  const std::vector<Case> cases = {
      {"0x21: one-byte start, two-byte length", "[(0x21, 0x7f, 0x1234)]", 0, 0, {{0x7f, 0x1234}}},
      {"0x00: both zero", "[(0x00, 0, 0)]", 0, 0, {{0, 0}}},
      {"0x88: full 64-bit values", "[(0x88, 0xFFEEDDCCBBAA9988, 0x0102030405060708)]", 0, 0,
       {{0xFFEEDDCCBBAA9988ull, 0x0102030405060708ull}}},
      {"two entries", "[(0x44, 16384, 32768), (0x35, 1 << 32, 65536)]", 0, 0,
       {{16384, 32768}, {1ull << 32, 65536}}},
      {"no entries", "[]", 0, 0, {}},
      {"entry past the end", "[(0x11, 1, 2)]", 1, 11276, {}},
  };
  std::vector<std::string> exprs;
  for (const auto &c : cases) exprs.push_back("interested_resp(" + c.entries + ")");
  auto bytes = reference(exprs);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Bytes b = bytes[i];
    // Byte 10, after the 9-byte head and one more byte, is the low byte of the entry count. In the
    // last case it goes from 1 to 2 with a single entry present, and the command is refused as a
    // whole.
    b[9 + 1] = uint8(b[9 + 1] + cases[i].count_delta);
    INTERESTED_RESP_CMD cmd;
    ASSERT_EQ(cases[i].ret, extract_interested_resp_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()),
                                                        62, &cmd));
    // A refused command has no entries to walk.
    if (cases[i].ret != 0) continue;
    ASSERT_EQ(cases[i].ranges.size(), cmd._entry_count);
    const char *cur = cmd._entries;
    uint32 remain = cmd._entries_len;
    for (const auto &r : cases[i].ranges) {
      uint64 pos = 0;
      uint64 len = 0;
      // Each call moves cur and remain past the entry it read, so the loop has to take the entries
      // in order.
      ASSERT_EQ(0, p2p_next_range_entry(&cur, &remain, &pos, &len));
      EXPECT_EQ(r.first, pos);
      EXPECT_EQ(r.second, len);
    }
  }
}

TEST(P2pCommandExtractors, RangeSizeAboveEightIsMalformed) {
  // 0x09 asks for a nine-byte start; 0x90 for a nine-byte length.
  for (uint8 size : {uint8(0x09), uint8(0x90), uint8(0xFF)}) {
    // One size byte plus room for the largest sizes four bits can state, 15 and 15. Bytes never
    // run out, so a refusal can only come from the limit of eight.
    Bytes entry(1 + 15 + 15, 0x01);
    entry[0] = size;
    const char *cur = reinterpret_cast<const char *>(entry.data());
    uint32 remain = uint32(entry.size());
    uint64 pos = 0;
    uint64 len = 0;
    EXPECT_EQ(11276, p2p_next_range_entry(&cur, &remain, &pos, &len)) << int(size);
    // A refused entry leaves the cursor where it was.
    EXPECT_EQ(reinterpret_cast<const char *>(entry.data()), cur);
  }
  const auto bytes = reference({"interested_resp([(0x11, 1, 2)])"});
  Bytes b = bytes[0];
  // Byte 14 is the size byte of the first entry, 0x11 before. The extractor has to check the
  // entries itself, not leave that to the later walk.
  b[14] = 0x09;
  INTERESTED_RESP_CMD cmd;
  EXPECT_EQ(11276, extract_interested_resp_cmd(reinterpret_cast<const char *>(b.data()), uint32(b.size()), 62, &cmd));
}

TEST(P2pCommandExtractors, DataAnswerByVersion) {
  const auto bytes = reference({"request_resp(32768, b'd' * 100, version=53)",
                                "request_resp(32768, b'd' * 100, version=54)",
                                "request_resp(0x100000000, b'd' * 100, version=58)",
                                "request_resp(0, b'', version=62, result=3)"});
  struct Case {
    uint32 version;
    uint64 pos;
  };
  // The position is read from version 54 on. The bytes for version 53 were also made with 32768,
  // yet 0 is expected there.
  const Case cases[] = {{53, 0}, {54, 32768}, {58, 0x100000000ull}};
  // Covers the first three commands only; the fourth carries a nonzero result and is checked after
  // the loop.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].version);
    REQUEST_RESP_CMD cmd;
    ASSERT_EQ(0, extract_request_resp_cmd(reinterpret_cast<const char *>(bytes[i].data()), uint32(bytes[i].size()),
                                          cases[i].version, &cmd));
    EXPECT_EQ(100u, cmd._data_len);
    EXPECT_EQ(cases[i].pos, cmd._data_pos);
    // Only the fixed part is needed: 10 bytes, 22 from version 54.
    const uint32 fixed = cases[i].version >= 54 ? 22 : 10;
    // The command still announces 100 data bytes that are not in the input, and it is accepted:
    // the data itself may arrive separately.
    EXPECT_EQ(0, extract_request_resp_cmd(reinterpret_cast<const char *>(bytes[i].data()), fixed, cases[i].version,
                                          &cmd));
    EXPECT_EQ(11276, extract_request_resp_cmd(reinterpret_cast<const char *>(bytes[i].data()), fixed - 1,
                                              cases[i].version, &cmd));
  }
  REQUEST_RESP_CMD cmd;
  // A nonzero result has its own number, 11270, so a peer's refusal can be told from malformed
  // bytes, which give 11276.
  EXPECT_EQ(11270, extract_request_resp_cmd(reinterpret_cast<const char *>(bytes[3].data()), uint32(bytes[3].size()),
                                            62, &cmd));
}

TEST(P2pCommandExtractors, HeadAndCancelAnswer) {
  const auto bytes = reference({"bare(109, version=51)", "bare(108)"});
  P2P_HEAD_CMD cmd;
  EXPECT_EQ(0, extract_cancel_resp_cmd(reinterpret_cast<const char *>(bytes[0].data()), 9, 51, &cmd));
  // The version in the head comes from the bytes.
  EXPECT_EQ(51u, cmd._head._version);
  // A whole command of type 108, refused because this extractor takes only 109.
  EXPECT_EQ(11276, extract_cancel_resp_cmd(reinterpret_cast<const char *>(bytes[1].data()), 9, 62, &cmd));
  EXPECT_EQ(11276, extract_cancel_resp_cmd(reinterpret_cast<const char *>(bytes[0].data()), 8, 51, &cmd));
  P2P_CMD_HEAD head;
  EXPECT_EQ(11276, p2p_extract_cmd_head(reinterpret_cast<const char *>(bytes[0].data()), 8, &head));
  ASSERT_EQ(0, p2p_extract_cmd_head(reinterpret_cast<const char *>(bytes[1].data()), 9, &head));
  EXPECT_EQ(108, head._cmd_type);
  // The length field counts what follows the first 8 bytes, so a bare command of 9 bytes holds 1.
  EXPECT_EQ(1u, head._cmd_len);
}

TEST(P2pCommandExtractors, ExtremeVersionsAndLengthsStayInsideTheBytes) {
  const auto bytes = reference({std::string("handshake_resp(0, '") + kPeer + "', 1, 0)"});
  HANDSHAKE_RESP_CMD cmd;
  for (uint32 v : {0u, 0xFFFFFFFFu}) {
    // Version 0 reads fewer fields than the bytes hold; that is allowed, the length field matches.
    EXPECT_EQ(0, extract_handshake_resp_cmd(reinterpret_cast<const char *>(bytes[0].data()),
                                            uint32(bytes[0].size()), v, &cmd));
  }
  Bytes huge = bytes[0];
  // Adding the 8 uncounted bytes to this length wraps to 0 in 32 bits. A check that compares such
  // a sum with the input size could let it through, so the length has to be judged without that
  // overflow.
  const uint32 field = 0xFFFFFFF8u;
  std::memcpy(huge.data() + 4, &field, 4);
  EXPECT_EQ(11276, extract_handshake_resp_cmd(reinterpret_cast<const char *>(huge.data()), uint32(huge.size()), 62,
                                              &cmd));
}

}  // namespace
