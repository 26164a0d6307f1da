// Password digests over the platform's MD5 and the RSA block over member_big_int.
#include "member/member_encode.h"

#include <cctype>
#include <cstring>

#include "member/member_big_int.h"
#include "platform/codec/sd_md5.h"
#include "platform/loop/sd_time.h"
#include "platform/text/sd_utility.h"

namespace {

// Turns a password into the two texts a login sends: its MD5 digest, and that digest enciphered in
// two halves under the key in g_modulus and g_exponent. member_rsa takes the 32 digits that
// member_double_md5 produces, gives each half eight random digits and joins the two results. The
// shared key is read at the moment of the call, so member_rsa_set_key has to come first for the
// settings to count.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int32 kHalf = 16;
constexpr int32 kPadDigits = 8;

char g_modulus[MEMBER_RSA_MODULUS_DIGITS_MAX + 1] = MEMBER_RSA_DEFAULT_MODULUS;
char g_exponent[MEMBER_RSA_EXPONENT_DIGITS_MAX + 1] = MEMBER_RSA_DEFAULT_EXPONENT;

// Measuring one character past the limit tells a full text from one that is too long: with
// max_digits 8, nine digits give n = 9 and are refused. Null counts as empty.
bool is_hex_text(const char *text, size_t max_digits) {
  const size_t n = text ? strnlen(text, max_digits + 1) : 0;
  if (n == 0 || n > max_digits) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isxdigit(uint8(text[i]))) return false;
  return true;
}

bool has_nonzero_digit(const char *text) {
  for (; *text; ++text)
    if (*text != '0') return true;
  return false;
}

// Encrypts the 24 digits of one message into a 32-character text filled with '0' after its
// digits.
int32 encrypt_half(const char *message, char out[33]) {
  BIG_INT n, e, m, c;
  member_big_int::get(&n, g_modulus, int32(strlen(g_modulus)));
  member_big_int::get(&e, g_exponent, int32(strlen(g_exponent)));
  // 24 hexadecimal digits are 96 bits, so the message stays below the default modulus of 32
  // digits, as RSA needs.
  member_big_int::get(&m, message, kHalf + kPadDigits);
  if (member_big_int::rsa(&c, &m, &e, &n) || member_big_int::put(&c, out, 33)) return -1;
  for (size_t i = strlen(out); i < 32; ++i) out[i] = '0';
  return 0;
}

}  // namespace

int32 member_double_md5(char *output, const char *text, int32 length) {
  // Null text is accepted with length 0, which gives the digest of no bytes.
  if (!output || length < 0 || (!text && length > 0)) return -1;
  MD5_CTX ctx;
  uint8 digest[16];
  md5_initialize(&ctx);
  md5_update(&ctx, text, unsigned(length));
  md5_finish(&ctx, digest);
  str2hex(digest, 16, output, 32);
  for (int32 i = 0; i < 32; ++i) output[i] = char(tolower(uint8(output[i])));
  output[32] = '\0';
  return 0;
}

int32 encode_password_by_md5(const char *text, int32 length, char *output) {
  return member_double_md5(output, text, length);
}

int32 member_rsa(char *output, const char *h) {
  if (!output || !h || strnlen(h, 2 * kHalf) < size_t(2 * kHalf)) return -1;
  uint32 now = 0;
  sd_time(&now);
  sd_srand(now);
  char pad[2 * kPadDigits];
  for (char &digit : pad) digit = kHexDigits[sd_rand() % 16];

  char first[kHalf + kPadDigits], second[kHalf + kPadDigits];
  memcpy(first, h, kHalf);
  memcpy(first + kHalf, pad, kPadDigits);
  memcpy(second, h + kHalf, kHalf);
  memcpy(second + kHalf, pad + kPadDigits, kPadDigits);

  char a[33], b[33];
  // Cleared first, so a failed half leaves an empty text, and byte 64 is already the closing zero.
  memset(output, 0, MEMBER_RSA_TEXT_SIZE);
  if (encrypt_half(first, a) || encrypt_half(second, b)) return -1;
  memcpy(output, a, 32);
  memcpy(output + 32, b, 32);
  return 0;
}

void member_rsa_set_key(const char *modulus, const char *exponent) {
  const bool good_modulus = is_hex_text(modulus, MEMBER_RSA_MODULUS_DIGITS_MAX) &&
                            has_nonzero_digit(modulus);
  // strcpy cannot overrun here: is_hex_text has limited the text to the digits the array holds
  // beside its zero.
  strcpy(g_modulus, good_modulus ? modulus : MEMBER_RSA_DEFAULT_MODULUS);
  strcpy(g_exponent, is_hex_text(exponent, MEMBER_RSA_EXPONENT_DIGITS_MAX) ? exponent
                                                                         : MEMBER_RSA_DEFAULT_EXPONENT);
}

const char *member_rsa_modulus(void) { return g_modulus; }
const char *member_rsa_exponent(void) { return g_exponent; }
