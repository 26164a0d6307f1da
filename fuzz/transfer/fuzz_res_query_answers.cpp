// The server-hub (2002), peer-hub (60) and tracker (236) answer readers and the CDN page scanner
// on arbitrary bytes: every resource handed on lies within the answer and keeps the limits.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "transfer/hub/res_query_cmd.h"

namespace {

// Reading the last byte of each text through a volatile makes the access really happen, so a
// length that runs past the exact-size copy shows up as a bad read under the address sanitizer.
// Empty texts are not touched, since there is no last byte to read.
void on_server(void *, const char *url, uint32 url_len, const char *ref, uint32 ref_len, uint8) {
  if (url_len >= RES_QUERY_TEXT_LIMIT || ref_len >= RES_QUERY_TEXT_LIMIT || std::memchr(url, 0, url_len)) abort();
  volatile char sink = url_len ? url[url_len - 1] : 0;
  sink = ref_len ? ref[ref_len - 1] : sink;
  (void)sink;
}

void on_peer(void *, const PEER_ENTRY *peer) {
  if (peer->_peer_id[16] != '\0') abort();
}

void on_cdn(void *, const char *addr, uint16) {
  if (std::strlen(addr) > RES_QUERY_CDN_ADDR_MAX) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto copy = lumeo_fuzz::exact_copy(data, size);
  const char *bytes = copy.get();
  // The expected sequence comes from the input's own bytes 4 and 5, low byte first: 34 12 gives
  // 0x1234. Inputs under 8 bytes use 0.
  const uint32 seq = size >= 8 ? uint32(data[4]) | (uint32(data[5]) << 8) : 0;
  SHUB_ANSWER shub;
  // The answer's fields are looked at only after a return of 0. A null _bcids passes, and its end
  // may equal the end of the input but not pass it.
  if (res_query_read_shub_answer(bytes, uint32(size), seq, &shub, on_server, nullptr) == 0 &&
      (shub._suffix[15] != '\0' ||
       (shub._bcids && (shub._bcids < reinterpret_cast<const uint8 *>(bytes) ||
                        shub._bcids + shub._bcids_len > reinterpret_cast<const uint8 *>(bytes) + size)))) {
    abort();
  }
  PHUB_ANSWER phub;
  res_query_read_phub_answer(bytes, uint32(size), seq, &phub, on_peer, nullptr);
  TRACKER_ANSWER tracker;
  res_query_read_tracker_answer(bytes, uint32(size), seq, &tracker, on_peer, nullptr);
  uint16 cmd = 0;
  res_query_answer_cmd(0, bytes, uint32(size), &cmd);
  res_query_answer_cmd(1, bytes, uint32(size), &cmd);
  const int32 page = res_query_scan_cdn_page(bytes, uint32(size), on_cdn, nullptr);
  if (page != CDN_PAGE_MORE && page != CDN_PAGE_DONE) abort();
  return 0;
}
