// The local videos list's model over a temporary Documents folder: what a scan keeps and in which
// orders, the table's answers, the search levels against a fresh search, deletion with thumbnails
// and subtitles, and the rescan in virtual time.
#include "app/screens/file_list_view_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/screens/orvel_utility.h"
#include "caches_sandbox.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "support/host_loop_fixture.h"
#include "support/python_ref.h"

namespace {

namespace fs = std::filesystem;

// Checks the list's model through its public answers, over real files in a sandbox's Documents
// folder. Tests that need files write them before constructing the list, because construction
// already takes a listing; later changes on disk show only after a rescan, an upload notice or an
// explicit update. Most expectations compare file names in order, taken out of the records by one
// helper. The search tests add a fixed set of nine files and use a newly built list as the
// reference for one that was edited step by step.
std::vector<std::string> names_of(const FILE_ITEM_ARRAY &items) {
  std::vector<std::string> names;
  for (const FILE_ITEM &item : items) names.push_back(item->getFileName());
  return names;
}

class FileList : public lumeo_test::CachesSandbox {
 protected:
  // The documents path is set through a free function and not held by the fixture, so a value
  // could outlive a test. It is reset once the sandbox is ready, and again before the sandbox is
  // taken down.
  void SetUp() override {
    CachesSandbox::SetUp();
    host_set_documents_path(nullptr);
  }
  void TearDown() override {
    host_set_documents_path(nullptr);
    CachesSandbox::TearDown();
  }
  std::string docs() const { return home.path() + "/Documents"; }
  std::string put(const std::string &name, const std::string &bytes = "x") const {
    return home.write("Documents/" + name, bytes);
  }
  // Sets a file's modification time to t seconds.
  void touch(const std::string &name, time_t t) const {
    // utimes takes the access time first and the modification time second. Zero microseconds make
    // the stamp exactly t seconds, which the nanosecond comparison in DateAndSizeOrders relies on.
    const struct timeval times[2] = {{t, 0}, {t, 0}};
    // A fatal assertion returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_EQ(0, utimes((docs() + "/" + name).c_str(), times));
  }
  // As a member it exists before SetUp and outlives TearDown, so a list built in a test body lives
  // wholly within it.
  lumeo_test::HostLoopScope loop;
};

TEST_F(FileList, OnlyMediaFilesAreListedAndEveryVisibleEntryCounted) {
  put("b.MKV");
  put("a.txt");
  fs::create_directory(docs() + "/x.mp4");
  put(".hidden.flv");
  FileListViewController list;
  EXPECT_EQ((std::vector<std::string>{"b.MKV"}), names_of(list.fileAlphaSortedArray()));
  // Three of the four entries count: b.MKV, a.txt and the folder x.mp4. The dot file is left out
  // of the count as well as of the list.
  EXPECT_EQ(3, list.originalFileListCount());
  EXPECT_EQ(6, list.fileAlphaSortedArray()[0]->fileType);
  EXPECT_FALSE(list.noFileHintShown());
}

// Only the last extension decides, in any letter case: a.mp4.srt gives 10. So do a name without an
// extension, one ending in a dot, and .flv, whose only dot leads the name. A directory gives 8
// even when it is called d.mp4.
TEST_F(FileList, FileTypesByExtension) {
  struct Case {
    const char *path;
    BOOL dir;
    int32 type;
  } cases[] = {{"a.flv", FALSE, 0},  {"a.AVI", FALSE, 1}, {"a.Mp4", FALSE, 2},   {"a.wmv", FALSE, 3},
               {"a.RMVB", FALSE, 4}, {"a.rm", FALSE, 5},  {"a.mkv", FALSE, 6},   {"a.3pg", FALSE, 7},
               {"a.3gp", FALSE, 9},  {"a.txt", FALSE, 10}, {"a", FALSE, 10},     {"a.", FALSE, 10},
               {".flv", FALSE, 10},  {"d.mp4", TRUE, 8},  {"a.mp4.srt", FALSE, 10}};
  for (const Case &c : cases) EXPECT_EQ(c.type, FileListViewController::parseFileType(c.dir, c.path)) << c.path;
  const char *other[] = {
      "aac", "ac3", "eac3", "aea", "aiff", "arm", "anm", "apc", "ape", "asf", "wav", "wma", "au", "avs",
      "bethsoftvid", "bfi", "bink", "c93", "caf", "cavsvideo", "cdg", "daud", "dirac", "dnxhd", "dsicin", "dv",
      "dxa", "ea_cdata", "filmstrip", "flac", "flic", "gsm", "gxf", "h261", "h263", "h264", "m4v", "m4a",
      "mpegts", "ts", "mpeg", "mpg", "mov", "3gp", "3g2", "mj2", "mp3", "mpc", "mpc8", "mtv", "rawvideo", "rl2",
      "f4v", "oog", "ogm", "dat", "idcin", "iff", "image2", "image2pipe", "ingenient", "ipmovie", "iss", "iv8",
      "ivf", "lmlm4", "lxf", "matroska", "mjpeg", "mlp", "mm", "mmf", "msnwc_tcp", "mvi", "mxf", "nc", "nsv",
      "nut", "nuv", "oma", "pcm", "pva", "qcp", "r3d", "roq", "rpl", "rso", "sap", "sdp", "segafilm", "shorten",
      "siff", "smacker", "sol", "sox", "str", "thp", "tiertexseq", "tmv", "truehd", "tta", "txd", "tty", "vmd",
      "voc", "vqf", "w64", "wc3", "wsaud", "wsvqa", "wv", "xa", "yop", "3g3", "amr", "xv"};
  for (const char *ext : other) {
    std::string mixed = ext;
    // Raises every second character from the first, so flac is tried as FlAc; digits pass through
    // unchanged.
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = char(toupper(mixed[i]));
    EXPECT_EQ(FILE_TYPE_OTHER_MEDIA, FileListViewController::parseFileType(FALSE, "f." + mixed)) << mixed;
  }
}

// Groups go by the first character's letter, ignoring case: Zip and zoo share Z. Hanzi join the
// letter of their pinyin, so 阿 (a) is in A and 中 (zhong) in Z.
TEST_F(FileList, LetterGroupsInCollatorOrder) {
  for (const char *name : {"zoo.avi", "阿.mp4", "Zip.flv", "9.rm", "_x.mp4", "é.mp4", "中.mp4", "b.mp4"}) put(name);
  FileListViewController list;
  EXPECT_EQ((std::vector<std::string>{"阿.mp4"}), names_of(list.group("A")));
  // the Chinese collator places hanzi by their pinyin among the Latin names: zhong, zip, zoo
  EXPECT_EQ((std::vector<std::string>{"中.mp4", "Zip.flv", "zoo.avi"}), names_of(list.group("Z")));
  // An accented letter is not counted under its base letter: é goes to "#" and not to E.
  EXPECT_EQ((std::vector<std::string>{"_x.mp4", "9.rm", "é.mp4"}), names_of(list.group("#")));
  // The whole alphabetical list is the groups joined in key order: "#", A, B, Z. A row in a
  // section and an index in this array therefore run in the same order.
  EXPECT_EQ((std::vector<std::string>{"_x.mp4", "9.rm", "é.mp4", "阿.mp4", "b.mp4", "中.mp4", "Zip.flv",
                                      "zoo.avi"}),
            names_of(list.fileAlphaSortedArray()));
  // All 27 keys are present whether or not a file falls under them, which keeps section numbers
  // fixed.
  std::vector<std::string> keys = {"#"};
  for (char k = 'A'; k <= 'Z'; ++k) keys.emplace_back(1, k);
  EXPECT_EQ(keys, list.aplhaSortedKeys());
  struct Key {
    const char *name;
    const char *key;
  } names[] = {{"abc", "a"}, {"Abc", "A"}, {"", "#"}, {"1", "#"}, {"中", "z"}, {"\xF0\x9F\x8E\xAC", "#"},
               {"\xFF", "#"}, {"ｚ", "#"}};
  // The key keeps the case of a Latin letter, and pinyin gives a lower-case one, so grouping has
  // to fold the case afterwards. An empty name, a broken byte, an emoji and a full-width letter
  // all give "#".
  for (const Key &k : names) EXPECT_EQ(k.key, FileListViewController::keyOfName(k.name)) << k.name;
}

TEST_F(FileList, DateAndSizeOrders) {
  put("old.mp4", std::string(10, 'x'));
  put("new.mp4", std::string(30, 'x'));
  put("same1.mp4", std::string(20, 'x'));
  put("same2.mp4", std::string(20, 'x'));
  touch("old.mp4", 1000000000);
  touch("new.mp4", 1700000000);
  touch("same1.mp4", 1500000000);
  touch("same2.mp4", 1500000000);
  // a sparse file above 4 GiB
  const std::string big = put("big.mkv");
  ASSERT_EQ(0, truncate(big.c_str(), 5LL << 30));
  // The time is set after truncate, because changing the length also updates the modification
  // time.
  touch("big.mkv", 1600000000);
  FileListViewController list;
  // Newest first by date, smallest first by size. same1 and same2 tie in both and come out in name
  // order each time.
  EXPECT_EQ((std::vector<std::string>{"new.mp4", "big.mkv", "same1.mp4", "same2.mp4", "old.mp4"}),
            names_of(list.dateSotedArray()));
  EXPECT_EQ((std::vector<std::string>{"old.mp4", "same1.mp4", "same2.mp4", "new.mp4", "big.mkv"}),
            names_of(list.fileSizeSotedArray()));
  // Cut to 32 bits, 5 GiB would read as 1 GiB and still sort last here, so the order alone would
  // not show the loss; the exact value does.
  EXPECT_EQ(5ULL << 30, list.fileSizeSotedArray().back()->fileSize);
  EXPECT_EQ(int64(1700000000) * 1000000000, list.dateSotedArray()[0]->lastModifiedDate);
}

// Durations under 60 show as seconds, longer ones as whole minutes rounded down: 61 gives 1. Zero
// or a negative duration drops that part with its underscore. Sizes are whole MB rounded down, so
// 1048575 bytes give 0MB. The last case needs 64-bit arithmetic: 2^40 / 60 is 18325193796 and 2^62
// / 2^20 is 4398046511104.
TEST_F(FileList, MediaLines) {
  struct Case {
    int64 duration;
    const char *ext;
    uint64 size;
    const char *line;
  } cases[] = {{59, "MP4", 3145728, "59秒_MP4_3MB"},  {61, "MP4", 3145728, "1分钟_MP4_3MB"},
               {0, "MP4", 3145728, "MP4_3MB"},       {-1, "MP4", 3145728, "MP4_3MB"},
               {1, "MKV", 1048575, "1秒_MKV_0MB"},  {60, "AVI", 5ULL << 30, "1分钟_AVI_5120MB"},
               {int64(1) << 40, "RM", 1ULL << 62, "18325193796分钟_RM_4398046511104MB"}};
  for (const Case &c : cases) EXPECT_EQ(c.line, FileListViewController::mediaLineText(c.duration, c.ext, c.size));
}

TEST_F(FileList, TableAnswersByOrder) {
  put("a.mp4");
  put("b.mp4");
  put("9.rm");
  FileListViewController list;
  ASSERT_EQ(FILE_LIST_SORT_ALPHA, list.sortType());
  // Section 0 holds the search row and the 27 keys follow, so a key's section is its index plus
  // one: "#" is 1, A is 2, C is 4.
  EXPECT_EQ(28, list.numberOfSectionsInTableView());
  EXPECT_EQ(1, list.numberOfRowsInSection(0));
  EXPECT_EQ(1, list.numberOfRowsInSection(1));  // "#"
  EXPECT_EQ(1, list.numberOfRowsInSection(2));  // "A"
  EXPECT_EQ(0, list.numberOfRowsInSection(4));  // "C"
  EXPECT_EQ(45.0f, list.heightForRowAtIndexPath(0, 0));
  EXPECT_EQ(70.0f, list.heightForRowAtIndexPath(2, 0));
  EXPECT_EQ(0.0f, list.heightForHeaderInSection(0));
  EXPECT_EQ(23.0f, list.heightForHeaderInSection(2));
  // An empty group keeps its section but takes no height for a header.
  EXPECT_EQ(0.0f, list.heightForHeaderInSection(4));
  EXPECT_EQ(27u, list.sectionIndexTitlesForTableView().size());
  // The index titles give way while the search field is being edited and return afterwards.
  list.setSearchFieldEditing(TRUE);
  EXPECT_TRUE(list.sectionIndexTitlesForTableView().empty());
  list.setSearchFieldEditing(FALSE);
  EXPECT_EQ("a.mp4", list.itemAtIndexPath(2, 0)->getFileName());
  EXPECT_FALSE(list.canEditRowAtIndexPath(0, 0));
  EXPECT_TRUE(list.canEditRowAtIndexPath(1, 0));
  EXPECT_STREQ("删除", list.titleForDeleteConfirmationButtonForRowAtIndexPath(1, 0));
  list.setSortType(FILE_LIST_SORT_SIZE);
  EXPECT_EQ(1, list.numberOfSectionsInTableView());
  // Outside the alphabetical order everything sits in section 0: the search row and three files.
  // Row r stands for file r - 1, so rows 0 and 4 have no item.
  EXPECT_EQ(4, list.numberOfRowsInSection(0));
  EXPECT_EQ(nullptr, list.itemAtIndexPath(0, 0));
  EXPECT_NE(nullptr, list.itemAtIndexPath(0, 3));
  EXPECT_EQ(nullptr, list.itemAtIndexPath(0, 4));
  EXPECT_EQ(0.0f, list.heightForHeaderInSection(1));
  EXPECT_TRUE(list.sectionIndexTitlesForTableView().empty());
}

TEST_F(FileList, TheOrderComesFromTheSettings) {
  put("a.mp4");
  // The setting has to be stored before the list is built: the stored 2 is already its order after
  // construction.
  ASSERT_EQ(1, set_int_value(2, "FileListPatternKey", ORVEL_SETTING_FILE));
  FileListViewController list;
  EXPECT_EQ(FILE_LIST_SORT_SIZE, list.sortType());
}

class FileSearch : public FileList {
 protected:
  void SetUp() override {
    FileList::SetUp();
    for (const char *name : {"a1.mp4", "ab.mp4", "abc.mp4", "b.mp4", "x.mp4", "中国.mp4", "中文.mp4", "国家.mp4",
                             "zhongguo.mp4"})
      put(name);
  }
  // Searches once on a new list with no earlier levels, which gives the result that any sequence
  // of edits must also reach.
  static std::vector<std::string> fresh(const char *text) {
    FileListViewController list;
    list.textFieldDidChanged(text);
    return names_of(list.currentResults());
  }
};

// Each longer text pushes a level that narrows the one before, and going back to "a" pops to the
// kept result. The order in use before the search is remembered and comes back when the text is
// emptied.
TEST_F(FileSearch, TypingPushesLevelsDeletingPopsEmptyingRestores) {
  FileListViewController list;
  list.setSortType(FILE_LIST_SORT_DATE);
  list.textFieldDidChanged("a");
  EXPECT_EQ(FILE_LIST_SORT_SEARCH, list.sortType());
  EXPECT_EQ(FILE_LIST_SORT_DATE, list.preSortType());
  EXPECT_EQ(1u, list.searchLevels());
  EXPECT_EQ((std::vector<std::string>{"a1.mp4", "ab.mp4", "abc.mp4"}), names_of(list.currentResults()));
  list.textFieldDidChanged("ab");
  EXPECT_EQ(2u, list.searchLevels());
  // The count belongs to the level below: "a" found three files, "ab" two.
  EXPECT_EQ(3, list.previousSearchResultCount());
  EXPECT_EQ((std::vector<std::string>{"ab.mp4", "abc.mp4"}), names_of(list.currentResults()));
  // The search row and two results make three rows, so row 2 is the second result.
  EXPECT_EQ(3, list.numberOfRowsInSection(0));
  EXPECT_EQ("abc.mp4", list.itemAtIndexPath(0, 2)->getFileName());
  // the player's view stays on the order before the search
  EXPECT_EQ(9, list.getFileListCount());
  list.textFieldDidChanged("ab");  // the same text: nothing
  EXPECT_EQ(2u, list.searchLevels());
  list.textFieldDidChanged("a");
  EXPECT_EQ(1u, list.searchLevels());
  EXPECT_EQ((std::vector<std::string>{"a1.mp4", "ab.mp4", "abc.mp4"}), names_of(list.currentResults()));
  list.textFieldDidChanged("");
  EXPECT_EQ(0u, list.searchLevels());
  EXPECT_TRUE(list.currentResults().empty());
  EXPECT_EQ(0, list.previousSearchResultCount());
  EXPECT_EQ(FILE_LIST_SORT_DATE, list.sortType());
}

// Both the text and the names are compared as pinyin from the start of the name. 中文 is zhongwen,
// so it matches 中 but not zhongg; guo finds 国家 (guojia) but not 中国, where it stands in the middle.
TEST_F(FileSearch, ChineseMatchesNamesWhosePinyinStartsAlike) {
  EXPECT_EQ((std::vector<std::string>{"中国.mp4", "中文.mp4", "zhongguo.mp4"}), fresh("中"));
  EXPECT_EQ((std::vector<std::string>{"中国.mp4", "zhongguo.mp4"}), fresh("中国"));
  EXPECT_EQ((std::vector<std::string>{"中国.mp4", "zhongguo.mp4"}), fresh("zhongg"));
  EXPECT_EQ((std::vector<std::string>{"国家.mp4"}), fresh("guo"));
  EXPECT_TRUE(fresh("，").empty());
  EXPECT_TRUE(fresh("q").empty());
}

TEST_F(FileSearch, AnyEditShowsWhatAFreshSearchShows) {
  // The sequences cover more than typing at the end: replaced text, a character put in front,
  // several removed at once, clearing, a change of case, and pinyin swapped for hanzi. A level
  // kept from text that is no longer a prefix would show up here.
  const std::vector<std::vector<const char *>> edits = {
      {"ab", "x"},          {"中国", "中"},     {"a", "ab", "b"},   {"，", "，a"},   {"b", "ab"},
      {"a", "ab", "abc", "a"}, {"zhong", "中"}, {"中", "中国", "zhongguo"}, {"abc", "", "b"}, {"ab", "AB"}};
  for (const auto &steps : edits) {
    FileListViewController list;
    std::string trail;
    for (const char *text : steps) {
      list.textFieldDidChanged(text);
      trail += std::string(text) + " > ";
      EXPECT_EQ(fresh(text), names_of(list.currentResults())) << trail;
    }
  }
}

TEST_F(FileList, DeletingTakesTheThumbnailAndTheOwnSubtitles) {
  for (const char *name : {"a.mp4", "a.srt", "a.chs.srt", "cat.srt", "data.srt", "mp4_a_thumbnail.bmp", "b.mp3",
                           "9.rm"})
    put(name);
  FileListViewController list;
  list.setSortType(FILE_LIST_SORT_SIZE);
  // a.mp4: row 1 + its index in the size order
  const int32 row = 1 + list.getFileListItemIndexByPath((docs() + "/a.mp4").c_str());
  ASSERT_EQ(SUCCESS, list.commitEditingStyleDelete(0, row));
  for (const char *gone : {"a.mp4", "a.srt", "a.chs.srt", "mp4_a_thumbnail.bmp"})
    EXPECT_FALSE(fs::exists(docs() + "/" + gone)) << gone;
  for (const char *kept : {"cat.srt", "data.srt", "b.mp3", "9.rm"}) EXPECT_TRUE(fs::exists(docs() + "/" + kept)) << kept;
  EXPECT_EQ((std::vector<std::string>{"9.rm", "b.mp3"}), names_of(list.fileAlphaSortedArray()));
  // Deleting through the size order must also take the record out of the date order, the
  // alphabetical order and its letter group, since each holds its own entries.
  EXPECT_EQ(2u, list.dateSotedArray().size());
  EXPECT_EQ(2u, list.fileSizeSotedArray().size());
  EXPECT_TRUE(list.group("A").empty());
  // an audio file has a thumbnail path but no thumbnail: it goes all the same
  list.setSortType(FILE_LIST_SORT_ALPHA);
  // B is still section 3 although A has just become empty, because empty groups keep their
  // sections.
  ASSERT_EQ(SUCCESS, list.commitEditingStyleDelete(3, 0));  // "B"
  EXPECT_FALSE(fs::exists(docs() + "/b.mp3"));
  EXPECT_EQ((std::vector<std::string>{"9.rm"}), names_of(list.fileAlphaSortedArray()));
  // the last file of a group leaves its section without a header
  EXPECT_EQ(23.0f, list.heightForHeaderInSection(1));
  ASSERT_EQ(SUCCESS, list.commitEditingStyleDelete(1, 0));
  EXPECT_EQ(0.0f, list.heightForHeaderInSection(1));
  EXPECT_TRUE(list.noFileHintShown());
  EXPECT_NE(SUCCESS, list.commitEditingStyleDelete(0, 0));  // the search row
}

// The list's record dates from when a.mp4 was a file. No scan follows the swap on disk, so the
// deletion works from that record and meets the folder.
TEST_F(FileList, AFailedDeletionKeepsEverything) {
  for (const char *name : {"a.mp4", "a.srt", "mp4_a_thumbnail.bmp"}) put(name);
  FileListViewController list;
  // the file has become a folder that cannot be unlinked
  fs::remove(docs() + "/a.mp4");
  // The folder has contents, so removing it as an empty directory fails as well.
  fs::create_directories(docs() + "/a.mp4/inside");
  EXPECT_NE(SUCCESS, list.commitEditingStyleDelete(2, 0));
  // The video is removed first, and a failure there stops the deletion before its subtitle or
  // thumbnail is touched.
  EXPECT_TRUE(fs::exists(docs() + "/a.srt"));
  EXPECT_TRUE(fs::exists(docs() + "/mp4_a_thumbnail.bmp"));
  EXPECT_EQ(1u, list.fileAlphaSortedArray().size());
  EXPECT_EQ(1u, list.group("A").size());
  // the thumbnail cannot go: the file is gone, the row stays until the next scan
  fs::remove_all(docs() + "/a.mp4");
  put("a.mp4");
  fs::remove(docs() + "/mp4_a_thumbnail.bmp");
  fs::create_directories(docs() + "/mp4_a_thumbnail.bmp/inside");
  EXPECT_NE(SUCCESS, list.commitEditingStyleDelete(2, 0));
  EXPECT_EQ(1u, list.dateSotedArray().size());
}

// The file is deleted at the second level, but the first level's stored result holds it too. Going
// back to "a" must show two of the former three, and the full orders drop from nine to eight.
TEST_F(FileSearch, DeletingASearchResultLeavesEveryLevel) {
  FileListViewController list;
  list.textFieldDidChanged("a");
  list.textFieldDidChanged("ab");
  ASSERT_EQ("ab.mp4", list.itemAtIndexPath(0, 1)->getFileName());
  ASSERT_EQ(SUCCESS, list.commitEditingStyleDelete(0, 1));
  EXPECT_FALSE(fs::exists(docs() + "/ab.mp4"));
  EXPECT_EQ((std::vector<std::string>{"abc.mp4"}), names_of(list.currentResults()));
  list.textFieldDidChanged("a");
  EXPECT_EQ((std::vector<std::string>{"a1.mp4", "abc.mp4"}), names_of(list.currentResults()));
  EXPECT_EQ(8u, list.fileAlphaSortedArray().size());
  EXPECT_EQ(8u, list.dateSotedArray().size());
  EXPECT_EQ(2u, list.group("A").size());
}

// b.mp4 is both the newer and the smaller file, so it leads by date and by size while a.mp4 leads
// by name.
TEST_F(FileList, FileListAnswersInEveryOrder) {
  put("b.mp4", std::string(5, 'x'));
  put("a.mp4", std::string(9, 'x'));
  touch("a.mp4", 1000);
  touch("b.mp4", 2000);
  FileListViewController list;
  struct Case {
    int32 order;
    const char *first;
  } cases[] = {{FILE_LIST_SORT_ALPHA, "a.mp4"}, {FILE_LIST_SORT_DATE, "b.mp4"}, {FILE_LIST_SORT_SIZE, "b.mp4"}};
  for (const Case &c : cases) {
    list.setSortType(c.order);
    EXPECT_EQ(2, list.getFileListCount());
    EXPECT_STREQ(c.first, list.getFileListItemNameByIndex(0));
    EXPECT_EQ(docs() + "/" + c.first, list.getFileListItemFullPathByIndex(0));
    // Indexes here count files only, without the search row: the first file is 0, while in the
    // table it is row 1.
    EXPECT_EQ(0, list.getFileListItemIndexByPath((docs() + "/" + c.first).c_str()));
    EXPECT_EQ(nullptr, list.getFileListItemNameByIndex(2));
    EXPECT_EQ(nullptr, list.getFileListItemNameByIndex(-1));
    EXPECT_EQ(FILE_LIST_NOT_FOUND, list.getFileListItemIndexByPath((docs() + "/none.mp4").c_str()));
    EXPECT_EQ(FILE_LIST_NOT_FOUND, list.getFileListItemIndexByPath(nullptr));
  }
  list.textFieldDidChanged("b");  // results show: the size order answers
  // The search finds one file, yet the count stays 2, because these answers follow the size order
  // left by the loop.
  EXPECT_EQ(2, list.getFileListCount());
  EXPECT_STREQ("b.mp4", list.getFileListItemNameByIndex(0));
}

TEST_F(FileList, RescanAndUploads) {
  put("a.mp4");
  FileListViewController list;
  // The counter is static and shared by all lists in the process, so only its growth from this
  // point is meaningful.
  const int32 listings = FileListViewController::listingCount();
  put("b.mp4");
  // not active: the timer does nothing
  host_advance(2000);
  EXPECT_EQ(1u, list.fileAlphaSortedArray().size());
  EXPECT_EQ(listings, FileListViewController::listingCount());
  // an upload's completion rebuilds at once
  list.wifiNotifyTransferComplete();
  EXPECT_EQ(2u, list.fileAlphaSortedArray().size());
  EXPECT_EQ(listings + 1, FileListViewController::listingCount());
}

TEST_F(FileList, ManyFilesOneListing) {
  for (int i = 0; i < 1000; ++i) put("f" + std::to_string(i) + ".mp4");
  for (int i = 0; i < 100; ++i) put("f" + std::to_string(i) + ".srt");
  const int32 before = FileListViewController::listingCount();
  FileListViewController list;
  // Subtitles for a thousand videos are matched against the one listing; reading the folder again
  // for each file would raise the count far beyond one.
  EXPECT_EQ(before + 1, FileListViewController::listingCount());
  EXPECT_EQ(1000u, list.fileAlphaSortedArray().size());
  EXPECT_EQ(1100, list.originalFileListCount());
  // Only f0 to f99 have a subtitle, and the date order follows the write times, so a flag on any
  // one of the three records is enough.
  EXPECT_TRUE(list.dateSotedArray()[0]->isHaveSRTFile || list.dateSotedArray()[999]->isHaveSRTFile ||
              list.fileAlphaSortedArray()[0]->isHaveSRTFile);
}

TEST_F(FileList, TenThousandFiles) {
  for (int i = 0; i < 10000; ++i) {
    for (const char *ext : {".mp4", ".srt"}) {
      // A subtitle is written for every hundredth number only: 100 of them, which with the videos
      // makes 10100 entries.
      if (ext[1] == 's' && i % 100 != 0) continue;
      FILE *f = fopen((docs() + "/" + std::to_string(i) + ext).c_str(), "we");
      ASSERT_NE(nullptr, f);
      fclose(f);
    }
  }
  FileListViewController list;
  EXPECT_EQ(10100, list.originalFileListCount());
  EXPECT_EQ(10000u, list.fileAlphaSortedArray().size());
  ASSERT_EQ(10000u, list.group("#").size());
  const int32 index = list.getFileListItemIndexByPath((docs() + "/100.mp4").c_str());
  ASSERT_NE(FILE_LIST_NOT_FOUND, index);
  // All names start with a digit, so "#" holds the whole alphabetical list and the index serves
  // directly as a row of section 1. The match must be exact: 1000.srt also begins with 100 but
  // belongs to another video.
  EXPECT_EQ((std::vector<std::string>{docs() + "/100.srt"}), list.itemAtIndexPath(1, index)->srtFileFullPaths());
}

TEST_F(FileList, BadNamesAndAMissingFolder) {
  put("a<b>&c.mp4");
  put("ctl\x01.mp4");
  put("bad\xFF.mp4");
  put("\xF0\x9F\x8E\xAC.mp4");
  put("𠀀.mp4");  // beyond GB2312
  // 251 letters and the extension make 255 bytes, the usual limit for one file name.
  put(std::string(251, 'n') + ".mp4");
  // an entry whose attributes cannot be read, as one that vanished between listing and reading
  fs::create_symlink(docs() + "/gone", docs() + "/gone.mp4");
  FileListViewController list;
  // All seven entries are counted, but two are not listed: the name that is not UTF-8 and the link
  // whose target does not exist.
  EXPECT_EQ(7, list.originalFileListCount());
  EXPECT_EQ(5u, list.fileAlphaSortedArray().size());  // the non-UTF-8 name is skipped
  for (const FILE_ITEM &item : list.fileAlphaSortedArray()) EXPECT_NE("bad\xFF.mp4", item->getFileName());
  fs::remove_all(docs());
  // A folder that cannot be read empties the list and its count instead of leaving the earlier
  // rows in place.
  list.updateFileList();
  EXPECT_EQ(0, list.originalFileListCount());
  EXPECT_TRUE(list.fileAlphaSortedArray().empty());
  EXPECT_TRUE(list.noFileHintShown());
}

}  // namespace
