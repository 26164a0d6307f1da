// "%XX" for a byte, upper-case hex: the one escape of cache names and query components.
#pragma once

#include <string>

inline void movie_data_append_escape(std::string *out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(digits[c >> 4]);
  out->push_back(digits[c & 15]);
}
