// MD5 digests over a caller-owned context; finishing re-arms the context for the next message.
#pragma once

#include "platform/sd_types.h"

typedef struct tagMD5_CTX {
  uint32 state[4];
  uint32 count[2];  // message length in bits: low word, high word
  uint8 buffer[64];
} MD5_CTX;

int32 md5_initialize(MD5_CTX *ctx);
int32 md5_update(MD5_CTX *ctx, const void *data, unsigned len);
int32 md5_finish(MD5_CTX *ctx, uint8 digest[16]);
int32 md5_handle(MD5_CTX *ctx, const uint8 block[64]);
