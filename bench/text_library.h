// The text library over a temporary font folder of symlinks to the Debian fonts, started and
// stopped once per benchmark program.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "graphics/text/font.h"
#include "graphics/text/qv_text.h"
#include "host/core/host_settings.h"
#include "ui/base/eui_module.h"

namespace bench_text_library {

inline const char *kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline const char *kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Filled by start_text_library() and read back by stop_text_library(); ok stays false unless every
// step of the start succeeded.
struct Setup {
  std::string dir;
  EUI_MODULE *module = nullptr;
  FONT_SERVICE *service = nullptr;
  bool ok = false;
};
inline Setup g_setup;

inline bool start_text_library() {
  // A writable array, because mkdtemp replaces the six X's in place with the name it made.
  char tmpl[] = "/tmp/lumeo-bench-fonts-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_setup.dir = tmpl;
  // Each pair is link name, then target, so four font names resolve to two real files. symlink()
  // does not check that its target exists, so a missing font passes this loop.
  const char *links[][2] = {{"STHeiti-Light.ttc", kWqy},
                            {"SimSun.ttc", kWqy},
                            {"Helvetica.ttf", kLiberation},
                            {"_H_Helvetica.ttf", kLiberation}};
  for (auto &l : links) {
    if (symlink(l[1], (g_setup.dir + "/" + l[0]).c_str()) != 0) return false;
  }
  host_set_font_folder((g_setup.dir + "/").c_str());
  g_setup.module = create_eui_module();
  init_eui_module(g_setup.module, nullptr, nullptr, nullptr, nullptr);
  _module = g_setup.module;
  g_setup.service = create_freetype_service();
  set_module_freetype_service(g_setup.module, g_setup.service);
  g_setup.ok = init_freetype_service(g_setup.service) == 0;
  return g_setup.ok;
}

inline void stop_text_library() {
  uninit_freetype_service();
  destroy_freetype_service(g_setup.service);
  // Cleared before the module is destroyed, so the global never points at a freed module.
  _module = nullptr;
  destroy_eui_module(g_setup.module);
  // These names must match the links made at start: rmdir removes only an empty folder, so one
  // left behind would keep it.
  for (const char *n : {"STHeiti-Light.ttc", "SimSun.ttc", "Helvetica.ttf", "_H_Helvetica.ttf"})
    unlink((g_setup.dir + "/" + n).c_str());
  rmdir(g_setup.dir.c_str());
}

}  // namespace bench_text_library
