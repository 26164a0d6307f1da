// The history page. Records are read through the shell's history rows; the replay switches the
// scheduler to the player, which takes the main window (and this page) down inside the tap's
// handler, so the handler copies what it needs first and touches nothing afterwards.
#include "catalogue/pages/page_history.h"

#include <cstdio>
#include <cstring>

#include "catalogue/shell/app_main_pages.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/layout_tables.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

namespace {

// Both the picture lookups and the release in page_history_deactivate use this name, so the two
// have to stay the same.
const char kGroup[] = "history";
const char kResourceFile[] = "history_res.xml";
const char kCountFormat[] = "共 %d 条播放记录";
const char kFinished[] = "已播完";
const char kWatchedTo[] = "观看至";
const char kHours[] = "小时";
const char kMinutes[] = "分";
const char kUnderAMinute[] = "观看少于1分钟";
const char kConfirmText[] = "当前操作会删除所有观影记录，您确定要删除么？";
const char kOk[] = "确定";
const char kCancel[] = "取消";
const int32 kPlainWidget = 256;
const int32 kMainModule = 2;
const int32 kOnlineFilm = 1;
// Compared with a record's state in two places, the progress text and the player parameter, which
// therefore agree on what counts as finished.
const int32 kFinishedState = 2;

// Indexes the layout table directly with no range check, so row must be one of the
// PAGE_HISTORY_ROW_ values. The reference points into the table itself, not to a copy.
const SD_RECT &_row(int32 row) { return page_history_get_table()[row]; }

// The recent records into the array (room for PAGE_HISTORY_MAX_RECORDS); false without a
// history object or when the read fails.
bool _read_recent(HISTORY_VOD_RECORD *array, int32 *count) {
  *count = 0;
  // The count is already 0 at this point, so a caller that gets false never sees a stale number.
  void *history = catalogue_shell_history();
  if (history == nullptr) return false;
  const int32 ret = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::history_get_recent_vod_records, history, array,
                                         int32(PAGE_HISTORY_MAX_RECORDS), count);
  if (ret != SUCCESS) return false;
  // The count comes from outside, and page_history_activate uses it as the bound of a loop over
  // the array. Clamping it to 0..PAGE_HISTORY_MAX_RECORDS keeps that loop inside the allocation.
  if (*count < 0) *count = 0;
  if (*count > PAGE_HISTORY_MAX_RECORDS) *count = PAGE_HISTORY_MAX_RECORDS;
  return true;
}

// The number of recent records, or -1 when they cannot be read.
int32 _recent_count(void) {
  // The read needs somewhere to put the records even when just their number is wanted, so a
  // full-size scratch array is allocated and freed again within the call.
  HISTORY_VOD_RECORD *temp = nullptr;
  if (sd_calloc(sizeof(HISTORY_VOD_RECORD) * PAGE_HISTORY_MAX_RECORDS, reinterpret_cast<void **>(&temp)) != SUCCESS) {
    return -1;
  }
  int32 count = 0;
  const bool read = _read_recent(temp, &count);
  sd_free(temp);
  // Keeps "no records" (0) apart from "could not read" (-1): page_history_paint draws a count line
  // for the first and none for the second.
  return read ? count : -1;
}

void _picture(CANVAS *canvas, const char *a, const char *b, const SD_RECT &rect) {
  catalogue_paint_picture(canvas, get_resource3(kGroup, a, b), &rect, 8);
}

// What the confirmation window keeps: the page widget it was opened over, checked by id before use.
struct ConfirmOwner {
  // May point to a widget that is already gone. The OK handler dereferences it only after owner_id
  // has passed is_widget_internal_id_valid.
  WIDGET *owner;
  int32 owner_id;
};

// Runs on the window's EVENT_DESTROY and frees the ConfirmOwner that page_history_confirm_wnd
// attached, so OK and Cancel need no freeing of their own. The widget data is cleared first, so a
// later lookup finds NULL and not freed memory.
int32 _confirm_destroyed(WIDGET *window, int32, void *, int32 *) {
  auto *owner = static_cast<ConfirmOwner *>(get_widget_data(window));
  set_widget_data(window, nullptr);
  if (owner != nullptr) sd_free(owner);
  return 1;
}

// The click is connected with the window as receiver, unlike the page's own buttons, which pass
// NULL there. The OK and Cancel handlers therefore get the window as their first argument and can
// read its ConfirmOwner.
WIDGET *_confirm_button(WIDGET *window, int32 id, int32 row, const char *face, EVENT_HANDLER click) {
  WIDGET *b = create_button(id, window, &_row(row), 1, 0, face);
  if (b == nullptr) return nullptr;
  set_widget_render_handler(b, page_history_confirm_wnd_button_paint);
  connect_event(b, EVENT_CLICK, window, click, 1);
  return b;
}

// Destroying the window sets off _confirm_destroyed, so whatever is needed from the ConfirmOwner
// must be copied before this call.
void _close(WIDGET *window) {
  close_window(window);
  destroy_window(window);
}

}  // namespace

// The zeroed block matters: page_history_deactivate tests the pointers for NULL, and this lets it
// run after an activation that stopped early.
int32 page_history_create(PAGE_HISTORY **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  return sd_calloc(sizeof(PAGE_HISTORY), reinterpret_cast<void **>(out));
}

// Builds from the outside in: page widget, clear button, records, then the list with one cell per
// record. A return of 1 leaves what was built so far on screen, and page_history_deactivate is
// still needed to release it.
int32 page_history_activate(PAGE_HISTORY *page, WIDGET **parent) {
  if (page == nullptr || parent == nullptr || *parent == nullptr) return INVALID_ARGUMENT;
  // The paint handlers look their pictures up by group and name, so the resource file is loaded
  // before the first widget exists.
  catalogue_load_resource_file(kResourceFile);
  page->parent = *parent;
  page->page_widget = create_widget(PAGE_HISTORY_PAGE_ID, page->parent, &_row(PAGE_HISTORY_ROW_PAGE), 1, 0, kPlainWidget);
  if (page->page_widget == nullptr) return OUT_OF_MEMORY;
  // The OK handler of the confirmation gets from the page widget back to the PAGE_HISTORY through
  // this pointer.
  set_widget_data(page->page_widget, page);
  set_widget_render_handler(page->page_widget, page_history_paint);
  WIDGET *clear = create_button(PAGE_HISTORY_CLEAR_ID, page->page_widget, &_row(PAGE_HISTORY_ROW_CLEAR), 1, 0, nullptr);
  if (clear != nullptr) {
    // The button carries the page widget, not the PAGE_HISTORY, because its click handler passes
    // it on as the owner of the confirmation window.
    set_widget_data(clear, page->page_widget);
    set_widget_render_handler(clear, page_history_clean_btn_paint);
    connect_event(clear, EVENT_CLICK, nullptr, page_history_clear_btn_click, 1);
  }
  // The read runs only when the allocation succeeded. Both failures share one exit, which leaves
  // records NULL and record_count 0.
  if (sd_calloc(sizeof(HISTORY_VOD_RECORD) * PAGE_HISTORY_MAX_RECORDS, reinterpret_cast<void **>(&page->records)) !=
          SUCCESS ||
      !_read_recent(page->records, &page->record_count)) {
    if (page->records != nullptr) sd_free(page->records);
    page->records = nullptr;
    page->record_count = 0;
    return 1;
  }
  page->record_list = create_listviewex(PAGE_HISTORY_LIST_ID, page->page_widget, &_row(PAGE_HISTORY_ROW_LIST), 1, 0, 0, 1);
  // The records stay allocated here; page_history_deactivate frees them.
  if (page->record_list == nullptr) return 1;
  connect_event(page->record_list, EVENT_LIST_SCROLL_END, nullptr, page_history_records_list_stop_scroll, 1);
  listviewex_set_main_attr(page->record_list, -1, 0);
  listviewex_set_top_margin(page->record_list, 0);
  listviewex_set_bottom_margin(page->record_list, 0);
  listviewex_set_left_margin(page->record_list, 0);
  listviewex_set_right_margin(page->record_list, 0);
  listviewex_set_show_style(page->record_list, LISTVIEWEX_STYLE_DEFAULT);
  // Cell ids start at 1 while the array starts at 0. Cell 3 shows records[2] and is offset by (3 -
  // 1) * 60 = 120.
  for (int32 i = 1; i <= page->record_count; ++i) {
    SD_RECT rect = _row(PAGE_HISTORY_ROW_CELL);
    offset_rect(&rect, 0, (i - 1) * PAGE_HISTORY_CELL_HEIGHT);
    WIDGET *cell = create_widget(i, page->record_list, &rect, 1, 0, kPlainWidget);
    if (cell == nullptr) break;
    // The cell points into page->records and owns nothing, so the array must outlive the cells.
    set_widget_data(cell, &page->records[i - 1]);
    set_widget_render_handler(cell, page_history_item_paint);
    connect_event(cell, EVENT_CLICK, nullptr, page_history_item_click, 1);
    CROSSLINK_NODE *row = listviewex_add_row(page->record_list, LISTVIEWEX_ADD_BOTTOM);
    if (row == nullptr ||
        listviewex_add_row_cell(page->record_list, row, cell, 0, page_history_listview_item_rect_calc) != SUCCESS) {
      return 1;
    }
  }
  return SUCCESS;
}

// The page widget goes first, since its cells point into records, and the array is freed after it.
// The validity check covers a widget that was already destroyed from outside. The pointers are
// cleared on the way, so a second call finds nothing left to free.
int32 page_history_deactivate(PAGE_HISTORY *page) {
  if (page == nullptr) return INVALID_ARGUMENT;
  if (page->page_widget != nullptr && is_widget_valid(page->page_widget)) destroy_widget(page->page_widget);
  page->page_widget = nullptr;
  page->record_list = nullptr;
  if (page->records != nullptr) sd_free(page->records);
  page->records = nullptr;
  page->record_count = 0;
  catalogue_release_resource_group(kGroup);
  return SUCCESS;
}

// Frees the struct alone. Call page_history_deactivate first, because the records array is
// reachable only through it.
int32 page_history_destroy(PAGE_HISTORY *page) { return page != nullptr ? sd_free(page) : SUCCESS; }

int32 page_history_count_text(int32 count, char *buffer, int32 size) {
  if (buffer == nullptr || size <= 0) return INVALID_ARGUMENT;
  // A text that does not fit is cut at size - 1 bytes and still terminated, and the call reports
  // SUCCESS all the same.
  std::snprintf(buffer, size_t(size), kCountFormat, count);
  return SUCCESS;
}

int32 page_history_progress_text(const HISTORY_VOD_RECORD *record, char *buffer, int32 size) {
  if (record == nullptr || buffer == nullptr || size <= 0) return INVALID_ARGUMENT;
  const int32 s = record->position_s;
  // The finished state is tested before the position, so a finished record shows the finished text
  // wherever its position stands.
  if (record->state == kFinishedState) {
    std::snprintf(buffer, size_t(size), "%s", kFinished);
  } else if (s >= 3600) {
    // For 3725 seconds this gives 3725 / 3600 = 1 hour and 3725 % 3600 / 60 = 125 / 60 = 2
    // minutes; the leftover 5 seconds are dropped. Exactly 3600 gives 1 hour 0 minutes.
    std::snprintf(buffer, size_t(size), "%s%d%s%d%s", kWatchedTo, s / 3600, kHours, s % 3600 / 60, kMinutes);
  } else if (s >= 60) {
    std::snprintf(buffer, size_t(size), "%s%d%s", kWatchedTo, s / 60, kMinutes);
  } else {
    std::snprintf(buffer, size_t(size), "%s", kUnderAMinute);
  }
  return SUCCESS;
}

int32 page_history_player_param(const HISTORY_VOD_RECORD *record, PLAYER_PARAM *out) {
  if (record == nullptr || out == nullptr) return INVALID_ARGUMENT;
  // Zeroes the whole parameter, so the film fields not set below reach the player as 0.
  std::memset(out, 0, sizeof *out);
  out->source = kOnlineFilm;
  out->flag = 0;
  out->data.film.movie_id = record->movie_id;
  const bool finished = record->state == kFinishedState;
  // A finished record at episode_index 4, part_index 2 becomes episode 5, part 0; an unfinished
  // one keeps 4 and 2. The part has to restart along with the episode.
  out->data.film.episode_index = finished ? record->episode_index + 1 : record->episode_index;
  out->data.film.part_index = finished ? 0 : record->part_index;
  return SUCCESS;
}

int32 page_history_paint(WIDGET *page, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(page, &r);
  fill_canvas(canvas, 0xFFF9F9F9u, &r);
  _picture(canvas, "head", "history_title_bg", _row(PAGE_HISTORY_ROW_TITLE_BAR));
  _picture(canvas, "head", "logo", _row(PAGE_HISTORY_ROW_LOGO));
  _picture(canvas, "context", "logo_content", _row(PAGE_HISTORY_ROW_LOGO_TEXT));
  _picture(canvas, "context", "info_bg", _row(PAGE_HISTORY_ROW_INFO_BAR));
  // The count is read afresh on each paint and not taken from page->record_count, so the line
  // follows the stored history. When the read fails, the pictures above are already drawn and only
  // the text is left out.
  const int32 count = _recent_count();
  if (count < 0) return 1;
  char text[PAGE_HISTORY_TEXT_SIZE];
  page_history_count_text(count, text, sizeof text);
  const SD_RECT &bar = _row(PAGE_HISTORY_ROW_INFO_BAR);
  // The text is centred in the left half of the bar: a bar from 0 to 320 gives the range 0 to 160.
  const SD_RECT left{bar.left, bar.top, bar.left + (bar.right - bar.left) / 2, bar.bottom};
  catalogue_paint_text(canvas, "16_gray_center", text, &left);
  return SUCCESS;
}

int32 page_history_clean_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  const bool down = (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0;
  UI_RESOURCE *picture = get_resource3(kGroup, "head", down ? "history_clean_btn_on" : "history_clean_btn");
  return catalogue_paint_widget_picture(button, canvas, picture, 8) == SUCCESS ? SUCCESS : -1;
}

int32 page_history_clear_btn_click(WIDGET *button, int32, void *, int32 *) {
  if (get_parent_widget(button) == nullptr) return 1;
  auto *owner = static_cast<WIDGET *>(get_widget_data(button));
  if (owner == nullptr) return SUCCESS;
  // Reads the count again at the moment of the tap. Neither 0 nor -1 opens the window, so nothing
  // is asked when there is nothing to delete.
  if (_recent_count() > 0) page_history_confirm_wnd(owner);
  return SUCCESS;
}

int32 page_history_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(cell, &r);
  fill_canvas(canvas, 0xFFFFFFFFu, &r);
  // The highlight follows the focus, not the pressed attribute that the clear button uses.
  if (is_widget_focus(cell)) catalogue_paint_picture(canvas, get_resource3(kGroup, "record", "item_bg"), &r, 8);
  const auto *record = static_cast<const HISTORY_VOD_RECORD *>(get_widget_data(cell));
  if (record == nullptr) return SUCCESS;
  _picture(canvas, "record", "cutline", _row(PAGE_HISTORY_ROW_CUTLINE));
  char title[HISTORY_TITLE_SIZE];
  // Copies the full array and ends it by hand, so a title that fills all HISTORY_TITLE_SIZE bytes
  // is still a terminated string when drawn. Its last byte is given up for that.
  std::memcpy(title, record->title, sizeof title);
  title[sizeof title - 1] = '\0';
  catalogue_paint_text(canvas, "18_black_left", title, &_row(PAGE_HISTORY_ROW_CELL_TITLE));
  char progress[PAGE_HISTORY_TEXT_SIZE];
  page_history_progress_text(record, progress, sizeof progress);
  catalogue_paint_text(canvas, "14_gray_left", progress, &_row(PAGE_HISTORY_ROW_CELL_PROGRESS));
  _picture(canvas, "record", "play", _row(PAGE_HISTORY_ROW_CELL_PLAY));
  return SUCCESS;
}

int32 page_history_item_click(WIDGET *cell, int32, void *, int32 *) {
  const auto *record = static_cast<const HISTORY_VOD_RECORD *>(get_widget_data(cell));
  if (record == nullptr) return SUCCESS;
  PLAYER_PARAM param{};
  // The record belongs to the page that the switch destroys, so its values go into a parameter on
  // this function's stack, which lasts until the switch has returned.
  page_history_player_param(record, &param);
  void *scheduler = nullptr;
  const int32 ret = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_module_scheduler, &scheduler);
  // Without a scheduler there is no switch, and the page stays as it is.
  if (ret != SUCCESS) return ret;
  // The switch takes this page down: nothing of it is touched afterwards.
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, scheduler,
                              int32(APP_MODULE_PLAYER), kMainModule, static_cast<const void *>(nullptr),
                              static_cast<void *>(&param), 0, kMainModule);
}

void page_history_listview_item_rect_calc(WIDGET *widget, SD_RECT *rect, int32) {
  get_widget_client_rect(widget, rect);
}

int32 page_history_records_list_stop_scroll(WIDGET *, int32, void *, int32 *) { return SUCCESS; }

WIDGET *page_history_confirm_wnd(WIDGET *owner) {
  ConfirmOwner *keep = nullptr;
  // A NULL owner is turned away before the allocation, so that path has nothing to free.
  if (owner == nullptr || sd_calloc(sizeof(ConfirmOwner), reinterpret_cast<void **>(&keep)) != SUCCESS) return nullptr;
  *keep = ConfirmOwner{owner, get_widget_internal_id(owner)};
  WIDGET *window = create_window(0, &_row(PAGE_HISTORY_ROW_CONFIRM), 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) {
    // The window never came into being, so no destroy handler will free this block.
    sd_free(keep);
    return nullptr;
  }
  // From here on the window owns keep, and the EVENT_DESTROY handler connected next frees it.
  set_widget_data(window, keep);
  connect_event(window, EVENT_DESTROY, nullptr, _confirm_destroyed, 1);
  set_window_render_handler(window, page_history_confirm_wnd_paint);
  _confirm_button(window, PAGE_HISTORY_OK_ID, PAGE_HISTORY_ROW_CONFIRM_OK, kOk, page_history_clean_mesg_wnd_ok_click);
  _confirm_button(window, PAGE_HISTORY_CANCEL_ID, PAGE_HISTORY_ROW_CONFIRM_CANCEL, kCancel,
                  page_history_clean_mesg_wnd_cancel_click);
  // Shown last, once the paint handler and both buttons are in place.
  show_modal_window_ex(window);
  return window;
}

int32 page_history_confirm_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(window, &r);
  fill_canvas(canvas, 0x00000000u, &r);
  catalogue_paint_widget_picture(window, canvas, get_resource3(kGroup, "msg_wnd", "bg"), 8);
  catalogue_paint_wrapped_text(canvas, "14_white_left", kConfirmText, &_row(PAGE_HISTORY_ROW_CONFIRM_TEXT));
  return SUCCESS;
}

int32 page_history_confirm_wnd_button_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  UI_RESOURCE *picture = get_resource4(kGroup, "msg_wnd", "three_btns", catalogue_button_look(button));
  if (catalogue_paint_widget_picture(button, canvas, picture, 8) != SUCCESS) return 1;
  // Starts out as an empty string, so the text drawn below is defined even if no face is written
  // into it.
  char face[PAGE_HISTORY_TEXT_SIZE] = {};
  button_get_face(button, face, sizeof face);
  SD_RECT r{};
  get_widget_client_rect(button, &r);
  catalogue_paint_text(canvas, "14_white_center", face, &r);
  return SUCCESS;
}

// The user confirmed: the records and the idle cache go even when the page went in between.
int32 page_history_clean_mesg_wnd_ok_click(WIDGET *window, int32, void *, int32 *) {
  const auto *keep = static_cast<const ConfirmOwner *>(get_widget_data(window));
  // A copy by value, because _close destroys the window and with it the ConfirmOwner that keep
  // points to.
  const ConfirmOwner owner = keep != nullptr ? *keep : ConfirmOwner{nullptr, 0};
  _close(window);
  void *history = catalogue_shell_history();
  if (history == nullptr) return SUCCESS;
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::history_remove_recent_vod_records, history);
  ecm_clear_vod_cache();
  // The id decides whether the page is still there. The owner pointer must not be followed before
  // this check.
  if (owner.owner == nullptr || !is_widget_internal_id_valid(owner.owner_id)) return SUCCESS;
  auto *page = static_cast<PAGE_HISTORY *>(get_widget_data(owner.owner));
  WIDGET *list = get_sub_widget_by_id(owner.owner, PAGE_HISTORY_LIST_ID);
  // The cells go with the list, while the records array they pointed into stays until
  // page_history_deactivate. Clearing record_list and record_count keeps the page from referring
  // to the destroyed list.
  if (list != nullptr) destroy_widget(list);
  if (page != nullptr) {
    page->record_list = nullptr;
    page->record_count = 0;
  }
  // The repaint reads the count again, which brings the count line up to date.
  update_widget(owner.owner);
  return SUCCESS;
}

int32 page_history_clean_mesg_wnd_cancel_click(WIDGET *window, int32, void *, int32 *) {
  // Closing is enough: the window's destroy handler frees the ConfirmOwner, and records and page
  // stay untouched.
  _close(window);
  return SUCCESS;
}
