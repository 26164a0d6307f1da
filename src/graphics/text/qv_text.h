// The text library's entry points (QV_*: 1 success, 0 failure unless stated) and the framework's
// UTF-8 text calls in logical units (0 success, 1 nothing done).
#pragma once

#include "graphics/pixels/bitmap.h"
#include "graphics/text/font.h"
#include "graphics/text/text_env.h"

// Declares two layers over one text engine. The QV_ calls take UTF-16 with a count in units and
// measure in pixels; the lower-case calls take UTF-8 with a length in bytes, convert it and call
// down into the first layer. Fonts and environments are reference counted in both, so each create,
// add-reference or clone needs its own release or destroy. Start the library before creating
// environments, since they take their painter and default font from the running engine.
int32 QV_InitGraphicLib(const QV_GRAPHIC_CONFIG *config);
int32 QV_UnInitGraphicLib(void);
// Owned by the library and null while it is not running; callers must not free it.
QV_GRAPHIC_HINT *QV_DefaultGraphicHint(void);
int32 QV_SetFreeTypeEnabled(int32 flag);
QV_FONT *QV_CreateFont(const SD_LOGFONT *logfont);
int32 QV_AddRefFont(QV_FONT *font);
int32 QV_ReleaseFont(QV_FONT *font);
// Pass kind 1 for an environment that can draw and measure.
QV_TEXTENV *QV_CreateTextEnv2(int32 kind);
int32 QV_AddRefTextEnv(QV_TEXTENV *env);
int32 QV_ReleaseTextEnv(QV_TEXTENV *env);
// The colour, background, alignment and line gap setters return the previous value, or 0 for a
// null environment.
uint32 QV_SetTextColor(QV_TEXTENV *env, uint32 color);
uint32 QV_SetBknColor(QV_TEXTENV *env, uint32 color);
int32 QV_SetBknMode(QV_TEXTENV *env, int32 mode);
int32 QV_SetTextAlignment(QV_TEXTENV *env, int32 alignment);
int32 QV_GetTextAlignment(const QV_TEXTENV *env);
int32 QV_SetLineGap(QV_TEXTENV *env, int32 gap);
// The environment holds its own reference, so the caller keeps and must still release the one it
// has.
QV_FONT *QV_SetTextFont(QV_TEXTENV *env, QV_FONT *font);
int32 QV_DrawSinglelineText(QV_TEXTENV *env, SD_BITMAP *bitmap, const char16_t *text, int32 count,
                            const SD_RECT *rect, int32 flags, const QV_GRAPHIC_HINT *hint);
int32 QV_DrawMultilineText(QV_TEXTENV *env, SD_BITMAP *bitmap, const char16_t *text, int32 count,
                           const SD_RECT *rect, int32 flags, const QV_GRAPHIC_HINT *hint);
// `size` receives two values, width then height.
int32 QV_GetSinglelineTextExtent(QV_TEXTENV *env, const char16_t *text, int32 count, int32 *size);
int32 QV_GetMultilineTextExtent(QV_TEXTENV *env, const char16_t *text, int32 count, int32 width, int32 *size);
int32 QV_GetSinglelineTextExtentEx(QV_TEXTENV *env, const char16_t *text, int32 count, int32 width,
                                   int32 *extent, int32 *break_index, int32 *size);

QV_TEXTENV *create_textenv(QV_FONT *font, uint32 text_color, uint32 bkn_color, int32 bkn_mode, int32 alignment);
// Makes the font from `logfont` and leaves the environment as its holder, so the caller has only
// the environment to destroy.
QV_TEXTENV *create_textenv_ex(const SD_LOGFONT *logfont, uint32 text_color, uint32 bkn_color, int32 bkn_mode,
                              int32 alignment);
int32 destroy_textenv(QV_TEXTENV *env);
QV_TEXTENV *clone_textenv(QV_TEXTENV *env);
int32 set_textenv_linespace(QV_TEXTENV *env, int32 gap);
int32 draw_text_single_line(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length, const SD_RECT *rect);
int32 draw_text_multi_line(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length, const SD_RECT *rect);
int32 get_single_line_text_extent(QV_TEXTENV *env, const char *text, int32 length, int32 *size);
// Set size[0] before the call: it is read as the wrap width and then overwritten with the measured
// width.
int32 get_multi_line_text_extent(QV_TEXTENV *env, const char *text, int32 length, int32 *size);
// For walking text line by line: pass `next` back in as the text, with the length reduced to
// match, until it comes back null. `extent` and `break_kind` may be null.
int32 get_single_line_text_extent_ex(QV_TEXTENV *env, const char *text, int32 length, int32 *extent,
                                     const char **next, int32 *size, int32 *break_kind);
QV_FONT *create_font(const SD_LOGFONT *logfont);
int32 destroy_font(QV_FONT *font);
QV_FONT *clone_font(QV_FONT *font);
int32 graphic_draw_single_line_text(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length,
                                    const SD_RECT *rect, int32 reserved);
int32 graphic_draw_multi_line_text(SD_BITMAP *bitmap, QV_TEXTENV *env, const char *text, int32 length,
                                   const SD_RECT *rect, int32 reserved);
