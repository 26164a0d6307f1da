// MD5 and SHA-1 throughput and AES blocks per second beside OpenSSL's libcrypto (which uses
// SHA-NI and AES-NI where the processor has them); Base64 encoding beside EVP_EncodeBlock.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "platform/codec/sd_aes.h"
#include "platform/codec/sd_base64.h"
#include "platform/codec/sd_md5.h"
#include "platform/codec/sd_sha1.h"

namespace {

// Times the in-house digest, AES and Base64 routines and their libcrypto peers on identical input.
// Every benchmark draws its bytes from random_data, whose fixed seed gives the same sequence on
// each call, so paired results compare code and calling style, not data. Input, output buffers and
// contexts are made before the timed loop, which then repeats the work on them. Digests and Base64
// report bytes of input per second, while AES reports 16-byte blocks as items. The registrations
// at the end choose the sizes, and the AES pairs there mean key length in bytes, then 0 to encrypt
// or 1 to decrypt.
std::vector<uint8> random_data(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8> v(n);
  for (auto &b : v) b = uint8(rng());
  return v;
}

void BM_sd_md5(benchmark::State &state) {
  const auto data = random_data(size_t(state.range(0)));
  uint8 digest[16];
  MD5_CTX ctx;
  md5_initialize(&ctx);
  for (auto _ : state) {
    md5_update(&ctx, data.data(), unsigned(data.size()));
    // Finishing belongs to the timed work: MD5 pads the message, so 64 bytes take two 64-byte
    // compressions, while 65536 bytes take 1025 and hide that cost.
    md5_finish(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_sd_sha1(benchmark::State &state) {
  const auto data = random_data(size_t(state.range(0)));
  uint8 digest[20];
  SHA1_CTX ctx;
  sha1_initialize(&ctx);
  for (auto _ : state) {
    sha1_update(&ctx, data.data(), unsigned(data.size()));
    sha1_finish(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Shared body of the two libcrypto digest runs; md selects the algorithm, and EVP_MAX_MD_SIZE
// makes the buffer large enough for whichever digest is passed.
void openssl_digest(benchmark::State &state, const EVP_MD *md) {
  const auto data = random_data(size_t(state.range(0)));
  uint8 digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    // EVP_DigestFinal_ex ends the digest, so the context needs a new init before it can take the
    // next message; that cost is therefore part of the measured time.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &n);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_openssl_md5(benchmark::State &state) { openssl_digest(state, EVP_md5()); }
void BM_openssl_sha1(benchmark::State &state) { openssl_digest(state, EVP_sha1()); }

// Blocks one at a time, as the product's callers use the cipher.
void BM_sd_aes(benchmark::State &state) {
  const bool decrypt = state.range(1) != 0;
  const auto key = random_data(size_t(state.range(0)));
  auto data = random_data(4096);
  AES_CTX ctx;
  // The key schedule is expanded once, outside the timing, so the loop measures block work alone.
  aes_init(&ctx, int32(key.size()), key.data());
  for (auto _ : state) {
    // 4096 bytes make 256 blocks per iteration. They are transformed in place, so one iteration's
    // output is the next one's input.
    for (size_t b = 0; b < data.size(); b += 16) {
      if (decrypt)
        aes_invcipher(&ctx, data.data() + b, data.data() + b);
      else
        aes_cipher(&ctx, data.data() + b, data.data() + b);
    }
    // Makes the compiler treat the buffer as read, so the in-place writes cannot be dropped as
    // dead.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data.size() / 16));
}

void BM_openssl_aes_ecb(benchmark::State &state) {
  const bool decrypt = state.range(1) != 0;
  const auto key = random_data(size_t(state.range(0)));
  auto data = random_data(4096);
  // The cipher must match the key length, since EVP reads as many key bytes as the cipher calls
  // for: 16, 24, and otherwise 32.
  const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, decrypt ? 0 : 1);
  // With padding on, a decrypting update holds back the last block until the final call. Turning
  // it off lets one update put out all 4096 bytes, so no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(ctx, data.data(), &n, data.data(), int(data.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data.size() / 16));
}

// One AES block through OpenSSL per call: the peer used the way our callers use the cipher.
void BM_openssl_aes_block(benchmark::State &state) {
  const auto key = random_data(size_t(state.range(0)));
  auto data = random_data(4096);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The cipher is fixed at AES-128 encryption, so the registered key length has to stay 16.
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  for (auto _ : state) {
    for (size_t b = 0; b < data.size(); b += 16) EVP_CipherUpdate(ctx, data.data() + b, &n, data.data() + b, 16);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data.size() / 16));
}

void BM_sd_base64_encode(benchmark::State &state) {
  const auto data = random_data(size_t(state.range(0)));
  // Base64 turns 3 bytes into 4 characters, rounded up to a full group. For 65536 bytes that is
  // 21846 groups, or 87384 characters plus a terminator, and this formula gives 87389.
  std::vector<char> out(data.size() * 4 / 3 + 8);
  for (auto _ : state) {
    sd_base64_encode(data.data(), int32(data.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_openssl_base64_encode(benchmark::State &state) {
  const auto data = random_data(size_t(state.range(0)));
  std::vector<uint8> out(data.size() * 4 / 3 + 8);
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), data.data(), int(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_sd_base64_decode(benchmark::State &state) {
  // 765 bytes are exactly 255 groups of three, so the text is 1020 characters without padding and
  // 1021 bytes with its terminator.
  const auto data = random_data(765);
  std::vector<char> text(1021);
  sd_base64_encode(data.data(), int32(data.size()), text.data());
  std::vector<uint8> out(768);
  for (auto _ : state) {
    sd_base64_decode(text.data(), out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the characters read, not the 765 bytes produced; the OpenSSL decoder below counts the
  // same way.
  state.SetBytesProcessed(int64_t(state.iterations()) * 1020);
}

void BM_openssl_base64_decode(benchmark::State &state) {
  const auto data = random_data(765);
  std::vector<uint8> text(1021);
  EVP_EncodeBlock(text.data(), data.data(), int(data.size()));
  std::vector<uint8> out(768);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), text.data(), 1020);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1020);
}

}  // namespace

BENCHMARK(BM_sd_md5)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_openssl_md5)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_sd_sha1)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_openssl_sha1)->Arg(64)->Arg(1 << 16);
BENCHMARK(BM_sd_aes)->Args({16, 0})->Args({16, 1})->Args({32, 0})->Args({32, 1});
BENCHMARK(BM_openssl_aes_ecb)->Args({16, 0})->Args({16, 1})->Args({32, 0})->Args({32, 1});
BENCHMARK(BM_openssl_aes_block)->Args({16, 0});
BENCHMARK(BM_sd_base64_encode)->Arg(48)->Arg(1 << 16);
BENCHMARK(BM_openssl_base64_encode)->Arg(48)->Arg(1 << 16);
BENCHMARK(BM_sd_base64_decode);
BENCHMARK(BM_openssl_base64_decode);

BENCHMARK_MAIN();
