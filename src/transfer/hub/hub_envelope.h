// The envelope of every binary command to a hub: a 12-byte little-endian head, the rest encrypted
// block by block with AES-128 under the MD5 of the packet's first 8 bytes, posted over HTTP.
// Answers come back the same way; the framing reader is a pure function over the bytes so far.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  HUB_PROTOCOL_VERSION_54 = 54,  // server-resource hub and report hubs
  HUB_PROTOCOL_VERSION_65 = 65,  // peer-resource hub and tracker
  HUB_PACKET_HEAD_SIZE = 12,
  HUB_AES_BLOCK = 16,
  HUB_RECV_BUFFER_SIZE = 1024,
  HUB_MAX_ANSWER_SIZE = 1048576,
};

enum : int32 {
  RES_QUERY_MALFORMED_ANSWER = 8193,
  RES_QUERY_CDN_BAD_ARGUMENT = 8194,
  RES_QUERY_CDN_FAILED = 8195,
  RES_QUERY_ANSWER_TOO_LONG = 8196,
  RES_QUERY_CMD_TIMEOUT = 8197,
};

// Encrypts in place after byte 12; the buffer has 16 spare bytes past *len. *len becomes the
// encrypted total and offset 8 the encrypted length.
int32 aes_encrypt(char *packet, int32 *len);
// Decrypts an answer in place: 0 with *len the plain total, -1 on bad padding. A length that is
// not 12 more than a multiple of 16 is taken as plain; offset 8 is left as it came.
int32 aes_decrypt(char *packet, int32 *len);
// The total an encrypted packet will have, from its plain body length (the head's length field).
uint32 hub_encrypted_length(uint32 body_len);
// The POST head for hubs 0 to 4 and 9; -1 for another index or a buffer too small.
int32 build_http_header(char *buffer, int32 *size, int32 content_length, int32 hub_index);

enum : int32 {
  HUB_ANSWER_MORE = 0,      // read on: *want bytes in all are needed
  HUB_ANSWER_COMPLETE = 1,  // *header_len + the packet fill *want bytes
};

// Frames an enveloped answer from the bytes received so far; *header_len stays 0 until the HTTP
// head has ended. RES_QUERY_ANSWER_TOO_LONG when the
// HTTP head does not end within the receive buffer or the packet would exceed 1 MB.
int32 hub_answer_frame(const char *data, uint32 received, uint32 *header_len, uint64 *want);

// TRUE when an HTTP head (len bytes) carries "Connection: close": the server ends the connection.
BOOL hub_header_says_close(const char *head, uint32 len);
