// Points the reporter's three report connections at one server on 127.0.0.1 (engine thread; the
// reporter reads them when it starts).
#pragma once

#include <cstdint>

#include "platform/files/settings.h"

namespace lumeo_test {

inline void point_reporter_at(uint16_t port) {
  for (const char *key :
       {"reporter_setting.shub_addr", "reporter_setting.stat_hub_addr", "reporter_setting.emb_hub_report_host"})
    settings_set_str_item(key, "127.0.0.1");
  for (const char *key :
       {"reporter_setting.shub_port", "reporter_setting.stat_hub_port", "reporter_setting.emb_hub_report_port"})
    settings_set_int_item(key, port);
}

}  // namespace lumeo_test
