// The property-list stores of the native shell over the host's property lists.
#include "app/user_property_list.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/core/host_app.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/sd_errcode.h"
#include "player/oxa_get_mediainfo_thumbnail.h"

namespace {

// Stores keyed values in property-list files under the home folder's Library/Caches. A change
// loads the whole dictionary, edits it and writes it back, and plain getters read the file again
// on each call. The media-info getters instead share one in-memory snapshot that is reloaded once
// it is old enough. The mutex covers that snapshot, not the files.
struct _MediaCache {
  std::mutex lock;
  std::shared_ptr<const HOST_PLIST_VALUE> dict;
  uint32 loaded_ms = 0;
};

// The static is built on first use, and the language makes that safe when several threads arrive
// at once.
_MediaCache &_media_cache() {
  static _MediaCache cache;
  return cache;
}

HOST_PLIST_VALUE _read(const char *file) {
  HOST_PLIST_VALUE dict;
  // The result code is dropped, so callers cannot tell a failed read from a file without entries;
  // a change to a file that does not exist yet starts from the empty value.
  host_plist_read_dict(user_property_list_path(file).c_str(), &dict);
  return dict;
}

BOOL _write(const char *file, const HOST_PLIST_VALUE &dict) {
  const int32 ret = host_plist_write_file(user_property_list_path(file).c_str(), dict);
  // Only this failure gets a message; any other reaches the caller just as FALSE.
  if (ret == HOST_PLIST_BAD_STRING) fprintf(stderr, "property list not serialised: a text XML cannot carry\n");
  return ret == SUCCESS ? TRUE : FALSE;
}

// Read, change, write back: every change goes through here.
template <typename Change>
BOOL _change(const char *key, const char *file, Change change) {
  // Checked before the change runs, because the lambdas build a string from key and that must not
  // be null.
  if (file == nullptr || key == nullptr) return FALSE;
  HOST_PLIST_VALUE dict = _read(file);
  change(dict);
  return _write(file, dict);
}

// Clamps before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int32 _clamped(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int32(v); }

// Skips leading blanks, then an optional sign and digits, as a string's integer value reads.
int32 _leading_integer(const std::string &text) {
  const char *p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long v = 0;
  // Stops at the first character that is no digit: " -42abc" gives -42, and "abc" gives 0.
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once v passes the limit, further digits are skipped, which keeps the multiplication from
    // overflowing. By then v is far beyond the int32 range, so the clamped result is the same.
    if (v <= LLONG_MAX / 10 - 10) v = v * 10 + (*p - '0');
  }
  return _clamped(negative ? -v : v);
}

// The result points into dict and is valid only while dict lives, which is why callers keep the
// dictionary in a local.
const HOST_PLIST_VALUE *_entry(const HOST_PLIST_VALUE &dict, const char *key) {
  if (key == nullptr) return nullptr;
  auto it = dict.entries.find(key);
  return it == dict.entries.end() ? nullptr : &it->second;
}

}  // namespace

std::string user_property_list_path(const char *xmlFileName) {
  char home[SD_MAX_PATH] = "";
  host_home_path(home, sizeof home);
  // A null name gives the folder itself, with its trailing slash.
  return std::string(home) + "/Library/Caches/" + (xmlFileName != nullptr ? xmlFileName : "");
}

void user_property_list_drop_cache(void) {
  _MediaCache &cache = _media_cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  // Drops only the cache's own reference; a reader still holding the snapshot keeps it, and the
  // next request reads the file.
  cache.dict.reset();
}

BOOL UserPropertyList::setIntValue(int32 value, const char *key, const char *xmlFileName) {
  return _change(key, xmlFileName, [&](HOST_PLIST_VALUE &d) { d.entries[key] = host_plist_integer(value); });
}

int32 UserPropertyList::getIntValue(const char *key, const char *xmlFileName) {
  if (xmlFileName == nullptr) return -1;
  const HOST_PLIST_VALUE dict = _read(xmlFileName);
  const HOST_PLIST_VALUE *v = _entry(dict, key);
  // A missing key gives -1, so a stored -1 looks the same to the caller.
  if (v == nullptr) return -1;
  switch (v->kind) {
    case HOST_PLIST_INTEGER: return _clamped(v->integer);
    case HOST_PLIST_BOOLEAN: return v->integer ? 1 : 0;
    case HOST_PLIST_STRING: return _leading_integer(v->text);
    case HOST_PLIST_REAL:
      // NaN and out-of-range values are sorted out before the cast, since converting them to int32
      // is undefined. In range the fraction is cut: 2.9 gives 2.
      return std::isnan(v->real) ? 0 : v->real >= 2147483647.0 ? INT_MAX : v->real <= -2147483648.0 ? INT_MIN
                                                                                                   : int32(v->real);
    default: return -1;
  }
}

BOOL UserPropertyList::setStrValue(const char *value, const char *key, const char *xmlFileName) {
  // Tested here because _change checks only the key and the file name.
  if (value == nullptr) return FALSE;
  return _change(key, xmlFileName, [&](HOST_PLIST_VALUE &d) { d.entries[key] = host_plist_string(value); });
}

BOOL UserPropertyList::getStrValue(const char *key, const char *xmlFileName, std::string *out) {
  if (xmlFileName == nullptr || out == nullptr) return FALSE;
  const HOST_PLIST_VALUE dict = _read(xmlFileName);
  const HOST_PLIST_VALUE *v = _entry(dict, key);
  // A value of another kind is not converted, and out keeps its old content.
  if (v == nullptr || v->kind != HOST_PLIST_STRING) return FALSE;
  *out = v->text;
  return TRUE;
}

BOOL UserPropertyList::setURLHistoryItem(const char *url, int64 date, const char *movieName,
                                         const char *xmlFileName) {
  if (movieName == nullptr) return FALSE;
  return _change(url, xmlFileName, [&](HOST_PLIST_VALUE &d) {
    HOST_PLIST_VALUE entry;
    entry.entries["Date"] = host_plist_date(date);
    entry.entries["MovieName"] = host_plist_string(movieName);
    // The URL is the key, so playing it again replaces the earlier entry, date and name included.
    d.entries[url] = std::move(entry);
  });
}

BOOL UserPropertyList::removeURLHistoryItem(const char *key, const char *xmlFileName) {
  // Erasing an absent key is no error: the file is still rewritten, and the result is that of the
  // write.
  return _change(key, xmlFileName, [&](HOST_PLIST_VALUE &d) { d.entries.erase(key); });
}

BOOL UserPropertyList::removeAllURLHistory(const char *xmlFileName) {
  if (xmlFileName == nullptr) return FALSE;
  // Writes an empty dictionary without reading first, so the file stays but holds no entries.
  return _write(xmlFileName, HOST_PLIST_VALUE{});
}

BOOL UserPropertyList::getDic(const char *xmlFileName, HOST_PLIST_VALUE *out) {
  if (xmlFileName == nullptr || out == nullptr) return FALSE;
  // Unlike _read, this reports a failed read to the caller.
  return host_plist_read_dict(user_property_list_path(xmlFileName).c_str(), out) == SUCCESS ? TRUE : FALSE;
}

BOOL UserPropertyList::getURLHistoryInfo(const char *url, const char *xmlFileName, HOST_PLIST_VALUE *out) {
  if (xmlFileName == nullptr || out == nullptr) return FALSE;
  const HOST_PLIST_VALUE dict = _read(xmlFileName);
  const HOST_PLIST_VALUE *v = _entry(dict, url);
  if (v == nullptr || v->kind != HOST_PLIST_DICT) return FALSE;
  *out = *v;
  return TRUE;
}

void UserPropertyList::getAllURLs(const char *xmlFileName, std::vector<std::string> *out) {
  if (out == nullptr) return;
  out->clear();
  if (xmlFileName == nullptr) return;
  // The loop binds to a member of the temporary dictionary, which keeps the whole temporary alive
  // until the loop ends.
  for (const auto &entry : _read(xmlFileName).entries) out->push_back(entry.first);
}

void UserPropertyList::saveMediaFileInfo(const char *path, const tagExtractInfo *info) {
  if (path == nullptr || info == nullptr || info->file_info == nullptr) return;
  const tagFileInfo *file = info->file_info;
  // The write's result is dropped, and the snapshot is not touched, so the getters may miss the
  // new entry until the snapshot expires or is dropped.
  _change(path, USER_MEDIA_INFO_FILE, [&](HOST_PLIST_VALUE &d) {
    HOST_PLIST_VALUE entry;
    entry.entries["complete_name"] = host_plist_string(file->file_name != nullptr ? file->file_name : "");
    entry.entries["format"] = host_plist_string(file->format_name != nullptr ? file->format_name : "");
    entry.entries["file_size"] = host_plist_integer(file->file_size);
    entry.entries["duration"] = host_plist_integer(file->duration);
    entry.entries["overall_bit_rate"] = host_plist_integer(file->bit_rate);
    // True needs at least one audio stream and no video; a file with neither is stored as false.
    entry.entries["isAudioFile"] = host_plist_boolean(info->video_count == 0 && info->audio_count >= 1);
    d.entries[path] = std::move(entry);
  });
}

std::shared_ptr<const HOST_PLIST_VALUE> UserPropertyList::getMediaInfosTotalDic(void) {
  _MediaCache &cache = _media_cache();
  // Held across the file read too, so callers arriving together wait for one load instead of each
  // doing their own.
  std::lock_guard<std::mutex> hold(cache.lock);
  uint32 now = 0;
  sd_time_ms(&now);
  // Unsigned subtraction gives the right age even when the clock wraps: loaded at 4294967290 and
  // asked at 10, the age is 16 ms.
  if (cache.dict == nullptr || now - cache.loaded_ms >= USER_MEDIA_INFO_CACHE_MS) {
    cache.dict = std::make_shared<const HOST_PLIST_VALUE>(_read(USER_MEDIA_INFO_FILE));
    cache.loaded_ms = now;
  }
  return cache.dict;
}

BOOL UserPropertyList::getFullMediaInfo(const char *path, HOST_PLIST_VALUE *out) {
  const std::shared_ptr<const HOST_PLIST_VALUE> dict = getMediaInfosTotalDic();
  const HOST_PLIST_VALUE *v = _entry(*dict, path);
  if (v == nullptr || v->kind != HOST_PLIST_DICT) return FALSE;
  // A null out turns the call into a test for whether the entry exists.
  if (out != nullptr) *out = *v;
  return TRUE;
}

int64 UserPropertyList::getMediaInfoDuration(const char *path) {
  const std::shared_ptr<const HOST_PLIST_VALUE> dict = getMediaInfosTotalDic();
  const HOST_PLIST_VALUE *entry = _entry(*dict, path);
  const HOST_PLIST_VALUE *v = entry != nullptr ? _entry(*entry, "duration") : nullptr;
  // An unknown path, a missing duration and one of another kind all give 0.
  return v != nullptr && v->kind == HOST_PLIST_INTEGER ? v->integer : 0;
}

BOOL UserPropertyList::getMediaInfoIsAudioFile(const char *path) {
  const std::shared_ptr<const HOST_PLIST_VALUE> dict = getMediaInfosTotalDic();
  const HOST_PLIST_VALUE *entry = _entry(*dict, path);
  const HOST_PLIST_VALUE *v = entry != nullptr ? _entry(*entry, "isAudioFile") : nullptr;
  return v != nullptr && v->kind == HOST_PLIST_BOOLEAN && v->integer ? TRUE : FALSE;
}
