// Small shared routines: content ids (20-byte SHA-1 digests) and their text, hexadecimal text,
// IPv4 address text, byte order, the process random generator, the 64-bit key of a byte string
// and the WAP gateway's prompt-page test.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  CID_SIZE = 20,
  // Files shorter than this are hashed whole; longer ones by three samples of CID_SAMPLE_SIZE.
  CID_WHOLE_FILE_LIMIT = 61440,
  CID_SAMPLE_SIZE = 20480,
  // sd_calc_file_cid: empty file, then a read that failed or came short.
  CID_EMPTY_FILE = -2,
  CID_READ_WHOLE_FAILED = 253,
  CID_READ_FIRST_FAILED = 252,
  CID_READ_MIDDLE_FAILED = 251,
  CID_READ_LAST_FAILED = 250,
};

int32 sd_is_cid_equal(const uint8 *a, const uint8 *b);
int32 sd_is_cid_valid(const uint8 *cid);
// 0, 1 when all 20 bytes are zero, -1 for a bad text (bytes before the bad pair are written).
int32 sd_string_to_cid(const char *text, uint8 cid[20]);
// The byte spans a content id hashes, in hashing order: the whole file below the limit, else the
// three samples. Returns the span count (0 for an empty file).
uint32 sd_cid_sample_spans(uint64 size, uint64 offsets[3], uint32 lengths[3]);
// The output is written only on success.
int32 sd_calc_file_cid(const char *path, uint8 cid[20]);
// High word: ELF hash from 0xFFFFFFFF; low word: CRC-16/X-25 << 16 | (len & 0xFFFF).
uint64 sd_generate_hash_from_size_crc_hashvalue(const void *data, int32 len);
int32 sd_data_cmp(const void *a, const void *b, int32 len);

int32 char2hex(unsigned byte, char *out, int32 size);
// Two upper-case digits per byte, no terminator, only whole pairs that fit in out_size.
int32 str2hex(const uint8 *data, int32 len, char *out, int32 out_size);
int32 sd_hex_2_int(int32 c);
uint32 sd_hexstr_2_int(const char *text, int32 len);

// Network byte order; 0xFFFFFFFF for a text that is no address.
uint32 sd_inet_addr(const char *text);
// 0, or INVALID_IP_TEXT.
int32 sd_inet_aton(const char *text, uint32 *addr);
int32 sd_inet_ntoa(uint32 addr, char *buf, int32 size);
uint16 sd_htons(uint16 v);
uint16 sd_ntohs(uint16 v);

int32 sd_srand(unsigned seed);
int32 sd_rand(void);

// 1 when the first len bytes of an HTTP reply are a 200 reply whose Content-Type holds "vnd.wap.".
int32 is_cmwap_prompt_page(const char *reply, unsigned len);
