// Fonts, faces and glyph caches. Face handles belong to the FreeType cache manager, which may
// close them beyond its face limit, so every use looks the face and size up again.
#include "graphics/text/font.h"

#include <cstring>

#include "graphics/text/text_internal.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/sd_wstring.h"

// Turns a requested font description into a sized FreeType face plus shared glyph storage.
// InitTextEngine sets the limits and makes the default font, while FreeType itself starts when
// Font_FreeType_Create first needs data for a font. CreateFreeTypeFont then finds or adds a
// collection entry, whose address serves as the face id, and PrepareFreeTypeFace has the cache
// manager open that id through FaceRequester, which gets the file path from the font service.
// Collection, caches and links are global lists shared between fonts: font data points into them
// without owning them, so they must outlive it.
int32 g_fontConfig[FONT_CFG_WORDS];
FONT_GLOBAL g_fontGlobal;
FREETYPE_FONT_INFO *g_ftDefaultFaceID[FONT_FALLBACK_ROWS][FONT_FALLBACK_COLS];
TEXT_GLOBAL *g_lpTextGlobal = nullptr;
uint64 g_text_glyph_generations = 0;
uint64 g_text_freetype_calls = 0;

namespace {

// Placeholder name: Font_FreeType_Create lets it pass without an installed check, because
// CreateFreeTypeFont replaces it with the face that QV_GetDefaultFaceName reports.
const char16_t kDefaultFontName[] = u"defaultfont";
const int32 kDefaultConfig[FONT_CFG_WORDS] = {16, 16, 0x200000, 3, 1, 4, 0};

bool g_freetype_started = false;
// Head of the face id list. The cache manager is given the node addresses as its FTC_FaceID keys,
// so a node must not move or be freed while the manager lives.
FREETYPE_FONT_INFO *g_collection = nullptr;
FONT_CACHE *g_caches = nullptr;
FONT_LINK_INFO *g_links = nullptr;
bool g_links_loaded = false;

// Stops at FONT_FACE_UNITS because a stored face name may fill its whole field and then has no
// terminator.
int32 _name_len(const char16_t *name) {
  int32 n = 0;
  while (n < FONT_FACE_UNITS && name[n] != 0) ++n;
  return n;
}

// Must run while the FreeType library is still alive, since each stored glyph is handed back
// through FT_Done_Glyph. Pages are allocated on demand, so both a missing page and an empty slot
// are normal here.
void _free_caches(void) {
  while (g_caches != nullptr) {
    FONT_CACHE *next = g_caches->next;
    for (int32 p = 0; p < FONT_CACHE_PAGES; ++p) {
      CHAR_CACHE_ENTRY **page = g_caches->pages[p];
      if (page == nullptr) continue;
      for (int32 k = 0; k < FONT_CACHE_PAGE_UNITS; ++k) {
        if (page[k] == nullptr) continue;
        FT_Done_Glyph(page[k]->glyph);
        sd_free(page[k]);
      }
      sd_free(page);
    }
    sd_free(g_caches);
    g_caches = next;
  }
}

}  // namespace

// Fills all FONT_FACE_UNITS units, with zeros after the name, and treats a null source as an empty
// name. A name of full length leaves dst without a terminator; use font_name_terminated where one
// is required.
void font_name_copy(char16_t *dst, const char16_t *src) {
  int32 n = src != nullptr ? _name_len(src) : 0;
  for (int32 i = 0; i < FONT_FACE_UNITS; ++i) dst[i] = i < n ? src[i] : 0;
}

BOOL font_name_equal(const char16_t *a, const char16_t *b) {
  return sd_wcsncmp(a, b, FONT_FACE_UNITS) == 0;
}

void font_name_terminated(char16_t out[FONT_FACE_UNITS + 1], const char16_t *name) {
  font_name_copy(out, name);
  out[FONT_FACE_UNITS] = 0;
}

// ---- engine start and stop -------------------------------------------------------------------

int32 InitFontEngine(const QV_GRAPHIC_CONFIG *config) {
  std::memcpy(g_fontConfig, kDefaultConfig, sizeof(g_fontConfig));
  if (config != nullptr) {
    // The caller's words are shifted by one: words[1] lands in g_fontConfig[0] and words[6] in
    // g_fontConfig[5]. With a null config the defaults copied above stay in force.
    for (int32 i = 0; i < 6; ++i) g_fontConfig[i] = config->words[i + 1];
  }
  // Whatever the defaults or the caller supplied, FreeType starts out disabled, so until the flag
  // is set PrepareFreeTypeFace refuses calls without force.
  g_fontConfig[FONT_CFG_FREETYPE_ENABLED] = 0;
  return 1;
}

// Repeated calls are harmless: once started it returns 1 at once. The manager's limits are read
// from g_fontConfig here, so InitFontEngine has to run first, and later changes to those words
// don't reach a running manager.
int32 InitFreeTypeFontEngine(void) {
  if (g_freetype_started) return 1;
  FONT_GLOBAL &g = g_fontGlobal;
  std::memset(&g, 0, sizeof(g));
  if (FT_Init_FreeType(&g.library) != 0) return 0;
  if (FTC_Manager_New(g.library, FT_UInt(g_fontConfig[FONT_CFG_MAX_FACES]),
                      FT_UInt(g_fontConfig[FONT_CFG_MAX_SIZES]), FT_ULong(g_fontConfig[FONT_CFG_MAX_BYTES]),
                      FaceRequester, nullptr, &g.manager) != 0 ||
      FTC_CMapCache_New(g.manager, &g.cmap_cache) != 0 ||
      FTC_ImageCache_New(g.manager, &g.image_cache) != 0 ||
      FTC_SBitCache_New(g.manager, &g.sbit_cache) != 0) {
    // The chain above stops at its first failure, so the manager may or may not exist. The memset
    // before it makes the null test reliable, and FTC_Manager_Done also releases the caches
    // already registered with the manager.
    if (g.manager != nullptr) FTC_Manager_Done(g.manager);
    FT_Done_FreeType(g.library);
    std::memset(&g, 0, sizeof(g));
    return 0;
  }
  std::memset(g_ftDefaultFaceID, 0, sizeof(g_ftDefaultFaceID));
  g_freetype_started = true;
  return 1;
}

void UninitFreeTypeFontEngine(void) {
  if (!g_freetype_started) return;
  // Font settings own substitute fonts whose caches hold glyphs: release them while FreeType lives.
  UninitFontSetting();
  // The cached glyphs and the face ids were made for this library; they go with it, so the
  // engine can start again from nothing.
  _free_caches();
  FTC_Manager_Done(g_fontGlobal.manager);
  FT_Done_FreeType(g_fontGlobal.library);
  std::memset(&g_fontGlobal, 0, sizeof(g_fontGlobal));
  // Freed only after the manager is gone, because it refers to these nodes as face ids until then.
  while (g_collection != nullptr) {
    FREETYPE_FONT_INFO *next = g_collection->next;
    sd_free(g_collection);
    g_collection = next;
  }
  RemoveAllFontLinkInfo();
  g_freetype_started = false;
}

// On failure the partly built state is handed to UninitTextEngine, which copes with a missing font
// or painter, so the caller has nothing to clean up after a 0.
int32 InitTextEngine(const QV_GRAPHIC_CONFIG *config) {
  InitFontEngine(config);
  g_lpTextGlobal = static_cast<TEXT_GLOBAL *>(text_zalloc(sizeof(TEXT_GLOBAL)));
  if (g_lpTextGlobal == nullptr) return 0;
  g_lpTextGlobal->default_font = Font_Create(nullptr);
  // Marking the font as built in makes Font_AddRef and Font_Release leave its count alone, so an
  // unbalanced release elsewhere cannot destroy the engine's default font.
  if (g_lpTextGlobal->default_font != nullptr) Font_MarkInnerFont(g_lpTextGlobal->default_font, 1);
  g_lpTextGlobal->painter = FreeTypeTextPainter_New();
  if (g_lpTextGlobal->default_font == nullptr || g_lpTextGlobal->painter == nullptr) {
    UninitTextEngine();
    return 0;
  }
  return 1;
}

void UninitTextEngine(void) {
  if (g_lpTextGlobal != nullptr) {
    QV_FONT *font = g_lpTextGlobal->default_font;
    // Font_Release would do nothing for a built-in font, so the engine deletes it directly. This
    // happens before the FreeType engine stops and frees the lists its data points to.
    if (font != nullptr && Font_IsInnerFont(font)) Font_Delete(font);
    if (g_lpTextGlobal->painter != nullptr) ITextPainter_Delete(g_lpTextGlobal->painter);
    sd_free(g_lpTextGlobal);
    g_lpTextGlobal = nullptr;
  }
  UninitFreeTypeFontEngine();
}

// ---- fonts -------------------------------------------------------------------------------------

QV_FONT *Font_Create(const SD_LOGFONT *logfont) {
  // A null logfont gives height 12, weight 400 and the service's default face with glyph caching
  // on. If the service has no default face, the name is simply left empty. No FreeType data is
  // made yet.
  QV_FONT *font = static_cast<QV_FONT *>(text_zalloc(sizeof(QV_FONT)));
  if (font == nullptr) return nullptr;
  font->ref_count = 1;
  if (logfont != nullptr) {
    font->logfont = *logfont;
  } else {
    font->logfont.height = 12;
    font->logfont.weight = 400;
    font->logfont.char_set = 1;
    font_name_copy(font->logfont.face_name, get_default_font_face());
    font->logfont.glyph_cache = 1;
  }
  return font;
}

void Font_Delete(QV_FONT *font) {
  if (font == nullptr) return;
  DeleteFreeTypeFont(font->ft_data);
  sd_free(font);
}

int32 Font_AddRef(QV_FONT *font) {
  if (font->flags & QV_FONT_BUILTIN) return 1;
  return ++font->ref_count;
}

// Returns the remaining count; at 0 the font has been deleted and the pointer is dead. Built-in
// fonts report 1 whatever happens.
int32 Font_Release(QV_FONT *font) {
  if (font->flags & QV_FONT_BUILTIN) return 1;
  int32 count = --font->ref_count;
  if (count <= 0) Font_Delete(font);
  return count;
}

// Changes just the built-in bit and returns its earlier state, nonzero if it was set, so a caller
// can restore it.
int32 Font_MarkInnerFont(QV_FONT *font, int32 on) {
  int32 previous = font->flags & QV_FONT_BUILTIN;
  font->flags = uint8((font->flags & ~QV_FONT_BUILTIN) | (on ? QV_FONT_BUILTIN : 0));
  return previous;
}

int32 Font_IsInnerFont(const QV_FONT *font) { return font->flags & QV_FONT_BUILTIN; }

SD_LOGFONT *Font_GetLogFont(QV_FONT *font) { return &font->logfont; }

// Builds the data on first use and keeps it in the font. A failed attempt leaves ft_data null, so
// the next call tries again.
FREETYPE_FONT_DATA *Font_GetFreeTypeFont(QV_FONT *font) {
  if (font == nullptr) return nullptr;
  if (font->ft_data == nullptr && !Font_FreeType_Create(font)) return nullptr;
  return font->ft_data;
}

int32 Font_FreeType_Create(QV_FONT *font) {
  if (!InitFreeTypeFontEngine()) return 0;
  SD_LOGFONT *lf = &font->logfont;
  // A face that isn't installed is replaced in the font's own logfont, so Font_GetLogFont shows
  // the substitute name afterwards. Without a default font the name stays, and FreeTypeCreateFace
  // applies its own fallback when the face is opened.
  if (!font_name_equal(lf->face_name, kDefaultFontName) && !is_font_installed(lf->face_name)) {
    if (g_lpTextGlobal != nullptr && g_lpTextGlobal->default_font != nullptr)
      font_name_copy(lf->face_name, g_lpTextGlobal->default_font->logfont.face_name);
  }
  font->ft_data = CreateFreeTypeFont(lf);
  return font->ft_data != nullptr ? 1 : 0;
}

// ---- face and font data ------------------------------------------------------------------------

FREETYPE_FONT_DATA *CreateFreeTypeFont(const SD_LOGFONT *logfont) {
  FREETYPE_FONT_DATA *data = static_cast<FREETYPE_FONT_DATA *>(text_zalloc(sizeof(FREETYPE_FONT_DATA)));
  if (data == nullptr) return nullptr;
  if (font_name_equal(logfont->face_name, kDefaultFontName)) {
    char16_t name[FONT_FACE_UNITS + 1] = {};
    QV_GetDefaultFaceName(name, FONT_FACE_UNITS + 1);
    font_name_copy(data->face_name, name);
    data->is_default_face = 1;
  } else {
    font_name_copy(data->face_name, logfont->face_name);
  }
  data->weight = logfont->weight;
  data->width = logfont->width;
  data->height = logfont->height;
  // Reduced to 0 or 1 because the collection compares italic exactly: requests with 1 and 2 must
  // find the same face id.
  data->italic = logfont->italic != 0;
  data->underline = logfont->underline != 0;
  data->strike_out = logfont->strike_out != 0;
  data->subpixel_order = logfont->lcd_glyph;
  // Height isn't part of this key, so sizes 12 and 24 of one face share a face id, while
  // GetFontCache below gives them separate glyph caches.
  data->face_id = FontCollectionGetFont(data->face_name, data->weight, data->italic);
  if (data->face_id == nullptr) data->face_id = FontCollectionAddFont(data->face_name, data->weight, data->italic);
  if (data->face_id == nullptr) {
    sd_free(data);
    return nullptr;
  }
  if (logfont->glyph_cache != 0) {
    data->cache = GetFontCache(data->face_name, data->height, data->weight, data->italic);
    if (data->cache != nullptr) FontCacheUsageAddRef(data->cache);
  }
  // Linked faces get ids with the same weight and italic as the main face, in list order, and
  // those beyond FONT_MAX_LINKS are ignored. A link whose id can't be made is skipped without
  // failing the font.
  FONT_LINK_INFO *links = GetFontLinkInfo(data->face_name);
  for (FONT_LINK_NODE *n = links != nullptr ? links->links : nullptr;
       n != nullptr && data->link_count < FONT_MAX_LINKS; n = n->next) {
    FREETYPE_FONT_INFO *id = FontCollectionGetFont(n->face_name, data->weight, data->italic);
    if (id == nullptr) id = FontCollectionAddFont(n->face_name, data->weight, data->italic);
    if (id != nullptr) data->link_ids[data->link_count++] = id;
  }
  return data;
}

// The returned face belongs to the cache manager. Don't call FT_Done_Face on it or keep it across
// further lookups, which may evict it.
FT_Face font_sized_face(FTC_FaceID id, int32 width, int32 height) {
  FTC_ScalerRec scaler;
  scaler.face_id = id;
  scaler.width = FT_UInt(width);
  scaler.height = FT_UInt(height);
  // Width and height are taken as pixels, so the resolutions don't matter. A width of 0 makes
  // FreeType use the height for both directions.
  scaler.pixel = 1;
  scaler.x_res = 0;
  scaler.y_res = 0;
  FT_Size size = nullptr;
  ++g_text_freetype_calls;
  if (FTC_Manager_LookupSize(g_fontGlobal.manager, &scaler, &size) != 0) return nullptr;
  return size->face;
}

FT_Face font_active_face(FREETYPE_FONT_DATA *data) {
  return font_sized_face(data->face_id, data->width > 0 ? data->width : 0, data->height > 0 ? data->height : 0);
}

// Computes the metrics once per font data. A nonzero force skips the enabled flag but not the need
// for a started engine.
int32 PrepareFreeTypeFace(FREETYPE_FONT_DATA *data, int32 force) {
  if (data == nullptr) return 0;
  if (!force && !g_fontConfig[FONT_CFG_FREETYPE_ENABLED]) return 0;
  // A non-null face marks the data as prepared; later changes to height or width would not refresh
  // the metrics.
  if (data->face != nullptr) return 1;
  if (!g_freetype_started) return 0;
  // Pixel heights FreeType cannot scale to (0, negative, absurd) give no usable size.
  if (data->height <= 0 || data->height > 0x7FFF || data->width < 0 || data->width > 0x7FFF) return 0;
  FT_Face face = nullptr;
  ++g_text_freetype_calls;
  if (FTC_Manager_LookupFace(g_fontGlobal.manager, data->face_id, &face) != 0) return 0;
  // FaceRequester has already selected the Unicode charmap, so this records its index within the
  // face.
  data->charmap_index = FT_Get_Charmap_Index(face->charmap);
  // The face belongs to the cache manager: a failed size lookup leaves it there.
  FT_Face sized = font_active_face(data);
  if (sized == nullptr) return 0;
  FT_Size_Metrics *m = &sized->size->metrics;
  for (int32 i = 0; i < FONT_MAX_LINKS; ++i) {
    data->link_faces[i] = nullptr;
    data->link_charmaps[i] = 0;
  }
  data->image_type.face_id = data->face_id;
  data->image_type.width = FT_UInt(data->width);
  data->image_type.height = FT_UInt(data->height);
  // Set only after both lookups succeeded, so a failed call leaves the data unprepared and can be
  // repeated.
  data->face = sized;
  // FreeType metrics are in 1/64 pixel; adding 32 before the shift rounds to the nearest pixel. An
  // ascender of 1000 gives 1032 >> 6 = 16, a descender of -230 gives -198 >> 6 = -4, and the line
  // height is then 16 - (-4) = 20.
  data->ascender = int32((m->ascender + 32) >> 6);
  data->descender = int32((m->descender + 32) >> 6);
  data->line_height = data->ascender - data->descender;
  data->underline_position = int32((FT_MulFix(sized->underline_position, m->y_scale) + 32) >> 6);
  FREETYPE_FONT_DATA *sub = GetSubstituteWithCharFontSetting(data);
  if (sub != nullptr) {
    // Widens the line to hold glyphs of either font. Descender and underline position count
    // downwards as negatives, so the smaller value is the lower one: -4 against -6 gives -6.
    if (sub->ascender > data->ascender) data->ascender = sub->ascender;
    if (sub->descender < data->descender) data->descender = sub->descender;
    if (sub->underline_position < data->underline_position) data->underline_position = sub->underline_position;
    data->line_height = data->ascender - data->descender;
  }
  return 1;
}

// Frees just the record. Its face id, glyph cache and faces stay with the shared lists and the
// manager.
int32 DeleteFreeTypeFont(FREETYPE_FONT_DATA *data) {
  if (data == nullptr) return 0;
  sd_free(data);
  return 1;
}

// Callback of the cache manager for a face id it doesn't have open. On 0 the manager owns the face
// and will close it; when charmap selection fails, the face must be closed here because nobody
// else knows of it.
FT_Error FaceRequester(FTC_FaceID face_id, FT_Library, FT_Pointer, FT_Face *face) {
  FREETYPE_FONT_INFO *info = static_cast<FREETYPE_FONT_INFO *>(face_id);
  FT_Face opened = nullptr;
  if (!FreeTypeCreateFace(info->face_name, info->weight, info->italic, &opened)) return FT_Err_Invalid_Argument;
  FT_Error err = FT_Select_Charmap(opened, FT_ENCODING_UNICODE);
  if (err != 0) {
    FT_Done_Face(opened);
    return err;
  }
  *face = opened;
  return 0;
}

int32 FreeTypeCreateFace(const char16_t *name, int32, int32, FT_Face *face) {
  char16_t use[FONT_FACE_UNITS + 1];
  font_name_terminated(use, name);
  if (!is_font_installed(use)) {
    const char16_t *fallback = get_default_font_face();
    if (fallback == nullptr) return 0;
    font_name_terminated(use, fallback);
  }
  const char *path = get_font_path_by_face(use);
  if (path == nullptr) return 0;
  int32 index = 0;
  // Collection files can hold several faces, and these paths want one other than the first. If
  // that index can't be opened, face 0 of the same file is tried: a path containing STHeiti goes
  // 1, then 0.
  if (std::strstr(path, "STHeiti") != nullptr) index = 1;
  else if (std::strstr(path, "_H_Helvetica") != nullptr) index = 4;
  if (FreeType_OpenFaceByIndex(index, path, face)) return 1;
  return index != 0 && FreeType_OpenFaceByIndex(0, path, face) ? 1 : 0;
}

// Closes a face already in *face, so callers must pass in either null or a face they own.
int32 FreeType_OpenFaceByIndex(int32 index, const char *path, FT_Face *face) {
  if (*face != nullptr) {
    FT_Done_Face(*face);
    *face = nullptr;
  }
  FT_Open_Args args;
  std::memset(&args, 0, sizeof(args));
  args.flags = FT_OPEN_PATHNAME;
  args.pathname = const_cast<char *>(path);
  ++g_text_freetype_calls;
  return FT_Open_Face(g_fontGlobal.library, &args, index, face) == 0 ? 1 : 0;
}

// ---- collection and caches ---------------------------------------------------------------------

FREETYPE_FONT_INFO *CreateFreeTypeFontInfo(const char16_t *name, int32 weight, int32 italic) {
  if (name == nullptr) return nullptr;
  FREETYPE_FONT_INFO *info = static_cast<FREETYPE_FONT_INFO *>(text_zalloc(sizeof(FREETYPE_FONT_INFO)));
  if (info == nullptr) return nullptr;
  info->self = info;
  font_name_copy(info->face_name, name);
  info->weight = weight;
  info->italic = italic;
  return info;
}

// Adds without looking for a duplicate, so call FontCollectionGetFont first; a second entry would
// be a separate face id for the manager.
FREETYPE_FONT_INFO *FontCollectionAddFont(const char16_t *name, int32 weight, int32 italic) {
  FREETYPE_FONT_INFO *info = CreateFreeTypeFontInfo(name, weight, italic);
  if (info == nullptr) return nullptr;
  info->next = g_collection;
  g_collection = info;
  return info;
}

FREETYPE_FONT_INFO *FontCollectionGetFont(const char16_t *name, int32 weight, int32 italic) {
  if (name == nullptr) return nullptr;
  for (FREETYPE_FONT_INFO *i = g_collection; i != nullptr; i = i->next) {
    if (font_name_equal(i->face_name, name) && i->weight == weight && i->italic == italic) return i;
  }
  return nullptr;
}

// Finds or creates, so null means a null name or failed allocation. Fonts with equal name, height,
// weight and italic get the same cache and share its glyphs.
FONT_CACHE *GetFontCache(const char16_t *name, int32 height, int32 weight, int32 italic) {
  if (name == nullptr) return nullptr;
  for (FONT_CACHE *c = g_caches; c != nullptr; c = c->next) {
    if (c->height == height && c->weight == weight && (c->italic != 0) == (italic != 0) &&
        font_name_equal(c->face_name, name))
      return c;
  }
  FONT_CACHE *cache = static_cast<FONT_CACHE *>(text_zalloc(sizeof(FONT_CACHE)));
  if (cache == nullptr) return nullptr;
  font_name_copy(cache->face_name, name);
  cache->height = height;
  cache->height_again = height;
  cache->weight = weight;
  cache->italic = italic;
  cache->next = g_caches;
  g_caches = cache;
  return cache;
}

int32 FontCacheUsageAddRef(FONT_CACHE *cache) { return ++cache->usage; }

// The quotient picks the page and the remainder the slot. Null covers an out-of-range unit, a page
// not yet allocated and an empty slot alike.
CHAR_CACHE_ENTRY *GetCharDataFromCache(FONT_CACHE *cache, uint32 unit) {
  if (cache == nullptr || unit >= uint32(FONT_CACHE_UNITS)) return nullptr;
  CHAR_CACHE_ENTRY **page = cache->pages[unit / FONT_CACHE_PAGE_UNITS];
  return page != nullptr ? page[unit % FONT_CACHE_PAGE_UNITS] : nullptr;
}

// On 1 the cache owns the glyph and will release it; on 0 ownership stays with the caller.
int32 AddCharToCache(FONT_CACHE *cache, uint32 unit, int32 glyph_index, FT_Glyph glyph, int32 advance,
                     int32 height) {
  if (cache == nullptr || unit >= uint32(FONT_CACHE_UNITS)) return 0;
  CHAR_CACHE_ENTRY **&page = cache->pages[unit / FONT_CACHE_PAGE_UNITS];
  if (page == nullptr) {
    page = static_cast<CHAR_CACHE_ENTRY **>(text_zalloc(FONT_CACHE_PAGE_UNITS * sizeof(CHAR_CACHE_ENTRY *)));
    if (page == nullptr) return 0;
  }
  CHAR_CACHE_ENTRY *&slot = page[unit % FONT_CACHE_PAGE_UNITS];
  // The entry is reused in place, so pointers to it stay valid, but the glyph it held before is
  // released.
  if (slot != nullptr) {
    FT_Done_Glyph(slot->glyph);
    slot->glyph = glyph;
    slot->advance = advance;
    slot->glyph_index = glyph_index;
    return 1;
  }
  CHAR_CACHE_ENTRY *entry = static_cast<CHAR_CACHE_ENTRY *>(text_zalloc(sizeof(CHAR_CACHE_ENTRY)));
  if (entry == nullptr) return 0;
  entry->advance = advance;
  entry->height = height;
  entry->glyph_index = glyph_index;
  entry->glyph = glyph;
  slot = entry;
  return 1;
}

int32 InitFontLinkInfoFromRegister(void) { return 1; }

FONT_LINK_INFO *GetFontLinkInfo(const char16_t *name) {
  if (!g_links_loaded) g_links_loaded = InitFontLinkInfoFromRegister() != 0;
  for (FONT_LINK_INFO *l = g_links; l != nullptr; l = l->next) {
    if (font_name_equal(l->face_name, name)) return l;
  }
  return nullptr;
}

void RemoveAllFontLinkInfo(void) {
  while (g_links != nullptr) {
    FONT_LINK_INFO *next = g_links->next;
    while (g_links->links != nullptr) {
      FONT_LINK_NODE *n = g_links->links->next;
      sd_free(g_links->links);
      g_links->links = n;
    }
    sd_free(g_links);
    g_links = next;
  }
  // Lets the next GetFontLinkInfo load the links again after a restart.
  g_links_loaded = false;
}
