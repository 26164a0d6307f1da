// SHA-1 digests over a caller-owned context; finishing re-arms the context for the next message.
#pragma once

#include "platform/sd_types.h"

typedef struct tagSHA1_CTX {
  uint32 state[5];
  uint32 count[2];  // message length in bytes: low word, then the high word taking its carry
  uint8 buffer[64];
} SHA1_CTX;

int32 sha1_initialize(SHA1_CTX *ctx);
int32 sha1_update(SHA1_CTX *ctx, const void *data, unsigned len);
int32 sha1_finish(SHA1_CTX *ctx, uint8 digest[20]);
int32 sha1_handle(SHA1_CTX *ctx, const uint8 block[64]);
