// The hub commands' envelope: the plain head, AES-128 over the rest keyed by the packet's start,
// the HTTP head of the post, and the reader that frames an answer from the bytes so far.
#include "transfer/hub/hub_envelope.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/codec/sd_aes.h"
#include "platform/codec/sd_md5.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "transfer/hub/hub_link.h"
#include "transfer/hub/res_query_setting.h"

namespace {

// The key is never kept: it is the digest of the packet's own version and sequence words.
int32 _packet_key(const char *packet, AES_CTX *aes) {
  MD5_CTX md5;
  uint8 key[16];
  md5_initialize(&md5);
  // Only bytes 0 to 7 enter the digest. They must be final before encryption, while the length at
  // offset 8 may be rewritten without changing the key.
  md5_update(&md5, packet, 8);
  md5_finish(&md5, key);
  return aes_init(aes, 16, key);
}

const char *_find_head_end(const char *data, uint32 len) {
  // Written as i + 4 <= len so that fewer than four bytes end the loop at once; len - 4 would
  // wrap.
  for (uint32 i = 0; i + 4 <= len; ++i)
    if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) return data + i + 4;
  return nullptr;
}

}  // namespace

// The rounded length has its low four bits clear, so OR-ing in 12 adds it. Bodies of 16 and 20
// bytes both give 32 + 12 = 44.
uint32 hub_encrypted_length(uint32 body_len) { return ((body_len + HUB_AES_BLOCK) & ~0xFu) | HUB_PACKET_HEAD_SIZE; }

int32 aes_encrypt(char *packet, int32 *len) {
  if (!packet || !len || *len < int32(HUB_PACKET_HEAD_SIZE)) return -1;
  const uint32 body = uint32(*len) - HUB_PACKET_HEAD_SIZE;
  // Rounds up to the next multiple of 16 and adds a full block when the body already is one, so
  // there are 1 to 16 padding bytes to read back.
  const uint32 padded = (body + HUB_AES_BLOCK) & ~0xFu;
  if (padded > body + HUB_AES_BLOCK || padded > 0x7FFFFFF0u - HUB_PACKET_HEAD_SIZE) return -1;
  AES_CTX aes;
  if (_packet_key(packet, &aes) != SUCCESS) return -1;
  uint8 *p = reinterpret_cast<uint8 *>(packet) + HUB_PACKET_HEAD_SIZE;
  const uint8 pad = uint8(padded - body);
  // Each padding byte holds the padding count: a 20-byte body gets twelve bytes of value 12.
  std::memset(p + body, pad, pad);
  for (uint32 off = 0; off < padded; off += HUB_AES_BLOCK) aes_cipher(&aes, p + off, p + off);
  hub_link::put_u32(packet + 8, padded);
  *len = int32(HUB_PACKET_HEAD_SIZE + padded);
  return SUCCESS;
}

int32 aes_decrypt(char *packet, int32 *len) {
  if (!packet || !len || *len < int32(HUB_PACKET_HEAD_SIZE)) return -1;
  const uint32 body = uint32(*len) - HUB_PACKET_HEAD_SIZE;
  // Whole blocks are the only sign of encryption, so another length is returned untouched as
  // plain, with *len unchanged.
  if (body % HUB_AES_BLOCK != 0) return SUCCESS;
  if (body == 0) return -1;
  AES_CTX aes;
  if (_packet_key(packet, &aes) != SUCCESS) return -1;
  uint8 *p = reinterpret_cast<uint8 *>(packet) + HUB_PACKET_HEAD_SIZE;
  for (uint32 off = 0; off < body; off += HUB_AES_BLOCK) aes_invcipher(&aes, p + off, p + off);
  // The last byte tells how much to cut: a 32-byte body ending in 12 leaves 20 plain bytes and a
  // *len of 32.
  const uint8 pad = p[body - 1];
  if (pad < 1 || pad > HUB_AES_BLOCK || pad > body) return -1;
  *len = int32(HUB_PACKET_HEAD_SIZE + body - pad);
  return SUCCESS;
}

int32 build_http_header(char *buffer, int32 *size, int32 content_length, int32 hub_index) {
  if (!buffer || !size || *size <= 0 || hub_index < 0 ||
      (hub_index > int32(HUB_BT) && hub_index != int32(HUB_CDN_MANAGER)))
    return -1;
  const HUB_ADDRESS *hub = res_query_hub_address(uint32(hub_index));
  if (!hub) return -1;
  const char *host = hub->_host;
  const unsigned port = hub->_port;
  int n;
  // On a WAP network the target goes in X-Online-Host instead of Host, and no User-Agent is sent.
  if (sd_get_net_type() & NET_TYPE_WAP) {
    n = std::snprintf(buffer, size_t(*size),
                      "POST http://%s:%u/ HTTP/1.1\r\nX-Online-Host: %s:%u\r\nContent-Length: %u\r\n"
                      "Content-Type: application/octet-stream\r\nConnection: Close\r\nAccept: */*\r\n\r\n",
                      host, port, host, port, unsigned(content_length));
  } else {
    n = std::snprintf(buffer, size_t(*size),
                      "POST http://%s:%u/ HTTP/1.1\r\nHost: %s:%u\r\nContent-Length: %u\r\n"
                      "Content-Type: application/octet-stream\r\nConnection: Close\r\nUser-Agent: Mozilla/4.0\r\n"
                      "Accept: */*\r\n\r\n",
                      host, port, host, port, unsigned(content_length));
  }
  // snprintf returns the length it wanted to write, so a result equal to *size already means the
  // text was cut.
  if (n < 0 || n >= *size) return -1;
  *size = n;
  return SUCCESS;
}

int32 hub_answer_frame(const char *data, uint32 received, uint32 *header_len, uint64 *want) {
  // The HTTP head must end within the first 1024 bytes, even when more have arrived.
  const uint32 window = received < HUB_RECV_BUFFER_SIZE ? received : HUB_RECV_BUFFER_SIZE;
  const char *end = _find_head_end(data, window);
  *header_len = 0;
  if (!end) {
    if (received >= HUB_RECV_BUFFER_SIZE) return RES_QUERY_ANSWER_TOO_LONG;
    *want = HUB_RECV_BUFFER_SIZE;
    return HUB_ANSWER_MORE;
  }
  *header_len = uint32(end - data);
  // The length word lies at offset 8 of the packet, so the 12-byte head must be complete before it
  // is read.
  if (received < *header_len + HUB_PACKET_HEAD_SIZE) {
    *want = uint64(*header_len) + HUB_PACKET_HEAD_SIZE;
    return HUB_ANSWER_MORE;
  }
  *want = uint64(*header_len) + HUB_PACKET_HEAD_SIZE + hub_link::get_u32(end + 8);
  // The sum is 64-bit, so a huge announced length is refused here rather than wrapping to a small
  // one.
  if (*want > HUB_MAX_ANSWER_SIZE) return RES_QUERY_ANSWER_TOO_LONG;
  return received >= *want ? HUB_ANSWER_COMPLETE : HUB_ANSWER_MORE;
}

BOOL hub_header_says_close(const char *head, uint32 len) {
  // The leading line break ties the match to the start of a header line, so the name inside
  // another field's value does not count.
  static const char kField[] = "\r\nconnection:";
  const uint32 n = sizeof(kField) - 1;
  for (uint32 i = 0; head && i + n <= len; ++i) {
    if (strncasecmp(head + i, kField, n) != 0) continue;
    uint32 v = i + n;
    while (v < len && head[v] == ' ') ++v;
    // The first Connection line decides; later ones are not looked at.
    return v + 5 <= len && strncasecmp(head + v, "close", 5) == 0;
  }
  return FALSE;
}
