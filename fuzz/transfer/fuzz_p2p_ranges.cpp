// The interested answer's range reader on arbitrary bytes: each entry it takes lies within the
// bytes, a failed call moves nothing, and a size above eight bytes is never taken.
#include <cstdlib>

#include "../fuzz_input.h"
#include "transfer/p2p/p2p_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto held = lumeo_fuzz::exact_copy(data, size);
  const char *cur = held.get();
  uint32 remain = uint32(size);
  for (;;) {
    const char *before = cur;
    const uint32 left = remain;
    uint64 pos = 0;
    uint64 length = 0;
    const int32 ret = p2p_next_range_entry(&cur, &remain, &pos, &length);
    if (ret != 0) {
      if (ret != P2P_ERR_BAD_CMD || cur != before || remain != left) abort();
      return 0;
    }
    const uint8 sizes = uint8(*before);
    if ((sizes & 15) > 8 || (sizes >> 4) > 8) abort();
    if (uint32(cur - before) != 1u + (sizes & 15) + (sizes >> 4) || left - remain != uint32(cur - before)) abort();
  }
}
