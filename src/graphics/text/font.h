// The font layer of the text library: the font service (face name -> font file), the FreeType
// globals and cache manager, the face collection, per-font FreeType data, glyph caches per font
// key, and the reference-counted QV_FONT with the engine's global record.
#pragma once

#include "graphics/text/text_records.h"
#include "platform/mem/sd_map.h"
#include "platform/sd_types.h"

extern TEXT_GLOBAL *g_lpTextGlobal;

// Font service.
FONT_SERVICE *create_freetype_service(void);
int32 init_freetype_service(FONT_SERVICE *service);
int32 uninit_freetype_service(void);
int32 destroy_freetype_service(FONT_SERVICE *service);
int32 is_font_installed(const char16_t *face);
const char16_t *get_default_font_face(void);
int32 Font_IsFontInstalled(const char16_t *face);
const char16_t *Font_GetSysDefaultFont(void);
// Fills the map from the host's font folder; 0 on success, 1 otherwise.
int32 init_font_family_map(MAP *map, const char16_t **default_face);
int32 font_face_compare(void *a, void *b);

// Engine start and stop.
int32 InitFontEngine(const QV_GRAPHIC_CONFIG *config);
int32 InitFreeTypeFontEngine(void);
void UninitFreeTypeFontEngine(void);

// Fonts.
int32 Font_Release(QV_FONT *font);
void Font_Delete(QV_FONT *font);
int32 Font_MarkInnerFont(QV_FONT *font, int32 on);
int32 Font_IsInnerFont(const QV_FONT *font);
SD_LOGFONT *Font_GetLogFont(QV_FONT *font);
FREETYPE_FONT_DATA *Font_GetFreeTypeFont(QV_FONT *font);
int32 Font_FreeType_Create(QV_FONT *font);

// Face and font data.
FREETYPE_FONT_DATA *CreateFreeTypeFont(const SD_LOGFONT *logfont);
int32 PrepareFreeTypeFace(FREETYPE_FONT_DATA *data, int32 force);
int32 DeleteFreeTypeFont(FREETYPE_FONT_DATA *data);
FT_Error FaceRequester(FTC_FaceID face_id, FT_Library library, FT_Pointer request_data, FT_Face *face);
int32 FreeTypeCreateFace(const char16_t *name, int32 weight, int32 italic, FT_Face *face);
int32 FreeType_OpenFaceByIndex(int32 index, const char *path, FT_Face *face);
// The font's face with its size made active, looked up through the cache manager; NULL on failure.
FT_Face font_active_face(FREETYPE_FONT_DATA *data);

// Collection and caches.
FREETYPE_FONT_INFO *CreateFreeTypeFontInfo(const char16_t *name, int32 weight, int32 italic);
FONT_CACHE *GetFontCache(const char16_t *name, int32 height, int32 weight, int32 italic);
int32 FontCacheUsageAddRef(FONT_CACHE *cache);
int32 InitFontLinkInfoFromRegister(void);
void RemoveAllFontLinkInfo(void);

// Counters the tests and benchmarks read: glyphs generated, and FreeType calls made by the
// text library (lookups, loads, renders).
extern uint64 g_text_glyph_generations;
extern uint64 g_text_freetype_calls;
