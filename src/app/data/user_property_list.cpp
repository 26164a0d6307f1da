// The property-list stores of the native shell over the host's property lists.
#include "app/data/user_property_list.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "host/core/host_app.h"
#include "platform/console.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/sd_errcode.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"

namespace {

// The media dictionary last read for the getters, with the time of reading. It is separate from
// the save memo below, which has its own lock.
struct _MediaCache {
  std::mutex lock;
  std::shared_ptr<const HOST_PLIST_VALUE> dict;
  uint32 loaded_ms = 0;
};

_MediaCache &_media_cache() {
  // Built on first use, which C++ guarantees to happen once even when several threads arrive
  // together.
  static _MediaCache cache;
  return cache;
}

HOST_PLIST_VALUE _read(const char *file) {
  HOST_PLIST_VALUE dict;
  // The read's status is dropped, so a missing file looks like an empty dictionary and the first
  // change creates it.
  host_plist_read_dict(user_property_list_path(file).c_str(), &dict);
  return dict;
}

BOOL _written(int32 ret) {
  if (ret == HOST_PLIST_BAD_STRING) sd_console("property list not serialised: a text XML cannot carry\n");
  return ret == SUCCESS ? TRUE : FALSE;
}

BOOL _write(const char *file, const HOST_PLIST_VALUE &dict) {
  return _written(host_plist_write_file(user_property_list_path(file).c_str(), dict));
}

// Read, change, write back: every change goes through here.
template <typename Change>
BOOL _change(const char *key, const char *file, Change change) {
  // The null checks come before the change runs, so the callers' lambdas may use key freely.
  if (file == nullptr || key == nullptr) return FALSE;
  HOST_PLIST_VALUE dict = _read(file);
  change(dict);
  return _write(file, dict);
}

// Out-of-range values stick to the nearest limit: 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int32 _clamped(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int32(v); }

// Skips leading blanks, then an optional sign and digits, as a string's integer value reads.
int32 _leading_integer(const std::string &text) {
  const char *p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once v is near the limit of long long, further digits are dropped so it cannot overflow. It
    // is then far beyond int32 and is clamped anyway. "-12abc" gives -12, and a text without
    // leading digits gives 0.
    if (v <= LLONG_MAX / 10 - 10) v = v * 10 + (*p - '0');
  }
  return _clamped(negative ? -v : v);
}

// The media file as this process last wrote it: each entry's serialised lines, so a save neither
// parses the file nor serialises the entries it leaves alone. It stands for the file only while
// the file is the very one written (same inode, size and modification time).
struct _MediaMemo {
  std::mutex lock;
  // True only while pieces matches the file described by written; it is cleared before either one
  // changes.
  bool valid = false;
  std::string path;
  struct stat written = {};
  std::map<std::string, std::string> pieces;  // key -> its lines in the root dictionary
};

_MediaMemo &_media_memo() {
  static _MediaMemo memo;
  return memo;
}

// These must match the serialiser's output byte for byte, because _entry_piece cuts by them and
// _save_media_entry puts the file together with them.
constexpr char kRootOpen[] = "<dict>\n";
constexpr char kRootClose[] = "</dict>\n</plist>\n";

// A one-entry root dictionary serialised, cut to the entry's own lines; the document's head (up
// to the root's opening line) when head is given.
int32 _entry_piece(const std::string &key, const HOST_PLIST_VALUE &entry, std::string *piece, std::string *head) {
  HOST_PLIST_VALUE one;
  one.entries.emplace(key, entry);
  std::string bytes;
  const int32 ret = host_plist_serialize(one, &bytes);
  if (ret != SUCCESS) return ret;
  // The first match is the root's own opening line, as nested dictionaries come later. sizeof
  // counts the terminating zero, hence the - 1: the mark is 7 characters long and sizeof gives 8.
  const size_t open = bytes.find(kRootOpen) + sizeof kRootOpen - 1;
  // The closing lines are the last 17 bytes of the document, so what lies between open and close
  // is the entry's key and value.
  const size_t close = bytes.size() - (sizeof kRootClose - 1);
  if (head != nullptr) head->assign(bytes, 0, open);
  piece->assign(bytes, open, close - open);
  return SUCCESS;
}

// Size and time alone could match for a different file put in its place; device and inode tell the
// two apart. Times are compared to the nanosecond.
bool _same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The memo rebuilt from the file: the one parse a run of saves needs.
int32 _memo_from_file(_MediaMemo *memo, const std::string &path) {
  memo->pieces.clear();
  HOST_PLIST_VALUE dict;
  host_plist_read_dict(path.c_str(), &dict);
  for (const auto &[key, entry] : dict.entries) {
    // A failure leaves pieces half filled, so the caller must mark the memo invalid before
    // calling.
    const int32 ret = _entry_piece(key, entry, &memo->pieces[key], nullptr);
    if (ret != SUCCESS) return ret;
  }
  return SUCCESS;
}

// Adds or replaces one entry and writes the whole dictionary from the memo's pieces: the bytes
// are those of serialising the dictionary, as every entry's lines depend on it alone.
int32 _save_media_entry(const std::string &key, const HOST_PLIST_VALUE &entry) {
  const std::string path = user_property_list_path(USER_MEDIA_INFO_FILE);
  _MediaMemo &memo = _media_memo();
  // Held from the check to the write, so two saves cannot interleave and lose one another's entry.
  std::lock_guard<std::mutex> hold(memo.lock);
  std::string piece, head;
  // The new entry is serialised first: a text that XML cannot carry fails here, before the memo or
  // the file is touched.
  int32 ret = _entry_piece(key, entry, &piece, &head);
  if (ret != SUCCESS) return ret;
  struct stat now = {};
  // stat comes before _same_file because it fills now. A missing file fails it and leads to a
  // rebuild.
  if (!memo.valid || memo.path != path || stat(path.c_str(), &now) != 0 || !_same_file(now, memo.written)) {
    memo.valid = false;
    ret = _memo_from_file(&memo, path);
    if (ret != SUCCESS) return ret;
  }
  // From here the pieces run ahead of the file. If the write fails, the memo stays invalid and the
  // next save reads the file again instead of trusting an entry that never reached it.
  memo.valid = false;
  memo.pieces[key] = std::move(piece);
  // sizeof counts one byte too many for the terminating zero, which does no harm as size only
  // reserves room.
  size_t size = head.size() + sizeof kRootClose;
  for (const auto &kv : memo.pieces) size += kv.second.size();
  std::string bytes;
  bytes.reserve(size);
  bytes += head;
  // The map yields its pieces in key order, so the order of the entries does not depend on the
  // order of the saves.
  for (const auto &kv : memo.pieces) bytes += kv.second;
  bytes += kRootClose;
  ret = host_plist_write_bytes(path.c_str(), bytes);
  memo.path = path;
  // The file's identity is taken after the write, since writing changes its size and time. Without
  // it the memo cannot be checked and stays invalid.
  if (ret == SUCCESS && stat(path.c_str(), &memo.written) == 0) memo.valid = true;
  return ret;
}

const HOST_PLIST_VALUE *_entry(const HOST_PLIST_VALUE &dict, const char *key) {
  // A std::string key cannot be made from null. The pointer returned points into dict and lives
  // only as long as it does, which is why the getters keep the dictionary in a local.
  if (key == nullptr) return nullptr;
  auto it = dict.entries.find(key);
  return it == dict.entries.end() ? nullptr : &it->second;
}

}  // namespace

std::string user_property_list_path(const char *xmlFileName) {
  char home[SD_MAX_PATH] = "";
  host_home_path(home, sizeof home);
  return std::string(home) + "/Library/Caches/" + (xmlFileName != nullptr ? xmlFileName : "");
}

void user_property_list_drop_cache(void) {
  {
    // The two locks are taken one after the other, not nested, so no lock order has to be kept
    // between them.
    _MediaCache &cache = _media_cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    // Only the cache's own reference goes; a caller still holding the dictionary can go on reading
    // it.
    cache.dict.reset();
  }
  _MediaMemo &memo = _media_memo();
  std::lock_guard<std::mutex> hold(memo.lock);
  memo.valid = false;
  memo.pieces.clear();
}

BOOL UserPropertyList::setIntValue(int32 value, const char *key, const char *xmlFileName) {
  return _change(key, xmlFileName, [&](HOST_PLIST_VALUE &d) { d.entries[key] = host_plist_integer(value); });
}

int32 UserPropertyList::getIntValue(const char *key, const char *xmlFileName) {
  if (xmlFileName == nullptr) return -1;
  const HOST_PLIST_VALUE dict = _read(xmlFileName);
  const HOST_PLIST_VALUE *v = _entry(dict, key);
  // -1 stands for a missing key or an unsuitable kind, so a stored -1 looks the same to the
  // caller.
  if (v == nullptr) return -1;
  switch (v->kind) {
    case HOST_PLIST_INTEGER: return _clamped(v->integer);
    case HOST_PLIST_BOOLEAN: return v->integer ? 1 : 0;
    case HOST_PLIST_STRING: return _leading_integer(v->text);
    case HOST_PLIST_REAL:
      // NaN and the limits are tested before the cast, because converting a real that int32 cannot
      // hold is undefined. Other values are cut towards zero: 3.9 gives 3.
      return std::isnan(v->real) ? 0 : v->real >= 2147483647.0 ? INT_MAX : v->real <= -2147483648.0 ? INT_MIN
                                                                                                   : int32(v->real);
    default: return -1;
  }
}

BOOL UserPropertyList::setStrValue(const char *value, const char *key, const char *xmlFileName) {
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
    // The whole entry is replaced, so opening a URL again renews its date and name without making
    // a second entry.
    d.entries[url] = std::move(entry);
  });
}

BOOL UserPropertyList::removeURLHistoryItem(const char *key, const char *xmlFileName) {
  // Removing a key that is not there still rewrites the file and counts as success.
  return _change(key, xmlFileName, [&](HOST_PLIST_VALUE &d) { d.entries.erase(key); });
}

BOOL UserPropertyList::removeAllURLHistory(const char *xmlFileName) {
  if (xmlFileName == nullptr) return FALSE;
  // The file is kept and rewritten with an empty dictionary.
  return _write(xmlFileName, HOST_PLIST_VALUE{});
}

BOOL UserPropertyList::getDic(const char *xmlFileName, HOST_PLIST_VALUE *out) {
  if (xmlFileName == nullptr || out == nullptr) return FALSE;
  // Unlike the getters built on _read, this one reports a failed read to the caller.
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
  // Binding to a member keeps the whole temporary dictionary alive until the loop ends.
  for (const auto &entry : _read(xmlFileName).entries) out->push_back(entry.first);
}

void UserPropertyList::saveMediaFileInfo(const char *path, const tagExtractInfo *info) {
  if (path == nullptr || info == nullptr || info->file_info == nullptr) return;
  const tagFileInfo *file = info->file_info;
  HOST_PLIST_VALUE entry;
  entry.entries["complete_name"] = host_plist_string(file->file_name != nullptr ? file->file_name : "");
  entry.entries["format"] = host_plist_string(file->format_name != nullptr ? file->format_name : "");
  entry.entries["file_size"] = host_plist_integer(file->file_size);
  entry.entries["duration"] = host_plist_integer(file->duration);
  entry.entries["overall_bit_rate"] = host_plist_integer(file->bit_rate);
  // Audio means no video stream and at least one audio stream; a file with neither is not counted
  // as audio.
  entry.entries["isAudioFile"] = host_plist_boolean(info->video_count == 0 && info->audio_count >= 1);
  // The caller gets no result. The getters' cached dictionary is not refreshed here, so they may
  // miss this entry until the cache expires or is dropped.
  _written(_save_media_entry(path, entry));
}

std::shared_ptr<const HOST_PLIST_VALUE> UserPropertyList::getMediaInfosTotalDic(void) {
  _MediaCache &cache = _media_cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  uint32 now = 0;
  sd_time_ms(&now);
  // The unsigned difference stays right when the millisecond clock wraps: loaded at 0xFFFFFF00 and
  // read at 0x00000100 gives 512 ms.
  if (cache.dict == nullptr || now - cache.loaded_ms >= USER_MEDIA_INFO_CACHE_MS) {
    // A new object is made instead of changing the old one, so dictionaries already handed out
    // never change under their readers. The lock is held while reading, so only one thread parses
    // the file.
    cache.dict = std::make_shared<const HOST_PLIST_VALUE>(_read(USER_MEDIA_INFO_FILE));
    cache.loaded_ms = now;
  }
  return cache.dict;
}

BOOL UserPropertyList::getFullMediaInfo(const char *path, HOST_PLIST_VALUE *out) {
  // The local shared pointer keeps the entry alive even if another thread renews the cache
  // meanwhile.
  const std::shared_ptr<const HOST_PLIST_VALUE> dict = getMediaInfosTotalDic();
  const HOST_PLIST_VALUE *v = _entry(*dict, path);
  if (v == nullptr || v->kind != HOST_PLIST_DICT) return FALSE;
  // out may be null when the caller only asks whether the entry exists.
  if (out != nullptr) *out = *v;
  return TRUE;
}

int64 UserPropertyList::getMediaInfoDuration(const char *path) {
  const std::shared_ptr<const HOST_PLIST_VALUE> dict = getMediaInfosTotalDic();
  const HOST_PLIST_VALUE *entry = _entry(*dict, path);
  const HOST_PLIST_VALUE *v = entry != nullptr ? _entry(*entry, "duration") : nullptr;
  // 0 covers an unknown file, a missing duration and a value that is not an integer, so it cannot
  // be told from a stored 0.
  return v != nullptr && v->kind == HOST_PLIST_INTEGER ? v->integer : 0;
}

BOOL UserPropertyList::getMediaInfoIsAudioFile(const char *path) {
  const std::shared_ptr<const HOST_PLIST_VALUE> dict = getMediaInfosTotalDic();
  const HOST_PLIST_VALUE *entry = _entry(*dict, path);
  const HOST_PLIST_VALUE *v = entry != nullptr ? _entry(*entry, "isAudioFile") : nullptr;
  // An unknown file answers FALSE, the same as a known file that is not audio.
  return v != nullptr && v->kind == HOST_PLIST_BOOLEAN && v->integer ? TRUE : FALSE;
}

void save_media_file_info(const char *path, const tagExtractInfo *info) {
  UserPropertyList::saveMediaFileInfo(path, info);
}
