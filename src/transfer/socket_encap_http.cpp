// The HTTP dressing of peer TCP traffic.
#include "transfer/socket_encap_http.h"

#include <cstring>

namespace {

// Finds where an HTTP response header ends in the bytes held so far and reads the body length from
// it. It keeps no state between calls, so after a 0 the caller passes the same bytes again with
// more behind them.
const char kBlankLine[] = "\r\n\r\n";
const char kLengthField[] = "Content-Length:";

// First position of needle in [begin, begin + len), or -1.
int32 _find(const char *begin, uint32 len, const char *needle) {
  const uint32 n = static_cast<uint32>(strlen(needle));
  for (uint32 i = 0; i + n <= len; ++i) {
    if (memcmp(begin + i, needle, n) == 0) return static_cast<int32>(i);
  }
  return -1;
}

}  // namespace

int32 socket_encap_http_client_parse_header(const char *header, uint32 len, uint32 *content_length) {
  if (header == nullptr || content_length == nullptr) return SOCKET_ENCAP_HEADER_TOO_LONG;
  const uint32 held = len < SOCKET_ENCAP_HEADER_MAX ? len : static_cast<uint32>(SOCKET_ENCAP_HEADER_MAX);
  const int32 end = _find(header, held, kBlankLine);
  if (end < 0) return held < SOCKET_ENCAP_HEADER_MAX ? 0 : SOCKET_ENCAP_HEADER_TOO_LONG;
  const uint32 header_len = static_cast<uint32>(end) + 4;
  // The range ends after the last field's own line break, so a match in the body is never taken.
  // The comparison is case-sensitive.
  const int32 field = _find(header, static_cast<uint32>(end) + 2, kLengthField);
  if (field < 0) return SOCKET_ENCAP_NO_LENGTH;
  uint32 pos = static_cast<uint32>(field) + sizeof(kLengthField) - 1;
  while (pos < header_len && header[pos] == ' ') ++pos;
  uint64 value = 0;
  uint32 digits = 0;
  for (; pos < header_len && header[pos] >= '0' && header[pos] <= '9'; ++pos, ++digits) {
    value = value * 10 + static_cast<uint64>(header[pos] - '0');
    // Checked after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit sum cannot wrap.
    if (value > 0xFFFFFFFFull) return SOCKET_ENCAP_NO_LENGTH;
  }
  if (digits == 0) return SOCKET_ENCAP_NO_LENGTH;
  *content_length = static_cast<uint32>(value);
  return static_cast<int32>(header_len);
}
