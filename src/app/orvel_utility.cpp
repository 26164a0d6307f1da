// Root view, user settings and the play road from the native screens into the scheduler.
#include "app/orvel_utility.h"

#include "app/app_main.h"
#include "app/app_module_scheduler.h"
#include "app/app_trace.h"
#include "app/system_event.h"
#include "app/user_property_list.h"
#include "platform/sd_errcode.h"

// Backs the native screens' settings and their way into the player. Integer settings go through
// UserPropertyList into the file named here, where -1 stands for a missing key; playing a path
// fills a parameter and switches the scheduler to the player module. The defaults have to be
// written before the player reads its effect settings, because it scales them without looking for
// -1.
const char ORVEL_SETTING_FILE[] = "OrvelSetting.xml";

namespace {

struct Default {
  const char *key;
  int32 value;
};

constexpr Default kDefaults[] = {
    {"UIFontTypeKey", 0},        {"UIFontColorKey", 0},
    {"UIFontSizeKey", 30},       {"UISubtitleYPositionKey", 220},
    {"SubTitleLoadThroughLocalKey", 1}, {"SubTitleLoadThroughNetworkKey", 0},
    {"PlayerMultitouchSupportKey", 1},  {"UIPlayPatternKey", 0},
    {"FileListPatternKey", 0},   {"EffectBrightKey", 50},
    {"EffectContrastKey", 50},   {"EffectSaturationKey", 50},
    {"EffectSpeedKey", 50},
};

}  // namespace

int32 show_root_view(void) {
  app_trace("show_root_view");
  return system_chanage_orientation_to_portrait();
}

int32 hide_root_view(void) {
  app_trace("hide_root_view");
  return system_chanage_orientation_to_landscape();
}

int32 init_setting_default_value(void) {
  app_trace("init_setting_default_value");
  for (const Default &d : kDefaults) {
    // Only a key that reads -1 is written: a first run stores 30 for UIFontSizeKey, while a later
    // 40 or a stored 0 is kept.
    if (get_int_value(d.key, ORVEL_SETTING_FILE) == -1) set_int_value(d.value, d.key, ORVEL_SETTING_FILE);
  }
  return SUCCESS;
}

int32 get_int_value(const char *key, const char *file) { return UserPropertyList::getIntValue(key, file); }

int32 set_int_value(int32 value, const char *key, const char *file) {
  return UserPropertyList::setIntValue(value, key, file) ? 1 : 0;
}

void save_media_file_info(const char *path, const tagExtractInfo *info) {
  UserPropertyList::saveMediaFileInfo(path, info);
}

int32 OrvelUtility::playFile(const char *path, const char *filename) {
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_FILE_OR_URL;
  // Flag 0 marks a play without the network: the player then skips the cellular warning and makes
  // no buffer bar.
  param.flag = 0;
  param.data.file.path = path;
  param.data.file.name = filename;
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  int32 ret = app_module_get_module_scheduler(&scheduler);
  if (ret == SUCCESS) ret = app_module_scheduler_switch(scheduler, APP_MODULE_PLAYER, APP_MODULE_NONE, nullptr, &param, 0, 0);
  hide_root_view();
  return ret;
}
