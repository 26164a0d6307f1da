// The gate for the developer's diagnostic lines: quiet unless LUMEO_DEBUG asks for them.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool sd_console_enabled(void) {
  // Read at each line, so a test (or a debugger) may turn it on and off.
  const char *value = std::getenv("LUMEO_DEBUG");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void sd_console(const char *format, ...) {
  if (format == nullptr || !sd_console_enabled()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}
