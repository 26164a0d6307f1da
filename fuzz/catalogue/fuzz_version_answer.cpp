// Arbitrary bytes as the version service's kept answer: read into a fresh answer, whose texts are
// whole strings, whose value is 0 to 3 when it asks for the popup, and which is freed whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "catalogue/pages/update_version.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto held = lumeo_fuzz::exact_copy(data, size);
  VERSION_CONTROL_INFO *info = nullptr;
  if (sd_calloc(sizeof *info, reinterpret_cast<void **>(&info)) != SUCCESS) abort();
  const int32 asks = update_version_read_answer(held.get(), int32(size), info);
  if (asks != 0 && asks != 1) abort();
  if (asks == 1 && (info->value < 1 || info->value > 3 || info->this_version == nullptr)) abort();
  for (const char *text : {info->latest_version, info->this_version, info->data, info->latest_url, info->message,
                           info->introduction, info->description}) {
    if (text != nullptr && std::strlen(text) > size) abort();
  }
  update_version_info_free(info);
  return 0;
}
