// The settings store: one list of slab items in first-stored order under one lock.
#include "platform/files/settings.h"

#include <string.h>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"
#include "platform/text/sd_string.h"
#include "platform/loop/sd_thread.h"

namespace {

enum : uint32 { MAX_TEXT = SETTINGS_TEXT_SIZE - 1 };

// The lock exists for the whole process, so a call racing with start-up or shutdown finds either
// a store or none, never a half-made one.
TASK_LOCK g_settings_lock = PTHREAD_MUTEX_INITIALIZER;
SLAB *g_settings_slab = nullptr;
LIST g_settings_list;

struct LockGuard {
  LockGuard() { sd_task_lock(&g_settings_lock); }
  ~LockGuard() { sd_task_unlock(&g_settings_lock); }
};

// Copies at most MAX_TEXT characters of text and ends them.
void _copy_cut(char *dst, const char *text) {
  size_t n = strnlen(text, MAX_TEXT);
  memcpy(dst, text, n);
  dst[n] = '\0';
}

// Leading and trailing space, tab, CR and LF go first, then the text is cut.
void _copy_trimmed(char *dst, const char *text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' ||
                   text[n - 1] == '\n')) {
    --n;
  }
  if (n > MAX_TEXT) n = MAX_TEXT;
  memcpy(dst, text, n);
  dst[n] = '\0';
}

// Names are stored cut to 255 characters, so a longer name is looked up by the same cut: else a
// long key would never be found again and every read would store it once more.
SETTINGS_ITEM *_find(const char *name) {
  size_t n = strnlen(name, MAX_TEXT);
  for (LIST_NODE *node = LIST_BEGIN(g_settings_list); node != LIST_END(g_settings_list);
       node = LIST_NEXT(node)) {
    SETTINGS_ITEM *item = static_cast<SETTINGS_ITEM *>(LIST_VALUE(node));
    if (strncmp(item->_name, name, n) == 0 && item->_name[n] == '\0') return item;
  }
  return nullptr;
}

int32 _add(const char *name, const char *value) {
  void *slip = nullptr;
  int32 ret = mpool_get_slip(g_settings_slab, &slip);
  if (ret != SUCCESS) return sd_pass_err(ret);
  SETTINGS_ITEM *item = static_cast<SETTINGS_ITEM *>(slip);
  _copy_trimmed(item->_name, name);
  _copy_trimmed(item->_value, value);
  ret = list_push(&g_settings_list, item);
  if (ret != SUCCESS) {
    mpool_free_slip(g_settings_slab, item);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Runs found(item) on the stored name under the lock; a missing name is stored with value.
template <class Found>
int32 _find_or_add(const char *name, const char *value, Found found) {
  if (name == nullptr) return SETTINGS_NULL_NAME;
  if (value == nullptr) return SETTINGS_NULL_VALUE;
  LockGuard guard;
  if (g_settings_slab == nullptr) return -1;
  SETTINGS_ITEM *item = _find(name);
  if (item == nullptr) return _add(name, value);
  found(item);
  return SUCCESS;
}

int32 _get(const char *name, char *value) {
  return _find_or_add(name, value, [&](SETTINGS_ITEM *item) { _copy_cut(value, item->_value); });
}

}  // namespace

int32 settings_initialize(void) {
  LockGuard guard;
  if (g_settings_slab != nullptr) return SUCCESS;
  int32 ret = mpool_create_slab(sizeof(SETTINGS_ITEM), SETTINGS_SLAB_COUNT, 0, &g_settings_slab);
  if (ret != SUCCESS) {
    g_settings_slab = nullptr;
    return sd_pass_err(ret);
  }
  list_init(&g_settings_list);
  return SUCCESS;
}

int32 settings_uninitialize(void) {
  LockGuard guard;
  if (g_settings_slab == nullptr) return SUCCESS;
  void *item = nullptr;
  while (list_size(&g_settings_list) > 0 && list_pop(&g_settings_list, &item) == SUCCESS) {
    mpool_free_slip(g_settings_slab, item);
  }
  mpool_destory_slab(g_settings_slab);
  g_settings_slab = nullptr;
  return SUCCESS;
}

int32 settings_get_str_item(const char *name, char *value) { return _get(name, value); }

int32 settings_get_int_item(const char *name, int32 *number) {
  if (name == nullptr) return SETTINGS_NULL_NAME;
  if (number == nullptr) return SETTINGS_NULL_VALUE;
  char text[SETTINGS_TEXT_SIZE];
  sd_snprintf(text, sizeof text, "%d", *number);
  int32 ret = _get(name, text);
  if (ret == SUCCESS) *number = sd_atoi(text);
  return ret;
}

int32 settings_get_bool_item(const char *name, BOOL *flag) {
  if (name == nullptr) return SETTINGS_NULL_NAME;
  if (flag == nullptr) return SETTINGS_NULL_VALUE;
  char text[SETTINGS_TEXT_SIZE] = {*flag ? '1' : '0', '\0'};
  int32 ret = _get(name, text);
  if (ret == SUCCESS) *flag = sd_atoi(text) != 0 ? TRUE : FALSE;
  return ret;
}

int32 settings_set_str_item(const char *name, const char *value) {
  return _find_or_add(name, value, [&](SETTINGS_ITEM *item) { _copy_cut(item->_value, value); });
}

int32 settings_set_int_item(const char *name, int32 number) {
  char text[SETTINGS_TEXT_SIZE];
  sd_snprintf(text, sizeof text, "%d", number);
  return settings_set_str_item(name, text);
}

int32 settings_set_bool_item(const char *name, BOOL flag) {
  return settings_set_str_item(name, flag ? "1" : "0");
}
