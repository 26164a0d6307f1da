/*
 * Keeps a record of the pages asked for: a page is allocated zeroed, filled and listed on
 * activation, read back by index and taken off the list before it is freed.
 */
#include "catalogue/page_browser.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

std::vector<PAGE_BROWSER *> &_opened() {
  static std::vector<PAGE_BROWSER *> pages;
  return pages;
}

}  // namespace

int32 page_browser_create(PAGE_BROWSER **out) {
  if (out == nullptr) return 1624;
  void *block = nullptr;
  if (sd_malloc(sizeof(PAGE_BROWSER), &block) != SUCCESS) return 1;
  std::memset(block, 0, sizeof(PAGE_BROWSER));
  *out = static_cast<PAGE_BROWSER *>(block);
  return SUCCESS;
}

int32 page_browser_activate(PAGE_BROWSER *page, const char *url, const char *title, const char *cn_title, int32 type,
                            BROWSER_LINK_HANDLER handler, int32 flag, const char *top_url) {
  if (page == nullptr || url == nullptr) return 1;
  // At most 1023 characters are copied; the zeroed block from page_browser_create supplies the
  // terminator when a longer url is cut.
  std::strncpy(page->url, url, sizeof page->url - 1);
  page->type = type;
  page->handler = handler;
  page->flag = flag;
  page->has_title = title != nullptr;
  page->has_cn_title = cn_title != nullptr;
  page->has_top_url = top_url != nullptr;
  // A page activated again takes the new arguments but keeps its one entry and its place in the
  // order.
  if (!page->activated) _opened().push_back(page);
  page->activated = 1;
  return SUCCESS;
}

int32 page_browser_destroy(PAGE_BROWSER *page) {
  if (page == nullptr) return SUCCESS;
  auto &pages = _opened();
  // Unlisting comes before the free so that page_browser_opened cannot return a dead pointer; a
  // page that was never activated simply matches nothing.
  pages.erase(std::remove(pages.begin(), pages.end(), page), pages.end());
  sd_free(page);
  return SUCCESS;
}

int32 page_browser_rights_callback(void *, const char *url, uint32, int32 reserved) {
  static const char local[] = "localcorvne://local_file";
  if (reserved != 0 || url == nullptr) return 0;
  const size_t n = std::strlen(local);
  for (const char *p = url; *p != '\0'; ++p) {
    if (strncasecmp(p, local, n) == 0) return 1;
  }
  return 0;
}

PAGE_BROWSER *page_browser_opened(uint32 index) {
  auto &pages = _opened();
  return index < pages.size() ? pages[index] : nullptr;
}
