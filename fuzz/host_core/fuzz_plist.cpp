// Arbitrary bytes as an XML property list. Whatever parses is written out; what is written parses
// back, and after that one pass (XML reading folds line ends) writing and reading change nothing.
#include <cstdlib>

#include "../fuzz_input.h"
#include "host/core/host_plist.h"

namespace {

std::string _rewritten(const std::string &bytes) {
  HOST_PLIST_VALUE value;
  std::string out;
  if (host_plist_parse(bytes.data(), bytes.size(), &value) != 0 || host_plist_serialize(value, &out) != 0) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto held = lumeo_fuzz::exact_copy(data, size);
  HOST_PLIST_VALUE value;
  std::string bytes;
  if (host_plist_parse(held.get(), size, &value) != 0 || host_plist_serialize(value, &bytes) != 0) return 0;
  const std::string once = _rewritten(bytes);
  if (_rewritten(once) != once) abort();
  return 0;
}
