// The gate for the developer's diagnostic lines: quiet unless LUMEO_DEBUG asks for them.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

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

namespace {

// The media library's own lines (decoder banners, damaged input) are diagnostics too: they pass
// the same gate, at the library's own level.
void _library_line(void *avcl, int level, const char *format, va_list args) {
  if (level > av_log_get_level() || !sd_console_enabled()) return;
  // The prefix state follows a line cut across calls, which happens per thread.
  thread_local int print_prefix = 1;
  char line[1024];
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &print_prefix);
  std::fputs(line, stderr);
}

// Set as the program starts, before any code can open media: every binary with the gate has it.
[[maybe_unused]] const bool g_library_log_gated = (av_log_set_callback(_library_line), true);

}  // namespace
