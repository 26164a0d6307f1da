// The text library against SDL2_ttf on the same font files and pixel sizes, with FreeType's own
// small-bitmap cache as the floor of a cached renderer, and the memory one font key holds.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>

#include "graphics/pixels/bitmap.h"
#include "graphics/text/font.h"
#include "graphics/text/glyph.h"
#include "graphics/text/qv_text.h"
#include "host/core/host_settings.h"
#include "platform/text/sd_encoding.h"
#include "ui/base/eui_module.h"
#include "ui/widgets/textboard.h"
#include "ui/widgets/widget_text.h"

#include "text_library.h"

// SDL2_ttf reaches FreeType through these; counting them shows how much work a cached call does.
static uint64 g_peer_ft_calls = 0;

// Defined in the program under FreeType's own name, so a shared library that calls FT_Load_Glyph
// binds to this one first. It counts the call and hands the arguments on unchanged, which leaves
// the result as FreeType gave it. The name, the C linkage and the signature must stay the same as
// in FreeType, or the calls are no longer caught.
extern "C" FT_Error FT_Load_Glyph(FT_Face face, FT_UInt index, FT_Int32 flags) {
  using Fn = FT_Error (*)(FT_Face, FT_UInt, FT_Int32);
  // RTLD_NEXT searches past this definition; a plain call by name would come back here and recurse
  // without end. The static keeps the lookup to the first call, so later calls add only a counter
  // step and an indirect call to the measured time.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "FT_Load_Glyph"));
  ++g_peer_ft_calls;
  return real(face, index, flags);
}

// Counts character-to-glyph lookups in the same way, adding to the same total as glyph loads and
// renders.
extern "C" FT_UInt FT_Get_Char_Index(FT_Face face, FT_ULong code) {
  using Fn = FT_UInt (*)(FT_Face, FT_ULong);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "FT_Get_Char_Index"));
  ++g_peer_ft_calls;
  return real(face, code);
}

// Third counted entry point. One glyph can add several to the total: a lookup, a load and a
// separate render count as 3.
extern "C" FT_Error FT_Render_Glyph(FT_GlyphSlot slot, FT_Render_Mode mode) {
  using Fn = FT_Error (*)(FT_GlyphSlot, FT_Render_Mode);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "FT_Render_Glyph"));
  ++g_peer_ft_calls;
  return real(slot, mode);
}

namespace {

using bench_text_library::kLiberation;
using bench_text_library::kWqy;
using bench_text_library::start_text_library;
using bench_text_library::stop_text_library;
const int32 kPx = 16;

// Builds the environment the text library's benchmarks share: kPx high, black on white, aligned to
// the top. Passing 0 for cache turns the glyph cache off for the uncached drawing run. The caller
// must release the result with destroy_textenv.
QV_TEXTENV *text_env(const char16_t *face, int32 cache = 1) {
  SD_LOGFONT lf = {};
  lf.height = kPx;
  lf.weight = 400;
  // The loop stops before the terminator and does not copy it; the zeroed struct already holds the
  // closing 0.
  for (int32 i = 0; face[i] != 0; ++i) lf.face_name[i] = face[i];
  lf.glyph_cache = cache;
  QV_TEXTENV *env = create_textenv_ex(&lf, 0xFF000000, 0xFFFFFFFF, 0, 0);
  env->alignment = TEXT_ALIGN_TOP;
  return env;
}

// Encodes one Unicode unit. A result of zero or less from the encoder gives an empty string, so a
// unit that can't be encoded adds nothing to the text.
std::string utf8_of(uint32 unit) {
  uint8 buf[8] = {};
  const int32 n = sd_unicode_to_uft8(unit, buf);
  return std::string(reinterpret_cast<char *>(buf), n > 0 ? size_t(n) : 0);
}

// Returns exactly n ASCII bytes, so bytes and characters are the same count. The sentence has 66
// characters: for n = 1000 it is appended 16 times to 1056 and then cut, possibly inside a word.
std::string latin_text(size_t n) {
  const std::string words = "The quick brown fox jumps over the lazy dog while lumeo plays on. ";
  std::string s;
  while (s.size() < n) s += words;
  s.resize(n);
  return s;
}

// The GB2312 set as Unicode units: symbol rows A1-A9 and hanzi rows B0-F7.
std::vector<uint16> gb2312_units() {
  std::vector<uint16> out;
  for (uint32 lead = 0xA1; lead <= 0xF7; ++lead) {
    // Rows AA to AF lie between the symbol and hanzi blocks and are left out. That leaves 81 lead
    // bytes of 94 trail bytes each, 7614 pairs to try.
    if (lead >= 0xAA && lead <= 0xAF) continue;
    for (uint32 trail = 0xA1; trail <= 0xFE; ++trail) {
      const uint8 code[2] = {uint8(lead), uint8(trail)};
      uint16 unit = 0;
      // Pairs the converter rejects are dropped, and so are those that map to ASCII. The result is
      // therefore shorter than the number of pairs tried, and callers must use its size.
      if (sd_gbk_2_unicode_char(code, &unit) == 0 && unit >= 0x80) out.push_back(unit);
    }
  }
  return out;
}

// Hanzi only, so every character is three UTF-8 bytes.
std::string cjk_text(size_t n) {
  // Built on the first call and kept, so the 7614 conversions are not repeated for each text.
  static const std::vector<uint16> set = [] {
    std::vector<uint16> hanzi;
    for (uint16 u : gb2312_units())
      if (u >= 0x4E00 && u <= 0x9FFF) hanzi.push_back(u);
    return hanzi;
  }();
  std::string s;
  // Takes every seventh hanzi from index 1000 on: 1000, 1007, 1014 and so forth, wrapping at the
  // end of the set. The text is the same on each run, and n characters give 3n bytes.
  for (size_t i = 0; i < n; ++i) s += utf8_of(set[(1000 + i * 7) % set.size()]);
  return s;
}

// Decodes UTF-8 to 16-bit units for the FreeType caches, which are asked one character at a time.
// The input must be well formed, and the cast keeps 16 bits, so characters above 0xFFFF don't fit;
// the hanzi from cjk_text do.
std::u16string wide_of(const std::string &utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8 *p = reinterpret_cast<const uint8 *>(utf8.data()) + i;
    // The lead byte alone gives the length: 0xE6 is below 0xF0 but not below 0xE0, so the step is
    // 3 bytes. A continuation byte at this point would be taken for the start of a 2-byte
    // character.
    const int32 len = p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
    out.push_back(char16_t(sd_uft8_to_unicode(p)));
    i += size_t(len);
  }
  return out;
}

// Opens the peer's font at the same pixel size, with light hinting. Returns null when the file or
// the face index can't be opened, and the callers check for that before use.
TTF_Font *peer_font(const char *path, long index) {
  TTF_Font *f = TTF_OpenFontIndex(path, kPx, index);
  if (f != nullptr) TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
  return f;
}

// ---- measuring a cached 1000-character line ---------------------------------------------------

void measure_ours(benchmark::State &state, const char16_t *face, const std::string &text) {
  QV_TEXTENV *env = text_env(face);
  int32 size[2] = {0, 0};
  // Run before the counter is read, so the calls that fill the cache are left out of the
  // per-iteration figure.
  get_single_line_text_extent(env, text.data(), int32(text.size()), size);  // fills the cache
  // The library's counter runs for the whole process, so only its growth across the loop is
  // reported.
  const uint64 calls = g_text_freetype_calls;
  for (auto _ : state) {
    get_single_line_text_extent(env, text.data(), int32(text.size()), size);
    // Keeps the compiler from dropping a measurement whose result is otherwise unused inside the
    // loop.
    benchmark::DoNotOptimize(size[0]);
  }
  state.counters["ft_calls_per_iter"] = double(g_text_freetype_calls - calls) / double(state.iterations());
  // Reported by both renderers so that the widths can be compared; a large difference would mean
  // they did not measure the same glyphs.
  state.counters["width_px"] = size[0];
  destroy_textenv(env);
}

void measure_peer(benchmark::State &state, const char *path, long index, const std::string &text) {
  TTF_Font *font = peer_font(path, index);
  if (font == nullptr) {
    state.SkipWithError("TTF_OpenFontIndex failed");
    return;
  }
  int w = 0, h = 0;
  // Same warm-up as in measure_ours: the glyphs are loaded before the call counter is read.
  TTF_SizeUTF8(font, text.c_str(), &w, &h);
  const uint64 calls = g_peer_ft_calls;
  for (auto _ : state) {
    TTF_SizeUTF8(font, text.c_str(), &w, &h);
    benchmark::DoNotOptimize(w);
  }
  state.counters["ft_calls_per_iter"] = double(g_peer_ft_calls - calls) / double(state.iterations());
  state.counters["width_px"] = w;
  TTF_CloseFont(font);
}

void BM_MeasureLatin_Lumeo(benchmark::State &state) { measure_ours(state, u"Helvetica", latin_text(1000)); }
void BM_MeasureLatin_SDL2ttf(benchmark::State &state) { measure_peer(state, kLiberation, 0, latin_text(1000)); }
void BM_MeasureCJK_Lumeo(benchmark::State &state) { measure_ours(state, u"STHeiti-Light", cjk_text(1000)); }
// Face index 1 of this file is also the one floor_requester opens, so the peer and the floor use
// the same face.
void BM_MeasureCJK_SDL2ttf(benchmark::State &state) { measure_peer(state, kWqy, 1, cjk_text(1000)); }

// ---- drawing 1000 glyphs (25 lines of 40) into 640 x 960 ---------------------------------------

std::vector<std::string> lines_of(const std::string &text, size_t per_line, bool cjk) {
  // Cuts the text into lines of per_line characters and drops a remainder that doesn't fill a
  // line. CJK text must consist of 3-byte characters only: 1000 of them are 3000 bytes, cut every
  // 120 bytes into 25 lines, so no character is split.
  std::vector<std::string> out;
  const size_t unit_bytes = cjk ? 3 : 1;
  for (size_t i = 0; i + per_line * unit_bytes <= text.size(); i += per_line * unit_bytes)
    out.push_back(text.substr(i, per_line * unit_bytes));
  return out;
}

void draw_ours(benchmark::State &state, const char16_t *face, const std::vector<std::string> &lines, int32 cache) {
  QV_TEXTENV *env = text_env(face, cache);
  SD_BITMAP *bm = create_bitmap(640, 960, 32);
  auto draw_all = [&] {
    for (size_t i = 0; i < lines.size(); ++i) {
      // Each line gets a band 36 pixels high over the full width. The last of 25 starts at 864 and
      // ends at 900, inside the 960-pixel bitmap.
      const SD_RECT rect = {0, int32(i) * 36, 640, int32(i) * 36 + 36};
      draw_text_single_line(bm, env, lines[i].data(), int32(lines[i].size()), &rect);
    }
  };
  // With the cache on, this pass generates the glyphs ahead of the loop, so the counter below
  // should then stay near zero. With the cache off it changes nothing for later passes.
  draw_all();
  const uint64 gens = g_text_glyph_generations;
  for (auto _ : state) {
    draw_all();
    benchmark::ClobberMemory();
  }
  state.counters["glyphs_generated_per_iter"] =
      double(g_text_glyph_generations - gens) / double(state.iterations());
  destroy_bitmap(bm);
  destroy_textenv(env);
}

// Draws the same lines at the same positions as draw_ours. TTF_RenderUTF8_Blended returns a new
// surface for each line, so its allocation, the blit and the release are all part of the measured
// time.
void draw_peer(benchmark::State &state, const char *path, long index, const std::vector<std::string> &lines) {
  TTF_Font *font = peer_font(path, index);
  SDL_Surface *target = SDL_CreateRGBSurfaceWithFormat(0, 640, 960, 32, SDL_PIXELFORMAT_ARGB8888);
  if (font == nullptr || target == nullptr) {
    state.SkipWithError("SDL2_ttf set-up failed");
    return;
  }
  const SDL_Color black = {0, 0, 0, 255};
  for (auto _ : state) {
    for (size_t i = 0; i < lines.size(); ++i) {
      SDL_Surface *s = TTF_RenderUTF8_Blended(font, lines[i].c_str(), black);
      // Built anew for each line because SDL_BlitSurface writes the clipped rectangle back into
      // it. Only x and y are read; the zero width and height don't limit the blit.
      SDL_Rect at = {0, int(i) * 36, 0, 0};
      SDL_BlitSurface(s, nullptr, target, &at);
      SDL_FreeSurface(s);
    }
    benchmark::ClobberMemory();
  }
  SDL_FreeSurface(target);
  TTF_CloseFont(font);
}

void BM_Draw1000Latin_Lumeo(benchmark::State &state) {
  draw_ours(state, u"Helvetica", lines_of(latin_text(1000), 40, false), 1);
}
void BM_Draw1000Latin_SDL2ttf(benchmark::State &state) {
  draw_peer(state, kLiberation, 0, lines_of(latin_text(1000), 40, false));
}
void BM_Draw1000CJK_Lumeo(benchmark::State &state) {
  draw_ours(state, u"STHeiti-Light", lines_of(cjk_text(1000), 40, true), 1);
}
void BM_Draw1000CJK_SDL2ttf(benchmark::State &state) {
  draw_peer(state, kWqy, 1, lines_of(cjk_text(1000), 40, true));
}
// Without a glyph cache every glyph is generated and rasterised on each call.
void BM_Draw1000CJK_Lumeo_Uncached(benchmark::State &state) {
  draw_ours(state, u"STHeiti-Light", lines_of(cjk_text(1000), 40, true), 0);
}

// The floor: 1000 lookups in FreeType's small-bitmap cache, warm, nothing drawn. Registered first:
// with FreeType 2.12.1 this cache was seen reloading every glyph on every lookup once the text
// library had run in the same process (ft_calls_per_iter then shows 3 calls a glyph).
FT_Error floor_requester(FTC_FaceID, FT_Library lib, FT_Pointer, FT_Face *face) {
  // The cache manager calls this when it needs the face and then owns it. The face id is ignored
  // because there is a single face; a second id would need a lookup here.
  return FT_New_Face(lib, kWqy, 1, face);
}

// FreeType's own caches over the CJK face at the benchmark's size, as the peer uses them.
struct PeerCaches {
  FT_Library lib = nullptr;
  FTC_Manager manager = nullptr;
  FTC_SBitCache sbits = nullptr;
  FTC_CMapCache cmaps = nullptr;
  FTC_ImageTypeRec type = {};
  // Its address is the face id, not its value: the caches compare the pointer. Every lookup must
  // pass this same address to reach the same face.
  static inline int face_key = 1;
  PeerCaches() {
    FT_Init_FreeType(&lib);
    // Limits the manager to 16 open faces, 16 sizes and 0x200000 bytes, which is 2 MiB of cached
    // data. Beyond that it discards old entries and has to load them again.
    FTC_Manager_New(lib, 16, 16, 0x200000, floor_requester, nullptr, &manager);
    FTC_SBitCache_New(manager, &sbits);
    FTC_CMapCache_New(manager, &cmaps);
    type.face_id = &face_key;
    type.width = kPx;
    type.height = kPx;
    // FT_LOAD_RENDER makes the load produce a bitmap, which is what this cache stores. The other
    // flags select light hinting through the auto-hinter.
    type.flags = FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT | FT_LOAD_FORCE_AUTOHINT;
  }
  ~PeerCaches() {
    // The manager goes first: it frees its caches and closes the faces, which still need the
    // library.
    FTC_Manager_Done(manager);
    FT_Done_FreeType(lib);
  }
  // Uses the face's first character map. A character missing from it gives index 0, the
  // missing-glyph index.
  FT_UInt index_of(char16_t u) { return FTC_CMapCache_Lookup(cmaps, &face_key, 0, u); }
  // The glyph's width in pixels, 0 when it has no bitmap.
  int64 ink_of(FT_UInt index) {
    FTC_SBit sbit = nullptr;
    // No node is requested, so the entry isn't locked and a later lookup may discard it. The width
    // is therefore read at once and the pointer not kept.
    return FTC_SBitCache_Lookup(sbits, &type, index, &sbit, nullptr) == 0 ? sbit->width : 0;
  }
};

void BM_SBitCacheLookup1000CJK_FreeType(benchmark::State &state) {
  PeerCaches peer;
  const std::u16string text = wide_of(cjk_text(1000));
  std::vector<FT_UInt> indices;
  // Indices are resolved before the timing, so the loop below measures bitmap lookups alone and
  // not the character map.
  for (char16_t u : text) indices.push_back(peer.index_of(u));
  auto lookup_all = [&] {
    int64 ink = 0;
    // The widths are summed only to give the loop a result that can't be optimised away.
    for (FT_UInt index : indices) ink += peer.ink_of(index);
    return ink;
  };
  lookup_all();
  const uint64 calls = g_peer_ft_calls;
  for (auto _ : state) benchmark::DoNotOptimize(lookup_all());
  state.counters["ft_calls_per_iter"] = double(g_peer_ft_calls - calls) / double(state.iterations());
}

// Cold: the first rasterisation of 1000 CJK glyphs through each renderer, every iteration anew.
void BM_FirstRaster1000CJK_FreeTypeSBitCache(benchmark::State &state) {
  const std::u16string text = wide_of(cjk_text(1000));
  for (auto _ : state) {
    // Constructed and destroyed inside the iteration, so the time also covers starting FreeType,
    // opening the face and tearing the caches down. Index lookups are timed here too, unlike in
    // the warm run.
    PeerCaches peer;
    int64 ink = 0;
    for (char16_t u : text) ink += peer.ink_of(peer.index_of(u));
    benchmark::DoNotOptimize(ink);
  }
}

void BM_FirstRaster1000CJK_Lumeo(benchmark::State &state) {
  const std::string text = cjk_text(1000);
  int32 size[2];
  for (auto _ : state) {
    // A fresh library each time: its caches, faces and glyphs all start empty.
    QV_UnInitGraphicLib();
    // The restart is part of the measured time. Each iteration ends with the library initialised
    // again, which the benchmarks that run afterwards rely on. No environment may be alive across
    // it, so env is made after the restart and destroyed before the next.
    QV_InitGraphicLib(nullptr);
    QV_SetFreeTypeEnabled(1);
    QV_TEXTENV *env = text_env(u"STHeiti-Light");
    get_single_line_text_extent(env, text.data(), int32(text.size()), size);
    benchmark::DoNotOptimize(size[0]);
    destroy_textenv(env);
  }
}

// ---- a 20-line wrapped paragraph -----------------------------------------------------------------

const int32 kWrapWidth = 600;

void BM_Paragraph20Lines_Lumeo(benchmark::State &state) {
  QV_TEXTENV *env = text_env(u"Helvetica");
  SD_BITMAP *bm = create_bitmap(640, 960, 32);
  // Enough text for 20 wrapped lines at this width.
  std::string text = latin_text(1600);
  // The first element goes in as the wrap width; the second comes back as the height of the
  // wrapped text and gives the line count below.
  int32 size[2] = {kWrapWidth, 0};
  get_multi_line_text_extent(env, text.data(), int32(text.size()), size);
  const SD_RECT rect = {20, 0, 20 + kWrapWidth, 960};
  for (auto _ : state) {
    draw_text_multi_line(bm, env, text.data(), int32(text.size()), &rect);
    benchmark::ClobberMemory();
  }
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  // Height divided by line height; the check avoids a division by zero and reports 0 when no font
  // data is available.
  state.counters["lines"] = font != nullptr && font->line_height > 0 ? size[1] / font->line_height : 0;
  destroy_bitmap(bm);
  destroy_textenv(env);
}

void BM_Paragraph20Lines_SDL2ttf(benchmark::State &state) {
  TTF_Font *font = peer_font(kLiberation, 0);
  SDL_Surface *target = SDL_CreateRGBSurfaceWithFormat(0, 640, 960, 32, SDL_PIXELFORMAT_ARGB8888);
  if (font == nullptr || target == nullptr) {
    state.SkipWithError("SDL2_ttf set-up failed");
    return;
  }
  const std::string text = latin_text(1600);
  const SDL_Color black = {0, 0, 0, 255};
  int lines = 0;
  for (auto _ : state) {
    SDL_Surface *s = TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), black, kWrapWidth);
    // Line count from the surface height, to be set beside the other renderer's: both need about
    // the same number for the times to be comparable.
    lines = s->h / TTF_FontLineSkip(font);
    SDL_Rect at = {20, 0, 0, 0};
    SDL_BlitSurface(s, nullptr, target, &at);
    SDL_FreeSurface(s);
    benchmark::ClobberMemory();
  }
  state.counters["lines"] = lines;
  SDL_FreeSurface(target);
  TTF_CloseFont(font);
}

// ---- memory one font key holds after the GB2312 set at 16 px ----------------------------------------

void BM_MemoryPerFontKey_GB2312(benchmark::State &state) {
  // Measures the whole set as a single line so that the cache gets its entries, then walks the
  // cache and adds up the bytes. The result is in the counters; the time matters little.
  const std::vector<uint16> set = gb2312_units();
  std::u16string text(set.begin(), set.end());
  QV_TEXTENV *env = text_env(u"SimSun");
  int32 size[2];
  for (auto _ : state) QV_GetSinglelineTextExtent(env, text.data(), int32(text.size()), size);
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  FONT_CACHE *cache = font != nullptr ? font->cache : nullptr;
  double pages = 0, entries = 0, glyph_bytes = 0;
  if (cache != nullptr) {
    for (CHAR_CACHE_ENTRY **page : cache->pages) {
      // The table has two levels, and a null page is a range in which no unit was used. Skipping
      // it here keeps it out of the byte count too.
      if (page == nullptr) continue;
      ++pages;
      for (int32 i = 0; i < FONT_CACHE_PAGE_UNITS; ++i) {
        CHAR_CACHE_ENTRY *e = page[i];
        if (e == nullptr) continue;
        ++entries;
        FT_BitmapGlyph g = reinterpret_cast<FT_BitmapGlyph>(e->glyph);
        // The record plus its pixel rows. Pitch is negative for bitmaps stored bottom-up, hence
        // the absolute value: 16 rows at a pitch of 14 or of -14 are both 224 bytes.
        glyph_bytes += double(sizeof(FT_BitmapGlyphRec)) + double(g->bitmap.rows) * std::abs(g->bitmap.pitch);
      }
    }
  }
  const double header = double(sizeof(FONT_CACHE));
  state.counters["units"] = double(text.size());
  state.counters["entries"] = entries;
  // The fixed struct plus one array of pointers for each page in use.
  state.counters["table_bytes"] = header + pages * double(FONT_CACHE_PAGE_UNITS) * sizeof(void *);
  // For comparison, the size if a single array with a pointer for every unit replaced the page
  // table. sizeof doesn't evaluate its operand, so this holds even when cache is null.
  state.counters["flat_table_bytes"] = header - sizeof(cache->pages) + double(FONT_CACHE_UNITS) * sizeof(void *);
  state.counters["entry_bytes"] = entries * sizeof(CHAR_CACHE_ENTRY);
  state.counters["glyph_bytes"] = glyph_bytes;
  destroy_textenv(env);
}

// ---- the text board's layout against the bare first-line loop, 320 points wide ---------------

// Paragraphs of mixed Latin and CJK text, cut at a character start.
std::string mixed_text(size_t bytes) {
  const std::string latin = latin_text(400), cjk = cjk_text(200);
  std::string out;
  for (size_t i = 0; out.size() < bytes; ++i) {
    // The offsets stay within the source texts: at most 199 + 160 of 400 Latin bytes and 177 + 240
    // of 600 CJK bytes. The CJK offset is a multiple of 3, so each piece starts and ends on a
    // whole character.
    out += latin.substr((i * 37) % 200, 160);
    out += cjk.substr(((i * 11) % 60) * 3, 240);
    if (i % 3 == 2) out += "\n";
  }
  // Steps back from the limit while the byte there is a UTF-8 continuation byte. If the cut at
  // 10240 falls on the third byte of a character, n becomes 10238 and the whole character is left
  // out.
  size_t n = bytes;
  while (n > 0 && (uint8(out[n]) & 0xC0) == 0x80) --n;
  out.resize(n);
  return out;
}

void BM_TextboardLayout_Lumeo(benchmark::State &state) {
  QV_TEXTENV *env = text_env(u"STHeiti-Light");
  const std::string text = mixed_text(size_t(state.range(0)) * 1024);
  // The usable width is 320 less a scrollbar on each side, the same as the extent in the
  // first-line loop, so both break lines at one width.
  const SD_RECT area = {BOARD_SCROLLBAR_WIDTH, 0, 320 - BOARD_SCROLLBAR_WIDTH, 0}, previous = {0, 0, 0, 0};
  BOARD_PARTS parts;
  for (auto _ : state) {
    _calc_multi_line_text_rect(env, text.c_str(), &area, &previous, &parts);
    benchmark::DoNotOptimize(parts.tail.rect.bottom);
  }
  state.counters["height_pt"] = parts.tail.rect.bottom;
  destroy_textenv(env);
}

void BM_TextboardLayout_FirstLineLoop(benchmark::State &state) {
  QV_TEXTENV *env = text_env(u"STHeiti-Light");
  const std::string text = mixed_text(size_t(state.range(0)) * 1024);
  int32 lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const char *at = text.c_str(); at != nullptr; ++lines) {
      // Reset for each line, so nothing from the line before carries over as input.
      int32 extent[2] = {320 - 2 * BOARD_SCROLLBAR_WIDTH, 0}, size[2] = {0, 0};
      const char *next = nullptr;
      // Measures one line and sets next to where the following one starts; null ends the loop. The
      // length passed is what remains: 50 bytes into a text of 10240 it is 10190.
      get_single_line_text_extent_ex(env, at, int32(text.size() - size_t(at - text.c_str())), extent, &next, size,
                                     nullptr);
      at = next;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = lines;
  destroy_textenv(env);
}

// ---- one line of text on 40 widgets: a font and environment each draw, kept ones, SDL2_ttf -----

const int32 kWidgets = 40;
// Eleven bytes of UTF-8: two 3-byte characters, a space and four letters. The space also ends the
// last hex escape, which would otherwise take in a hex digit that followed it.
const char *kFace = "\xe6\x92\xad\xe6\x94\xbe Play";  // the face of a player button

// Lays 40 widgets out in 4 columns and 10 rows of 80 by 48. Widget 39 is in column 3, row 9, at
// 240, 432 to 320, 480, so the grid fills 320 by 480.
SD_RECT widget_rect(int32 i) { return SD_RECT{(i % 4) * 80, (i / 4) * 48, (i % 4) * 80 + 80, (i / 4) * 48 + 48}; }

void BM_WidgetDrawContent40_Lumeo(benchmark::State &state) {
  const SD_SIZE size{640, 960};
  // Created once outside the loop, so the canvas isn't part of the cost of the 40 draws.
  CANVAS *canvas = create_custom_canvas(&size, 32, CANVAS_FLAG_BLEND_SOURCE | CANVAS_FLAG_DRAWABLE);
  for (auto _ : state) {
    for (int32 i = 0; i < kWidgets; ++i) {
      const SD_RECT r = widget_rect(i);
      widget_draw_content(nullptr, canvas, &r, kFace, 0xFF181818u, 1);
    }
    benchmark::ClobberMemory();
  }
  state.counters["widgets"] = kWidgets;
  destroy_canvas(canvas);
}

void BM_WidgetDrawContent40_KeptFontAndEnv(benchmark::State &state) {
  const SD_SIZE size{640, 960};
  CANVAS *canvas = create_custom_canvas(&size, 32, CANVAS_FLAG_BLEND_SOURCE | CANVAS_FLAG_DRAWABLE);
  // Made once and used for all draws; the gap to the run above shows what setting them up each
  // time costs. They are released in reverse order of creation after the loop.
  SD_LOGFONT *lf = create_logfont(12, 0, "song");
  QV_FONT *font = create_font(lf);
  QV_TEXTENV *env = create_textenv(font, 0xFF181818u, 0xFFFFFFFFu, 0, 1);
  const int32 length = int32(std::strlen(kFace));
  for (auto _ : state) {
    for (int32 i = 0; i < kWidgets; ++i) {
      const SD_RECT r = widget_rect(i);
      draw_single_line_text(canvas, env, kFace, length, &r, 0);
    }
    benchmark::ClobberMemory();
  }
  state.counters["widgets"] = kWidgets;
  destroy_textenv(env);
  destroy_font(font);
  destroy_logfont(lf);
  destroy_canvas(canvas);
}

void BM_WidgetDrawContent40_SDL2ttf(benchmark::State &state) {
  TTF_Font *font = peer_font(kWqy, 1);
  SDL_Surface *target = SDL_CreateRGBSurfaceWithFormat(0, 640, 960, 32, SDL_PIXELFORMAT_ARGB8888);
  if (font == nullptr || target == nullptr) {
    state.SkipWithError("SDL2_ttf set-up failed");
    return;
  }
  const SDL_Color ink = {0x18, 0x18, 0x18, 255};
  for (auto _ : state) {
    for (int32 i = 0; i < kWidgets; ++i) {
      const SD_RECT r = widget_rect(i);
      SDL_Surface *s = TTF_RenderUTF8_Blended(font, kFace, ink);
      // The grid is 320 by 480 and this surface 640 by 960, so positions are doubled: widget 39
      // lands at 480, 864.
      SDL_Rect at = {r.left * 2, r.top * 2, 0, 0};
      SDL_BlitSurface(s, nullptr, target, &at);
      SDL_FreeSurface(s);
    }
    benchmark::ClobberMemory();
  }
  state.counters["widgets"] = kWidgets;
  SDL_FreeSurface(target);
  TTF_CloseFont(font);
}

}  // namespace

BENCHMARK(BM_SBitCacheLookup1000CJK_FreeType);
BENCHMARK(BM_MeasureLatin_Lumeo);
BENCHMARK(BM_MeasureLatin_SDL2ttf);
BENCHMARK(BM_MeasureCJK_Lumeo);
BENCHMARK(BM_MeasureCJK_SDL2ttf);
BENCHMARK(BM_Draw1000Latin_Lumeo);
BENCHMARK(BM_Draw1000Latin_SDL2ttf);
BENCHMARK(BM_Draw1000CJK_Lumeo);
BENCHMARK(BM_Draw1000CJK_SDL2ttf);
BENCHMARK(BM_Draw1000CJK_Lumeo_Uncached);
BENCHMARK(BM_FirstRaster1000CJK_Lumeo);
BENCHMARK(BM_FirstRaster1000CJK_FreeTypeSBitCache);
BENCHMARK(BM_Paragraph20Lines_Lumeo);
BENCHMARK(BM_Paragraph20Lines_SDL2ttf);
// One iteration is enough: a second pass would find the entries already cached, and the counters
// would not change.
BENCHMARK(BM_MemoryPerFontKey_GB2312)->Iterations(1);
// The arguments are text sizes in KiB, so 10 and 100 show how the layout time grows with length.
BENCHMARK(BM_TextboardLayout_Lumeo)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextboardLayout_FirstLineLoop)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetDrawContent40_Lumeo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidgetDrawContent40_KeptFontAndEnv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidgetDrawContent40_SDL2ttf)->Unit(benchmark::kMicrosecond);

// Written out because both text libraries must be running before the first benchmark and stopped
// after the last. If the text library doesn't start, TTF_Init isn't called; if either fails,
// nothing is run and the exit code is 1.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!start_text_library() || TTF_Init() != 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  TTF_Quit();
  stop_text_library();
  benchmark::Shutdown();
  return 0;
}
