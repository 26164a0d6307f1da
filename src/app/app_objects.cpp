// The application objects' life cycles over zeroed records.
#include "app/app_objects.h"

#include "app/app_record.h"
#include "platform/sd_errcode.h"

// Makes and frees a settings record through the shared record helpers; init sets only the mark, so
// the other fields keep what they held.
int32 app_setting_create(APP_SETTING **out) { return app_record_make(out, "app_setting_create", -1); }
int32 app_setting_destroy(APP_SETTING *setting) { return app_record_drop(setting, "app_setting_destroy", -1); }

int32 app_setting_init(APP_SETTING *setting) {
  if (setting == nullptr) return -1;
  setting->initialised = 1;
  return SUCCESS;
}
