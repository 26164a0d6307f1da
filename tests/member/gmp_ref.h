// BIG_INT records beside GMP integers: word-for-word conversion both ways, so the arithmetic is
// checked without its own text routines.
#pragma once

#include <gmp.h>

#include <random>

#include "member/member_big_int.h"

namespace member_test {

// Owns one mpz_t.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(const char *hex) { mpz_init_set_str(v_, hex, 16); }
  Mpz(const Mpz &) = delete;
  Mpz &operator=(const Mpz &) = delete;
  ~Mpz() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

 private:
  mpz_t v_;
};

inline size_t word_count(mpz_srcptr z) { return mpz_sgn(z) == 0 ? 1 : (mpz_sizeinbase(z, 2) + 31) / 32; }

// False when the value needs more words than a BIG_INT holds.
inline bool to_big(mpz_srcptr z, BIG_INT *out) {
  member_big_int::set_zero(out);
  if (word_count(z) > size_t(BIG_INT_WORDS)) return false;
  size_t n = 0;
  mpz_export(out->words, &n, -1, sizeof(uint32), 0, 0, z);
  out->count = n ? int32(n) : 1;
  return true;
}

inline void from_big(const BIG_INT &v, mpz_ptr out) {
  mpz_import(out, size_t(v.count), -1, sizeof(uint32), 0, 0, v.words);
}

inline bool is_normalised(const BIG_INT &v) {
  return v.count >= 1 && v.count <= BIG_INT_WORDS && (v.count == 1 || v.words[v.count - 1] != 0);
}

// A value of exactly `bits` bits (0 gives zero), its words drawn from rng; some runs of all-ones
// words make carries travel.
inline void random_value(std::mt19937_64 &rng, unsigned bits, mpz_ptr out) {
  mpz_set_ui(out, 0);
  if (bits == 0) return;
  const bool ones = rng() % 4 == 0;
  for (unsigned i = 0; i < (bits + 31) / 32; ++i) {
    mpz_mul_2exp(out, out, 32);
    mpz_add_ui(out, out, ones ? 0xFFFFFFFFu : uint32(rng()));
  }
  mpz_fdiv_r_2exp(out, out, bits);
  mpz_setbit(out, bits - 1);
}

}  // namespace member_test
