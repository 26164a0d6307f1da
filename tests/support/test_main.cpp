// Shared main of every test binary: later fixtures register process-wide guards here.
#include <gtest/gtest.h>

#include "support/dns_guard.h"
#include "support/process.h"
#include "support/wap_guard.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lumeo_test::point_wap_gateway_at_loopback();
  lumeo_test::resolve_only_local_names();
  lumeo_test::run_requested_child_role(argc, argv);
  return RUN_ALL_TESTS();
}
