// Starting a prefix of the product's engine module list.
#include "support/engine_start.h"

#include <cstring>

#include "platform/sd_errcode.h"

namespace lumeo_test {
namespace {

// Rows of the prefix through `last`; the whole list when no row has that name.
uint32 _prefix_length(const char *last) {
  for (uint32 i = 0; i < ENGINE_PRODUCT_MODULE_COUNT; ++i) {
    if (std::strcmp(g_engine_product_modules[i]._name, last) == 0) return i + 1;
  }
  return ENGINE_PRODUCT_MODULE_COUNT;
}

const ENGINE_MODULE &_row(uint32 i, std::span<const ENGINE_MODULE> direct) {
  for (const ENGINE_MODULE &d : direct) {
    if (std::strcmp(d._name, g_engine_product_modules[i]._name) == 0) return d;
  }
  return g_engine_product_modules[i];
}

void _stop_rows(uint32 count, std::span<const ENGINE_MODULE> direct) {
  while (count > 0) _row(--count, direct)._uninit();
}

}  // namespace

int32 start_engine_modules(const char *last, std::span<const ENGINE_MODULE> direct) {
  const uint32 count = _prefix_length(last);
  for (uint32 i = 0; i < count; ++i) {
    const int32 ret = _row(i, direct)._init();
    if (ret != SUCCESS) {
      _stop_rows(i, direct);
      return ret;
    }
  }
  return SUCCESS;
}

void stop_engine_modules(const char *last, std::span<const ENGINE_MODULE> direct) {
  _stop_rows(_prefix_length(last), direct);
}

}  // namespace lumeo_test
