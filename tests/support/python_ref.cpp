#include "support/python_ref.h"

#include <stdio.h>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace lumeo_test {

bool run_shell(const std::string &command, std::string *output) {
  output->clear();
  FILE *pipe = popen(command.c_str(), "re");
  if (!pipe) return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output->append(chunk, n);
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string to_hex(const uint8_t *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::string hex_lines(const std::vector<std::vector<uint8_t>> &samples) {
  std::string text;
  for (const auto &s : samples) text += to_hex(s.data(), s.size()) + '\n';
  return text;
}

bool run_python(const std::string &script, const std::string &input, std::string *output) {
  TempDir dir;
  const std::string script_path = dir.write("ref.py", script);
  const std::string input_path = dir.write("input.txt", input);
  return run_shell("python3 '" + script_path + "' < '" + input_path + "'", output);
}

}  // namespace lumeo_test
