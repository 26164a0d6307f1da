// The hub addresses: each hub connection's host and port, read from the engine settings when the
// resource query module starts, with built-in defaults.
#include "transfer/hub/res_query_setting.h"

#include "platform/files/settings.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

// One row ties a slot of g_setting._hub to its two settings keys and the values used when the
// store supplies nothing.
struct HubDefault {
  uint32 index;
  const char *addr_key;
  const char *port_key;
  const char *host;
  int32 port;
};

// The default names are rows of the socket proxy's cached-name table.
constexpr HubDefault kHubDefaults[] = {
    {HUB_SHUB, "res_query_setting.shub_addr", "res_query_setting.shub_port", "hub1.lumeo.invalid", 3076},
    {HUB_PHUB, "res_query_setting.phub_addr", "res_query_setting.phub_port", "hub2.lumeo.invalid", 3076},
    {HUB_PARTNER_CDN, "res_query_setting.partner_cdn_addr", "res_query_setting.partner_cdn_port",
     "hub3.lumeo.invalid", 80},
    {HUB_TRACKER, "res_query_setting.tracker_addr", "res_query_setting.tracker_port", "hub3.lumeo.invalid", 3076},
    {HUB_BT, "res_query_setting.bt_hub_addr", "res_query_setting.bt_hub_port", "hub3.lumeo.invalid", 3076},
    {HUB_CDN_MANAGER, "res_query_setting.cdn_manager_addr", "res_query_setting.cdn_manager_port",
     "cdnmgr.lumeo.invalid", 80},
};

RES_QUERY_SETTING g_setting;

// The built-in host goes into the text before the lookup, and the built-in port into its variable
// likewise, so each stays in force unless the settings store overwrites it.
void _read_hub(const HubDefault &row) {
  char text[SETTINGS_TEXT_SIZE] = {0};
  sd_strncpy(text, row.host, SETTINGS_TEXT_SIZE - 1);
  settings_get_str_item(row.addr_key, text);
  HUB_ADDRESS *hub = &g_setting._hub[row.index];
  sd_strncpy(hub->_host, text, HUB_HOST_SIZE - 1);
  // The copy stops at 63 characters, so a longer host is cut; the last byte is set here so that
  // the text ends whatever the copy did.
  hub->_host[HUB_HOST_SIZE - 1] = '\0';
  int32 port = row.port;
  settings_get_int_item(row.port_key, &port);
  hub->_port = uint16(port);
}

}  // namespace

int32 init_res_query_setting(void) {
  // Clearing the whole table first leaves rows without a default with an empty host, which
  // res_query_hub_address takes as the sign of no hub.
  g_setting = RES_QUERY_SETTING{};
  for (const HubDefault &row : kHubDefaults) _read_hub(row);
  int32 retries = 3;
  settings_get_int_item("res_query_setting.cmd_retry_times", &retries);
  g_setting._cmd_retry_times = uint32(retries);
  return SUCCESS;
}

const RES_QUERY_SETTING *get_res_query_setting(void) { return &g_setting; }

// Index 7 is in range but its host is empty, so it gives null just as 10 does. The pointer leads
// into the shared table, whose contents the next init rewrites.
const HUB_ADDRESS *res_query_hub_address(uint32 hub_index) {
  if (hub_index >= HUB_INDEX_COUNT || g_setting._hub[hub_index]._host[0] == '\0') return nullptr;
  return &g_setting._hub[hub_index];
}
