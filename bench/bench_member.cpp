// The login's RSA step: modular exponentiation of 96-bit messages under a 128-bit modulus with the
// exponent 65537, and the whole 64-digit password block, beside GMP's mpz_powm.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstring>

#include "member/member_big_int.h"
#include "member/member_encode.h"

namespace {

const char kMessage[] = "0123456789abcdef89ABCDEF";

void BM_member_rsa_exponentiation(benchmark::State &state) {
  BIG_INT n, e, m, c;
  member_big_int::get(&n, MEMBER_RSA_DEFAULT_MODULUS, 32);
  member_big_int::get(&e, MEMBER_RSA_DEFAULT_EXPONENT, 5);
  member_big_int::get(&m, kMessage, 24);
  for (auto _ : state) {
    member_big_int::rsa(&c, &m, &e, &n);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_gmp_powm(benchmark::State &state) {
  mpz_t n, e, m, c;
  mpz_init_set_str(n, MEMBER_RSA_DEFAULT_MODULUS, 16);
  mpz_init_set_str(e, MEMBER_RSA_DEFAULT_EXPONENT, 16);
  mpz_init_set_str(m, kMessage, 16);
  mpz_init(c);
  for (auto _ : state) {
    mpz_powm(c, m, e, n);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  mpz_clears(n, e, m, c, nullptr);
}

// Two exponentiations, the key and messages parsed from text, the halves written back.
void BM_member_rsa_block(benchmark::State &state) {
  const char h[] = "0123456789abcdef0123456789abcdef";
  char out[MEMBER_RSA_TEXT_SIZE];
  for (auto _ : state) {
    member_rsa(out, h);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_member_rsa_exponentiation);
BENCHMARK(BM_gmp_powm);
BENCHMARK(BM_member_rsa_block);
BENCHMARK_MAIN();
