/*
 * Reads the replay seed strictly: the whole text must parse and fit 32 bits.
 */
#include "support/kill_seed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace lumeo_test {

uint32_t kill_seed(uint32_t fallback) {
  const char *text = std::getenv("LUMEO_KILL_SEED");
  if (text == nullptr || text[0] == '\0') return fallback;
  char *end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps, so "-18446744073709551615" would otherwise pass as 1.
  if (text[0] == '-' || errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) {
    ADD_FAILURE() << "LUMEO_KILL_SEED=" << text << " is not a number below 2^32";
    return fallback;
  }
  return uint32_t(value);
}

std::string kill_seed_note(uint32_t seed) { return "LUMEO_KILL_SEED=" + std::to_string(seed); }

}  // namespace lumeo_test
