// Arbitrary bytes as the settings file "ecm.cfg": read at start, queried, and saved; what a save
// writes reads back to the very same items, as after a restart.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "taskman_folder.h"
#include "platform/platform_start.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_system_path.h"

namespace {

std::string _saved() {
  if (em_settings_config_save() != 0) return "(no save)";
  std::ifstream in(lumeo_fuzz::temp_path("ecm.cfg"), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  lumeo_fuzz::start_taskman_in_temp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumeo_fuzz::write_temp("ecm.cfg", data, size);
  if (em_settings_initialize() != 0) abort();
  int32 number = 0;
  BOOL flag = FALSE;
  em_settings_get_int_item("a", &number);
  em_settings_get_bool_item("b", &flag);
  char text[EM_SETTINGS_BUFFER] = "default";
  em_settings_get_str_item("c", text);
  const std::string once = _saved();
  if (em_settings_config_load() != 0) abort();
  if (_saved() != once) abort();
  em_settings_uninitialize();
  lumeo_fuzz::clear_temp();
  return 0;
}
