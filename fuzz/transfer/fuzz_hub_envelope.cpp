// The hub envelope on arbitrary answers: decryption in an exact-size buffer never grows the packet
// nor keeps a head-only one, and the answer framing, fed the same bytes in growing pieces, never
// changes its mind once an answer is whole.
#include <cstdlib>

#include "../fuzz_input.h"
#include "transfer/hub/hub_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto copy = lumeo_fuzz::exact_copy(data, size);
  int32 len = int32(size);
  if (aes_decrypt(copy.get(), &len) == 0 && (len > int32(size) || (size >= 12 && (size - 12) % 16 == 0 && len < 12)))
    abort();
  uint32 header_len = 0, step = size ? uint32(data[0] % 61) + 1 : 1;
  uint64 want = 0, done_want = 0;
  bool done = false;
  auto bytes = lumeo_fuzz::exact_copy(data, size);
  for (uint32 n = 0; n <= size; n += step) {
    const int32 ret = hub_answer_frame(bytes.get(), n, &header_len, &want);
    if (ret == RES_QUERY_ANSWER_TOO_LONG) {
      if (done) abort();
      break;
    }
    if (ret == HUB_ANSWER_COMPLETE) {
      if (want > n || header_len > n || (done && want != done_want)) abort();
      done = true;
      done_want = want;
    } else if (ret != HUB_ANSWER_MORE || done) {
      abort();
    }
  }
  return 0;
}
