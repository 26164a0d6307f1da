// The version the report tests announce: product 3, application "1.2.1.26", partner 1234. Gives
// the engine's version text every report then carries.
#pragma once

#include <string>

#include "platform/device/device_facts.h"
#include "transfer/hub/reporter.h"

namespace lumeo_test {

inline std::string use_report_version() {
  reporter_set_version("1.2.1.26", 3, 1234);
  char v[SD_FACT_TEXT_SIZE] = {0};
  get_version(v, sizeof(v));
  return v;
}

}  // namespace lumeo_test
