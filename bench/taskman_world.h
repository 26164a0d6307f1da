// The task manager started in a home folder over the real engine, with its network up, for
// benchmarks against loopback servers; false when any step failed.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/taskman_real_engine.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_engine.h"

inline bool start_taskman_on_real_engine(const std::string &home) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  lumeo_test::use_real_engine_in_taskman();
  if (ecm_init(home.c_str(), uint32(home.size())) != SUCCESS) return false;
  ecm_init_network(-1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until && !em_is_net_ok(FALSE)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return em_is_net_ok(FALSE) == 1;
}
