// Arbitrary bytes as a stored property file, its values read through one of the getters: the
// first byte chooses the getter, the second which of the file's keys it asks for (past the last,
// a missing key), the rest is the file. The getter agrees with the dictionary the file reads as,
// and a missing key answers as documented.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "app/data/user_property_list.h"

namespace {

const char kFile[] = "fuzz_settings.plist";

const HOST_PLIST_VALUE *_entry(const HOST_PLIST_VALUE &dict, const std::string &key) {
  const auto it = dict.entries.find(key);
  return it == dict.entries.end() ? nullptr : &it->second;
}

void _settings(int getter, const HOST_PLIST_VALUE &dict, const std::string &key) {
  const HOST_PLIST_VALUE *v = _entry(dict, key);
  if (getter == 0) {
    const int32 number = UserPropertyList::getIntValue(key.c_str(), kFile);
    if (v == nullptr && number != -1) abort();
    if (v != nullptr && v->kind == HOST_PLIST_BOOLEAN && number != (v->integer ? 1 : 0)) abort();
  } else if (getter == 1) {
    std::string text;
    const BOOL is_text = UserPropertyList::getStrValue(key.c_str(), kFile, &text);
    if (is_text != (v != nullptr && v->kind == HOST_PLIST_STRING ? TRUE : FALSE)) abort();
    if (is_text && text != v->text) abort();
  } else if (getter == 2) {
    HOST_PLIST_VALUE entry;
    const BOOL is_dict = UserPropertyList::getURLHistoryInfo(key.c_str(), kFile, &entry);
    if (is_dict != (v != nullptr && v->kind == HOST_PLIST_DICT ? TRUE : FALSE)) abort();
    if (is_dict && entry.entries.size() != v->entries.size()) abort();
  } else {
    std::vector<std::string> keys;
    UserPropertyList::getAllURLs(kFile, &keys);
    if (keys.size() != dict.entries.size()) abort();
  }
}

void _media(int getter, const HOST_PLIST_VALUE &dict, const std::string &key) {
  user_property_list_drop_cache();
  const HOST_PLIST_VALUE *v = _entry(dict, key);
  const HOST_PLIST_VALUE *field = nullptr;
  if (v != nullptr) field = _entry(*v, getter == 5 ? "duration" : "isAudioFile");
  if (getter == 4) {
    HOST_PLIST_VALUE full;
    const BOOL is_dict = UserPropertyList::getFullMediaInfo(key.c_str(), &full);
    if (is_dict != (v != nullptr && v->kind == HOST_PLIST_DICT ? TRUE : FALSE)) abort();
  } else if (getter == 5) {
    const int64 expected = field != nullptr && field->kind == HOST_PLIST_INTEGER ? field->integer : 0;
    if (UserPropertyList::getMediaInfoDuration(key.c_str()) != expected) abort();
  } else {
    const BOOL expected = field != nullptr && field->kind == HOST_PLIST_BOOLEAN && field->integer ? TRUE : FALSE;
    if (UserPropertyList::getMediaInfoIsAudioFile(key.c_str()) != expected) abort();
  }
}

}  // namespace

// The home folder is the per-process temporary one; the stores sit in its Caches folder.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("LUMEO_HOME", lumeo_fuzz::temp_folder(), 1);
  std::filesystem::create_directories(user_property_list_path(""));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int getter = data[0] % 7;
  const char *file = getter <= 3 ? kFile : USER_MEDIA_INFO_FILE;
  lumeo_fuzz::write_temp((std::string("Library/Caches/") + file).c_str(), data + 2, size - 2);
  HOST_PLIST_VALUE dict;
  UserPropertyList::getDic(file, &dict);
  std::string key = "missing key";
  if (data[1] < dict.entries.size()) key = std::next(dict.entries.begin(), data[1])->first;
  if (getter <= 3) {
    _settings(getter, dict, key);
  } else {
    _media(getter, dict, key);
  }
  return 0;
}
