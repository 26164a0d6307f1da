// Running a command-line tool from a test, and counting this process's open descriptors.
#pragma once

#include <string>

namespace lumeo_test {

// Runs cmd through /bin/sh; its standard output goes to *out when out is given. The exit status,
// or -1 when it could not be run.
int run_command(const std::string &cmd, std::string *out = nullptr);

// Quotes a text for /bin/sh.
std::string shell_quote(const std::string &text);

// Entries of /proc/self/fd (the listing's own descriptor not counted).
int open_descriptor_count();

}  // namespace lumeo_test
