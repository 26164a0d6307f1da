// Turns a table case's description into a test name gtest accepts.
#pragma once

#include <cctype>
#include <string>

inline std::string case_name(const char *text) {
  std::string name = text;
  for (char &ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}
