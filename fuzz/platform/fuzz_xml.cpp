// Arbitrary bytes as an XML document, read from a buffer and from a file (in chunks): every name,
// value and text handed to the callbacks is a terminated string, and elements nest properly.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "platform/text/xml_service.h"

namespace {

struct Walk {
  int32 open = 0;   // elements started and not yet ended
  size_t bytes = 0;  // reading each string makes ASan check its terminator
};

Walk *_walk(void *user) { return static_cast<Walk *>(user); }

void _start(void *user, void *, int, int32 depth, const char *name, void **node_out, int *type_out) {
  Walk *w = _walk(user);
  if (depth != w->open) abort();
  w->bytes += strlen(name);
  ++w->open;
  *node_out = user;
  *type_out = depth;
}

void _start_ex(void *user, void *parent, int parent_type, int32 depth, const char *name, const char **attributes,
               int32 count, void **node_out, int *type_out) {
  for (int32 i = 0; i < count; ++i) _walk(user)->bytes += strlen(attributes[2 * i]) + strlen(attributes[2 * i + 1]);
  if (attributes[2 * count] != nullptr) abort();
  _start(user, parent, parent_type, depth, name, node_out, type_out);
}

void _end(void *user, void *, int type, int32 depth, const char *name) {
  Walk *w = _walk(user);
  --w->open;
  if (depth != w->open || type != depth) abort();
  w->bytes += strlen(name);
}

void _attribute(void *user, void *, int, int32, const char *name, const char *value) {
  _walk(user)->bytes += strlen(name) + strlen(value);
}

void _text(void *user, void *, int, int32, const char *text) { _walk(user)->bytes += strlen(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto held = lumeo_fuzz::exact_copy(data, size);
  Walk from_buffer;
  XML_SERVICE *svc = create_xml_service();
  if (svc == nullptr) abort();
  read_xml_buffer(svc, held.get(), int32(size), &from_buffer, _start, _end, _attribute, _text);
  destroy_xml_service(svc);

  const std::string path = lumeo_fuzz::write_temp("in.xml", data, size);
  Walk from_file;
  svc = create_xml_service();
  if (svc == nullptr) abort();
  read_xml_file_ex(svc, path.c_str(), 0, &from_file, _start_ex, _end, _text);
  destroy_xml_service(svc);
  lumeo_fuzz::clear_temp();
  return 0;
}
