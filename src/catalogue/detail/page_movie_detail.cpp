// The movie detail page's object and the actions that need no lists: playing a film or an
// episode, the page's message window, its network listener and the delayed return.
#include "catalogue/detail/page_movie_detail.h"

#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/shell/text_copy.h"
#include "platform/sd_errcode.h"
#include "platform/mem/mempool.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/image.h"
#include "ui/widgets/tabpage.h"

namespace {

// Ignores other timers of the window by answering 0. For its own id it first removes the timer and
// then itself, so one tap leads to one return. Both steps need the window, so they must stay ahead
// of the state change.
int32 _return_timer(WIDGET *window, int32, void *param, int32 *) {
  if (eui_param_int(param) != PAGE_MOVIE_DETAIL_RETURN_TIMER) return 0;
  remove_timer(window, PAGE_MOVIE_DETAIL_RETURN_TIMER);
  disconnect_event(window, EVENT_TIMER, _return_timer);
  void *main = catalogue_shell_app_main();
  // The change takes the page and this window down: nothing of them is touched afterwards.
  if (main != nullptr) app_main_change_state(main, APP_MAIN_SUB_STATE_NONE, nullptr);
  return 1;
}

}  // namespace

int32 page_movie_detail_create(PAGE_MOVIE_DETAIL **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  PAGE_MOVIE_DETAIL *page = nullptr;
  // The zeroed block matters: the accessors, the painters and page_movie_detail_inactivate all
  // take a null pointer to mean a part not built yet.
  if (sd_calloc(sizeof(PAGE_MOVIE_DETAIL), reinterpret_cast<void **>(&page)) != SUCCESS) return OUT_OF_MEMORY;
  // Zero would name a real episode index, so "none watched" needs a value of its own.
  page->last_vod_episode = -1;
  *out = page;
  return SUCCESS;
}

// Frees the object alone. The widgets, title, film record, poster and queues it points to are
// released by page_movie_detail_inactivate, which has to run first on an activated page.
int32 page_movie_detail_destroy(PAGE_MOVIE_DETAIL *page) { return page != nullptr ? sd_free(page) : SUCCESS; }

// The canvas stays the page's own: _film_poster_callback destroys it when a new picture arrives,
// and so does page_movie_detail_inactivate, so a caller must not keep or free it.
CANVAS *page_movie_detail_get_poster(PAGE_MOVIE_DETAIL *page) { return page != nullptr ? page->poster : nullptr; }
MOVIE_INFO *page_movie_detail_get_movie_info(PAGE_MOVIE_DETAIL *page) {
  return page != nullptr ? page->movie_info : nullptr;
}
const char *page_movie_detail_get_movie_title(PAGE_MOVIE_DETAIL *page) {
  return page != nullptr ? page->title : nullptr;
}
WIDGET *page_movie_detail_get_tabpage(PAGE_MOVIE_DETAIL *page) { return page != nullptr ? page->tab_page : nullptr; }
WIDGET *page_movie_detail_get_window(PAGE_MOVIE_DETAIL *page) { return page != nullptr ? page->window : nullptr; }
WIDGET *page_movie_detail_get_head_widget(PAGE_MOVIE_DETAIL *page) { return page != nullptr ? page->head : nullptr; }
void page_movie_detail_set_msg_wnd(PAGE_MOVIE_DETAIL *page, WIDGET *window) {
  if (page != nullptr) page->msg_wnd = window;
}
WIDGET *page_movie_detail_get_msg_wnd(PAGE_MOVIE_DETAIL *page) { return page != nullptr ? page->msg_wnd : nullptr; }
int32 page_movie_detail_get_last_vod_episode(PAGE_MOVIE_DETAIL *page) {
  return page != nullptr ? page->last_vod_episode : -1;
}
int32 page_movie_detail_is_logining(PAGE_MOVIE_DETAIL *page) { return page != nullptr ? page->logining : 0; }
void page_movie_detail_set_is_logining(PAGE_MOVIE_DETAIL *page, int32 logining) {
  if (page != nullptr) page->logining = logining;
}

// The parameter block lives in this stack frame, so the pointer handed to the scheduler holds only
// for the length of the switch call.
int32 _page_movie_detail_play_movie(int32 source, int32 movie_id, int32 episode_index, int32 fourth) {
  PLAYER_PARAM param{};
  param.source = source;
  param.flag = 0;
  param.data.film.movie_id = movie_id;
  param.data.film.episode_index = episode_index;
  param.data.film.part_index = fourth;
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(),
                              int32(APP_MODULE_PLAYER), int32(PAGE_MOVIE_DETAIL_MAIN_MODULE),
                              static_cast<const void *>(nullptr), static_cast<void *>(&param), int32(0),
                              int32(PAGE_MOVIE_DETAIL_MAIN_MODULE));
}

int32 _page_movie_detail_open_local(void) {
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(),
                              int32(PAGE_MOVIE_DETAIL_LOCAL_MODULE), int32(PAGE_MOVIE_DETAIL_MAIN_MODULE),
                              static_cast<const void *>(nullptr), static_cast<void *>(nullptr), int32(0),
                              int32(PAGE_MOVIE_DETAIL_MAIN_MODULE));
}

// Appends piece by piece, with n as both the write position and the amount taken off the room
// left. With the film "AB" and the episode "C" the writes start at 0, 2 and 4 and the answer is 5.
// A null episode stops after the film's title, without the two spaces.
int32 _page_movie_detail_make_save_title(char *out, int32 size, const char *film, const char *episode) {
  if (out == nullptr || size <= 0) return 0;
  int32 n = catalogue_copy_text(out, size, film);
  if (episode == nullptr) return n;
  n += catalogue_copy_text(out + n, size - n, "  ");
  return n + catalogue_copy_text(out + n, size - n, episode);
}

// Passes the address of the page's slot and not its value, so that the slot itself can be updated
// when the window is replaced or goes.
int32 _page_movie_detail_show_msg_wnd(const char *title, const char *text, PAGE_MOVIE_DETAIL *page) {
  return catalogue_show_msg_wnd(title, text, page != nullptr ? &page->msg_wnd : nullptr);
}

// Runs for status changes after page_movie_detail_activate registered it with the page as user
// data. Only status 0 counts as down: status 2 clears network_down like any other connection, but
// also brings up a notice with a single button and no callback.
int32 _page_movie_detail_network_event_handler(SYSTEM_EVENT_PARAM *param) {
  auto *page = param != nullptr ? static_cast<PAGE_MOVIE_DETAIL *>(param->user_data) : nullptr;
  if (page == nullptr) return INVALID_ARGUMENT;
  page->network_down = param->second == PAGE_MOVIE_DETAIL_NET_NONE ? 1 : 0;
  if (page->head != nullptr) invalidate_widget(page->head, nullptr);
  if (param->second == PAGE_MOVIE_DETAIL_NET_CELLULAR) {
    const char *labels[] = {"确定"};
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_msg_wnd, "提示", "Wifi网络断开，当前正在使用3G网络！", int32(1),
                         static_cast<CATALOGUE_CHOICE_CALLBACK>(nullptr), labels, static_cast<void *>(nullptr), int32(0));
  }
  return SUCCESS;
}

// Leaves the page standing and only arms the window's timer; _return_timer does the actual return.
// Answers 1 without arming anything when the button has no page or the page has no window.
int32 page_movie_detail_return_btn_click(WIDGET *button, int32, void *, int32 *) {
  auto *page = static_cast<PAGE_MOVIE_DETAIL *>(get_widget_data(button));
  if (page == nullptr || page->window == nullptr) return 1;
  // A second tap before the first fired restarts the same timer rather than adding a handler.
  disconnect_event(page->window, EVENT_TIMER, _return_timer);
  connect_event(page->window, EVENT_TIMER, nullptr, _return_timer, 1);
  return add_timer(page->window, PAGE_MOVIE_DETAIL_RETURN_TIMER, PAGE_MOVIE_DETAIL_RETURN_MS);
}

// The tab page must switch first, because the buttons' painter asks it which tab is shown when it
// picks their look. Afterwards one marker is left visible: for index 2, markers 0, 1 and 3 are
// hidden. Buttons and markers not built yet are passed over.
int32 page_movie_detail_show_tab(PAGE_MOVIE_DETAIL *page, int32 index) {
  if (page == nullptr || page->tab_page == nullptr || index < 0 || index >= MOVIE_DETAIL_TABS) return INVALID_ARGUMENT;
  const int32 ret = tabpage_set_item_visible(page->tab_page, index);
  for (WIDGET *tab : page->tabs) {
    if (tab != nullptr) invalidate_widget(tab, nullptr);
  }
  for (int32 i = 0; i < MOVIE_DETAIL_TABS; ++i) {
    if (page->markers[i] != nullptr) set_widget_visible(page->markers[i], i == index ? 1 : 0);
  }
  return ret;
}

// The tab page is the one holder of this state; the page object keeps no copy. The -1 lets
// page_movie_detail_inactivate fall back on the tab it was activated with.
int32 page_movie_detail_shown_tab(PAGE_MOVIE_DETAIL *page) {
  if (page == nullptr || page->tab_page == nullptr) return -1;
  return tabpage_get_visible_body_index(page->tab_page);
}

// Null means the widget could not be made. A missing resource folder or a failed load is not
// reported: the caller still gets the image widget. No separator is put between folder and file,
// so the folder's path has to end with one.
WIDGET *page_movie_detail_make_gif(WIDGET *parent, const SD_RECT *rect, const char *file, int32 transparent) {
  WIDGET *image = create_image(0, parent, rect, 1, 0);
  if (image == nullptr) return nullptr;
  image_set_gif_support_transparent(image, transparent);
  const char *resources = get_resource_path();
  if (resources != nullptr) image_load_from_file(image, (std::string(resources) + file).c_str());
  return image;
}
