// The leading scheme of a handed text.
#include "app/app_source.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr const char *kNetworkSchemes[] = {"http", "https", "ftp", "rtsp", "rtmp", "mms"};

}  // namespace

BOOL app_source_is_network_url(const char *text) {
  if (text == nullptr) return FALSE;
  for (const char *scheme : kNetworkSchemes) {
    const size_t n = strlen(scheme);
    if (strncasecmp(text, scheme, n) == 0 && strncmp(text + n, "://", 3) == 0) return TRUE;
  }
  return FALSE;
}
