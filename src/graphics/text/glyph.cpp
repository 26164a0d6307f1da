// Glyph generation, character font settings and the layout walk. Measuring a text whose units
// are all cached reads advances and heights from the caches and calls no FreeType function.
#include "graphics/text/glyph.h"

#include <cstring>

#include FT_OUTLINE_H
#include FT_BITMAP_H
#include FT_SYNTHESIS_H
#include FT_BBOX_H

#include "graphics/text/glyph_blend.h"
#include "graphics/text/text_internal.h"
#include "host/core/host_settings.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "ui/base/sd_wstring.h"

namespace {

// SetCharFontSettingParam reads the five comma-separated fields as kind, face, character class, a
// field it skips, and the substitute. Kind 1 with class 1 means that units below 128 in
// STHeiti-Light are drawn with the last-named face.
const char16_t kSettingA[] = u"1, STHeiti-Light ,1, 12, Helvetica";
const char16_t kSettingB[] = u"1, STHeiti-Light ,1, 12, _H_Helvetica";
const char kOsThreshold[] = "Darwin-10.4";
const char16_t kFallbackFace[] = u"SimSun";

struct FontSettingMgr {
  bool made;
  char16_t default_face[FONT_FACE_UNITS];
  CHAR_FONT_SETTING *settings;
  int32 count;
};

FontSettingMgr g_setting_mgr;
bool g_in_substitute = false;

FontSettingMgr *_setting_mgr(void) {
  FontSettingMgr &m = g_setting_mgr;
  if (m.made) return &m;
  // Set before anything can fail, so a failed allocation is not tried again: count stays 0 and the
  // loops over the settings do nothing until UninitFontSetting clears the flag.
  m.made = true;
  char16_t name[FONT_FACE_UNITS + 1] = {};
  QV_GetDefaultFaceName(name, FONT_FACE_UNITS + 1);
  font_name_copy(m.default_face, name);
  m.settings = static_cast<CHAR_FONT_SETTING *>(text_zalloc(sizeof(CHAR_FONT_SETTING)));
  if (m.settings == nullptr) return &m;
  const char *os = host_os_text();
  const int32 n = int32(sizeof(kOsThreshold) - 1);
  const char16_t *text = sd_strncmp(os, kOsThreshold, n) >= 0 ? kSettingB : kSettingA;
  SetCharFontSettingParam(m.settings, text);
  m.count = 1;
  return &m;
}

// Works in place on a field that may fill all FONT_FACE_UNITS with no terminator, hence the bound
// on the first scan. " STHeiti-Light " has len 15, start 1 and trimmed len 14, so 13 units move
// down one place and the rest is zeroed.
void _trim_blanks(char16_t *field) {
  int32 len = 0;
  while (len < FONT_FACE_UNITS && field[len] != 0) ++len;
  int32 start = 0;
  while (start < len && field[start] == u' ') ++start;
  while (len > start && field[len - 1] == u' ') --len;
  int32 k = 0;
  for (int32 i = start; i < len; ++i) field[k++] = field[i];
  while (k < FONT_FACE_UNITS) field[k++] = 0;
}

bool _class_admits(uint16 char_class, uint32 unit) {
  if (char_class == 1) return unit < 128;
  if (char_class == 2) return unit >= 128;
  return true;
}

bool _setting_applies(const CHAR_FONT_SETTING *s, const FREETYPE_FONT_DATA *font) {
  return s->kind == 0 || (s->kind == 1 && font_name_equal(s->face_name, font->face_name));
}

FREETYPE_FONT_DATA *_substitute_font(CHAR_FONT_SETTING *s, FREETYPE_FONT_DATA *font) {
  if (g_in_substitute) return nullptr;
  SUBSTITUTE_NODE *node = s->nodes;
  while (node != nullptr && node->height != font->height) node = node->next;
  if (node == nullptr) {
    node = static_cast<SUBSTITUTE_NODE *>(text_zalloc(sizeof(SUBSTITUTE_NODE)));
    if (node == nullptr) return nullptr;
    node->height = font->height;
    node->next = s->nodes;
    // The node is linked before its font exists, so UninitFontSetting can free it even when
    // Font_Create fails below; the empty slot makes the next request try again.
    s->nodes = node;
  }
  // Weight 400 uses slots 0 and 1, every other weight slots 2 and 3: 400 italic gives 1, 700
  // italic gives 3.
  const int32 slot = font->weight == 400 ? (font->italic ? 1 : 0) : (font->italic ? 3 : 2);
  if (node->fonts[slot] == nullptr) {
    SD_LOGFONT lf;
    std::memset(&lf, 0, sizeof(lf));
    lf.height = font->height;
    lf.weight = font->weight;
    lf.italic = uint8(font->italic);
    font_name_copy(lf.face_name, s->substitute);
    lf.glyph_cache = 1;
    node->fonts[slot] = Font_Create(&lf);
    if (node->fonts[slot] == nullptr) return nullptr;
  }
  // A substitute whose own face is not installed falls back to the default face, which may be
  // the very face being substituted: do not recurse into it.
  g_in_substitute = true;
  FREETYPE_FONT_DATA *data = Font_GetFreeTypeFont(node->fonts[slot]);
  if (data != nullptr && !PrepareFreeTypeFace(data, 0)) data = nullptr;
  g_in_substitute = false;
  return data;
}

// The manager owns the returned face and may close it or change its size during later cache calls,
// so callers use it at once and do not free it.
bool _lookup_face(FTC_FaceID id, FT_Face *face) {
  ++g_text_freetype_calls;
  return FTC_Manager_LookupFace(g_fontGlobal.manager, id, face) == 0;
}

FT_UInt _cmap_lookup(FTC_FaceID id, int32 charmap, uint32 unit) {
  ++g_text_freetype_calls;
  return FTC_CMapCache_Lookup(g_fontGlobal.cmap_cache, id, charmap, unit);
}

// Face id and glyph index that supply a unit: own face, links, then the fallback row.
FTC_FaceID _find_supplier(FREETYPE_FONT_DATA *font, uint32 unit, FT_UInt *index) {
  *index = _cmap_lookup(font->face_id, font->charmap_index, unit);
  if (*index != 0) return font->face_id;
  for (int32 i = 0; i < font->link_count; ++i) {
    // The charmap index is found once per link and kept. A link whose face cannot be opened stays
    // unmarked, so it is skipped for this unit and tried again for the next one that gets here.
    if (font->link_faces[i] == nullptr) {
      FT_Face face = nullptr;
      if (!_lookup_face(font->link_ids[i], &face)) continue;
      font->link_faces[i] = face;  // a marker only; the handle is never used after this call
      font->link_charmaps[i] = FT_Get_Charmap_Index(face->charmap);
    }
    *index = _cmap_lookup(font->link_ids[i], font->link_charmaps[i], unit);
    if (*index != 0) return font->link_ids[i];
  }
  const int32 row = 2 * (font->weight > 400 ? 1 : 0) + (font->italic ? 1 : 0);
  FREETYPE_FONT_INFO **ids = g_ftDefaultFaceID[row];
  // A non-null first id marks the row as filled, so once the fallback face has been added this
  // search is not repeated for the style. The faces linked to the fallback follow it from column
  // 1.
  if (ids[0] == nullptr) {
    ids[0] = FontCollectionGetFont(kFallbackFace, font->weight, font->italic);
    if (ids[0] == nullptr) ids[0] = FontCollectionAddFont(kFallbackFace, font->weight, font->italic);
    FONT_LINK_INFO *links = GetFontLinkInfo(kFallbackFace);
    int32 k = 1;
    for (FONT_LINK_NODE *n = links != nullptr ? links->links : nullptr; n != nullptr && k < FONT_FALLBACK_COLS;
         n = n->next) {
      FREETYPE_FONT_INFO *id = FontCollectionGetFont(n->face_name, font->weight, font->italic);
      if (id == nullptr) id = FontCollectionAddFont(n->face_name, font->weight, font->italic);
      // A face that cannot be added does not use up a column. The row must have no gaps, because
      // the search below stops at the first null id.
      if (id != nullptr) ids[k++] = id;
    }
  }
  for (int32 k = 0; k < FONT_FALLBACK_COLS && ids[k] != nullptr; ++k) {
    FT_Face face = nullptr;
    if (!_lookup_face(ids[k], &face)) continue;
    *index = _cmap_lookup(ids[k], FT_Get_Charmap_Index(face->charmap), unit);
    if (*index != 0) return ids[k];
  }
  return nullptr;
}

// Appends at the tail, so the list keeps text order. With collect zero or no memory nothing is
// added, while LineWrap still counts the line; the list length therefore need not equal
// line_count.
void _record_line(FREETYPE_LINE_INFO *info, int32 first, int32 count, int32 width) {
  if (info == nullptr || !info->collect) return;
  LINE_NODE *node = static_cast<LINE_NODE *>(text_zalloc(sizeof(LINE_NODE)));
  if (node == nullptr) return;
  node->first = first;
  node->count = count < 0 ? 0 : count;
  node->width = width < 0 ? 0 : width;
  if (info->last != nullptr) info->last->next = node;
  else info->lines = node;
  info->last = node;
}

int32 _measure_callback(TEXT_WALK *, uint32, FT_Glyph) { return 1; }

bool _blank(FT_Glyph glyph) {
  if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) return reinterpret_cast<FT_OutlineGlyph>(glyph)->outline.n_points == 0;
  if (glyph->format == FT_GLYPH_FORMAT_BITMAP) {
    const FT_Bitmap &b = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
    return b.width == 0 || b.rows == 0;
  }
  return false;
}

}  // namespace

// ---- line info -------------------------------------------------------------------------------

int32 InitFreeTypeLineInfo(FREETYPE_LINE_INFO *info, int32 count, int32 no_wrap, int32 collect) {
  // Cleared first, so UnInitFreeTypeLineInfo may be called after a failure here too. The clear
  // would also lose a list already held, so a used info must go through UnInitFreeTypeLineInfo
  // first.
  std::memset(info, 0, sizeof(*info));
  if (count <= 0) return 0;
  info->advances = static_cast<int32 *>(text_zalloc(uint32(count) * sizeof(int32)));
  if (info->advances == nullptr) return 0;
  info->count = count;
  info->no_wrap = no_wrap;
  info->collect = collect;
  return 1;
}

void UnInitFreeTypeLineInfo(FREETYPE_LINE_INFO *info) {
  if (info->advances != nullptr) sd_free(info->advances);
  while (info->lines != nullptr) {
    LINE_NODE *next = info->lines->next;
    sd_free(info->lines);
    info->lines = next;
  }
  std::memset(info, 0, sizeof(*info));
}

// ---- character font settings -------------------------------------------------------------------

int32 SetCharFontSettingParam(CHAR_FONT_SETTING *setting, const char16_t *text) {
  // Clearing drops the nodes pointer without freeing it, so a setting that has substitutes must be
  // emptied first. Text with fewer than five fields returns 0 and leaves the setting all zero.
  std::memset(setting, 0, sizeof(*setting));
  char16_t fields[5][FONT_FACE_UNITS + 1] = {};
  int32 field = 0, len = 0;
  for (const char16_t *p = text; *p != 0; ++p) {
    if (*p == u',') {
      if (field == 4) break;
      ++field;
      len = 0;
      continue;
    }
    if (len < FONT_FACE_UNITS) fields[field][len++] = *p;
  }
  if (field < 4) return 0;
  setting->kind = sd_wtoi(fields[0]);
  font_name_copy(setting->face_name, fields[1]);
  _trim_blanks(setting->face_name);
  const int32 cls = sd_wtoi(fields[2]);
  setting->char_class = uint16(cls >= 0 && cls <= 2 ? cls : 0);
  font_name_copy(setting->substitute, fields[4]);
  _trim_blanks(setting->substitute);
  return 1;
}

FREETYPE_FONT_DATA *GetSubstituteWithCharFontSetting(FREETYPE_FONT_DATA *font) {
  FontSettingMgr *m = _setting_mgr();
  for (int32 i = 0; i < m->count; ++i) {
    if (_setting_applies(&m->settings[i], font)) return _substitute_font(&m->settings[i], font);
  }
  return nullptr;
}

FREETYPE_FONT_DATA *GetFTDataWithCharFontSetting(FREETYPE_FONT_DATA *font, uint32 unit) {
  FontSettingMgr *m = _setting_mgr();
  for (int32 i = 0; i < m->count; ++i) {
    CHAR_FONT_SETTING *s = &m->settings[i];
    // With a class 1 setting for the font's face, unit 65 goes to the substitute, while 0x4E2D is
    // refused by _class_admits and falls through to NULL, which makes the walk keep the text's own
    // font.
    if (_class_admits(s->char_class, unit) && _setting_applies(s, font)) return _substitute_font(s, font);
  }
  return nullptr;
}

void UninitFontSetting(void) {
  FontSettingMgr &m = g_setting_mgr;
  for (int32 i = 0; i < m.count; ++i) {
    while (m.settings[i].nodes != nullptr) {
      SUBSTITUTE_NODE *node = m.settings[i].nodes;
      for (QV_FONT *f : node->fonts) {
        if (f != nullptr) Font_Release(f);
      }
      m.settings[i].nodes = node->next;
      sd_free(node);
    }
  }
  if (m.settings != nullptr) sd_free(m.settings);
  std::memset(&m, 0, sizeof(m));
}

void GetCharRenderSetting(FREETYPE_FONT_DATA *font, uint32 unit, const char16_t *face_name) {
  // Leaves its result in the font rather than returning it: image_type.flags is part of the image
  // cache key, and render_mode is read later by _bitmap_glyph. It must therefore run for each unit
  // before the cache lookup.
  int32 flags = FT_LOAD_CROP_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH;
  int32 mode = FT_RENDER_MODE_LIGHT;
  if (font_name_equal(face_name, u"simsun")) {
    flags |= FT_LOAD_NO_AUTOHINT;
    // Unit 65 is mono at weight 400 but light at 700, and 0x4E2D is light at any weight. Load
    // target and render mode change together so that the hinting suits the rendering.
    if (unit < 128 && font->weight <= 400) {
      flags |= FT_LOAD_TARGET_MONO;
      mode = FT_RENDER_MODE_MONO;
    } else {
      flags |= FT_LOAD_TARGET_LIGHT;
    }
  } else if (font_name_equal(face_name, u"Microsoft Yahei")) {
    flags |= unit < 128 ? (FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_HINTING) : (FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_AUTOHINT);
  } else if (font_name_equal(face_name, u"Arial")) {
    flags |= FT_LOAD_NO_AUTOHINT;
    if (font->weight <= 400) {
      flags |= FT_LOAD_TARGET_MONO;
      mode = FT_RENDER_MODE_MONO;
    } else {
      flags |= FT_LOAD_TARGET_LIGHT;
    }
  } else {
    flags |= FT_LOAD_TARGET_LIGHT | FT_LOAD_FORCE_AUTOHINT;
  }
  font->image_type.flags = flags;
  font->render_mode = mode;
}

// ---- glyph generation ----------------------------------------------------------------------------

int32 GenerateCharGlyph(FREETYPE_FONT_DATA *font, uint32 unit, int32 *glyph_index, FT_Glyph *glyph) {
  // On success the caller owns *glyph and must free it or give it to a cache. On failure neither
  // output is written and nothing is left to free.
  ++g_text_glyph_generations;
  FT_UInt index = 0;
  FTC_FaceID supplier = _find_supplier(font, unit, &index);
  // The rules go by the requested face name even when a link or fallback face supplies the glyph.
  GetCharRenderSetting(font, unit, font->face_name);
  if (supplier == nullptr) return 0;
  font->image_type.flags &= ~FT_Int32(FT_LOAD_VERTICAL_LAYOUT);
  font->image_type.face_id = supplier;
  font->image_type.width = FT_UInt(font->width);
  font->image_type.height = FT_UInt(font->height);
  FT_Glyph cached = nullptr;
  ++g_text_freetype_calls;
  if (FTC_ImageCache_Lookup(g_fontGlobal.image_cache, &font->image_type, index, &cached, nullptr) != 0) return 0;
  // The cache keeps ownership of its image and may flush it on a later cache call, since no node
  // is held. The copy survives that and can be emboldened or slanted without changing the cached
  // one.
  FT_Glyph copy = nullptr;
  if (FT_Glyph_Copy(cached, &copy) != 0) return 0;

  FT_Face face = nullptr;
  if (!_lookup_face(supplier, &face)) {
    FT_Done_Glyph(copy);
    return 0;
  }
  const bool face_bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  const bool face_italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  if (font->weight > 400 && !face_bold) {
    // In 1/64 pixel: weight 700 gives 300 / 8 - 4 = 33, about half a pixel.
    const FT_Pos strength = (font->weight - 400) / 8 - 4;
    if (copy->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (FT_Outline_Embolden(&reinterpret_cast<FT_OutlineGlyph>(copy)->outline, strength) != 0) {
        FT_Done_Glyph(copy);
        return 0;
      }
    } else {
      // The cache manager may have switched this face to another size since the lookup.
      FT_Face sized = font_sized_face(supplier, font->width, font->height);
      FT_Done_Glyph(copy);
      copy = nullptr;
      if (sized == nullptr || FT_Load_Glyph(sized, index, font->image_type.flags) != 0) return 0;
      FT_GlyphSlot slot = sized->glyph;
      // The slot's bitmap may belong to the font driver, so the slot must own it before it is
      // changed. The vertical strength of 0 thickens strokes sideways and leaves the height alone.
      if (FT_GlyphSlot_Own_Bitmap(slot) != 0 ||
          FT_Bitmap_Embolden(g_fontGlobal.library, &slot->bitmap, strength, 0) != 0 ||
          FT_Get_Glyph(slot, &copy) != 0)
        return 0;
    }
    // A blank has no strokes to thicken: it keeps its step, as a bold face's blank does, or a line
    // of blanks grows a pixel a blank and no longer fits where the regular line did.
    if (!_blank(copy)) copy->advance.x += 0x10000;
  }
  if (font->italic && !face_italic && copy->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Matrix shear;
    shear.xx = 0x10000;
    // 16.16 fixed point: with a slant setting of 0 the factor is 20480 / 65536 = 0.3125, so a
    // point 16 pixels above the baseline moves 5 pixels right. Each step of the setting adds 1/16.
    // The advance is not changed.
    shear.xy = g_fontConfig[FONT_CFG_ITALIC_SLANT] * 4096 + 20480;
    shear.yx = 0;
    shear.yy = 0x10000;
    FT_Outline_Transform(&reinterpret_cast<FT_OutlineGlyph>(copy)->outline, &shear);
  }
  *glyph_index = int32(index);
  *glyph = copy;
  return 1;
}

int32 FreeTypeGetCharOutlineInfo(FREETYPE_FONT_DATA *font, uint32 unit, FT_BBox *bbox, FT_Vector *advance) {
  int32 index = 0;
  FT_Glyph glyph = nullptr;
  if (font == nullptr || !GenerateCharGlyph(font, unit, &index, &glyph)) return 0;
  int32 ok = 0;
  if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    ok = FT_Outline_Get_BBox(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, bbox) == 0;
    *advance = glyph->advance;
  }
  FT_Done_Glyph(glyph);
  return ok;
}

int32 FreeTypeGetTextMetric(FREETYPE_FONT_DATA *font, int32 *metric) {
  if (font == nullptr || metric == nullptr) return 0;
  FT_Face face = font_active_face(font);
  if (face == nullptr) return 0;
  const FT_Size_Metrics &m = face->size->metrics;
  // The array must hold TEXT_METRIC_COUNT values. With ascender 15, descender -4, y_ppem 16 and a
  // face height of 1280 (20 pixels), the height is 19, the internal leading 3 and the external
  // leading 20 - 4 - 15 = 1.
  metric[TEXT_METRIC_ASCENT] = font->ascender;
  metric[TEXT_METRIC_DESCENT] = font->descender;
  metric[TEXT_METRIC_HEIGHT] = font->ascender - font->descender;
  metric[TEXT_METRIC_INTERNAL_LEADING] = metric[TEXT_METRIC_HEIGHT] - int32(m.y_ppem);
  metric[TEXT_METRIC_EXTERNAL_LEADING] = int32((m.height + 32) >> 6) + font->descender - font->ascender;
  metric[TEXT_METRIC_MAX_WIDTH] = int32((m.max_advance + 32) >> 6);
  metric[TEXT_METRIC_AVE_WIDTH] = int32((FT_MulDiv(m.max_advance, 2, 3) + 32) >> 6);
  return 1;
}

// ---- the walk ------------------------------------------------------------------------------------

namespace {

// The lines of a measuring walk that wraps at a width: the line being filled (its start and the
// width c reached) and the lines recorded so far.
struct LineWrap {
  FREETYPE_LINE_INFO *info;
  int32 margin, spacing, limit, count;
  bool on;
  // c holds the left margin plus the steps of the line so far; place adds the right margin for its
  // test and takes it out again. line_count starts at 1 because text without a break is still one
  // line.
  int32 line_start = 0, c = 0, line_count = 1, widest = 0;
  bool just_wrapped = false;

  void close(int32 first, int32 n, int32 width) {
    _record_line(info, first, n, width);
    if (width > widest) widest = width;
  }
  // A unit of advance at i fits the line, or the line ends before it (after it, when it alone
  // is wider than the limit).
  void place(int32 i, int32 advance) {
    if (!on) return;
    c += margin;
    // With margin 2, spacing 0, limit 24 and advances of 10, c starts at 2. The first two units
    // give d = 14 and 24 and fit; the third gives 34, so units 0 and 1 are closed with width 24
    // and c restarts at 12.
    const int32 d = c + advance + spacing;
    if (d <= limit) {
      c = d - margin;
    } else if (i == line_start) {
      close(i, 1, d);
      if (i != count - 1) ++line_count;
      just_wrapped = true;
      line_start = i + 1;
      c = margin;
    } else {
      close(line_start, i - line_start, c);
      line_start = i;
      c = margin + advance + spacing;
      ++line_count;
      just_wrapped = false;
    }
  }
  // A line feed at i ends the line, the CR before it uncounted, unless a wrap has just ended it.
  void line_feed(int32 i, const char16_t *text) {
    if (!just_wrapped) {
      c += margin;
      // For "ab\r\n" n starts at 3 and drops to 2, so neither the CR nor the LF is in the recorded
      // line.
      int32 n = i - line_start;
      if (i > 0 && text[i - 1] == 13) --n;
      close(line_start, n, c);
      ++line_count;
    }
    line_start = i + 1;
    c = margin;
    just_wrapped = false;
  }
  // The walk measures the widest line and all the lines' height; the last line is recorded.
  void finish(TEXT_WALK *walk, int32 line_step) {
    if (!on) return;
    walk->pen_x = c + margin > widest ? c + margin : widest;
    walk->y = line_step * line_count;
    if (info != nullptr) {
      info->line_count = line_count;
      _record_line(info, line_start, count - line_start, c + margin);
    }
  }
};

void _walk_begin(TEXT_WALK *walk, const FREETYPE_FONT_DATA *font, int32 margin) {
  // Runs at the first unit, while walk->y is still the top of the line; when measuring, y later
  // becomes the height. The metrics come from the text's font, so substitute glyphs share its
  // baseline.
  walk->pen_x += margin;
  walk->ascender = font->ascender;
  walk->underline_position = font->underline_position;
  walk->line_height = font->line_height;
  walk->baseline = walk->y + font->ascender;
}

// The unit's glyph made and turned into a bitmap; false when either step fails.
bool _bitmap_glyph(FREETYPE_FONT_DATA *font, uint32 unit, int32 *index, FT_Glyph *glyph) {
  if (!GenerateCharGlyph(font, unit, index, glyph)) return false;
  if ((*glyph)->format != FT_GLYPH_FORMAT_OUTLINE) return true;
  ++g_text_freetype_calls;
  // The last argument destroys the outline once the bitmap has replaced it in *glyph. On failure
  // the outline is still there and has to be freed below.
  if (FT_Glyph_To_Bitmap(glyph, FT_Render_Mode(font->render_mode), nullptr, 1) == 0) return true;
  FT_Done_Glyph(*glyph);
  return false;
}

void _measure_unit(TEXT_WALK *walk, LineWrap *wrap, int32 *advances_out, int32 i, int32 advance, int32 height) {
  walk->pen_x += advance + wrap->spacing;
  if (advances_out != nullptr) advances_out[i] = advance;
  if (walk->y < height) walk->y = height;
  wrap->place(i, advance);
}

// Drawing: the pen moves by the given step; the last unit leaves room for its ink as well.
int32 _drawn_step(const TEXT_WALK *walk, int32 i, int32 count, FT_Glyph glyph, int32 advance) {
  const int32 step = walk->advances != nullptr ? walk->advances[i] : advance;
  if (i != count - 1) return step;
  FT_BitmapGlyph bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
  int32 w = int32(bg->bitmap.width);
  if (bg->bitmap.pixel_mode == FT_PIXEL_MODE_LCD) w /= 3;
  // The largest of advance, step and ink wins: advance 10, step 10, left 3 and width 9 give 12, so
  // the end position covers ink that hangs past the advance.
  int32 move = advance;
  if (step > move) move = step;
  if (bg->left + w > move) move = bg->left + w;
  return move;
}

}  // namespace

int32 FreeTypeWalkThrough(TEXT_WALK *walk, const char16_t *text, int32 count, TEXT_WALK_CALLBACK callback) {
  // The font must be prepared beforehand, as text_env_font_data does. Apart from this check the
  // walk does not fail: a unit whose glyph cannot be made is skipped and takes no width.
  if (walk->env == nullptr || walk->font == nullptr || walk->font->face == nullptr) return 0;
  QV_TEXTENV *env = walk->env;
  FREETYPE_FONT_DATA *font = walk->font;
  FREETYPE_LINE_INFO *info = walk->line_info;
  int32 *advances_out = info != nullptr ? info->advances : nullptr;
  // Without line info the text is measured as one line, whatever wrap_width says.
  const int32 no_wrap = info != nullptr ? info->no_wrap : 1;
  const bool measuring = walk->measuring != 0;
  LineWrap wrap{info, env->margin, env->char_spacing, walk->wrap_width, count,
                 measuring && !no_wrap && walk->wrap_width != -1};
  int32 line_step = 0;

  for (int32 i = 0; i < count; ++i) {
    const uint32 unit = text[i];
    if (i == 0) {
      _walk_begin(walk, font, wrap.margin);
      wrap.c += wrap.margin;
      line_step = font->line_height + env->line_gap;
    }
    // Tab, LF and CR have no glyph and no advance, so drawing skips them without moving the pen.
    // Measuring still gives them a line's height, so a text of nothing but breaks does not come
    // out 0 high.
    if (unit == 9 || unit == 10 || unit == 13) {
      if (advances_out != nullptr) advances_out[i] = 0;
      if (measuring && walk->y < walk->line_height) walk->y = walk->line_height;
      if (measuring && !no_wrap && unit == 10) wrap.line_feed(i, text);
      continue;
    }
    FREETYPE_FONT_DATA *char_font = GetFTDataWithCharFontSetting(font, unit);
    if (char_font == nullptr) char_font = font;
    FONT_CACHE *cache = char_font->cache;
    CHAR_CACHE_ENTRY *entry = GetCharDataFromCache(cache, unit);
    if (entry != nullptr && measuring) {
      _measure_unit(walk, &wrap, advances_out, i, entry->advance, entry->height);
      continue;
    }
    FT_Glyph glyph = nullptr;
    int32 advance = 0, index = 0;
    if (entry != nullptr) {
      glyph = entry->glyph;
      advance = entry->advance;
    } else {
      if (!_bitmap_glyph(char_font, unit, &index, &glyph)) continue;
      // The glyph's advance is 16.16 fixed point: 0x98000, or 9.5, becomes 10.
      advance = int32(FT_RoundFix(glyph->advance.x) >> 16);
    }
    // Called before the pen moves, because the drawing callback places the glyph at pen_x. Its
    // result is ignored.
    callback(walk, unit, glyph);
    if (measuring) _measure_unit(walk, &wrap, advances_out, i, advance, walk->line_height);
    else walk->pen_x += _drawn_step(walk, i, count, glyph, advance) + wrap.spacing;
    // The cache owns the glyph once it accepts it; otherwise the glyph is freed here, after the
    // callback and _drawn_step have read it.
    if (entry == nullptr &&
        (cache == nullptr || !AddCharToCache(cache, unit, index, glyph, advance, walk->line_height)))
      FT_Done_Glyph(glyph);
  }
  walk->pen_x += wrap.margin;
  wrap.finish(walk, line_step);
  return 1;
}

FREETYPE_FONT_DATA *text_env_font_data(QV_TEXTENV *env) {
  if (env == nullptr) return nullptr;
  QV_FONT *font = env->font;
  if (font == nullptr && g_lpTextGlobal != nullptr) font = g_lpTextGlobal->default_font;
  FREETYPE_FONT_DATA *data = Font_GetFreeTypeFont(font);
  if (data == nullptr || !PrepareFreeTypeFace(data, 0)) return nullptr;
  return data;
}

int32 FreeTypeDrawText(QV_TEXTENV *env, SD_BITMAP *bitmap, int32 x, int32 y, const SD_RECT *clip,
                       const char16_t *text, int32 count, const int32 *advances, int32 *end_x,
                       const QV_GRAPHIC_HINT *hint) {
  if (text == nullptr || count <= 0 || bitmap == nullptr) return 0;
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  if (font == nullptr) return 0;
  TEXT_WALK walk;
  std::memset(&walk, 0, sizeof(walk));
  walk.font = font;
  walk.env = env;
  walk.clip = clip;
  walk.bitmap = bitmap;
  walk.pen_x = x;
  walk.y = y;
  walk.wrap_width = -1;
  walk.advances = advances;
  walk.hint = hint;
  if (!FreeTypeWalkThrough(&walk, text, count, FreeTypeDrawTextCallBack)) return 0;
  if (end_x != nullptr) *end_x = walk.pen_x;
  if (font->underline || font->strike_out) {
    FT_Face face = font_active_face(font);
    int32 thickness = 1;
    // Scales font units to pixels: 150 * 32 / 2048 rounds to 2. A zero result, a missing face or a
    // face with no em size ends up as 1.
    if (face != nullptr && face->units_per_EM != 0)
      thickness = int32(FT_MulDiv(face->underline_thickness, face->size->metrics.x_ppem, face->units_per_EM));
    if (thickness < 1) thickness = 1;
    const int32 limit = y + walk.line_height;
    const int32 x0 = x + env->margin, x1 = walk.pen_x - env->margin;
    if (font->underline) {
      int32 top = walk.baseline - walk.underline_position;
      if (top >= limit) top = limit - 1;
      DrawHorizontalLine(bitmap, x0, x1, top, thickness, clip, env->text_color, hint);
    }
    if (font->strike_out) {
      int32 top = walk.baseline - walk.ascender / 3;
      if (top >= limit) top = limit - 1;
      DrawHorizontalLine(bitmap, x0, x1, top, thickness, clip, env->text_color, hint);
    }
  }
  return 1;
}

int32 FreeTypeGetTextExtentPoint(QV_TEXTENV *env, const char16_t *text, int32 count, int32 wrap_width,
                                 int32 *size, FREETYPE_LINE_INFO *line_info) {
  if (size == nullptr) return 0;
  // Set before the checks, so every failure after this point reports 0 by 0.
  size[0] = 0;
  size[1] = 0;
  if (text == nullptr || count <= 0) return 0;
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  if (font == nullptr) return 0;
  TEXT_WALK walk;
  std::memset(&walk, 0, sizeof(walk));
  walk.font = font;
  walk.env = env;
  walk.line_info = line_info;
  walk.wrap_width = wrap_width;
  walk.measuring = 1;
  if (!FreeTypeWalkThrough(&walk, text, count, _measure_callback)) return 0;
  size[0] = walk.pen_x;
  size[1] = walk.y;
  return 1;
}
