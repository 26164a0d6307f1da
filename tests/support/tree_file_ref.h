// The python reference of the tree store file (tree_file.py) and the byte helpers its callers
// use to feed it and read its answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sd_types.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace tree_test {

inline std::string hex_of(const std::string &bytes) {
  return lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

inline std::string bytes_of(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs the reference with a mode and its input; the printed text without its line end.
inline std::string py(const std::string &mode, const std::string &input) {
  static const std::string script =
      lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/tree_file.py");
  std::string out;
  EXPECT_TRUE(lumeo_test::run_python(script, mode + "\n" + input, &out)) << mode;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline uint32 le32(const std::string &b, size_t at) {
  uint32 v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8(b[at + size_t(i)]);
  return v;
}

// The data blocks of the root's children, oldest first, as the reference reads the file.
inline std::vector<std::string> children_data(const std::string &path) {
  const std::string parsed = py("read", hex_of(lumeo_test::read_file(path)));
  const std::string script =
      "import json, sys\n"
      "d = json.load(sys.stdin)\n"
      "recs = {r['id']: r for r in d['records'] if r['valid'] == 1}\n"
      "root = [r for r in recs.values() if r['parent'] == 0][0]\n"
      "n = root['first']\n"
      "while n:\n"
      "    print(recs[n]['data'])\n"
      "    n = recs[n]['next']\n";
  std::string out;
  EXPECT_TRUE(lumeo_test::run_python(script, parsed, &out)) << parsed;
  std::vector<std::string> data;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    data.push_back(bytes_of(out.substr(at, end - at)));
    at = end + 1;
  }
  return data;
}

}  // namespace tree_test
