// Diagnostic lines for the developer's console. They stay out of a person's terminal: they are
// written to the standard error stream only while the environment variable LUMEO_DEBUG is set
// (to anything but "" or "0").
#pragma once

// Whether diagnostic lines are written now.
bool sd_console_enabled(void);
// One diagnostic, printf-style; nothing when disabled.
void sd_console(const char *format, ...) __attribute__((format(printf, 1, 2)));
