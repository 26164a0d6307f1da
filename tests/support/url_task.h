// A URL download task created through the task manager's interface, as the download list's user
// makes one: no name, the download folder, no user data.
#pragma once

#include <string>

#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"

namespace lumeo_test {

inline int32 create_url_task(const std::string &url, ECM_TASK_ID *id) {
  ECM_CREATE_TASK_PARAM p{};
  p._type = ECM_TASK_URL;
  p._url = const_cast<char *>(url.c_str());
  p._url_len = uint32(url.size());
  return ecm_create_task(&p, id);
}

}  // namespace lumeo_test
