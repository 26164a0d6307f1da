// The settings file. Lines are parsed as a stream, so a hand-made line of any length is read
// without overrun and its key and value cut like any other.
#include "taskman/runtime/em_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/mem/mempool.h"
#include "platform/files/sd_file.h"
#include "platform/mem/sd_list.h"
#include "platform/text/sd_string.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_system_path.h"

namespace {

// Keeps the settings as a list of fixed-size items in a slab and mirrors them to disk. The public
// calls take g_lock and then use the helpers, which take no lock themselves; the mutex is not
// recursive, so a helper must not call back into a public function. Typed reads and writes pass
// through text, so integers and flags share the string path. Initialization creates the slab
// before loading, and shutdown saves before it frees the items and then the slab.
enum : uint32 {
  ITEM_SLAB_COUNT = 16,
  READ_CHUNK = 511,
};

const char CONFIG_NAME[] = "ecm.cfg";
const char TMP_SUFFIX[] = ".tmp";

struct Item {
  char key[EM_SETTINGS_TEXT_MAX + 1];
  char value[EM_SETTINGS_TEXT_MAX + 1];
};

// Guards the slab, the list and the init flag; an Item pointer is valid only while it is held.
std::mutex g_lock;
bool g_inited = false;
SLAB *g_slab = nullptr;
LIST g_items;

// The destination needs 256 bytes. A text of 300 characters keeps its first 255 and gets a
// terminator.
void _copy_cut(char *dst, const char *src) {
  size_t n = strnlen(src, EM_SETTINGS_TEXT_MAX);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

bool _is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void _trim(char *text) {
  size_t len = strlen(text);
  while (len > 0 && _is_blank(text[len - 1])) --len;
  text[len] = '\0';
  size_t start = 0;
  while (start < len && _is_blank(text[start])) ++start;
  // The extra byte moves the terminator along. For two blanks, "ab" and a blank, the length drops
  // from 5 to 4, start is 2 and 3 bytes move.
  if (start > 0) memmove(text, text + start, len - start + 1);
}

// The first '=' of a line ends the key, so a key cannot contain one; a value can, because later
// ones are kept as text.
bool _key_ok(const char *key) { return key[0] != '\0' && strpbrk(key, "=\r\n") == nullptr; }

bool _value_ok(const char *value) { return strpbrk(value, "\r\n") == nullptr; }

// The first match wins, so of duplicate lines in the file the earlier one is the one read and
// changed.
Item *_find(const char *key) {
  for (LIST_NODE *it = LIST_BEGIN(g_items); it != LIST_END(g_items); it = LIST_NEXT(it)) {
    Item *item = static_cast<Item *>(LIST_VALUE(it));
    if (strcmp(item->key, key) == 0) return item;
  }
  return nullptr;
}

// Does not look for an existing key: _get and _set search first, while _load keeps the lines as
// they come.
int32 _add(const char *key, const char *value) {
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_slab, &slip));
  Item *item = static_cast<Item *>(slip);
  _copy_cut(item->key, key);
  _copy_cut(item->value, value);
  int32 ret = list_push(&g_items, item);
  if (ret != SUCCESS) {
    // The list did not take the item, so its slot goes back to the slab here.
    mpool_free_slip(g_slab, item);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

void _clear(void) {
  void *data = nullptr;
  while (list_size(&g_items) != 0 && list_pop(&g_items, &data) == SUCCESS) mpool_free_slip(g_slab, data);
}

int32 _config_path(char *out, uint32 size, const char *suffix) {
  const char *home = em_get_system_path();
  if (home[0] == '\0') return EM_NO_SYSTEM_PATH;
  int n = snprintf(out, size, "%s/%s%s", home, CONFIG_NAME, suffix);
  if (n <= 0) return EM_SETTINGS_EMPTY_PATH;
  // The returned length excludes the terminator, so a length equal to the size already means a cut
  // path.
  if (uint32(n) >= size) return INVALID_ARGUMENT;
  return SUCCESS;
}

// Collects one line at a time; only the first 255 characters of a key or a value are kept.
struct LineParser {
  Item item{};
  uint32 key_len = 0;
  uint32 value_len = 0;
  bool in_value = false;

  void reset() {
    key_len = value_len = 0;
    in_value = false;
  }
  // A line is stored when its newline arrives, and one without '=' is dropped. The line " a = b=c"
  // with a CR before its newline gives key "a" and value "b=c", since trimming removes the CR as
  // well. Trimming follows the cut, so leading blanks count towards the 255 characters.
  int32 feed(char c) {
    if (c == '\n') {
      int32 ret = SUCCESS;
      if (in_value) {
        item.key[key_len] = '\0';
        item.value[value_len] = '\0';
        _trim(item.key);
        _trim(item.value);
        ret = _add(item.key, item.value);
      }
      reset();
      return ret;
    }
    if (!in_value && c == '=') {
      in_value = true;
    } else if (!in_value) {
      if (key_len < EM_SETTINGS_TEXT_MAX) item.key[key_len++] = c;
    } else if (value_len < EM_SETTINGS_TEXT_MAX) {
      item.value[value_len++] = c;
    }
    return SUCCESS;
  }
};

int32 _load(void) {
  // Comes before the path and open checks, so a failure there leaves the list empty.
  _clear();
  char path[SD_MAX_PATH];
  SD_CHECK(_config_path(path, sizeof path, ""));
  int32 fd = -1;
  // The create flag lets a first start succeed with an empty file.
  SD_CHECK(sd_open_ex(path, O_FS_CREATE | O_FS_RDWR, &fd));
  // Lives outside the read loop, so a line split between two chunks continues where it stopped.
  LineParser parser;
  char chunk[READ_CHUNK];
  int32 ret = SUCCESS;
  for (;;) {
    uint32 got = 0;
    ret = sd_read(fd, chunk, sizeof chunk, &got);
    if (ret != SUCCESS || got == 0) break;
    for (uint32 i = 0; i < got && ret == SUCCESS; ++i) ret = parser.feed(chunk[i]);
    if (ret != SUCCESS) break;
  }
  sd_close_ex(fd);
  return sd_pass_err(ret);
}

// One write without a flush: the replacement that follows syncs the file once.
int32 _write_items(int32 fd) {
  std::string text;
  for (LIST_NODE *it = LIST_BEGIN(g_items); it != LIST_END(g_items); it = LIST_NEXT(it)) {
    const Item *item = static_cast<const Item *>(LIST_VALUE(it));
    text.append(item->key).append(1, '=').append(item->value).append(1, '\n');
  }
  return text.empty() ? SUCCESS : sd_write_all(fd, text.data(), uint32(text.size()));
}

// The old file stays whole until the new one is complete on disk; a crash leaves one or the
// other, and a stray temporary is never read.
int32 _save(void) {
  if (!g_inited) return SUCCESS;
  // An empty list must not replace a file that may still hold settings.
  if (list_size(&g_items) == 0) return EM_SETTINGS_NOTHING_TO_SAVE;
  char path[SD_MAX_PATH], tmp[SD_MAX_PATH];
  SD_CHECK(_config_path(path, sizeof path, ""));
  SD_CHECK(_config_path(tmp, sizeof tmp, TMP_SUFFIX));
  // Removes a leftover temporary first; its old tail could otherwise remain behind a shorter new
  // text.
  if (sd_file_exist(tmp)) SD_CHECK(sd_delete_file(tmp));
  int32 fd = -1;
  SD_CHECK(sd_open_ex(tmp, O_FS_CREATE | O_FS_WRONLY, &fd));
  int32 ret = _write_items(fd);
  // Closed before the replace, so the rename does not work on a file still open here.
  sd_close_ex(fd);
  if (ret == SUCCESS) ret = sd_replace_file(tmp, path);
  // The old file stays in place, and so does the change in memory, which the next successful save
  // writes.
  if (ret != SUCCESS) sd_delete_file(tmp);
  return sd_pass_err(ret);
}

// The buffer is input as well as output: it must hold a terminated default on entry and have room
// for 256 bytes. A missing key makes this read write the file, and a failed save is returned even
// though the buffer still holds the usable default.
int32 _get(const char *key, char *buffer) {
  if (key == nullptr) return SETTINGS_NULL_NAME;
  if (buffer == nullptr) return SETTINGS_NULL_VALUE;
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_slab == nullptr) return -1;
  const Item *item = _find(key);
  if (item != nullptr) {
    strcpy(buffer, item->value);
    return SUCCESS;
  }
  if (!_key_ok(key)) return SETTINGS_NULL_NAME;
  if (!_value_ok(buffer)) return SETTINGS_NULL_VALUE;
  SD_CHECK(_add(key, buffer));
  return _save();
}

int32 _set(const char *key, const char *text) {
  if (key == nullptr) return SETTINGS_NULL_NAME;
  if (text == nullptr) return SETTINGS_NULL_VALUE;
  if (!_key_ok(key)) return SETTINGS_NULL_NAME;
  if (!_value_ok(text)) return SETTINGS_NULL_VALUE;
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_slab == nullptr) return -1;
  Item *item = _find(key);
  // An existing item is changed in place, keeping its position in the file.
  if (item != nullptr) {
    _copy_cut(item->value, text);
  } else {
    SD_CHECK(_add(key, text));
  }
  return _save();
}

}  // namespace

int32 em_settings_initialize(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_inited) return SUCCESS;
  SD_CHECK(mpool_create_slab(sizeof(Item), ITEM_SLAB_COUNT, 0, &g_slab));
  list_init(&g_items);
  g_inited = true;
  // What was read before a failure stays; the failure itself is not the start's concern.
  _load();
  return SUCCESS;
}

int32 em_settings_uninitialize(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_inited) return SUCCESS;
  // The save needs the items, and freeing them needs the slab, so this order is fixed. A failed
  // save is returned, but the teardown completes regardless.
  int32 ret = _save();
  _clear();
  mpool_destory_slab(g_slab);
  g_slab = nullptr;
  g_inited = false;
  return ret == EM_SETTINGS_NOTHING_TO_SAVE ? SUCCESS : ret;
}

int32 em_settings_get_str_item(const char *key, char *buffer) { return _get(key, buffer); }

int32 em_settings_set_str_item(const char *key, const char *text) { return _set(key, text); }

// The current value is the default and stays unchanged on failure. Stored text is read up to its
// first non-digit, so "12abc" gives 12, and text without a leading number gives 0 instead of the
// default.
int32 em_settings_get_int_item(const char *key, int32 *value) {
  if (value == nullptr) return SETTINGS_NULL_VALUE;
  char text[EM_SETTINGS_BUFFER];
  snprintf(text, sizeof text, "%d", *value);
  SD_CHECK(_get(key, text));
  *value = int32(strtol(text, nullptr, 10));
  return SUCCESS;
}

int32 em_settings_set_int_item(const char *key, int32 value) {
  char text[EM_SETTINGS_BUFFER];
  snprintf(text, sizeof text, "%d", value);
  return _set(key, text);
}

// A stored number other than 0 reads as TRUE, but the word "true" has no digits and reads as
// FALSE.
int32 em_settings_get_bool_item(const char *key, BOOL *flag) {
  if (flag == nullptr) return SETTINGS_NULL_VALUE;
  int32 value = *flag != 0 ? 1 : 0;
  SD_CHECK(em_settings_get_int_item(key, &value));
  *flag = value != 0 ? TRUE : FALSE;
  return SUCCESS;
}

int32 em_settings_set_bool_item(const char *key, BOOL flag) { return em_settings_set_int_item(key, flag ? 1 : 0); }

int32 em_settings_config_load(void) {
  // Changes whose save failed exist in memory alone and are lost by this reload.
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_slab == nullptr) return -1;
  return _load();
}

int32 em_settings_config_save(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return _save();
}
