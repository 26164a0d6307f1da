// The python reference's content ids of a file, for tests that script a hub answer.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "support/python_ref.h"

namespace lumeo_test {

inline std::string unhex(const std::string &hex) {
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return raw;
}

// The id named key ("cid", "gcid") of the file at path as 20 raw bytes; empty when not found.
// Needs LUMEO_TEST_SUPPORT_DIR, which the engine's test targets define.
inline std::string reference_content_id(const std::string &path, const std::string &key) {
  std::string ref;
  if (!run_shell("echo '" + path + "' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py", &ref)) return "";
  const size_t at = ref.find("\n" + key + " ");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return unhex(ref.substr(from, ref.find('\n', from) - from));
}

// Every block's id (BCID) of the file at path, 20 raw bytes each, and the block size they cover.
inline std::string reference_bcids(const std::string &path, uint32_t *block_size) {
  std::string ref, raw;
  if (!run_shell("echo '" + path + "' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py", &ref)) return "";
  std::istringstream lines(ref);
  std::string key, value;
  while (lines >> key >> value) {
    if (key == "block_size") *block_size = uint32_t(std::stoul(value));
    if (key != "bcid") continue;
    raw += unhex(value);
  }
  return raw;
}

}  // namespace lumeo_test
