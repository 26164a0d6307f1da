// The local videos list: the Documents folder scanned into records, kept by first letter (pinyin
// groups), by date and by size, searched level by level as a name is typed, files deleted with
// their thumbnails and subtitles, and a rescan every two seconds; and its screen, a table of one
// cell per file with the search field on top, the no-file hint and the WiFi button. The model
// lives in file_list_view_controller.cpp, the views in file_list_view.cpp. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/data/file_item_info.h"
#include "app/data/pinyin.h"
#include "app/screens/url_table_view_controller.h"
#include "host/ui/window/host_gesture.h"
#include "platform/sd_types.h"

typedef struct tagHOST_TIMER HOST_TIMER;
struct tagHOST_NOTE;

enum : int32 {
  FILE_LIST_SORT_ALPHA = 0,
  FILE_LIST_SORT_DATE = 1,
  FILE_LIST_SORT_SIZE = 2,
  FILE_LIST_SORT_SEARCH = 3,
  FILE_LIST_NOT_FOUND = 2147483647,
  FILE_LIST_KEY_COUNT = 27,
  FILE_TYPE_DIRECTORY = 8,
  FILE_TYPE_OTHER_MEDIA = 9,
  FILE_LIST_MEDIA_LINE_TAG = 10006,
};

#define FILE_LIST_RESCAN_S 2.0
#define FILE_LIST_ROW_HEIGHT 70.0f
#define FILE_LIST_SEARCH_ROW_HEIGHT 45.0f
#define FILE_LIST_HEADER_HEIGHT 23.0f
#define FILE_LIST_DELETE_TITLE "删除"
#define FILE_LIST_HELP_NAME "帮助视频"
#define FILE_LIST_TITLE "视频"
#define FILE_LIST_SEARCH_PROMPT "搜索"
#define FILE_LIST_NO_FILE "暂无视频"
#define FILE_LIST_NO_FILE_HINT "您可以通过WIFI或iTunes传输视频"
#define FILE_LIST_HELP_BUTTON "观看演示文稿"
#define FILE_LIST_WIFI_ALERT_TITLE "WIFI传输不可用"
#define FILE_LIST_WIFI_ALERT_MESSAGE "请确认您的iPhone已接入WIFI网络；您也可以使用iTunes通过USB模式向播放器发送视频文件。"
#define FILE_LIST_KEYBOARD_DELAY_S 0.1

typedef std::shared_ptr<FileItemInfo> FILE_ITEM;
typedef std::vector<FILE_ITEM> FILE_ITEM_ARRAY;

// One search level: the results for one typed text, kept with that text's pinyin.
typedef struct tagFILE_SEARCH_LEVEL {
  std::string pinyin;
  FILE_ITEM_ARRAY items;
} FILE_SEARCH_LEVEL;

// A file's size and modification time (nanoseconds), as a record or a cell took them.
typedef struct tagFILE_LIST_FACTS {
  uint64 size;
  int64 modified;
  bool operator==(const tagFILE_LIST_FACTS &) const = default;
} FILE_LIST_FACTS;

inline FILE_LIST_FACTS file_list_facts(const FileItemInfo &item) {
  return FILE_LIST_FACTS{item.fileSize, item.lastModifiedDate};
}

class FileListViewController : public HostScreenController,
                               public HostTableViewDataSource,
                               public HostTextFieldDelegate {
 public:
  // Order from "FileListPatternKey", first scan, rescan timer, upload listener.
  FileListViewController();
  ~FileListViewController() override;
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
  // The timer's work, while active and not playing: a listing compared by count, and the listed
  // files' sizes and times with their records; a changed file is rescanned once it has settled.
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

  // The screen.
  void loadView() override;
  HostTableView *tableView() const { return table_.get(); }
  SearchTextField *searchTextField() const { return searchTextField_; }
  HostControl *noFileHontView() const { return noFileHontView_.get(); }
  HostButton *wifiButton() const { return wifiButton_.get(); }
  HostAlertView *wifiAlert() const { return wifiAlert_.get(); }
  HostTapGestureRecognizer *tapGestureRecognizer() const { return tapGestureRecognizer_.get(); }
  // Adds a WiFi button to the view (the bar skin of systems before 5.0).
  void constructWifiBarBUtton(HOST_VIEW *view);
  void showWifi();
  void keyboardHiddenAction();
  void backgroundTap();
  // Puts a 60 x 60 picture of the item's thumbnail on the cell of its path.
  void thumbnailNotifyCell(FileItemInfo *item);
  void mediaInfoAvailableNotified(FileItemInfo *item, HOST_VIEW *cell);

  int32 numberOfSectionsInTableView(HostTableView *) override { return numberOfSectionsInTableView(); }
  int32 numberOfRowsInSection(HostTableView *, int32 section) override { return numberOfRowsInSection(section); }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override {
    return heightForRowAtIndexPath(path.section, path.row);
  }
  float heightForHeaderInSection(HostTableView *, int32 section) override { return heightForHeaderInSection(section); }
  HOST_VIEW *viewForHeaderInSection(HostTableView *table, int32 section, BOOL *takeOwnership) override;
  std::vector<std::string> sectionIndexTitlesForTableView(HostTableView *) override {
    return sectionIndexTitlesForTableView();
  }
  int32 sectionForSectionIndexTitle(HostTableView *, const std::string &, int32 index) override { return index + 1; }
  void didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  BOOL canEditRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override {
    return canEditRowAtIndexPath(path.section, path.row);
  }
  const char *titleForDeleteConfirmationButtonForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override {
    return titleForDeleteConfirmationButtonForRowAtIndexPath(path.section, path.row);
  }
  void commitEditingStyleDelete(HostTableView *table, HOST_INDEX_PATH path) override;

  BOOL textFieldShouldBeginEditing(HostTextField *field) override;
  BOOL textFieldShouldReturn(HostTextField *field) override;
  void textFieldDidEndEditing(HostTextField *field) override;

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
  // A listed file changed and has stayed the same since the previous look.
  BOOL changedFileSettled();

  int32 originalFileListCount_ = 0;
  // Files whose size or time differed from their records at the last look, with what they were.
  std::map<std::string, FILE_LIST_FACTS> changing_;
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

  // Views (file_list_view.cpp).
  struct SectionHeader {
    std::unique_ptr<HostPlainView> view;
    std::unique_ptr<HostImageView> background;
    std::unique_ptr<HostLabel> key;
  };
  static void textDidChange(void *observer, const struct tagHOST_NOTE *note);
  static void mediaInfoNote(void *observer, const struct tagHOST_NOTE *note);
  static void keyboardTimerFired(HOST_TIMER *timer, void *target, void *user);
  void createSearchTextField(HostTableViewCell *cell);
  void createNomalFileItemCell(const FILE_ITEM &item, HostTableViewCell *cell);
  void constructMediaInfoLabel(FileItemInfo *item, HostTableViewCell *cell);
  std::unique_ptr<HostButton> constructWifiButton();
  void constuctNoFileHint();
  // The table follows a change of order (the model changed already).
  void sortTypeChanged(int32 from, int32 to);
  void showNoFileHint();
  void releaseViews();
  std::unique_ptr<HostTableView> table_;
  std::unique_ptr<HostTapGestureRecognizer> tapGestureRecognizer_;
  HostTableViewCell *searchTextFieldCell_ = nullptr;
  SearchTextField *searchTextField_ = nullptr;
  std::unique_ptr<HostPlainView> noFileHontView_;
  std::vector<std::unique_ptr<HostControl>> noFileHintParts_;
  std::unique_ptr<HostButton> wifiButton_;
  std::vector<std::unique_ptr<HostButton>> skinWifiButtons_;
  std::unique_ptr<HostAlertView> wifiAlert_;
  std::map<int32, SectionHeader> headers_;
  // The facts each path's cell was built with: a cell is reused only for the same facts.
  std::map<std::string, FILE_LIST_FACTS> cellFacts_;
  HOST_TIMER *keyboardTimer_ = nullptr;
};

// TRUE while the module scheduler's current module is the player.
BOOL isCurrentInPlayerModule(void);

// The list the root view shows: the root controller registers the list it makes and clears it
// as it goes; NULL before.
FileListViewController *file_list_of_root(void);
void file_list_set_root_list(FileListViewController *list);
