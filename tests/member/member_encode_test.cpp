// Password digests against python's hashlib and the RSA block against GMP and a real key made by
// python; the key comes from settings text, so its checks are a table.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "member/gmp_ref.h"
#include "member/member_encode.h"
#include "platform/loop/sd_time.h"
#include "platform/text/sd_utility.h"
#include "support/python_ref.h"
#include "support/virtual_clock.h"

using member_test::Mpz;

namespace {

// Checks the digest, the encrypted block and the key setter by working each result out a second
// way and comparing the text. The block tests take a digest, encrypt it and then draw the padding
// again, which works because the padding depends only on the clock's second. The RSA key is shared
// by the whole process, so the teardown passes null texts, which bring the defaults back.
class MemberEncode : public ::testing::Test {
 protected:
  void TearDown() override { member_rsa_set_key(nullptr, nullptr); }
  // padding_digits() repeats the block's draws only while the second stays the same; in real time
  // a second could pass between the two calls.
  lumeo_test::VirtualClock clock_;
};

std::string digest(const std::string &text) {
  char out[MEMBER_MD5_TEXT_SIZE];
  // The fill makes a missing terminator show: position 32 must have been written, and strnlen()
  // stays inside the buffer if it was not.
  memset(out, 'x', sizeof(out));
  EXPECT_EQ(0, member_double_md5(out, text.data(), int32(text.size())));
  EXPECT_EQ('\0', out[32]);
  return std::string(out, strnlen(out, sizeof(out)));
}

std::string rsa_block(const std::string &h) {
  char out[MEMBER_RSA_TEXT_SIZE];
  memset(out, 'x', sizeof(out));
  EXPECT_EQ(0, member_rsa(out, h.c_str()));
  EXPECT_EQ('\0', out[64]);
  return std::string(out, strnlen(out, sizeof(out)));
}

// The sixteen padding digits the block draws at the clock's current second.
std::string padding_digits() {
  uint32 now = 0;
  sd_time(&now);
  // Seeds as the block does. The order of draws matters: the first eight digits belong to the
  // first half and the last eight to the second.
  sd_srand(now);
  std::string pad;
  for (int i = 0; i < 16; ++i) pad += "0123456789ABCDEF"[sd_rand() % 16];
  return pad;
}

// One half as GMP encrypts it, in upper case, filled with '0' after its digits to 32.
std::string gmp_half(const std::string &message, const char *n_hex, const char *e_hex) {
  Mpz m(message.c_str()), n(n_hex), e(e_hex), c;
  mpz_powm(c.get(), m.get(), e.get(), n.get());
  // GMP asks for two bytes beyond the digits, for a sign and the terminator; base -16 gives
  // capital letters.
  std::string text(mpz_sizeinbase(c.get(), 16) + 2, '\0');
  mpz_get_str(text.data(), -16, c.get());
  text.resize(strlen(text.c_str()));
  // Filling goes on the right, so a result of ABC becomes ABC and 29 zeros, which is no longer the
  // same number.
  text.resize(32, '0');
  return text;
}

TEST_F(MemberEncode, DigestsMatchHashlib) {
  const std::vector<std::string> passwords = {
      "", "a", "password123", "密码测试", "Pässwörd€ 空格", std::string(200, 'z') + "末"};
  std::vector<std::vector<uint8_t>> lines;
  for (const std::string &p : passwords) lines.emplace_back(p.begin(), p.end());
  // Splitting on the newline and dropping only the last piece keeps the empty line that stands for
  // the empty password.
  const char *script =
      "import hashlib, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    once = hashlib.md5(bytes.fromhex(line)).hexdigest()\n"
      "    print(once, hashlib.md5(once.encode()).hexdigest())\n";
  std::string output;
  ASSERT_TRUE(lumeo_test::run_python(script, lumeo_test::hex_lines(lines), &output)) << output;
  std::istringstream in(output);
  for (const std::string &p : passwords) {
    std::string once, twice;
    ASSERT_TRUE(in >> once >> twice);
    char encoded[MEMBER_MD5_TEXT_SIZE];
    ASSERT_EQ(0, encode_password_by_md5(p.data(), int32(p.size()), encoded));
    EXPECT_EQ(once, encoded) << p;
    // member_double_md5() makes one MD5 pass over the text it gets, so the second hash comes from
    // feeding it the 32 characters of the first.
    EXPECT_EQ(twice, digest(encoded)) << p;
  }
}

TEST_F(MemberEncode, BlockIsEachHalfOfTheDigestWithClockSeededDigitsEncrypted) {
  for (uint32 second : {1u, 59u, 2000000u, 3999999u}) {
    clock_.set(second * 1000);
    const std::string h = digest(std::to_string(second));
    const std::string block = rsa_block(h);
    const std::string pad = padding_digits();
    ASSERT_EQ(64u, block.size());
    EXPECT_EQ(gmp_half(h.substr(0, 16) + pad.substr(0, 8), MEMBER_RSA_DEFAULT_MODULUS,
                       MEMBER_RSA_DEFAULT_EXPONENT),
              block.substr(0, 32));
    EXPECT_EQ(gmp_half(h.substr(16) + pad.substr(8), MEMBER_RSA_DEFAULT_MODULUS,
                       MEMBER_RSA_DEFAULT_EXPONENT),
              block.substr(32));
  }
}

// A 64-bit modulus leaves at most 16 digits in each half: the rest is '0' after them.
TEST_F(MemberEncode, ShortHalvesAreFilledWithZerosAfterTheirDigits) {
  // Sixteen digits are fewer than the message's 24, so the message is reduced by the modulus and
  // cannot be decrypted again; only the layout is compared.
  member_rsa_set_key("FFFFFFFFFFFFFFC5", "3");
  const std::string h = digest("short");
  const std::string block = rsa_block(h);
  const std::string pad = padding_digits();
  ASSERT_EQ(64u, block.size());
  const std::string first = gmp_half(h.substr(0, 16) + pad.substr(0, 8), "FFFFFFFFFFFFFFC5", "3");
  EXPECT_EQ(first, block.substr(0, 32));
  EXPECT_EQ(std::string(16, '0'), first.substr(16));
  EXPECT_EQ(gmp_half(h.substr(16) + pad.substr(8), "FFFFFFFFFFFFFFC5", "3"), block.substr(32));
}

// A 128-bit key made by python: each half, less any zeros filled after it, decrypts to its 16
// digits of h followed by 8 hexadecimal digits.
TEST_F(MemberEncode, RealKeyDecryptsToTheDigestHalves) {
  // The fixed seed gives the same key on each run. Setting the two top bits of both primes makes
  // the product at least 9 * 2^124, hence exactly 128 bits, and a phi not divisible by the prime
  // 65537 has the inverse d.
  const char *keygen =
      "import random\n"
      "rng = random.Random(10103)\n"
      "def prime():\n"
      "    while True:\n"
      "        p = rng.getrandbits(64) | (3 << 62) | 1\n"
      "        if all(pow(a, p - 1, p) == 1 for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37)):\n"
      "            return p\n"
      "while True:\n"
      "    p, q = prime(), prime()\n"
      "    phi = (p - 1) * (q - 1)\n"
      "    if p != q and phi % 65537:\n"
      "        break\n"
      "print('%X %X' % (p * q, pow(65537, -1, phi)))\n";
  std::string key;
  ASSERT_TRUE(lumeo_test::run_python(keygen, "", &key)) << key;
  std::istringstream key_in(key);
  std::string n, d;
  ASSERT_TRUE(key_in >> n >> d);
  ASSERT_EQ(32u, n.size());
  member_rsa_set_key(n.c_str(), "10001");
  // A refused modulus would fall back to the default without an error, and the decryption below
  // would then fail for no clear reason.
  ASSERT_EQ(n, member_rsa_modulus());

  std::string input = n + " " + d + "\n";
  for (uint32 second = 100; second < 116; ++second) {
    clock_.set(second * 1000);
    const std::string h = digest("pass" + std::to_string(second));
    const std::string block = rsa_block(h);
    ASSERT_EQ(64u, block.size());
    input += h.substr(0, 16) + " " + block.substr(0, 32) + "\n";
    input += h.substr(16) + " " + block.substr(32) + "\n";
  }
  // Trailing zeros may be filling or real digits, so the script tries each length: a text ending
  // in 00 is read with 32, 31 and 30 digits. A reading counts only if it decrypts to the expected
  // half and 8 more digits.
  const char *decrypt =
      "import re, sys\n"
      "lines = sys.stdin.read().split('\\n')[:-1]\n"
      "n, d = (int(x, 16) for x in lines[0].split())\n"
      "for line in lines[1:]:\n"
      "    half, text = line.split()\n"
      "    found = []\n"
      "    for k in range(len(text) - len(text.rstrip('0')) + 1):\n"
      "        c = int(text[:32 - k], 16)\n"
      "        m = '%024x' % pow(c, d, n) if c < n else ''\n"
      "        if len(m) == 24 and m[:16] == half and re.fullmatch('[0-9a-f]{8}', m[16:]):\n"
      "            found.append(k)\n"
      "    print(','.join(map(str, found)) or 'none')\n";
  std::string output;
  ASSERT_TRUE(lumeo_test::run_python(decrypt, input, &output)) << output;
  std::istringstream out(output);
  std::string found;
  int halves = 0;
  while (out >> found) {
    EXPECT_NE("none", found) << "half " << halves;
    EXPECT_EQ(std::string::npos, found.find(',')) << "half " << halves;
    ++halves;
  }
  // Sixteen seconds with two halves each; without the count, empty output would pass the loop.
  EXPECT_EQ(32, halves);
}

TEST_F(MemberEncode, KeyTextsOutsideTheirDigitsKeepTheDefaults) {
  // The two texts are judged apart: 33 modulus digits or 9 exponent digits are one too many, and a
  // zero is refused for the modulus but kept for the exponent.
  struct Case {
    const char *modulus, *exponent, *want_modulus, *want_exponent;
  } const cases[] = {
      {"ABCDEF", "3", "ABCDEF", "3"},
      {"abcdef0123456789ABCDEF0123456789", "FFFFFFFF", "abcdef0123456789ABCDEF0123456789",
       "FFFFFFFF"},
      {"", "", MEMBER_RSA_DEFAULT_MODULUS, MEMBER_RSA_DEFAULT_EXPONENT},
      {nullptr, nullptr, MEMBER_RSA_DEFAULT_MODULUS, MEMBER_RSA_DEFAULT_EXPONENT},
      {"ABCDEF0123456789ABCDEF01234567891", "100000001", MEMBER_RSA_DEFAULT_MODULUS,
       MEMBER_RSA_DEFAULT_EXPONENT},
      {"0x1234", "10001 ", MEMBER_RSA_DEFAULT_MODULUS, MEMBER_RSA_DEFAULT_EXPONENT},
      {"-1234", "g", MEMBER_RSA_DEFAULT_MODULUS, MEMBER_RSA_DEFAULT_EXPONENT},
      // A zero modulus would divide by zero in every encryption.
      {"0", "0", MEMBER_RSA_DEFAULT_MODULUS, "0"},
      {"0000", "1", MEMBER_RSA_DEFAULT_MODULUS, "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.modulus ? c.modulus : "(null)") + " / " +
                 (c.exponent ? c.exponent : "(null)"));
    // Starting from another valid key shows that refused text brings the default back and does not
    // leave the earlier key.
    member_rsa_set_key("123", "5");
    member_rsa_set_key(c.modulus, c.exponent);
    EXPECT_STREQ(c.want_modulus, member_rsa_modulus());
    EXPECT_STREQ(c.want_exponent, member_rsa_exponent());
    EXPECT_EQ(64u, rsa_block(digest("any")).size());
  }
}

TEST_F(MemberEncode, BadArgumentsAreRefused) {
  char out[MEMBER_RSA_TEXT_SIZE];
  // This digest is one character short, 31 instead of 32.
  EXPECT_EQ(-1, member_rsa(out, "0123456789abcdef0123456789abcde"));
  EXPECT_EQ(-1, member_rsa(out, nullptr));
  EXPECT_EQ(-1, member_rsa(nullptr, "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(-1, member_double_md5(out, nullptr, 3));
  EXPECT_EQ(-1, member_double_md5(out, "abc", -1));
  EXPECT_EQ(-1, member_double_md5(nullptr, "abc", 3));
}

}  // namespace
