// The text painter: alignment in a rect, ellipsis, several lines, tabs, background and shadow,
// reached through an operation table so a text environment names its painter.
#pragma once

#include "graphics/text/glyph.h"

// Lets callers draw and measure text through a table of functions, and declares the FreeType
// functions behind it. A painter is first bound to a text environment with set_text_env; its
// drawing and measuring entries then take their font and settings from painter->env.
// FreeTypeTextOut sits below them and needs only an environment, no painter.
struct tagITextPainter;

// The implementation's table is initialised by position, so a new or moved entry has to change in
// both places.
typedef struct tagITextPainterVtbl {
  void (*destroy)(struct tagITextPainter *painter);
  int32 (*set_text_env)(struct tagITextPainter *painter, QV_TEXTENV *env);
  int32 (*draw_single_line)(struct tagITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text, int32 count,
                            const SD_RECT *rect, int32 flags, const QV_GRAPHIC_HINT *hint);
  int32 (*draw_multi_line)(struct tagITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text, int32 count,
                           const SD_RECT *rect, int32 flags, const QV_GRAPHIC_HINT *hint);
  // The extent calls write the width to size[0] and the height to size[1].
  int32 (*single_line_extent)(struct tagITextPainter *painter, const char16_t *text, int32 count, int32 *size);
  int32 (*multi_line_extent)(struct tagITextPainter *painter, const char16_t *text, int32 count, int32 width,
                             int32 *size);
  int32 (*tabbed_extent)(struct tagITextPainter *painter, const char16_t *text, int32 count, int32 tab_count,
                         const int32 *tab_stops, int32 *size);
  int32 (*tabbed_text_out)(struct tagITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text, int32 count,
                           int32 x, int32 y, int32 tab_count, const int32 *tab_stops, int32 tab_origin,
                           int32 *size);
} ITextPainterVtbl;

typedef struct tagITextPainter {
  // Owned by the painter: a separate allocation released together with it.
  ITextPainterVtbl *vtbl;
  // Borrowed: deleting the painter does not free it.
  QV_TEXTENV *env;
} ITextPainter;

// Two separate sets share these values. The first five are bits of env->alignment, while
// TEXTOUT_FILL and TEXTOUT_CLIP belong in the flags argument of FreeTypeTextOut, so
// TEXTOUT_UPDATE_CP and TEXTOUT_FILL can both be 1.
enum : int32 {
  TEXTOUT_UPDATE_CP = 0x01,
  TEXTOUT_RIGHT = 2,
  TEXTOUT_CENTER = 6,
  TEXTOUT_BOTTOM = 8,
  TEXTOUT_BASELINE = 0x18,
  TEXTOUT_FILL = 0x01,
  TEXTOUT_CLIP = 0x02,
};

int32 __ITextPainter_SetTextEnv(ITextPainter *painter, QV_TEXTENV *env);
int32 FreeTypeTextPainter_DrawSinglelineText(ITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text,
                                             int32 count, const SD_RECT *rect, int32 flags,
                                             const QV_GRAPHIC_HINT *hint);
int32 FreeTypeTextPainter_DrawMultilineText(ITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text,
                                            int32 count, const SD_RECT *rect, int32 flags,
                                            const QV_GRAPHIC_HINT *hint);
int32 FreeTypeTextPainter_GetSinglelineTextExtent(ITextPainter *painter, const char16_t *text, int32 count,
                                                  int32 *size);
int32 FreeTypeTextPainter_GetMultilineTextExtent(ITextPainter *painter, const char16_t *text, int32 count,
                                                 int32 width, int32 *size);
int32 FreeTypeTextPainter_TabbedTextOut(ITextPainter *painter, SD_BITMAP *bitmap, const char16_t *text,
                                        int32 count, int32 x, int32 y, int32 tab_count, const int32 *tab_stops,
                                        int32 tab_origin, int32 *size);
int32 FreeTypeTextPainter_GetTabbedTextExtent(ITextPainter *painter, const char16_t *text, int32 count,
                                              int32 tab_count, const int32 *tab_stops, int32 *size);
// Here x, y is an anchor whose meaning depends on env->alignment, and with TEXTOUT_UPDATE_CP it is
// replaced by the env's current point. The box may be null, which leaves the text unclipped by it.
int32 FreeTypeTextOut(QV_TEXTENV *env, SD_BITMAP *bitmap, int32 x, int32 y, const SD_RECT *box,
                      const char16_t *text, int32 count, int32 flags, const QV_GRAPHIC_HINT *hint);
