// Platform set-up shared by the engine's tests: pool, containers, ranges and settings, plus the
// engine-wide buffer pool and record slabs that the data manager's module start creates.
#pragma once

#include <gtest/gtest.h>

#include "engine/data/correct_manager.h"
#include "engine/data/data_buffer.h"
#include "platform/platform_start.h"
#include "platform/files/settings.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_errcode.h"
#include "support/engine_start.h"

class EngineDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, ec_os_init(nullptr));
    ASSERT_EQ(SUCCESS, lumeo_test::start_engine_modules("data_manager"));
  }
  void TearDown() override { lumeo_test::stop_engine_modules("data_manager"); }
};
