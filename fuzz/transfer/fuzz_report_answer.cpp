// The report servers' answers on arbitrary bytes, read as each connection kind reads them: a
// known answer names a command its reader takes, anything else is refused.
#include <cstdlib>

#include "../fuzz_input.h"
#include "transfer/hub/reporter_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto copy = lumeo_fuzz::exact_copy(data, size);
  for (uint32 kind = 1; kind <= 3; ++kind) {
    REPORT_ANSWER answer = {};
    const int32 ret = reporter_read_answer(kind, copy.get(), uint32(size), &answer);
    if (ret != 0 && ret != REPORTER_UNKNOWN_ANSWER) abort();
    if (ret == 0 && kind == 3 && answer._cmd == 0) abort();
  }
  return 0;
}
