// Random Set-Cookie values, answering hosts and caller header lines on a resource: the Cookie lines
// reach only a host their owner covers, and a server's value becomes well-formed CRLF lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transfer/http/http_resource.h"

namespace {

bool has_cookie_line(const char *text) {
  if (!text) return false;
  std::string lower(text);
  for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.rfind("cookie:", 0) == 0 || lower.find("\ncookie:") != std::string::npos;
}

// Lines end in CRLF; a lone CR or LF would start a line of its own on the wire.
bool lines_well_formed(const char *text) {
  if (!text) return true;
  for (const char *p = text; *p; ++p) {
    if (*p == '\r' && p[1] != '\n') return false;
    if (*p == '\n' && (p == text || p[-1] != '\r')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char *const kHosts[] = {"a.example", "www.a.example", "b.example", "127.0.0.1", "A.EXAMPLE"};
  const char *origin = "http://a.example/dir/page";
  HTTP_RESOURCE *res = nullptr;
  if (http_resource_create(origin, uint32(strlen(origin)), nullptr, 0, TRUE, &res) != 0) abort();
  std::string text = in.ConsumeRandomLengthString(600);
  const bool from_server = in.ConsumeBool();
  if (from_server) {
    // The header parser hands over a value without its line ends.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    const char *answering = kHosts[in.ConsumeIntegralInRange<int>(0, 4)];
    http_resource_set_response_cookies(res, text.data(), uint32(text.size()), answering);
  } else {
    http_resource_set_cookies(res, text.data(), uint32(text.size()));
  }
  const std::string asked = in.ConsumeRandomLengthString(64);
  const char *lines = http_resource_get_cookies_for_host(res, asked.c_str());
  if (lines && strlen(lines) > 4096) abort();
  if (from_server && !lines_well_formed(http_resource_get_cookies(res))) abort();
  // No owner is ever a name outside "example" or the loopback address.
  if (has_cookie_line(http_resource_get_cookies_for_host(res, "other.test"))) abort();
  http_resource_destroy(&res);
  return 0;
}
