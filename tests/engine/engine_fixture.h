// Platform set-up shared by the engine's tests: pool, containers, ranges and settings, plus the
// engine-wide buffer pool and record slabs that the data manager's module start creates.
#pragma once

#include <gtest/gtest.h>

#include "engine/correct_manager.h"
#include "engine/data_buffer.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"

class EngineDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, ec_os_init(nullptr));
    ASSERT_EQ(SUCCESS, settings_initialize());
    ASSERT_EQ(SUCCESS, init_range_module());
    ASSERT_EQ(SUCCESS, dm_data_buffer_init());
    ASSERT_EQ(SUCCESS, init_range_data_buffer_slab());
    ASSERT_EQ(SUCCESS, init_correct_manager_module());
  }
  void TearDown() override {
    uninit_correct_manager_module();
    uninit_range_data_buffer_slab();
    dm_data_buffer_unint();
    uninit_range_module();
    settings_uninitialize();
  }
};
