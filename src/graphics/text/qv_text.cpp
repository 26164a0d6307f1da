// Text library entry points and the framework's text calls: UTF-8 in, converted to UTF-16 per
// call; sizes out in logical units, rounded up.
#include "graphics/text/qv_text.h"

#include <cstring>

#include "graphics/text/text_painter.h"
#include "graphics/text/text_internal.h"
#include "platform/mem/mempool.h"
#include "platform/text/sd_encoding.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"

namespace {

// Drives text measuring and drawing: it starts and stops the engine, keeps reference-counted text
// environments and hands requests to an environment's painter. A framework text call converts its
// UTF-8 to a temporary UTF-16 buffer, goes through the matching QV_ call and frees the buffer; the
// extent calls also divide pixel results by the display scale. Environments of kind 1 share the
// engine's single painter, so a call must set its own environment on the painter before using it.
// An environment created while g_lpTextGlobal is null gets no painter, and its drawing and extent
// calls return 0.
bool g_lib_started = false;
// Stands in when a draw passes no hint. It may be null after a failed allocation, which _draw
// accepts.
QV_GRAPHIC_HINT *g_default_hint = nullptr;

bool _intersect(SD_RECT *out, const SD_RECT &a, const SD_RECT &b) {
  out->left = a.left > b.left ? a.left : b.left;
  out->top = a.top > b.top ? a.top : b.top;
  out->right = a.right < b.right ? a.right : b.right;
  out->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return out->left < out->right && out->top < out->bottom;
}

// Both painter draw entries have this shape, so _draw can pick one by `multi` and share all the
// preparation.
typedef int32 (*DRAW_SLOT)(ITextPainter *, SD_BITMAP *, const char16_t *, int32, const SD_RECT *, int32,
                           const QV_GRAPHIC_HINT *);

// Draws through a view of the clipped area, with every rectangle moved to the view's origin. With
// a clip of {10, 10, 60, 40}, a rect whose left is 30 reaches the painter with left 20, and the
// local clip becomes {0, 0, 50, 30}.
int32 _draw(QV_TEXTENV *env, SD_BITMAP *bitmap, const char16_t *text, int32 count, const SD_RECT *rect, int32 flags,
            const QV_GRAPHIC_HINT *hint, bool multi) {
  if (env == nullptr || bitmap == nullptr || text == nullptr || rect == nullptr || env->painter == nullptr) return 0;
  if (hint == nullptr) hint = g_default_hint;
  const SD_RECT whole = {0, 0, bitmap->width, bitmap->height};
  SD_RECT clip = whole;
  // The hint's clip may reach outside the bitmap, so it is cut to the bitmap first; when nothing
  // is left there is nothing to draw.
  if (hint != nullptr && hint->clip != nullptr && !_intersect(&clip, *hint->clip, whole)) return 0;
  SD_BITMAP *view = clip_bitmap(bitmap, &clip);
  if (view == nullptr) return 0;
  // The text rect is only shifted, not cut, so alignment and wrapping still work from its full
  // size.
  SD_RECT moved = {rect->left - clip.left, rect->top - clip.top, rect->right - clip.left, rect->bottom - clip.top};
  SD_RECT local_clip = {0, 0, clip.right - clip.left, clip.bottom - clip.top};
  SD_RECT mask_rect = {0, 0, 0, 0};
  // A copy is passed on because the caller's hint holds bitmap coordinates. It points at
  // rectangles on this stack frame, so it is valid only during the painter call.
  QV_GRAPHIC_HINT local = {&local_clip, nullptr, nullptr, hint != nullptr ? hint->mask_mode : 1};
  if (hint != nullptr && hint->mask != nullptr) {
    local.mask = hint->mask;
    // Without a mask rect or mask bytes the mask is still passed on, but with an empty rect.
    if (hint->mask_rect != nullptr && hint->mask->bytes != nullptr) {
      SD_RECT m = *hint->mask_rect;
      // Keeps the rect within the mask's own size, measured from its left and top: a rect 100 wide
      // over a mask 64 wide is cut to 64.
      if (m.right > m.left + hint->mask->width) m.right = m.left + hint->mask->width;
      if (m.bottom > m.top + hint->mask->height) m.bottom = m.top + hint->mask->height;
      mask_rect = {m.left - clip.left, m.top - clip.top, m.right - clip.left, m.bottom - clip.top};
    }
    local.mask_rect = &mask_rect;
  }
  ITextPainter *p = env->painter;
  // The painter is shared and may still hold the environment of an earlier call.
  p->vtbl->set_text_env(p, env);
  DRAW_SLOT slot = multi ? p->vtbl->draw_multi_line : p->vtbl->draw_single_line;
  const int32 ret = slot(p, view, text, count, &moved, flags, &local);
  destroy_bitmap(view);
  return ret;
}

// UTF-8 to a new zero-terminated UTF-16 buffer; NULL when it does not convert or is empty.
char16_t *_to_utf16(const char *text, int32 length, int32 *units) {
  // The caller owns the returned buffer and must release it with sd_free. `units` is written only
  // on success.
  if (text == nullptr || length <= 0) return nullptr;
  int32 n = 0;
  // First pass with no destination, only to learn how many units are needed.
  if (sd_utf8_2_unicode(reinterpret_cast<const uint8 *>(text), uint32(length), nullptr, &n) != 0 || n <= 0)
    return nullptr;
  // The extra unit stays zero from the cleared allocation and ends the string.
  char16_t *buf = static_cast<char16_t *>(text_zalloc(uint32(n + 1) * sizeof(char16_t)));
  if (buf == nullptr) return nullptr;
  // Goes in as the buffer's capacity and is read back as the number of units converted.
  int32 cap = n + 1;
  if (sd_utf8_2_unicode(reinterpret_cast<const uint8 *>(text), uint32(length), reinterpret_cast<uint16 *>(buf),
                        &cap) != 0 || cap <= 0) {
    sd_free(buf);
    return nullptr;
  }
  *units = cap;
  return buf;
}

// Pixels to logical units, rounded up so that text measured this way still fits: 7 at scale 2
// gives 3 + 1 = 4, while 8 gives 4. A scale of 0 returns the value unchanged instead of dividing
// by it.
int32 _ceil_div(int32 v, int32 scale) {
  if (scale == 0) return v;
  return v / scale + (v % scale != 0 ? 1 : 0);
}

}  // namespace

int32 QV_InitGraphicLib(const QV_GRAPHIC_CONFIG *config) {
  // A repeated start leaves the running engine and its configuration alone.
  if (g_lib_started) return 0;
  if (!InitTextEngine(config)) return 0;
  g_default_hint = static_cast<QV_GRAPHIC_HINT *>(text_zalloc(sizeof(QV_GRAPHIC_HINT)));
  if (g_default_hint != nullptr) g_default_hint->mask_mode = 1;
  // Set only once the engine is up, so a failed start can be tried again.
  g_lib_started = true;
  return 0;
}

int32 QV_UnInitGraphicLib(void) {
  // Returns -1 when the library is not running, which also makes a second stop harmless to the
  // engine.
  if (!g_lib_started) return -1;
  UninitTextEngine();
  if (g_default_hint != nullptr) sd_free(g_default_hint);
  g_default_hint = nullptr;
  // Cleared so the library can start again (tests start and stop it per case).
  g_lib_started = false;
  return 0;
}

QV_GRAPHIC_HINT *QV_DefaultGraphicHint(void) { return g_default_hint; }

// Hands back the previous setting so that a caller can restore it.
int32 QV_SetFreeTypeEnabled(int32 flag) {
  const int32 previous = g_fontConfig[FONT_CFG_FREETYPE_ENABLED];
  g_fontConfig[FONT_CFG_FREETYPE_ENABLED] = flag;
  return previous;
}

QV_FONT *QV_CreateFont(const SD_LOGFONT *logfont) { return Font_Create(logfont); }
int32 QV_AddRefFont(QV_FONT *font) { return font != nullptr ? Font_AddRef(font) : 0; }
int32 QV_ReleaseFont(QV_FONT *font) { return font != nullptr ? Font_Release(font) : 0; }

int32 QV_GetDefaultFaceName(char16_t *buffer, int32 units) {
  if (buffer == nullptr || units <= 0) return 0;
  // Clearing the whole buffer supplies the terminator and leaves an empty name on the later
  // failure returns.
  std::memset(buffer, 0, size_t(units) * sizeof(char16_t));
  if (g_lpTextGlobal == nullptr || g_lpTextGlobal->default_font == nullptr) return 0;
  const char16_t *name = g_lpTextGlobal->default_font->logfont.face_name;
  int32 n = 0;
  while (n < FONT_FACE_UNITS && name[n] != 0) ++n;
  // The name must leave room for its terminator: 5 units need a buffer of at least 6, and a
  // shorter one gets 0 rather than a cut name.
  if (n >= units) return 0;
  std::memcpy(buffer, name, size_t(n) * sizeof(char16_t));
  return 1;
}

// Fields not set here, such as alignment, line gap and effect, start at zero from the cleared
// allocation.
QV_TEXTENV *QV_CreateTextEnv2(int32 kind) {
  QV_TEXTENV *env = static_cast<QV_TEXTENV *>(text_zalloc(sizeof(QV_TEXTENV)));
  if (env == nullptr) return nullptr;
  env->painter_kind = kind;
  // Any kind other than 1 yields an environment without a painter.
  env->painter = kind == 1 && g_lpTextGlobal != nullptr ? g_lpTextGlobal->painter : nullptr;
  env->bkn_mode = 1;
  env->bkn_color = 0xFFFFFFFF;
  env->text_color = 0xFF000000;
  env->font = g_lpTextGlobal != nullptr ? g_lpTextGlobal->default_font : nullptr;
  env->ref_count = 1;
  env->shadow_color = 0xC0FFFFFF;
  return env;
}

int32 QV_AddRefTextEnv(QV_TEXTENV *env) { return env != nullptr ? ++env->ref_count : 0; }

// Returns the references left. At zero the environment gives up its font and is freed, so the
// pointer must not be used after a return of 0.
int32 QV_ReleaseTextEnv(QV_TEXTENV *env) {
  if (env == nullptr) return 0;
  const int32 count = --env->ref_count;
  if (count == 0) {
    if (env->font != nullptr) Font_Release(env->font);
    sd_free(env);
  }
  return count;
}

uint32 QV_SetTextColor(QV_TEXTENV *env, uint32 color) {
  if (env == nullptr) return 0;
  const uint32 old = env->text_color;
  env->text_color = color;
  return old;
}

uint32 QV_SetBknColor(QV_TEXTENV *env, uint32 color) {
  if (env == nullptr) return 0;
  const uint32 old = env->bkn_color;
  env->bkn_color = color;
  return old;
}

int32 QV_SetBknMode(QV_TEXTENV *env, int32 mode) {
  if (env == nullptr) return 0;
  const int32 old = env->bkn_mode;
  env->bkn_mode = mode;
  return old;
}

int32 QV_SetTextAlignment(QV_TEXTENV *env, int32 alignment) {
  if (env == nullptr) return 0;
  const int32 old = env->alignment;
  env->alignment = alignment;
  return old;
}

int32 QV_GetTextAlignment(const QV_TEXTENV *env) { return env != nullptr ? env->alignment : 0; }

int32 QV_SetLineGap(QV_TEXTENV *env, int32 gap) {
  if (env == nullptr) return 0;
  const int32 old = env->line_gap;
  env->line_gap = gap;
  return old;
}

QV_FONT *QV_SetTextFont(QV_TEXTENV *env, QV_FONT *font) {
  if (env == nullptr) return nullptr;
  QV_FONT *old = env->font;
  // The new font is referenced before the old one is released, so setting the font already in
  // place cannot drop its last reference.
  if (font != nullptr) Font_AddRef(font);
  env->font = font;
  if (old != nullptr) Font_Release(old);
  return old;
}

int32 QV_DrawSinglelineText(QV_TEXTENV *env, SD_BITMAP *bitmap, const char16_t *text, int32 count,
                            const SD_RECT *rect, int32 flags, const QV_GRAPHIC_HINT *hint) {
  return _draw(env, bitmap, text, count, rect, flags, hint, false);
}

int32 QV_DrawMultilineText(QV_TEXTENV *env, SD_BITMAP *bitmap, const char16_t *text, int32 count,
                           const SD_RECT *rect, int32 flags, const QV_GRAPHIC_HINT *hint) {
  return _draw(env, bitmap, text, count, rect, flags, hint, true);
}

int32 QV_GetSinglelineTextExtent(QV_TEXTENV *env, const char16_t *text, int32 count, int32 *size) {
  if (env == nullptr || size == nullptr || env->painter == nullptr) return 0;
  env->painter->vtbl->set_text_env(env->painter, env);
  return env->painter->vtbl->single_line_extent(env->painter, text, count, size);
}

int32 QV_GetMultilineTextExtent(QV_TEXTENV *env, const char16_t *text, int32 count, int32 width, int32 *size) {
  if (env == nullptr || size == nullptr || env->painter == nullptr) return 0;
  env->painter->vtbl->set_text_env(env->painter, env);
  return env->painter->vtbl->multi_line_extent(env->painter, text, count, width, size);
}

int32 QV_GetSinglelineTextExtentEx(QV_TEXTENV *env, const char16_t *text, int32 count, int32 width,
                                   int32 *extent, int32 *break_index, int32 *size) {
  if (env == nullptr || extent == nullptr || break_index == nullptr || size == nullptr || env->painter == nullptr)
    return 0;
  env->painter->vtbl->set_text_env(env->painter, env);
  // Called directly, not through the painter's table like the other two extents.
  return FreeTypeTextPainter_GetSinglelineTextExtentEx(env->painter, text, count, width, extent, break_index, size);
}

// ---- framework text calls ------------------------------------------------------------------------

QV_TEXTENV *create_textenv(QV_FONT *font, uint32 text_color, uint32 bkn_color, int32 bkn_mode, int32 alignment) {
  QV_TEXTENV *env = QV_CreateTextEnv2(1);
  if (env == nullptr) return nullptr;
  // A null font keeps the one QV_CreateTextEnv2 put in place.
  if (font != nullptr) QV_SetTextFont(env, font);
  QV_SetTextColor(env, text_color);
  QV_SetBknColor(env, bkn_color);
  QV_SetBknMode(env, bkn_mode);
  // Environments made here get the ellipsis bit on top of the caller's alignment:
  // TEXT_ALIGN_CENTER becomes 0x81. A later QV_SetTextAlignment replaces the whole value.
  QV_SetTextAlignment(env, alignment | TEXT_ALIGN_ELLIPSIS);
  return env;
}

QV_TEXTENV *create_textenv_ex(const SD_LOGFONT *logfont, uint32 text_color, uint32 bkn_color, int32 bkn_mode,
                              int32 alignment) {
  QV_FONT *font = QV_CreateFont(logfont);
  if (font == nullptr) return nullptr;
  QV_TEXTENV *env = create_textenv(font, text_color, bkn_color, bkn_mode, alignment);
  // The environment took its own reference in QV_SetTextFont, so the creation reference is dropped
  // here; this also frees the font's reference when no environment was made.
  QV_ReleaseFont(font);
  return env;
}

int32 destroy_textenv(QV_TEXTENV *env) {
  if (env != nullptr) QV_ReleaseTextEnv(env);
  return 0;
}

// No copy is made: both holders share one record, so a colour or font set through one shows in the
// other, and each must call destroy_textenv.
QV_TEXTENV *clone_textenv(QV_TEXTENV *env) {
  QV_AddRefTextEnv(env);
  return env;
}

int32 set_textenv_linespace(QV_TEXTENV *env, int32 gap) { return QV_SetLineGap(env, gap); }

static int32 _draw_utf8(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length, const SD_RECT *rect,
                        bool multi) {
  if (bitmap == nullptr || env == nullptr || rect == nullptr || length <= 0) return 1;
  int32 units = 0;
  char16_t *wide = _to_utf16(text, length, &units);
  if (wide == nullptr) return 1;
  // The environment's alignment serves as the draw flags, and the null hint selects the default
  // one. `rect` is passed on unscaled, in bitmap coordinates.
  if (multi) QV_DrawMultilineText(env, bitmap, wide, units, rect, env->alignment, nullptr);
  else QV_DrawSinglelineText(env, bitmap, wide, units, rect, env->alignment, nullptr);
  sd_free(wide);
  return 0;
}

int32 draw_text_single_line(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length, const SD_RECT *rect) {
  return _draw_utf8(bitmap, env, text, length, rect, false);
}

int32 draw_text_multi_line(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length, const SD_RECT *rect) {
  return _draw_utf8(bitmap, env, text, length, rect, true);
}

int32 get_single_line_text_extent(QV_TEXTENV *env, const char *text, int32 length, int32 *size) {
  if (length <= 0 || text == nullptr || size == nullptr) return 1;
  int32 units = 0;
  char16_t *wide = _to_utf16(text, length, &units);
  if (wide == nullptr) return 1;
  int32 px[2] = {0, 0};
  const int32 ok = QV_GetSinglelineTextExtent(env, wide, units, px);
  sd_free(wide);
  if (!ok) return 1;
  // Each axis has its own scale: 101 pixels at an x scale of 2 give 51. On failure `size` is left
  // untouched.
  size[0] = _ceil_div(px[0], get_display_x_scale());
  size[1] = _ceil_div(px[1], get_display_y_scale());
  return 0;
}

int32 get_multi_line_text_extent(QV_TEXTENV *env, const char *text, int32 length, int32 *size) {
  if (length <= 0 || text == nullptr || size == nullptr) return 1;
  int32 units = 0;
  char16_t *wide = _to_utf16(text, length, &units);
  if (wide == nullptr) return 1;
  const int32 sx = get_display_x_scale();
  // size[0] is also an input, the wrap width in logical units: 100 at scale 2 wraps at 200 pixels.
  // Zero or less selects 300 pixels, whatever the scale.
  const int32 width = size[0] > 0 ? size[0] * sx : 300;
  int32 px[2] = {0, 0};
  const int32 ok = QV_GetMultilineTextExtent(env, wide, units, width, px);
  sd_free(wide);
  if (!ok) return 1;
  size[0] = _ceil_div(px[0], sx);
  size[1] = _ceil_div(px[1], get_display_y_scale());
  return 0;
}

// Measures one line and reports where the next begins. `next` points into the caller's text, or is
// null when no further line was found; `break_kind` is 0 for no newline, 1 for \n and 2 for \r\n.
int32 get_single_line_text_extent_ex(QV_TEXTENV *env, const char *text, int32 length, int32 *extent,
                                     const char **next, int32 *size, int32 *break_kind) {
  if (break_kind != nullptr) *break_kind = 0;
  if (text == nullptr || length <= 0 || next == nullptr || size == nullptr) return 1;
  int32 units = 0;
  char16_t *wide = _to_utf16(text, length, &units);
  if (wide == nullptr) return 1;
  const int32 sx = get_display_x_scale(), sy = get_display_y_scale();
  int32 limit = 300;
  int32 ext[2] = {0, 0};
  // With `extent` given, both arrays carry logical values in, so they are scaled to pixels for the
  // painter and back afterwards.
  if (extent != nullptr) {
    limit = extent[0] > 0 ? sx * extent[0] : 300;
    ext[0] = extent[0] * sx;
    ext[1] = extent[1] * sy;
    size[0] *= sx;
    size[1] *= sy;
  }
  int32 break_index = 0;
  const int32 ok = QV_GetSinglelineTextExtentEx(env, wide, units, limit, ext, &break_index, size);
  if (ok) {
    if (extent != nullptr) {
      extent[0] = _ceil_div(ext[0], sx);
      extent[1] = _ceil_div(ext[1], sy);
    }
    size[0] = _ceil_div(size[0], sx);
    size[1] = _ceil_div(size[1], sy);
  }
  *next = nullptr;
  if (break_index > 0) {
    int32 position = 0;
    // The break index counts UTF-16 units but `next` needs a byte offset, so the units before the
    // break are measured as UTF-8. For "é\nb" and a break index of 1 the position is 2, text[2] is
    // the newline, and `next` becomes text + 3.
    sd_unicode_2_utf8(reinterpret_cast<const uint16 *>(wide), uint32(break_index), nullptr, &position);
    // A break at the very end leaves no further line, so `next` stays null.
    if (position < length) {
      const char *at = text + position;
      if (at[0] == '\n') {
        at += 1;
        if (break_kind != nullptr) *break_kind = 1;
      } else if (at[0] == '\r' && position + 1 < length && at[1] == '\n') {
        at += 2;
        if (break_kind != nullptr) *break_kind = 2;
      }
      *next = at;
    }
  } else if (text[0] == '\n') {
    *next = text + 1;
    // A break index of 0 with a newline in front is an empty line; stepping over the newline lets
    // a caller looping on `next` advance.
    if (break_kind != nullptr) *break_kind = 1;
  } else if (length >= 2 && text[0] == '\r' && text[1] == '\n') {
    *next = text + 2;
    if (break_kind != nullptr) *break_kind = 2;
  }
  // Freed only here because the byte offset above is computed from this buffer.
  sd_free(wide);
  return ok ? 0 : 1;
}

QV_FONT *create_font(const SD_LOGFONT *logfont) { return logfont != nullptr ? QV_CreateFont(logfont) : nullptr; }
// Drops one reference; other holders of the font keep it.
int32 destroy_font(QV_FONT *font) {
  QV_ReleaseFont(font);
  return 0;
}
QV_FONT *clone_font(QV_FONT *font) {
  QV_AddRefFont(font);
  return font;
}

// The last argument is ignored.
int32 graphic_draw_single_line_text(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length,
                                    const SD_RECT *rect, int32) {
  return draw_text_single_line(bitmap, env, text, length, rect);
}

int32 graphic_draw_multi_line_text(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length,
                                   const SD_RECT *rect, int32) {
  return draw_text_multi_line(bitmap, env, text, length, rect);
}
