// The detail page's pay check: login first when the member is logged out, then the film's pay
// information, with its own check and pay windows; the held action runs only when play is allowed.
#include "catalogue/detail/page_movie_detail_pay.h"

#include <string>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/shell/text_copy.h"
#include "catalogue/data/vstring.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_manager.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"

namespace {

using C = CATALOGUE_SHELL_CALLS;

const int32 kPlainWidget = 256;
// Rectangles run left, top, right, bottom. The kPay ones below are relative to this window, which
// is 260 wide and 220 high, so a button ending at 240, 208 still lies inside it.
const SD_RECT kPayWindow{30, 130, 290, 350};
const SD_RECT kPayInfo{14, 10, 246, 130};
const SD_RECT kPayLine{10, 138, 250, 160};
const SD_RECT kPayCancel{20, 174, 120, 208};
const SD_RECT kPayDone{140, 174, 240, 208};
const SD_RECT kCheckWindow{90, 200, 230, 280};
const SD_RECT kCheckText{0, 50, 140, 72};
const SD_RECT kCheckGif{54, 12, 86, 44};
const SD_RECT kProgress{150, 8, 316, 36};
const SD_RECT kProgressText{0, 0, 132, 28};
const SD_RECT kProgressGif{136, 0, 164, 28};
const char kPayLineText[] = "支付完成后点击以下按钮确认支付";
const char kPayFailed[] = "获取影片付费信息失败";
const char kLoginText[] = "该影片需求付费观看，先登录您的Lumeo账号。";
const char kCheckGifFile[] = "image/player_wnd/buffer_bar_buffering.gif";
const char kLoginGifFile[] = "image/page_movie_detail/movie_detail_logining.gif";

enum : int32 { kLoggedOut = 0, kLoggingIn = 1, kLoggedIn = 2, kLoginFailed = 3 };
enum : int32 { kChoiceOk = 0, kChoiceRetry = 1, kChoiceLocal = 2 };

// The one registered login listener's record, so that a newer registration frees the older.
MOVIE_DATA_REQUEST *g_listening = nullptr;

// Yields null when the shell call fails, whatever it may have written to the out parameter.
void *_user() {
  void *user = nullptr;
  return catalogue_shell_call(&C::app_module_get_user, &user) == SUCCESS ? user : nullptr;
}

// The id is tested before the pointer is used: once the widget has gone its id is no longer valid,
// and r->widget must not be touched. A widget that exists but is hidden counts as gone too, so a
// late answer does not start a film for a view the member has left.
bool _alive(const MOVIE_DETAIL_PAY_REQUEST *r) {
  return is_widget_internal_id_valid(r->widget_id) && is_widget_visible(r->widget);
}

int32 _paint_check_bg(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_picture(window, canvas, get_resource2("page_movie_detail", "getting_pay_info_bg"), 8);
}
int32 _paint_info(WIDGET *text, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(text, canvas, "14_white_left", 1);
}
int32 _paint_progress_text(WIDGET *text, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(text, canvas, "16_black_right", 0);
}
int32 _paint_pay_button(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  // Both buttons are created without a face, so the label is chosen here by widget id. Any id
  // other than the cancel one gets the second label.
  const char *label = get_widget_id(button) == MOVIE_DETAIL_PAY_CANCEL_ID ? "取消" : "完成支付";
  return catalogue_msg_wnd_paint_button(button, canvas, "three_btns", label);
}

bool _live(WIDGET *w, int32 id) { return w != nullptr && is_widget_internal_id_valid(id); }

// The window can go with the page's windows while the request lives on, so the stored id decides
// whether the pointer may still be used. Clearing the pointer makes a second call do nothing.
void _end_pay_check_wnd(MOVIE_DETAIL_PAY_REQUEST *r) {
  if (_live(r->pay_check_wnd, r->pay_check_id)) catalogue_end_window(r->pay_check_wnd);
  r->pay_check_wnd = nullptr;
}

// The text and the gif are created inside the box, so the box is the one widget to track and
// destroy here.
void _end_progress(MOVIE_DETAIL_PAY_REQUEST *r) {
  if (_live(r->progress, r->progress_id)) destroy_widget(r->progress);
  r->progress = nullptr;
}

void _show_pay_check_wnd(MOVIE_DETAIL_PAY_REQUEST *r) {
  // A request has one wait window at a time: asking again while it is still up keeps it.
  if (_live(r->pay_check_wnd, r->pay_check_id)) return;
  WIDGET *window = create_window(MOVIE_DETAIL_PAY_CHECK_WND_ID, &kCheckWindow, 1, WIDGET_ATTR_TOPLEVEL);
  // Without a window the check still goes on, only without its notice; ending it later finds
  // nothing to close.
  if (window == nullptr) return;
  set_window_render_handler(window, _paint_check_bg);
  WIDGET *text = create_text(0, window, &kCheckText, 1, TEXT_ATTR_NO_BACKGROUND, "正在获取付费信息");
  if (text != nullptr) set_widget_render_handler(text, catalogue_msg_wnd_paint_text);
  page_movie_detail_make_gif(window, &kCheckGif, kCheckGifFile, 1);
  r->pay_check_wnd = window;
  // The pointer and the id belong together: _live needs both, so they must be stored as a pair for
  // each new window.
  r->pay_check_id = get_widget_internal_id(window);
  show_modal_window(window, 0);
}

void _show_progress(MOVIE_DETAIL_PAY_REQUEST *r) {
  if (_live(r->progress, r->progress_id)) return;
  // The box is a child of the page window and can be destroyed along with it, which is why its id
  // is kept beside the pointer below.
  WIDGET *box = create_widget(MOVIE_DETAIL_LOGIN_PROGRESS_ID, r->window, &kProgress, 1, 0, kPlainWidget);
  if (box == nullptr) return;
  WIDGET *text = create_text(0, box, &kProgressText, 1, TEXT_ATTR_NO_BACKGROUND, "正在登录");
  if (text != nullptr) set_widget_render_handler(text, _paint_progress_text);
  page_movie_detail_make_gif(box, &kProgressGif, kLoginGifFile, 1);
  r->progress = box;
  r->progress_id = get_widget_internal_id(box);
}

// Asks the data client for the member's pay information; the pay-check window shows once it went.
int32 _request_pay_info(MOVIE_DETAIL_PAY_REQUEST *r, int32 movie_id, int32 user_id) {
  MOVIE_DATA_REQUEST q{};
  // The widget id names the asker, while the context carries the request itself to
  // _page_movie_detail_get_pay_info_callback, which takes it over once the call has succeeded.
  q.caller_id = uint32(r->widget_id);
  q.caller_context = r;
  q.param1 = movie_id;
  q.param2 = user_id;
  const int32 ret = movie_data_get_movie_pay_info(&q, _page_movie_detail_get_pay_info_callback);
  if (ret == SUCCESS) _show_pay_check_wnd(r);
  return ret;
}

// Asks again after a choice; a refusal tells the user and drops the request.
void _ask_again(MOVIE_DETAIL_PAY_REQUEST *r, int32 movie_id, int32 user_id) {
  // After a success the request belongs to the pending answer and is not touched here again. After
  // a refusal the message comes first, because it still reads r->page.
  if (_request_pay_info(r, movie_id, user_id) == SUCCESS) return;
  _page_movie_detail_show_msg_wnd(nullptr, kPayFailed, r->page);
  _page_movie_detail_free_pay_request(r);
}

// The action kind decides how the untyped action data is read: a save request for a download, a
// PLAYER_PARAM for anything else. A new kind of action needs its own branch here and in
// _run_action, or its data would be read as the wrong type.
int32 _movie_of(const MOVIE_DETAIL_PAY_REQUEST *r) {
  if (r->action == MOVIE_DETAIL_ACTION_DOWNLOAD) {
    return static_cast<const MOVIE_DETAIL_SAVE_REQUEST *>(r->action_data)->movie_id;
  }
  return static_cast<const PLAYER_PARAM *>(r->action_data)->data.film.movie_id;
}

// Asked again for each retry instead of being kept in the request, so that the query carries the
// id of the member logged in at that moment.
int32 _user_id() { return catalogue_shell_call(&C::user_get_account_user_id, _user()); }

// Stops listening; the record goes, and its request too unless the request went on elsewhere.
void _end_listening(MOVIE_DATA_REQUEST *record, bool free_request) {
  // Names the same function and record that were registered, and comes before the record is freed,
  // so that no later status change is handed a freed pointer.
  catalogue_shell_call(&C::user_unregister_status_change_callback_func, _user(),
                       static_cast<CATALOGUE_USER_CALLBACK>(_page_movie_detail_user_callback),
                       static_cast<void *>(record));
  // Without this the next login would try to end a record that is already freed.
  if (g_listening == record) g_listening = nullptr;
  // The request is reached through the record, so it has to go first.
  if (free_request) _page_movie_detail_free_pay_request(static_cast<MOVIE_DETAIL_PAY_REQUEST *>(record->caller_context));
  sd_free(record);
}

// The action data that both calls read belongs to the request, so the request is freed only after
// the call, with the result kept aside. It is freed whatever the result, so callers must not touch
// it afterwards.
int32 _run_action(MOVIE_DETAIL_PAY_REQUEST *r) {
  if (r->action == MOVIE_DETAIL_ACTION_DOWNLOAD) {
    const int32 ret = _page_movie_detail_run_save(r->page, static_cast<const MOVIE_DETAIL_SAVE_REQUEST *>(r->action_data));
    _page_movie_detail_free_pay_request(r);
    return ret;
  }
  const auto *p = static_cast<const PLAYER_PARAM *>(r->action_data);
  const int32 ret =
      _page_movie_detail_play_movie(p->source, p->data.film.movie_id, p->data.film.episode_index, p->data.film.part_index);
  _page_movie_detail_free_pay_request(r);
  return ret;
}

// Answers the network-problem window, which held the request until now. A retry sends the same
// film's query again while the tapped widget is alive; any other choice, or a retry for a widget
// that has gone, frees the request.
int32 _on_problem_choice(int32 choice, void *data) {
  auto *r = static_cast<MOVIE_DETAIL_PAY_REQUEST *>(data);
  if (r == nullptr) return 1;
  if (choice == kChoiceRetry && _alive(r)) {
    _ask_again(r, _movie_of(r), _user_id());
    return SUCCESS;
  }
  // Freed before the local videos open, so nothing of the request is in use when the view changes.
  _page_movie_detail_free_pay_request(r);
  if (choice == kChoiceLocal) {
    _page_movie_detail_open_local();
  }
  return SUCCESS;
}

// Takes the request off the pay window before it goes, so that only one road frees it.
MOVIE_DETAIL_PAY_REQUEST *_take_from(WIDGET *window) {
  auto *r = static_cast<MOVIE_DETAIL_PAY_REQUEST *>(get_widget_data(window));
  set_widget_data(window, nullptr);
  return r;
}

// The request is taken off the window first: ending the window raises its destroy event, and
// _on_pay_window_destroy would free a request it still found there. The done button does not run
// the action itself but asks the catalogue again, so the action starts only after an answer that
// no longer wants payment.
int32 _on_pay_button(WIDGET *button, int32, void *, int32 *) {
  WIDGET *window = get_owner_window(button);
  MOVIE_DETAIL_PAY_REQUEST *r = _take_from(window);
  // Read before the window ends, because the button belongs to the window and goes with it.
  const bool ask_again = get_widget_id(button) == MOVIE_DETAIL_PAY_DONE_ID;
  catalogue_end_window(window);
  if (r == nullptr) return 0;
  if (ask_again && _alive(r)) {
    _ask_again(r, _movie_of(r), _user_id());
  } else {
    _page_movie_detail_free_pay_request(r);
  }
  return 0;
}

// Covers a window that goes without a tap on its buttons. After a tap the data is already null and
// nothing is freed here.
int32 _on_pay_window_destroy(WIDGET *window, int32, void *, int32 *) {
  MOVIE_DETAIL_PAY_REQUEST *r = _take_from(window);
  if (r != nullptr) _page_movie_detail_free_pay_request(r);
  return 0;
}

}  // namespace

// data_size has to be the size of the structure that the action implies, since _movie_of and
// _run_action cast the data by action alone. The caller owns the result until it hands it to
// _page_movie_detail_run_or_check.
MOVIE_DETAIL_PAY_REQUEST *_page_movie_detail_make_pay_request(PAGE_MOVIE_DETAIL *page, WIDGET *widget, int32 action,
                                                             uint32 data_size) {
  if (page == nullptr || widget == nullptr) return nullptr;
  MOVIE_DETAIL_PAY_REQUEST *r = nullptr;
  void *data = nullptr;
  if (sd_calloc(sizeof *r, reinterpret_cast<void **>(&r)) != SUCCESS) return nullptr;
  if (sd_calloc(data_size, &data) != SUCCESS) {
    sd_free(r);
    return nullptr;
  }
  r->action = action;
  r->action_data = data;
  r->widget = widget;
  // Taken now, while the widget is known to exist; later this id is what tells whether the pointer
  // still means anything.
  r->widget_id = get_widget_internal_id(widget);
  r->head = page->head;
  r->window = page->window;
  r->page = page;
  return r;
}

MOVIE_DETAIL_PAY_REQUEST *_page_movie_detail_make_play_request(PAGE_MOVIE_DETAIL *page, WIDGET *widget,
                                                              int32 movie_id, int32 episode_index) {
  MOVIE_DETAIL_PAY_REQUEST *r =
      _page_movie_detail_make_pay_request(page, widget, MOVIE_DETAIL_ACTION_PLAY, sizeof(PLAYER_PARAM));
  if (r == nullptr) return nullptr;
  auto *play = static_cast<PLAYER_PARAM *>(r->action_data);
  // part_index is not set and stays 0 from the zeroed allocation.
  play->source = 1;
  play->data.film.movie_id = movie_id;
  play->data.film.episode_index = episode_index;
  return r;
}

// No listener, pending answer or window may still hold the request when this is called, since each
// of them would later use it or free it again.
void _page_movie_detail_free_pay_request(MOVIE_DETAIL_PAY_REQUEST *request) {
  if (request == nullptr) return;
  // The views end first because their pointers and ids are read from the request.
  _end_progress(request);
  _end_pay_check_wnd(request);
  sd_free(request->action_data);
  sd_free(request);
}

// The account state picks the road: logged in asks at once, logged out registers a listener and
// opens the login, and the remaining states return 1, which leaves the request with the caller.
int32 _page_movie_detail_get_pay_info(WIDGET *widget, MOVIE_DETAIL_PAY_REQUEST *request, int32 movie_id) {
  if (widget == nullptr || request == nullptr) return INVALID_ARGUMENT;
  void *user = _user();
  switch (catalogue_shell_call(&C::user_login_status_check, user)) {
    case kLoggedIn: {
      // The flag stands from the opening of the login until the listener handles its outcome. In
      // that time the listener's own request goes on to the pay query, so a second tap is turned
      // away.
      if (page_movie_detail_is_logining(request->page)) return 1;
      const int32 user_id = _user_id();
      if (user_id <= 0) return 1;
      return _request_pay_info(request, movie_id, user_id);
    }
    case kLoggingIn:
      _page_movie_detail_show_msg_wnd("正在登录", "该片需要登录后才能继续操作", request->page);
      return 1;
    case kLoggedOut: {
      MOVIE_DATA_REQUEST *record = nullptr;
      if (sd_calloc(sizeof *record, reinterpret_cast<void **>(&record)) != SUCCESS) return OUT_OF_MEMORY;
      // The record keeps the film's id across the login; param2, the member's id, is filled in by
      // the listener once it is known.
      record->caller_id = uint32(request->widget_id);
      record->caller_context = request;
      record->param1 = movie_id;
      // One listener at a time: an older one is dropped with its request.
      if (g_listening != nullptr) _end_listening(g_listening, true);
      // Registered before the login opens, so that no status change can slip in between.
      if (catalogue_shell_call(&C::user_register_status_change_callback_func, user,
                               static_cast<CATALOGUE_USER_CALLBACK>(_page_movie_detail_user_callback),
                               static_cast<void *>(record)) != SUCCESS) {
        sd_free(record);
        return 1;
      }
      g_listening = record;
      const int32 ret = catalogue_shell_call(&C::user_ui_login, user, request->widget_id, kLoginText);
      if (ret != SUCCESS) {
        // The request is kept here because the nonzero return makes the caller free it; passing
        // true would free it twice.
        _end_listening(record, false);
        _page_movie_detail_show_msg_wnd(nullptr, "登录失败", request->page);
        return ret;
      }
      page_movie_detail_set_is_logining(request->page, 1);
      return SUCCESS;
    }
    default: return 1;
  }
}

int32 _page_movie_detail_run_or_check(MOVIE_DETAIL_PAY_REQUEST *request) {
  if (request == nullptr) return INVALID_ARGUMENT;
  const MOVIE_INFO *info = page_movie_detail_get_movie_info(request->page);
  // Pay type 0, or no film information, runs the action directly. _run_action frees the request
  // itself, so this road must not free it again.
  if (info == nullptr || info->pay_type == 0) return _run_action(request);
  const int32 ret = _page_movie_detail_get_pay_info(request->widget, request, _movie_of(request));
  // On success the login listener or the pay query holds the request; on failure nobody does, so
  // it is dropped here.
  if (ret != SUCCESS) _page_movie_detail_free_pay_request(request);
  return ret;
}

// One registration can bring several calls: logging in shows the progress and keeps listening,
// while logged in and logged out both end the record. After _end_listening the record is freed and
// must not be read.
void _page_movie_detail_user_callback(void *user, void *data) {
  auto *record = static_cast<MOVIE_DATA_REQUEST *>(data);
  if (record == nullptr) return;
  auto *r = static_cast<MOVIE_DETAIL_PAY_REQUEST *>(record->caller_context);
  if (!_alive(r)) {
    _end_listening(record, true);
    return;
  }
  switch (catalogue_shell_call(&C::user_login_status_check, user)) {
    case kLoggedOut:
      // The login was abandoned: the page may ask again later.
      page_movie_detail_set_is_logining(r->page, 0);
      _end_listening(record, true);
      return;
    case kLoggingIn: _show_progress(r); return;
    case kLoggedIn: {
      record->param2 = catalogue_shell_call(&C::user_get_account_user_id, user);
      page_movie_detail_set_is_logining(r->page, 0);
      _end_progress(r);
      // The order of the test matters: an id of 0 or below is refused before any query is sent.
      if (record->param2 <= 0 || _request_pay_info(r, record->param1, record->param2) != SUCCESS) {
        _page_movie_detail_show_msg_wnd(nullptr, kPayFailed, r->page);
        _end_listening(record, true);
        return;
      }
      // The request is now held by the pay query, so the record goes alone; freeing both would
      // leave the pending answer with a dead pointer.
      _end_listening(record, false);
      return;
    }
    // The listener stays registered, so a later status change still finds the request.
    case kLoginFailed: _end_progress(r); return;
    default: return;
  }
}

int32 _page_movie_detail_get_pay_info_callback(MOVIE_DATA_RESULT *result) {
  auto *r = result != nullptr ? static_cast<MOVIE_DETAIL_PAY_REQUEST *>(result->caller_context) : nullptr;
  if (r == nullptr) return 1;
  // Comes before every other decision, so that the wait window closes for failed answers and
  // vanished widgets alike.
  _end_pay_check_wnd(r);
  if (!_alive(r)) {
    _page_movie_detail_free_pay_request(r);
    return 1;
  }
  const auto *doc = static_cast<const MOVIE_PAY_INFO *>(result->document);
  // A "not modified" answer counts as a success, and its document is read in the same way.
  if (result->status != MOVIE_DATA_STATUS_OK && result->status != MOVIE_DATA_STATUS_NOT_MODIFIED) {
    // A denied answer drops the request without opening the network window, thanks to the order of
    // the test. Any other failure opens it and leaves the request to _on_problem_choice; if it
    // cannot open, no choice will ever come, so the request is freed here.
    if (result->status == MOVIE_DATA_STATUS_DENIED ||
        catalogue_shell_call(&C::app_common_show_network_problem_wnd, _on_problem_choice, static_cast<void *>(r)) !=
            SUCCESS) {
      _page_movie_detail_free_pay_request(r);
    }
    return SUCCESS;
  }
  if (doc == nullptr) {
    _page_movie_detail_free_pay_request(r);
  } else if (doc->pay_type == MOVIE_DETAIL_PAY_NEEDED) {
    const char *info = vstring_cstr(&doc->info);
    // Once the window is up it owns the request; before that a failure leaves it with this
    // function.
    if (_page_movie_detail_get_pay_info_need_pay_wnd(r, info) != SUCCESS) _page_movie_detail_free_pay_request(r);
  } else {
    // Every pay type other than MOVIE_DETAIL_PAY_NEEDED lets the action run, which also frees the
    // request.
    _run_action(r);
  }
  return SUCCESS;
}

int32 _page_movie_detail_get_pay_info_need_pay_wnd(MOVIE_DETAIL_PAY_REQUEST *request, const char *info) {
  if (request == nullptr) return INVALID_ARGUMENT;
  char text[MOVIE_DETAIL_PAY_INFO_MAX + 1];
  catalogue_copy_text(text, sizeof text, info);
  WIDGET *window = create_window(MOVIE_DETAIL_PAY_WND_ID, &kPayWindow, 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return OUT_OF_MEMORY;
  set_window_render_handler(window, catalogue_msg_wnd_paint_bg);
  WIDGET *body = create_text(MOVIE_DETAIL_PAY_INFO_ID, window, &kPayInfo, 1, TEXT_ATTR_NO_BACKGROUND, text);
  WIDGET *line = create_text(0, window, &kPayLine, 1, TEXT_ATTR_NO_BACKGROUND, kPayLineText);
  WIDGET *cancel = create_button(MOVIE_DETAIL_PAY_CANCEL_ID, window, &kPayCancel, 1, 0, nullptr);
  WIDGET *done = create_button(MOVIE_DETAIL_PAY_DONE_ID, window, &kPayDone, 1, 0, nullptr);
  // One missing child gives up the whole window. The request and the destroy handler are not
  // attached yet, so ending the window here leaves the request to the caller, who frees it on the
  // nonzero return.
  if (body == nullptr || line == nullptr || cancel == nullptr || done == nullptr) {
    catalogue_end_window(window);
    return OUT_OF_MEMORY;
  }
  set_widget_render_handler(body, _paint_info);
  set_widget_render_handler(line, catalogue_msg_wnd_paint_text);
  for (WIDGET *button : {cancel, done}) {
    set_widget_render_handler(button, _paint_pay_button);
    connect_event(button, EVENT_CLICK, nullptr, _on_pay_button, 1);
  }
  // From here on the window owns the request, and a button or the destroy handler takes it back
  // through _take_from.
  set_widget_data(window, request);
  connect_event(window, EVENT_DESTROY, nullptr, _on_pay_window_destroy, 1);
  show_modal_window(window, 0);
  return SUCCESS;
}

int32 page_movie_detail_poster_click(WIDGET *poster, int32, void *, int32 *) {
  auto *page = static_cast<PAGE_MOVIE_DETAIL *>(get_widget_data(poster));
  if (page == nullptr) return 1;
  const MOVIE_INFO *info = page->movie_info;
  int32 episode = page->last_vod_episode;
  // A last episode of 3 is played as it is. With -1, a film of 12 episodes starts at 0, while one
  // with a single episode, or with no information yet, keeps -1.
  if (episode < 0) episode = info != nullptr && info->episode_count > 1 ? 0 : -1;
  MOVIE_DETAIL_PAY_REQUEST *r = _page_movie_detail_make_play_request(page, poster, page->movie_id, episode);
  return r != nullptr ? _page_movie_detail_run_or_check(r) : OUT_OF_MEMORY;
}

int32 page_movie_detail_play_item_click(WIDGET *cell, int32 event_id, void *, int32 *) {
  const auto *item = static_cast<const MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell));
  if (event_id != EVENT_CLICK || item == nullptr || item->page == nullptr) return 1;
  MOVIE_DETAIL_PAY_REQUEST *r = _page_movie_detail_make_play_request(item->page, cell, item->movie_id,
                                                                     item->episode_index);
  // The result is not passed on: the cell returns 1 for each event, and run_or_check has disposed
  // of the request in any case.
  if (r != nullptr) _page_movie_detail_run_or_check(r);
  return 1;
}

int32 page_movie_detail_tab_click(WIDGET *button, int32, void *, int32 *) {
  const auto *tab = static_cast<const MOVIE_DETAIL_TAB_TITLE *>(get_widget_data(button));
  // The download tab has its own handler, page_movie_detail_download_tab_click, so this one leaves
  // it alone.
  if (tab == nullptr || tab->page == nullptr || tab->index == MOVIE_DETAIL_TAB_DOWNLOAD) return 1;
  PAGE_MOVIE_DETAIL *page = tab->page;
  const MOVIE_INFO *info = page->movie_info;
  // Missing information, or a count of 0 or 1, plays at once; from 2 episodes on the tab is shown
  // so that one can be chosen.
  if (tab->index == MOVIE_DETAIL_TAB_PLAY && (info == nullptr || info->episode_count < 2)) {
    MOVIE_DETAIL_PAY_REQUEST *r = _page_movie_detail_make_play_request(page, button, page->movie_id, -1);
    return r != nullptr ? _page_movie_detail_run_or_check(r) : OUT_OF_MEMORY;
  }
  return page_movie_detail_show_tab(page, tab->index);
}
