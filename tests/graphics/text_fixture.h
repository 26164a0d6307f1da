// A font folder of symlinks to Debian fonts, a module record with the font service over it, and
// the text library started for one test.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "graphics/font.h"
#include "graphics/qv_text.h"
#include "host/core/host_settings.h"
#include "support/temp_dir.h"
#include "ui/base/eui_module.h"

namespace lumeo_test {

inline const char *kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline const char *kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline const char *kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct FontLink {
  std::string name;
  std::string target;  // empty: a file with `target` bytes is written instead
  std::string bytes;
};

inline std::vector<FontLink> default_fonts() {
  return {{"STHeiti-Light.ttc", kWqy, ""},   {"SimSun.ttc", kWqy, ""},
          {"_H_Helvetica.ttf", kLiberation, ""}, {"Helvetica.ttf", kLiberation, ""},
          {"TestMono.ttf", kDejaVuMono, ""}};
}

class TextLib {
 public:
  explicit TextLib(const std::vector<FontLink> &fonts = default_fonts()) {
    for (const FontLink &f : fonts) {
      if (f.target.empty()) dir_.write(f.name, f.bytes);
      else symlink(f.target.c_str(), dir_.file(f.name).c_str());
    }
    host_set_font_folder((dir_.path() + "/").c_str());
    module_ = create_eui_module();
    init_eui_module(module_, nullptr, nullptr, nullptr, nullptr);
    _module = module_;
    service_ = create_freetype_service();
    set_module_freetype_service(module_, service_);
    map_result_ = init_freetype_service(service_);
  }
  ~TextLib() {
    uninit_freetype_service();
    destroy_freetype_service(service_);
    _module = nullptr;
    destroy_eui_module(module_);
    host_set_font_folder(nullptr);
  }
  int32 map_result() const { return map_result_; }
  FONT_SERVICE *service() const { return service_; }
  const TempDir &dir() const { return dir_; }

 private:
  TempDir dir_;
  EUI_MODULE *module_ = nullptr;
  FONT_SERVICE *service_ = nullptr;
  int32 map_result_ = 1;
};

inline SD_LOGFONT make_logfont(const char16_t *face, int32 height, int32 weight = 400, int32 cache = 1) {
  SD_LOGFONT lf = {};
  lf.height = height;
  lf.weight = weight;
  int32 i = 0;
  for (; face[i] != 0 && i < LOGFONT_FACE_UNITS; ++i) lf.face_name[i] = face[i];
  lf.glyph_cache = cache;
  return lf;
}

}  // namespace lumeo_test
