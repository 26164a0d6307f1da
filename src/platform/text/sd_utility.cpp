// Content ids, hexadecimal and address texts, the 64-bit name key and the WAP prompt test.
#include "platform/text/sd_utility.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/mem/mempool.h"
#include "platform/codec/sd_crc.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/codec/sd_sha1.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Returns -1 for anything but a hexadecimal digit, so each caller decides what that means:
// sd_string_to_cid rejects the text, sd_hex_2_int counts it as 0.
int32 hex_value(int32 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32 sd_is_cid_equal(const uint8 *a, const uint8 *b) {
  // A null id equals nothing, not even another null.
  return a && b && std::memcmp(a, b, CID_SIZE) == 0 ? 1 : 0;
}

// An id of 20 zero bytes stands for no id.
int32 sd_is_cid_valid(const uint8 *cid) {
  if (!cid) return 0;
  for (int32 i = 0; i < CID_SIZE; ++i)
    if (cid[i]) return 1;
  return 0;
}

int32 sd_string_to_cid(const char *text, uint8 cid[20]) {
  // Looks at no more than 40 characters; a longer text passes and what follows them is ignored.
  if (!text || !cid || strnlen(text, 2 * CID_SIZE) < size_t(2 * CID_SIZE)) return -1;
  uint8 any = 0;
  for (int32 i = 0; i < CID_SIZE; ++i) {
    const int32 hi = hex_value(uint8(text[2 * i])), lo = hex_value(uint8(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return -1;
    cid[i] = uint8(hi << 4 | lo);
    // Collects the bits of all the bytes, so it ends as 0 just when the whole id is zero.
    any |= cid[i];
  }
  return any ? 0 : 1;
}

namespace {

// One positional read that must fill the buffer; a failure or a short count both fail the sample.
bool read_sample(int32 fd, uint8 *buffer, uint32 size, uint64 offset) {
  uint32 count = 0;
  return sd_pread(fd, buffer, size, offset, &count) == SUCCESS && count == size;
}

// The spans go into one running digest, so their order is part of the id. The buffer must hold the
// longest span, and the first failed read ends the work with a code naming its place.
int32 hash_file(int32 fd, uint64 size, uint8 *buffer, SHA1_CTX *ctx) {
  uint64 offsets[3];
  uint32 lengths[3];
  uint32 spans = sd_cid_sample_spans(size, offsets, lengths);
  const int32 failures[3] = {CID_READ_FIRST_FAILED, CID_READ_MIDDLE_FAILED, CID_READ_LAST_FAILED};
  for (uint32 i = 0; i < spans; ++i) {
    if (!read_sample(fd, buffer, lengths[i], offsets[i]))
      return spans == 1 ? CID_READ_WHOLE_FAILED : failures[i];
    sha1_update(ctx, buffer, lengths[i]);
  }
  return SUCCESS;
}

}  // namespace

uint32 sd_cid_sample_spans(uint64 size, uint64 offsets[3], uint32 lengths[3]) {
  if (size == 0) return 0;
  if (size < uint64(CID_WHOLE_FILE_LIMIT)) {
    offsets[0] = 0;
    lengths[0] = uint32(size);
    return 1;
  }
  // At the limit of 61440 the samples start at 0, 20480 and 40960 and just cover the file. At
  // 90000 they start at 0, 30000 and 69520, leaving gaps that the id does not reflect.
  offsets[0] = 0;
  offsets[1] = size / 3;
  offsets[2] = size - CID_SAMPLE_SIZE;
  for (int i = 0; i < 3; ++i) lengths[i] = CID_SAMPLE_SIZE;
  return 3;
}

int32 sd_calc_file_cid(const char *path, uint8 cid[20]) {
  if (!path || !*path || !cid) return -1;
  int32 fd = -1;
  int32 ret = sd_open_ex(path, O_FS_RDONLY, &fd);
  if (ret != SUCCESS) return sd_pass_err(ret);
  uint64 size = 0;
  ret = sd_filesize(fd, &size);
  // An empty file has no spans to hash, so it gets its own code rather than the digest of nothing.
  if (ret != SUCCESS || size == 0) {
    sd_close_ex(fd);
    return ret != SUCCESS ? sd_pass_err(ret) : CID_EMPTY_FILE;
  }
  // Follows the same limit as sd_cid_sample_spans, so every span fits; change the two together.
  const uint32 buffer_size =
      size < uint64(CID_WHOLE_FILE_LIMIT) ? uint32(size) : uint32(CID_SAMPLE_SIZE);
  void *buffer = nullptr;
  ret = sd_malloc(buffer_size, &buffer);
  if (ret != SUCCESS) {
    sd_close_ex(fd);
    return sd_pass_err(ret);
  }
  SHA1_CTX ctx;
  sha1_initialize(&ctx);
  ret = hash_file(fd, size, static_cast<uint8 *>(buffer), &ctx);
  // The buffer and the file are released below whether or not hashing succeeded.
  if (ret == SUCCESS) sha1_finish(&ctx, cid);
  sd_free(buffer);
  sd_close_ex(fd);
  return ret;
}

uint64 sd_generate_hash_from_size_crc_hashvalue(const void *data, int32 len) {
  if (!data || len <= 0) return 0;
  const uint8 *p = static_cast<const uint8 *>(data);
  uint32 h = 0xFFFFFFFF;
  for (int32 i = 0; i < len; ++i) {
    // Each byte shifts the hash by four bits; whatever reaches the top four is folded into bits 4
    // to 7 and cleared, so h stays below 2^28 after each step. From the start value a first byte
    // of 0x61 wraps round to 0x51.
    h = (h << 4) + p[i];
    const uint32 g = h & 0xF0000000;
    if (g) h = (h ^ (g >> 24)) & ~g;
  }
  const uint32 crc = uint32(sd_inv_crc16(sd_add_crc16(0xFFFF, data, len))) & 0xFFFF;
  // The length is kept modulo 65536, so lengths 1 and 65537 store the same low half.
  return uint64(h) << 32 | (crc << 16 | (uint32(len) & 0xFFFF));
}

int32 sd_data_cmp(const void *a, const void *b, int32 len) {
  // Returns 1 for equal, the reverse of memcmp's zero. With no bytes to compare the answer is
  // equal, even for null pointers.
  if (len <= 0) return 1;
  if (!a || !b) return 0;
  return std::memcmp(a, b, size_t(len)) == 0 ? 1 : 0;
}

int32 char2hex(unsigned byte, char *out, int32 size) {
  if (!out || size < 3) return -1;
  // Only the low eight bits of byte are used.
  out[0] = kDigits[(byte >> 4) & 0xF];
  out[1] = kDigits[byte & 0xF];
  out[2] = '\0';
  return 0;
}

int32 str2hex(const uint8 *data, int32 len, char *out, int32 out_size) {
  if ((!data || !out) && len > 0) return -1;
  // The product is taken in 64 bits so that a large i cannot overflow it. With an out_size of 5
  // two pairs are written and the fifth byte is left alone; the result is still 0.
  for (int32 i = 0; i < len && 2 * int64(i) + 2 <= out_size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0xF];
  }
  return 0;
}

int32 sd_hex_2_int(int32 c) {
  const int32 v = hex_value(c);
  return v < 0 ? 0 : v;
}

// Texts shorter than len end at their NUL: nothing past it is read.
uint32 sd_hexstr_2_int(const char *text, int32 len) {
  // Ten characters are "0x" and eight digits, the most a uint32 holds; without the prefix the
  // limit is eight.
  if (!text || len > 10) return 0;
  int32 i = 0;
  if (len >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    i = 2;
  else if (len >= 9)
    return 0;
  uint32 value = 0;
  // A character that is no digit still takes a place, as zero: "1g2" gives 0x102.
  for (; i < len && text[i]; ++i) value = value << 4 | uint32(sd_hex_2_int(uint8(text[i])));
  return value;
}

uint32 sd_inet_addr(const char *text) {
  if (!text) return 0xFFFFFFFF;
  return inet_addr(text);
}

int32 sd_inet_aton(const char *text, uint32 *addr) {
  if (!addr) return INVALID_ARGUMENT;
  const uint32 value = sd_inet_addr(text);
  if (value == 0xFFFFFFFF) return INVALID_IP_TEXT;
  *addr = value;
  return SUCCESS;
}

// The text is always terminated within size.
int32 sd_inet_ntoa(uint32 addr, char *buf, int32 size) {
  if (!buf || size <= 0) return INVALID_ARGUMENT;
  char text[INET_ADDRSTRLEN];
  struct in_addr in;
  in.s_addr = addr;
  inet_ntop(AF_INET, &in, text, sizeof(text));
  const size_t n = std::min(std::strlen(text), size_t(size) - 1);
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return SUCCESS;
}

// Swaps the bytes unconditionally, 0x1234 to 0x3412, which is network order on a little-endian
// host.
uint16 sd_htons(uint16 v) { return uint16(v << 8 | v >> 8); }
uint16 sd_ntohs(uint16 v) { return uint16(v << 8 | v >> 8); }

int32 sd_srand(unsigned seed) {
  srand(seed);
  return SUCCESS;
}

int32 sd_rand(void) { return rand(); }

// Receive buffers reach here full and unterminated, so every search is held to the first len
// bytes (and to the NUL, where a terminated reply has one).
int32 is_cmwap_prompt_page(const char *reply, unsigned len) {
  if (!reply) return 0;
  const std::string_view text(reply, strnlen(reply, len));
  if (text.find("HTTP/1.1 200 ") == std::string_view::npos) return 0;
  constexpr std::string_view kType = "Content-Type:";
  const size_t type = text.find(kType);
  if (type == std::string_view::npos) return 0;
  const size_t value = type + kType.size();
  const size_t end = text.find("\r\n", value);
  // The header line must be complete; a reply cut off inside it is not taken for a prompt page.
  if (end == std::string_view::npos) return 0;
  // The search covers the first 63 characters of the value at most, and its case must match.
  const std::string_view header = text.substr(value, std::min<size_t>(end - value, 63));
  return header.find("vnd.wap.") != std::string_view::npos ? 1 : 0;
}
