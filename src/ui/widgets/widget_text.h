// One line of text for the drawn widget kinds, with the default logical font where a widget has
// none, and the owned-text helpers those kinds share.
#pragma once

#include "graphics/pixels/canvas.h"
#include "graphics/text/qv_text.h"

int32 widget_draw_content(SD_LOGFONT *logfont, CANVAS *canvas, const SD_RECT *rect, const char *text,
                          uint32 colour, int32 alignment);

// A font and text environment made for one draw or one measurement, with the default logical
// font when the widget gives none.
typedef struct tagWIDGET_TEXT_ENV {
  SD_LOGFONT *own_logfont;
  QV_FONT *font;
  QV_TEXTENV *env;
} WIDGET_TEXT_ENV;

int32 _widget_text_env_open(SD_LOGFONT *logfont, uint32 colour, uint32 bk_colour, int32 alignment,
                            WIDGET_TEXT_ENV *out);
void _widget_text_env_close(WIDGET_TEXT_ENV *env);

// A pool copy of text (NULL text: *out NULL and 0); the pool's status when memory runs out.
int32 _widget_copy_text(const char *text, char **out);
// Bytes of text that fit in limit without cutting a UTF-8 character.
int32 _widget_utf8_fit(const char *text, int32 length, int32 limit);
