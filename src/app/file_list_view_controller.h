// The local videos list below its views: the Documents folder scanned into records, kept by first
// letter (pinyin groups), by date and by size, searched level by level as a name is typed, files
// deleted with their thumbnails and subtitles, and a rescan every two seconds. The table's
// questions are answered here; the next layer draws them. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/file_item_info.h"
#include "app/pinyin.h"
#include "platform/sd_types.h"

typedef struct tagHOST_TIMER HOST_TIMER;

enum : int32 {
  FILE_LIST_SORT_ALPHA = 0,
  FILE_LIST_SORT_DATE = 1,
  FILE_LIST_SORT_SIZE = 2,
  FILE_LIST_SORT_SEARCH = 3,
  FILE_LIST_NOT_FOUND = 2147483647,
  FILE_LIST_KEY_COUNT = 27,
  FILE_TYPE_DIRECTORY = 8,
  FILE_TYPE_OTHER_MEDIA = 9,
};

#define FILE_LIST_RESCAN_S 2.0
#define FILE_LIST_ROW_HEIGHT 70.0f
#define FILE_LIST_SEARCH_ROW_HEIGHT 45.0f
#define FILE_LIST_HEADER_HEIGHT 23.0f
#define FILE_LIST_DELETE_TITLE "删除"
#define FILE_LIST_HELP_NAME "帮助视频"

typedef std::shared_ptr<FileItemInfo> FILE_ITEM;
typedef std::vector<FILE_ITEM> FILE_ITEM_ARRAY;

// One search level: the results for one typed text, kept with that text's pinyin.
typedef struct tagFILE_SEARCH_LEVEL {
  std::string pinyin;
  FILE_ITEM_ARRAY items;
} FILE_SEARCH_LEVEL;

class FileListViewController {
 public:
  // Order from "FileListPatternKey", first scan, rescan timer, upload listener.
  FileListViewController();
  ~FileListViewController();
  FileListViewController(const FileListViewController &) = delete;
  FileListViewController &operator=(const FileListViewController &) = delete;

  // The Documents folder's entries (hidden ones left out) as full paths in name-byte order; FALSE
  // when the folder cannot be read.
  static BOOL getFileFullPathArray(std::vector<std::string> *out);
  // 8 for a folder, 0..7 for the eight named extensions, 9 for other media, 10 for the rest.
  static int32 parseFileType(BOOL is_directory, const std::string &path);
  // The group key of a name: an ASCII letter as it is, a wider first character's pinyin letter,
  // otherwise "#".
  static std::string keyOfName(const std::string &name);
  // "61" seconds, "MP4", 3 MiB -> "1分钟_MP4_3MB"; the seconds form below a minute, none when unknown.
  static std::string mediaLineText(int64 duration, const std::string &extension, uint64 size);

  void initFileList();
  void updateFileList();
  // The timer's work: a listing compared by count, while active and not playing.
  void checkIsNeedToUpdateFilelist();
  void wifiNotifyTransferComplete();

  // The search field's text changed.
  void textFieldDidChanged(const char *text);
  int32 sortType() const { return sortType_; }
  void setSortType(int32 type);
  int32 preSortType() const { return preSortType_; }

  // The player's view, in the current order (search results answer from the order before them).
  int32 getFileListCount() const;
  const char *getFileListItemFullPathByIndex(int32 index) const;
  const char *getFileListItemNameByIndex(int32 index) const;
  int32 getFileListItemIndexByPath(const char *path) const;

  // The table's questions.
  int32 numberOfSectionsInTableView() const;
  int32 numberOfRowsInSection(int32 section) const;
  float heightForRowAtIndexPath(int32 section, int32 row) const;
  float heightForHeaderInSection(int32 section) const;
  // The 27 keys in the first-letter order while the search field is not being edited.
  std::vector<std::string> sectionIndexTitlesForTableView() const;
  FILE_ITEM itemAtIndexPath(int32 section, int32 row) const;
  BOOL canEditRowAtIndexPath(int32 section, int32 row) const;
  // The file, its thumbnail and its subtitles go; the item leaves the model only when the file
  // and the thumbnail went. Nonzero when it stays.
  int32 commitEditingStyleDelete(int32 section, int32 row);
  const char *titleForDeleteConfirmationButtonForRowAtIndexPath(int32 section, int32 row) const;
  int32 didSelectRowAtIndexPath(int32 section, int32 row);
  int32 playHelpVideo();

  BOOL noFileHintShown() const { return noFileHintShown_; }
  void setSearchFieldEditing(BOOL editing) { searchEditing_ = editing; }
  int32 originalFileListCount() const { return originalFileListCount_; }
  const std::vector<std::string> &aplhaSortedKeys() const { return aplhaSortedKeys_; }
  const FILE_ITEM_ARRAY &group(const std::string &key) const;
  const FILE_ITEM_ARRAY &fileAlphaSortedArray() const { return fileAlphaSortedArray_; }
  const FILE_ITEM_ARRAY &dateSotedArray() const { return dateSotedArray_; }
  const FILE_ITEM_ARRAY &fileSizeSotedArray() const { return fileSizeSotedArray_; }
  // The results shown now; empty outside a search.
  const FILE_ITEM_ARRAY &currentResults() const;
  size_t searchLevels() const { return stack_.count(); }
  int32 previousSearchResultCount() const { return previousSearchResultCount_; }
  // Folder listings made since start (each scan makes one).
  static int32 listingCount();

 private:
  void initAlphaDic();
  void getOroginalFileList();
  void addFileInfoItemIntoAlphaDic(const FILE_ITEM &item);
  void searchAction(const std::string &pinyin);
  void clearSearchingStack();
  FILE_ITEM_ARRAY *groupOfKey(const std::string &key);
  const FILE_ITEM_ARRAY &orderArray(int32 type) const;
  void deleteFileItem(const FILE_ITEM &item);
  void updateNoFileHint();

  int32 originalFileListCount_ = 0;
  std::map<std::string, FILE_ITEM_ARRAY> fileAlphaSortedDic_;
  std::vector<std::string> aplhaSortedKeys_;
  FILE_ITEM_ARRAY fileAlphaSortedArray_;
  FILE_ITEM_ARRAY dateSotedArray_;
  FILE_ITEM_ARRAY fileSizeSotedArray_;
  int32 previousSearchResultCount_ = 0;
  std::shared_ptr<FILE_SEARCH_LEVEL> currentResults_;
  StackArray<std::shared_ptr<FILE_SEARCH_LEVEL>> stack_;
  std::string previousSearchText_;
  BOOL hasPreviousSearchText_ = FALSE;
  int32 sortType_ = FILE_LIST_SORT_ALPHA;
  int32 preSortType_ = FILE_LIST_SORT_ALPHA;
  HOST_TIMER *updateFileListTimer_ = nullptr;
  BOOL noFileHintShown_ = FALSE;
  BOOL searchEditing_ = FALSE;
};

// TRUE while the module scheduler's current module is the player.
BOOL isCurrentInPlayerModule(void);
