// A font folder of symlinks to Debian fonts, a module record with the font service over it, and
// the text library started for one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_SYNTHESIS_H
#include FT_OUTLINE_H

#include "graphics/pixels/bitmap.h"
#include "graphics/text/font.h"
#include "graphics/text/qv_text.h"
#include "host/core/host_settings.h"
#include "support/font_folder.h"
#include "support/temp_dir.h"
#include "ui/base/eui_module.h"

namespace lumeo_test {

// One instance at a time: the constructor sets the process-wide _module and the host's font
// folder, and the destructor resets both to null. dir_ comes first among the members, so it is
// destroyed after the destructor's body has shut the library down.
class TextLib {
 public:
  explicit TextLib(const std::vector<FontLink> &fonts = default_fonts()) {
    // The links have to be in place before init_freetype_service runs below, because the font map
    // is built from what the folder holds then.
    make_font_folder(dir_, fonts);
    host_set_font_folder((dir_.path() + "/").c_str());
    module_ = create_eui_module();
    init_eui_module(module_, nullptr, nullptr, nullptr, nullptr);
    _module = module_;
    service_ = create_freetype_service();
    set_module_freetype_service(module_, service_);
    // 0 when the folder gave at least one face, 1 for an empty folder. Tests read it through
    // map_result().
    map_result_ = init_freetype_service(service_);
  }
  ~TextLib() {
    // Shutdown runs against the order of set-up: the service ends before the module it was
    // attached to.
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

// A name of LOGFONT_FACE_UNITS or more units fills the array and leaves no terminator; a shorter
// one ends in the zeros of the cleared struct.
inline SD_LOGFONT make_logfont(const char16_t *face, int32 height, int32 weight = 400, int32 cache = 1) {
  SD_LOGFONT lf = {};
  lf.height = height;
  lf.weight = weight;
  int32 i = 0;
  for (; face[i] != 0 && i < LOGFONT_FACE_UNITS; ++i) lf.face_name[i] = face[i];
  lf.glyph_cache = cache;
  return lf;
}

// The load flags the library uses for faces without their own render rule.
inline const int32 kRefFlags = FT_LOAD_CROP_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_TARGET_LIGHT |
                               FT_LOAD_FORCE_AUTOHINT;

// The steps are applied in a fixed order: bold, shear, then render. Without render the glyph stays
// an outline, so its points can be compared.
struct RefOptions {
  bool bold = false;
  bool render = false;
  FT_Pos shear = 0;  // synthetic italic: the matrix's xy, applied after emboldening
  int32 flags = kRefFlags;
  FT_Render_Mode mode = FT_RENDER_MODE_LIGHT;
};

// One glyph loaded by FreeType directly, independent of the library's caches.
struct RefGlyph {
  int32 advance = 0;
  FT_Glyph glyph = nullptr;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  RefGlyph(const char *path, int32 index, int32 height, uint32 unit, bool bold = false, bool render = false)
      : RefGlyph(path, index, height, unit, RefOptions{bold, render}) {}
  RefGlyph(const char *path, int32 index, int32 height, uint32 unit, const RefOptions &o) {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, path, index, &face);
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // A width of 0 makes FreeType use the height for both directions.
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(height));
    FT_Load_Glyph(face, FT_Get_Char_Index(face, unit), o.flags);
    FT_Get_Glyph(face->glyph, &glyph);
    if (o.bold) {
      // Outline units are 1/64 pixel, so 33 is just over half a pixel. The cast holds only while
      // the glyph is an outline, hence before rendering.
      FT_Outline_Embolden(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, 33);
      // Glyph advances are 16.16, so 0x10000 is one pixel. A blank has no points and keeps its
      // advance.
      if (reinterpret_cast<FT_OutlineGlyph>(glyph)->outline.n_points > 0) glyph->advance.x += 0x10000;
    }
    if (o.shear != 0) {
      // x becomes x + shear * y. With 0x9000 (0.5625) a point 10 pixels above the baseline moves
      // 5.625 pixels right.
      FT_Matrix m = {0x10000, o.shear, 0, 0x10000};
      FT_Outline_Transform(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, &m);
    }
    advance = int32(FT_RoundFix(glyph->advance.x) >> 16);
    // The final 1 frees the outline as the bitmap glyph takes its place, so there is still one
    // glyph to free.
    if (o.render) FT_Glyph_To_Bitmap(&glyph, o.mode, nullptr, 1);
  }
  RefGlyph(const RefGlyph &) = delete;
  RefGlyph &operator=(const RefGlyph &) = delete;
  ~RefGlyph() {
    // The library goes last, since FT_Done_FreeType would also destroy a face that is still open.
    FT_Done_Glyph(glyph);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
};

inline QV_TEXTENV *env_for(const char16_t *face, int32 height, int32 weight = 400, int32 cache = 1) {
  SD_LOGFONT lf = make_logfont(face, height, weight, cache);
  return create_textenv_ex(&lf, 0xFF000000, 0xFFFFFFFF, 0, 0);
}

// Returns the width and drops the height. The width includes the environment's margin on both
// sides and its character spacing.
inline int32 measure(QV_TEXTENV *env, const std::u16string &text) {
  int32 size[2] = {0, 0};
  EXPECT_EQ(QV_GetSinglelineTextExtent(env, text.data(), int32(text.size()), size), 1);
  return size[0];
}

}  // namespace lumeo_test
