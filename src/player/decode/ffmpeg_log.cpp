// FFmpeg's log through the console's gate.
#include "player/decode/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void _library_line(void *avcl, int level, const char *format, va_list args) {
  if (level > av_log_get_level() || !sd_console_enabled()) return;
  // The prefix state follows a line cut across calls, which happens per thread.
  thread_local int print_prefix = 1;
  char line[1024];
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &print_prefix);
  std::fputs(line, stderr);
}

}  // namespace

void ffmpeg_log_gate(void) { av_log_set_callback(_library_line); }
