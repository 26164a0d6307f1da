// Content ids, hexadecimal and address texts, the 64-bit name key and the WAP prompt test.
#include "platform/text/sd_utility.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/python_ref.h"

namespace {

// first is compared only if bytes_written is above 0, and last only if all 20 bytes were written.
struct CidCase {
  std::string text;
  int32 rc;
  int32 bytes_written;  // leading bytes of the output that hold decoded values
  uint8 first, last;
};

TEST(Cid, StringToCid) {
  const std::string zeros(40, '0');
  std::string g10 = "0123456789abcdefABCDEF0123456789abcdefAB";
  // Digit 10 is the high half of byte 5 and digit 11 its low half. A bad digit in either place
  // must leave byte 5 unwritten, with bytes 0 to 4 already decoded.
  g10[10] = 'g';
  std::string g11 = g10;
  g11[10] = '8';
  g11[11] = 'g';
  // The return code has three values: 0 for a decoded id, 1 for one that decodes to all zeros, and
  // -1 for null, short or non-hexadecimal input.
  const CidCase cases[] = {
      {zeros, 1, 20, 0, 0},
      {zeros.substr(0, 39), -1, 0, 0, 0},
      {"0123456789abcdefABCDEF0123456789abcdefAB", 0, 20, 0x01, 0xAB},
      {"0123456789abcdefABCDEF0123456789abcdefABzz", 0, 20, 0x01, 0xAB},  // past the 40th ignored
      {g10, -1, 5, 0x01, 0},
      {g11, -1, 5, 0x01, 0},
      {"", -1, 0, 0, 0},
  };
  for (const CidCase &c : cases) {
    SCOPED_TRACE(c.text);
    uint8 cid[20];
    // The filler shows which bytes the call left alone; the loop below checks everything from
    // bytes_written on.
    std::memset(cid, 0xEE, sizeof(cid));
    EXPECT_EQ(c.rc, sd_string_to_cid(c.text.c_str(), cid));
    for (int32 i = c.bytes_written; i < 20; ++i) EXPECT_EQ(0xEE, cid[i]) << i;
    if (c.bytes_written > 0) {
      EXPECT_EQ(c.first, cid[0]);
    }
    if (c.bytes_written == 20) {
      EXPECT_EQ(c.last, cid[19]);
    }
  }
  uint8 cid[20];
  EXPECT_EQ(-1, sd_string_to_cid(nullptr, cid));
  EXPECT_EQ(-1, sd_string_to_cid(zeros.c_str(), nullptr));
}

TEST(Cid, EqualValidAndDataCmp) {
  uint8 a[20] = {}, b[20] = {};
  // An id of all zeros counts as not valid, and a single non-zero byte, even the last, makes it
  // valid.
  EXPECT_EQ(0, sd_is_cid_valid(a));
  EXPECT_EQ(0, sd_is_cid_valid(nullptr));
  EXPECT_EQ(1, sd_is_cid_equal(a, b));
  b[19] = 1;
  EXPECT_EQ(1, sd_is_cid_valid(b));
  EXPECT_EQ(0, sd_is_cid_equal(a, b));
  EXPECT_EQ(0, sd_is_cid_equal(a, nullptr));
  // The arrays differ only in byte 19: a length of 19 stops just before it, and 20 includes it.
  EXPECT_EQ(1, sd_data_cmp(a, b, 19));
  EXPECT_EQ(0, sd_data_cmp(a, b, 20));
  EXPECT_EQ(1, sd_data_cmp(nullptr, nullptr, 0));
  // A negative length compares nothing and so counts as equal, like 0.
  EXPECT_EQ(1, sd_data_cmp(a, b, -4));
}

// The task manager's tree store keys records on disk with this value: bit-exact with an
// independent reference, bytes from 0x80 up included, and lengths past 16 bits.
TEST(NameKey, MatchesPythonReference) {
  // The reference packs a 32-bit shift-and-fold hash into the top half, a 16-bit CRC below it and
  // the low 16 bits of the length at the bottom. Python integers do not wrap, hence the masks.
  const char *script = R"(
import sys
for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    h = 0xFFFFFFFF
    for b in data:
        h = ((h << 4) + b) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
            h &= ~g & 0xFFFFFFFF
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    crc ^= 0xFFFF
    print((h << 32) | (crc << 16) | (len(data) & 0xFFFF))
)";
  // The fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 rng(17);
  std::vector<std::vector<uint8>> samples;
  for (int i = 0; i < 300; ++i) {
    // The first sample is longer than 16 bits can count: 70001 is stored as 70001 - 65536 = 4465.
    // The others have 1 to 200 bytes.
    std::vector<uint8> s(i == 0 ? 70001 : 1 + rng() % 200);
    // Every third sample holds only bytes from 0x80 up, which would change the sum if they were
    // read as signed characters.
    for (auto &b : s) b = uint8(i % 3 == 0 ? 0x80 + rng() % 128 : rng());
    samples.push_back(s);
  }
  std::string output;
  ASSERT_TRUE(lumeo_test::run_python(script, lumeo_test::hex_lines(samples), &output));
  std::istringstream lines(output);
  for (const auto &s : samples) {
    uint64 want = 0;
    lines >> want;
    ASSERT_EQ(want, sd_generate_hash_from_size_crc_hashvalue(s.data(), int32(s.size())))
        << "length " << s.size();
  }
  EXPECT_EQ(0u, sd_generate_hash_from_size_crc_hashvalue(nullptr, 4));
  EXPECT_EQ(0u, sd_generate_hash_from_size_crc_hashvalue("abc", 0));
}

struct HexStrCase {
  std::string text;
  int32 len;
  uint32 value;
};

TEST(Hex, HexstrToInt) {
  // The 0x prefix does not count towards the limit of eight digits; more digits than that give 0.
  // A bad digit counts as zero but keeps its place, so "1G" is 0x10. With len 2, "0x1A" is only a
  // prefix and gives 0.
  const HexStrCase cases[] = {
      {"0x1A", 4, 26},         {"0X1a", 4, 26},          {"1A", 2, 26},
      {"123456789", 9, 0},     {"12345678", 8, 0x12345678}, {"0xFFFFFFFF", 10, 0xFFFFFFFF},
      {"0xFF00AA11", 10, 0xFF00AA11}, {"FFFFFFFFFF", 10, 0}, {"0x123456789", 11, 0},
      {"0x", 2, 0},            {"1G", 2, 0x10},          {"0x1A", 2, 0},
      {"1A", 6, 26},  // shorter text than len: nothing past its NUL is read
  };
  for (const HexStrCase &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, sd_hexstr_2_int(c.text.c_str(), c.len));
  }
  EXPECT_EQ(0u, sd_hexstr_2_int(nullptr, 2));
  EXPECT_EQ(15, sd_hex_2_int('f'));
  EXPECT_EQ(15, sd_hex_2_int('F'));
  EXPECT_EQ(0, sd_hex_2_int('g'));
  // A value beyond the range of a byte is no digit either and gives 0.
  EXPECT_EQ(0, sd_hex_2_int(0x1F6));
}

TEST(Hex, Char2hexAndStr2hexStayInTheirBuffers) {
  char small[3] = {'x', 'x', 'x'};
  // Two digits and the NUL need three bytes; with less room the call fails before it writes
  // anything.
  EXPECT_EQ(-1, char2hex(0xAB, small, 2));
  EXPECT_EQ('x', small[0]);
  EXPECT_EQ(0, char2hex(0x0A, small, 3));
  EXPECT_STREQ("0A", small);

  const uint8 data[] = {0x01, 0xAB, 0xFF};
  // Only whole pairs of digits are written, and no NUL: size 5 gives "01AB" and leaves the fifth
  // byte as it was. Cutting the output short still returns 0.
  for (int32 size : {6, 5, 4, 3, 1, 0}) {
    SCOPED_TRACE(size);
    // An exact-size heap block: a digit past it is a heap overflow under ASan.
    auto out = std::make_unique<char[]>(size_t(size) + (size == 0 ? 1 : 0));
    std::memset(out.get(), '.', size_t(size));
    EXPECT_EQ(0, str2hex(data, 3, out.get(), size));
    const std::string want = std::string("01ABFF").substr(0, size_t(size / 2 * 2));
    EXPECT_EQ(want, std::string(out.get(), want.size()));
    if (size % 2) {
      EXPECT_EQ('.', out[size_t(size - 1)]);
    }
  }
}

TEST(Address, InetAtonAgreesWithPython) {
  // Besides dotted quads the list covers short forms, hexadecimal and octal parts, single numbers,
  // trailing text and malformed input.
  const std::vector<std::string> texts = {
      "1.2.3.4", "127.0.0.1", "0.0.0.0", "192.168.1.20", "127.1", "10.1.2", "0x7f.0.0.1", "010.1.1.1",
      "4294967294", "1", "1.2.3.4 trailing", "255.255.255.254", "1.2.3.256", "a.b.c.d", "1..2.3",
      "", " 1.2.3.4", "1.2.3.4.5", "0x100000000", "-1"};
  const char *script = R"(
import socket, sys
for line in sys.stdin:
    try:
        print(socket.inet_aton(line.rstrip('\n')).hex())
    except OSError:
        print('ERR')
)";
  std::string input;
  // One text per line, the empty one included, so that the answers stay in step with the texts
  // when they are read back.
  for (const auto &t : texts) input += t + "\n";
  std::string output;
  ASSERT_TRUE(lumeo_test::run_python(script, input, &output));
  std::istringstream lines(output);
  for (const auto &t : texts) {
    SCOPED_TRACE(t);
    std::string want;
    std::getline(lines, want);
    // A recognisable start value shows that a rejected text leaves the output untouched.
    uint32 addr = 0x5A5A5A5A;
    const int32 rc = sd_inet_aton(t.c_str(), &addr);
    if (want == "ERR") {
      EXPECT_EQ(INVALID_IP_TEXT, rc);
      EXPECT_EQ(0x5A5A5A5Au, addr);
      continue;
    }
    ASSERT_EQ(SUCCESS, rc);
    char hex[9];
    // The address is in network order in memory, so its bytes are printed as they lie, which
    // matches Python's output on any host.
    const uint8 *b = reinterpret_cast<const uint8 *>(&addr);
    snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    EXPECT_EQ(want, hex);
    EXPECT_EQ(addr, sd_inet_addr(t.c_str()));
  }
  uint32 addr = 7;
  // Tested apart from the list because the result differs from inet_aton, which accepts this text.
  // For sd_inet_addr the value 0xFFFFFFFF is the address itself and also the usual error value.
  EXPECT_EQ(INVALID_IP_TEXT, sd_inet_aton("255.255.255.255", &addr));
  EXPECT_EQ(0xFFFFFFFFu, sd_inet_addr("255.255.255.255"));
  EXPECT_EQ(INVALID_IP_TEXT, sd_inet_aton(nullptr, &addr));
  EXPECT_EQ(7u, addr);
}

TEST(Address, NtoaByteOrderAndRandom) {
  const uint32 addr = inet_addr("192.168.1.20");
  char buf[16];
  EXPECT_EQ(0, sd_inet_ntoa(addr, buf, sizeof(buf)));
  EXPECT_STREQ("192.168.1.20", buf);
  char small[8];
  // Eight bytes hold seven characters and the NUL, so the text is cut to "192.168" and the call
  // still returns 0.
  EXPECT_EQ(0, sd_inet_ntoa(addr, small, sizeof(small)));
  EXPECT_STREQ("192.168", small);

  // The swapped result holds on a little-endian host.
  EXPECT_EQ(0x3412, sd_htons(0x1234));
  EXPECT_EQ(0x3412, sd_ntohs(0x1234));

  sd_srand(42);
  // Both values are drawn before srand restarts the C library's sequence, which they must match
  // number for number.
  const int32 a = sd_rand(), b = sd_rand();
  srand(42);
  EXPECT_EQ(rand(), a);
  EXPECT_EQ(rand(), b);
}

// Another header follows the content type, so its value ends in a CRLF as the recogniser requires.
std::string reply(const std::string &type) {
  return "HTTP/1.1 200 OK\r\nServer: gw\r\nContent-Type: " + type + "\r\nContent-Length: 0\r\n\r\n";
}

struct WapCase {
  std::string text;
  // Cutting 58 bytes removes the 23 after the type, the 16 of the type, the 14 of "Content-Type: "
  // and 5 before that, so the header is in memory but outside len.
  int32 len_cut;  // how many bytes to leave out of len
  int32 want;
};

TEST(WapPrompt, Recognised) {
  // Only the part "vnd.wap." has to match, and within the first 63 characters of the value: 54
  // spaces plus 8 characters make 62 and pass, while 60 plus 16 make 76 and fail. The status must
  // be 200 as well.
  const WapCase cases[] = {
      {reply("text/vnd.wap.wml"), 0, 1},
      {reply("text/html"), 0, 0},
      {"HTTP/1.1 302 Found\r\nContent-Type: text/vnd.wap.wml\r\n\r\n", 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml", 0, 0},   // no line end
      {reply("text/vnd.wap.wml"), 58, 0},                              // len ends before the CRLF
      {reply(std::string(60, ' ') + "text/vnd.wap.wml"), 0, 0},        // beyond 63 characters
      {reply(std::string(54, ' ') + "vnd.wap."), 0, 1},
  };
  for (const WapCase &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, is_cmwap_prompt_page(c.text.c_str(), unsigned(c.text.size() - c.len_cut)));
  }
  EXPECT_EQ(0, is_cmwap_prompt_page(nullptr, 10));
}

// The hub clients pass a full 1024-byte receive buffer with no NUL: nothing past it is read.
TEST(WapPrompt, FullUnterminatedBufferReadNoFurther) {
  const size_t size = 1024;
  for (const std::string &type : {std::string("text/vnd.wap.wml"), std::string("text/html")}) {
    std::string text = reply(type);
    // The padding follows a complete reply, so the content type is still found although the buffer
    // holds no NUL.
    text.resize(size, 'x');
    auto buf = std::make_unique<char[]>(size);
    std::memcpy(buf.get(), text.data(), size);
    EXPECT_EQ(type == "text/html" ? 0 : 1, is_cmwap_prompt_page(buf.get(), size));
  }
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml";
  std::string text = std::string(size - head.size(), 'x');
  // The sizes add up to the full buffer: 17 bytes of status line, 977 of padding and 30 of content
  // type make 1024. The type ends on the last byte, so the search for its line end must stop there
  // and report no match.
  text = std::string("HTTP/1.1 200 OK\r\n") + std::string(size - head.size(), 'x') +
         "Content-Type: text/vnd.wap.wml";
  ASSERT_EQ(size, text.size());
  auto buf = std::make_unique<char[]>(size);
  std::memcpy(buf.get(), text.data(), size);
  EXPECT_EQ(0, is_cmwap_prompt_page(buf.get(), size));
}

}  // namespace
