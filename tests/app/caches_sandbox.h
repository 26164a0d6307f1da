// A temporary sandbox as LUMEO_HOME for one test, its folders made, the media-information cache
// dropped on both sides.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/data/user_property_list.h"
#include "host/core/host_app.h"
#include "platform/sd_errcode.h"
#include "support/temp_dir.h"

namespace lumeo_test {

class CachesSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LUMEO_HOME", home.path().c_str(), 1);
    ASSERT_EQ(SUCCESS, host_sandbox_init(nullptr, 0));
    user_property_list_drop_cache();
  }
  void TearDown() override {
    user_property_list_drop_cache();
    unsetenv("LUMEO_HOME");
  }
  TempDir home;
};

}  // namespace lumeo_test
