// The main-window module's own sub-state entries: the main window with the version check over it,
// the movie detail page and the in-app browser.
#include "catalogue/detail/page_movie_detail.h"
#include "catalogue/pages/page_browser.h"
#include "catalogue/pages/update_version.h"
#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_wnd.h"
#include "platform/sd_errcode.h"

namespace {

// Gives the module one row of create, activate, inactivate and destroy per sub-state, looked up by
// sub-state number. The adapters cast the untyped object to its page type and pick that page's
// part out of the shared parameter block: page_state for the main window, browser for the browser.
int32 _main_create(void **out) { return app_main_wnd_create(reinterpret_cast<APP_MAIN_WND **>(out)); }

// The main window, then the version check over it.
int32 _main_activate(void *object, APP_MAIN_PARAM_DATA *block) {
  auto *wnd = static_cast<APP_MAIN_WND *>(object);
  SD_CHECK(app_main_wnd_activate(wnd, &block->page_state));
  // The outcome of the version check is not looked at, so it does not change the result of the
  // activation.
  update_version_infomation(wnd->window);
  return SUCCESS;
}

int32 _main_inactivate(void *object, APP_MAIN_PARAM_DATA *block) {
  return app_main_wnd_inactivate(static_cast<APP_MAIN_WND *>(object), &block->page_state);
}

int32 _main_destroy(void *object) { return app_main_wnd_destroy(static_cast<APP_MAIN_WND *>(object)); }

int32 _browser_create(void **out) {
  if (out == nullptr) return -1;
  PAGE_BROWSER *page = nullptr;
  SD_CHECK(page_browser_create(&page));
  *out = page;
  return SUCCESS;
}

int32 _browser_activate(void *object, APP_MAIN_PARAM_DATA *block) {
  // The argument order differs from the field order, with top_url last. Several are plain strings,
  // so a swap would still compile.
  const BROWSER_PARAM &b = block->browser;
  return page_browser_activate(static_cast<PAGE_BROWSER *>(object), b.url, b.title, b.cn_title, b.type, b.handler,
                               b.flag, b.top_url);
}

int32 _browser_inactivate(void *object, APP_MAIN_PARAM_DATA *block) {
  return page_browser_deactivate(static_cast<PAGE_BROWSER *>(object), &block->browser);
}

int32 _browser_destroy(void *object) { return page_browser_destroy(static_cast<PAGE_BROWSER *>(object)); }

// Indexed by sub-state number: the empty row 0 stands for no sub-state and keeps the detail page
// at 2.
constexpr APP_MAIN_SUB_STATE_CALLS kOwnCalls[APP_MAIN_SUB_STATE_BROWSER + 1] = {
    {},
    {_main_create, _main_activate, _main_inactivate, _main_destroy},
    {page_movie_detail_sub_state_create, page_movie_detail_sub_state_activate, page_movie_detail_sub_state_inactivate,
     page_movie_detail_sub_state_destroy},
    {_browser_create, _browser_activate, _browser_inactivate, _browser_destroy},
};

}  // namespace

// Sub-state 0 passes the test and yields the empty row; -1 or 4 gets a fresh empty entry. The
// result is a copy, so changing it leaves the table alone.
APP_MAIN_SUB_STATE_CALLS app_main_own_sub_state_calls(int32 sub_state) {
  const bool known = sub_state >= APP_MAIN_SUB_STATE_NONE && sub_state <= APP_MAIN_SUB_STATE_BROWSER;
  return known ? kOwnCalls[sub_state] : APP_MAIN_SUB_STATE_CALLS{};
}
