// Linked into the test binaries whose servers bind the fixed port range from 12345: in a network
// namespace of their own, two test runs side by side do not take each other's ports. Entered
// before main, while the process has one thread, so every later thread and child shares it.
#include "support/process.h"

namespace {

const bool g_own_network = lumeo_test::enter_private_network();

}  // namespace
