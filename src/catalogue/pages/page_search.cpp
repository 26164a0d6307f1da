// The search page. A search changes the main window's page to the results, which destroys this
// page inside the call: the searching handlers copy what they need first and touch nothing after.
#include "catalogue/pages/page_search.h"

#include <cstring>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/shell/layout_tables.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/shell/text_copy.h"
#include "catalogue/data/vstring.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/widgets/edit.h"

namespace {

// The group all of this page's pictures are looked up in; page_search_deactivate releases it as a
// whole.
const char kGroup[] = "search_window";
const char kResourceFile[] = "search_window_res.xml";
const char kTitle[] = "搜索";
// Measures the hot keywords in _add_area_row and paints them in page_search_hotkey_item_paint;
// with two different fonts the buttons would no longer fit their text.
const char kKeywordFont[] = "14_black_left";
const int32 kPlainWidget = 256;
const SD_RECT kPageRect{0, 0, 320, 411};

// Hands out a reference into the table, so its address can go straight to create_widget and the
// painters. The row must be one of the PAGE_SEARCH_ROW_ table rows.
const SD_RECT &_row(int32 row) { return page_search_get_table()[row]; }

// Holds for the widgets that were given the page as data: the clear button, the edit, the search
// button and the keyword buttons. The frame, the hot area, its lines and their labels are not
// given it.
PAGE_SEARCH *_page_of(WIDGET *w) { return static_cast<PAGE_SEARCH *>(get_widget_data(w)); }

int32 _fill(WIDGET *w, CANVAS *canvas, uint32 colour) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  return fill_canvas(canvas, colour, &r);
}

// The picture over the whole widget; -1 and nothing drawn when it is missing.
int32 _picture(WIDGET *w, CANVAS *canvas, const char *a, const char *b) {
  return catalogue_paint_widget_picture(w, canvas, get_resource3(kGroup, a, b), 8) == SUCCESS ? SUCCESS : -1;
}

int32 _face(WIDGET *button, CANVAS *canvas, const char *font) {
  char face[PAGE_SEARCH_FIELD_SIZE + 1] = {};
  button_get_face(button, face, sizeof face);
  SD_RECT r{};
  get_widget_client_rect(button, &r);
  return catalogue_paint_text(canvas, font, face, &r);
}

APP_MAIN_WND *_main_wnd(void) { return static_cast<APP_MAIN_WND *>(app_main_get_app_main_wnd(catalogue_shell_app_main())); }

// Builds one row of the hot area: a line as wide as the area, the area's title as label, then one
// button per film until the next would not fit. A line that cannot be made loses only this row;
// the callback goes on with the next.
void _add_area_row(PAGE_SEARCH *page, const SEARCH_SEC_AREA *area, int32 row) {
  SD_RECT area_rect{};
  get_widget_client_rect(page->hot_area, &area_rect);
  const int32 width = area_rect.right - area_rect.left;
  const int32 height = _row(PAGE_SEARCH_ROW_AREA_LABEL).bottom - _row(PAGE_SEARCH_ROW_AREA_LABEL).top;
  // Rows stack at the label's height from PAGE_SEARCH_ROW_TOP: with a label 30 high, row 0 spans
  // 10 to 40 and row 2 spans 70 to 100.
  const SD_RECT rect{0, PAGE_SEARCH_ROW_TOP + row * height, width, PAGE_SEARCH_ROW_TOP + (row + 1) * height};
  WIDGET *line = create_widget(row, page->hot_area, &rect, 1, 0, kPlainWidget);
  if (line == nullptr) return;
  set_widget_render_handler(line, page_search_list_paint);
  WIDGET *label = create_button(row, line, &_row(PAGE_SEARCH_ROW_AREA_LABEL), 1, 0, vstring_cstr(&area->sec_title));
  if (label != nullptr) set_widget_render_handler(label, page_search_hotkey_type_paint);
  int32 right = _row(PAGE_SEARCH_ROW_AREA_LABEL).right;
  int32 id = 1;
  for (LIST_NODE *n = LIST_BEGIN(area->items); n != LIST_END(area->items); n = LIST_NEXT(n), ++id) {
    const auto *film = static_cast<const SEARCH_MOVIE_ITEM *>(LIST_VALUE(n));
    const char *title = vstring_cstr(&film->title);
    // The gap comes before each button, the first included. With the label ending at 80 and a
    // title 60 wide the button spans 100 to 160, and the next one starts at 180.
    const int32 left = right + PAGE_SEARCH_KEYWORD_GAP;
    const int32 end = left + catalogue_text_width(kKeywordFont, title);
    if (end > width) break;  // the rest of the area is left out, shorter titles too
    const SD_RECT at{left, 0, end, height};
    WIDGET *keyword = create_button(id, line, &at, 1, 0, title);
    if (keyword == nullptr) break;
    set_widget_data(keyword, page);
    set_widget_render_handler(keyword, page_search_hotkey_item_paint);
    // Click and drag share one handler, so a drag on a keyword starts a search too.
    connect_event(keyword, EVENT_CLICK, nullptr, page_serch_hot_key_onclick, 1);
    connect_event(keyword, EVENT_DRAG, nullptr, page_serch_hot_key_onclick, 1);
    right = end;
  }
}

}  // namespace

// The zeroed page lets page_search_deactivate run even when page_search_activate never did or
// stopped half way: a NULL page widget is skipped there.
int32 page_search_create(PAGE_SEARCH **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  return sd_calloc(sizeof(PAGE_SEARCH), reinterpret_cast<void **>(out));
}

// Builds from the outside in: page widget, field parts, hot area, then the request that fills the
// area. The frame, the edit and the two buttons may fail and the page comes up without them. A
// return with OUT_OF_MEMORY undoes nothing; what was made stays in the page for
// page_search_deactivate.
int32 page_search_activate(PAGE_SEARCH *page, PAGE_SEARCH_PARAM *param) {
  if (page == nullptr || param == nullptr || param->parent == nullptr) return INVALID_ARGUMENT;
  catalogue_load_resource_file(kResourceFile);
  page->parent = param->parent;
  page->page_widget = create_widget(PAGE_SEARCH_PAGE_ID, page->parent, &kPageRect, 1, 0, kPlainWidget);
  if (page->page_widget == nullptr) return OUT_OF_MEMORY;
  set_widget_render_handler(page->page_widget, page_search_paint);
  WIDGET *frame = create_widget(PAGE_SEARCH_FRAME_ID, page->page_widget, &_row(PAGE_SEARCH_ROW_FIELD_FRAME), 1, 0,
                                kPlainWidget);
  if (frame != nullptr) set_widget_render_handler(frame, page_search_head_btn_paint);
  page->search_clean_btn = create_button(PAGE_SEARCH_CLEAN_ID, page->page_widget, &_row(PAGE_SEARCH_ROW_CLEAN), 0, 0, "");
  if (page->search_clean_btn != nullptr) {
    set_widget_data(page->search_clean_btn, page);
    set_widget_render_handler(page->search_clean_btn, page_search_cancel_btn_paint);
    connect_event(page->search_clean_btn, EVENT_CLICK, nullptr, page_search_cancel_btn_click, 1);
  }
  page->search_edit = create_edit(PAGE_SEARCH_EDIT_ID, page->page_widget, &_row(PAGE_SEARCH_ROW_EDIT), 1, 0, "");
  if (page->search_edit != nullptr) {
    set_widget_render_handler(page->search_edit, page_search_rect_bg_paint);
    set_widget_data(page->search_edit, page);
    // The terminator goes in first because the next line reads the buffer as a string. This writes
    // to the caller's param.
    param->keyword[sizeof param->keyword - 1] = '\0';
    if (param->keyword[0] != '\0') edit_set_content(page->search_edit, param->keyword);
    edit_set_return_handler(page->search_edit, page_search_with_hot_key);
    edit_set_begin_handler(page->search_edit, page_search_clean_up);
    edit_set_keyborad_return_type(page->search_edit, PAGE_SEARCH_RETURN_KEY);
  }
  page->search_btn = create_button(PAGE_SEARCH_BUTTON_ID, page->page_widget, &_row(PAGE_SEARCH_ROW_BUTTON), 1, 0, kTitle);
  if (page->search_btn != nullptr) {
    set_widget_data(page->search_btn, page);
    set_widget_render_handler(page->search_btn, page_search_btn_bg_paint);
    connect_event(page->search_btn, EVENT_CLICK, nullptr, page_search_btn_click, 1);
  }
  page->hot_area = create_widget(PAGE_SEARCH_HOT_AREA_ID, page->page_widget, &_row(PAGE_SEARCH_ROW_HOT_AREA), 1, 0,
                                 kPlainWidget);
  // The callback builds its rows in this widget, so without it the request is not sent.
  if (page->hot_area == nullptr) return OUT_OF_MEMORY;
  set_widget_render_handler(page->hot_area, page_search_body_paint);
  MOVIE_DATA_REQUEST request{};
  vstring_construct(&request.keyword);
  request.use_cache = 0;
  // The answer may come after the page is gone. The page widget's internal id lets
  // page_search_get_hotkeys_callback find that out before it touches the context pointer.
  request.caller_id = uint32(get_widget_internal_id(page->page_widget));
  request.caller_context = page;
  movie_data_get_search_page_info(&request, page_search_get_hotkeys_callback);
  vstring_destruct(&request.keyword);
  return SUCCESS;
}

// The field text has to be read before the page widget is destroyed, since the edit is a child of
// that widget.
int32 page_search_deactivate(PAGE_SEARCH *page, PAGE_SEARCH_PARAM *out) {
  if (out != nullptr) {
    out->keyword[0] = '\0';
    char *buffer = out->keyword;
    if (page != nullptr) page_search_get_search_key(page, &buffer, int32(sizeof out->keyword));
  }
  if (page == nullptr) return SUCCESS;
  if (page->page_widget != nullptr && is_widget_valid(page->page_widget)) destroy_widget(page->page_widget);
  // With the pointers cleared a second call destroys nothing, and the two getters answer NULL
  // instead of a dead widget.
  page->page_widget = page->hot_area = page->search_edit = page->search_clean_btn = page->search_btn = nullptr;
  catalogue_release_resource_group(kGroup);
  return SUCCESS;
}

// Frees the struct alone. page_search_deactivate comes first, because the buttons and the edit
// hold the page as their data.
int32 page_search_destroy(PAGE_SEARCH *page) { return page != nullptr ? sd_free(page) : SUCCESS; }

WIDGET *page_search_get_search_edit(PAGE_SEARCH *page) { return page != nullptr ? page->search_edit : nullptr; }
WIDGET *page_search_get_search_clean_btn(PAGE_SEARCH *page) {
  return page != nullptr ? page->search_clean_btn : nullptr;
}

// The last byte is kept back from the edit: a buffer of 256 bytes asks for 255. Without an edit
// the answer is an empty text and still SUCCESS, so callers test the text and not only the return
// value.
int32 page_search_get_search_key(PAGE_SEARCH *page, char **buffer, int32 size) {
  if (page == nullptr || buffer == nullptr || *buffer == nullptr || size <= 0) return 1;
  (*buffer)[0] = '\0';
  if (page->search_edit == nullptr) return SUCCESS;
  return edit_get_content(page->search_edit, *buffer, size - 1);
}

// Paints back to front: the fill covers the whole page, so it comes first, and the title goes on
// after its bar. The dirty rectangle is ignored and everything is drawn again.
int32 page_search_paint(WIDGET *page, CANVAS *canvas, SD_RECT *) {
  _fill(page, canvas, 0xFFF9F9F9u);
  catalogue_paint_picture(canvas, get_resource3(kGroup, "head", "search_title_bg"), &_row(PAGE_SEARCH_ROW_TITLE_BAR), 8);
  catalogue_paint_picture(canvas, get_resource3(kGroup, "head", "logo"), &_row(PAGE_SEARCH_ROW_LOGO), 8);
  catalogue_paint_text(canvas, "20_white_center_bold", kTitle, &_row(PAGE_SEARCH_ROW_TITLE_BAR));
  catalogue_paint_picture(canvas, get_resource3(kGroup, "head", "search_bg"), &_row(PAGE_SEARCH_ROW_BAND), 8);
  catalogue_paint_picture(canvas, get_resource3(kGroup, "context", "hot_key_logo"), &_row(PAGE_SEARCH_ROW_HOT_CAPTION),
                          8);
  return SUCCESS;
}

int32 page_search_head_btn_paint(WIDGET *frame, CANVAS *canvas, SD_RECT *) {
  return _picture(frame, canvas, "context", "search_rect_bg");
}
int32 page_search_rect_bg_paint(WIDGET *edit, CANVAS *canvas, SD_RECT *) {
  return _picture(edit, canvas, "context", "search_center_bg");
}
int32 page_search_btn_bg_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  const bool down = (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0;
  return _picture(button, canvas, "context", down ? "search_btn_on" : "search_btn");
}
int32 page_search_cancel_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  return _picture(button, canvas, "context", "search_cancel_btn");
}
// The hot area, its lines, labels and keywords fill with the page's own background colour; a
// change of that colour has to be made in all of them and in page_search_paint.
int32 page_search_body_paint(WIDGET *area, CANVAS *canvas, SD_RECT *) { return _fill(area, canvas, 0xFFF9F9F9u); }
int32 page_search_list_paint(WIDGET *row, CANVAS *canvas, SD_RECT *) { return _fill(row, canvas, 0xFFF9F9F9u); }
int32 page_search_hotkey_type_paint(WIDGET *label, CANVAS *canvas, SD_RECT *) {
  _fill(label, canvas, 0xFFF9F9F9u);
  return _face(label, canvas, "16_black_left_bold");
}
int32 page_search_hotkey_item_paint(WIDGET *keyword, CANVAS *canvas, SD_RECT *) {
  _fill(keyword, canvas, 0xFFF9F9F9u);
  return _face(keyword, canvas, kKeywordFont);
}

// Empties the field and hides the button itself. No search is started.
int32 page_search_cancel_btn_click(WIDGET *button, int32, void *, int32 *) {
  PAGE_SEARCH *page = _page_of(button);
  if (page == nullptr) return SUCCESS;
  edit_set_content(page->search_edit, "");
  set_widget_visible(page->search_clean_btn, 0);
  return SUCCESS;
}

int32 page_search_btn_click(WIDGET *button, int32, void *, int32 *) {
  PAGE_SEARCH *page = _page_of(button);
  return page != nullptr ? page_search_with_hot_key(page->search_edit) : SUCCESS;
}

// Puts the keyword into the field and lets page_search_with_hot_key read it back, so typed and
// tapped searches take one path. The field is set before the network check there, so without a
// network the keyword stays in it.
int32 page_serch_hot_key_onclick(WIDGET *keyword, int32, void *, int32 *) {
  PAGE_SEARCH *page = _page_of(keyword);
  if (page == nullptr || page->search_edit == nullptr) return SUCCESS;
  char face[PAGE_SEARCH_FIELD_SIZE + 1] = {};
  button_get_face(keyword, face, sizeof face);
  edit_set_content(page->search_edit, face);
  edit_set_auto_show_keyborad(page->search_edit, 0);
  return page_search_with_hot_key(page->search_edit);
}

// The search button, the keywords and the keyboard's search key all end here. The network check
// comes before the edit is looked at, so without a network even a NULL edit gives -1.
int32 page_search_with_hot_key(WIDGET *edit) {
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_get_current_network_status) == 0) return -1;
  PAGE_SEARCH *page = edit != nullptr ? _page_of(edit) : nullptr;
  if (page == nullptr) return SUCCESS;
  char text[PAGE_SEARCH_FIELD_SIZE + 1] = {};
  char *buffer = text;
  page_search_get_search_key(page, &buffer, int32(sizeof text));
  // Only an empty field stops the search. Blanks are not trimmed, so a single space is sent as a
  // keyword.
  if (text[0] == '\0') return SUCCESS;
  edit_set_auto_show_keyborad(edit, 0);
  APP_MAIN_WND *wnd = _main_wnd();
  APP_MAIN_PAGE_CHANGE *change = nullptr;
  // The window is tested first, so nothing is allocated without one and this return has nothing to
  // free.
  if (wnd == nullptr || sd_calloc(sizeof(APP_MAIN_PAGE_CHANGE), reinterpret_cast<void **>(&change)) != SUCCESS) {
    return SUCCESS;
  }
  // The other pages' states go along unchanged: the window keeps the change's states.
  change->state = wnd->state;
  change->page_type = APP_MAIN_PAGE_SEARCH_RESULT;
  change->page_index = 6;
  change->tab_index = 6;
  PAGE_SEARCH_RESULT_PARAM &result = change->state.search_result;
  result.parent = wnd->body;
  // The keyword comes from the local copy, not from the edit, which goes away with the page during
  // the change.
  catalogue_copy_text_n(result.keyword, int32(sizeof result.keyword), text, int32(std::strlen(text)));
  // Replaces the mode copied in with the window's state, so a new search does not open in the mode
  // the last result page was left in.
  result.view_mode = 1;
  // This page is gone once the change went through.
  app_main_wnd_page_change(wnd, change);
  sd_free(change);
  return SUCCESS;
}

int32 page_search_clean_up(WIDGET *edit) {
  PAGE_SEARCH *page = edit != nullptr ? _page_of(edit) : nullptr;
  if (page == nullptr) return SUCCESS;
  char text[PAGE_SEARCH_FIELD_SIZE + 1] = {};
  // One byte less than the zeroed buffer holds, so the text stays terminated at full length.
  edit_get_content(edit, text, PAGE_SEARCH_FIELD_SIZE);
  set_widget_visible(page->search_clean_btn, text[0] != '\0' ? 1 : 0);
  return SUCCESS;
}

// Fills the hot area with the server's areas. The id is checked before the context is used,
// because the page may be freed by then; a dead page gives -1, while a failed or empty answer
// gives SUCCESS and leaves the area without rows.
int32 page_search_get_hotkeys_callback(MOVIE_DATA_RESULT *result) {
  if (result == nullptr || !is_widget_internal_id_valid(int32(result->caller_id))) return -1;
  auto *page = static_cast<PAGE_SEARCH *>(result->caller_context);
  const auto *doc = static_cast<const SEARCH_PAGE_INFO *>(result->document);
  if (result->status != MOVIE_DATA_STATUS_OK || page == nullptr || doc == nullptr || page->hot_area == nullptr) {
    return SUCCESS;
  }
  for (LIST_NODE *f = LIST_BEGIN(doc->filters); f != LIST_END(doc->filters); f = LIST_NEXT(f)) {
    const auto *filter = static_cast<const SEARCH_FILTER *>(LIST_VALUE(f));
    int32 row = 0;  // every filter's areas start at the first row
    for (LIST_NODE *a = LIST_BEGIN(filter->sec_areas); a != LIST_END(filter->sec_areas); a = LIST_NEXT(a), ++row) {
      _add_area_row(page, static_cast<const SEARCH_SEC_AREA *>(LIST_VALUE(a)), row);
    }
  }
  // One repaint after all rows are in, rather than one for each.
  update_widget(page->hot_area);
  return SUCCESS;
}
