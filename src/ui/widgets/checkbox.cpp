// The box and tick are drawn in canvas pixels (a 16-pixel box at any scale); only the face goes
// through text drawing, which scales.
#include "ui/widgets/checkbox.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "ui/event/event_router.h"
#include "ui/widgets/widget_text.h"

namespace {

// Keeps a value and an owned face copy in a record that starts with its widget, flips the value on
// EVENT_CLICK and draws from it. The space-key shortcuts are turned into the same event, so the
// toggle lives in one handler. Drawing goes in layers: frame, inner box, tick, then face.
constexpr uint32 kGrey = 0xFFD0D0D0u;
constexpr uint32 kWhite = 0xFFFFFFFFu;
constexpr int32 kSpaceKey = 0x20;

struct Line {
  int32 x1, y1, x2, y2;
};

// The count is passed by hand and must match the array, since nothing here checks it.
void _lines(CANVAS *canvas, uint32 colour, int32 width, const Line *lines, int32 count) {
  const SD_PEN pen{static_cast<int32>(colour), PEN_STYLE_SOLID, width};
  for (int32 i = 0; i < count; ++i) draw_line(canvas, &pen, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2);
}

// The top and left edges take the text colour, the bottom and right ones grey, with a white line
// one pixel further out, which makes the box look sunken. The dark and grey strokes meet at (13,
// 2) and (2, 13), and grey is drawn later.
void _frame(CANVAS *canvas, uint32 text_colour) {
  const Line dark[] = {{2, 13, 2, 2}, {2, 2, 13, 2}};
  const Line grey[] = {{13, 2, 13, 13}, {13, 13, 2, 13}};
  const Line light[] = {{1, 14, 14, 14}, {14, 14, 14, 1}};
  _lines(canvas, text_colour, 1, dark, 2);
  _lines(canvas, kGrey, 1, grey, 2);
  _lines(canvas, kWhite, 1, light, 2);
}

void _inner(CANVAS *canvas, int32 enabled) {
  // A disabled box swaps the fill and border colours.
  const SD_BRUSH brush{static_cast<int32>(enabled ? kWhite : kGrey), 0, 0};
  const SD_PEN pen{static_cast<int32>(enabled ? kGrey : kWhite), PEN_STYLE_SOLID, 1};
  draw_rectangle(canvas, &brush, &pen, 3, 3, 10, 10);
}

void _tick(CANVAS *canvas, uint32 text_colour) {
  // Three strokes of the same tick, with their low points at y = 11, 10 and 9, lie close enough at
  // width 2 to merge into one thick mark.
  const Line tick[] = {{4, 7, 7, 11}, {7, 11, 11, 4}, {11, 4, 7, 10}, {7, 10, 4, 7}, {4, 7, 7, 9}, {7, 9, 11, 4}};
  _lines(canvas, text_colour, 2, tick, 6);
}

int32 _checkbox_click_up(WIDGET *w, int32, void *, int32 *) {
  auto *c = reinterpret_cast<CHECKBOX *>(w);
  // Anything other than 1 counts as off, so 0 and 5 both become 1, and 1 becomes 0.
  c->value = c->value == 1 ? 0 : 1;
  update_widget(w);
  return 0;
}

int32 _checkbox_on_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *c = reinterpret_cast<CHECKBOX *>(w);
  sd_free(c->face);
  c->face = nullptr;
  return 1;
}

CHECKBOX *_live(WIDGET *w) { return w != nullptr && is_widget_valid(w) ? reinterpret_cast<CHECKBOX *>(w) : nullptr; }

}  // namespace

WIDGET *create_checkbox(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                        const char *face) {
  CHECKBOX *c = nullptr;
  if (sd_calloc(sizeof(CHECKBOX), reinterpret_cast<void **>(&c)) != 0) return nullptr;
  WIDGET *w = &c->widget;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_CHECKBOX);
  w->render = checkbox_render;
  connect_event(w, EVENT_DESTROY, nullptr, _checkbox_on_destroy, 1);
  connect_event(w, EVENT_CLICK, nullptr, _checkbox_click_up, 1);
  regist_shortcut(w, EVENT_KEYUP, 0, kSpaceKey, w, EVENT_CLICK);
  regist_shortcut(w, EVENT_KEY, 0, kSpaceKey, w, EVENT_CLICK);
  _widget_copy_text(face, &c->face);
  // Comes last, so that the renderer, handlers and face are in place before the widget is set up
  // for display.
  final_init_widget(w, parent, rect, visible, attributes);
  return w;
}

int32 checkbox_set_value(WIDGET *w, int32 value) {
  CHECKBOX *c = _live(w);
  if (c == nullptr) return 1;
  c->value = value;
  return 0;
}

int32 checkbox_get_value(WIDGET *w) {
  CHECKBOX *c = _live(w);
  // A dead widget answers 0, the same as an unticked box.
  return c != nullptr ? c->value : 0;
}

int32 checkbox_get_face(WIDGET *w, char *buffer) {
  CHECKBOX *c = _live(w);
  if (c == nullptr || buffer == nullptr || c->face == nullptr) return 1;
  std::memcpy(buffer, c->face, std::strlen(c->face));
  return 0;
}

int32 checkbox_render(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  if (w == nullptr || !is_widget_visible(w)) return 1;
  auto *c = reinterpret_cast<CHECKBOX *>(w);
  _frame(canvas, w->text_color);
  _inner(canvas, is_widget_enable(w));
  // Must follow the inner box, whose fill would otherwise cover the tick.
  if (c->value == 1) _tick(canvas, w->text_color);
  SD_RECT client{};
  get_widget_client_rect(w, &client);
  // Starts at x = 20 to clear the box, which ends at 14. A client area of 100 by 20 gives the face
  // {20, 0, 100, 20}.
  const SD_RECT face{20, 0, client.right, client.bottom};
  if (c->face != nullptr) widget_draw_content(w->logfont, canvas, &face, c->face, w->text_color, 0);
  return 0;
}
