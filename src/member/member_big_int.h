// Unsigned integers of up to 1120 bits on hexadecimal text: the arithmetic the login's RSA step
// needs. Results go through the first argument, which may be the same record as an operand.
#pragma once

#include "platform/sd_types.h"

enum : int32 { BIG_INT_WORDS = 35 };

// Least significant word first; normalised: count >= 1 and the top counted word nonzero, except
// zero itself (count 1, word 0).
typedef struct tagBIG_INT {
  int32 count;
  uint32 words[BIG_INT_WORDS];
} BIG_INT;

// Every routine returns 0, or -1 when a result would need more than 35 words or a divisor is
// zero; the result is then zero.
namespace member_big_int {

void set_zero(BIG_INT *value);
// Hexadecimal text; a character that is no digit counts as 0.
int32 get(BIG_INT *result, const char *text, int32 length);
// Upper-case digits without leading zeros into an output cleared first; -1 when 8 * count is not
// below size.
int32 put(const BIG_INT *value, char *output, int32 size);
int32 cmp(const BIG_INT *a, const BIG_INT *b);
int32 add(BIG_INT *result, const BIG_INT *a, const BIG_INT *b);
int32 add_by_u32(BIG_INT *result, const BIG_INT *a, uint32 w);
// Saturates: a <= b gives zero.
int32 sub(BIG_INT *result, const BIG_INT *a, const BIG_INT *b);
int32 mul(BIG_INT *result, const BIG_INT *a, const BIG_INT *b);
int32 mul_by_u32(BIG_INT *result, const BIG_INT *a, uint32 w);
int32 div_by_u32(BIG_INT *result, const BIG_INT *a, uint32 w);
// The remainder; 0 for a zero divisor.
uint32 mod_by_u32(const BIG_INT *a, uint32 w);
int32 mod(BIG_INT *result, const BIG_INT *a, const BIG_INT *m);
// base ^ exponent mod modulus; an exponent below 2 gives the base, reduced.
int32 rsa(BIG_INT *result, const BIG_INT *base, const BIG_INT *exponent, const BIG_INT *modulus);

}  // namespace member_big_int
