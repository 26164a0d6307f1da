// Word arithmetic on BIG_INT. Operands are copied before the result is written, so a result may
// share its record with an operand; every result leaves normalised.
#include "member/member_big_int.h"

#include <cstring>

namespace member_big_int {
namespace {

constexpr uint64 kBase = uint64(1) << 32;

// Words above count read as 0, so operands of unequal length can be walked with one index.
uint32 word_at(const BIG_INT &v, int32 i) { return i < v.count ? v.words[i] : 0; }

// Stops at one word, so zero keeps count 1. cmp and is_zero rely on normalised values.
void normalise(BIG_INT *v) {
  while (v->count > 1 && v->words[v->count - 1] == 0) --v->count;
}

// When the result shares its record with an operand, that operand is lost as well.
int32 fail(BIG_INT *result) {
  set_zero(result);
  return -1;
}

bool is_zero(const BIG_INT &v) { return v.count == 1 && v.words[0] == 0; }

// r - t * 2^(32 * shift); the caller knows the shifted value is not above r.
void sub_shifted(BIG_INT *r, const BIG_INT &t, int32 shift) {
  int64 borrow = 0;
  for (int32 i = shift; i < r->count; ++i) {
    // A negative difference borrows from the next word: 0 - 1 gives -1, stored as 0xFFFFFFFF with
    // borrow 1.
    const int64 d = int64(r->words[i]) - word_at(t, i - shift) - borrow;
    borrow = d < 0;
    r->words[i] = uint32(d < 0 ? d + int64(kBase) : d);
  }
  normalise(r);
}

// (x * y) mod m by Horner's scheme over the words of x, from the top; keeps every step within
// two words of m.
int32 mul_mod(BIG_INT *result, const BIG_INT &x, const BIG_INT &y, const BIG_INT &m) {
  // The caller may pass one record as result, x and y, as rsa does when squaring, so the work is
  // done in acc and result is written last.
  BIG_INT acc, part;
  if (mul_by_u32(&acc, &y, x.words[x.count - 1]) || mod(&acc, &acc, &m)) return fail(result);
  for (int32 i = x.count - 2; i >= 0; --i) {
    if (acc.count >= BIG_INT_WORDS) return fail(result);
    // Moving a zero up would give it two words with a zero on top, which is not normalised.
    if (!is_zero(acc)) {
      memmove(acc.words + 1, acc.words, sizeof(uint32) * acc.count);
      acc.words[0] = 0;
      ++acc.count;
    }
    if (mul_by_u32(&part, &y, x.words[i]) || add(&acc, &acc, &part) || mod(&acc, &acc, &m))
      return fail(result);
  }
  *result = acc;
  return 0;
}

// Zero gives 0; 0x10001 fills one word and gives 17.
int32 bit_length(const BIG_INT &v) {
  int32 bits = 32 * (v.count - 1);
  for (uint32 top = v.words[v.count - 1]; top; top >>= 1) ++bits;
  return bits;
}

}  // namespace

void set_zero(BIG_INT *value) {
  memset(value, 0, sizeof(*value));
  value->count = 1;
}

int32 get(BIG_INT *result, const char *text, int32 length) {
  BIG_INT r;
  set_zero(&r);
  // Goes from the highest digit down: "1F" gives 1, then 1 * 16 + 15 = 31. A null text or a length
  // of 0 or less gives zero.
  for (int32 i = 0; text && i < length; ++i) {
    const char c = text[i];
    uint32 digit = 0;
    if (c >= '0' && c <= '9') digit = uint32(c - '0');
    else if (c >= 'A' && c <= 'F') digit = uint32(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = uint32(c - 'a' + 10);
    if (mul_by_u32(&r, &r, 16) || add_by_u32(&r, &r, digit)) return fail(result);
  }
  *result = r;
  return 0;
}

int32 put(const BIG_INT *value, char *output, int32 size) {
  if (!output || size <= 0) return -1;
  memset(output, 0, size_t(size));
  // Reckons 8 digits for each word plus the terminator, so a two-word value needs a size of 17
  // even when it has only 9 digits.
  if (8 * int64(value->count) >= size) return -1;
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[8 * BIG_INT_WORDS];
  int32 n = 0;
  BIG_INT v = *value;
  // Digits come out lowest first and are turned round below. The body runs once even for zero,
  // which gives "0".
  do {
    digits[n++] = kDigits[mod_by_u32(&v, 16)];
    div_by_u32(&v, &v, 16);
  } while (!is_zero(v));
  for (int32 i = 0; i < n; ++i) output[i] = digits[n - 1 - i];
  return 0;
}

int32 cmp(const BIG_INT *a, const BIG_INT *b) {
  // With no zero words on top, the longer number is the larger one.
  if (a->count != b->count) return a->count > b->count ? 1 : -1;
  for (int32 i = a->count - 1; i >= 0; --i)
    if (a->words[i] != b->words[i]) return a->words[i] > b->words[i] ? 1 : -1;
  return 0;
}

int32 add(BIG_INT *result, const BIG_INT *a, const BIG_INT *b) {
  const BIG_INT x = *a, y = *b;
  BIG_INT r = x;
  r.count = x.count > y.count ? x.count : y.count;
  uint64 carry = 0;
  for (int32 i = 0; i < r.count; ++i) {
    const uint64 s = uint64(word_at(x, i)) + word_at(y, i) + carry;
    r.words[i] = uint32(s);
    carry = s >> 32;
  }
  // 0xFFFFFFFF + 1 leaves word 0 at 0 and puts the carry in a new word 1.
  if (carry) {
    if (r.count == BIG_INT_WORDS) return fail(result);
    r.words[r.count++] = uint32(carry);
  }
  *result = r;
  return 0;
}

int32 add_by_u32(BIG_INT *result, const BIG_INT *a, uint32 w) {
  BIG_INT b;
  set_zero(&b);
  b.words[0] = w;
  return add(result, a, &b);
}

int32 sub(BIG_INT *result, const BIG_INT *a, const BIG_INT *b) {
  const BIG_INT y = *b;
  BIG_INT r = *a;
  // This also secures what sub_shifted needs: the value taken off is not above r.
  if (cmp(&r, &y) <= 0) {
    set_zero(result);
    return 0;
  }
  sub_shifted(&r, y, 0);
  *result = r;
  return 0;
}

int32 mul(BIG_INT *result, const BIG_INT *a, const BIG_INT *b) {
  if (b->count == 1) return mul_by_u32(result, a, b->words[0]);
  const BIG_INT x = *a, y = *b;
  // Twice the width, so the whole product exists before it is tested against the 35 words.
  uint32 wide[2 * BIG_INT_WORDS] = {};
  for (int32 i = 0; i < x.count; ++i) {
    uint64 carry = 0;
    for (int32 j = 0; j < y.count; ++j) {
      // At most (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, so the sum cannot overflow.
      const uint64 t = uint64(x.words[i]) * y.words[j] + wide[i + j] + carry;
      wide[i + j] = uint32(t);
      carry = t >> 32;
    }
    // Earlier rows ended one word lower, so there is nothing here to add to.
    wide[i + y.count] = uint32(carry);
  }
  int32 n = x.count + y.count;
  while (n > 1 && wide[n - 1] == 0) --n;
  if (n > BIG_INT_WORDS) return fail(result);
  BIG_INT r = x;
  r.count = n;
  memcpy(r.words, wide, sizeof(uint32) * size_t(n));
  *result = r;
  return 0;
}

int32 mul_by_u32(BIG_INT *result, const BIG_INT *a, uint32 w) {
  BIG_INT r = *a;
  uint64 carry = 0;
  for (int32 i = 0; i < r.count; ++i) {
    const uint64 t = uint64(r.words[i]) * w + carry;
    r.words[i] = uint32(t);
    carry = t >> 32;
  }
  if (carry) {
    if (r.count == BIG_INT_WORDS) return fail(result);
    r.words[r.count++] = uint32(carry);
  }
  // A factor of 0 leaves count words of zero, which must shrink to one.
  normalise(&r);
  *result = r;
  return 0;
}

int32 div_by_u32(BIG_INT *result, const BIG_INT *a, uint32 w) {
  if (w == 0) return fail(result);
  BIG_INT r = *a;
  uint64 rem = 0;
  for (int32 i = r.count - 1; i >= 0; --i) {
    // rem is below w, so the quotient of each step fits one word.
    const uint64 cur = rem << 32 | r.words[i];
    r.words[i] = uint32(cur / w);
    rem = cur % w;
  }
  normalise(&r);
  *result = r;
  return 0;
}

uint32 mod_by_u32(const BIG_INT *a, uint32 w) {
  if (w == 0) return 0;
  uint64 rem = 0;
  for (int32 i = a->count - 1; i >= 0; --i) rem = (rem << 32 | a->words[i]) % w;
  return uint32(rem);
}

// Each pass takes off q * m shifted under the result's top, with q estimated from the top one or
// two words against m's top word + 1, so it never takes off too much.
int32 mod(BIG_INT *result, const BIG_INT *a, const BIG_INT *m) {
  const BIG_INT d = *m;
  if (is_zero(d)) return fail(result);
  BIG_INT r = *a, t;
  const uint32 d_top = d.words[d.count - 1];
  while (cmp(&r, &d) >= 0) {
    const uint32 r_top = r.words[r.count - 1];
    // Equal length and equal top word put r below 2 * d, so a single subtraction leaves the
    // remainder.
    if (r.count == d.count && r_top == d_top) {
      sub_shifted(&r, d, 0);
      break;
    }
    uint64 top = r_top;
    int32 shift = r.count - d.count;
    // Here r has more words than d, so a second word exists and shift stays at 0 or above.
    // Dividing two words also keeps the estimate at 1 or more, so each pass makes progress.
    if (r_top <= d_top) {
      top = uint64(r_top) << 32 | r.words[r.count - 2];
      --shift;
    }
    // 100 mod 7 takes 100 / 8 = 12 times 7 off and leaves 16, then 16 / 8 = 2 times 7 and leaves
    // 2. The product is not above r, so it fits.
    mul_by_u32(&t, &d, uint32(top / (uint64(d_top) + 1)));
    sub_shifted(&r, t, shift);
  }
  *result = r;
  return 0;
}

int32 rsa(BIG_INT *result, const BIG_INT *base, const BIG_INT *exponent, const BIG_INT *modulus) {
  const BIG_INT e = *exponent, m = *modulus;
  BIG_INT b, r;
  if (mod(&b, base, &m)) return fail(result);
  r = b;
  // Square and multiply from the bit below the top one, which r = b already covers. For exponent 5
  // (binary 101): square to b^2, square to b^4, multiply to b^5.
  for (int32 bit = bit_length(e) - 2; bit >= 0; --bit) {
    if (mul_mod(&r, r, r, m)) return fail(result);
    if ((e.words[bit / 32] >> (bit % 32) & 1) && mul_mod(&r, r, b, m)) return fail(result);
  }
  *result = r;
  return 0;
}

}  // namespace member_big_int
