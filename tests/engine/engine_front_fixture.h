// The engine started through ec_init over the link doubles and the recording module list.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <semaphore>

#include "engine/ec_interface.h"
#include "engine/task/task_manager.h"
#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"
#include "support/engine_doubles.h"
#include "support/on_engine.h"

namespace lumeo_test {

class EngineFrontTest : public ::testing::Test {
 protected:
  void SetUp() override { EngineDoubles::install(); }
  void TearDown() override {
    ec_uninit();
    EngineDoubles::remove();
  }
  uint32 create_task() {
    uint32 id = 0;
    EXPECT_EQ(SUCCESS, ec_create_new_task_by_url("http://127.0.0.1/a", 18, nullptr, 0, nullptr, 0, "/tmp/", 5,
                                                 "a.bin", 5, &id));
    return id;
  }
};

}  // namespace lumeo_test
