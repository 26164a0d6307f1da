// Arbitrary bytes as the head of a reply to the web view's fetch (cut at 64 KiB, as the fetch
// reads it); the first byte picks the URL that was fetched. A redirect's Location then becomes
// the next URL, which must come out escaped: no space, control byte or byte past ASCII.
#include <cstdlib>

#include "host/ui/views/host_web_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const kBases[] = {"http://127.0.0.1/", "http://example.com:8080/a/b.html?q=1#f",
                                       "http://h", "https://h/x/"};
  if (size == 0 || size - 1 > 64 * 1024) return 0;
  const std::string head(reinterpret_cast<const char *>(data + 1), size - 1);
  std::string location = "stale";
  const int32 status = host_web_read_reply_head(head, &location);
  if (status != 0 && (status < 100 || status > 999)) abort();
  if (location.size() > head.size()) abort();
  if (location.empty()) return 0;
  const std::string next = host_web_redirect_url(kBases[data[0] % 4], location);
  for (unsigned char c : next) {
    if (c <= 0x20 || c >= 0x7F) abort();
  }
  return 0;
}
