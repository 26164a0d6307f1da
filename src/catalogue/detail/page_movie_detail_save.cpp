// The detail page's download tab and cells: each hands its film or episode to the save flow,
// through the pay check where needed, and marks the cell downloaded when the flow answers.
#include "catalogue/detail/page_movie_detail_save.h"

#include <algorithm>
#include <vector>

#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/detail/page_movie_detail_pay.h"
#include "catalogue/detail/save_task.h"
#include "catalogue/data/vstring.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"

namespace {

using C = CATALOGUE_SHELL_CALLS;

// A save under way, as the page knows it.
struct SaveToken {
  PAGE_MOVIE_DETAIL *page;
  // Only to be used after owner_id has been found valid, as the widget can go while the save is
  // under way.
  WIDGET *owner;
  int32 owner_id;
  int32 owner_is_cell;
};

// Owns its tokens. Their addresses are the words handed to the save flow, and a word counts only
// while it is listed here.
std::vector<SaveToken *> g_tokens;

// Compares addresses without reading through the word, so a forgotten token is simply not found.
// The token leaves the list and becomes the caller's to free.
SaveToken *_take(void *word) {
  auto it = std::find(g_tokens.begin(), g_tokens.end(), static_cast<SaveToken *>(word));
  if (it == g_tokens.end()) return nullptr;
  SaveToken *token = *it;
  g_tokens.erase(it);
  return token;
}

// Holds the save, through the pay check when the film has a pay type; the request is taken.
int32 _hold(PAGE_MOVIE_DETAIL *page, WIDGET *tapped, const MOVIE_DETAIL_SAVE_REQUEST &save) {
  MOVIE_DETAIL_PAY_REQUEST *r = _page_movie_detail_make_pay_request(page, tapped, MOVIE_DETAIL_ACTION_DOWNLOAD,
                                                                    sizeof(MOVIE_DETAIL_SAVE_REQUEST));
  if (r == nullptr) return OUT_OF_MEMORY;
  *static_cast<MOVIE_DETAIL_SAVE_REQUEST *>(r->action_data) = save;
  return _page_movie_detail_run_or_check(r);
}

// The owner can differ from the tapped widget: the download tab passes the page window. The mode
// stays 0, which makes the save flow use its wording for a page instead of the player's.
MOVIE_DETAIL_SAVE_REQUEST _save_of(PAGE_MOVIE_DETAIL *page, WIDGET *owner, int32 episode_index, const char *episode,
                                   bool cell) {
  MOVIE_DETAIL_SAVE_REQUEST save{};
  _page_movie_detail_make_save_title(save.title, int32(sizeof save.title), page->title, episode);
  save.owner = owner;
  save.owner_id = get_widget_internal_id(owner);
  save.movie_id = page->movie_id;
  save.episode_index = episode_index;
  save.owner_is_cell = cell ? 1 : 0;
  return save;
}

}  // namespace

int32 _page_movie_detail_run_save(PAGE_MOVIE_DETAIL *page, const MOVIE_DETAIL_SAVE_REQUEST *save) {
  if (save == nullptr || !is_widget_internal_id_valid(save->owner_id)) return INVALID_ARGUMENT;
  SaveToken *token = nullptr;
  if (sd_calloc(sizeof *token, reinterpret_cast<void **>(&token)) != SUCCESS) return OUT_OF_MEMORY;
  *token = SaveToken{page, save->owner, save->owner_id, save->owner_is_cell};
  // Listed before the flow starts, because the answer can come inside the call: when a task
  // already exists and its message cannot be shown, the flow calls back at once.
  g_tokens.push_back(token);
  const int32 ret = save_add_download_task(save->title, save->owner, save->movie_id, save->episode_index, nullptr,
                                           token, save->mode, _page_movie_detail_save_add_task_callback);
  // Taking the token again tells whether it is still ours to free; if an answer has used it
  // already, nothing is found.
  if (ret != SUCCESS && _take(token) != nullptr) sd_free(token);
  return ret;
}

int32 _page_movie_detail_save_add_task_callback(void *user_data, int32 result, int32 third) {
  if (SaveToken *token = _take(user_data)) {
    // A result of 0 also comes for a film that was already among the tasks, so that cell is marked
    // as well. The id is checked before the owner pointer is used.
    if (result == SUCCESS && token->owner_is_cell && is_widget_internal_id_valid(token->owner_id)) {
      auto *item = static_cast<MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(token->owner));
      if (item != nullptr) {
        item->downloaded = 1;
        update_widget(token->owner);
      }
    }
    sd_free(token);
  }
  // Stands outside the token test, so the local videos open even when the page has been forgotten.
  if (third == SAVE_THIRD_VIEW_TASKS) {
    _page_movie_detail_open_local();
  }
  return SUCCESS;
}

// Some endings of the save flow free its request without calling back; their tokens stay listed
// until this runs for the page.
void page_movie_detail_forget_saves(PAGE_MOVIE_DETAIL *page) {
  for (auto it = g_tokens.begin(); it != g_tokens.end();) {
    if ((*it)->page == page) {
      sd_free(*it);
      // erase gives the next position, so the iterator moves on only in the other branch.
      it = g_tokens.erase(it);
    } else {
      ++it;
    }
  }
}

int32 page_movie_detail_download_tab_click(WIDGET *button, int32, void *, int32 *) {
  const auto *tab = static_cast<const MOVIE_DETAIL_TAB_TITLE *>(get_widget_data(button));
  PAGE_MOVIE_DETAIL *page = tab != nullptr ? tab->page : nullptr;
  const MOVIE_INFO *info = page != nullptr ? page->movie_info : nullptr;
  if (info == nullptr) return 1;
  if (info->can_be_downloaded == 0) {
    const char *labels[] = {"确定"};
    catalogue_shell_call(&C::app_common_show_msg_wnd, "下载失败", "抱歉，影片现在不支持下载", int32(1),
                         static_cast<CATALOGUE_CHOICE_CALLBACK>(nullptr), labels, static_cast<void *>(nullptr),
                         int32(0));
    return SUCCESS;
  }
  if (info->episode_count > 1) return page_movie_detail_show_tab(page, MOVIE_DETAIL_TAB_DOWNLOAD);
  // A single film is saved as episode -1 with no episode text, and with the page window as owner
  // there is no cell to mark.
  return _hold(page, button, _save_of(page, page->window, -1, nullptr, false));
}

int32 page_movie_detail_download_item_click(WIDGET *cell, int32 event_id, void *, int32 *) {
  const auto *item = static_cast<const MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell));
  if (event_id != EVENT_CLICK || item == nullptr || item->page == nullptr) return 1;
  // In text mode, or without a title, the episode part of the save title is empty.
  const char *episode = item->text_mode || item->title == nullptr ? "" : item->title;
  _hold(item->page, cell, _save_of(item->page, cell, item->episode_index, episode, true));
  return 1;
}
