// The two encodings of the password that the login request carries: the hexadecimal MD5 digest h
// and the 64-digit block of h encrypted by textbook RSA with random padding digits.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  MEMBER_MD5_TEXT_SIZE = 33,
  MEMBER_RSA_TEXT_SIZE = 65,
  MEMBER_RSA_MODULUS_DIGITS_MAX = 32,
  MEMBER_RSA_EXPONENT_DIGITS_MAX = 8,
};

#define MEMBER_RSA_DEFAULT_MODULUS "5C0E93D2B61F7A48C3E95B0D27F46A1C"
#define MEMBER_RSA_DEFAULT_EXPONENT "10001"

// MD5 of length bytes of text as 32 lower-case hexadecimal digits and a zero (33 bytes out).
int32 member_double_md5(char *output, const char *text, int32 length);
// The same digest for a password typed in clear; returns 0.
int32 encode_password_by_md5(const char *text, int32 length, char *output);
// The 64-character block of h (32 digits) plus its zero into 65 bytes; 0 or -1.
int32 member_rsa(char *output, const char *h);

// The key member_rsa uses, taken from the settings: a modulus that is not 1 to 32 hexadecimal
// digits of a nonzero value, or an exponent that is not 1 to 8 digits, falls back to its default.
// Null restores a default.
void member_rsa_set_key(const char *modulus, const char *exponent);
const char *member_rsa_modulus(void);
const char *member_rsa_exponent(void);
