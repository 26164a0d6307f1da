// The FreeType text painter: every call measures with the walk, places the text in its rect and
// draws it with FreeTypeTextOut.
#include "graphics/text/text_painter.h"

#include <cstring>

#include FT_BBOX_H

#include "graphics/text/glyph_blend.h"
#include "graphics/text/text_internal.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Draws and measures text for a text environment: single lines, wrapped lines with alignment and
// ellipsis, and tabbed runs. The drawing entries measure first, work out a position and a clip
// box, and go through _text_out to FreeTypeTextOut, which paints background, shadow and glyphs in
// that order. The env is shared by these calls and changed for short spans, the alignment in
// _text_out and the text colour in FreeTypeTextOut, so both are put back afterwards. A painter
// needs its env set before its drawing or measuring entries run.
const char16_t kDot = u'.';

bool _ellipsis(int32 flags) { return (flags & (TEXT_ALIGN_ELLIPSIS | TEXT_ALIGN_ELLIPSIS_A)) != 0; }

// Edges are exclusive, so a rect ending at 0 or starting at the bitmap's width touches no pixel.
// An empty or inverted rect counts as a miss too. The draw entries answer a miss with 1, not with
// the 0 of a failure.
bool _misses(const SD_BITMAP *bm, const SD_RECT *r) {
  return r->right <= 0 || r->bottom <= 0 || r->left >= bm->width || r->top >= bm->height ||
         r->left >= r->right || r->top >= r->bottom;
}

// With both flags set, FreeTypeTextOut fills the box alone and not the text's own rect as well.
int32 _out_flags(const QV_TEXTENV *env) { return TEXTOUT_CLIP | (env->bkn_mode == 1 ? TEXTOUT_FILL : 0); }

// FreeTypeTextOut with alignment word 0 for the call, restored afterwards.
int32 _text_out(QV_TEXTENV *env, SD_BITMAP *bm, int32 x, int32 y, const SD_RECT *box, const char16_t *text,
                int32 count, const QV_GRAPHIC_HINT *hint) {
  // Callers have already turned their align flags into a top-left x and y. The env's own alignment
  // would shift the text a second time, and its TEXTOUT_UPDATE_CP bit would replace x and y with
  // the current point.
  const int32 saved = env->alignment;
  env->alignment = 0;
  const int32 ret = FreeTypeTextOut(env, bm, x, y, box, text, count, _out_flags(env), hint);
  env->alignment = saved;
  return ret;
}

// Width of the three dots: 2.5 dots, rounded up; -1 when the dot cannot be measured.
int32 _dots_width(QV_TEXTENV *env) {
  int32 size[2];
  if (!FreeTypeGetTextExtentPoint(env, &kDot, 1, -1, size, nullptr)) return -1;
  // A dot 5 wide gives 26 / 2 = 13 for 12.5; one 4 wide gives 21 / 2 = 10.
  return (size[0] * 5 + 1) / 2;
}

// Kept units + three dots in a new string; *out_count set. NULL on no memory.
char16_t *_with_dots(const char16_t *text, int32 keep, int32 replaced, int32 *out_count) {
  // Dots take the place of the last `replaced` kept units: keep 5 and replaced 2 give 3 units and
  // 3 dots, 6 in all. The caller owns the string and releases it with sd_free.
  const int32 n = keep + 3 - replaced;
  char16_t *s = static_cast<char16_t *>(text_zalloc(uint32(n + 1) * sizeof(char16_t)));
  if (s == nullptr) return nullptr;
  std::memcpy(s, text, size_t(keep - replaced) * sizeof(char16_t));
  for (int32 i = keep - replaced; i < n; ++i) s[i] = kDot;
  *out_count = n;
  return s;
}

// Cut of n units to avail with three dots; NULL when the text is left as it is.
char16_t *EllipsisLine(QV_TEXTENV *env, const char16_t *text, int32 n, const int32 *adv, int32 avail,
                       int32 *out_count) {
  // e becomes the unit whose advance brings the sum up to avail. If none does, the text is left
  // alone and the caller draws its own string.
  int32 sum = 0, e = -1;
  for (int32 i = 0; i < n; ++i) {
    sum += adv[i];
    if (sum >= avail) {
      e = i;
      break;
    }
  }
  if (e < 0) return nullptr;
  const int32 g = _dots_width(env);
  int32 replaced = 0;
  // Without a dot width the fit can't be computed, so up to three units give way to the dots, and
  // unit 0 stays.
  if (g < 0) {
    replaced = e < 3 ? e : 3;
  } else {
    // Units are dropped from the end until the dots fit, but at most three and never unit 0, so
    // the result can still be wider than avail and rely on the clip. With advances of 10, avail 35
    // and g 8, the sum stops at 40 with e = 3; dropping two units gives 20 + 8 = 28, leaving 2
    // units and 3 dots.
    for (int32 k = e; k > 0 && replaced < 3 && sum + g > avail; --k) {
      sum -= adv[k];
      ++replaced;
    }
  }
  return _with_dots(text, e + 1, replaced, out_count);
}

// Unlike EllipsisLine, this adds dots even to a line that fits, because the caller uses it when
// more lines follow that will not be drawn. An empty line becomes three dots alone. *out_width
// gets the width with the dots, which the caller needs for alignment.
char16_t *ForceDoEllipsis(QV_TEXTENV *env, const char16_t *text, int32 n, const int32 *adv, int32 avail,
                          int32 *out_count, int32 *out_width) {
  int32 sum = 0, keep = n;
  for (int32 i = 0; i < n; ++i) {
    sum += adv[i];
    if (sum >= avail) {
      keep = i + 1;
      break;
    }
  }
  int32 g = _dots_width(env);
  if (g < 0) g = 0;
  int32 replaced = 0;
  // Five units of 10 in avail 60 with g 8 leave room for the dots, so nothing is dropped and the
  // width is 58. In avail 52 one unit goes: 40 + 8 = 48.
  if (avail - sum < g) {
    for (int32 k = keep - 1; k > 0 && replaced < 3 && sum + g > avail; --k) {
      sum -= adv[k];
      ++replaced;
    }
  }
  *out_width = sum + g;
  return _with_dots(text, keep, replaced, out_count);
}

void _draw_line(QV_TEXTENV *env, SD_BITMAP *bm, const SD_RECT &line, int32 flags, int32 rect_width, int32 width,
                const char16_t *text, int32 count, const QV_GRAPHIC_HINT *hint) {
  // TEXT_ALIGN_RIGHT wins if both flags are set. The width only moves the start, so a centred 40
  // in 100 begins 30 in; the clip remains the full line rect.
  int32 x = line.left;
  if (flags & TEXT_ALIGN_RIGHT) x = line.right - width;
  else if (flags & TEXT_ALIGN_CENTER) x += (rect_width - width) / 2;
  _text_out(env, bm, x, line.top, &line, text, count, hint);
}

// Splits the text at tabs and moves one pen through the segments; a null bm measures without
// drawing, so both uses share the same tab arithmetic. One stop is a repeating step, several are a
// list of positions from origin, and none means steps of eight average widths. Returns 0 without a
// font, its metrics or a size to fill.
int32 _tabbed(ITextPainter *painter, SD_BITMAP *bm, const char16_t *text, int32 count, int32 x, int32 y,
              int32 tab_count, const int32 *stops, int32 origin, int32 *size) {
  QV_TEXTENV *env = painter->env;
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  if (font == nullptr || size == nullptr) return 0;
  int32 metric[TEXT_METRIC_COUNT];
  if (!FreeTypeGetTextMetric(font, metric)) return 0;
  const int32 mh = metric[TEXT_METRIC_HEIGHT];
  size[0] = 0;
  size[1] = mh;
  const int32 def = 8 * metric[TEXT_METRIC_AVE_WIDTH];
  int32 fixed = def;
  bool list = false;
  // A step of zero or less becomes 1, so the pen still advances and the remainder below has a
  // valid divisor.
  if (stops != nullptr && tab_count == 1) fixed = stops[0] > 0 ? stops[0] : 1;
  else if (stops != nullptr && tab_count > 1) list = true;
  // prev_end is where the last segment stopped and pen is where the next starts; the space between
  // them is the tab's gap.
  int32 pen = x, prev_end = x, height = mh, seg = 0, stop_i = 0;
  // The bound includes count so that text ending in a tab gets one more, empty pass, in which that
  // tab moves the pen.
  for (int32 start = 0; start <= count;) {
    int32 end = start;
    while (end < count && text[end] != 9) ++end;
    if (seg > 0) {
      bool moved = false;
      // stop_i is kept across tabs, so a stop the pen has already passed is not tried again. Stops
      // at or left of the pen are skipped, and a negative stop counts as 0.
      while (list && stop_i < tab_count) {
        const int32 s = origin + (stops[stop_i] < 0 ? 0 : stops[stop_i]);
        ++stop_i;
        if (s > pen) {
          pen = s;
          moved = true;
          break;
        }
      }
      if (!moved) {
        const int32 g = list ? def : fixed;
        // Moves to the next multiple of g from origin, and a full step when already on one: with g
        // 40 and origin 0, pen 50 goes to 80 and pen 40 to 80 too. The second remainder keeps the
        // offset positive left of the origin, so pen -10 goes to 0.
        if (g > 0) pen += g - (((pen - origin) % g) + g) % g;
      }
    }
    int32 ext[2] = {0, mh};
    // A segment that can't be measured counts as zero wide at the font's height, and the run goes
    // on.
    if (end > start && !FreeTypeGetTextExtentPoint(env, text + start, end - start, -1, ext, nullptr)) {
      ext[0] = 0;
      ext[1] = mh;
    }
    if (bm != nullptr && end > start) {
      // The box starts at prev_end, not pen, so the background also covers the gap opened by the
      // tab.
      const SD_RECT box = {prev_end, y, pen + ext[0], y + mh};
      _text_out(env, bm, pen, y, &box, text + start, end - start, nullptr);
    } else if (bm != nullptr && (_out_flags(env) & TEXTOUT_FILL) && pen > prev_end) {
      // An empty segment draws no text, but the gap its tab opened takes the background all the same.
      const SD_RECT gap = {prev_end, y, pen, y + mh};
      FreeTypeFillSolidRect(bm, &gap, nullptr, env->bkn_color, nullptr);
    }
    pen += ext[0];
    prev_end = pen;
    height = ext[1];
    ++seg;
    if (end >= count) break;
    start = end + 1;
    if (start == count) {
      // A trailing tab opens an empty last segment.
      continue;
    }
  }
  size[0] = pen - x;
  size[1] = height;
  return 1;
}

// Operation table entries.
void _destroy(ITextPainter *) {}
int32 _set_env(ITextPainter *p, QV_TEXTENV *env) { return __ITextPainter_SetTextEnv(p, env); }
int32 _tabbed_extent(ITextPainter *p, const char16_t *text, int32 count, int32 tab_count, const int32 *stops,
                     int32 *size) {
  return FreeTypeTextPainter_GetTabbedTextExtent(p, text, count, tab_count, stops, size);
}

// Filled by position, so the order has to match ITextPainterVtbl. Painters get a copy of it.
ITextPainterVtbl g_freetype_vtbl = {
    _destroy,
    _set_env,
    FreeTypeTextPainter_DrawSinglelineText,
    FreeTypeTextPainter_DrawMultilineText,
    FreeTypeTextPainter_GetSinglelineTextExtent,
    FreeTypeTextPainter_GetMultilineTextExtent,
    _tabbed_extent,
    FreeTypeTextPainter_TabbedTextOut,
};

}  // namespace

// The painter gets a table of its own because ITextPainter_Delete frees it. If that allocation
// fails, the painter is released again, so a caller gets a complete one or null.
ITextPainter *FreeTypeTextPainter_New(void) {
  ITextPainter *p = static_cast<ITextPainter *>(text_zalloc(sizeof(ITextPainter)));
  if (p == nullptr) return nullptr;
  p->vtbl = static_cast<ITextPainterVtbl *>(text_zalloc(sizeof(ITextPainterVtbl)));
  if (p->vtbl == nullptr) {
    sd_free(p);
    return nullptr;
  }
  *p->vtbl = g_freetype_vtbl;
  return p;
}

// Keeps the pointer only, so env must outlive its use by the painter. A missing font is filled in
// on the caller's env itself; a null env returns 0 and leaves the previous one in place.
int32 __ITextPainter_SetTextEnv(ITextPainter *painter, QV_TEXTENV *env) {
  if (env == nullptr) return 0;
  if (env->font == nullptr && g_lpTextGlobal != nullptr) env->font = g_lpTextGlobal->default_font;
  painter->env = env;
  return 1;
}

void ITextPainter_Delete(ITextPainter *painter) {
  if (painter == nullptr) return;
  // The destroy entry is reached through the table, so it must run before the table and the
  // painter are freed.
  painter->vtbl->destroy(painter);
  sd_free(painter->vtbl);
  sd_free(painter);
}

// Returns the bottom edge of the drawn box, 1 when the rect misses the bitmap, and 0 on failure.
int32 FreeTypeTextPainter_DrawSinglelineText(ITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text,
                                             int32 count, const SD_RECT *rect, int32 flags,
                                             const QV_GRAPHIC_HINT *hint) {
  QV_TEXTENV *env = painter->env;
  if (text == nullptr || count <= 0) return 0;
  if (_misses(bitmap, rect)) return 1;
  if (text_env_font_data(env) == nullptr) return 0;
  FREETYPE_LINE_INFO info;
  if (!InitFreeTypeLineInfo(&info, count, 1, 0)) return 0;
  int32 size[2];
  if (!FreeTypeGetTextExtentPoint(env, text, count, -1, size, &info)) {
    UnInitFreeTypeLineInfo(&info);
    return 0;
  }
  int32 w = size[0], h = size[1];
  const int32 avail = rect->right - rect->left;
  const char16_t *draw = text;
  int32 n = count;
  char16_t *cut = nullptr;
  if (w > avail) {
    w = avail;
    // If only the margin overflows, the whole string is drawn and the box clips it.
    if (avail < size[0] - env->margin) {
      int32 sum = env->margin, i = 0;
      for (; i < count; ++i) {
        sum += info.advances[i] + env->char_spacing;
        if (sum >= avail) break;
      }
      // The unit that reaches the edge is kept and clipped. With margin 2, advances of 10, no
      // spacing and avail 35, the sums are 12, 22, 32, 42, so n is 4.
      n = i < count ? i + 1 : count;
      if (_ellipsis(flags)) {
        int32 cut_count = 0;
        // EllipsisLine sums from 0, so the margin comes off avail here. On null the shortened run
        // is drawn without dots.
        cut = EllipsisLine(env, text, n, info.advances, avail - env->margin, &cut_count);
        if (cut != nullptr) {
          draw = cut;
          n = cut_count;
        }
      }
    }
  }
  // Must stay below the last read of info.advances.
  UnInitFreeTypeLineInfo(&info);
  const int32 rh = rect->bottom - rect->top;
  if (h > rh) h = rh;
  int32 left = rect->left;
  if (flags & TEXT_ALIGN_RIGHT) left = rect->right - w;
  else if (flags & TEXT_ALIGN_CENTER) left += (avail - w) / 2;
  // With neither vertical flag the line is centred: a height of 16 in 40 starts 12 down.
  int32 top;
  if (flags & TEXT_ALIGN_BOTTOM) top = rect->bottom - h;
  else if (flags & TEXT_ALIGN_TOP) top = rect->top;
  else top = rect->top + (rh - h) / 2;
  const SD_RECT box = {left, top, left + w, top + h};
  const int32 ok = _text_out(env, bitmap, left, top, &box, draw, n, hint);
  if (cut != nullptr) sd_free(cut);
  return ok ? box.bottom : 0;
}

// The result is 1 when the rect misses the bitmap and 0 otherwise, even after drawing.
int32 FreeTypeTextPainter_DrawMultilineText(ITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text,
                                            int32 count, const SD_RECT *rect, int32 flags,
                                            const QV_GRAPHIC_HINT *hint) {
  QV_TEXTENV *env = painter->env;
  if (text == nullptr || count <= 0) return 0;
  if (_misses(bitmap, rect)) return 1;
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  if (font == nullptr) return 0;
  FREETYPE_LINE_INFO info;
  if (!InitFreeTypeLineInfo(&info, count, 0, 1)) return 0;
  const int32 rw = rect->right - rect->left, rh = rect->bottom - rect->top;
  int32 size[2];
  if (!FreeTypeGetTextExtentPoint(env, text, count, rw, size, &info)) {
    UnInitFreeTypeLineInfo(&info);
    return 0;
  }
  const int32 step = env->line_gap + font->line_height;
  // Text taller than the rect is not clamped. Bottom or centre alignment then starts above
  // rect->top, and the loop skips lines lying wholly above it.
  int32 top;
  if (flags & TEXT_ALIGN_TOP) top = rect->top;
  else if (flags & TEXT_ALIGN_BOTTOM) top = rect->bottom - size[1];
  else top = rect->top + (rh - size[1]) / 2;
  for (LINE_NODE *line = info.lines; line != nullptr; line = line->next, top += step) {
    SD_RECT lr = {rect->left, top, rect->right, top + step};
    if (lr.bottom <= rect->top) continue;
    const char16_t *t = text + line->first;
    if (!_ellipsis(flags)) {
      // The first line to reach the rect's bottom is cut there and ends the loop.
      if (lr.bottom >= rect->bottom) {
        lr.bottom = rect->bottom;
        _draw_line(env, bitmap, lr, flags, rw, line->width, t, line->count, hint);
        break;
      }
    } else if (rect->bottom < lr.bottom + font->line_height && line->next != nullptr) {
      // Reached when the next line would not fit in full, so this one is the last drawn and
      // carries the dots. In a rect from 0 to 50 with 20-high lines and no gap, the second line
      // ends at 40, and 40 + 20 passes 50. Advances cover the whole text, hence the offset by
      // line->first.
      int32 n = 0, width = 0;
      char16_t *cut = ForceDoEllipsis(env, t, line->count, info.advances + line->first, rw, &n, &width);
      if (cut != nullptr) {
        _draw_line(env, bitmap, lr, flags, rw, width, cut, n, hint);
        sd_free(cut);
      }
      break;
    }
    _draw_line(env, bitmap, lr, flags, rw, line->width, t, line->count, hint);
  }
  UnInitFreeTypeLineInfo(&info);
  return 0;
}

// Empty or null text is a success with size 0 by 0, as in the multi-line call.
int32 FreeTypeTextPainter_GetSinglelineTextExtent(ITextPainter *painter, const char16_t *text, int32 count,
                                                  int32 *size) {
  size[0] = 0;
  size[1] = 0;
  if (text == nullptr || count <= 0) return 1;
  return FreeTypeGetTextExtentPoint(painter->env, text, count, -1, size, nullptr);
}

int32 FreeTypeTextPainter_GetMultilineTextExtent(ITextPainter *painter, const char16_t *text, int32 count,
                                                 int32 width, int32 *size) {
  size[0] = 0;
  size[1] = 0;
  if (text == nullptr || count <= 0) return 1;
  FREETYPE_LINE_INFO info;
  if (!InitFreeTypeLineInfo(&info, count, 0, 0)) return 0;
  const int32 ok = FreeTypeGetTextExtentPoint(painter->env, text, count, width, size, &info);
  UnInitFreeTypeLineInfo(&info);
  return ok;
}

// Measures the text wrapped to width and reports one line's height. A single line gives break
// index 0; wrapped text whose measured width is within extent[0] gives the first line's unit count
// and takes extent[0] as its width.
int32 FreeTypeTextPainter_GetSinglelineTextExtentEx(ITextPainter *painter, const char16_t *text, int32 count,
                                                    int32 width, int32 *extent, int32 *break_index, int32 *size) {
  if (text == nullptr || count <= 0) return 0;
  FREETYPE_LINE_INFO info;
  if (!InitFreeTypeLineInfo(&info, count, 0, 1)) return 0;
  if (!FreeTypeGetTextExtentPoint(painter->env, text, count, width, size, &info)) {
    UnInitFreeTypeLineInfo(&info);
    return 0;
  }
  const int32 lines = info.line_count > 0 ? info.line_count : 1;
  const int32 measured_w = size[0];
  if (lines == 1) {
    *break_index = 0;
  } else if (extent[0] < measured_w) {
    size[0] = 0;
  } else {
    size[0] = extent[0];
    *break_index = info.lines != nullptr ? info.lines->count : 0;
  }
  // Total height shared among the lines, with extent[1] as the minimum: 54 over 3 lines is 18,
  // raised to 20 if extent[1] is 20.
  size[1] = size[1] / lines;
  if (size[1] < extent[1]) size[1] = extent[1];
  UnInitFreeTypeLineInfo(&info);
  return 1;
}

int32 FreeTypeTextPainter_TabbedTextOut(ITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text,
                                        int32 count, int32 x, int32 y, int32 tab_count, const int32 *tab_stops,
                                        int32 tab_origin, int32 *size) {
  // A null bitmap must be refused here, since _tabbed would take it as a request to measure only.
  if (bitmap == nullptr || text == nullptr || count <= 0) return 0;
  return _tabbed(painter, bitmap, text, count, x, y, tab_count, tab_stops, tab_origin, size);
}

int32 FreeTypeTextPainter_GetTabbedTextExtent(ITextPainter *painter, const char16_t *text, int32 count,
                                              int32 tab_count, const int32 *tab_stops, int32 *size) {
  if (text == nullptr || count <= 0) return 0;
  // Measures with the start on the tab origin. Drawing from another x can give another width: with
  // a step of 40, a leading tab is 40 wide from 0 but 30 from x = 10.
  return _tabbed(painter, nullptr, text, count, 0, 0, tab_count, tab_stops, 0, size);
}

// Places text around x, y by env->alignment, then paints it. Text with nothing visible in the clip
// box returns 1, as there was nothing to draw.
int32 FreeTypeTextOut(QV_TEXTENV *env, SD_BITMAP *bitmap, int32 x, int32 y, const SD_RECT *box,
                      const char16_t *text, int32 count, int32 flags, const QV_GRAPHIC_HINT *hint) {
  if (env == nullptr || bitmap == nullptr || text == nullptr || count <= 0) return 0;
  FREETYPE_FONT_DATA *font = text_env_font_data(env);
  if (font == nullptr) return 0;
  const int32 align = env->alignment;
  if (align & TEXTOUT_UPDATE_CP) {
    x = env->cur_x;
    y = env->cur_y;
  }
  int32 size[2];
  if (!FreeTypeGetTextExtentPoint(env, text, count, -1, size, nullptr)) return 0;
  int32 w = size[0];
  const int32 h = size[1], a = size[0];
  // A slanted last glyph can reach past its advance. The rect grows by the excess, so an advance
  // of 10 with ink to 12 adds 2, while pen_end keeps using the plain advance width a.
  if (font->italic) {
    FT_BBox bbox;
    FT_Vector adv;
    CHAR_CACHE_ENTRY *last = GetCharDataFromCache(font->cache, text[count - 1]);
    if (FreeTypeGetCharOutlineInfo(font, text[count - 1], &bbox, &adv)) {
      const int32 rounded = last != nullptr ? last->advance : int32(FT_RoundFix(adv.x) >> 16);
      const int32 right = int32(bbox.xMax >> 6);
      if (right > rounded) w += right - rounded;
    }
  }
  SD_RECT tr;
  int32 pen_end;
  // The masked value has to be compared whole, because TEXTOUT_CENTER contains the TEXTOUT_RIGHT
  // bit; the vertical pair below works the same way.
  const int32 horiz = align & 6;
  if (horiz == TEXTOUT_RIGHT) {
    tr.left = x - w;
    tr.right = x;
    pen_end = x - a;
  } else if (horiz == TEXTOUT_CENTER) {
    const int32 l = w / 2;
    // An odd width is rounded out on both sides: 5 around x gives x - 3 to x + 3.
    tr.left = (w % 2 == 0) ? x - l : x - l - 1;
    tr.right = (w % 2 == 0) ? x + l : x + l + 1;
    pen_end = x;
  } else {
    tr.left = x;
    tr.right = x + w;
    pen_end = x + a;
  }
  const int32 vert = align & 0x18;
  if (vert == TEXTOUT_BOTTOM) {
    tr.top = y - h;
    tr.bottom = y;
  } else if (vert == TEXTOUT_BASELINE) {
    // Subtracting a negative descender puts the bottom below the baseline: with 12 and -4, y 100
    // gives 88 to 104.
    tr.top = y - font->ascender;
    tr.bottom = y - font->descender;
  } else {
    tr.top = y;
    tr.bottom = y + h;
  }
  // The background goes first, so shadow and glyphs lie on top of it.
  if (flags & TEXTOUT_FILL) {
    if (box != nullptr) FreeTypeFillSolidRect(bitmap, box, nullptr, env->bkn_color, hint);
    if (!(flags & TEXTOUT_CLIP)) FreeTypeFillSolidRect(bitmap, &tr, box, env->bkn_color, hint);
  }
  const SD_RECT *clip = nullptr;
  if ((flags & TEXTOUT_CLIP) && box != nullptr) {
    const bool box_empty = box->left >= box->right || box->top >= box->bottom;
    if (box_empty) return 1;
    if (tr.right <= box->left || tr.left >= box->right || tr.bottom <= box->top || tr.top >= box->bottom) {
      // Text outside the box still moves the current point, so a following run starts in the right
      // place.
      if (align & TEXTOUT_UPDATE_CP) {
        env->cur_x = pen_end;
        env->cur_y = y;
      }
      return 1;
    }
    clip = box;
  }
  if (env->shadow) {
    // The shadow fades with the text: alphas of 128 and 128 give 16384 / 255 = 64.
    const uint32 alpha = ((env->shadow_color >> 24) * (env->text_color >> 24)) / 255;
    if (alpha > 0) {
      const uint32 saved = env->text_color;
      // FreeTypeDrawText takes no colour argument, so the shadow's is lent to the env and must be
      // restored before the text itself is drawn.
      env->text_color = (alpha << 24) | (env->shadow_color & 0xFFFFFF);
      FreeTypeDrawText(env, bitmap, tr.left + env->shadow_dx, tr.top + env->shadow_dy, clip, text, count, nullptr,
                       nullptr, hint);
      env->text_color = saved;
    }
  }
  int32 end_x = 0;
  const int32 ok = FreeTypeDrawText(env, bitmap, tr.left, tr.top, clip, text, count, nullptr, &end_x, hint);
  if (align & TEXTOUT_UPDATE_CP) {
    env->cur_x = pen_end;
    env->cur_y = y;
  }
  return ok;
}
