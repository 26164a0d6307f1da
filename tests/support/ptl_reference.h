// The transfer layer's python struct reference (ptl_commands.py): each expression's bytes.
// Needs LUMEO_TEST_SUPPORT_DIR, which the transfer tests define.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_ref.h"

namespace lumeo_test {

inline std::vector<std::vector<uint8_t>> ptl_reference(const std::vector<std::string> &exprs,
                                                      const std::string &module = "ptl_commands") {
  std::string script = "import sys\nsys.path.insert(0, '" LUMEO_TEST_SUPPORT_DIR
                       "')\nfrom " + module + " import *\nfor line in sys.stdin:\n    print(eval(line).hex())\n";
  std::string input;
  for (const auto &e : exprs) input += e + "\n";
  std::string out;
  EXPECT_TRUE(run_python(script, input, &out)) << out;
  std::vector<std::vector<uint8_t>> result;
  std::istringstream lines(out);
  for (std::string hex; std::getline(lines, hex);) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    result.push_back(b);
  }
  return result;
}

}  // namespace lumeo_test
