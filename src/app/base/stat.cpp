// Usage reports: a played URL goes out without its credentials, since the report leaves the phone.
#include "app/base/stat.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"

int32 stat_simple_type_value(int32 subtype, int32 action) {
  return ecm_reporter_mobile_user_action_to_file(subtype, action, nullptr, 0);
}

int32 stat_url_play_action(const char *url) {
  const char *text = url != nullptr ? url : "";
  const uint32 size = uint32(strlen(text)) + 1;
  char *plain = nullptr;
  if (sd_malloc(size, reinterpret_cast<void **>(&plain)) != SUCCESS) return -1;
  // A text the URL parser cannot read might still hold credentials: it goes out empty.
  if (url_object_to_noauth_string(text, plain, size) < 0) plain[0] = '\0';
  const uint32 length = uint32(strlen(plain));
  uint8 *record = nullptr;
  int32 ret = sd_calloc(length + 4, reinterpret_cast<void **>(&record));
  if (ret == SUCCESS) {
    for (int32 i = 0; i < 4; ++i) record[i] = uint8(length >> (8 * i));
    memcpy(record + 4, plain, length);
    ecm_reporter_mobile_user_action_to_file(STAT_SUBTYPE_SHELL, STAT_ACTION_URL_PLAY, record, int32(length + 4));
    sd_free(record);
  }
  sd_free(plain);
  return ret == SUCCESS ? 0 : -1;
}

void stat_usage_hook(int32 subtype, int32 action) { stat_simple_type_value(subtype, action); }
