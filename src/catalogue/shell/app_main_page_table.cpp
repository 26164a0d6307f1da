// The pages built so far, entered into the main window's page table by type.
#include "catalogue/shell/app_main_pages.h"
#include "catalogue/pages/page_category.h"
#include "catalogue/pages/page_history.h"
#include "catalogue/pages/page_home.h"
#include "catalogue/pages/page_search.h"
#include "catalogue/pages/page_search_result.h"
#include "platform/sd_errcode.h"

namespace {

// Fits five pages to the one set of untyped calls kept in the main window's page table, and enters
// them there by page type. Page and saved state arrive as plain pointers, and the adapters cast
// them back without a check, so an entry must be handed the state part of its own page type. The
// destroy adapters first inactivate a page that still holds what its activation built, then free
// the object.
int32 _category_create(void **out) { return page_category_create(reinterpret_cast<PAGE_CATEGORY **>(out)); }
int32 _category_activate(void *page, void *state) {
  return page_category_activate(static_cast<PAGE_CATEGORY *>(page), static_cast<PAGE_CATEGORY_PARAM *>(state));
}
int32 _category_inactivate(void *page, void *state) {
  return page_category_inactivate(static_cast<PAGE_CATEGORY *>(page), static_cast<PAGE_CATEGORY_PARAM *>(state));
}
// A body that is still set is taken as the sign that no inactivation has run, so one is made here
// first. It gets a null state because a destroy call carries no block to save into.
int32 _category_destroy(void *page) {
  auto *p = static_cast<PAGE_CATEGORY *>(page);
  if (p != nullptr && p->body != nullptr) page_category_inactivate(p, nullptr);
  return page_category_destroy(p);
}

int32 _home_create(void **out) { return page_home_create(reinterpret_cast<PAGE_HOME **>(out)); }
int32 _home_activate(void *page, void *state) {
  return page_home_activate(static_cast<PAGE_HOME *>(page), static_cast<PAGE_HOME_PARAM *>(state));
}
int32 _home_inactivate(void *page, void *state) {
  return page_home_inactivate(static_cast<PAGE_HOME *>(page), static_cast<PAGE_HOME_PARAM *>(state));
}
int32 _home_destroy(void *page) {
  auto *p = static_cast<PAGE_HOME *>(page);
  if (p != nullptr && p->body != nullptr) page_home_inactivate(p, nullptr);
  return page_home_destroy(p);
}

int32 _history_create(void **out) { return page_history_create(reinterpret_cast<PAGE_HISTORY **>(out)); }
// This page is given the address of the state's parent field instead of the whole block, so the
// state must not be null.
int32 _history_activate(void *page, void *state) {
  return page_history_activate(static_cast<PAGE_HISTORY *>(page), &static_cast<PAGE_HISTORY_PARAM *>(state)->parent);
}
int32 _history_inactivate(void *page, void *) { return page_history_deactivate(static_cast<PAGE_HISTORY *>(page)); }
// A page whose activation failed is freed without an inactivation: its widgets go here.
int32 _history_destroy(void *page) {
  auto *p = static_cast<PAGE_HISTORY *>(page);
  // Two signs are tested, since an activation that stopped partway may have left only one of them.
  if (p != nullptr && (p->page_widget != nullptr || p->records != nullptr)) page_history_deactivate(p);
  return page_history_destroy(p);
}

int32 _search_create(void **out) { return page_search_create(reinterpret_cast<PAGE_SEARCH **>(out)); }
int32 _search_activate(void *page, void *state) {
  return page_search_activate(static_cast<PAGE_SEARCH *>(page), static_cast<PAGE_SEARCH_PARAM *>(state));
}
int32 _search_inactivate(void *page, void *state) {
  return page_search_deactivate(static_cast<PAGE_SEARCH *>(page), static_cast<PAGE_SEARCH_PARAM *>(state));
}
int32 _search_destroy(void *page) {
  auto *p = static_cast<PAGE_SEARCH *>(page);
  if (p != nullptr && p->page_widget != nullptr) page_search_deactivate(p, nullptr);
  return page_search_destroy(p);
}

int32 _result_create(void **out) { return page_search_result_create(reinterpret_cast<PAGE_SEARCH_RESULT **>(out)); }
int32 _result_activate(void *page, void *state) {
  return page_search_result_activate(static_cast<PAGE_SEARCH_RESULT *>(page),
                                     static_cast<PAGE_SEARCH_RESULT_PARAM *>(state));
}
int32 _result_inactivate(void *page, void *state) {
  return page_search_result_deactivate(static_cast<PAGE_SEARCH_RESULT *>(page),
                                       static_cast<PAGE_SEARCH_RESULT_PARAM *>(state));
}
int32 _result_destroy(void *page) {
  auto *p = static_cast<PAGE_SEARCH_RESULT *>(page);
  if (p != nullptr && p->window != nullptr) page_search_result_deactivate(p, nullptr);
  return page_search_result_destroy(p);
}

}  // namespace

// Stops at the first refused entry and returns its code; entries made before it stay. If home were
// refused, history would already be in the table and the other pages would not be tried.
int32 app_main_register_pages(void) {
  // The functions are matched to the fields by position. Activate and inactivate have the same
  // signature, so swapping them would still compile.
  const APP_MAIN_PAGE_CALLS history{_history_create, _history_activate, _history_inactivate, _history_destroy};
  const APP_MAIN_PAGE_CALLS search{_search_create, _search_activate, _search_inactivate, _search_destroy};
  const APP_MAIN_PAGE_CALLS result{_result_create, _result_activate, _result_inactivate, _result_destroy};
  const APP_MAIN_PAGE_CALLS home{_home_create, _home_activate, _home_inactivate, _home_destroy};
  int32 ret = app_main_set_page_calls(APP_MAIN_PAGE_HISTORY, &history);
  if (ret == SUCCESS) ret = app_main_set_page_calls(APP_MAIN_PAGE_HOME, &home);
  const APP_MAIN_PAGE_CALLS category{_category_create, _category_activate, _category_inactivate, _category_destroy};
  if (ret == SUCCESS) ret = app_main_set_page_calls(APP_MAIN_PAGE_CATEGORY, &category);
  // Types 1 and 2 share one set of functions. No call carries the type, so the adapters cannot
  // tell the two apart.
  if (ret == SUCCESS) ret = app_main_set_page_calls(APP_MAIN_PAGE_CATEGORY_2, &category);
  if (ret == SUCCESS) ret = app_main_set_page_calls(APP_MAIN_PAGE_SEARCH, &search);
  return ret != SUCCESS ? ret : app_main_set_page_calls(APP_MAIN_PAGE_SEARCH_RESULT, &result);
}
