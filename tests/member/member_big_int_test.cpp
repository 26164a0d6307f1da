// Big-integer routines against GMP: the edge cases, random values up to 1120 bits, overflow past
// 35 words, text both ways and modular exponentiation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "member/gmp_ref.h"
#include "member/member_big_int.h"

namespace mb = member_big_int;
using member_test::Mpz;

namespace {

// Runs the big-integer routines on two kinds of input: hand-picked hex texts with known answers,
// and seeded random values computed a second time by GMP. The random tests build operands as GMP
// integers, convert them with to_big, run the routine and pass its status and result to
// expect_result, which holds the overflow rule in one place. This bound, 32 bits for each of 35
// words or 1120, caps the operand sizes drawn, so converting an operand always fits and only a
// result can overflow.
constexpr unsigned kMaxBits = 32 * BIG_INT_WORDS;

// The check is EXPECT because ASSERT can't be used in a function that returns a value; a refused
// text marks the test failed but v is still returned.
BIG_INT parse(const char *text) {
  BIG_INT v;
  EXPECT_EQ(0, mb::get(&v, text, int32(strlen(text))));
  return v;
}

std::string text_of(const BIG_INT &v) {
  // Eight hex digits for each word plus the terminator, so even a full 35-word value fits.
  char out[8 * BIG_INT_WORDS + 1];
  EXPECT_EQ(0, mb::put(&v, out, sizeof(out)));
  return out;
}

std::string gmp_text(mpz_srcptr z) {
  // Two bytes beyond the digits leave room for a sign and the terminator; the resize below cuts
  // the string back to what was written.
  std::string s(mpz_sizeinbase(z, 16) + 2, '\0');
  // Base -16 makes GMP write upper-case digits, matching what put writes.
  mpz_get_str(s.data(), -16, z);
  s.resize(strlen(s.c_str()));
  return s;
}

// Checks a routine's status and result against the GMP value: a value past 35 words must give -1
// and zero.
void expect_result(int32 status, const BIG_INT &got, mpz_srcptr want) {
  BIG_INT want_big;
  // The reference value alone decides whether overflow was due, so a routine that wrongly reports
  // success or failure is caught either way.
  if (!member_test::to_big(want, &want_big)) {
    EXPECT_EQ(-1, status);
    EXPECT_EQ("0", text_of(got));
    return;
  }
  ASSERT_EQ(0, status);
  // Checked before the comparison, so a stray zero top word is reported as such and not as a wrong
  // value.
  ASSERT_TRUE(member_test::is_normalised(got)) << got.count;
  EXPECT_EQ(0, mb::cmp(&got, &want_big)) << text_of(got) << " != " << gmp_text(want);
}

TEST(BigInt, TextEdgeCases) {
  EXPECT_EQ("FF", text_of(parse("ff")));
  EXPECT_EQ("FF", text_of(parse("FF")));
  // A character that is no hex digit is not refused: it takes up a digit place with value 0, so
  // "1g" reads as 0x10.
  EXPECT_EQ("10", text_of(parse("1g")));
  EXPECT_EQ("0", text_of(parse("")));
  // 22 digits would span three words, but leading zeros must not raise the count above 1.
  const BIG_INT zeros = parse("0000000000000000000000");
  EXPECT_EQ(1, zeros.count);
  EXPECT_EQ("0", text_of(zeros));
  EXPECT_EQ("ABCDEF0123456789", text_of(parse("abcdef0123456789")));
}

TEST(BigInt, PutNeedsRoomForEveryWordAndTheZero) {
  char out[33];
  // The filler shows that a refused put clears the whole buffer, since all 33 bytes are compared
  // with zero below.
  memset(out, 'x', sizeof(out));
  const BIG_INT five_words = parse("100000000000000000000000000000000");
  ASSERT_EQ(5, five_words.count);
  EXPECT_EQ(-1, mb::put(&five_words, out, sizeof(out)));
  EXPECT_EQ(std::string(33, '\0'), std::string(out, 33));

  const BIG_INT four_words = parse("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  ASSERT_EQ(0, mb::put(&four_words, out, sizeof(out)));
  EXPECT_EQ(std::string(32, 'F'), out);
  // Four words need 32 digits and a terminator, 33 bytes, so 32 is one too few.
  EXPECT_EQ(-1, mb::put(&four_words, out, 32));
}

TEST(BigInt, TextBeyond1120BitsIsRefused) {
  BIG_INT v;
  const std::string full(kMaxBits / 4, 'F');
  ASSERT_EQ(0, mb::get(&v, full.c_str(), int32(full.size())));
  EXPECT_EQ(BIG_INT_WORDS, v.count);
  // Leading zeros don't count towards the limit: 330 characters still hold a 280-digit value.
  const std::string padded = std::string(50, '0') + full;
  ASSERT_EQ(0, mb::get(&v, padded.c_str(), int32(padded.size())));
  EXPECT_EQ(full, text_of(v));
  // 281 digits make 1121 bits, one past the limit; v still holds the previous value, so reading
  // "0" afterwards proves it was cleared.
  const std::string over = "1" + full;
  EXPECT_EQ(-1, mb::get(&v, over.c_str(), int32(over.size())));
  EXPECT_EQ("0", text_of(v));
}

TEST(BigInt, SubtractionSaturatesAtZero) {
  const BIG_INT small = parse("5"), large = parse("100000000"), same = parse("100000000");
  BIG_INT r;
  // A negative difference is not an error: the status stays 0 and the result is zero.
  ASSERT_EQ(0, mb::sub(&r, &small, &large));
  EXPECT_EQ("0", text_of(r));
  EXPECT_EQ(1, r.count);
  ASSERT_EQ(0, mb::sub(&r, &large, &same));
  EXPECT_EQ("0", text_of(r));
  // The borrow empties the top word, so the count must drop from 2 to 1.
  ASSERT_EQ(0, mb::sub(&r, &large, &small));
  EXPECT_EQ("FFFFFFFB", text_of(r));
  EXPECT_EQ(1, r.count);
}

TEST(BigInt, CompareByCountThenFromTheTop) {
  struct Case {
    const char *a, *b;
    int32 want;
  } const cases[] = {
      {"0", "0", 0},
      {"1", "0", 1},
      {"100000000", "FFFFFFFF", 1},
      {"FFFFFFFF", "100000000", -1},
      {"200000001", "200000002", -1},
      {"300000000", "200000002", 1},
  };
  // The last two cases tell the words apart: 200000001 and 200000002 share the top word 2, so the
  // low word decides, while 300000000 wins on its top word although its low word is smaller.
  for (const Case &c : cases) {
    const BIG_INT a = parse(c.a), b = parse(c.b);
    EXPECT_EQ(c.want, mb::cmp(&a, &b)) << c.a << " vs " << c.b;
  }
}

TEST(BigInt, ZeroDivisorsAreRefused) {
  const BIG_INT a = parse("123456789ABCDEF"), zero = parse("0");
  // Starting from a nonzero value shows that the refusal itself writes the zero.
  BIG_INT r = a;
  EXPECT_EQ(-1, mb::div_by_u32(&r, &a, 0));
  EXPECT_EQ("0", text_of(r));
  // The remainder is the return value, so there is no status to signal the zero divisor; it gives
  // 0.
  EXPECT_EQ(0u, mb::mod_by_u32(&a, 0));
  r = a;
  EXPECT_EQ(-1, mb::mod(&r, &a, &zero));
  EXPECT_EQ("0", text_of(r));
  EXPECT_EQ(-1, mb::rsa(&r, &a, &a, &zero));
}

// Every binary routine on random operands of random sizes, including results past 35 words.
TEST(BigInt, ArithmeticMatchesGmp) {
  struct Op {
    const char *name;
    std::function<int32(BIG_INT *, const BIG_INT &, const BIG_INT &)> run;
    std::function<void(mpz_ptr, mpz_srcptr, mpz_srcptr)> want;
    // GMP raises a division error on a zero modulus, so such operands are skipped for this
    // routine.
    bool needs_nonzero_b;
  };
  const Op ops[] = {
      {"add", [](BIG_INT *r, const BIG_INT &a, const BIG_INT &b) { return mb::add(r, &a, &b); },
       [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_add(r, a, b); }, false},
      {"sub", [](BIG_INT *r, const BIG_INT &a, const BIG_INT &b) { return mb::sub(r, &a, &b); },
       [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) {
         mpz_sub(r, a, b);
         // GMP goes negative where sub stops at zero, so the reference is clamped likewise.
         if (mpz_sgn(r) < 0) mpz_set_ui(r, 0);
       },
       false},
      {"mul", [](BIG_INT *r, const BIG_INT &a, const BIG_INT &b) { return mb::mul(r, &a, &b); },
       [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_mul(r, a, b); }, false},
      {"mod", [](BIG_INT *r, const BIG_INT &a, const BIG_INT &b) { return mb::mod(r, &a, &b); },
       [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b) { mpz_mod(r, a, b); }, true},
  };
  std::mt19937_64 rng(57);
  Mpz a, b, want;
  for (int i = 0; i < 3000; ++i) {
    member_test::random_value(rng, unsigned(rng() % (kMaxBits + 1)), a.get());
    // Half the time b is near a's size, where carries and the reduction's edges lie.
    const unsigned a_bits = unsigned(mpz_sizeinbase(a.get(), 2));
    // The second modulo keeps the unsigned subtraction from wrapping: with a_bits 10 and a draw of
    // 25, 25 % 11 is 3 and b gets 7 bits.
    const unsigned b_bits = rng() % 2 ? unsigned(rng() % (kMaxBits + 1))
                                      : a_bits - unsigned(rng() % 40 % (a_bits + 1));
    member_test::random_value(rng, b_bits, b.get());
    BIG_INT x, y;
    ASSERT_TRUE(member_test::to_big(a.get(), &x));
    ASSERT_TRUE(member_test::to_big(b.get(), &y));
    // mpz_cmp promises only a sign, so it is reduced to -1, 0 or 1 before comparing.
    int32 want_cmp = mpz_cmp(a.get(), b.get());
    EXPECT_EQ(want_cmp > 0 ? 1 : want_cmp < 0 ? -1 : 0, mb::cmp(&x, &y));
    for (const Op &op : ops) {
      if (op.needs_nonzero_b && mpz_sgn(b.get()) == 0) continue;
      SCOPED_TRACE(std::string(op.name) + " " + gmp_text(a.get()) + " " + gmp_text(b.get()));
      op.want(want.get(), a.get(), b.get());
      BIG_INT r;
      // Garbage in the result, its count included, exposes a routine that reads or keeps old
      // contents.
      memset(&r, 0xA5, sizeof(r));
      expect_result(op.run(&r, x, y), r, want.get());
    }
  }
}

TEST(BigInt, WordRoutinesMatchGmp) {
  std::mt19937_64 rng(1057);
  Mpz a, want;
  const uint32 fixed_words[] = {1, 2, 16, 0xFFFFFFFFu, 0x80000000u};
  for (int i = 0; i < 3000; ++i) {
    member_test::random_value(rng, unsigned(rng() % (kMaxBits + 1)), a.get());
    // Every third round takes a word from the fixed list, which holds edges a random draw would
    // hardly hit.
    const uint32 w = i % 3 ? uint32(rng()) : fixed_words[rng() % 5];
    BIG_INT x, r;
    ASSERT_TRUE(member_test::to_big(a.get(), &x));
    SCOPED_TRACE(gmp_text(a.get()) + " by " + std::to_string(w));
    mpz_add_ui(want.get(), a.get(), w);
    expect_result(mb::add_by_u32(&r, &x, w), r, want.get());
    mpz_mul_ui(want.get(), a.get(), w);
    expect_result(mb::mul_by_u32(&r, &x, w), r, want.get());
    // A random word can be 0, which GMP can't divide by.
    if (w == 0) continue;
    mpz_fdiv_q_ui(want.get(), a.get(), w);
    expect_result(mb::div_by_u32(&r, &x, w), r, want.get());
    EXPECT_EQ(mpz_fdiv_ui(a.get(), w), mb::mod_by_u32(&x, w));
  }
}

TEST(BigInt, TextMatchesGmpBothWays) {
  std::mt19937_64 rng(7);
  Mpz a, back;
  for (int i = 0; i < 500; ++i) {
    member_test::random_value(rng, unsigned(rng() % (kMaxBits + 1)), a.get());
    BIG_INT x, y;
    ASSERT_TRUE(member_test::to_big(a.get(), &x));
    const std::string text = text_of(x);
    EXPECT_EQ(gmp_text(a.get()), text);
    std::string lower = text;
    for (char &c : lower) c = char(tolower(c));
    ASSERT_EQ(0, mb::get(&y, lower.c_str(), int32(lower.size())));
    EXPECT_EQ(0, mb::cmp(&x, &y)) << text;
  }
}

TEST(BigInt, ResultMayBeAnOperand) {
  BIG_INT a = parse("FFFFFFFFFFFFFFFF"), b = parse("1");
  ASSERT_EQ(0, mb::add(&a, &a, &a));
  EXPECT_EQ("1FFFFFFFFFFFFFFFE", text_of(a));
  // Both operands and the result are one record, so writing result words too early would corrupt
  // words still to be read.
  ASSERT_EQ(0, mb::mul(&a, &a, &a));
  EXPECT_EQ("3FFFFFFFFFFFFFFF80000000000000004", text_of(a));
  ASSERT_EQ(0, mb::add(&b, &a, &b));
  EXPECT_EQ("3FFFFFFFFFFFFFFF80000000000000005", text_of(b));
  const BIG_INT m = parse("FFFFFFFF00000001");
  ASSERT_EQ(0, mb::mod(&b, &b, &m));
  ASSERT_EQ(0, mb::rsa(&b, &b, &b, &m));
  // want first holds the sum from above; its residue goes into e, which then serves as base and
  // exponent, as b does in the rsa call.
  Mpz want("3FFFFFFFFFFFFFFF80000000000000005"), mz("FFFFFFFF00000001"), e;
  mpz_mod(e.get(), want.get(), mz.get());
  mpz_powm(want.get(), e.get(), e.get(), mz.get());
  expect_result(0, b, want.get());
}

// The exponent must not be zero, where rsa returns the base but mpz_powm gives 1, and the modulus
// must not be zero either.
void expect_rsa_matches(mpz_srcptr base, mpz_srcptr exponent, mpz_srcptr modulus) {
  BIG_INT b, e, m, r;
  ASSERT_TRUE(member_test::to_big(base, &b));
  ASSERT_TRUE(member_test::to_big(exponent, &e));
  ASSERT_TRUE(member_test::to_big(modulus, &m));
  Mpz want;
  mpz_powm(want.get(), base, exponent, modulus);
  SCOPED_TRACE(gmp_text(base) + " ^ " + gmp_text(exponent) + " mod " + gmp_text(modulus));
  memset(&r, 0x5A, sizeof(r));
  expect_result(mb::rsa(&r, &b, &e, &m), r, want.get());
}

TEST(BigInt, RsaMatchesPowmWithTheDefaultKey) {
  const Mpz n("5C0E93D2B61F7A48C3E95B0D27F46A1C"), e("10001");
  std::mt19937_64 rng(10103);
  Mpz m;
  for (int i = 0; i < 300; ++i) {
    // Bases have at most 96 bits and the modulus 127, so the base is always below it here.
    member_test::random_value(rng, 1 + unsigned(rng() % 96), m.get());
    expect_rsa_matches(m.get(), e.get(), n.get());
  }
}

// Moduli up to 33 words, so every step of the reduction fits; bases below and above the modulus.
TEST(BigInt, RsaMatchesPowmWithRandomKeys) {
  std::mt19937_64 rng(5404);
  Mpz n, e, m;
  for (int i = 0; i < 400; ++i) {
    const unsigned n_bits = 1 + unsigned(rng() % (32 * 33));
    member_test::random_value(rng, n_bits, n.get());
    // At least one bit, and random_value sets the top one, so the exponent is never zero.
    member_test::random_value(rng, 1 + unsigned(rng() % 48), e.get());
    // At most n_bits + 63 bits, so 1119 for the largest modulus of 1056 bits, which still fits a
    // record.
    member_test::random_value(rng, unsigned(rng() % (n_bits + 64)), m.get());
    expect_rsa_matches(m.get(), e.get(), n.get());
  }
}

TEST(BigInt, ExponentBelowTwoGivesTheBase) {
  // The base is below the modulus, so the expected text is the same whether or not rsa reduces it.
  const BIG_INT base = parse("123456789"), m = parse("FFFFFFFFFFF");
  for (const char *exponent : {"0", "1"}) {
    const BIG_INT e = parse(exponent);
    BIG_INT r;
    ASSERT_EQ(0, mb::rsa(&r, &base, &e, &m));
    EXPECT_EQ("123456789", text_of(r)) << exponent;
  }
}

}  // namespace
