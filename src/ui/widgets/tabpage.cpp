// Tab pages. The titles row may lie outside the tab page, so the tab page gives the row its own
// render handler back and clears the row's data when it goes: a later draw or title press then
// finds no tab page instead of a freed one.
#include "ui/widgets/tabpage.h"

#include <cstring>
#include <vector>

#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/event/event_router.h"
#include "ui/widgets/widget_text.h"

namespace {

// Keeps a set of pages, each a title widget in a titles row and a body widget in the tab page, and
// shows one body at a time. A title press, a left or right navigation event or a call by index
// picks the page; _show_page then sets the title's selection and the body's visibility together,
// and _tabpage_adjust_title_line arranges the titles again. The page list owns the page records,
// and current points into it, so it must be cleared when they are freed. The row finds its tab
// page through its widget data, which creation sets and destruction clears.
constexpr uint32 kSelected = 0xFFC8C8C8u;
constexpr uint32 kUnselected = 0xFF969696u;
constexpr int32 kKeyLeft = 0x25;
constexpr int32 kKeyRight = 0x27;
constexpr int32 kTitleHeight = 20;
constexpr int32 kNullTitleWidth = 20;
constexpr int32 kByteWidth = 7;

TABPAGE *_live(WIDGET *w) {
  // The type check matters because the handlers on the row and its titles get this pointer from
  // the row's widget data, not from a typed caller.
  return w != nullptr && is_widget_valid(w) && w->type == WIDGET_TYPE_TABPAGE ? reinterpret_cast<TABPAGE *>(w)
                                                                               : nullptr;
}

std::vector<TABPAGE_PAGE *> _pages(TABPAGE *tp) {
  // The vector gives the layout code indices to work with, but the records still belong to
  // tp->pages and must not be freed through it.
  std::vector<TABPAGE_PAGE *> out;
  for (LIST_NODE *n = LIST_BEGIN(tp->pages); n != LIST_END(tp->pages); n = LIST_NEXT(n)) {
    out.push_back(static_cast<TABPAGE_PAGE *>(LIST_VALUE(n)));
  }
  return out;
}

int32 _index_of(const std::vector<TABPAGE_PAGE *> &pages, const TABPAGE_PAGE *page) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i] == page) return static_cast<int32>(i);
  }
  // A null current page also ends up here, as the list holds only allocated records.
  return -1;
}

int32 _separator_width(TABPAGE *tp) {
  SD_SIZE s{0, 0};
  if (tp->separator != nullptr) get_canvas_size(tp->separator, &s);
  return s.x;
}

SD_RECT _rect_of(WIDGET *w) {
  SD_RECT r{};
  get_widget_rect(w, &r);
  return r;
}

int32 _width_of(WIDGET *w) { return w != nullptr ? _rect_of(w).right - _rect_of(w).left : 0; }

void _place(WIDGET *w, int32 x, int32 y) {
  const SD_POINT p{x, y};
  set_widget_pos(w, &p);
}

void _show_page(TABPAGE_PAGE *page, int32 shown) {
  // Title and body must change together: _shown_index and _tabpage_navigate find the shown page by
  // its body, while the title draws itself by its selection.
  select_widget(page->title, shown);
  set_widget_visible(page->body, shown);
}

// Indices of the page whose body is shown, else the current page's (-1 without pages).
int32 _shown_index(TABPAGE *tp, const std::vector<TABPAGE_PAGE *> &pages) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (is_widget_visible(pages[i]->body)) return static_cast<int32>(i);
  }
  return _index_of(pages, tp->current);
}

void _place_from_left(const std::vector<TABPAGE_PAGE *> &pages, int32 s) {
  int32 x = 0;
  for (TABPAGE_PAGE *p : pages) {
    _place(p->title, x, 0);
    // Widths 50 and 60 with a separator of 5 put the titles at 0 and 55.
    x += _width_of(p->title) + s;
  }
}

// Each title before `from` placed with its right edge s left of the following title.
void _place_back(int32 from, const std::vector<int32> &w, std::vector<int32> *x, int32 s) {
  // With x[2] = 200, widths 50 and 60 before it and s = 5, x[1] becomes 200 - 5 - 60 = 135 and
  // x[0] becomes 135 - 5 - 50 = 80.
  for (int32 i = from - 1; i >= 0; --i) (*x)[size_t(i)] = (*x)[size_t(i + 1)] - s - w[size_t(i)];
}

void _central_layout(TABPAGE *tp, const std::vector<TABPAGE_PAGE *> &pages, int32 row_w, int32 s) {
  const int32 n = static_cast<int32>(pages.size());
  std::vector<int32> w(pages.size()), x(pages.size());
  int32 sum = 0;
  for (size_t i = 0; i < pages.size(); ++i) sum += (w[i] = _width_of(pages[i]->title));
  if (row_w >= sum) return _place_from_left(pages, s);
  const int32 k = _shown_index(tp, pages);
  if (k < 0) return;
  const int32 tw = w[size_t(k)];
  // The shown title goes to the middle of the row, except that the first page's title sits at the
  // left edge and the last page's at the right edge. Five titles of 100 in a row of 300 with no
  // separator and page 2 shown give -100, 0, 100, 200 and 300.
  x[size_t(k)] = k == 0 ? 0 : (k == n - 1 ? row_w - tw : row_w / 2 - tw / 2);
  _place_back(k, w, &x, s);
  // A first title right of 0 would leave a gap before it. Four titles of 100 in a row of 350 with
  // page 1 shown give x[1] = 125 and x[0] = 25, so they are packed from the left instead.
  if (x[0] > 0) return _place_from_left(pages, s);
  for (int32 i = k + 1; i < n; ++i) x[size_t(i)] = x[size_t(i - 1)] + w[size_t(i - 1)] + s;
  // The same check for the right end: five titles of 100 in a row of 320 with page 3 shown first
  // put the last at 210, ending at 310. It moves to 220 and the others are placed back from it.
  if (x[size_t(n - 1)] + w[size_t(n - 1)] < row_w) {
    x[size_t(n - 1)] = row_w - w[size_t(n - 1)];
    _place_back(n - 1, w, &x, s);
  }
  for (int32 i = 0; i < n; ++i) _place(pages[size_t(i)]->title, x[size_t(i)], 0);
}

// One pass of the normal layout from start index b; true when the current title is shown.
bool _normal_pass(TABPAGE *tp, const std::vector<TABPAGE_PAGE *> &pages, int32 b, int32 row_w, int32 s) {
  int32 x = 0;
  if (tp->left_arrow != nullptr) {
    // The left arrow shows only when titles before b are skipped, and the first shown title then
    // starts at the arrow's right side.
    set_widget_visible(tp->left_arrow, b > 0);
    if (b > 0) x = _width_of(tp->left_arrow);
  }
  const int32 n = static_cast<int32>(pages.size());
  WIDGET *last_shown = nullptr;
  for (int32 i = 0; i < n; ++i) {
    WIDGET *t = pages[size_t(i)]->title;
    if (i < b || x >= row_w) {
      set_widget_visible(t, 0);
      continue;
    }
    const int32 w = _width_of(t);
    // The comparison is strict, so a title that would end exactly on the row's edge is hidden.
    if (x + w < row_w) {
      _place(t, x, 0);
      set_widget_visible(t, 1);
      last_shown = t;
      if (i == n - 1 && tp->right_arrow != nullptr) set_widget_visible(tp->right_arrow, 0);
    } else {
      set_widget_visible(t, 0);
    }
    // x advances past a title that did not fit as well, which takes it to row_w or beyond. A
    // shorter title further on can therefore not slip in, and the shown titles stay one unbroken
    // run.
    x += w + s;
  }
  if (!is_widget_visible(pages[size_t(n - 1)]->title) && tp->right_arrow != nullptr) {
    set_widget_visible(tp->right_arrow, 1);
    // The run was fitted to the whole row without regard to the right arrow, so a last title
    // reaching under the arrow is taken away again.
    if (last_shown != nullptr && _rect_of(last_shown).right > _rect_of(tp->right_arrow).left) {
      set_widget_visible(last_shown, 0);
    }
  }
  // Hiding the last shown title may have hidden the current one; false makes _normal_layout try
  // another start index.
  return tp->current != nullptr && is_widget_visible(tp->current->title);
}

void _normal_layout(TABPAGE *tp, const std::vector<TABPAGE_PAGE *> &pages, int32 row_w, int32 s, bool forward) {
  int32 sum = 0;
  for (TABPAGE_PAGE *p : pages) sum += _width_of(p->title);
  if (sum < row_w) return;
  const int32 n = static_cast<int32>(pages.size());
  int32 b = 0;
  for (int32 i = 0; i < n; ++i) {
    // The search starts from the first title now visible, so the row moves no further than it must
    // to bring in the current title.
    if (is_widget_visible(pages[size_t(i)]->title)) {
      b = i;
      break;
    }
  }
  std::vector<bool> tried(pages.size(), false);
  // Each start index is tried at most once, which ends the loop even if the current title is too
  // wide to be shown from any of them.
  while (!tried[size_t(b)]) {
    tried[size_t(b)] = true;
    if (_normal_pass(tp, pages, b, row_w, s)) break;
    // Adding n before the second remainder keeps the index in range when stepping back: with n = 4
    // and b = 0, -1 becomes 3.
    b = ((forward ? b + 1 : b - 1) % n + n) % n;
  }
}

void _tabpage_adjust_title_line(TABPAGE *tp, bool forward) {
  const std::vector<TABPAGE_PAGE *> pages = _pages(tp);
  if (pages.empty() || tp->titles_row == nullptr) return;
  const int32 row_w = _width_of(tp->titles_row), s = _separator_width(tp);
  // The central flag wins when both flags are set. Vertical titles keep the places _title_rect
  // gave them and return before the redraw.
  if (tp->flags & TABPAGE_CENTRAL) {
    _central_layout(tp, pages, row_w, s);
  } else if (tp->flags & TABPAGE_VERTICAL) {
    return;
  } else {
    _normal_layout(tp, pages, row_w, s, forward);
  }
  update_widget(tp->titles_row);
}

int32 _tabpage_title_render(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  const int32 sx = get_display_x_scale(), sy = get_display_y_scale();
  const SD_BRUSH brush{static_cast<int32>(is_widget_select(w) ? kSelected : kUnselected), 0, 0};
  const SD_PEN pen{static_cast<int32>(0xFF000000u), PEN_STYLE_SOLID, 1};
  return draw_rectangle(canvas, &brush, &pen, 0, 0, r.right * sx, r.bottom * sy);
}

int32 _tabpage_body_render(WIDGET *, CANVAS *, SD_RECT *) { return 0; }

int32 _tabpage_titles_render(WIDGET *row, CANVAS *canvas, SD_RECT *) {
  TABPAGE *tp = _live(static_cast<WIDGET *>(get_widget_data(row)));
  // Once the tab page is gone the row's data is null, and nothing is drawn.
  if (tp == nullptr || tp->separator == nullptr) return 0;
  const int32 s = _separator_width(tp);
  SD_SIZE size{0, 0};
  get_canvas_size(tp->separator, &size);
  for (TABPAGE_PAGE *p : _pages(tp)) {
    const int32 right = _rect_of(p->title).right;
    // The separator fills the gap of width s that the horizontal layouts leave after a title.
    const SD_RECT dst{right, 0, right + s, size.y};
    blend_canvas(canvas, tp->separator, &dst, nullptr, 255, BLEND_SRC_ALPHA);
  }
  return 0;
}

int32 _tabpage_on_title_click(WIDGET *title, int32, void *, int32 *) {
  // The title's parent is the titles row, whose widget data is the tab page.
  TABPAGE *tp = _live(static_cast<WIDGET *>(get_widget_data(title->parent)));
  if (tp == nullptr) return 1;
  EVENT *e = create_event(&tp->widget, EVENT_TAB_TITLE_CLICK, nullptr, nullptr);
  // If no event can be created, the page still changes, only without the notification.
  if (e != nullptr) post_event(e);
  for (TABPAGE_PAGE *p : _pages(tp)) {
    if (p->title == title) {
      tp->current = p;
    } else {
      _show_page(p, 0);
    }
  }
  // The chosen page is shown after the loop has hidden the others, so two bodies are not visible
  // together on the way.
  if (tp->current != nullptr) _show_page(tp->current, 1);
  _tabpage_adjust_title_line(tp, false);
  return 0;
}

int32 _tabpage_navigate(WIDGET *w, int32 id, void *, int32 *) {
  auto *tp = reinterpret_cast<TABPAGE *>(w);
  const std::vector<TABPAGE_PAGE *> pages = _pages(tp);
  int32 k = -1;
  for (size_t i = 0; i < pages.size() && k < 0; ++i) {
    if (is_widget_visible(pages[i]->body)) k = static_cast<int32>(i);
  }
  const int32 to = id == EVENT_NAV_LEFT ? k - 1 : k + 1;
  // Navigation does not wrap: on the last of three pages, right gives 3 and is ignored. Nothing
  // happens either while no body is visible.
  if (k < 0 || to < 0 || to >= static_cast<int32>(pages.size())) return 0;
  _show_page(pages[size_t(k)], 0);
  tp->current = pages[size_t(to)];
  _show_page(tp->current, 1);
  update_widget(w);
  _tabpage_adjust_title_line(tp, false);
  return 0;
}

int32 _tabpage_on_change_size(WIDGET *w, int32, void *, int32 *) {
  auto *tp = reinterpret_cast<TABPAGE *>(w);
  SD_SIZE size{0, 0};
  get_widget_size(w, &size);
  WIDGET *row = tp->titles_row;
  // Only a row that is a direct child takes height from the bodies. At 300 by 200 with a row 20
  // high, a title_position of 1 gives bodies 0 to 180 and the row 180 to 200; otherwise the row
  // has 0 to 20 and the bodies 20 to 200.
  const int32 th = row != nullptr && row->parent == w ? _rect_of(row).bottom - _rect_of(row).top : 0;
  const bool bottom = tp->title_position == 1;
  if (row != nullptr) {
    const SD_RECT r = bottom ? SD_RECT{0, size.y - th, size.x, size.y} : SD_RECT{0, 0, size.x, th};
    set_widget_rect(row, &r);
  }
  const SD_RECT body = bottom ? SD_RECT{0, 0, size.x, size.y - th} : SD_RECT{0, th, size.x, size.y};
  for (TABPAGE_PAGE *p : _pages(tp)) set_widget_rect(p->body, &body);
  _tabpage_adjust_title_line(tp, false);
  return 0;
}

int32 _tabpage_on_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *tp = reinterpret_cast<TABPAGE *>(w);
  for (TABPAGE_PAGE *p : _pages(tp)) {
    sd_free(p->text);
    // Only the records and their texts are freed here, not the title and body widgets.
    sd_free(p);
  }
  list_clear(&tp->pages);
  tp->current = nullptr;
  if (tp->title_font != nullptr) destroy_logfont(tp->title_font);
  tp->title_font = nullptr;
  WIDGET *row = tp->titles_row;
  // The row may have been destroyed earlier, so its internal id is checked before the pointer is
  // used. The data check then leaves the row alone if it has since been given to another owner.
  if (row != nullptr && is_widget_internal_id_valid(tp->row_internal_id) && get_widget_data(row) == w) {
    set_widget_data(row, nullptr);
    set_widget_render_handler(row, tp->row_render);
  }
  tp->titles_row = nullptr;
  return 1;
}

int32 _tabpage_render(WIDGET *, CANVAS *, SD_RECT *) { return 0; }

SD_RECT _title_rect(TABPAGE *tp, const char *text, const SD_SIZE *size) {
  int32 left = 0, top = 0;
  const int32 s = _separator_width(tp);
  for (TABPAGE_PAGE *p : _pages(tp)) {
    const SD_RECT r = _rect_of(p->title);
    if (tp->flags & TABPAGE_VERTICAL) {
      // A vertical title goes directly under the lowest one so far, with no separator between
      // them. A horizontal one starts s right of the rightmost: after a title ending at 50 with s
      // = 5 it starts at 55.
      if (r.bottom > top) top = r.bottom;
    } else if (r.right > left) {
      left = r.right + s;
    }
  }
  if (tp->flags & TABPAGE_VERTICAL) return SD_RECT{0, top, size->x, top + size->y};
  if (size != nullptr) return SD_RECT{left, 0, left + size->x, size->y};
  int32 width = kNullTitleWidth;
  if (text != nullptr) {
    const int32 per_byte = tp->title_font != nullptr ? get_logfont_width(tp->title_font) / 2 + 1 : kByteWidth;
    // The width is an estimate from the byte count: "Home" without a title font takes 4 * 7 = 28,
    // and with a font width of 16 it takes 4 * 9 = 36.
    width = static_cast<int32>(std::strlen(text)) * per_byte;
  }
  return SD_RECT{left, 0, left + width, kTitleHeight};
}

void _raise_row(WIDGET *row, const SD_SIZE *size) {
  SD_RECT r = _rect_of(row);
  // The row only grows, so a smaller title never cuts off the taller ones already there.
  if (size == nullptr || r.bottom - r.top >= size->y) return;
  r.bottom = r.top + size->y;
  set_widget_rect(row, &r);
}

}  // namespace

WIDGET *create_tabpage_with_titles(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible,
                                   int32 attributes, WIDGET *titles_row) {
  TABPAGE *tp = nullptr;
  if (sd_calloc(sizeof(TABPAGE), reinterpret_cast<void **>(&tp)) != 0) return nullptr;
  WIDGET *w = &tp->widget;
  // The flag is forced on, so tabpage_create_new_page starts bodies at the full client rect.
  attributes |= TABPAGE_FULL_BODY;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_TABPAGE);
  list_init(&tp->pages);
  tp->flags = attributes;
  w->render = _tabpage_render;
  connect_event(w, EVENT_DESTROY, nullptr, _tabpage_on_destroy, 1);
  connect_event(w, EVENT_SIZE, nullptr, _tabpage_on_change_size, 1);
  connect_event(w, EVENT_NAV_LEFT, nullptr, _tabpage_navigate, 1);
  connect_event(w, EVENT_NAV_RIGHT, nullptr, _tabpage_navigate, 1);
  for (int32 key_event : {int32(EVENT_KEYDOWN), int32(EVENT_KEY)}) {
    regist_shortcut(w, key_event, 0, kKeyLeft, w, EVENT_NAV_LEFT);
    regist_shortcut(w, key_event, 0, kKeyRight, w, EVENT_NAV_RIGHT);
  }
  tp->titles_row = titles_row;
  if (titles_row != nullptr) {
    // The row's handler must be saved before it is replaced, as the destroy handler puts it back;
    // the id saved with it later tells whether the row still exists.
    tp->row_render = titles_row->render;
    tp->row_internal_id = titles_row->internal_id;
    set_widget_render_handler(titles_row, _tabpage_titles_render);
    set_widget_data(titles_row, w);
  }
  final_init_widget(w, parent, rect, visible, attributes);
  return w;
}

WIDGET *tabpage_create_new_page(WIDGET *w, const char *title, const SD_SIZE *size) {
  TABPAGE *tp = _live(w);
  if (tp == nullptr || tp->titles_row == nullptr) return nullptr;
  // _title_rect reads size without a check for vertical titles, so it is required here.
  if ((tp->flags & TABPAGE_VERTICAL) && size == nullptr) return nullptr;
  TABPAGE_PAGE *page = nullptr;
  if (sd_calloc(sizeof(TABPAGE_PAGE), reinterpret_cast<void **>(&page)) != 0) return nullptr;
  if (_widget_copy_text(title, &page->text) != 0) {
    sd_free(page);
    return nullptr;
  }
  // The place has to be worked out before the page joins the list, since it depends on the titles
  // already there.
  const SD_RECT title_rect = _title_rect(tp, title, size);
  if (!(tp->flags & TABPAGE_VERTICAL)) _raise_row(tp->titles_row, size);
  page->title = create_widget(TABPAGE_TITLE_ID, tp->titles_row, &title_rect, 1, 0, WIDGET_TYPE_PLAIN);
  SD_RECT body_rect{};
  get_widget_client_rect(w, &body_rect);
  if (!(tp->flags & TABPAGE_FULL_BODY)) body_rect.top = _rect_of(tp->titles_row).bottom;
  page->body = create_widget(TABPAGE_BODY_ID, w, &body_rect, 1, 0, WIDGET_TYPE_PLAIN);
  // list_push runs last and only when both widgets exist, so on failure the page is not in the
  // list and its record can be freed here.
  if (page->title == nullptr || page->body == nullptr || list_push(&tp->pages, page) != 0) {
    destroy_widget(page->title);
    destroy_widget(page->body);
    sd_free(page->text);
    sd_free(page);
    return nullptr;
  }
  set_widget_render_handler(page->title, _tabpage_title_render);
  connect_event(page->title, EVENT_LBUTTONDOWN, nullptr, _tabpage_on_title_click, 1);
  set_widget_render_handler(page->body, _tabpage_body_render);
  for (TABPAGE_PAGE *p : _pages(tp)) _show_page(p, p == page);
  // A new page becomes the current one at once, and its body is returned for the caller to fill.
  tp->current = page;
  _tabpage_adjust_title_line(tp, true);
  return page->body;
}

int32 tabpage_set_item_visible(WIDGET *w, int32 index) {
  TABPAGE *tp = _live(w);
  if (tp == nullptr) return 1;
  const std::vector<TABPAGE_PAGE *> pages = _pages(tp);
  for (TABPAGE_PAGE *p : pages) _show_page(p, 0);
  // An index out of range leaves every body hidden but keeps current, so
  // tabpage_get_visible_body_index goes on reporting the earlier page.
  if (index >= 0 && index < static_cast<int32>(pages.size())) {
    tp->current = pages[size_t(index)];
    _show_page(tp->current, 1);
  }
  _tabpage_adjust_title_line(tp, true);
  return 0;
}

int32 tabpage_get_visible_body_index(WIDGET *w) {
  TABPAGE *tp = _live(w);
  if (tp == nullptr || tp->current == nullptr) return -1;
  return _index_of(_pages(tp), tp->current);
}
