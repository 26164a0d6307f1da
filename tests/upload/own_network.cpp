// The server tests bind the fixed port range from 12345: in a network namespace of their own two
// test runs side by side do not take each other's ports. Entered before main, while this process
// has one thread, so every thread and child after it shares the namespace.
#include "support/process.h"

namespace {

const bool g_own_network = lumeo_test::enter_private_network();

}  // namespace
