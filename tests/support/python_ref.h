// Runs a short python3 script as a reference: its standard input and output are plain text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumeo_test {

// Runs python3 on the script with input on its standard input. True when python exited with 0;
// output receives what it printed.
bool run_python(const std::string &script, const std::string &input, std::string *output);

// Lower-case hex of n bytes, the form python's hexdigest() and bytes.hex() print.
std::string to_hex(const uint8_t *data, size_t n);

// One line of lower-case hex per sample: the form reference scripts read with bytes.fromhex.
std::string hex_lines(const std::vector<std::vector<uint8_t>> &samples);

// Runs a shell command and gives what it printed; true when it exited with 0.
bool run_shell(const std::string &command, std::string *output);

}  // namespace lumeo_test
