// The font layer of the text library: the font service (face name -> font file), the FreeType
// globals and cache manager, the face collection, per-font FreeType data, glyph caches per font
// key, and the reference-counted QV_FONT with the engine's global record.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H

#include "graphics/pixels/drawing.h"
#include "platform/mem/sd_map.h"
#include "platform/sd_types.h"

enum : int32 {
  FONT_FACE_UNITS = 32,
  FONT_MAX_LINKS = 8,
  FONT_CACHE_UNITS = 65535,  // units 0..65534 have a slot; 0xFFFF has none
  FONT_FALLBACK_ROWS = 4,
  FONT_FALLBACK_COLS = 9,
};

enum : int32 {
  FONT_CFG_MAX_FACES = 0,
  FONT_CFG_MAX_SIZES = 1,
  FONT_CFG_MAX_BYTES = 2,
  FONT_CFG_ITALIC_SLANT = 5,
  FONT_CFG_FREETYPE_ENABLED = 6,
  FONT_CFG_WORDS = 7,
};

typedef struct tagFONT_SERVICE {
  MAP map;                      // char16_t face name -> path in the file system's encoding
  const char16_t *default_face;
} FONT_SERVICE;

typedef struct tagQV_GRAPHIC_CONFIG {
  int32 words[7];  // the first is not read; the next six fill configuration words 0-5
} QV_GRAPHIC_CONFIG;

typedef struct tagFONT_GLOBAL {
  FT_Library library;
  FTC_Manager manager;
  FTC_CMapCache cmap_cache;
  FTC_ImageCache image_cache;
  FTC_SBitCache sbit_cache;
} FONT_GLOBAL;

typedef struct tagFREETYPE_FONT_INFO {
  struct tagFREETYPE_FONT_INFO *next;
  struct tagFREETYPE_FONT_INFO *self;
  char16_t face_name[FONT_FACE_UNITS];
  int32 weight;
  int32 italic;
  int32 reserved;
} FREETYPE_FONT_INFO;

typedef struct tagFONT_LINK_NODE {
  struct tagFONT_LINK_NODE *next;
  char16_t face_name[FONT_FACE_UNITS];
} FONT_LINK_NODE;

typedef struct tagFONT_LINK_INFO {
  struct tagFONT_LINK_INFO *next;
  char16_t face_name[FONT_FACE_UNITS];
  FONT_LINK_NODE *links;
} FONT_LINK_INFO;

typedef struct tagCHAR_CACHE_ENTRY {
  int32 advance;
  int32 height;
  int32 glyph_index;
  FT_Glyph glyph;
} CHAR_CACHE_ENTRY;

enum : int32 { FONT_CACHE_PAGE_UNITS = 256, FONT_CACHE_PAGES = 256 };

// Slots are kept in pages of 256 made on first store, so a font key that draws a few scripts
// holds a few pages instead of 65535 pointers.
typedef struct tagFONT_CACHE {
  struct tagFONT_CACHE *next;
  char16_t face_name[FONT_FACE_UNITS];
  int32 height;
  int32 height_again;
  int32 weight;
  int32 italic;
  int32 usage;
  CHAR_CACHE_ENTRY **pages[FONT_CACHE_PAGES];
} FONT_CACHE;

typedef struct tagFREETYPE_FONT_DATA {
  FREETYPE_FONT_INFO *face_id;
  FT_Face face;  // non-null once prepared; looked up again before every use
  int32 charmap_index;
  int32 render_mode;
  FTC_ImageTypeRec image_type;
  int32 weight;
  int32 width;
  int32 height;
  int32 italic;
  int32 underline;
  int32 strike_out;
  char16_t face_name[FONT_FACE_UNITS];
  int32 subpixel_order;
  FONT_CACHE *cache;
  int32 line_height;
  int32 ascender;
  int32 descender;
  int32 underline_position;
  FREETYPE_FONT_INFO *link_ids[FONT_MAX_LINKS];
  FT_Face link_faces[FONT_MAX_LINKS];
  int32 link_charmaps[FONT_MAX_LINKS];
  int32 link_count;
  int32 is_default_face;
} FREETYPE_FONT_DATA;

enum : uint8 { QV_FONT_BUILTIN = 0x01 };

typedef struct tagQV_FONT {
  SD_LOGFONT logfont;
  FREETYPE_FONT_DATA *ft_data;
  int32 ref_count;
  uint8 flags;
} QV_FONT;

struct tagITextPainter;

typedef struct tagTEXT_GLOBAL {
  QV_FONT *default_font;
  struct tagITextPainter *painter;
} TEXT_GLOBAL;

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
