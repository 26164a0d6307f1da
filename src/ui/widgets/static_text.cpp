// Static text. Frame lines are given in points and drawn at points x display scale, the far edges
// on the widget's last pixel, so the frame sits on the widget's edges at every scale. A marquee
// tick advances 2 bytes and then on to the next character start, so the drawn rest of the text
// is always whole UTF-8.
#include "ui/widgets/static_text.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/eui.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/widgets/widget_text.h"

namespace {

// Draws a static text widget and, once it has been given the focus, scrolls a text that is too
// wide for it. create_text hooks the focus, timer and destroy events: focus starts the timer, a
// tick moves marquee_offset, and text_render draws from that byte onward. The content is the
// widget's own copy, replaced by the setter and freed by the destroy handler. The public setters
// and getters go through _live, which turns away null and invalid widgets.
constexpr uint32 kBlack = 0xFF000000u;
constexpr uint32 kWhite = 0xFFFFFFFFu;
constexpr uint32 kGrey = 0xFFD0D0D0u;
constexpr int32 kMarqueeStep = 2;
constexpr int32 kMarqueeSlack = 30;

TEXT *_live(WIDGET *w) { return w != nullptr && is_widget_valid(w) ? reinterpret_cast<TEXT *>(w) : nullptr; }

int32 _length(const TEXT *t) { return t->content ? static_cast<int32>(std::strlen(t->content)) : 0; }

void _line(CANVAS *canvas, uint32 colour, int32 x1, int32 y1, int32 x2, int32 y2) {
  const SD_PEN pen{static_cast<int32>(colour), PEN_STYLE_SOLID, 1};
  draw_line(canvas, &pen, x1, y1, x2, y2);
}

void _background(WIDGET *w, CANVAS *canvas, int32 pw, int32 ph) {
  const SD_BRUSH brush{static_cast<int32>(w->bk_color), 0, 0};
  const SD_PEN pen{static_cast<int32>(w->text_color), PEN_STYLE_SOLID, 1};
  draw_rectangle(canvas, &brush, &pen, 0, 0, pw, ph);
}

// x and y are the last pixel column and row; the inner ring is one point in.
void _sunken(CANVAS *canvas, int32 x, int32 y, int32 sx, int32 sy) {
  _line(canvas, kBlack, 0, 0, 0, y);
  _line(canvas, kBlack, 0, 0, x, 0);
  _line(canvas, kWhite, x, 0, x, y);
  _line(canvas, kWhite, x, y, 0, y);
  // With a scale of 2 and a widget 50 points wide, x is 99 and the inner ring runs from column 2
  // to column 97.
  const int32 x1 = x - sx, y1 = y - sy;
  _line(canvas, kGrey, sx, y1, sx, sy);
  _line(canvas, kGrey, sx, sy, x1, sy);
  _line(canvas, kGrey, x1, sy, x1, y1);
  _line(canvas, kGrey, x1, y1, sx, y1);
}

int32 _next_offset(const TEXT *t, int32 length) {
  int32 at = t->marquee_offset + kMarqueeStep;
  // For the bytes 61 C3 A9 62 and offset 0, byte 2 is a continuation byte, so the result is 3.
  // Landing exactly on length is allowed and draws an empty rest; going past it restarts at 0.
  if (at > length) return 0;
  while (at < length && (static_cast<unsigned char>(t->content[at]) & 0xC0) == 0x80) ++at;
  return at;
}

int32 _extent(QV_TEXTENV *env, const char *text, int32 length) {
  int32 size[2] = {0, 0};
  if (length > 0) get_single_line_text_extent(env, text, length, size);
  return size[0];
}

int32 _text_page_down(WIDGET *w, int32, void *param, int32 *) {
  if (eui_param_int(param) != TEXT_MARQUEE_TIMER) return 1;
  auto *t = reinterpret_cast<TEXT *>(w);
  const int32 length = _length(t);
  // An empty string keeps its timer while the widget has the focus, so text set later can scroll
  // without a new focus event. Null content drops the timer at once.
  if (t->content == nullptr || (length == 0 && !is_widget_focus(w))) {
    t->marquee_offset = 0;
    remove_timer(w, TEXT_MARQUEE_TIMER);
    update_widget(w);
    return 0;
  }
  WIDGET_TEXT_ENV e;
  if (_widget_text_env_open(w->logfont, 0, 0, 0, &e) != 0) return 0;
  const int32 width = w->width;
  if (_extent(e.env, t->content, length) >= width) {
    const int32 rest = _extent(e.env, t->content + t->marquee_offset, length - t->marquee_offset);
    // At width 100 a rest of 80 gives 110 and moves on, while a rest of 70 gives exactly 100 and
    // returns to the start.
    t->marquee_offset = rest + kMarqueeSlack > width ? _next_offset(t, length) : 0;
    update_widget(w);
  }
  _widget_text_env_close(&e);
  return 0;
}

int32 _text_setfocus(WIDGET *w, int32, void *, int32 *) {
  auto *t = reinterpret_cast<TEXT *>(w);
  // Losing the focus does not stop the timer; _text_page_down removes it when there is nothing
  // left to scroll.
  if (is_widget_focus(w) && t->marquee_off == 0) add_timer(w, TEXT_MARQUEE_TIMER, TEXT_MARQUEE_PERIOD_MS);
  return 1;
}

int32 _text_on_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *t = reinterpret_cast<TEXT *>(w);
  sd_free(t->content);
  t->content = nullptr;
  return 1;
}

}  // namespace

WIDGET *create_text(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                    const char *text) {
  TEXT *t = nullptr;
  // The zeroed memory supplies the defaults: offset 0, and marquee_off 0, which leaves the marquee
  // enabled.
  if (sd_calloc(sizeof(TEXT), reinterpret_cast<void **>(&t)) != 0) return nullptr;
  WIDGET *w = &t->widget;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_STATIC);
  w->render = text_render;
  connect_event(w, EVENT_DESTROY, nullptr, _text_on_destroy, 1);
  connect_event(w, EVENT_SETFOCUS, nullptr, _text_setfocus, 1);
  connect_event(w, EVENT_TIMER, nullptr, _text_page_down, 1);
  _widget_copy_text(text, &t->content);
  final_init_widget(w, parent, rect, visible, attributes);
  return w;
}

int32 text_set_content(WIDGET *w, const char *content) {
  TEXT *t = _live(w);
  if (t == nullptr || content == nullptr) return 1;
  char *copy = nullptr;
  // Copying before freeing keeps the old text when the copy fails, and lets a caller pass the
  // widget's current content.
  const int32 status = _widget_copy_text(content, &copy);
  if (status != 0) return status;
  sd_free(t->content);
  t->content = copy;
  // The old offset could lie beyond the end of a shorter new text.
  t->marquee_offset = 0;
  return 0;
}

int32 text_get_content(WIDGET *w, char *buffer, int32 length) {
  TEXT *t = _live(w);
  if (t == nullptr || buffer == nullptr) return 1;
  const int32 have = _length(t);
  const int32 n = length < have ? length : have;
  // A negative length, like an empty content, copies nothing and still returns 0.
  if (n > 0) std::memcpy(buffer, t->content, static_cast<size_t>(n));
  return 0;
}

int32 text_get_content_leng(WIDGET *w) {
  TEXT *t = _live(w);
  return t != nullptr ? _length(t) : -1;
}

int32 text_set_align(WIDGET *w, int32 alignment) {
  TEXT *t = _live(w);
  if (t == nullptr) return 1;
  t->alignment = alignment;
  return 0;
}

int32 text_render(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  if (w == nullptr || !is_widget_visible(w)) return 1;
  auto *t = reinterpret_cast<TEXT *>(w);
  const int32 sx = get_display_x_scale(), sy = get_display_y_scale();
  const int32 pw = w->width * sx, ph = w->height * sy;
  if ((w->attributes & TEXT_ATTR_NO_BACKGROUND) == 0) _background(w, canvas, pw, ph);
  if (w->attributes & TEXT_ATTR_SUNKEN) _sunken(canvas, pw - 1, ph - 1, sx, sy);
  if (t->content == nullptr) return 0;
  // This rect stays in points, unlike the pixel sizes given to the background and the frame.
  const SD_RECT r{2, 2, w->width - 2, w->height - 2};
  widget_draw_content(w->logfont, canvas, &r, t->content + t->marquee_offset, w->text_color, t->alignment);
  return 0;
}
