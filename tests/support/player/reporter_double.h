// Records the usage actions the player engine reports, in place of the task manager.
#pragma once

#include <cstdint>
#include <vector>

namespace lumeo_test {

struct ReportedAction {
  int32_t subtype;
  int32_t action;
  std::vector<uint8_t> data;
};

std::vector<ReportedAction> reported_actions();
void clear_reported_actions();

}  // namespace lumeo_test
