// Prints a size as a quotient with two truncated decimals and an optional unit, as the
// local-videos window and the save dialogs show it.
#include "catalogue/local/size_text.h"

#include <cstdio>

void _get_div_float_result(char *buffer, int32 size, uint64 value, uint64 divisor, const char *unit) {
  if (buffer == nullptr || size <= 0 || divisor == 0) return;
  const uint64 rest = value % divisor;
  const uint32 whole = uint32(value / divisor);
  const uint32 tenths = uint32(rest * 10 / divisor);
  const uint32 hundredths = uint32(rest * 100 / divisor - uint64(tenths) * 10);
  const char *u = unit != nullptr ? unit : "";
  const size_t n = size_t(size);
  if (tenths == 0 && hundredths == 0) {
    std::snprintf(buffer, n, "%u%s", whole, u);
  } else if (hundredths == 0) {
    std::snprintf(buffer, n, "%u.%u%s", whole, tenths, u);
  } else {
    std::snprintf(buffer, n, "%u.%u%u%s", whole, tenths, hundredths, u);
  }
}
