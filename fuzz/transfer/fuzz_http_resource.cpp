// Random Location texts and server file names on a resource: redirect targets stay parsed URLs
// without line breaks, and a file name is either refused or valid and at most 503 bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/sd_file.h"
#include "transfer/http/http_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char *const kBases[] = {"http://a.example/dir/page?x=1", "http://u:p@a.example:8080/d/e/f.avi",
                                       "http://a.example/", "https://b.example/get.php?file=x.rmvb"};
  // Once the input runs out, draws give their minimum: an empty input takes the first base, an
  // empty location, no server name and force FALSE.
  const char *base = kBases[in.ConsumeIntegralInRange<int>(0, 3)];
  HTTP_RESOURCE *res = nullptr;
  if (http_resource_create(base, uint32(strlen(base)), nullptr, 0, TRUE, &res) != 0) abort();
  std::string location = in.ConsumeRandomLengthString(1100);
  // A refused location skips these checks only; the same resource must still answer for its file
  // name below.
  if (http_resource_set_redirect_url(res, location.data(), uint32(location.size())) == 0) {
    URL_OBJECT *t = http_resource_get_redirect_url_object(res);
    if (!t || http_path_has_line_break(t->path, uint32(strlen(t->path)))) abort();
    // The name is a pointer and length into the path array, so both its start and its end must
    // fall within that array.
    if (t->file_name && (t->file_name < t->path || t->file_name + t->file_name_len > t->path + sizeof(t->path))) {
      abort();
    }
  }
  std::string name = in.ConsumeRandomLengthString(700);
  if (!name.empty()) http_resource_set_server_return_file_name(res, name.data(), uint32(name.size()));
  char out[600];
  // With no zero byte left in the buffer, a terminator found below was written by the call; memchr
  // must confirm it before strlen runs.
  memset(out, 'z', sizeof(out));
  const BOOL force = in.ConsumeBool();
  if (http_resource_get_file_name(res, out, sizeof(out), force)) {
    if (!memchr(out, '\0', sizeof(out)) || strlen(out) > 503 || !sd_is_file_name_valid(out)) abort();
  }
  http_resource_destroy(&res);
  return 0;
}
