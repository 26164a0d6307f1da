// The text engine's records: face names, the font service, the FreeType globals, the face
// collection, glyph caches, per-font FreeType data, the reference-counted QV_FONT, and the layout
// walk that every drawing and measuring call goes through.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H

#include "graphics/pixels/bitmap.h"
#include "graphics/pixels/drawing.h"
#include "graphics/text/text_env.h"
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

typedef struct tagLINE_NODE {
  struct tagLINE_NODE *next;
  int32 first;
  int32 count;
  int32 width;
} LINE_NODE;

typedef struct tagFREETYPE_LINE_INFO {
  int32 *advances;
  int32 count;
  int32 no_wrap;
  int32 collect;
  LINE_NODE *lines;
  LINE_NODE *last;
  int32 line_count;
} FREETYPE_LINE_INFO;

typedef struct tagTEXT_WALK {
  FREETYPE_FONT_DATA *font;
  QV_TEXTENV *env;
  const SD_RECT *clip;
  SD_BITMAP *bitmap;
  int32 pen_x;
  int32 y;
  int32 baseline;
  int32 line_height;
  int32 underline_position;
  int32 ascender;
  FREETYPE_LINE_INFO *line_info;
  int32 wrap_width;
  const int32 *advances;
  int32 measuring;
  const QV_GRAPHIC_HINT *hint;
} TEXT_WALK;

typedef int32 (*TEXT_WALK_CALLBACK)(TEXT_WALK *walk, uint32 unit, FT_Glyph glyph);
