// The local videos list's model. A scan lists the folder once, in name-byte order so that equal
// dates and sizes keep one stable order, and every record takes its subtitles from that listing.
// Search levels keep the pinyin they were made for: a level is reused only for a text whose
// pinyin it is a prefix of, so what is shown always equals a fresh search.
#include "app/screens/file_list_view_controller.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "app/shell/app_objects.h"
#include "app/shell/app_module_scheduler.h"
#include "app/screens/orvel_utility.h"
#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/core/host_utf8.h"
#include "platform/console.h"
#include "platform/files/sd_file.h"
#include "platform/sd_errcode.h"
#include "upload/wifi_manager.h"

namespace {

// The position is the file type parseFileType returns, so "flv" is 0 and "3pg" is 7. The order
// must stay, and a ninth entry would return 8, which is FILE_TYPE_DIRECTORY, and the scan would
// drop those files.
const char *const kNamedTypes[] = {"flv", "avi", "mp4", "wmv", "rmvb", "rm", "mkv", "3pg"};

// Consulted only after kNamedTypes: "flv", "rm" and "rmvb" stand in both tables and get their
// named numbers. A match here gives one shared type, so the order does not matter.
const char *const kOtherMedia[] = {
    "aac", "ac3", "eac3", "aea", "aiff", "arm", "anm", "apc", "ape", "asf", "wav", "wma", "au", "avs",
    "bethsoftvid", "bfi", "bink", "c93", "caf", "cavsvideo", "cdg", "daud", "dirac", "dnxhd", "dsicin", "dv",
    "dxa", "ea_cdata", "filmstrip", "flac", "flic", "flv", "gsm", "gxf", "h261", "h263", "h264", "m4v", "m4a",
    "mpegts", "ts", "mpeg", "mpg", "mov", "3gp", "3g2", "mj2", "mp3", "mpc", "mpc8", "mtv", "rawvideo", "rl2",
    "rm", "rmvb", "f4v", "oog", "ogm", "dat", "idcin", "iff", "image2", "image2pipe", "ingenient", "ipmovie",
    "iss", "iv8", "ivf", "lmlm4", "lxf", "matroska", "mjpeg", "mlp", "mm", "mmf", "msnwc_tcp", "mvi", "mxf",
    "nc", "nsv", "nut", "nuv", "oma", "pcm", "pva", "qcp", "r3d", "roq", "rpl", "rso", "sap", "sdp",
    "segafilm", "shorten", "siff", "smacker", "sol", "sox", "str", "thp", "tiertexseq", "tmv", "truehd", "tta",
    "txd", "tty", "vmd", "voc", "vqf", "w64", "wc3", "wsaud", "wsvqa", "wv", "xa", "yop", "3g3", "amr", "xv"};

std::atomic<int32> g_listings{0};

// One whole number of nanoseconds, so times compare exactly: 2 s and 5 ns become 2000000005.
int64 _ns(const struct statx_timestamp &t) { return int64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Asks with the same flags and mask as the scan, so a file left alone gives the same size and time
// as its record. A symbolic link is followed to its target.
bool _stat(const std::string &path, struct statx *st) {
  return statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, st) == 0;
}

// The platform's localized order of names: a Chinese collator, made once; each name's sort key
// is made once per scan and the keys compared as bytes.
std::string _sort_key(const std::string &name) {
  // Opened at the first call and kept for the life of the program. If it cannot be opened the
  // pointer stays null, and names then sort by their raw bytes.
  static UCollator *collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator *c = ucol_open("zh", &status);
    return U_SUCCESS(status) ? c : nullptr;
  }();
  UErrorCode status = U_ZERO_ERROR;
  UCharIterator it;
  uiter_setUTF8(&it, name.data(), int32_t(name.size()));
  if (collator == nullptr) return name;
  // ICU keeps its place in the key here between calls. It must start as zeros and be passed back
  // untouched.
  uint32_t state[2] = {0, 0};
  std::string key;
  uint8_t part[256];
  for (;;) {
    const int32_t n = ucol_nextSortKeyPart(collator, &it, state, part, int32_t(sizeof part), &status);
    if (U_FAILURE(status) || n <= 0) break;
    key.append(reinterpret_cast<const char *>(part), size_t(n));
    // A part shorter than the buffer is the last one. A 300-byte key takes two calls, 256 and 44
    // bytes; one of exactly 256 bytes needs a second call that returns 0 and ends the loop above.
    if (n < int32_t(sizeof part)) break;
  }
  // A key cut short by an error is thrown away and the name itself is used in its place.
  return U_SUCCESS(status) ? key : name;
}

// The name's pinyin begins with the typed pinyin, letters of either case alike.
bool _matches(const FILE_ITEM &item, const std::string &pinyin) {
  const std::string &name = item->fileNameOnly_pinyin;
  // The length test comes first, so a name shorter than the typed text never matches; an empty
  // pinyin matches any name.
  return name.size() >= pinyin.size() && strncasecmp(name.c_str(), pinyin.c_str(), pinyin.size()) == 0;
}

// Compares pointers, not contents, so exactly this record goes. The item must not be a reference
// to an element of the same array: std::remove moves elements while it still compares against it.
void _remove(FILE_ITEM_ARRAY *array, const FILE_ITEM &item) {
  array->erase(std::remove(array->begin(), array->end(), item), array->end());
}

// A thumbnail not made yet (or never, for audio) counts as removed.
int32 _removed(const std::string &path) {
  const int32 ret = sd_delete_file(path.c_str());
  return ret == ENOENT ? SUCCESS : ret;
}

// The target is the controller given to host_timer_create as a bare pointer, which is why the
// destructor invalidates the timer.
void _timer_fired(HOST_TIMER *, void *target, void *) {
  static_cast<FileListViewController *>(target)->checkIsNeedToUpdateFilelist();
}

void _upload_note(void *receiver, const WIFI_NOTIFICATION *note) {
  if (note != nullptr && note->name != nullptr && strcmp(note->name, WIFI_COMPLETE_NOTIFICATION) == 0)
    static_cast<FileListViewController *>(receiver)->wifiNotifyTransferComplete();
}

// Lets functions that return a reference answer "nothing" with an object that outlives the call.
const FILE_ITEM_ARRAY kNoItems;

FileListViewController *g_root_list = nullptr;

}  // namespace

FileListViewController *file_list_of_root(void) { return g_root_list; }

void file_list_set_root_list(FileListViewController *list) { g_root_list = list; }

BOOL isCurrentInPlayerModule(void) {
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  APP_MODULE_ID current = APP_MODULE_NONE;
  // With no scheduler, or one that fails to answer, the player counts as not current, so rescans
  // go on.
  if (app_module_get_module_scheduler(&scheduler) != SUCCESS || scheduler == nullptr) return FALSE;
  if (app_module_scheduler_get_current_module(scheduler, &current) != SUCCESS) return FALSE;
  return current == APP_MODULE_PLAYER ? TRUE : FALSE;
}

FileListViewController::FileListViewController() {
  const int32 order = get_int_value("FileListPatternKey", ORVEL_SETTING_FILE);
  // A stored value outside 0..2 falls back to the letter order. That includes
  // FILE_LIST_SORT_SEARCH, which has no results to show at start.
  sortType_ = order >= FILE_LIST_SORT_ALPHA && order <= FILE_LIST_SORT_SIZE ? order : FILE_LIST_SORT_ALPHA;
  preSortType_ = sortType_;
  // The scan ends in showNoFileHint, so that function runs here before loadView has made any view.
  initFileList();
  host_timer_create(FILE_LIST_RESCAN_S, this, _timer_fired, nullptr, &updateFileListTimer_);
  wifi_set_file_list(this, _upload_note);
}

FileListViewController::~FileListViewController() {
  // The upload listener and the timer both hold a bare pointer to this object, so they are cut off
  // before the views go.
  wifi_set_file_list(nullptr, nullptr);
  if (updateFileListTimer_ != nullptr) host_timer_invalidate(updateFileListTimer_);
  releaseViews();
}

BOOL FileListViewController::getFileFullPathArray(std::vector<std::string> *out) {
  out->clear();
  // Counted before the folder is opened, so a listing that fails counts too.
  ++g_listings;
  const std::string folder = host_documents_path();
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) {
    sd_console("error to fetch file list\n");
    return FALSE;
  }
  std::vector<std::string> names;
  while (struct dirent *entry = readdir(dir)) {
    // The leading-dot test also drops the "." and ".." entries.
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // readdir promises no order; the stable sorts of the scan rely on this one to settle their ties.
  std::sort(names.begin(), names.end());
  out->reserve(names.size());
  for (const std::string &name : names) out->push_back(folder + "/" + name);
  return TRUE;
}

int32 FileListViewController::parseFileType(BOOL is_directory, const std::string &path) {
  if (is_directory) return FILE_TYPE_DIRECTORY;
  const std::string ext = file_item_extension(path);
  for (int32 i = 0; i < int32(sizeof kNamedTypes / sizeof kNamedTypes[0]); ++i) {
    // Letter case is ignored, so "MP4" gives 2. The first hit returns, which keeps "rm" at 5
    // although kOtherMedia lists it too.
    if (strcasecmp(ext.c_str(), kNamedTypes[i]) == 0) return i;
  }
  for (const char *other : kOtherMedia) {
    if (strcasecmp(ext.c_str(), other) == 0) return FILE_TYPE_OTHER_MEDIA;
  }
  return FILE_TYPE_NOT_MEDIA;
}

std::string FileListViewController::keyOfName(const std::string &name) {
  if (name.empty()) return "#";
  const uint8 c = uint8(name[0]);
  // Setting bit 0x20 folds capitals onto small letters for the test only: 'M' (0x4D) becomes 'm'
  // (0x6D), while '7' stays 0x37 and falls to "#". The letter returned keeps its own case, and
  // groupOfKey folds it afterwards.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? std::string(1, char(c)) : "#";
  size_t pos = 0;
  uint32 cp = 0;
  // pinyinFirstLetter takes a single UTF-16 unit, so a character above 0xFFFF goes to "#", as does
  // a malformed sequence.
  if (!host_utf8_next(name.data(), name.size(), &pos, &cp) || cp > 0xFFFF) return "#";
  return std::string(1, pinyinFirstLetter(char16_t(cp)));
}

std::string FileListViewController::mediaLineText(int64 duration, const std::string &extension, uint64 size) {
  char text[256];
  const unsigned long long mib = size / 1048576;
  // Divisions drop the remainder: 119 seconds show as 1 minute, and a file of 1048575 bytes as
  // 0MB. A duration of zero or below leaves the time part out.
  if (duration >= 60) {
    snprintf(text, sizeof text, "%lld分钟_%s_%lluMB", (long long)(duration / 60), extension.c_str(), mib);
  } else if (duration >= 1) {
    snprintf(text, sizeof text, "%lld秒_%s_%lluMB", (long long)duration, extension.c_str(), mib);
  } else {
    snprintf(text, sizeof text, "%s_%lluMB", extension.c_str(), mib);
  }
  return text;
}

void FileListViewController::initAlphaDic() {
  aplhaSortedKeys_.clear();
  fileAlphaSortedDic_.clear();
  for (char k = 'A'; k <= 'Z'; ++k) aplhaSortedKeys_.emplace_back(1, k);
  aplhaSortedKeys_.emplace_back("#");
  // "#" (0x23) sorts before 'A' (0x41), so the keys run "#", "A" to "Z". Table sections count on
  // this order, and FILE_LIST_KEY_COUNT must equal the number of keys made here.
  std::sort(aplhaSortedKeys_.begin(), aplhaSortedKeys_.end());
  for (const std::string &key : aplhaSortedKeys_) fileAlphaSortedDic_[key] = FILE_ITEM_ARRAY();
}

// The scan only appends, so the lists are emptied first, and the keys must exist before it because
// records are filed only under keys already present.
void FileListViewController::initFileList() {
  fileAlphaSortedArray_.clear();
  dateSotedArray_.clear();
  fileSizeSotedArray_.clear();
  initAlphaDic();
  getOroginalFileList();
}

// Tries the key as given, then in capitals: "m" is not found, "M" is. Null means no such group;
// the caller then has nothing to file into or search.
FILE_ITEM_ARRAY *FileListViewController::groupOfKey(const std::string &key) {
  auto it = fileAlphaSortedDic_.find(key);
  if (it == fileAlphaSortedDic_.end()) {
    std::string upper = key;
    for (char &c : upper) c = char(toupper(uint8(c)));
    it = fileAlphaSortedDic_.find(upper);
  }
  return it == fileAlphaSortedDic_.end() ? nullptr : &it->second;
}

// Unlike groupOfKey this does not fold case: "m" gives the empty list. Pass keys as they stand in
// aplhaSortedKeys_.
const FILE_ITEM_ARRAY &FileListViewController::group(const std::string &key) const {
  auto it = fileAlphaSortedDic_.find(key);
  return it == fileAlphaSortedDic_.end() ? kNoItems : it->second;
}

void FileListViewController::addFileInfoItemIntoAlphaDic(const FILE_ITEM &item) {
  FILE_ITEM_ARRAY *group = groupOfKey(keyOfName(item->getFileName()));
  if (group != nullptr) group->push_back(item);
}

// Builds one shared record per media file and puts the same pointer into its letter group, the
// date list and the size list, then sorts each. An unreadable folder leaves the listing empty, so
// the lists end up empty as well.
void FileListViewController::getOroginalFileList() {
  std::vector<std::string> listing;
  getFileFullPathArray(&listing);
  // Counts folders, subtitles and other non-media entries too, because the timer compares it with
  // a raw listing of the same kind.
  originalFileListCount_ = int32(listing.size());
  // A record finds its subtitles among the listing's subtitles whose names begin with its own
  // name and "."; they are filed here under every such beginning, so each record looks once.
  std::unordered_map<std::string, std::vector<std::string>> subtitles;
  for (const std::string &path : listing) {
    if (!file_item_is_subtitle(path)) continue;
    const std::string name = file_item_last_component(path);
    // "film.en.srt" is filed under "film." and "film.en.", so a record named "film" and one named
    // "film.en" both find it. Starting at 1 keeps the part before the dot from being empty.
    for (size_t dot = name.find('.', 1); dot != std::string::npos; dot = name.find('.', dot + 1))
      subtitles[name.substr(0, dot + 1)].push_back(path);
  }
  const std::vector<std::string> none;
  for (const std::string &path : listing) {
    const std::string name = file_item_last_component(path);
    // A name that is not valid UTF-8 gets no record, though it stays in the count.
    if (!host_utf8_valid(name.data(), name.size())) continue;
    struct statx st {};
    // A file may vanish between the listing and this call. It is skipped but was counted, so a
    // later look can see the difference and rescan.
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) continue;
    const int32 type = parseFileType(S_ISDIR(st.stx_mode) ? TRUE : FALSE, path);
    if (type == FILE_TYPE_DIRECTORY || type == FILE_TYPE_NOT_MEDIA) continue;
    auto item = std::make_shared<FileItemInfo>();
    item->setFileName(name);
    item->fileType = type;
    item->lastModifiedDate = _ns(st.stx_mtime);
    // Not every file system reports a creation time; the returned mask tells whether the field was
    // filled in.
    item->createdDate = (st.stx_mask & STATX_BTIME) ? _ns(st.stx_btime) : item->lastModifiedDate;
    item->fileSize = st.stx_size;
    item->fileFullPath = path;
    item->initThumbNailFileFullPath();
    const auto found = subtitles.find(item->fileNameOnly_hanzi + ".");
    item->findSRTFile(found != subtitles.end() ? found->second : none);
    addFileInfoItemIntoAlphaDic(item);
    dateSotedArray_.push_back(item);
    fileSizeSotedArray_.push_back(item);
  }
  // Newest first here and smallest first below. Both sorts are stable, so equal values keep the
  // name-byte order of the listing.
  std::stable_sort(dateSotedArray_.begin(), dateSotedArray_.end(),
                   [](const FILE_ITEM &a, const FILE_ITEM &b) { return a->lastModifiedDate > b->lastModifiedDate; });
  std::stable_sort(fileSizeSotedArray_.begin(), fileSizeSotedArray_.end(),
                   [](const FILE_ITEM &a, const FILE_ITEM &b) { return a->fileSize < b->fileSize; });
  for (const std::string &key : aplhaSortedKeys_) {
    FILE_ITEM_ARRAY &group = fileAlphaSortedDic_[key];
    std::vector<std::pair<std::string, FILE_ITEM>> keyed;
    keyed.reserve(group.size());
    for (const FILE_ITEM &item : group) keyed.emplace_back(_sort_key(item->getFileName()), item);
    // Compares the keys alone, so names with equal keys keep their listing order instead of being
    // ordered by pointer.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < group.size(); ++i) group[i] = keyed[i].second;
    // Groups are joined in key order, so the flat list the player walks runs in the same order as
    // the table's sections.
    fileAlphaSortedArray_.insert(fileAlphaSortedArray_.end(), group.begin(), group.end());
  }
  updateNoFileHint();
}

void FileListViewController::updateNoFileHint() {
  // Both lists gain and lose the same records. The hint therefore shows when no media is listed,
  // even if the folder holds other files.
  noFileHintShown_ = dateSotedArray_.empty() || fileSizeSotedArray_.empty() ? TRUE : FALSE;
  showNoFileHint();
}

void FileListViewController::updateFileList() {
  initFileList();
  // The fresh records carry current sizes and times, so differences noted against the old ones no
  // longer mean anything.
  changing_.clear();
  if (table_ != nullptr) table_->reloadData();
}

void FileListViewController::checkIsNeedToUpdateFilelist() {
  if (host_app_state() != HOST_APP_STATE_ACTIVE || isCurrentInPlayerModule()) return;
  std::vector<std::string> listing;
  getFileFullPathArray(&listing);
  // A different count rescans at once without looking at the files. Only an equal count goes on to
  // compare each listed file with its record.
  if (int32(listing.size()) != originalFileListCount_ || changedFileSettled()) updateFileList();
}

// A file still being written changes from one look to the next; its row is redone once the file
// stays the same for a whole rescan period, so a copy is not re-read at every step.
BOOL FileListViewController::changedFileSettled() {
  // Built anew at each look. Say a record holds 10 bytes: a look that finds 12 notes it, the next
  // finds 15 and notes that, and a third that finds 15 again reports it settled.
  std::map<std::string, FILE_LIST_FACTS> changing;
  BOOL settled = FALSE;
  for (const FILE_ITEM &item : dateSotedArray_) {
    struct statx st {};
    // A file gone is left to the count, as before.
    if (!_stat(item->fileFullPath, &st)) continue;
    const FILE_LIST_FACTS now{st.stx_size, _ns(st.stx_mtime)};
    if (now == file_list_facts(*item)) continue;
    const auto seen = changing_.find(item->fileFullPath);
    if (seen != changing_.end() && seen->second == now) settled = TRUE;
    changing.emplace(item->fileFullPath, now);
  }
  // Only files that differ at this look are carried over; one that matches its record again, or is
  // gone, drops out.
  changing_.swap(changing);
  return settled;
}

void FileListViewController::wifiNotifyTransferComplete() {
  // During playback the lists are left as they are; the timer also waits then, and its next active
  // look compares the count.
  if (!isCurrentInPlayerModule()) updateFileList();
}

void FileListViewController::clearSearchingStack() {
  stack_.popAll();
  // The level shown is also held here, so emptying the stack alone would keep its results alive
  // and on view.
  currentResults_.reset();
}

// Narrows the level on top if there is one; otherwise starts from the group of the first letter,
// so "zhong" searches only "Z". The caller must first pop levels whose pinyin does not lead this
// one, or matches would be missing. A level without results is pushed too.
void FileListViewController::searchAction(const std::string &pinyin) {
  auto level = std::make_shared<FILE_SEARCH_LEVEL>();
  level->pinyin = pinyin;
  const std::shared_ptr<FILE_SEARCH_LEVEL> top = stack_.peek();
  const FILE_ITEM_ARRAY *from = nullptr;
  if (top != nullptr) {
    from = &top->items;
  } else if (!pinyin.empty()) {
    from = groupOfKey(keyOfName(pinyin));
  }
  if (from != nullptr) {
    for (const FILE_ITEM &item : *from) {
      if (_matches(item, pinyin)) level->items.push_back(item);
    }
  }
  stack_.push(level);
  currentResults_ = level;
}

void FileListViewController::textFieldDidChanged(const char *text) {
  const std::string now = text != nullptr ? text : "";
  // The flag tells a first call with empty text, which must still run, from a repeated empty text.
  if (hasPreviousSearchText_ && now == previousSearchText_) return;
  // Taken before the levels change, so it is the count of the results shown until now.
  previousSearchResultCount_ = int32(currentResults().size());
  if (!now.empty()) {
    std::string pinyin;
    ChineseToPinyin::pinyinFromChiniseString(now.c_str(), &pinyin);
    // Levels whose pinyin does not lead the new one hold other texts' results.
    for (auto top = stack_.peek(); top != nullptr; top = stack_.peek()) {
      // With levels "z", "zh", "zho" and new pinyin "zhang", "zho" is popped and the search
      // narrows "zh". Going back to "zh" pops "zho" and shows the "zh" level again without a
      // search. A level with empty pinyin is popped too: it would lead any text, yet it may hold
      // no items to narrow.
      if (!top->pinyin.empty() && pinyin.compare(0, top->pinyin.size(), top->pinyin) == 0) break;
      stack_.pop();
    }
    const std::shared_ptr<FILE_SEARCH_LEVEL> top = stack_.peek();
    if (top != nullptr && top->pinyin == pinyin) {
      currentResults_ = top;
    } else {
      searchAction(pinyin);
    }
    setSortType(FILE_LIST_SORT_SEARCH);
  } else {
    clearSearchingStack();
    previousSearchResultCount_ = 0;
    setSortType(preSortType_);
  }
  previousSearchText_ = now;
  hasPreviousSearchText_ = TRUE;
}

void FileListViewController::setSortType(int32 type) {
  const int32 from = sortType_;
  // Remembers the order only on entering a search. Each further letter calls this again while
  // already searching, and must not overwrite it with the search order itself.
  if (sortType_ != FILE_LIST_SORT_SEARCH && type == FILE_LIST_SORT_SEARCH) preSortType_ = sortType_;
  sortType_ = type;
  // Comes last because the table reads sortType_ when it asks for its sections and rows.
  sortTypeChanged(from, type);
}

const FILE_ITEM_ARRAY &FileListViewController::orderArray(int32 type) const {
  switch (type) {
    case FILE_LIST_SORT_DATE: return dateSotedArray_;
    case FILE_LIST_SORT_SIZE: return fileSizeSotedArray_;
    case FILE_LIST_SORT_SEARCH: return currentResults();
    default: return fileAlphaSortedArray_;
  }
}

const FILE_ITEM_ARRAY &FileListViewController::currentResults() const {
  return currentResults_ != nullptr ? currentResults_->items : kNoItems;
}

// The player walks the files of a real order: while results show, the order before them.
int32 FileListViewController::getFileListCount() const {
  return int32(orderArray(sortType_ == FILE_LIST_SORT_SEARCH ? preSortType_ : sortType_).size());
}

const char *FileListViewController::getFileListItemFullPathByIndex(int32 index) const {
  const FILE_ITEM_ARRAY &array = orderArray(sortType_ == FILE_LIST_SORT_SEARCH ? preSortType_ : sortType_);
  // The pointer belongs to the record, so copy the text if it must outlast a rescan or a deletion.
  // An index out of range gives null.
  return index >= 0 && size_t(index) < array.size() ? array[size_t(index)]->fileFullPath.c_str() : nullptr;
}

const char *FileListViewController::getFileListItemNameByIndex(int32 index) const {
  const FILE_ITEM_ARRAY &array = orderArray(sortType_ == FILE_LIST_SORT_SEARCH ? preSortType_ : sortType_);
  return index >= 0 && size_t(index) < array.size() ? array[size_t(index)]->getFileName().c_str() : nullptr;
}

int32 FileListViewController::getFileListItemIndexByPath(const char *path) const {
  if (path == nullptr) return FILE_LIST_NOT_FOUND;
  const FILE_ITEM_ARRAY &array = orderArray(sortType_ == FILE_LIST_SORT_SEARCH ? preSortType_ : sortType_);
  for (size_t i = 0; i < array.size(); ++i) {
    // Paths must match byte for byte. The index is in the same order the two functions above use.
    if (array[i]->fileFullPath == path) return int32(i);
  }
  return FILE_LIST_NOT_FOUND;
}

int32 FileListViewController::numberOfSectionsInTableView() const {
  // Section 0 holds only the search row and sections 1 to 27 the keys, 28 in all. The other orders
  // put everything in one section, below the search row.
  return sortType_ == FILE_LIST_SORT_ALPHA ? FILE_LIST_KEY_COUNT + 1 : 1;
}

int32 FileListViewController::numberOfRowsInSection(int32 section) const {
  if (sortType_ == FILE_LIST_SORT_ALPHA) {
    if (section == 0) return 1;
    if (section < 1 || section > FILE_LIST_KEY_COUNT) return 0;
    // Section 1 is "#", section 2 is "A" and section 27 is "Z".
    return int32(group(aplhaSortedKeys_[size_t(section - 1)]).size());
  }
  return section == 0 ? 1 + int32(orderArray(sortType_).size()) : 0;
}

float FileListViewController::heightForRowAtIndexPath(int32 section, int32 row) const {
  return section == 0 && row == 0 ? FILE_LIST_SEARCH_ROW_HEIGHT : FILE_LIST_ROW_HEIGHT;
}

float FileListViewController::heightForHeaderInSection(int32 section) const {
  if (sortType_ != FILE_LIST_SORT_ALPHA || section < 1 || section > FILE_LIST_KEY_COUNT) return 0;
  // An empty letter keeps its section, so section numbers stay fixed, but takes no height.
  return group(aplhaSortedKeys_[size_t(section - 1)]).empty() ? 0 : FILE_LIST_HEADER_HEIGHT;
}

std::vector<std::string> FileListViewController::sectionIndexTitlesForTableView() const {
  if (sortType_ != FILE_LIST_SORT_ALPHA || searchEditing_) return {};
  return aplhaSortedKeys_;
}

FILE_ITEM FileListViewController::itemAtIndexPath(int32 section, int32 row) const {
  if (sortType_ == FILE_LIST_SORT_ALPHA) {
    if (section < 1 || section > FILE_LIST_KEY_COUNT) return nullptr;
    const FILE_ITEM_ARRAY &g = group(aplhaSortedKeys_[size_t(section - 1)]);
    return row >= 0 && size_t(row) < g.size() ? g[size_t(row)] : nullptr;
  }
  const FILE_ITEM_ARRAY &array = orderArray(sortType_);
  // Row 0 is the search field, so row 1 is the first item and the last valid row equals the
  // array's size.
  return section == 0 && row >= 1 && size_t(row) <= array.size() ? array[size_t(row - 1)] : nullptr;
}

BOOL FileListViewController::canEditRowAtIndexPath(int32 section, int32 row) const {
  // Only rows that stand for a file can be edited, which leaves out the search row.
  return itemAtIndexPath(section, row) != nullptr ? TRUE : FALSE;
}

const char *FileListViewController::titleForDeleteConfirmationButtonForRowAtIndexPath(int32, int32) const {
  return FILE_LIST_DELETE_TITLE;
}

// Takes the record out of each list and search level. The shown results share their level with the
// stack, so they lose it too.
void FileListViewController::deleteFileItem(const FILE_ITEM &item) {
  for (auto &entry : fileAlphaSortedDic_) _remove(&entry.second, item);
  _remove(&fileAlphaSortedArray_, item);
  _remove(&dateSotedArray_, item);
  _remove(&fileSizeSotedArray_, item);
  std::vector<std::shared_ptr<FILE_SEARCH_LEVEL>> levels;
  for (auto level = stack_.pop(); level != nullptr; level = stack_.pop()) levels.push_back(level);
  // The levels were popped top first; pushing them back from the end puts the bottom one in first
  // and restores the old order.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    _remove(&(*it)->items, item);
    stack_.push(*it);
  }
}

int32 FileListViewController::commitEditingStyleDelete(int32 section, int32 row) {
  // A copy, not a reference: it keeps the record alive, and its pointer steady, while
  // deleteFileItem removes it from the lists.
  const FILE_ITEM item = itemAtIndexPath(section, row);
  if (item == nullptr) return INVALID_ARGUMENT;
  // A file that stays keeps its thumbnail and subtitles too.
  int32 ret = sd_delete_file(item->fileFullPath.c_str());
  if (ret != SUCCESS) return ret;
  if (!item->thumbNailFullPath().empty()) ret = _removed(item->thumbNailFullPath());
  // The result is not looked at: a subtitle that cannot be deleted does not keep the item in the
  // list.
  for (const std::string &subtitle : item->srtFileFullPaths()) sd_delete_file(subtitle.c_str());
  if (ret != SUCCESS) return ret;
  // originalFileListCount_ is not lowered here, so the next timer look normally finds fewer
  // entries and rescans.
  deleteFileItem(item);
  updateNoFileHint();
  return SUCCESS;
}

int32 FileListViewController::didSelectRowAtIndexPath(int32 section, int32 row) {
  // The copy keeps the record, and the strings passed on below, alive during the call even if the
  // lists are rebuilt.
  const FILE_ITEM item = itemAtIndexPath(section, row);
  if (item == nullptr) return INVALID_ARGUMENT;
  return OrvelUtility::playFile(item->fileFullPath.c_str(), item->getFileName().c_str());
}

int32 FileListViewController::playHelpVideo() {
  const std::string path = OrvelUtility::getImagePath("help.flv", "");
  return OrvelUtility::playFile(path.c_str(), FILE_LIST_HELP_NAME);
}

int32 FileListViewController::listingCount() { return g_listings.load(); }
