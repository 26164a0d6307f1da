// The process start raises the soft descriptor limit to the hard one before anything else runs,
// so a desktop's 1024 does not cap the upload server's connections.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "app/shell/app_entry.h"
#include "support/descriptor_limit.h"

namespace {

TEST(ProcessStart, RaisesTheSoftDescriptorLimitToTheHardOne) {
  struct rlimit hard;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &hard), 0);
  if (hard.rlim_max <= 256) GTEST_SKIP() << "hard descriptor limit " << hard.rlim_max;
  lumeo_test::SoftDescriptorLimit low(256);
  ASSERT_TRUE(low.ok());
  // A start that ends at its argument check has raised the limit already.
  char name[] = "lumeo", a[] = "a", b[] = "b";
  char *argv[] = {name, a, b, nullptr};
  EXPECT_EQ(lumeo_main(3, argv), 2);
  struct rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, hard.rlim_max);
  EXPECT_EQ(now.rlim_max, hard.rlim_max);
}

}  // namespace
