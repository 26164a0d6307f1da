// Subtitle text drawn with the project's text engine: the glyphs are drawn in white into a scratch
// bitmap, whose coverage then lays the subtitle colour with its alpha over the cleared output of
// R, G, B and a fourth byte left 0. Attributes may be set on any thread; the buffers and the text
// environment are made again on the drawing thread, where all the text engine's work stays.
#include <algorithm>
#include <cstring>
#include <string>

#include "graphics/pixels/bitmap.h"
#include "graphics/text/qv_text.h"
#include "player/base/oxa_base.h"
#include "player/decode/dec_subtitle.h"

namespace {

constexpr int32 kDefaultSide = 400;
constexpr uint32 kDefaultColor = 0x00FF00FFu;
constexpr int32 kDefaultFontSize = 30;
constexpr int64 kMaxBufferBytes = 0x7FFFFFFF;

struct SUBTITLE_TEXT_RENDERER {
  int32 width;
  int32 height;
  uint32 color;
  char font_name[256];
  int32 font_size;
  int32 stale;          // attributes changed since the drawing objects were made
  uint8 *pixels;        // width x height x 4, handed out
  uint8 *scratch_pixels;
  SD_BITMAP *scratch;   // a view over scratch_pixels: white glyphs over 0
  QV_TEXTENV *env;
};

void _release_drawing(SUBTITLE_TEXT_RENDERER *r) {
  oxa_free(r->pixels);
  r->pixels = nullptr;
  if (r->scratch) destroy_bitmap(r->scratch);
  r->scratch = nullptr;
  oxa_free(r->scratch_pixels);
  r->scratch_pixels = nullptr;
  if (r->env) destroy_textenv(r->env);
  r->env = nullptr;
}

// "Helvetica-BoldOblique" is the face "Helvetica" at weight 700, italic.
SD_LOGFONT _logfont_for(const char *name, int32 size) {
  SD_LOGFONT lf = {};
  lf.height = size;
  lf.weight = 400;
  lf.glyph_cache = 1;
  std::string face = name;
  size_t dash = face.find('-');
  if (dash != std::string::npos) {
    std::string style = face.substr(dash + 1);
    face.resize(dash);
    if (style.find("Bold") != std::string::npos) lf.weight = 700;
    if (style.find("Oblique") != std::string::npos || style.find("Italic") != std::string::npos) lf.italic = 1;
  }
  for (size_t i = 0; i < face.size() && i < static_cast<size_t>(LOGFONT_FACE_UNITS); ++i)
    lf.face_name[i] = static_cast<char16_t>(static_cast<uint8>(face[i]));
  return lf;
}

// Makes the buffers and the text environment for the current attributes, once they changed.
void _prepare(SUBTITLE_TEXT_RENDERER *r) {
  if (!r->stale) return;
  r->stale = 0;
  _release_drawing(r);
  int64 bytes = static_cast<int64>(r->width) * r->height * 4;
  if (r->width <= 0 || r->height <= 0 || bytes > kMaxBufferBytes) return;
  r->pixels = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(bytes)));
  r->scratch_pixels = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(bytes)));
  // A bound view: the bitmap module's own buffers keep a main-thread tally.
  r->scratch = r->pixels && r->scratch_pixels
                   ? create_bitmap_bind(r->width, r->height, r->width * 4, r->scratch_pixels)
                   : nullptr;
  if (!r->scratch) {
    _release_drawing(r);
    return;
  }
  memset(r->pixels, 0, static_cast<size_t>(bytes));
  if (r->font_size <= 0) return;
  SD_LOGFONT lf = _logfont_for(r->font_name, r->font_size);
  r->env = create_textenv_ex(&lf, 0xFFFFFFFFu, 0, 0, TEXT_ALIGN_TOP);
}

// Strict UTF-8 to UTF-16; false on any invalid or cut sequence.
bool _utf8_to_utf16(const char *text, std::u16string *out) {
  const auto *p = reinterpret_cast<const uint8 *>(text);
  while (*p) {
    uint32 c = *p, need = 0, min = 0;
    if (c < 0x80) need = 0;
    else if ((c & 0xE0) == 0xC0) need = 1, c &= 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) need = 2, c &= 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) need = 3, c &= 0x07, min = 0x10000;
    else return false;
    ++p;
    for (uint32 i = 0; i < need; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

// Coverage of the white glyphs scales the colour and its alpha, as drawing over black does; one
// table per channel makes that a look-up per byte.
void _compose(SUBTITLE_TEXT_RENDERER *r) {
  const uint32 alpha = r->color & 0xFF;
  uint8 table[3][256];
  for (int32 c = 0; c < 3; ++c) {
    const uint32 channel = (r->color >> (24 - 8 * c)) & 0xFF;
    for (uint32 cover = 0; cover < 256; ++cover)
      table[c][cover] = static_cast<uint8>((channel * alpha * cover + 32512) / 65025);
  }
  for (int32 y = 0; y < r->height; ++y) {
    const uint8 *s = r->scratch->pixels + static_cast<size_t>(y) * r->scratch->pitch;
    uint8 *d = r->pixels + static_cast<size_t>(y) * r->width * 4;
    for (int32 x = 0; x < r->width; ++x, s += 4, d += 4) {
      const uint8 cover = std::max(s[0], std::max(s[1], s[2]));
      d[0] = table[0][cover];
      d[1] = table[1][cover];
      d[2] = table[2][cover];
      d[3] = 0;
    }
  }
}

void _init() {}

void *_create() {
  auto *r = static_cast<SUBTITLE_TEXT_RENDERER *>(oxa_malloc(sizeof(SUBTITLE_TEXT_RENDERER)));
  if (!r) return nullptr;
  memset(r, 0, sizeof(*r));
  r->width = r->height = kDefaultSide;
  r->color = kDefaultColor;
  strcpy(r->font_name, "Helvetica");
  r->font_size = kDefaultFontSize;
  r->stale = 1;
  return r;
}

void _close(void *renderer) {
  auto *r = static_cast<SUBTITLE_TEXT_RENDERER *>(renderer);
  _release_drawing(r);
  oxa_free(r);
}

void _set_attribute(int32 width, int32 height, uint32 color, const char *font_name, int32 font_size, void *renderer) {
  auto *r = static_cast<SUBTITLE_TEXT_RENDERER *>(renderer);
  r->width = width;
  r->height = height;
  r->color = color;
  if (font_name) {
    strncpy(r->font_name, font_name, sizeof(r->font_name) - 1);
    r->font_name[sizeof(r->font_name) - 1] = 0;
  }
  r->font_size = font_size;
  r->stale = 1;
}

void _get_empty_bitmap(uint8 **out_bitmap, void *renderer) {
  auto *r = static_cast<SUBTITLE_TEXT_RENDERER *>(renderer);
  _prepare(r);
  if (r->pixels) memset(r->pixels, 0, static_cast<size_t>(r->width) * r->height * 4);
  if (out_bitmap) *out_bitmap = r->pixels;
}

void _to_bitmap(uint8 **out_bitmap, const char *text, void *renderer) {
  auto *r = static_cast<SUBTITLE_TEXT_RENDERER *>(renderer);
  std::u16string wide;
  _prepare(r);
  if (!r->pixels || !text || !_utf8_to_utf16(text, &wide)) return;
  memset(r->scratch_pixels, 0, static_cast<size_t>(r->scratch->pitch) * r->height);
  int64 x = r->width - static_cast<int64>(strlen(text)) * r->font_size / 3;
  x = x < 2 ? 0 : x / 2;
  const SD_RECT rect = {static_cast<int32>(x), 0, r->width, r->height};
  if (r->env && !wide.empty()) {
    QV_DrawMultilineText(r->env, r->scratch, wide.data(), static_cast<int32>(wide.size()), &rect, TEXT_ALIGN_TOP,
                         nullptr);
  }
  _compose(r);
  if (out_bitmap) *out_bitmap = r->pixels;
}

const DEC_SUBTITLE_PLATFORM kTextPlatform = {_init, _create, _close, _set_attribute, _to_bitmap, _get_empty_bitmap};

}  // namespace

const DEC_SUBTITLE_PLATFORM *subtitle_text_platform() { return &kTextPlatform; }
