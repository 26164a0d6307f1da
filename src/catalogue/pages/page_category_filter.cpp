// The category page's painters and handlers: the body with its pane arrow, the pane toggle, the
// filter summary, the filter window (four groups of choice buttons and OK) shown as a tooltip
// window, the first-load hint and the film cells. Choices take effect in the live filters at once;
// only OK with a change asks for a new list.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_pictures.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/pages/page_category.h"
#include "catalogue/pages/page_home.h"
#include "catalogue/shell/text_copy.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/widgets/container.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

namespace {

// Each painter and handler here finds its state through the data pointer of the widget it is
// called for: the page, a film item, or a small record holding an index and the page. A click on
// the filter button builds the window from page->filters and then keeps a snapshot in
// filters_at_open. Choice buttons change page->filters through a local copy, and OK compares the
// live filters with the snapshot before it closes the window. The close handler clears the page's
// pointers and destroys the window, and the buttons' destroy handlers free their records. Film
// cells own their item and poster, which the painter may replace and the visibility handler may
// drop.
const char kGroup[] = "app_main_wnd";
const char kNoResult[] = "暂无符合条件的影片!";
// Bytes for a button's face text in _paint_choice, including the terminator.
const int32 kFaceSize = 64;

// The order must match the three rows that start at APP_MAIN_ROW_FILTER_PANES, because
// page_filter_wnd_paint uses one index for both.
const char *const kPaneLabels[3] = {"类型：", "时间：", "地点："};
// Widths and gap in layout units. Time and area buttons use the gap, so they repeat every 58 + 3 =
// 61 units; type and order buttons are laid edge to edge.
const int32 kChoiceWidth = 58, kChoiceGap = 3, kOrderWidth = 68;
const int32 kTitleBar = 36;
// Film cell.

enum Group { kType, kTime, kArea, kOrder };

UI_RESOURCE *_res(const char *a) { return get_resource3(kGroup, "page_category", a); }
UI_RESOURCE *_res(const char *a, const char *b) { return get_resource4(kGroup, "page_category", a, b); }
// The second name is optional: without it the lookup uses a key one level shorter, as for "bg" and
// "top_title_pane".
UI_RESOURCE *_filter(const char *a, const char *b = nullptr) {
  return b != nullptr ? get_resource5(kGroup, "page_category", "filter_wnd", a, b)
                      : get_resource4(kGroup, "page_category", "filter_wnd", a);
}

bool _pressed(WIDGET *w) { return (get_widget_attribute(w) & WIDGET_ATTR_PRESSED) != 0; }

SD_RECT _client(WIDGET *w) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  return r;
}

// Maps a group to its array inside the given filters. The count comes back as a pointer so that
// _add_group can correct it in place, and max is the array's capacity, which callers use as the
// hard limit on an index. Order is the default case, so a new group needs a case of its own.
FILTER_ITEM *_items(MOVIE_FILTERS *f, Group g, int32 **count, int32 *max) {
  switch (g) {
    case kType: *count = &f->type_count, *max = FILTER_TYPE_MAX; return f->type;
    case kTime: *count = &f->time_count, *max = FILTER_TIME_MAX; return f->time;
    case kArea: *count = &f->area_count, *max = FILTER_AREA_MAX; return f->area;
    default: *count = &f->order_count, *max = FILTER_ORDER_MAX; return f->order;
  }
}

// Stops at both the stored count and the capacity, so a count that is too large does not read past
// the array. The first selected entry wins, and the result points into the caller's items, so it
// lives no longer than they do.
const char *_selected_text(const FILTER_ITEM *items, int32 count, int32 max) {
  for (int32 i = 0; i < count && i < max; ++i) {
    if (items[i].selected) return items[i].text;
  }
  return "";
}

// The two record types place the page at different offsets, so the group passed here must be the
// one the button was built with. NULL means the record was already released by _free_button.
PAGE_CATEGORY *_page_of_button(WIDGET *w, Group g) {
  void *data = get_widget_data(w);
  if (data == nullptr) return nullptr;
  return g == kType ? static_cast<CATEGORY_TYPE_BTN *>(data)->page : static_cast<CATEGORY_CHOICE_BTN *>(data)->page;
}

// Has no NULL check of its own: callers first establish that the button still has its record.
int32 _index_of_button(WIDGET *w, Group g) {
  void *data = get_widget_data(w);
  return g == kType ? static_cast<CATEGORY_TYPE_BTN *>(data)->index : static_cast<CATEGORY_CHOICE_BTN *>(data)->index;
}

// Reads the live filters on each call instead of caching a flag in the button, so a repaint is
// enough to show a new choice.
bool _is_selected(WIDGET *w, Group g) {
  PAGE_CATEGORY *page = _page_of_button(w, g);
  if (page == nullptr) return false;
  int32 *count = nullptr, max = 0;
  FILTER_ITEM *items = _items(&page->filters, g, &count, &max);
  const int32 i = _index_of_button(w, g);
  return i >= 0 && i < max && items[i].selected != 0;
}

// Goes one level deep: given the filter window it reaches the group containers, and given a
// container it reaches that group's buttons.
void _repaint_children(WIDGET *parent) {
  if (parent == nullptr) return;
  for (LIST_NODE *n = LIST_BEGIN(parent->children); n != LIST_END(parent->children); n = LIST_NEXT(n)) {
    update_widget(static_cast<WIDGET *>(LIST_VALUE(n)));
  }
}

// A choice of one group: the first selected one gives way to the clicked one.
int32 _choose(WIDGET *w, Group g) {
  PAGE_CATEGORY *page = _page_of_button(w, g);
  if (page == nullptr) return -1;
  // The edit is made on a copy and handed back whole through page_category_set_filters, so
  // page->filters is not changed halfway through a choice.
  MOVIE_FILTERS copy;
  page_category_get_filters(&copy, page);
  int32 *count = nullptr, max = 0;
  FILTER_ITEM *items = _items(&copy, g, &count, &max);
  const int32 index = _index_of_button(w, g);
  // Clicking the choice that is already selected changes nothing, so a click cannot leave a group
  // without a selection. With entry 1 selected, a click on 3 clears 1 and sets 3, while a click on
  // 1 returns here.
  if (index < 0 || index >= max || items[index].selected) return SUCCESS;
  for (int32 i = 0; i < *count && i < max; ++i) {
    if (items[i].selected) {
      items[i].selected = 0;
      break;
    }
  }
  items[index].selected = 1;
  page_category_set_filters(page, copy);
  if (g == kType) page_category_update_type_btns(page);
  // Both the button that lost the selection and the one that gained it must be redrawn, so the
  // siblings are repainted together.
  _repaint_children(get_parent_widget(w));
  return SUCCESS;
}

// Runs as the button's destroy handler and is the end of its record's life. The pointer is cleared
// before the memory goes, so a later paint or a second call finds NULL and returns -1 instead of
// reading freed data.
int32 _free_button(WIDGET *w, Group g) {
  void *data = get_widget_data(w);
  if (data == nullptr) return -1;
  set_widget_data(w, nullptr);
  if (g == kType) {
    char *text = static_cast<CATEGORY_TYPE_BTN *>(data)->text;
    if (text != nullptr) sd_free(text);
  }
  sd_free(data);
  return SUCCESS;
}

// Shared by the four group painters. Type buttons draw the text copy in their record, the others
// fetch the button's face into a local buffer.
int32 _paint_choice(WIDGET *w, CANVAS *canvas, Group g, const char *selected_font) {
  if (get_widget_data(w) == nullptr) return -1;
  char face[kFaceSize] = "";
  const char *text = face;
  if (g == kType) {
    text = static_cast<CATEGORY_TYPE_BTN *>(get_widget_data(w))->text;
  } else {
    button_get_face(w, face, int32(sizeof face));
  }
  const SD_RECT r = _client(w);
  const bool selected = _is_selected(w, g);
  // Order buttons form one joined bar and have a picture in both states, while the other groups
  // get a background only when selected. With three orders, index 0 takes the left end, 1 the
  // middle and 2 the right end; a single order takes the left end, since that test comes first.
  if (g == kOrder) {
    PAGE_CATEGORY *page = _page_of_button(w, g);
    const int32 index = _index_of_button(w, g);
    const char *end = index == 0 ? "order_left_btn" : index + 1 == page->filters.order_count ? "order_right_btn"
                                                                                              : "order_mid_btn";
    catalogue_paint_picture(canvas, _filter(end, selected ? "selected" : "normal"), &r, 7);
  } else if (selected) {
    catalogue_paint_picture(canvas, _filter("type_btn", "selected"), &r, 7);
  }
  return catalogue_paint_text(canvas, selected ? selected_font : "16_gray_center", text, &r);
}

// One group's container and its buttons, clamping the live count; false when memory ran out.
bool _add_group(PAGE_CATEGORY *page, WIDGET *window, Group g, int32 id, const SD_RECT &rect, int32 width, int32 gap,
                WIDGET_RENDER_HANDLER paint, EVENT_HANDLER click, EVENT_HANDLER destroy) {
  // The container belongs to the window, so buttons made before a failure are not undone here;
  // they go with the window, and their destroy handlers free their records.
  WIDGET *box = create_container(id, window, &rect, 0, 1);
  if (box == nullptr) return false;
  int32 *count = nullptr, max = 0;
  FILTER_ITEM *items = _items(&page->filters, g, &count, &max);
  // Writes through to page->filters, so the corrected count also holds for later readers such as
  // the order painter, which finds the right end from order_count.
  if (*count > max) *count = max;
  if (*count < 0) *count = 0;
  const int32 height = rect.bottom - rect.top;
  for (int32 i = 0; i < *count; ++i) {
    void *data = nullptr;
    if (g == kType) {
      CATEGORY_TYPE_BTN *b = nullptr;
      if (sd_calloc(sizeof *b, reinterpret_cast<void **>(&b)) != SUCCESS) return false;
      // The terminator is forced before strlen runs, so a text that fills its array cannot be read
      // beyond its end.
      items[i].text[FILTER_TEXT_SIZE - 1] = '\0';
      *b = CATEGORY_TYPE_BTN{i, nullptr, page};
      const size_t n = std::strlen(items[i].text);
      // The copy includes the terminator. If this allocation fails the button is still made, with
      // a NULL text in its record, which the release code checks for.
      if (sd_malloc(uint32(n + 1), reinterpret_cast<void **>(&b->text)) == SUCCESS) std::memcpy(b->text, items[i].text, n + 1);
      data = b;
    } else {
      CATEGORY_CHOICE_BTN *b = nullptr;
      if (sd_calloc(sizeof *b, reinterpret_cast<void **>(&b)) != SUCCESS) return false;
      *b = CATEGORY_CHOICE_BTN{i, page};
      data = b;
    }
    // Needed for the groups that skipped the type branch, because create_button receives this text
    // directly.
    items[i].text[FILTER_TEXT_SIZE - 1] = '\0';
    // Positions are relative to the container. With width 58 and gap 3, button 2 spans 122 to 180;
    // with width 68 and no gap it spans 136 to 204.
    const SD_RECT at{i * (width + gap), 0, i * (width + gap) + width, height};
    WIDGET *button = create_button(0, box, &at, 1, 0, items[i].text);
    // Until set_widget_data runs, no widget refers to the record, so it must be freed here. From
    // then on the destroy handler releases it, and freeing it in both places would be a double
    // free.
    if (button == nullptr) {
      if (g == kType && static_cast<CATEGORY_TYPE_BTN *>(data)->text != nullptr) {
        sd_free(static_cast<CATEGORY_TYPE_BTN *>(data)->text);
      }
      sd_free(data);
      return false;
    }
    set_widget_data(button, data);
    set_widget_render_handler(button, paint);
    connect_event(button, EVENT_CLICK, nullptr, click, 1);
    connect_event(button, EVENT_DESTROY, nullptr, destroy, 1);
  }
  return true;
}

// May be NULL, so callers test it before reading the page or window from it.
APP_MAIN_WND *_wnd() { return static_cast<APP_MAIN_WND *>(app_main_get_app_main_wnd(catalogue_shell_app_main())); }

}  // namespace

// The output is emptied first, so NULL filters give an empty string. A group without a selection
// leaves its place blank: type "A", no time and area "B" give "A//B". The result is cut to size
// and stays terminated.
void page_category_filter_summary(const MOVIE_FILTERS *f, char *out, int32 size) {
  if (out == nullptr || size <= 0) return;
  out[0] = '\0';
  if (f == nullptr) return;
  char type[FILTER_TEXT_SIZE + 1] = "", time[FILTER_TEXT_SIZE + 1] = "", area[FILTER_TEXT_SIZE + 1] = "";
  catalogue_copy_text_n(type, int32(sizeof type), _selected_text(f->type, f->type_count, FILTER_TYPE_MAX), FILTER_TEXT_SIZE);
  catalogue_copy_text_n(time, int32(sizeof time), _selected_text(f->time, f->time_count, FILTER_TIME_MAX), FILTER_TEXT_SIZE);
  catalogue_copy_text_n(area, int32(sizeof area), _selected_text(f->area, f->area_count, FILTER_AREA_MAX), FILTER_TEXT_SIZE);
  std::snprintf(out, size_t(size), "%s/%s/%s", type, time, area);
}

// Does nothing but still succeeds while the filter window is closed, because the child walk
// accepts a NULL parent.
int32 page_category_update_type_btns(PAGE_CATEGORY *page) {
  if (page == nullptr) return INVALID_ARGUMENT;
  _repaint_children(page->filter_window);
  return SUCCESS;
}

int32 page_category_paint(WIDGET *body, CANVAS *canvas, SD_RECT *) {
  const SD_RECT r = _client(body);
  fill_canvas(canvas, 0xFFF9F9F9u, &r);
  const struct {
    const SD_RECT &at;
    const char *chinese, *english;
  } captions[] = {{app_main_row(APP_MAIN_ROW_FILTER_CAPTION_FIRST), "影片分类", "Categories"}, {app_main_row(APP_MAIN_ROW_FILTER_CAPTION_SECOND), "时间/地区", "Time And Region"}};
  for (const auto &c : captions) {
    // Each caption row is split into an upper 22 units for the Chinese line and the next 14 for
    // the English one.
    const SD_RECT top{c.at.left, c.at.top, c.at.right, c.at.top + 22};
    const SD_RECT below{c.at.left, c.at.top + 22, c.at.right, c.at.top + 36};
    catalogue_paint_text(canvas, "18_black_left_bold", c.chinese, &top);
    catalogue_paint_text(canvas, "10_gray_left", c.english, &below);
  }
  SD_RECT at{};
  get_widget_rect(body, &at);
  // The arrow follows the body's actual position, not a stored flag: "up" when the top is at 102,
  // "down" when it is at 44, and no arrow anywhere else. The toggle uses the same two constants,
  // so the two must change together.
  const char *arrow = at.top == PAGE_CATEGORY_PANE_BOTTOM ? "up" : at.top == PAGE_CATEGORY_PANE_TOP ? "down" : nullptr;
  if (arrow != nullptr) catalogue_paint_picture(canvas, _filter("popup_btn_pane_bg", arrow), &app_main_row(APP_MAIN_ROW_FILTER_STRIP), 7);
  return SUCCESS;
}

int32 page_category_show_nav_btn_pane_click(WIDGET *w, int32, void *, int32 *) {
  APP_MAIN_WND *wnd = _wnd();
  void *data = get_widget_data(w);
  // The header carries the main window for its painter; the page is the window's.
  auto *page = static_cast<PAGE_CATEGORY *>(wnd != nullptr && data == wnd ? wnd->page : data);
  if (page == nullptr || page->body == nullptr) return -1;
  SD_RECT r{};
  get_widget_rect(page->body, &r);
  int32 top = r.top;
  if (r.top == PAGE_CATEGORY_PANE_BOTTOM) top = PAGE_CATEGORY_PANE_TOP;
  else if (r.top == PAGE_CATEGORY_PANE_TOP) top = PAGE_CATEGORY_PANE_BOTTOM;
  // Only the top edge moves, so the body grows or shrinks by 102 - 44 = 58 units while its bottom
  // stays put. Any other position is left as it is and just repainted.
  if (top != r.top) {
    r.top = top;
    set_widget_rect(page->body, &r);
    if (page->list != nullptr) {
      // The list is placed in body coordinates, hence its bottom is the body's new height. With a
      // body bottom of 600, moving the top from 102 to 44 takes that from 498 to 556.
      const SD_RECT list{app_main_row(APP_MAIN_ROW_FILTER_STRIP).left, app_main_row(APP_MAIN_ROW_FILTER_STRIP).bottom, app_main_row(APP_MAIN_ROW_FILTER_STRIP).right, r.bottom - r.top};
      set_widget_rect(page->list, &list);
    }
  }
  update_widget(page->body);
  if (page->header != nullptr) update_widget(page->header);
  return SUCCESS;
}

int32 page_category_text_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  auto *page = static_cast<PAGE_CATEGORY *>(get_widget_data(button));
  if (page == nullptr) return -1;
  // Room for three texts, two slashes and the terminator, with a few bytes to spare.
  char summary[3 * FILTER_TEXT_SIZE + 8];
  page_category_filter_summary(&page->filters, summary, int32(sizeof summary));
  SD_RECT r = _client(button);
  r.left += 5;
  return catalogue_paint_text(canvas, "16_gray_left", summary, &r);
}

int32 page_category_popup_filter_wnd_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  if (get_widget_data(button) == nullptr) return -1;
  SD_RECT r = _client(button);
  r.top += 3;
  r.bottom += 3;
  return catalogue_paint_picture(canvas, _filter("popup_btn", _pressed(button) ? "down" : "normal"), &r, 7);
}

int32 page_category_popup_philters_wnd_click(WIDGET *w, int32, void *, int32 *) {
  auto *page = static_cast<PAGE_CATEGORY *>(get_widget_data(w));
  if (page == nullptr) return -1;
  // One filter window at a time: a click while it is open succeeds without building another, which
  // would overwrite the pointer to the first.
  if (page->filter_window != nullptr) return SUCCESS;
  WIDGET *window = create_window(0, &app_main_row(APP_MAIN_ROW_FILTER_FILTER_WINDOW), 0, PAGE_CATEGORY_HINT_ATTRIBUTE);
  if (window == nullptr) return OUT_OF_MEMORY;
  set_window_render_handler(window, page_filter_wnd_paint);
  connect_event(window, EVENT_CLOSE, nullptr, page_category_filter_wnd_close, 1);
  // The painter and the close handler find the page through this pointer, so it is set before the
  // window is shown.
  set_widget_data(window, page);
  page->filter_window = window;
  const bool built =
      _add_group(page, window, kType, 0, app_main_row(APP_MAIN_ROW_FILTER_TYPE_GROUP), kChoiceWidth, 0, page_category_type_btns_paint,
                 page_category_type_btns_click, page_category_type_btns_destroy) &&
      _add_group(page, window, kOrder, 1, app_main_row(APP_MAIN_ROW_FILTER_ORDER_GROUP), kOrderWidth, 0, page_category_order_btns_paint,
                 page_category_order_btns_click, page_category_order_btns_destroy) &&
      _add_group(page, window, kTime, 2, app_main_row(APP_MAIN_ROW_FILTER_TIME_GROUP), kChoiceWidth, kChoiceGap, page_category_time_btns_paint,
                 page_category_time_btns_click, page_category_time_btns_destroy) &&
      _add_group(page, window, kArea, 3, app_main_row(APP_MAIN_ROW_FILTER_AREA_GROUP), kChoiceWidth, kChoiceGap, page_category_area_btns_paint,
                 page_category_area_btns_click, page_category_area_btns_destroy);
  // OK is added only when the four groups were completed. The window is shown in either case, with
  // whatever was built.
  if (built) {
    WIDGET *ok = create_button(0, window, &app_main_row(APP_MAIN_ROW_FILTER_OK), 1, 0, "");
    if (ok != nullptr) {
      set_widget_data(ok, page);
      set_widget_render_handler(ok, page_category_time_area_wnd_ok_btn_paint);
      connect_event(ok, EVENT_CLICK, nullptr, page_category_time_area_wnd_ok_btn_click, 1);
    }
  }
  std::memset(&page->filters_at_open, 0, sizeof page->filters_at_open);
  // Taken after the groups are built because _add_group may correct counts and terminate texts in
  // page->filters. An earlier snapshot would make those corrections look like a user's change when
  // OK compares the two.
  std::memcpy(&page->filters_at_open, &page->filters, sizeof page->filters);
  APP_MAIN_WND *wnd = _wnd();
  show_tooltip_window(window, wnd != nullptr ? wnd->window : nullptr);
  return SUCCESS;
}

// Draws from back to front: background, title bar with the live summary, then the three panes with
// their labels. The choice buttons are separate widgets with their own painters.
int32 page_filter_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  auto *page = static_cast<PAGE_CATEGORY *>(get_widget_data(window));
  if (page == nullptr) return -1;
  const SD_RECT r = _client(window);
  catalogue_paint_picture(canvas, _filter("bg"), &r, 7);
  SD_RECT bar{r.left, r.top, r.right, r.top + kTitleBar};
  catalogue_paint_picture(canvas, _filter("top_title_pane"), &bar, 7);
  char summary[3 * FILTER_TEXT_SIZE + 8];
  page_category_filter_summary(&page->filters, summary, int32(sizeof summary));
  bar.left += 5;
  catalogue_paint_text(canvas, "16_gray_left", summary, &bar);
  for (int32 i = 0; i < 3; ++i) {
    catalogue_paint_picture(canvas, _filter("sub_little_pane"), &app_main_row(APP_MAIN_ROW_FILTER_PANES + i), 7);
    // The label starts at a fixed left edge of 6 and takes its other edges from the pane, so it
    // follows the pane vertically.
    const SD_RECT label{6, app_main_row(APP_MAIN_ROW_FILTER_PANES + i).top, app_main_row(APP_MAIN_ROW_FILTER_PANES + i).right, app_main_row(APP_MAIN_ROW_FILTER_PANES + i).bottom};
    catalogue_paint_text(canvas, "16_gray_left", kPaneLabels[i], &label);
  }
  return SUCCESS;
}

// Detaches before destroying: the window loses its page and the page loses its window, so code
// that runs during destroy_window sees neither. Clearing filter_window is also what lets the next
// click open a new window.
int32 page_category_filter_wnd_close(WIDGET *w, int32, void *, int32 *) {
  auto *page = static_cast<PAGE_CATEGORY *>(get_widget_data(w));
  if (page == nullptr) return -1;
  set_widget_data(w, nullptr);
  std::memset(&page->filters_at_open, 0, sizeof page->filters_at_open);
  page->filter_window = nullptr;
  destroy_window(w);
  return SUCCESS;
}

// The four wrappers bind a group to the shared painter; type is the one that uses a 14 font for
// the selected text.
int32 page_category_type_btns_paint(WIDGET *b, CANVAS *c, SD_RECT *) { return _paint_choice(b, c, kType, "14_white_center"); }
int32 page_category_time_btns_paint(WIDGET *b, CANVAS *c, SD_RECT *) { return _paint_choice(b, c, kTime, "16_white_center"); }
int32 page_category_area_btns_paint(WIDGET *b, CANVAS *c, SD_RECT *) { return _paint_choice(b, c, kArea, "16_white_center"); }
int32 page_category_order_btns_paint(WIDGET *b, CANVAS *c, SD_RECT *) {
  return _paint_choice(b, c, kOrder, "16_white_center");
}
int32 page_category_type_btns_click(WIDGET *w, int32, void *, int32 *) { return _choose(w, kType); }
int32 page_category_time_btns_click(WIDGET *w, int32, void *, int32 *) { return _choose(w, kTime); }
int32 page_category_area_btns_click(WIDGET *w, int32, void *, int32 *) { return _choose(w, kArea); }
int32 page_category_order_btns_click(WIDGET *w, int32, void *, int32 *) { return _choose(w, kOrder); }
int32 page_category_type_btns_destroy(WIDGET *w, int32, void *, int32 *) { return _free_button(w, kType); }
int32 page_category_time_btns_destroy(WIDGET *w, int32, void *, int32 *) { return _free_button(w, kTime); }
int32 page_category_area_btns_destroy(WIDGET *w, int32, void *, int32 *) { return _free_button(w, kArea); }
int32 page_category_order_btns_destroy(WIDGET *w, int32, void *, int32 *) { return _free_button(w, kOrder); }

int32 page_category_time_area_wnd_ok_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  if (get_widget_data(button) == nullptr) return -1;
  SD_RECT r = _client(button);
  r.top += 2;
  r.bottom += 2;
  return catalogue_paint_picture(canvas, _filter("confirm_btn", _pressed(button) ? "down" : "normal"), &r, 7);
}

int32 page_category_time_area_wnd_ok_btn_click(WIDGET *w, int32, void *, int32 *) {
  auto *page = static_cast<PAGE_CATEGORY *>(get_widget_data(w));
  if (page == nullptr) return -1;
  int32 ret = SUCCESS;
  // Compares whole structures byte for byte. Choosing B and then going back to A restores the
  // flags, provided they were 0 or 1, so no request is made. This must come before close_window,
  // whose handler zeroes the snapshot.
  if (std::memcmp(&page->filters, &page->filters_at_open, sizeof page->filters) != 0) {
    MOVIE_FILTERS copy;
    std::memcpy(&copy, &page->filters, sizeof copy);
    // A changed filter starts again at page 1. The copy keeps the argument separate from the
    // page's own filters, and the result is kept so it can be returned after the window closes.
    ret = page_category_change_movie_list(page, &copy, 1);
  }
  // The summary button formats its text from the live filters when painted, so a repaint is all it
  // needs.
  if (page->body != nullptr) update_widget(get_sub_widget_by_id(page->body, PAGE_CATEGORY_SUMMARY_ID));
  // The window goes in its close handler.
  if (page->filter_window != nullptr) close_window(page->filter_window);
  return ret;
}

int32 page_category_no_spec_movie_text_paint(WIDGET *text, CANVAS *canvas, SD_RECT *) {
  // The data pointer serves only as a sign that the widget is still in use; the text itself is
  // fixed.
  if (get_widget_data(text) == nullptr) return -1;
  const SD_RECT r = _client(text);
  return catalogue_paint_text(canvas, "16_gray_center", kNoResult, &r);
}

int32 page_category_first_load_window_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  if (get_widget_data(window) == nullptr) return -1;
  catalogue_paint_widget_picture(window, canvas, _res("first_load", "bg"), 7);
  return catalogue_paint_picture(canvas, _res("first_load", "title"), &app_main_row(APP_MAIN_ROW_FILTER_HINT_TITLE), 7);
}

int32 page_category_first_load_btn_click(WIDGET *w, int32, void *, int32 *) {
  auto *page = static_cast<PAGE_CATEGORY *>(get_widget_data(w));
  if (page == nullptr) return -1;
  // The clicked widget is the hint window itself. Both links between it and the page are cut
  // before it is closed and destroyed, so neither side keeps a dangling pointer, and w must not be
  // used after the last call.
  set_widget_data(w, nullptr);
  page->hint_window = nullptr;
  close_window_ex(w, 0);
  destroy_window(w);
  return SUCCESS;
}

int32 page_category_movie_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) {
  auto *item = static_cast<CATEGORY_MOVIE_ITEM *>(get_widget_data(cell));
  if (item == nullptr) return -1;
  const SD_RECT r = _client(cell);
  // Layout rows are relative to the cell's corner, so each one is shifted by the client
  // rectangle's origin.
  auto at = [&r](const SD_RECT &k) { return SD_RECT{r.left + k.left, r.top + k.top, r.left + k.right, r.top + k.bottom}; };
  const SD_RECT frame = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_FRAME)), poster = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_POSTER));
  catalogue_paint_picture(canvas, get_resource3("common", "poster_bg", "120_168"), &frame, 7);
  catalogue_paint_widget_picture(cell, canvas, get_resource4(kGroup, "tree", "sub_item", _pressed(cell) ? "down_bg" : "bg"), 7);
  // Target size in device pixels: the frame's layout size times the display scale, cut to a whole
  // number. A frame 120 wide at scale 1.5 would give 180.
  const int32 pw = (app_main_row(APP_MAIN_ROW_FILTER_CELL_FRAME).right - app_main_row(APP_MAIN_ROW_FILTER_CELL_FRAME).left) * get_display_x_scale();
  const int32 ph = (app_main_row(APP_MAIN_ROW_FILTER_CELL_FRAME).bottom - app_main_row(APP_MAIN_ROW_FILTER_CELL_FRAME).top) * get_display_y_scale();
  if (item->poster != nullptr) {
    SD_SIZE size{};
    get_canvas_size(item->poster, &size);
    if (size.x != pw || size.y != ph) {
      // The stretched canvas replaces the item's own, so later paints find a matching size and
      // skip this step. If stretching fails the old poster is kept and drawn. The item owns its
      // canvas, so the old one is destroyed only once a replacement exists.
      if (CANVAS *stretched = stretch_canvas(item->poster, pw, ph)) {
        destroy_canvas(item->poster);
        item->poster = stretched;
      }
    }
    blend_canvas(canvas, item->poster, &poster, nullptr, 255, 7);
  } else {
    // Stands in while the item has no poster, including after the visibility handler has dropped
    // it.
    catalogue_paint_picture(canvas, get_resource2("common", "movie_prev_poster_120_168"), &poster, 7);
  }
  const SD_RECT watched = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_WATCHED)), paid = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_PAID)), title = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_TITLE)), intro = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_INTRO));
  const SD_RECT tip = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_PLAY_TIP)), stars = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_STARS)), score = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_SCORE)), info = at(app_main_row(APP_MAIN_ROW_FILTER_CELL_INFO));
  if (item->watched) catalogue_paint_picture(canvas, _res("movie_looked"), &watched, 7);
  if (item->pay_type != 0) catalogue_paint_picture(canvas, get_resource2("common", "movie_chargeable"), &paid, 7);
  catalogue_paint_text(canvas, "16_black_left", item->title, &title);
  catalogue_paint_text(canvas, "12_gray_left", item->single_intro, &intro);
  catalogue_paint_picture(canvas, _res("list_play_tip"), &tip, 7);
  // The stars get the whole part of the score, while the text beside them shows the full string:
  // "8.7" gives 8 to the stars. A NULL score counts as 0.
  _page_home_score_paint(canvas, &stars, item->score != nullptr ? float(std::atoi(item->score)) : 0.0f);
  catalogue_paint_text(canvas, "12_blue_left_bold", item->score, &score);
  // A nonzero movie_type selects the version text for the last line; zero selects the play time.
  return catalogue_paint_text(canvas, "12_gray_left", item->movie_type != 0 ? item->version_info : item->play_time,
                              &info);
}

// Only a click acts; every event goes on to the list too, so that drags scroll it.
int32 page_category_movie_item_click(WIDGET *w, int32 event_id, void *, int32 *) {
  const auto *item = static_cast<const CATEGORY_MOVIE_ITEM *>(get_widget_data(w));
  if (item == nullptr) return -1;
  if (event_id != EVENT_CLICK) return 1;
  // The id and title are copied into a local structure first, because the item does not outlive
  // the state change.
  PAGE_MOVIE_DETAIL_PARAM detail{};
  detail.movie_id = item->movie_id;
  if (item->title != nullptr) catalogue_copy_text(detail.title, int32(sizeof detail.title), item->title);
  detail.source = PAGE_CATEGORY_DETAIL_SOURCE;
  void *main = catalogue_shell_app_main();
  // The change takes this page down: nothing of it is touched afterwards.
  if (main != nullptr) app_main_change_state(main, APP_MAIN_SUB_STATE_DETAIL, &detail);
  return 1;
}

// Also frees an item whose cell could not be made (w NULL, the item as param).
int32 page_category_movie_item_destroy(WIDGET *w, int32, void *param, int32 *) {
  auto *item = static_cast<CATEGORY_MOVIE_ITEM *>(w != nullptr ? get_widget_data(w) : param);
  if (item == nullptr) return -1;
  // Cleared before the item is freed, so the cell's other handlers return -1 if they are called
  // later.
  if (w != nullptr) set_widget_data(w, nullptr);
  // These eight strings are owned by the item and may be NULL. A new owned string field must be
  // added here as well; the page pointer is borrowed and is not freed.
  for (char *text : {item->version_info, item->title, item->single_intro, item->short_intro, item->score,
                     item->director, item->artist, item->play_time}) {
    if (text != nullptr) sd_free(text);
  }
  if (item->poster != nullptr) destroy_canvas(item->poster);
  // The item is released with sd_free, which runs no destructors, so the path string needs its own
  // explicit call first.
  vstring_destruct(&item->poster_path);
  sd_free(item);
  return 1;
}

int32 page_category_movie_item_visible_area_change(WIDGET *w, int32, void *param, int32 *) {
  auto *item = static_cast<CATEGORY_MOVIE_ITEM *>(get_widget_data(w));
  if (item == nullptr) return -1;
  // A value of 0 releases the poster's memory but leaves the item and its texts in place. The
  // pointer must become NULL, since the painter and the destroy handler both test it.
  if (eui_param_int(param) == 0 && item->poster != nullptr) {
    destroy_canvas(item->poster);
    item->poster = nullptr;
  }
  return 1;
}
