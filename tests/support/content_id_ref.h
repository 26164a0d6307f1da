// The python reference's content ids of a file, for tests that script a hub answer.
#pragma once

#include <string>

#include "support/python_ref.h"

namespace lumeo_test {

// The id named key ("cid", "gcid") of the file at path as 20 raw bytes; empty when not found.
// Needs LUMEO_TEST_SUPPORT_DIR, which the engine's test targets define.
inline std::string reference_content_id(const std::string &path, const std::string &key) {
  std::string ref;
  if (!run_shell("echo '" + path + "' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py", &ref)) return "";
  const size_t at = ref.find("\n" + key + " ");
  if (at == std::string::npos) return "";
  std::string raw;
  for (size_t i = at + key.size() + 2; i + 1 < ref.size() && ref[i] != '\n'; i += 2) {
    raw.push_back(char(std::stoi(ref.substr(i, 2), nullptr, 16)));
  }
  return raw;
}

}  // namespace lumeo_test
