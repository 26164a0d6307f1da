// The save-for-download flow and its dialogs.
#include "catalogue/detail/save_task.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/shell/layout_tables.h"
#include "catalogue/local/local_module.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_records.h"
#include "catalogue/local/size_text.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_encoding.h"
#include "player/control/oxa_player.h"
#include "taskman/ecm_interface.h"
#include "ui/event/event_router.h"
#include "ui/event/eui_event.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace {

// All zero until save_init_table has run, so that has to happen before the first dialog is
// created.
SD_RECT g_save_table[SAVE_TABLE_ROWS];

// The player's and the ordinary window rectangles differ in place but not in size: 382 - 98 and
// 302 - 18 both give 284, and both are 147 high. That is why one set of button and text rows,
// relative to the window, serves both. Changing the size of one means changing the other.
constexpr LAYOUT_ROW kSaveRows[] = {
    {SAVE_ROW_SPACE_WND_PLAYER, {98, 86, 382, 233}},  {SAVE_ROW_SPACE_WND, {18, 156, 302, 303}},
    {SAVE_ROW_SPACE_CANCEL_BUTTON, {35, 90, 123, 134}}, {SAVE_ROW_SPACE_TITLE, {0, 15, 257, 30}},
    {SAVE_ROW_SPACE_NEEDED, {0, 50, 257, 65}},        {SAVE_ROW_SPACE_OK_BUTTON, {161, 90, 249, 134}},
    {SAVE_ROW_MSG_WND_PLAYER, {98, 86, 382, 233}},    {SAVE_ROW_MSG_WND, {18, 156, 302, 303}},
    {SAVE_ROW_MSG_FIRST_BUTTON, {35, 90, 123, 134}},  {SAVE_ROW_MSG_SECOND_BUTTON, {161, 90, 249, 134}},
    {SAVE_ROW_MSG_TITLE, {20, 15, 264, 30}},          {SAVE_ROW_MSG_TEXT, {20, 40, 264, 80}},
};

const char kGroup[] = "save_wnd";
const char kFont[] = "14_white_center";
const char kPrompt[] = "提示";
const char kCellularWarning[] = "切换至3G，播放或下载影片将耗费您的3G流量！";
const char kOk[] = "确定";
const char kCancel[] = "取消";
const char kViewTasks[] = "查看任务";
const char kTryAgain[] = "再试一次";
const char kContinueWatching[] = "继续观看";
const char kExists[] = "任务已存在";
const char kNoNetwork[] = "网络无链接，请检查网络并重试";
const char kNoDisk[] = "磁盘空间不足，请释放多余的文件，重新下载";
const char kAddedFromPlayer[] = "您可以继续观看或查看下载的影片";
const char kAddedFromPage[] = "您可以继续浏览或查看下载的影片";
const char kFailed[] = "失败";
const char kSucceeded[] = "成功";
const char kNeededFormat[] = "下载该片需%s空间";
const int32 kCellular = 2;
const int32 kCapabilityQuery = 240;
const int32 kLevelMax = 4;
const int32 kTextSize = 64;

// Set only once the warning has really opened, so a warning that could not be shown is tried again
// with the next save.
bool g_cellular_warned = false;

using SaveWnd = SAVE_WND_DATA;

const SD_RECT &_row(int32 row) { return g_save_table[row]; }

void *_local() {
  void *local = nullptr;
  const int32 ret = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_local,
                                         catalogue_shell_scheduler(), &local);
  return ret == SUCCESS ? local : nullptr;
}

// The module's first word is the pointer to its record; a null module gives a null record.
LOCAL_MODULE *_local_record(void *local) { return local != nullptr ? *static_cast<LOCAL_MODULE **>(local) : nullptr; }

// A failed query counts as "not the player", which selects the ordinary window rectangles.
bool _player_current() {
  int32 module = 0;
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_current_module,
                              catalogue_shell_scheduler(), &module) == SUCCESS &&
         module == SAVE_PLAYER_MODULE;
}

// The text must not be null. The copy includes the terminator, and the caller frees it with
// sd_free.
char *_copy(const char *text) {
  const size_t n = std::strlen(text);
  char *out = nullptr;
  if (sd_malloc(uint32(n + 1), reinterpret_cast<void **>(&out)) != SUCCESS) return nullptr;
  std::memcpy(out, text, n + 1);
  return out;
}

// "添加影片 "<title>" <outcome>", or without the two spaces in the short form.
std::string _title_form(const char *title, const char *outcome, bool long_form) {
  const char *gap = long_form ? " " : "";
  return std::string("添加影片") + gap + "\"" + title + "\"" + gap + outcome;
}

// Takes the request out of a dialog window, so that destroying the window leaves it alive.
SAVE_INFO *_take_info(WIDGET *window) {
  auto *wnd = window != nullptr ? static_cast<SaveWnd *>(get_widget_data(window)) : nullptr;
  if (wnd == nullptr) return nullptr;
  SAVE_INFO *info = wnd->info;
  wnd->info = nullptr;
  return info;
}

// A dialog's destroy event frees its SAVE_WND_DATA and any request still inside, so a request that
// must live on has to be taken out with _take_info first.
void _end_window(WIDGET *window) {
  if (window == nullptr) return;
  close_window(window);
  destroy_window(window);
}

// Calls back and frees the request.
void _finish(SAVE_INFO *info, int32 result, int32 third) {
  // Both values are copied out first, because the request is gone by the time the callback runs.
  // The callback can therefore start another save or leave the page without meeting this one.
  SAVE_ADD_TASK_CALLBACK callback = info->callback;
  void *user_data = info->user_data;
  save_info_destroy(info);
  if (callback != nullptr) callback(user_data, result, third);
}

int32 _dialog_destroyed(WIDGET *window, int32, void *, int32 *) {
  auto *wnd = static_cast<SaveWnd *>(get_widget_data(window));
  // Cleared before the data is freed, so that anything reading the window's data afterwards sees
  // null instead of a dead pointer.
  set_widget_data(window, nullptr);
  if (wnd != nullptr) {
    // A window taken down without a button (the run ending) frees the request it held.
    if (wnd->info != nullptr) save_info_destroy(wnd->info);
    if (wnd->title != nullptr) sd_free(wnd->title);
    if (wnd->text != nullptr) sd_free(wnd->text);
    sd_free(wnd);
  }
  return 1;
}

int32 _button_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  UI_RESOURCE *picture = get_resource4(kGroup, "msg_wnd", "three_btns", catalogue_button_look(button));
  catalogue_paint_widget_picture(button, canvas, picture, 8);
  char face[kTextSize] = {};
  button_get_face(button, face, sizeof face);
  SD_RECT r{};
  get_widget_client_rect(button, &r);
  catalogue_paint_text(canvas, kFont, face, &r);
  return SUCCESS;
}

void _paint_background(WIDGET *window, CANVAS *canvas) {
  SD_RECT r{};
  get_widget_client_rect(window, &r);
  fill_canvas(canvas, 0x00000000u, &r);
  catalogue_paint_widget_picture(window, canvas, get_resource3(kGroup, "msg_wnd", "bg"), 8);
}

// A modal dialog at its rectangle for the current module, holding the request.
WIDGET *_dialog(int32 player_row, int32 row, SaveWnd *wnd, WIDGET_RENDER_HANDLER painter) {
  WIDGET *window = create_window(0, &_row(_player_current() ? player_row : row), 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return nullptr;
  // Once the destroy handler is connected the window owns wnd. When the window cannot be created,
  // wnd stays with the caller, who has to free it.
  set_widget_data(window, wnd);
  connect_event(window, EVENT_DESTROY, nullptr, _dialog_destroyed, 1);
  set_window_render_handler(window, painter);
  return window;
}

void _button(WIDGET *window, int32 id, int32 row, const char *face, EVENT_HANDLER click) {
  WIDGET *b = create_button(id, window, &_row(row), 1, 0, face);
  if (b == nullptr) return;
  set_widget_render_handler(b, _button_paint);
  // The window is given as the receiver, so the click handlers get the dialog and not the button
  // as their first argument.
  connect_event(b, EVENT_CLICK, window, click, 1);
}

int32 _save_msg_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  _paint_background(window, canvas);
  const auto *wnd = static_cast<const SaveWnd *>(get_widget_data(window));
  if (wnd == nullptr) return SUCCESS;
  if (wnd->title != nullptr) catalogue_paint_text(canvas, kFont, wnd->title, &_row(SAVE_ROW_MSG_TITLE));
  if (wnd->text != nullptr) catalogue_paint_wrapped_text(canvas, kFont, wnd->text, &_row(SAVE_ROW_MSG_TEXT));
  return SUCCESS;
}

// Takes the request, closes the dialog and only then calls back, so that whatever the callback
// opens does not appear under a dialog that is still up. A negative value stands for "pass the
// request's mode": with mode 1 the first button answers 1, while the other button answers
// SAVE_THIRD_VIEW_TASKS.
int32 _msg_button_click(WIDGET *window, int32 third_or_mode) {
  SAVE_INFO *info = _take_info(window);
  _end_window(window);
  if (info != nullptr) _finish(info, info->result, third_or_mode < 0 ? info->mode : third_or_mode);
  return SUCCESS;
}

int32 _msg_first_click(WIDGET *window, int32, void *, int32 *) { return _msg_button_click(window, -1); }
int32 _msg_view_tasks_click(WIDGET *window, int32, void *, int32 *) {
  return _msg_button_click(window, SAVE_THIRD_VIEW_TASKS);
}

// The result message; false when it cannot be shown (the request stays the caller's).
bool _save_show_msg_wnd(SAVE_INFO *info, const char *title, const char *text, const char *first, int32 second_id) {
  SaveWnd *wnd = nullptr;
  if (sd_calloc(sizeof(SaveWnd), reinterpret_cast<void **>(&wnd)) != SUCCESS) return false;
  // The texts are copied because callers pass strings that end with their own call, while the
  // window paints them later.
  wnd->title = _copy(title);
  wnd->text = _copy(text);
  WIDGET *window = wnd->title != nullptr && wnd->text != nullptr
                       ? _dialog(SAVE_ROW_MSG_WND_PLAYER, SAVE_ROW_MSG_WND, wnd, _save_msg_wnd_paint)
                       : nullptr;
  // No window took over wnd, so its parts are freed by hand. wnd->info is still null here, which
  // leaves the request to the caller.
  if (window == nullptr) {
    if (wnd->title != nullptr) sd_free(wnd->title);
    if (wnd->text != nullptr) sd_free(wnd->text);
    sd_free(wnd);
    return false;
  }
  _button(window, SAVE_MSG_FIRST_BUTTON_ID, SAVE_ROW_MSG_FIRST_BUTTON, first, _msg_first_click);
  if (second_id == SAVE_MSG_VIEW_TASKS_ID) {
    _button(window, SAVE_MSG_VIEW_TASKS_ID, SAVE_ROW_MSG_SECOND_BUTTON, kViewTasks, _msg_view_tasks_click);
  } else {
    // Trying again runs the space window's OK handler on this dialog. It works because both
    // dialogs keep the request in the same kind of window data.
    _button(window, SAVE_MSG_TRY_AGAIN_ID, SAVE_ROW_MSG_SECOND_BUTTON, kTryAgain,
            _save_space_info_wnd_confirm_btn_click);
  }
  wnd->info = info;  // held only once the window stands
  show_modal_window_ex(window);
  return true;
}

// Shows the message, or calls back at once when it cannot be shown.
void _report(SAVE_INFO *info, const char *title, const char *text, const char *first, int32 second_id) {
  if (!_save_show_msg_wnd(info, title, text, first, second_id)) _finish(info, info->result, info->mode);
}

// Free bytes after the unfinished downloads, and the bytes the parts need.
void _save_compute_space(SAVE_INFO *info) {
  // Bytes still to come for earlier downloads are taken off the free space. With 500 MB of tasks,
  // 200 MB of them done and 1000 MB free on the disk, 300 MB are reserved and 700 MB remain.
  LOCAL_MODULE *m = _local_record(_local());
  const uint64 total = m != nullptr ? local_get_all_task_space(m) : 0;
  const uint64 done = m != nullptr ? local_get_all_task_space_have_used(m) : 0;
  // A part whose size is not known yet counts nothing unfinished, however much has arrived.
  const uint64 unfinished = done < total ? total - done : 0;
  const int64 free_bytes = getFreeDiskSpace();
  // A negative answer counts as a full disk; cast directly it would become a huge unsigned number.
  const uint64 disk = free_bytes > 0 ? uint64(free_bytes) : 0;
  // Stops at 0 instead of wrapping round when the unfinished downloads need more than the disk has
  // left.
  info->free_space = disk > unfinished ? disk - unfinished : 0;
  uint64 needed = 0;
  for (int32 i = 0; i < info->url_count; ++i) {
    const char *url = info->urls[i];
    uint64 size = 0;
    // Links whose size cannot be told leave it 0.
    if (url[0] != '\0') ecm_get_file_name_and_size_from_url(url, uint32(std::strlen(url)), nullptr, nullptr, &size);
    needed += size;
  }
  info->needed_size = needed;
}

int32 _save_space_info_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  _paint_background(window, canvas);
  const auto *wnd = static_cast<const SaveWnd *>(get_widget_data(window));
  // The request is null while the window is being built and after a button has taken it; then the
  // background alone is painted.
  if (wnd == nullptr || wnd->info == nullptr) return SUCCESS;
  SAVE_INFO *info = wnd->info;
  catalogue_paint_text(canvas, kFont, info->title, &_row(SAVE_ROW_SPACE_TITLE));
  // Worked out again at each paint, so the figure shown and the values the OK button compares
  // follow the disk and the other downloads.
  _save_compute_space(info);
  char size[kTextSize] = {};
  // The divisor is the number of bytes in one MB: a need of 157286400 bytes is 150 MB.
  _get_div_float_result(size, sizeof size, info->needed_size, 1048576, "MB");
  char line[2 * kTextSize];
  std::snprintf(line, sizeof line, kNeededFormat, size);
  catalogue_paint_text(canvas, kFont, line, &_row(SAVE_ROW_SPACE_NEEDED));
  return SUCCESS;
}

// The cancelled result reaches the caller through _finish, with the request's mode as the third
// value.
int32 _save_space_info_wnd_cancel_btn_click(WIDGET *window, int32, void *, int32 *) {
  SAVE_INFO *info = _take_info(window);
  _end_window(window);
  if (info != nullptr) _finish(info, SAVE_RESULT_CANCELLED, info->mode);
  return SUCCESS;
}

// Takes the request in every case: either the window holds it, or it is freed here without a call
// back.
void _save_show_space_info_wnd(SAVE_INFO *info) {
  SaveWnd *wnd = nullptr;
  if (sd_calloc(sizeof(SaveWnd), reinterpret_cast<void **>(&wnd)) != SUCCESS) {
    save_info_destroy(info);
    return;
  }
  WIDGET *window = _dialog(SAVE_ROW_SPACE_WND_PLAYER, SAVE_ROW_SPACE_WND, wnd, _save_space_info_wnd_paint);
  // The window never existed, so no destroy handler will free wnd; both it and the request are
  // freed here.
  if (window == nullptr) {
    sd_free(wnd);
    save_info_destroy(info);
    return;
  }
  _button(window, 0, SAVE_ROW_SPACE_CANCEL_BUTTON, kCancel, _save_space_info_wnd_cancel_btn_click);
  _button(window, 0, SAVE_ROW_SPACE_OK_BUTTON, kOk, _save_space_info_wnd_confirm_btn_click);
  // The sizes are known before the first paint, so an OK that comes first decides on them.
  _save_compute_space(info);
  // Attached before the window is shown, because the painter and both buttons find the request
  // through the window's data.
  wnd->info = info;
  show_modal_window_ex(window);
}

// The choice is not looked at: the warning only informs, and the save goes on after it.
int32 _cellular_warning_answered(int32, void *user_data) {
  return save_add_download_task_step2(static_cast<SAVE_INFO *>(user_data));
}

}  // namespace

SD_RECT *save_get_table(void) { return g_save_table; }

// Has to run before a dialog is created, and again when the portrait size changes, since the
// dialogs read their rectangles from the table.
int32 save_init_table(const SD_SIZE *portrait_size) {
  layout_table_fill(g_save_table, SAVE_TABLE_ROWS, kSaveRows, int32(sizeof(kSaveRows) / sizeof(kSaveRows[0])),
                    portrait_size);
  return SUCCESS;
}

// The title is copied, with null becoming an empty text. The owner, the reserved word and the user
// data are kept as plain pointers and stay the caller's. On failure the out pointer is null and
// nothing is left allocated.
int32 save_info_create(const char *title, WIDGET *owner, int32 movie_id, int32 episode_index, void *reserved,
                       void *user_data, int32 mode, SAVE_ADD_TASK_CALLBACK callback, SAVE_INFO **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  *out = nullptr;
  SAVE_INFO *info = nullptr;
  int32 ret = sd_calloc(sizeof(SAVE_INFO), reinterpret_cast<void **>(&info));
  if (ret != SUCCESS) return ret == 0x0FFFFFFF ? -1 : ret;
  info->title = _copy(title != nullptr ? title : "");
  if (info->title == nullptr) {
    sd_free(info);
    return OUT_OF_MEMORY;
  }
  info->owner = owner;
  info->movie_id = movie_id;
  info->episode_index = episode_index;
  info->reserved = reserved;
  info->user_data = user_data;
  info->mode = mode;
  info->callback = callback;
  *out = info;
  return SUCCESS;
}

void save_info_destroy(SAVE_INFO *info) {
  if (info == nullptr) return;
  // url_count grows only as links are stored, so a list abandoned halfway is freed exactly as far
  // as it was filled.
  for (int32 i = 0; i < info->url_count; ++i) {
    if (info->urls[i] != nullptr) sd_free(info->urls[i]);
  }
  if (info->urls != nullptr) sd_free(info->urls);
  if (info->title != nullptr) sd_free(info->title);
  sd_free(info);
}

// A nonzero return means the request was never made and no call back will come. After that the
// flow owns the request, and later failures are not returned from here.
int32 save_add_download_task(const char *title, WIDGET *owner, int32 movie_id, int32 episode_index, void *reserved,
                             void *user_data, int32 mode, SAVE_ADD_TASK_CALLBACK callback) {
  SAVE_INFO *info = nullptr;
  const int32 ret =
      save_info_create(title, owner, movie_id, episode_index, reserved, user_data, mode, callback, &info);
  if (ret != SUCCESS) return ret;
  if (!g_cellular_warned && local_get_network_state(_local()) == kCellular) {
    const char *labels[] = {kOk};
    // While another message is open the warning cannot be shown: the flow goes on without it.
    if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_msg_wnd, kPrompt, kCellularWarning, int32(1),
                             static_cast<CATALOGUE_CHOICE_CALLBACK>(_cellular_warning_answered), labels,
                             static_cast<void *>(info), mode) == SUCCESS) {
      // The request now waits in the warning, and its answer goes on with step 2.
      g_cellular_warned = true;
      return SUCCESS;
    }
  }
  // The result is dropped because step 2 disposes of the request itself when it fails.
  save_add_download_task_step2(info);
  return SUCCESS;
}

// Takes the request. It ends here when the task already exists or the query is refused; otherwise
// _save_get_movie_data_callback goes on with it.
int32 save_add_download_task_step2(SAVE_INFO *info) {
  if (info == nullptr) return INVALID_ARGUMENT;
  if (local_is_download_task_exist_ex(_local(), info->movie_id, info->episode_index, nullptr) != 0) {
    // An existing task counts as a success for the caller although the title says failed, so the
    // page still marks the cell.
    info->result = SUCCESS;
    _report(info, _title_form(info->title, kFailed, false).c_str(), kExists, kCancel, SAVE_MSG_VIEW_TASKS_ID);
    return SUCCESS;
  }
  MOVIE_DATA_REQUEST request{};
  // The owner's id names the asker; a save without an owner uses 0.
  request.caller_id = info->owner != nullptr ? get_widget_internal_id(info->owner) : 0;
  request.caller_context = info;
  request.param1 = info->movie_id;
  request.param2 = info->episode_index;
  const int32 ret = movie_data_get_episode_detail(&request, _save_get_movie_data_callback);
  if (ret != SUCCESS) save_info_destroy(info);  // never asked: the answer will not come
  return ret;
}

int32 _save_get_movie_data_callback(MOVIE_DATA_EPISODE_RESULT *result) {
  if (result == nullptr) return INVALID_ARGUMENT;
  auto *info = static_cast<SAVE_INFO *>(result->caller_context);
  if (info == nullptr) return INVALID_ARGUMENT;
  const MOVIE_EPISODE_INFO *episode = result->episode;
  int32 level = 0;
  // A failed answer, a missing episode or a display level outside 1 to 4 ends the save without a
  // message or a call back.
  if (result->status != 0 || episode == nullptr ||
      oxa_get_cur_os_player_capability(kCapabilityQuery, 19, 13, &level, nullptr) != SUCCESS || level < 1 ||
      level > kLevelMax) {
    save_info_destroy(info);
    return SUCCESS;
  }
  info->display_level = level;
  // The index from the answer replaces the one asked for: a single film asked as -1 is added under
  // the index the catalogue gave.
  info->episode_index = episode->episode_index;
  const int32 count = int32(list_size(&episode->parts));
  // With no parts the list stays null and url_count 0, and the OK button then only closes the
  // window.
  if (count > 0 && sd_calloc(uint32(sizeof(char *) * size_t(count)), reinterpret_cast<void **>(&info->urls)) != SUCCESS) {
    save_info_destroy(info);
    return SUCCESS;
  }
  for (LIST_NODE *node = LIST_BEGIN(episode->parts); node != LIST_END(episode->parts); node = LIST_NEXT(node)) {
    const auto *part = static_cast<const MOVIE_PART_INFO *>(LIST_VALUE(node));
    const char *url = nullptr;
    // Steps down until this part has a link. The level is the request's own and is not raised
    // again: starting at 3, if the first part has a link only at 2, the second part starts at 2
    // even if it has one at 3.
    while (info->display_level >= 1) {
      url = movie_data_movie_part_info_get_download_url(part, info->display_level);
      if (url != nullptr && url[0] != '\0') break;
      url = nullptr;
      // Stops before the level falls to 0. A part without a link at any level it tried is stored
      // as an empty text, so the links stay in step with the parts.
      if (info->display_level == 1) break;
      --info->display_level;
    }
    char *gbk = nullptr;
    uint32 length = 0;
    if (url != nullptr) {
      const uint32 n = uint32(std::strlen(url));
      // Two output bytes are allowed for each input byte, plus one. A link of 10 bytes gives a
      // length of 21 and a buffer of 22, whose last byte stays 0 as a terminator.
      length = n * 2 + 1;
      if (sd_calloc(length + 1, reinterpret_cast<void **>(&gbk)) == SUCCESS &&
          sd_utf8_2_gbk(reinterpret_cast<const uint8 *>(url), n, gbk, &length) != SUCCESS) {
        // A link that cannot be converted becomes empty, which _save_compute_space counts as no
        // bytes.
        gbk[0] = '\0';
      }
    } else {
      gbk = _copy("");
    }
    // Out of memory for one link gives up the whole save; the links stored so far go with the
    // request.
    if (gbk == nullptr) {
      save_info_destroy(info);
      return SUCCESS;
    }
    info->urls[info->url_count++] = gbk;
  }
  _save_show_space_info_wnd(info);
  return SUCCESS;
}

// Serves the space window's OK and the message's try-again button, so the window may be either
// kind of dialog.
int32 _save_space_info_wnd_confirm_btn_click(WIDGET *window, int32, void *, int32 *) {
  void *local = _local();
  auto *wnd = window != nullptr ? static_cast<SaveWnd *>(get_widget_data(window)) : nullptr;
  SAVE_INFO *info = wnd != nullptr ? wnd->info : nullptr;
  if (local == nullptr || info == nullptr || info->urls == nullptr || info->url_count == 0 || info->title == nullptr) {
    _end_window(window);  // the window frees what it still holds
    return SUCCESS;
  }
  // Taken out before the window closes below, since _report hands the request to a new dialog or
  // finishes it, and the old window must not free it as well.
  _take_info(window);
  const char *text = nullptr;
  const char *first = kCancel;
  int32 second = SAVE_MSG_VIEW_TASKS_ID;
  std::string title = _title_form(info->title, kFailed, true);
  std::string generic_text;
  // The checks run from the outside in: no network, then too little space, and only then is the
  // task added. The first two set -1 as the result without touching the task list.
  if (local_get_network_state(local) == 0) {
    info->result = -1;
    text = kNoNetwork;
    // Trying again is offered without a network and for an unnamed failure; the other outcomes
    // offer the task list instead.
    second = SAVE_MSG_TRY_AGAIN_ID;
  } else if (info->free_space < info->needed_size) {
    info->result = -1;
    text = kNoDisk;
  } else {
    const int32 ret = local_add_download_task(local, info->title, info->movie_id, info->episode_index,
                                              const_cast<const char **>(info->urls), info->url_count);
    info->result = ret;
    if (ret == SUCCESS) {
      title = _title_form(info->title, kSucceeded, true);
      // Mode 1 is a save started from the player, which speaks of watching on; other modes use the
      // page's wording.
      text = info->mode == 1 ? kAddedFromPlayer : kAddedFromPage;
      first = info->mode == 1 ? kContinueWatching : kOk;
    } else if (ret == -2) {
      text = kExists;
    } else {
      // The long failure form moves into the text and a short title takes its place. generic_text
      // has to outlive the _report call, because text points into it.
      generic_text = title;
      title = "添加影片失败";
      text = generic_text.c_str();
      second = SAVE_MSG_TRY_AGAIN_ID;
    }
  }
  // The new message is shown before the old dialog closes. The request may already be freed when
  // this returns, so it is not read again.
  _report(info, title.c_str(), text, first, second);
  _end_window(window);
  return SUCCESS;
}
