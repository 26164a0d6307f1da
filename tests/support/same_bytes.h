// Byte strings for download tests: a patterned body, and a comparison that reports the sizes and
// the first difference instead of printing the bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace lumeo_test {

inline std::string patterned_bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 13 + seed + i / 5003);
  return s;
}

inline ::testing::AssertionResult same_bytes(const std::string &want, const std::string &got) {
  if (want == got) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << want.size() << "/" << got.size() << ", first difference at " << i;
}

}  // namespace lumeo_test
