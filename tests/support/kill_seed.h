// The seed of the random-kill tests. Each test keeps its own fixed seed as the default; the one
// environment variable LUMEO_KILL_SEED replaces it, so a failing seed can be replayed:
//   LUMEO_KILL_SEED=123 taskman_tests --gtest_filter=ListCrash.*
// Tests print the seed in use on failure (SCOPED_TRACE(kill_seed_note(seed))).
#pragma once

#include <cstdint>
#include <string>

namespace lumeo_test {

// LUMEO_KILL_SEED when set (a decimal number below 2^32), else fallback. A value that is not such
// a number fails the calling test and gives fallback.
uint32_t kill_seed(uint32_t fallback);

// "LUMEO_KILL_SEED=<seed>", for a SCOPED_TRACE.
std::string kill_seed_note(uint32_t seed);

}  // namespace lumeo_test
