// From a UTF-16 unit to a positioned glyph: character font settings (substitute faces), glyph
// generation with fallback faces and synthetic styles, and the one layout walk that every
// drawing and measuring call goes through.
#pragma once

#include "graphics/pixels/bitmap.h"
#include "graphics/text/font.h"
#include "graphics/text/text_env.h"
#include "graphics/text/text_records.h"

typedef struct tagSUBSTITUTE_NODE {
  struct tagSUBSTITUTE_NODE *next;
  int32 height;
  QV_FONT *fonts[4];  // regular, italic, bold, bold italic
} SUBSTITUTE_NODE;

typedef struct tagCHAR_FONT_SETTING {
  int32 kind;  // 0 every face, 1 the face named next
  char16_t face_name[FONT_FACE_UNITS];
  uint16 char_class;  // 0 all, 1 below 128, 2 from 128 up
  char16_t substitute[FONT_FACE_UNITS];
  SUBSTITUTE_NODE *nodes;
} CHAR_FONT_SETTING;

enum : int32 {
  TEXT_METRIC_ASCENT = 0,
  TEXT_METRIC_DESCENT,
  TEXT_METRIC_HEIGHT,
  TEXT_METRIC_INTERNAL_LEADING,
  TEXT_METRIC_EXTERNAL_LEADING,
  TEXT_METRIC_MAX_WIDTH,
  TEXT_METRIC_AVE_WIDTH,
  TEXT_METRIC_COUNT,
};

int32 InitFreeTypeLineInfo(FREETYPE_LINE_INFO *info, int32 count, int32 no_wrap, int32 collect);
void UnInitFreeTypeLineInfo(FREETYPE_LINE_INFO *info);

int32 SetCharFontSettingParam(CHAR_FONT_SETTING *setting, const char16_t *text);
FREETYPE_FONT_DATA *GetFTDataWithCharFontSetting(FREETYPE_FONT_DATA *font, uint32 unit);
void GetCharRenderSetting(FREETYPE_FONT_DATA *font, uint32 unit, const char16_t *face_name);

int32 GenerateCharGlyph(FREETYPE_FONT_DATA *font, uint32 unit, int32 *glyph_index, FT_Glyph *glyph);
int32 FreeTypeGetTextMetric(FREETYPE_FONT_DATA *font, int32 *metric);

int32 FreeTypeWalkThrough(TEXT_WALK *walk, const char16_t *text, int32 count, TEXT_WALK_CALLBACK callback);
int32 FreeTypeDrawText(QV_TEXTENV *env, SD_BITMAP *bitmap, int32 x, int32 y, const SD_RECT *clip,
                       const char16_t *text, int32 count, const int32 *advances, int32 *end_x,
                       const QV_GRAPHIC_HINT *hint);
int32 FreeTypeGetTextExtentPoint(QV_TEXTENV *env, const char16_t *text, int32 count, int32 wrap_width,
                                 int32 *size, FREETYPE_LINE_INFO *line_info);
// The environment's font data, made and prepared; NULL when that fails.
FREETYPE_FONT_DATA *text_env_font_data(QV_TEXTENV *env);
