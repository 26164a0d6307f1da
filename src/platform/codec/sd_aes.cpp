// AES blocks run through libcrypto's EVP interface, which uses the processor's AES instructions:
// each thread keeps one EVP context per direction, keyed again only when a block comes with
// another key. The context record keeps the key and its FIPS-197 expansion. Where libcrypto
// cannot serve, the cipher as FIPS-197 writes it takes over: the state in the context, the
// straightforward inverse cipher for decryption, S-boxes built at compile time from the field
// inverse and the affine map.
#include "platform/codec/sd_aes.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <new>

namespace {

constexpr uint8 xtime(uint8 b) { return uint8((b << 1) ^ ((b & 0x80) ? 0x1b : 0x00)); }

constexpr uint8 gf_mul(uint8 a, uint8 b) {
  uint8 r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8 rotl8(uint8 b, int n) { return uint8((b << n) | (b >> (8 - n))); }

// The field inverse through logarithms to the generator 0x03.
constexpr std::array<uint8, 256> make_sbox() {
  std::array<uint8, 256> exp{}, log{};
  uint8 p = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = p;
    log[p] = uint8(i);
    p = uint8(p ^ xtime(p));
  }
  std::array<uint8, 256> box{};
  for (int x = 0; x < 256; ++x) {
    const uint8 inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
    box[x] = uint8(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
  }
  return box;
}

constexpr std::array<uint8, 256> make_inverse(const std::array<uint8, 256> &box) {
  std::array<uint8, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[box[x]] = uint8(x);
  return inv;
}

constexpr std::array<uint8, 256> make_mul(uint8 factor) {
  std::array<uint8, 256> t{};
  for (int x = 0; x < 256; ++x) t[x] = gf_mul(uint8(x), factor);
  return t;
}

constexpr std::array<uint8, 256> Sbox = make_sbox();
constexpr std::array<uint8, 256> iSbox = make_inverse(Sbox);
static_assert(Sbox[0x00] == 0x63 && Sbox[0x53] == 0xed && Sbox[0xff] == 0x16);
static_assert(iSbox[0x63] == 0x00);
constexpr std::array<uint8, 256> mul9 = make_mul(0x09), mul11 = make_mul(0x0b),
                                  mul13 = make_mul(0x0d), mul14 = make_mul(0x0e);

constexpr uint8 Rcon[11][4] = {{0x00, 0, 0, 0}, {0x01, 0, 0, 0}, {0x02, 0, 0, 0}, {0x04, 0, 0, 0},
                               {0x08, 0, 0, 0}, {0x10, 0, 0, 0}, {0x20, 0, 0, 0}, {0x40, 0, 0, 0},
                               {0x80, 0, 0, 0}, {0x1b, 0, 0, 0}, {0x36, 0, 0, 0}};

void KeyExpansion(AES_CTX *ctx) {
  uint8 *w = ctx->round_keys;
  std::memset(w, 0, sizeof(ctx->round_keys));
  const int32 nk = ctx->Nk;
  const int32 words = ctx->Nb * (ctx->Nr + 1);
  std::memcpy(w, ctx->key, size_t(nk) * 4);
  for (int32 i = nk; i < words; ++i) {
    uint8 t[4] = {w[4 * (i - 1)], w[4 * (i - 1) + 1], w[4 * (i - 1) + 2], w[4 * (i - 1) + 3]};
    if (i % nk == 0) {
      const uint8 first = t[0];
      t[0] = uint8(Sbox[t[1]] ^ Rcon[i / nk][0]);
      t[1] = uint8(Sbox[t[2]] ^ Rcon[i / nk][1]);
      t[2] = uint8(Sbox[t[3]] ^ Rcon[i / nk][2]);
      t[3] = uint8(Sbox[first] ^ Rcon[i / nk][3]);
    } else if (nk > 6 && i % nk == 4) {
      for (uint8 &b : t) b = Sbox[b];
    }
    for (int k = 0; k < 4; ++k) w[4 * i + k] = uint8(w[4 * (i - nk) + k] ^ t[k]);
  }
}

// Round key words are columns: word c of the round XORs column c of the state.
void AddRoundKey(AES_CTX *ctx, int32 round) {
  const uint8 *rk = ctx->round_keys + round * 16;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) ctx->state[r * 4 + c] ^= rk[c * 4 + r];
}

void SubBytes(AES_CTX *ctx) {
  for (uint8 &b : ctx->state) b = Sbox[b];
}

void InvSubBytes(AES_CTX *ctx) {
  for (uint8 &b : ctx->state) b = iSbox[b];
}

void ShiftRows(AES_CTX *ctx) {
  for (int r = 1; r < 4; ++r) {
    uint8 row[4];
    for (int c = 0; c < 4; ++c) row[c] = ctx->state[r * 4 + (c + r) % 4];
    std::memcpy(ctx->state + r * 4, row, 4);
  }
}

void InvShiftRows(AES_CTX *ctx) {
  for (int r = 1; r < 4; ++r) {
    uint8 row[4];
    for (int c = 0; c < 4; ++c) row[(c + r) % 4] = ctx->state[r * 4 + c];
    std::memcpy(ctx->state + r * 4, row, 4);
  }
}

void MixColumns(AES_CTX *ctx) {
  uint8 *s = ctx->state;
  for (int c = 0; c < 4; ++c) {
    const uint8 a0 = s[c], a1 = s[4 + c], a2 = s[8 + c], a3 = s[12 + c];
    s[c] = uint8(xtime(a0) ^ xtime(a1) ^ a1 ^ a2 ^ a3);
    s[4 + c] = uint8(a0 ^ xtime(a1) ^ xtime(a2) ^ a2 ^ a3);
    s[8 + c] = uint8(a0 ^ a1 ^ xtime(a2) ^ xtime(a3) ^ a3);
    s[12 + c] = uint8(xtime(a0) ^ a0 ^ a1 ^ a2 ^ xtime(a3));
  }
}

void InvMixColumns(AES_CTX *ctx) {
  uint8 *s = ctx->state;
  for (int c = 0; c < 4; ++c) {
    const uint8 a0 = s[c], a1 = s[4 + c], a2 = s[8 + c], a3 = s[12 + c];
    s[c] = uint8(mul14[a0] ^ mul11[a1] ^ mul13[a2] ^ mul9[a3]);
    s[4 + c] = uint8(mul9[a0] ^ mul14[a1] ^ mul11[a2] ^ mul13[a3]);
    s[8 + c] = uint8(mul13[a0] ^ mul9[a1] ^ mul14[a2] ^ mul11[a3]);
    s[12 + c] = uint8(mul11[a0] ^ mul13[a1] ^ mul9[a2] ^ mul14[a3]);
  }
}

void load_state(AES_CTX *ctx, const uint8 in[16]) {
  uint8 block[16];
  std::memcpy(block, in, 16);
  for (int i = 0; i < 16; ++i) ctx->state[(i % 4) * 4 + i / 4] = block[i];
}

void store_state(const AES_CTX *ctx, uint8 out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = ctx->state[(i % 4) * 4 + i / 4];
}

// A context that aes_init refused (or never saw) has no valid round count; reading its round
// keys would run past the table.
bool ready(const AES_CTX *ctx) {
  return ctx->Nb == 4 && ((ctx->Nk == 4 && ctx->Nr == 10) || (ctx->Nk == 6 && ctx->Nr == 12) ||
                          (ctx->Nk == 8 && ctx->Nr == 14));
}

[[gnu::noinline, gnu::cold]] void fips_cipher(AES_CTX *ctx, const uint8 in[16], uint8 out[16]) {
  load_state(ctx, in);
  AddRoundKey(ctx, 0);
  for (int32 round = 1; round < ctx->Nr; ++round) {
    SubBytes(ctx);
    ShiftRows(ctx);
    MixColumns(ctx);
    AddRoundKey(ctx, round);
  }
  SubBytes(ctx);
  ShiftRows(ctx);
  AddRoundKey(ctx, ctx->Nr);
  store_state(ctx, out);
}

[[gnu::noinline, gnu::cold]] void fips_invcipher(AES_CTX *ctx, const uint8 in[16], uint8 out[16]) {
  load_state(ctx, in);
  AddRoundKey(ctx, ctx->Nr);
  for (int32 round = ctx->Nr - 1; round >= 1; --round) {
    InvShiftRows(ctx);
    InvSubBytes(ctx);
    AddRoundKey(ctx, round);
    InvMixColumns(ctx);
  }
  InvShiftRows(ctx);
  InvSubBytes(ctx);
  AddRoundKey(ctx, 0);
  store_state(ctx, out);
}

// libcrypto's ECB ciphers, fetched once for the process; null where it has none.
const EVP_CIPHER *evp_ecb(int32 key_len) {
  static EVP_CIPHER *const fetched[3] = {EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
                                         EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr),
                                         EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)};
  return fetched[(key_len - 16) / 8];
}

// One EVP context for a direction, with the key it was last given (zero-padded as in AES_CTX).
struct KeyedCipher {
  EVP_CIPHER_CTX *evp = nullptr;
  int32 key_len = 0;
  uint8 key[32] = {};

  // The context keyed with ctx's key, or null when libcrypto cannot give one.
  EVP_CIPHER_CTX *keyed(const AES_CTX *ctx, int encrypt) {
    const int32 len = ctx->Nk * 4;
    if (key_len == len && std::memcmp(key, ctx->key, sizeof key) == 0) return evp;
    return rekey(ctx, encrypt, len);
  }

  [[gnu::noinline]] EVP_CIPHER_CTX *rekey(const AES_CTX *ctx, int encrypt, int32 len) {
    key_len = 0;
    const EVP_CIPHER *cipher = evp_ecb(len);
    if (cipher == nullptr || (evp == nullptr && (evp = EVP_CIPHER_CTX_new()) == nullptr)) {
      return nullptr;
    }
    if (EVP_CipherInit_ex(evp, cipher, nullptr, ctx->key, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(evp, 0) != 1) {
      return nullptr;
    }
    key_len = len;
    std::memcpy(key, ctx->key, sizeof key);
    return evp;
  }
};

// The thread's two contexts; plain thread-locals, so reaching them costs no initialisation check.
// The owner below frees them when the thread ends.
thread_local KeyedCipher *t_ciphers = nullptr;

struct CipherOwner {
  ~CipherOwner() {
    if (t_ciphers == nullptr) return;
    for (int i = 0; i < 2; ++i) EVP_CIPHER_CTX_free(t_ciphers[i].evp);
    delete[] t_ciphers;
    t_ciphers = nullptr;
  }
};
thread_local CipherOwner t_cipher_owner;

KeyedCipher *thread_ciphers() {
  if (t_ciphers == nullptr) {
    t_ciphers = new (std::nothrow) KeyedCipher[2];
    (void)&t_cipher_owner;  // constructs the owner, whose destructor runs at thread exit
  }
  return t_ciphers;
}

// One block through the thread's EVP context for the direction; false when libcrypto failed.
inline bool evp_block(const AES_CTX *ctx, int encrypt, const uint8 in[16], uint8 out[16]) {
  KeyedCipher *ciphers = thread_ciphers();
  if (ciphers == nullptr) return false;
  EVP_CIPHER_CTX *evp = ciphers[encrypt].keyed(ctx, encrypt);
  int n = 0;
  if (evp == nullptr) return false;
  const int ok = encrypt ? EVP_EncryptUpdate(evp, out, &n, in, 16) : EVP_DecryptUpdate(evp, out, &n, in, 16);
  return ok == 1 && n == 16;
}

}  // namespace

int32 aes_init(AES_CTX *ctx, int32 key_len, const void *key) {
  if (!ctx) return -1;
  std::memset(ctx, 0, sizeof(*ctx));
  if (!key || (key_len != 16 && key_len != 24 && key_len != 32)) return -1;
  ctx->Nb = 4;
  ctx->Nk = key_len / 4;
  ctx->Nr = ctx->Nk + 6;
  std::memcpy(ctx->key, key, size_t(key_len));
  KeyExpansion(ctx);
  return 0;
}

int32 aes_cipher(AES_CTX *ctx, const uint8 in[16], uint8 out[16]) {
  if (!ctx || !in || !out || !ready(ctx)) return -1;
  if (!evp_block(ctx, 1, in, out)) fips_cipher(ctx, in, out);
  return 0;
}

int32 aes_invcipher(AES_CTX *ctx, const uint8 in[16], uint8 out[16]) {
  if (!ctx || !in || !out || !ready(ctx)) return -1;
  if (!evp_block(ctx, 0, in, out)) fips_invcipher(ctx, in, out);
  return 0;
}
