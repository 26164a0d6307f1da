// AES block cipher (128-, 192- and 256-bit keys), one 16-byte block at a time. Callers choose
// their own mode and padding; the working block lives in the context.
#pragma once

#include "platform/sd_types.h"

typedef struct tagAES_CTX {
  int32 Nb;               // block size in words, always 4
  int32 Nk;               // key size in words: 4, 6 or 8
  int32 Nr;               // rounds: 10, 12 or 14
  uint8 state[16];        // byte r * 4 + c is row r, column c
  uint8 key[32];
  uint8 round_keys[240];
} AES_CTX;

// key_len in bytes: 16, 24 or 32. Any other length (or a null argument) gives -1 and leaves a
// zeroed context, which the block calls refuse.
int32 aes_init(AES_CTX *ctx, int32 key_len, const void *key);
// in and out may be the same buffer.
int32 aes_cipher(AES_CTX *ctx, const uint8 in[16], uint8 out[16]);
int32 aes_invcipher(AES_CTX *ctx, const uint8 in[16], uint8 out[16]);
