// The project font folder: links named as the text engine's faces expects them, pointing at
// Debian fonts (or small files written in their place), made in a temporary folder.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lumeo_test {

inline const char *kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline const char *kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline const char *kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct FontLink {
  std::string name;
  std::string target;  // empty: a file with `bytes` is written instead
  std::string bytes;
};

inline std::vector<FontLink> default_fonts() {
  return {{"STHeiti-Light.ttc", kWqy, ""},   {"SimSun.ttc", kWqy, ""},
          {"_H_Helvetica.ttf", kLiberation, ""}, {"Helvetica.ttf", kLiberation, ""},
          {"TestMono.ttf", kDejaVuMono, ""}};
}

inline void make_font_folder(const TempDir &dir, const std::vector<FontLink> &fonts = default_fonts()) {
  for (const FontLink &f : fonts) {
    if (f.target.empty()) dir.write(f.name, f.bytes);
    else symlink(f.target.c_str(), dir.file(f.name).c_str());
  }
}

}  // namespace lumeo_test
