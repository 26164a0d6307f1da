// The main window. Every page state gets the current body at each page change (a saved state may
// still name the body of a window destroyed since), and a main frame that arrives for a window
// already gone is refused before anything of it is kept.
#include "catalogue/shell/app_main_wnd.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/local/local_module.h"
#include "catalogue/pages/page_rightsinfo.h"
#include "catalogue/shell/text_copy.h"
#include "catalogue/data/vstring.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image.h"
#include "ui/window/window.h"

namespace {

// Both the picture lookups and the release in app_main_wnd_inactivate use this group name, so the
// two have to stay the same.
const char kGroup[] = "app_main_wnd";
const char kTip[] = "提示";
const char kOk[] = "确定";
const char kWifiLost[] = "Wifi网络断开，当前正在使用3G网络！";
const char kOnCellular[] = "当前正在使用3G网络！";
const char kLoadingGif[] = "image/app_common/home_loading.gif";
const int32 kPlainWidget = 256;
const int32 kLocalModule = 4;
const int32 kMainModule = 2;
const int32 kSearchTab = 4;
const int32 kChannelTab = 1;
// Ordinals run from 0 to 4; _build_channels stops once the ordinal has passed this value.
const int32 kLastOrdinal = 4;

// Indexed by page type. An entry nobody has set holds null calls, and app_main_wnd_page_change
// answers -1 for it.
APP_MAIN_PAGE_CALLS g_pages[APP_MAIN_PAGE_TYPES]{};
APP_MAIN_ABOUT_OPENER g_about = page_rightsinfo_open;
bool g_first_activation_done = false;

const SD_RECT &_row(int32 row) { return app_main_get_table()[row]; }

// Type 3 lies inside the table's range but is turned away like an out-of-range one, so g_pages[3]
// stays empty.
bool _refused_type(int32 type) { return type < 0 || type >= APP_MAIN_PAGE_TYPES || type == 3; }

int32 _paint_colour(WIDGET *w, CANVAS *canvas, uint32 colour) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  return fill_canvas(canvas, colour, &r);
}

int32 _window_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) { return _paint_colour(w, canvas, 0xFFF9F9F9u); }
int32 _body_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) { return _paint_colour(w, canvas, 0xFFC2C2C2u); }
int32 _bar_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) { return _paint_colour(w, canvas, 0xFF000000u); }

// Callers pass a zeroed block and use its contents only when this returns true.
bool _read_block(APP_MAIN_PARAM_DATA *block) {
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_app_main_param_data,
                              catalogue_shell_scheduler(), static_cast<void *>(block)) == SUCCESS;
}

void _write_block(const APP_MAIN_PARAM_DATA *block) {
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_set_app_main_param_data,
                       catalogue_shell_scheduler(), static_cast<const void *>(block));
}

// With a null callback and null user data the single button has nothing to report back to this
// window.
void _show_notice(const char *text) {
  const char *labels[] = {kOk};
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_msg_wnd, kTip, text, 1,
                       static_cast<CATALOGUE_CHOICE_CALLBACK>(nullptr), labels, static_cast<void *>(nullptr), 0);
}

int32 _network_status(void) {
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_get_current_network_status);
}

void *_hub(void) {
  void *hub = nullptr;
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_system_event, &hub) == SUCCESS ? hub : nullptr;
}

// param->second is the network state: 0 sets the offline flag, other values clear it, and 2 also
// brings up the notice. A change to 1, for example, gives offline 0 and no notice. The flag goes
// out with the next main frame request.
int32 _on_network(SYSTEM_EVENT_PARAM *param) {
  auto *wnd = static_cast<APP_MAIN_WND *>(param->user_data);
  if (wnd == nullptr) return 0;
  wnd->offline = param->second == 0 ? 1 : 0;
  if (param->second == 2) _show_notice(kWifiLost);
  return 0;
}

// Heap-held, as a change record carries every page's state.
APP_MAIN_PAGE_CHANGE *_new_change(int32 type, int32 index, int32 tab) {
  APP_MAIN_PAGE_CHANGE *c = nullptr;
  if (sd_calloc(sizeof(APP_MAIN_PAGE_CHANGE), reinterpret_cast<void **>(&c)) != SUCCESS) return nullptr;
  c->page_type = type;
  c->page_index = index;
  c->tab_index = tab;
  return c;
}

// Takes over c and frees it whatever the outcome; app_main_wnd_page_change has copied what it
// keeps by then. A NULL from _new_change is accepted here, so callers can nest the two calls
// without a test.
int32 _change_to(APP_MAIN_WND *wnd, APP_MAIN_PAGE_CHANGE *c) {
  if (c == nullptr) return OUT_OF_MEMORY;
  const int32 ret = app_main_wnd_page_change(wnd, c);
  sd_free(c);
  return ret;
}

// The buttons choose their picture from the page shown, so each child is updated along with the
// bar itself.
void _redraw_bottom(APP_MAIN_WND *wnd) {
  if (wnd->bottom_bar == nullptr) return;
  update_widget(wnd->bottom_bar);
  for (LIST_NODE *n = get_first_sub_widget(wnd->bottom_bar); n != get_end_sub_widget(wnd->bottom_bar); n = LIST_NEXT(n)) {
    update_widget(static_cast<WIDGET *>(LIST_VALUE(n)));
  }
}

// Valid only for widgets whose data is the window record. The channel buttons keep an
// APP_MAIN_NAV_BUTTON there and the local-videos button keeps its badge count, so neither may be
// passed in.
APP_MAIN_WND *_wnd_of(WIDGET *w) { return static_cast<APP_MAIN_WND *>(get_widget_data(w)); }

int32 _home_click(WIDGET *button, int32, void *, int32 *) {
  APP_MAIN_WND *wnd = _wnd_of(button);
  APP_MAIN_PAGE_CHANGE *c = _new_change(APP_MAIN_PAGE_HOME, 0, 0);
  APP_MAIN_PARAM_DATA *block = nullptr;
  if (c != nullptr && sd_calloc(sizeof(APP_MAIN_PARAM_DATA), reinterpret_cast<void **>(&block)) == SUCCESS) {
    // Only the home part is taken over from the scheduler's block; the other parts stay zero. When
    // the block can't be read, the home page opens with a zeroed state.
    if (_read_block(block)) c->state.home = block->page_state.home;
    sd_free(block);
  }
  _change_to(wnd, c);
  _redraw_bottom(wnd);
  // A category page hides the about button through app_main_wnd_set_category_btn_visible, so going
  // home has to bring it back.
  set_widget_visible(wnd->about, 1);
  return 0;
}

int32 _channel_click(WIDGET *button, int32, void *, int32 *) {
  APP_MAIN_WND *wnd = _wnd_of(button);
  // Goes to the category noted by the last change to a category page. app_main_wnd_create starts
  // the value at 1, so the first click after that opens category 1.
  _change_to(wnd, _new_change(APP_MAIN_PAGE_CATEGORY, wnd->category_index, wnd->category_index));
  return 0;
}

int32 _search_click(WIDGET *button, int32, void *, int32 *) {
  // The page index 5 is what app_main_wnd_button_paint compares with to draw the search button as
  // down; the history button does the same with 6.
  _change_to(_wnd_of(button), _new_change(APP_MAIN_PAGE_SEARCH, 5, 5));
  return 0;
}

int32 _history_click(WIDGET *button, int32, void *, int32 *) {
  _change_to(_wnd_of(button), _new_change(APP_MAIN_PAGE_HISTORY, 6, 6));
  return 0;
}

int32 _local_click(WIDGET *, int32, void *, int32 *) {
  // Needs no window record, which is as well, since this button's data holds a count.
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(), kLocalModule,
                       kMainModule, static_cast<const void *>(nullptr), static_cast<void *>(nullptr), 0, kMainModule);
  return 0;
}

int32 _about_click(WIDGET *button, int32, void *, int32 *) {
  APP_MAIN_WND *wnd = _wnd_of(button);
  // The opener can be replaced at run time, and a NULL one turns the click into a no-op.
  if (g_about != nullptr && wnd != nullptr) g_about(wnd->window);
  return 0;
}

// A channel button: its tab's page with the page states of the scheduler's block, which gets the
// states back when the change went through.
int32 _nav_click(WIDGET *button, int32, void *, int32 *) {
  auto *nav = static_cast<APP_MAIN_NAV_BUTTON *>(get_widget_data(button));
  APP_MAIN_PARAM_DATA *block = nullptr;
  // The NULL test comes first, so no block is allocated for a button without data and the early
  // return leaves nothing to free.
  if (nav == nullptr || sd_calloc(sizeof(APP_MAIN_PARAM_DATA), reinterpret_cast<void **>(&block)) != SUCCESS) return 0;
  APP_MAIN_WND *wnd = nav->wnd;
  APP_MAIN_PAGE_CHANGE *c = _new_change(nav->tab_type, nav->ordinal, nav->tab_index);
  if (c != nullptr && _read_block(block)) {
    // The whole state goes in, because the change also writes the leaving page's state into it.
    // Copying c->state back into the block afterwards is what saves that page for a later visit.
    c->state = block->page_state;
    if (app_main_wnd_page_change(wnd, c) == SUCCESS) {
      block->page_state = c->state;
      _write_block(block);
    }
  }
  // _change_to isn't used here, as it would free the record before its updated state could be
  // read.
  if (c != nullptr) sd_free(c);
  sd_free(block);
  update_widget(wnd->nav_bar);
  return 0;
}

// The button owns its APP_MAIN_NAV_BUTTON and the URL in it, and both go with it. The title isn't
// freed here: it belongs to wnd->titles and _free_titles releases it.
int32 _nav_destroy(WIDGET *button, int32, void *, int32 *) {
  auto *nav = static_cast<APP_MAIN_NAV_BUTTON *>(get_widget_data(button));
  set_widget_data(button, nullptr);
  if (nav != nullptr) {
    if (nav->page_url != nullptr) sd_free(nav->page_url);
    sd_free(nav);
  }
  return 1;
}

// The local-videos module, or NULL when the shell gives none.
void *_local_module() {
  void *local = nullptr;
  const int32 ret = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_local,
                                         catalogue_shell_scheduler(), &local);
  return ret == SUCCESS ? local : nullptr;
}

int32 _local_button_destroy(WIDGET *, int32, void *, int32 *) {
  // Takes the handler off the module, which would otherwise go on reporting counts to a destroyed
  // button. The module is fetched anew and may be gone by now.
  if (void *local = _local_module(); local != nullptr) local_set_unfinished_task_num_handler(local, nullptr, nullptr);
  return 1;
}

// The local-videos button shows the module's count of unfinished downloads while it lives.
void _listen_unfinished(WIDGET *button) {
  // Without a button the module isn't asked for at all. The handler and the destroy event are set
  // as a pair, so the module's pointer to the button ends with the button.
  void *local = button != nullptr ? _local_module() : nullptr;
  if (local == nullptr) return;
  local_set_unfinished_task_num_handler(local, button, app_main_wnd_set_unfinished_task_num);
  connect_event(button, EVENT_DESTROY, nullptr, _local_button_destroy, 1);
}

// Makes a button from a layout row with its data, painter and optional click handler. It returns
// NULL when creation fails, and callers may ignore that.
WIDGET *_button(int32 id, WIDGET *parent, int32 row, WIDGET_RENDER_HANDLER painter, EVENT_HANDLER click, void *data) {
  WIDGET *b = create_button(id, parent, &_row(row), 1, 0, nullptr);
  if (b == nullptr) return nullptr;
  set_widget_data(b, data);
  set_widget_render_handler(b, painter);
  if (click != nullptr) connect_event(b, EVENT_CLICK, nullptr, click, 1);
  return b;
}

// Gives a terminated heap copy that the caller frees. A text of length 5 takes 6 bytes, and a
// vstring without characters gives an empty string; NULL means only that the allocation failed.
char *_copy(const vstring &text) {
  const char *c = vstring_cstr(&text);
  const uint32 n = c != nullptr ? text.length : 0;
  char *out = nullptr;
  if (sd_malloc(n + 1, reinterpret_cast<void **>(&out)) != SUCCESS) return nullptr;
  if (n > 0) std::memcpy(out, c, n);
  out[n] = '\0';
  return out;
}

// Slots of tabs that got no button are NULL and are skipped. Pointer and count are reset together,
// so a second call does nothing.
void _free_titles(APP_MAIN_WND *wnd) {
  for (int32 i = 0; i < wnd->title_count; ++i) {
    if (wnd->titles[i] != nullptr) sd_free(wnd->titles[i]);
  }
  if (wnd->titles != nullptr) sd_free(wnd->titles);
  wnd->titles = nullptr;
  wnd->title_count = 0;
}

// Once the button exists, nav belongs to it and the title to wnd->titles[slot]. The ordinal
// becomes the page index on a click, while the tab's own index picks the layout row and the widget
// id.
void _add_nav_button(APP_MAIN_WND *wnd, const MAIN_FRAME_TAB *tab, int32 ordinal, int32 slot) {
  APP_MAIN_NAV_BUTTON *nav = nullptr;
  if (sd_calloc(sizeof(APP_MAIN_NAV_BUTTON), reinterpret_cast<void **>(&nav)) != SUCCESS) return;
  *nav = APP_MAIN_NAV_BUTTON{wnd, tab->tab_type, ordinal, tab->index, _copy(tab->page_url)};
  char *title = _copy(tab->title);
  // The buttons' rows follow the bar's own row: a tab of index 1 uses APP_MAIN_ROW_NAV_BAR + 1.
  WIDGET *b = create_button(tab->index, wnd->nav_bar, &_row(APP_MAIN_ROW_NAV_BAR + tab->index), 1, 0, title);
  // No destroy handler is connected yet, so everything allocated above has to be freed by hand.
  if (b == nullptr) {
    if (title != nullptr) sd_free(title);
    if (nav->page_url != nullptr) sd_free(nav->page_url);
    sd_free(nav);
    return;
  }
  set_widget_data(b, nav);
  set_widget_render_handler(b, app_main_wnd_nav_paint);
  connect_event(b, EVENT_CLICK, nullptr, _nav_click, 1);
  connect_event(b, EVENT_DESTROY, nullptr, _nav_destroy, 1);
  wnd->titles[slot] = title;
}

// Search tabs are skipped; the others count as ordinals 0 to 4, and channel tabs of index 1 to 4
// among them get a button. Tabs of other kinds get none.
void _build_channels(APP_MAIN_WND *wnd, LIST *tabs) {
  int32 count = 0;
  // Every tab is counted, search tabs included, because slot advances over all of them in the loop
  // below.
  for (LIST_NODE *n = LIST_BEGIN(*tabs); n != LIST_END(*tabs); n = LIST_NEXT(n)) ++count;
  if (count == 0 || sd_calloc(uint32(sizeof(char *) * size_t(count)), reinterpret_cast<void **>(&wnd->titles)) != SUCCESS) {
    return;
  }
  wnd->title_count = count;
  int32 ordinal = 0, slot = 0;
  // slot moves on with every tab, but ordinal only with those that aren't search tabs. A list of
  // some other tab, a search tab and a channel tab gives the channel slot 2 and ordinal 1.
  for (LIST_NODE *n = LIST_BEGIN(*tabs); n != LIST_END(*tabs) && ordinal <= kLastOrdinal; n = LIST_NEXT(n), ++slot) {
    const auto *tab = static_cast<const MAIN_FRAME_TAB *>(LIST_VALUE(n));
    if (tab->tab_type == kSearchTab) continue;
    if (tab->tab_type == kChannelTab && tab->index >= 1 && tab->index <= APP_MAIN_WND_NAV_BUTTONS) {
      _add_nav_button(wnd, tab, ordinal, slot);
    }
    ++ordinal;
  }
}

// Returns to the page named by a saved state, or opens the home page when none was saved. Either
// way the state given at activation is passed on, so the page gets its own part of it.
void _show_first_page(APP_MAIN_WND *wnd) {
  const bool saved = wnd->state.saved != 0;
  APP_MAIN_PAGE_CHANGE *c = saved ? _new_change(wnd->state.page_type, wnd->state.page_index, wnd->state.tab_index)
                                  : _new_change(APP_MAIN_PAGE_HOME, 0, 0);
  if (c != nullptr) c->state = wnd->state;
  _change_to(wnd, c);
}

int32 _request_main_frame(APP_MAIN_WND *wnd, MOVIE_DATA_MAIN_FRAME_REQUEST *request);

// Owns the request copy from _offer_retry. Choice 1 sends the same request again, choice 2 leaves
// for the local videos, and any other answer just drops the copy.
int32 _on_network_choice(int32 choice, void *user) {
  auto *copy = static_cast<MOVIE_DATA_MAIN_FRAME_REQUEST *>(user);
  if (choice == 1) {
    movie_data_get_main_frame(copy, app_main_wnd_main_frame_result);
  } else if (choice == 2) {
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(),
                         kLocalModule, kMainModule, static_cast<const void *>(nullptr), static_cast<void *>(nullptr), 0,
                         kMainModule);
  }
  sd_free(copy);
  return 0;
}

// true when the cannot-connect window took the request's copy.
bool _offer_retry(const MOVIE_DATA_RESULT *result) {
  MOVIE_DATA_MAIN_FRAME_REQUEST *copy = nullptr;
  // A copy is needed because the user's answer may come after the result and its request are gone.
  if (result->request == nullptr ||
      sd_malloc(sizeof(MOVIE_DATA_MAIN_FRAME_REQUEST), reinterpret_cast<void **>(&copy)) != SUCCESS) {
    return false;
  }
  *copy = *static_cast<const MOVIE_DATA_MAIN_FRAME_REQUEST *>(result->request);
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_network_problem_wnd, _on_network_choice,
                           static_cast<void *>(copy)) == SUCCESS) {
    return true;
  }
  // The window wasn't shown, so its callback won't free the copy.
  sd_free(copy);
  return false;
}

// The window's internal id travels with the wnd pointer, so that the result function can test the
// id before it touches wnd. wnd->offline has to be up to date before this is called.
int32 _request_main_frame(APP_MAIN_WND *wnd, MOVIE_DATA_MAIN_FRAME_REQUEST *request) {
  *request = MOVIE_DATA_MAIN_FRAME_REQUEST{wnd->state.saved, wnd->offline, uint32(get_widget_internal_id(wnd->window)),
                                           wnd};
  return movie_data_get_main_frame(request, app_main_wnd_main_frame_result);
}

void _paint_named(WIDGET *w, CANVAS *canvas, const char *name, const char *look) {
  catalogue_paint_widget_picture(w, canvas, get_resource3(kGroup, name, look), 7);
}

}  // namespace

// The calls are copied into the table. NULL clears the entry, after which changes to that type are
// refused.
int32 app_main_set_page_calls(int32 page_type, const APP_MAIN_PAGE_CALLS *calls) {
  if (_refused_type(page_type)) return -1;
  g_pages[page_type] = calls != nullptr ? *calls : APP_MAIN_PAGE_CALLS{};
  return SUCCESS;
}

// The pointer leads into the live table, so a later app_main_set_page_calls shows through it.
const APP_MAIN_PAGE_CALLS *app_main_get_page_calls(int32 page_type) {
  return _refused_type(page_type) ? nullptr : &g_pages[page_type];
}

// Returns a pointer into state, not a copy. Both category types share one array, chosen by
// page_index; an index outside it gives NULL, which app_main_wnd_page_change treats as a refusal.
void *app_main_page_state_part(APP_MAIN_PAGE_STATE *state, int32 page_type, int32 page_index) {
  if (state == nullptr) return nullptr;
  switch (page_type) {
    case APP_MAIN_PAGE_HOME: return &state->home;
    case APP_MAIN_PAGE_CATEGORY:
    case APP_MAIN_PAGE_CATEGORY_2:
      return page_index >= 0 && page_index < APP_MAIN_CATEGORY_STATES ? &state->category[page_index] : nullptr;
    case APP_MAIN_PAGE_SEARCH: return &state->search;
    case APP_MAIN_PAGE_SEARCH_RESULT: return &state->search_result;
    case APP_MAIN_PAGE_HISTORY: return &state->history;
    default: return nullptr;
  }
}

int32 app_main_wnd_create(APP_MAIN_WND **out) {
  if (out == nullptr) return -1;
  // The record is zeroed: no page, no titles and no network registration, which is what the other
  // functions test for.
  SD_CHECK(sd_calloc(sizeof(APP_MAIN_WND), reinterpret_cast<void **>(out)));
  (*out)->category_index = 1;
  return SUCCESS;
}

// Frees the record only. The window, page and network registration are taken down by
// app_main_wnd_inactivate, which has to run first.
int32 app_main_wnd_destroy(APP_MAIN_WND *wnd) { return wnd != nullptr ? sd_free(wnd) : SUCCESS; }

// Builds the frame and asks for the main frame document, but opens no page:
// app_main_wnd_main_frame_result does that when the answer comes. Only a missing main window ends
// the activation; other widgets that can't be created are left out.
int32 app_main_wnd_activate(APP_MAIN_WND *wnd, const APP_MAIN_PAGE_STATE *state) {
  if (wnd == nullptr || state == nullptr) return -1;
  catalogue_load_resource_file("app_main_wnd_res.xml");
  // Kept until the main frame arrives, when _show_first_page reads it.
  wnd->state = *state;
  wnd->window = create_window(0, &_row(APP_MAIN_ROW_WINDOW), 1, 0);
  if (wnd->window == nullptr) return OUT_OF_MEMORY;
  set_window_render_handler(wnd->window, _window_paint);
  wnd->body = create_widget(0, wnd->window, &_row(APP_MAIN_ROW_BODY), 1, 0, kPlainWidget);
  if (wnd->body != nullptr) {
    set_widget_data(wnd->body, wnd);
    set_widget_render_handler(wnd->body, _body_paint);
    wnd->header = create_widget(APP_MAIN_WND_HEADER_ID, wnd->body, &_row(APP_MAIN_ROW_HEADER), 1, 0, kPlainWidget);
    if (wnd->header != nullptr) {
      set_widget_data(wnd->header, wnd);
      set_widget_render_handler(wnd->header, app_main_header_paint);
    }
  }
  wnd->about = _button(APP_MAIN_WND_ABOUT_ID, wnd->window, APP_MAIN_ROW_ABOUT_BUTTON, app_main_wnd_about_paint,
                       _about_click, wnd);
  wnd->bottom_bar = create_widget(0, wnd->window, &_row(APP_MAIN_ROW_BOTTOM_BAR), 1, 0, kPlainWidget);
  if (wnd->bottom_bar != nullptr) {
    set_widget_render_handler(wnd->bottom_bar, _bar_paint);
    const int32 first = APP_MAIN_ROW_HOME_BUTTON;
    _button(APP_MAIN_WND_HOME_ID, wnd->bottom_bar, first, app_main_wnd_button_paint, _home_click, wnd);
    _button(APP_MAIN_WND_CHANNEL_ID, wnd->bottom_bar, first + 1, app_main_wnd_button_paint, _channel_click, wnd);
    // The button's data is its badge count, so it starts as NULL, which is 0 and draws no badge.
    wnd->local_button =
        _button(APP_MAIN_WND_LOCAL_ID, wnd->bottom_bar, first + 2, app_main_wnd_local_paint, _local_click, nullptr);
    _listen_unfinished(wnd->local_button);
    _button(APP_MAIN_WND_SEARCH_ID, wnd->bottom_bar, first + 3, app_main_wnd_button_paint, _search_click, wnd);
    _button(APP_MAIN_WND_HISTORY_ID, wnd->bottom_bar, first + 4, app_main_wnd_button_paint, _history_click, wnd);
  }
  // Starts hidden and is shown by the first change to a category page.
  wnd->nav_bar = create_widget(APP_MAIN_WND_NAV_BAR_ID, wnd->body, &_row(APP_MAIN_ROW_NAV_BAR), 0, 0, kPlainWidget);
  // Set before the request further down is built, as the flag is part of it.
  wnd->offline = _network_status() == 0 ? 1 : 0;
  if (void *hub = _hub(); hub != nullptr &&
      catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_event_register_network, hub, _on_network,
                           static_cast<void *>(wnd)) == SUCCESS) {
    // Notes that the registration worked, so that app_main_wnd_inactivate unregisters only what
    // was registered.
    wnd->listening = 1;
  }
  if (wnd->body != nullptr) {
    wnd->loading_image = create_image(0, wnd->body, &_row(APP_MAIN_ROW_LOADING_IMAGE), 1, 0);
    if (wnd->loading_image != nullptr) {
      image_set_gif_support_transparent(wnd->loading_image, 0);
      image_set_blend_mode(wnd->loading_image, 8);
      const char *resources = get_resource_path();
      // The two strings are joined as they are, so the resource path has to end with its
      // separator.
      if (resources != nullptr) image_load_from_file(wnd->loading_image, (std::string(resources) + kLoadingGif).c_str());
    }
  }
  MOVIE_DATA_MAIN_FRAME_REQUEST request{};
  // The flag is set by the first request that goes out, even when the network isn't in state 2.
  // Later activations then stay quiet, and a switch to state 2 while the window is up is told by
  // _on_network.
  if (_request_main_frame(wnd, &request) == SUCCESS && !g_first_activation_done) {
    if (_network_status() == 2) _show_notice(kOnCellular);
    g_first_activation_done = true;
  }
  return SUCCESS;
}

// The page goes before the window, because it is built in the window's body. Its inactivate call
// writes into wnd->state, which is why the state is handed out only near the end.
int32 app_main_wnd_inactivate(APP_MAIN_WND *wnd, APP_MAIN_PAGE_STATE *out) {
  if (wnd == nullptr) return -1;
  wnd->state.saved = 1;
  wnd->state.page_index = wnd->page_index;
  wnd->state.tab_index = wnd->tab_index;
  wnd->state.page_type = wnd->page_type;
  if (wnd->listening) {
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_event_unregister_network, _hub(), _on_network);
  }
  _free_titles(wnd);
  if (wnd->page != nullptr) {
    const APP_MAIN_PAGE_CALLS &c = g_pages[wnd->page_type];
    if (c.inactivate != nullptr) {
      c.inactivate(wnd->page, app_main_page_state_part(&wnd->state, wnd->page_type, wnd->page_index));
    }
    if (c.destroy != nullptr) c.destroy(wnd->page);
  }
  // The window may have been destroyed from elsewhere, so it is closed only while still valid.
  if (wnd->window != nullptr && is_widget_valid(wnd->window)) {
    close_window(wnd->window);
    destroy_window(wnd->window);
  }
  catalogue_release_resource_group(kGroup);
  // Has to come before the memset, which wipes the state with everything else. The record itself
  // stays allocated for app_main_wnd_destroy.
  if (out != nullptr) *out = wnd->state;
  std::memset(wnd, 0, sizeof *wnd);
  return SUCCESS;
}

// Creates and activates the new page first and lets the old one go only then, so each failure
// leaves the old page in place. On success change->state holds the leaving page's state too, and
// wnd takes a copy; the caller still owns change.
int32 app_main_wnd_page_change(APP_MAIN_WND *wnd, APP_MAIN_PAGE_CHANGE *change) {
  if (wnd == nullptr || change == nullptr || _refused_type(change->page_type)) return -1;
  // Asking for the page already shown succeeds without touching change. wnd->page is tested as
  // well, because the zeroed type and index of a new record don't mean that a page is shown.
  if (wnd->page != nullptr && wnd->page_type == change->page_type && wnd->page_index == change->page_index) {
    return SUCCESS;
  }
  const APP_MAIN_PAGE_CALLS &calls = g_pages[change->page_type];
  // The body is stored through this pointer as a WIDGET *, so every state part must have its body
  // pointer as its first member.
  void *part = app_main_page_state_part(&change->state, change->page_type, change->page_index);
  // Tested before the page is created, so there is nothing to undo on this return.
  if (part == nullptr || calls.create == nullptr || calls.activate == nullptr) return -1;
  void *page = nullptr;
  SD_CHECK(calls.create(&page));
  *static_cast<WIDGET **>(part) = wnd->body;
  if (change->page_type == APP_MAIN_PAGE_CATEGORY || change->page_type == APP_MAIN_PAGE_CATEGORY_2) {
    auto *category = static_cast<PAGE_CATEGORY_PARAM *>(part);
    category->tab_index = change->tab_index;
    // A saved state keeps the view mode the page was left in; otherwise it starts as 1.
    if (!change->state.saved) category->view_mode = 1;
    wnd->category_index = change->tab_index;
    app_main_wnd_set_category_btn_visible(wnd, 1);
  }
  int32 ret = calls.activate(page, part);
  if (ret != SUCCESS) {
    // The page never became active, so it is destroyed without an inactivate call.
    if (calls.destroy != nullptr) calls.destroy(page);
    return ret;
  }
  if (wnd->page != nullptr) {
    const APP_MAIN_PAGE_CALLS &old = g_pages[wnd->page_type];
    // The old page writes into the change's state, not into wnd->state, because the latter is
    // overwritten by change->state below and the saved values would be lost.
    void *old_part = app_main_page_state_part(&change->state, wnd->page_type, wnd->page_index);
    ret = old.inactivate != nullptr ? old.inactivate(wnd->page, old_part) : SUCCESS;
    // The search, search-result and history pages may refuse to go: they then stay.
    if (ret != SUCCESS && wnd->page_type >= APP_MAIN_PAGE_SEARCH) {
      // The new page is already active by now, so undoing it takes both inactivate and destroy.
      if (calls.inactivate != nullptr) calls.inactivate(page, part);
      if (calls.destroy != nullptr) calls.destroy(page);
      return ret;
    }
    if (old.destroy != nullptr) old.destroy(wnd->page);
  }
  wnd->page = page;
  wnd->page_type = change->page_type;
  wnd->page_index = change->page_index;
  wnd->tab_index = change->tab_index;
  wnd->state = change->state;
  // Comes after page_index is set, since the buttons' painters read it.
  _redraw_bottom(wnd);
  return SUCCESS;
}

// The about button is hidden whatever visible says; _home_click is where it is shown again.
int32 app_main_wnd_set_category_btn_visible(APP_MAIN_WND *wnd, int32 visible) {
  if (wnd == nullptr) return -1;
  set_widget_visible(wnd->nav_bar, visible);
  update_widget(wnd->nav_bar);
  set_widget_visible(wnd->about, 0);
  return SUCCESS;
}

WIDGET *app_main_wnd_get_body(APP_MAIN_WND *wnd) { return wnd != nullptr ? wnd->body : nullptr; }
WIDGET *app_main_wnd_get_main_window(APP_MAIN_WND *wnd) { return wnd != nullptr ? wnd->window : nullptr; }
// Without a window the answer is 1, the same value a new record starts with.
int32 app_main_wnd_get_category_index(APP_MAIN_WND *wnd) { return wnd != nullptr ? wnd->category_index : 1; }

int32 app_main_wnd_get_page_info(APP_MAIN_WND *wnd, int32 *page_type, int32 *page_index) {
  if (wnd == nullptr) return -1;
  if (page_type != nullptr) *page_type = wnd->page_type;
  if (page_index != nullptr) *page_index = wnd->page_index;
  return SUCCESS;
}

// The count is stored in the widget's data pointer itself, with no memory behind it, and
// app_main_wnd_local_paint reads it back the same way.
int32 app_main_wnd_set_unfinished_task_num(void *local_button, int32 count) {
  auto *button = static_cast<WIDGET *>(local_button);
  if (button == nullptr || !is_widget_valid(button)) return -1;
  set_widget_data(button, reinterpret_cast<void *>(intptr_t(count)));
  update_widget(button);
  return SUCCESS;
}

void app_main_wnd_set_about_opener(APP_MAIN_ABOUT_OPENER opener) { g_about = opener; }
void app_main_wnd_reset_run(void) { g_first_activation_done = false; }

int32 app_main_wnd_main_frame_result(MOVIE_DATA_RESULT *result) {
  // The id is tested before caller_context is used, because the record behind that pointer may
  // have been wiped or freed once its window is gone.
  if (result == nullptr || !is_widget_internal_id_valid(int32(result->caller_id))) return -1;
  auto *wnd = static_cast<APP_MAIN_WND *>(result->caller_context);
  wnd->main_frame = static_cast<LIST *>(result->document);
  // When the user is offered a retry, the loading image stays up for the next answer. A denied
  // request isn't offered one, and if the offer fails the code goes on to remove the image.
  if (result->status != MOVIE_DATA_STATUS_OK && result->status != MOVIE_DATA_STATUS_DENIED && _offer_retry(result)) {
    return SUCCESS;
  }
  if (wnd->loading_image != nullptr) destroy_widget(wnd->loading_image);
  // Cleared so that a further result doesn't destroy the image twice.
  wnd->loading_image = nullptr;
  if (result->status != MOVIE_DATA_STATUS_OK) return SUCCESS;
  // The channel buttons are built before the first page, as a category page shows the bar they sit
  // in.
  if (wnd->main_frame != nullptr) _build_channels(wnd, wnd->main_frame);
  _show_first_page(wnd);
  return SUCCESS;
}

int32 app_main_header_paint(WIDGET *header, CANVAS *canvas, SD_RECT *) {
  catalogue_paint_widget_picture(header, canvas, get_resource2(kGroup, "app_main_wnd_title_bg"), 8);
  catalogue_paint_picture(canvas, get_resource2(kGroup, "logo"), &_row(APP_MAIN_ROW_LOGO), 8);
  catalogue_paint_picture(canvas, get_resource2(kGroup, "logo_page_home"), &_row(APP_MAIN_ROW_HOME_LOGO), 8);
  return SUCCESS;
}

int32 app_main_header_type_paint(WIDGET *header, CANVAS *canvas, SD_RECT *dirty) {
  // The plain header is the background, so it has to be painted before the category's bar.
  app_main_header_paint(header, canvas, dirty);
  static const char *const kNames[] = {nullptr, "movie", "series", "tv", "comics"};
  APP_MAIN_WND *wnd = _wnd_of(header);
  const int32 index = wnd != nullptr ? wnd->page_index : 0;
  // Keeps the lookup inside kNames and off its NULL entry: page index 3 paints "tv", while 0, 5
  // and 6 add nothing.
  if (index >= 1 && index <= 4) {
    catalogue_paint_picture(canvas, get_resource4(kGroup, "page_category", "head_bar", kNames[index]),
                            &_row(APP_MAIN_ROW_HEAD_BAR), 8);
  }
  return SUCCESS;
}

// The down look shows which page is open, not whether the button is pressed: page_index 2 draws
// the channel button down and the rest normal. The local-videos button shares id 2 with the
// channel button and keeps no window record, so it needs its own painter.
int32 app_main_wnd_button_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  APP_MAIN_WND *wnd = _wnd_of(button);
  const int32 index = wnd != nullptr ? wnd->page_index : -1;
  const char *name = nullptr;
  bool down = false;
  switch (get_widget_id(button)) {
    case APP_MAIN_WND_HOME_ID: name = "home_btn", down = index == 0; break;
    case APP_MAIN_WND_CHANNEL_ID: name = "channel_btn", down = index >= 1 && index <= 4; break;
    case APP_MAIN_WND_SEARCH_ID: name = "search_btn", down = index == 5; break;
    case APP_MAIN_WND_HISTORY_ID: name = "history_btn", down = index == 6; break;
    default: return SUCCESS;
  }
  _paint_named(button, canvas, name, down ? "down" : "normal");
  return SUCCESS;
}

int32 app_main_wnd_local_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  _paint_named(button, canvas, "local_btn", "normal");
  const int32 count = int32(reinterpret_cast<intptr_t>(get_widget_data(button)));
  if (count == 0) return SUCCESS;
  SD_RECT badge = _row(APP_MAIN_ROW_LOCAL_BADGE);
  // One digit fits the circle; from 10 on the wider picture is used and the text rect moves up by
  // 5 after the picture is drawn. A count of 7 shows "7" in the circle, 12 shows "12", and 150 is
  // cut to "99".
  const bool small = count < 10;
  catalogue_paint_picture(canvas, get_resource4(kGroup, "local_btn", "count", small ? "circle" : "eclipse"), &badge, 7);
  if (!small) offset_rect(&badge, 0, -5);
  char text[16];
  std::snprintf(text, sizeof text, "%d", count > APP_MAIN_WND_BADGE_MAX ? APP_MAIN_WND_BADGE_MAX : count);
  catalogue_paint_text(canvas, "10_white_center_bold", text, &badge);
  return SUCCESS;
}

int32 app_main_wnd_about_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  _paint_named(button, canvas, "copyright_btn", catalogue_button_look(button));
  return SUCCESS;
}

int32 app_main_wnd_nav_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  static const char *const kNames[] = {nullptr, "movie_nav_tab", "series_nav_tab", "tv_nav_tab", "comics_nav_tab"};
  auto *nav = static_cast<APP_MAIN_NAV_BUTTON *>(get_widget_data(button));
  // Buttons outside ordinals 1 to 4 have no picture and paint nothing.
  if (nav == nullptr || nav->ordinal < 1 || nav->ordinal > 4) return SUCCESS;
  // The ordinal is compared with page_index because _nav_click passes it as the page index. With
  // page 2 open, the button of ordinal 2 paints "series_nav_tab" as selected.
  const char *look = nav->ordinal == nav->wnd->page_index ? "selected" : "unselected";
  catalogue_paint_widget_picture(button, canvas, get_resource4(kGroup, "nav", kNames[nav->ordinal], look), 7);
  return SUCCESS;
}
