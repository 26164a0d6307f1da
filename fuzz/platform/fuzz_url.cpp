// Arbitrary text through the URL parser: every field it fills stays terminated inside its room,
// and the directory and file name point into the object's own path.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "platform/net/sd_url.h"

namespace {

void _terminated(const char *field, size_t room) {
  if (strnlen(field, room) == room) abort();
}

void _inside_path(const URL_OBJECT &o, const char *part, size_t len) {
  if (part == nullptr) return;
  if (part < o.path || part > o.path + sizeof o.path || len > size_t(o.path + sizeof o.path - part)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto text = lumeo_fuzz::exact_copy(data, size);
  URL_OBJECT o;
  if (sd_url_to_object(text.get(), uint32(size), &o) == 0) {
    if (o.type >= URL_TYPE_UNKNOWN) abort();
    _terminated(o.user_name, sizeof o.user_name);
    _terminated(o.password, sizeof o.password);
    _terminated(o.host, sizeof o.host);
    _terminated(o.path, sizeof o.path);
    _terminated(o.suffix, sizeof o.suffix);
    if (o.dir_len < 0) abort();
    _inside_path(o, o.dir, size_t(o.dir_len));
    _inside_path(o, o.file_name, o.file_name_len);
  }
  return 0;
}
