// AES, MD5 and SHA-1 against the published vectors and against OpenSSL's libcrypto.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/codec/sd_aes.h"
#include "platform/codec/sd_md5.h"
#include "platform/codec/sd_sha1.h"
#include "platform/codec/sd_sha1_blocks.h"
#include "support/process.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

// Checks the block cipher and both digests in two ways: against fixed vectors, and against
// libcrypto on random input from fixed seeds. Hex text is the common form for comparison, so
// inputs pass through this parser and results come back through to_hex. The AES vectors sit in a
// helper shared by two tests, one of which runs it in a child process with a different libcrypto
// configuration. The digests are wrapped in one function shape, so the same loops drive MD5 and
// SHA-1. The last test compares two SHA-1 block routines with each other, without any padding or
// finishing.
std::vector<uint8> from_hex(const std::string &hex) {
  std::vector<uint8> out;
  // Takes two digits at a time and ignores an odd last one: "2b7e1" gives 2b 7e.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8> random_bytes(std::mt19937 &rng, size_t n) {
  std::vector<uint8> v(n);
  for (auto &b : v) b = uint8(rng());
  return v;
}

// ---------------------------------------------------------------- AES

struct AesVector {
  // Hex text. The key's length selects the AES variant: 32, 48 or 64 digits for 16, 24 or 32
  // bytes.
  const char *key, *plain, *cipher;
};

// FIPS-197 appendices B and C.
const AesVector kAesVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// One context serves both directions, so encrypting must not disturb what decrypting needs. The
// second half passes the same block as input and output, which works only if the cipher has
// finished with its input before overwriting it.
void expect_standard_vectors_both_ways_and_in_place() {
  for (const AesVector &v : kAesVectors) {
    SCOPED_TRACE(v.key);
    const auto key = from_hex(v.key), plain = from_hex(v.plain), cipher = from_hex(v.cipher);
    AES_CTX ctx;
    ASSERT_EQ(0, aes_init(&ctx, int32(key.size()), key.data()));
    // The round count follows from the key size: 16 bytes give 16 / 4 + 6 = 10 rounds, 24 give 12
    // and 32 give 14.
    EXPECT_EQ(ctx.Nr, int32(key.size() / 4 + 6));
    uint8 out[16];
    ASSERT_EQ(0, aes_cipher(&ctx, plain.data(), out));
    EXPECT_EQ(v.cipher, lumeo_test::to_hex(out, 16));
    ASSERT_EQ(0, aes_invcipher(&ctx, cipher.data(), out));
    EXPECT_EQ(v.plain, lumeo_test::to_hex(out, 16));

    uint8 block[16];
    std::memcpy(block, plain.data(), 16);
    ASSERT_EQ(0, aes_cipher(&ctx, block, block));
    EXPECT_EQ(v.cipher, lumeo_test::to_hex(block, 16));
    // Decrypts the result of the in-place encryption, so the block must return to the plain text.
    ASSERT_EQ(0, aes_invcipher(&ctx, block, block));
    EXPECT_EQ(v.plain, lumeo_test::to_hex(block, 16));
  }
}

TEST(Aes, StandardVectorsBothWaysAndInPlace) { expect_standard_vectors_both_ways_and_in_place(); }

// With libcrypto configured to offer no cipher at all, the blocks still come out right. The test
// runs itself again in a child process, where that configuration is read at libcrypto's start.
TEST(Aes, StandardVectorsWithoutLibcryptosCipher) {
  // The variable is set only on the command line built below. It marks the child, which checks the
  // vectors and returns before it could start another child.
  if (getenv("LUMEO_TEST_AES_NO_PROVIDER") != nullptr) {
    // Proves that the configuration took effect. If a cipher could still be fetched, the vectors
    // would say nothing about working without one.
    EVP_CIPHER *none = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    ASSERT_EQ(nullptr, none);
    expect_standard_vectors_both_ways_and_in_place();
    return;
  }
  lumeo_test::TempDir tmp;
  const std::string conf = tmp.write("null.cnf",
                                     "openssl_conf = openssl_init\n"
                                     "[openssl_init]\nproviders = provider_sect\n"
                                     "[provider_sect]\nnull = null_sect\n"
                                     "[null_sect]\nactivate = 1\n");
  char self[4096];
  // readlink does not terminate what it writes, hence the byte held back here and the explicit
  // zero below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string out;
  // The filter names this same test, so the child runs nothing else. Renaming the test means
  // changing the filter too.
  EXPECT_EQ(0, lumeo_test::run_command("LUMEO_TEST_AES_NO_PROVIDER=1 OPENSSL_CONF=" +
                                           lumeo_test::shell_quote(conf) + " " +
                                           lumeo_test::shell_quote(self) +
                                           " --gtest_filter=Aes.StandardVectorsWithoutLibcryptosCipher",
                                       &out))
      << out;
  // A filter that matches nothing can also exit with 0, so the output must show that one test
  // really ran and passed.
  EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

const EVP_CIPHER *openssl_ecb(size_t key_len) {
  return key_len == 16 ? EVP_aes_128_ecb() : key_len == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// Runs whole blocks through libcrypto in ECB mode, where each block is handled by itself. That
// makes the result comparable with separate calls for each 16-byte block.
std::vector<uint8> openssl_aes(bool encrypt, const std::vector<uint8> &key, const std::vector<uint8> &data) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, openssl_ecb(key.size()), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  // With padding on, encryption would append an extra block and decryption would try to strip one
  // from random data.
  EVP_CIPHER_CTX_set_padding(c, 0);
  std::vector<uint8> out(data.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(c, out.data(), &n, data.data(), int(data.size()));
  EVP_CipherFinal_ex(c, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(c);
  // Cuts the buffer to the bytes actually produced; it was allocated one block larger than the
  // input.
  out.resize(size_t(n + tail));
  return out;
}

TEST(Aes, RandomKeysAndBlocksMatchOpenSslEcb) {
  std::mt19937 rng(7);
  for (size_t key_len : {16u, 24u, 32u}) {
    for (int round = 0; round < 64; ++round) {
      const auto key = random_bytes(rng, key_len);
      const auto data = random_bytes(rng, 16 * 8);
      AES_CTX ctx;
      ASSERT_EQ(0, aes_init(&ctx, int32(key_len), key.data()));
      std::vector<uint8> enc(data.size()), dec(data.size());
      for (size_t b = 0; b < data.size(); b += 16) {
        ASSERT_EQ(0, aes_cipher(&ctx, data.data() + b, enc.data() + b));
        // Decrypts the random data itself rather than the encrypted result. A mere round trip
        // would miss an error that both directions share.
        ASSERT_EQ(0, aes_invcipher(&ctx, data.data() + b, dec.data() + b));
      }
      ASSERT_EQ(openssl_aes(true, key, data), enc) << "key length " << key_len;
      ASSERT_EQ(openssl_aes(false, key, data), dec) << "key length " << key_len;
    }
  }
}

TEST(Aes, BadKeyLengthRefusedWithZeroedContext) {
  const uint8 key[64] = {1, 2, 3};
  // Includes lengths next to each valid size, and 20, which is a multiple of four but no AES key
  // size.
  for (int32 len : {0, -16, 8, 15, 17, 20, 31, 33, 64}) {
    SCOPED_TRACE(len);
    AES_CTX ctx;
    // Nonzero filling makes the zeroing visible: a refused init must clear the whole context, not
    // leave it as it was.
    std::memset(&ctx, 0xA5, sizeof(ctx));
    EXPECT_EQ(-1, aes_init(&ctx, len, key));
    const AES_CTX zero{};
    EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof(ctx)));
    uint8 block[16] = {9}, out[16] = {7};
    // The zeroed context must be refused by both directions, and the 7 placed in out[0] must
    // survive.
    EXPECT_EQ(-1, aes_cipher(&ctx, block, out));
    EXPECT_EQ(-1, aes_invcipher(&ctx, block, out));
    EXPECT_EQ(7, out[0]);
  }
  AES_CTX ctx;
  EXPECT_EQ(-1, aes_init(&ctx, 16, nullptr));
  EXPECT_EQ(-1, aes_init(nullptr, 16, key));
}

// ---------------------------------------------------------------- MD5 and SHA-1

// One shape for both digests, so every check runs on each.
struct DigestKind {
  const char *name;
  size_t size;
  // The getter is stored rather than its result, so libcrypto is asked for the algorithm at the
  // time of use.
  const EVP_MD *(*openssl)();
  // Hashes len bytes in updates of at most piece bytes and returns hex; a piece of 0 means one
  // update for everything.
  std::string (*one_call)(const uint8 *data, size_t len, size_t piece);
};

// The digest's functions are template arguments, so each instantiation is a plain function whose
// address fits DigestKind::one_call. Context type and digest size are fixed at compile time.
template <typename Ctx, int32 (*Init)(Ctx *), int32 (*Update)(Ctx *, const void *, unsigned),
          int32 (*Finish)(Ctx *, uint8 *), size_t Size>
std::string run_digest(const uint8 *data, size_t len, size_t piece) {
  Ctx ctx;
  Init(&ctx);
  // Also keeps the step above zero, without which the loop below would not advance.
  if (piece == 0) piece = len ? len : 1;
  // The last update takes what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2.
  for (size_t at = 0; at < len; at += piece) Update(&ctx, data + at, unsigned(std::min(piece, len - at)));
  // The loop makes no call for an empty message, so this one covers an update of length 0.
  if (len == 0) Update(&ctx, data, 0);
  uint8 digest[Size];
  Finish(&ctx, digest);
  return lumeo_test::to_hex(digest, Size);
}

const DigestKind kMd5 = {"md5", 16, EVP_md5,
                         run_digest<MD5_CTX, md5_initialize, md5_update, md5_finish, 16>};
const DigestKind kSha1 = {"sha1", 20, EVP_sha1,
                          run_digest<SHA1_CTX, sha1_initialize, sha1_update, sha1_finish, 20>};

std::string openssl_digest(const DigestKind &kind, const uint8 *data, size_t len) {
  uint8 md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data, len, md, &n, kind.openssl(), nullptr);
  return lumeo_test::to_hex(md, n);
}

struct DigestVector {
  const DigestKind *kind;
  std::string message;
  const char *digest;
};

TEST(Digest, PublishedVectorsWholeAndByteByByte) {
  const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const std::string million(1000000, 'a');
  const DigestVector vectors[] = {
      {&kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {&kMd5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {&kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {&kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {&kMd5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {&kMd5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {&kMd5, digits, "57edf4a22be3c955ac49da2e2107b67a"},
      {&kMd5, million, "7707d6ae4e027c70eea2a935c2296f21"},
      {&kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {&kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {&kSha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {&kSha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const DigestVector &v : vectors) {
    SCOPED_TRACE(std::string(v.kind->name) + " of " + v.message.substr(0, 20));
    const auto *data = reinterpret_cast<const uint8 *>(v.message.data());
    EXPECT_EQ(v.digest, v.kind->one_call(data, v.message.size(), 0));
    // One byte at a time makes the context gather every block from partial input, a different path
    // from the single large update above.
    EXPECT_EQ(v.digest, v.kind->one_call(data, v.message.size(), 1));
  }
}

// Every length over the padding edges (55/56/63/64 and the second block's), then random lengths,
// from unaligned addresses, whole and in random pieces.
TEST(Digest, EveryLengthAndRandomSplitsMatchOpenSsl) {
  std::mt19937 rng(11);
  const auto pool = random_bytes(rng, 9000);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 8000);
  for (const DigestKind *kind : {&kMd5, &kSha1}) {
    for (size_t len : lengths) {
      // The start is shifted by 1 to 7 bytes. The pool's 9000 bytes are enough for the worst case,
      // 7 + 7999 = 8006.
      const uint8 *data = pool.data() + 1 + rng() % 7;
      const std::string want = openssl_digest(*kind, data, len);
      ASSERT_EQ(want, kind->one_call(data, len, 0)) << kind->name << " length " << len;
      // Pieces of 1 to 130 bytes may end inside a block, fill one exactly or span two blocks of
      // 64.
      ASSERT_EQ(want, kind->one_call(data, len, 1 + rng() % 130)) << kind->name << " length " << len;
      // Single-byte updates are kept to the short lengths, which already cross the padding edges.
      if (len <= 200) {
        ASSERT_EQ(want, kind->one_call(data, len, 1)) << kind->name << " length " << len;
      }
    }
  }
}

// Init is called once for each context, so finish itself has to leave it ready for a new message.
// The first message is longer than a block, so a leftover length, state or buffered byte would
// change the well-known digest of "abc".
TEST(Digest, ContextReusedAfterFinishHashesOnlyNewData) {
  const char first[] = "the earlier message, long enough to fill more than one block of sixty-four bytes";
  const char second[] = "abc";
  MD5_CTX md5;
  md5_initialize(&md5);
  uint8 d[20];
  md5_update(&md5, first, sizeof(first) - 1);
  md5_finish(&md5, d);
  md5_update(&md5, second, 3);
  md5_finish(&md5, d);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", lumeo_test::to_hex(d, 16));

  SHA1_CTX sha;
  sha1_initialize(&sha);
  sha1_update(&sha, first, sizeof(first) - 1);
  sha1_finish(&sha, d);
  sha1_update(&sha, second, 3);
  sha1_finish(&sha, d);
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", lumeo_test::to_hex(d, 20));
}

// The length counters carry into their high words: MD5 counts bits, SHA-1 bytes.
TEST(Digest, LengthCountersCarry) {
  const uint8 data[64] = {};
  MD5_CTX md5;
  md5_initialize(&md5);
  // Two bytes are 16 bits: 0xFFFFFFF8 + 16 passes 2^32 by 8, leaving 8 in the low word and 1 in
  // the high word.
  md5.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
  md5_update(&md5, data, 2);
  EXPECT_EQ(8u, md5.count[0]);
  EXPECT_EQ(1u, md5.count[1]);
  // An empty update must not carry a second time.
  md5_update(&md5, data, 0);
  EXPECT_EQ(1u, md5.count[1]);

  SHA1_CTX sha;
  sha1_initialize(&sha);
  // Counted in bytes, 0xFFFFFFFF + 2 leaves 1 in the low word and carries 1.
  sha.count[0] = 0xFFFFFFFFu;
  sha1_update(&sha, data, 2);
  EXPECT_EQ(1u, sha.count[0]);
  EXPECT_EQ(1u, sha.count[1]);
}

}  // namespace

// The processor's SHA instructions and the portable rounds give the same state from any state,
// over runs of 1 to 40 blocks.
TEST(Digest, Sha1BlocksOnTheSha1InstructionsEqualThePortableRounds) {
  std::mt19937 rng(11);
  uint32 probe[5] = {};
  const uint8 block[64] = {};
  // The routine returns false when the processor lacks the instructions, so this call is the
  // feature test. Its result in probe is not used.
  if (!sha1_blocks_sha_ext(probe, block, 1)) GTEST_SKIP() << "no SHA extensions on this processor";
  for (size_t blocks = 1; blocks <= 40; ++blocks) {
    const auto data = random_bytes(rng, 64 * blocks);
    uint32 hw[5], portable[5];
    // Both routines start from the same random state instead of SHA-1's usual one, so words that
    // chain from block to block are checked with arbitrary values.
    for (int i = 0; i < 5; ++i) hw[i] = portable[i] = uint32(rng());
    ASSERT_TRUE(sha1_blocks_sha_ext(hw, data.data(), blocks));
    sha1_blocks_portable(portable, data.data(), blocks);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(portable[i], hw[i]) << blocks << " blocks, word " << i;
  }
}
