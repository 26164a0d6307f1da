// The native shell's small stores: user settings, URL history and the media-information cache,
// each an XML property list in the sandbox's Caches folder whose root is a dictionary. Every
// call reads the whole file and every change rewrites it; only the media information is kept in
// memory, for a minute.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/host_plist.h"
#include "platform/sd_types.h"

struct tagExtractInfo;

#define USER_URL_HISTORY_FILE "url_histroy.plist"
#define USER_MEDIA_INFO_FILE "media_info.xml"

enum : uint32 { USER_MEDIA_INFO_CACHE_MS = 60000 };

class UserPropertyList {
 public:
  static BOOL setIntValue(int32 value, const char *key, const char *xmlFileName);
  // Integers clamped to 32 bits, a string's leading integer (0 without one), a real truncated,
  // a boolean 1/0; -1 for a missing file or key and for any other kind.
  static int32 getIntValue(const char *key, const char *xmlFileName);
  static BOOL setStrValue(const char *value, const char *key, const char *xmlFileName);
  // FALSE (nil) when the key is missing or holds no string.
  static BOOL getStrValue(const char *key, const char *xmlFileName, std::string *out);
  // The entry {"Date": date, "MovieName": name} under the URL.
  static BOOL setURLHistoryItem(const char *url, int64 date, const char *movieName, const char *xmlFileName);
  static BOOL removeURLHistoryItem(const char *key, const char *xmlFileName);
  static BOOL removeAllURLHistory(const char *xmlFileName);
  // FALSE (nil) when the file is missing or damaged.
  static BOOL getDic(const char *xmlFileName, HOST_PLIST_VALUE *out);
  static BOOL getURLHistoryInfo(const char *url, const char *xmlFileName, HOST_PLIST_VALUE *out);
  static void getAllURLs(const char *xmlFileName, std::vector<std::string> *out);

  // Worker thread: adds or replaces the path's entry; the cache is left as it is.
  static void saveMediaFileInfo(const char *path, const tagExtractInfo *info);
  // The whole media-information dictionary, read again once the cached one is a minute old.
  static std::shared_ptr<const HOST_PLIST_VALUE> getMediaInfosTotalDic(void);
  static BOOL getFullMediaInfo(const char *path, HOST_PLIST_VALUE *out);
  static int64 getMediaInfoDuration(const char *path);
  static BOOL getMediaInfoIsAudioFile(const char *path);
};

// The file's full path in the Caches folder.
std::string user_property_list_path(const char *xmlFileName);
// Forgets the cached media information (a new sandbox in tests).
void user_property_list_drop_cache(void);

// Worker thread: records the file's media information in "media_info.xml".
void save_media_file_info(const char *path, const struct tagExtractInfo *info);
