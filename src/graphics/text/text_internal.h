// What the text engine's files share among themselves and no outside caller uses: the engine's
// globals, face-name helpers, font and cache calls, and the painter's construction. Every file of
// the engine includes this header instead of its neighbours' headers.
#pragma once

#include "graphics/text/text_records.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

typedef struct tagITextPainter ITextPainter;

// The engine's records come cleared from the pool; NULL when it has none.
inline void *text_zalloc(uint32 bytes) {
  void *block = nullptr;
  return sd_calloc(bytes, &block) == SUCCESS ? block : nullptr;
}

extern int32 g_fontConfig[FONT_CFG_WORDS];
extern FONT_GLOBAL g_fontGlobal;
extern FREETYPE_FONT_INFO *g_ftDefaultFaceID[FONT_FALLBACK_ROWS][FONT_FALLBACK_COLS];

// Face-name fields hold up to 32 units without a terminator when full: copies and comparisons
// stop at 32 units.
void font_name_copy(char16_t *dst, const char16_t *src);
BOOL font_name_equal(const char16_t *a, const char16_t *b);
// A terminated copy (33 units) of a face-name field, for calls that need a C string.
void font_name_terminated(char16_t out[FONT_FACE_UNITS + 1], const char16_t *name);

const char *get_font_path_by_face(const char16_t *face);
int32 QV_GetDefaultFaceName(char16_t *buffer, int32 units);

int32 InitTextEngine(const QV_GRAPHIC_CONFIG *config);
void UninitTextEngine(void);
QV_FONT *Font_Create(const SD_LOGFONT *logfont);
int32 Font_AddRef(QV_FONT *font);

FREETYPE_FONT_INFO *FontCollectionAddFont(const char16_t *name, int32 weight, int32 italic);
FREETYPE_FONT_INFO *FontCollectionGetFont(const char16_t *name, int32 weight, int32 italic);
CHAR_CACHE_ENTRY *GetCharDataFromCache(FONT_CACHE *cache, uint32 unit);
int32 AddCharToCache(FONT_CACHE *cache, uint32 unit, int32 glyph_index, FT_Glyph glyph,
                     int32 advance, int32 height);
FONT_LINK_INFO *GetFontLinkInfo(const char16_t *name);
// The face of id scaled to width x height pixels, from the cache manager; NULL when it cannot scale.
FT_Face font_sized_face(FTC_FaceID id, int32 width, int32 height);

FREETYPE_FONT_DATA *GetSubstituteWithCharFontSetting(FREETYPE_FONT_DATA *font);
void UninitFontSetting(void);
int32 FreeTypeGetCharOutlineInfo(FREETYPE_FONT_DATA *font, uint32 unit, FT_BBox *bbox, FT_Vector *advance);
int32 FreeTypeDrawTextCallBack(TEXT_WALK *walk, uint32 unit, FT_Glyph glyph);

ITextPainter *FreeTypeTextPainter_New(void);
void ITextPainter_Delete(ITextPainter *painter);
int32 FreeTypeTextPainter_GetSinglelineTextExtentEx(ITextPainter *painter, const char16_t *text, int32 count,
                                                    int32 width, int32 *extent, int32 *break_index, int32 *size);
