// The hub envelope's throughput (MD5 of the packet's head for the key, AES-128 per block with its
// padding) on packets of 1 KB to 1 MB, beside libcrypto's EVP AES-128-ECB with its MD5 on the same
// bytes; both ways, encrypt then decrypt.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "transfer/hub/hub_envelope.h"

namespace {

std::vector<char> packet_of(size_t body) {
  std::mt19937 rng(7);
  std::vector<char> v(12 + body + 16);
  for (auto &c : v) c = char(rng());
  const uint32 head[3] = {54, 9, uint32(body)};
  std::memcpy(v.data(), head, sizeof(head));
  return v;
}

void BM_hub_envelope(benchmark::State &state) {
  const size_t body = size_t(state.range(0));
  std::vector<char> packet = packet_of(body);
  for (auto _ : state) {
    int32 len = int32(12 + body);
    aes_encrypt(packet.data(), &len);
    aes_decrypt(packet.data(), &len);
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body) * 2);
}

void BM_evp_aes128_ecb_md5(benchmark::State &state) {
  const size_t body = size_t(state.range(0));
  std::vector<char> packet = packet_of(body);
  std::vector<unsigned char> out(body + 32), back(body + 32);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    unsigned char key[16];
    unsigned int key_len = 0;
    EVP_Digest(packet.data(), 8, key, &key_len, EVP_md5(), nullptr);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<unsigned char *>(packet.data()) + 12, int(body));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    int k = 0, l = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_DecryptUpdate(ctx, back.data(), &k, out.data(), n + m);
    EVP_DecryptFinal_ex(ctx, back.data() + k, &l);
    benchmark::DoNotOptimize(back.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body) * 2);
}

}  // namespace

BENCHMARK(BM_hub_envelope)->RangeMultiplier(32)->Range(1 << 10, 1 << 20);
BENCHMARK(BM_evp_aes128_ecb_md5)->RangeMultiplier(32)->Range(1 << 10, 1 << 20);
BENCHMARK_MAIN();
