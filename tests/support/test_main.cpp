// Shared main of every test binary: later fixtures register process-wide guards here.
#include <gtest/gtest.h>

#include "support/dns_guard.h"
#include "support/wap_guard.h"

// FFmpeg's libraries are not built for ThreadSanitizer: their frame threads synchronise in code the
// tool cannot see, so their allocations and accesses are left out of its reports. Read only by a
// ThreadSanitizer runtime.
extern "C" const char *__tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavutil.so\n"
         "race:libavcodec.so\n"
         "race:libavutil.so\n";
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lumeo_test::point_wap_gateway_at_loopback();
  lumeo_test::resolve_only_local_names();
  return RUN_ALL_TESTS();
}
