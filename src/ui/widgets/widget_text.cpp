// Text drawing shared by the drawn widget kinds. Each draw makes and frees its own font and
// environment, so a widget never holds text-engine objects between draws.
#include "ui/widgets/widget_text.h"

#include <cstring>

#include "platform/mem/mempool.h"

namespace {

constexpr int32 kDefaultFontHeight = 12;
constexpr const char *kDefaultFace = "song";

}  // namespace

// Clears *out first and, on failure, frees whatever was made, so the caller closes only after a 0.
int32 _widget_text_env_open(SD_LOGFONT *logfont, uint32 colour, uint32 bk_colour, int32 alignment,
                            WIDGET_TEXT_ENV *out) {
  if (out == nullptr) return 1;
  *out = WIDGET_TEXT_ENV{};
  if (logfont == nullptr) {
    // Kept in own_logfont so that closing frees this default but not a font the widget passed in.
    out->own_logfont = create_logfont(kDefaultFontHeight, 0, kDefaultFace);
    if (out->own_logfont == nullptr) return 1;
    logfont = out->own_logfont;
  }
  out->font = create_font(logfont);
  if (out->font != nullptr) out->env = create_textenv(out->font, colour, bk_colour, 0, alignment);
  // env is also NULL when the font could not be made, so one test covers both failures.
  if (out->env == nullptr) {
    _widget_text_env_close(out);
    return 1;
  }
  return 0;
}

// Frees in reverse order of creation, then zeroes the struct, so a second close does nothing.
void _widget_text_env_close(WIDGET_TEXT_ENV *env) {
  if (env == nullptr) return;
  if (env->env != nullptr) destroy_textenv(env->env);
  if (env->font != nullptr) destroy_font(env->font);
  if (env->own_logfont != nullptr) destroy_logfont(env->own_logfont);
  *env = WIDGET_TEXT_ENV{};
}

int32 widget_draw_content(SD_LOGFONT *logfont, CANVAS *canvas, const SD_RECT *rect, const char *text,
                          uint32 colour, int32 alignment) {
  if (text == nullptr) return 1;
  WIDGET_TEXT_ENV t;
  if (_widget_text_env_open(logfont, colour, 0xFFFFFFFFu, alignment, &t) != 0) return 1;
  // The result of the draw is not passed on; a 0 from this function means the text environment
  // could be made.
  draw_single_line_text(canvas, t.env, text, static_cast<int32>(std::strlen(text)), rect, 0);
  _widget_text_env_close(&t);
  return 0;
}

int32 _widget_copy_text(const char *text, char **out) {
  *out = nullptr;
  if (text == nullptr) return 0;
  const size_t n = std::strlen(text);
  char *copy = nullptr;
  const int32 status = sd_malloc(static_cast<uint32>(n + 1), reinterpret_cast<void **>(&copy));
  if (status != 0) return status;
  std::memcpy(copy, text, n + 1);
  *out = copy;
  return 0;
}

int32 _widget_utf8_fit(const char *text, int32 length, int32 limit) {
  // Returning here also keeps the loop below from reading past the text. For "a" followed by the
  // bytes C3 A9, a limit of 2 lands on A9, steps back to 1 and keeps just "a".
  if (limit >= length) return length;
  int32 n = limit < 0 ? 0 : limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}
