// The property-list stores in a temporary sandbox: python3's plistlib reads what we write and
// writes what we read; the settings' defaults, conversions, damaged files, failing writes and the
// media-information minute in virtual time.
#include "app/data/user_property_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "app/screens/orvel_utility.h"
#include "host/core/host_app.h"
#include "platform/sd_errcode.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "support/fault_table.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "caches_sandbox.h"
#include "support/virtual_clock.h"

namespace {

using lumeo_test::read_file;
using lumeo_test::run_python;

class UserPropertyListTest : public lumeo_test::CachesSandbox {
 protected:
  std::string path(const char *file) const { return user_property_list_path(file); }
  // plistlib's view of a file: "key=repr(value)" lines in key order.
  static std::string python_view(const std::string &file) {
    std::string out;
    // The %r format keeps the type visible: a boolean prints as True and an integer as 1, a string
    // with quotes. Sorting the keys makes the text comparable whatever order the file has. The
    // check is EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(run_python("import plistlib, sys\n"
                           "d = plistlib.load(open(sys.stdin.readline().strip(), 'rb'))\n"
                           "for k in sorted(d): print('%s=%r' % (k, d[k]))\n",
                           file + "\n", &out));
    return out;
  }
};

// The result points at the caller's tagFileInfo and does not copy it, so that object must outlive
// the result. Fields not set here are zero.
tagExtractInfo media_info(tagFileInfo *file, int32 videos, int32 audios) {
  tagExtractInfo info{};
  info.file_info = file;
  info.video_count = videos;
  info.audio_count = audios;
  return info;
}

TEST_F(UserPropertyListTest, AFirstStartWritesTheThirteenDefaultsASecondChangesNothing) {
  init_setting_default_value();
  EXPECT_EQ("EffectBrightKey=50\nEffectContrastKey=50\nEffectSaturationKey=50\nEffectSpeedKey=50\n"
            "FileListPatternKey=0\nPlayerMultitouchSupportKey=1\nSubTitleLoadThroughLocalKey=1\n"
            "SubTitleLoadThroughNetworkKey=0\nUIFontColorKey=0\nUIFontSizeKey=30\nUIFontTypeKey=0\n"
            "UIPlayPatternKey=0\nUISubtitleYPositionKey=220\n",
            python_view(path(ORVEL_SETTING_FILE)));
  // Equal bytes alone would not reveal a rewrite with the same content. A file replaced by rename
  // gets a new inode and one rewritten in place a new modification time, so both are compared as
  // well.
  struct stat before {};
  ASSERT_EQ(0, stat(path(ORVEL_SETTING_FILE).c_str(), &before));
  const std::string bytes = read_file(path(ORVEL_SETTING_FILE));
  init_setting_default_value();
  struct stat after {};
  ASSERT_EQ(0, stat(path(ORVEL_SETTING_FILE).c_str(), &after));
  EXPECT_EQ(bytes, read_file(path(ORVEL_SETTING_FILE)));
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(UserPropertyListTest, IntegersReadFromEveryKind) {
  // A missing key reads as -1, so a stored -1 would look the same as none; a stored 0 does stay
  // distinct, as the next lines show.
  EXPECT_EQ(-1, get_int_value("never", ORVEL_SETTING_FILE));
  EXPECT_EQ(1, set_int_value(0, "zero", ORVEL_SETTING_FILE));
  EXPECT_EQ(0, get_int_value("zero", ORVEL_SETTING_FILE));
  EXPECT_EQ(-1, get_int_value("never", ORVEL_SETTING_FILE));
  // plistlib writes one value of each kind; each reads as its integer
  std::string out;
  ASSERT_TRUE(run_python("import plistlib, sys, datetime\n"
                         "plistlib.dump({'s': '42abc', 'n': 'abc', 'sp': '  -7x', 'big': '99999999999',\n"
                         " 'r': 3.9, 'nr': -3.9, 't': True, 'f': False, 'i': 2**40, 'ni': -2**40,\n"
                         " 'date': datetime.datetime(2020, 1, 1), 'dict': {}, 'arr': [1], 'data': b'12'},\n"
                         " open(sys.stdin.readline().strip(), 'wb'))\n",
                         path("kinds.xml") + "\n", &out));
  // Strings are read like a number prefix: leading blanks are skipped, "42abc" gives 42 and "abc"
  // gives 0. Reals are cut toward zero, so -3.9 gives -3. Values beyond 32 bits stop at the limit:
  // 2**40 reads as INT_MAX and -2**40 as INT_MIN. Dates, dictionaries, arrays and data have no
  // integer and read as -1.
  struct Case {
    const char *key;
    int32 value;
  } cases[] = {{"s", 42},       {"n", 0},         {"sp", -7},      {"big", INT_MAX}, {"r", 3},
               {"nr", -3},      {"t", 1},         {"f", 0},        {"i", INT_MAX},   {"ni", INT_MIN},
               {"date", -1},    {"dict", -1},     {"arr", -1},     {"data", -1},     {"missing", -1}};
  for (const Case &c : cases) EXPECT_EQ(c.value, UserPropertyList::getIntValue(c.key, "kinds.xml")) << c.key;
  EXPECT_EQ(-1, UserPropertyList::getIntValue("s", "no_such_file.xml"));
}

TEST_F(UserPropertyListTest, DamagedFilesReadEmptyAndTheNextSetWritesAValidOne) {
  // A null bytes pointer means that no file is written for that case.
  struct Case {
    const char *what;
    const char *bytes;
  } cases[] = {
      {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>5</inte"},
      {"garbage", "\x01\x02 not xml"},
      {"array root", "<plist version=\"1.0\"><array><integer>5</integer></array></plist>"},
      {"missing", nullptr},
  };
  for (const Case &c : cases) {
    // Each case leaves a valid file behind, which must go before the next one starts. The result
    // is ignored because the first case has nothing to remove.
    unlink(path(ORVEL_SETTING_FILE).c_str());
    if (c.bytes != nullptr) home.write("Library/Caches/OrvelSetting.xml", c.bytes);
    // The truncated text does name a key "a" with a 5, yet the answer is -1: nothing is salvaged
    // from a file that does not parse.
    EXPECT_EQ(-1, get_int_value("a", ORVEL_SETTING_FILE)) << c.what;
    EXPECT_EQ(1, set_int_value(7, "b", ORVEL_SETTING_FILE)) << c.what;
    // Only the new key is there, so the set started from an empty dictionary.
    EXPECT_EQ("b=7\n", python_view(path(ORVEL_SETTING_FILE))) << c.what;
  }
}

TEST_F(UserPropertyListTest, AFailedWriteAnswersNoAndKeepsTheFile) {
  ASSERT_EQ(1, set_int_value(1, "k", ORVEL_SETTING_FILE));
  const std::string before = read_file(path(ORVEL_SETTING_FILE));
  {
    // The inner block limits the fault to these two calls; renames must work again for the rest of
    // the test.
    lumeo_test::Faults faults;
    // A write ends with a rename over the old file, so failing that step leaves the old content in
    // place, as the byte comparison below confirms.
    faults.fail_rename(EIO);
    EXPECT_EQ(0, set_int_value(2, "k", ORVEL_SETTING_FILE));
    EXPECT_FALSE(UserPropertyList::removeAllURLHistory(ORVEL_SETTING_FILE));
  }
  EXPECT_EQ(before, read_file(path(ORVEL_SETTING_FILE)));
  // The value is still 1, so the 2 that could not be saved is not visible to readers either.
  EXPECT_EQ(1, get_int_value("k", ORVEL_SETTING_FILE));
  // a Caches folder below a regular file
  const std::string plain = home.write("plain", "x");
  setenv("LUMEO_HOME", plain.c_str(), 1);
  EXPECT_EQ(0, set_int_value(2, "k", ORVEL_SETTING_FILE));
  EXPECT_FALSE(UserPropertyList::setURLHistoryItem("http://a/", 1, "n", USER_URL_HISTORY_FILE));
  // The earlier file still exists, but it is not found, because the path is worked out again from
  // LUMEO_HOME.
  EXPECT_EQ(-1, get_int_value("k", ORVEL_SETTING_FILE));
  // a text no XML file can carry
  setenv("LUMEO_HOME", home.path().c_str(), 1);
  // The byte 0x07 is not allowed in XML 1.0. The refusal must come before the old file is
  // replaced, so its bytes are compared once more.
  EXPECT_FALSE(UserPropertyList::setStrValue("bell\a", "k", ORVEL_SETTING_FILE));
  EXPECT_EQ(before, read_file(path(ORVEL_SETTING_FILE)));
}

TEST_F(UserPropertyListTest, UrlHistoryIsWhatPlistlibReadsAndWrites) {
  // The address contains '&', '<' and '>', which XML has to escape, and characters beyond ASCII,
  // so both writing and reading back are put to the test.
  const char *url = "http://127.0.0.1/a?b=<c>&d=电影";
  ASSERT_TRUE(UserPropertyList::setURLHistoryItem(url, 1330559998, "defaultMovieName", USER_URL_HISTORY_FILE));
  ASSERT_TRUE(UserPropertyList::setURLHistoryItem("ftp://x/y", 0, "defaultMovieName", USER_URL_HISTORY_FILE));
  // The same address again, one second later: it must replace the first entry and not add another.
  ASSERT_TRUE(UserPropertyList::setURLHistoryItem(url, 1330559999, "defaultMovieName", USER_URL_HISTORY_FILE));
  // The time is seconds since 1970 in UTC: 0 is the epoch itself and 1330559999 the last second of
  // the leap day in 2012.
  EXPECT_EQ("ftp://x/y={'Date': datetime.datetime(1970, 1, 1, 0, 0), 'MovieName': 'defaultMovieName'}\n"
            "http://127.0.0.1/a?b=<c>&d=电影={'Date': datetime.datetime(2012, 2, 29, 23, 59, 59), "
            "'MovieName': 'defaultMovieName'}\n",
            python_view(path(USER_URL_HISTORY_FILE)));
  std::string redumped;
  ASSERT_TRUE(run_python("import plistlib, sys\n"
                         "p = sys.stdin.readline().strip()\n"
                         "sys.stdout.buffer.write(plistlib.dumps(plistlib.load(open(p, 'rb'))))\n",
                         path(USER_URL_HISTORY_FILE) + "\n", &redumped));
  // plistlib loads the file and dumps it again, and the bytes must match, so layout, escaping and
  // key order have to follow its format exactly.
  EXPECT_EQ(redumped, read_file(path(USER_URL_HISTORY_FILE)));
  std::vector<std::string> urls;
  UserPropertyList::getAllURLs(USER_URL_HISTORY_FILE, &urls);
  // The list comes in key order and not in the order of saving: the ftp address was stored second
  // but is listed first.
  EXPECT_EQ((std::vector<std::string>{"ftp://x/y", url}), urls);
  HOST_PLIST_VALUE entry;
  ASSERT_TRUE(UserPropertyList::getURLHistoryInfo(url, USER_URL_HISTORY_FILE, &entry));
  EXPECT_EQ(1330559999, entry.entries["Date"].integer);
  ASSERT_TRUE(UserPropertyList::removeURLHistoryItem("ftp://x/y", USER_URL_HISTORY_FILE));
  // The vector still holds the two earlier addresses; a size of 1 shows that the call replaces its
  // contents and does not append.
  UserPropertyList::getAllURLs(USER_URL_HISTORY_FILE, &urls);
  EXPECT_EQ(1u, urls.size());
  EXPECT_FALSE(UserPropertyList::getURLHistoryInfo("ftp://x/y", USER_URL_HISTORY_FILE, &entry));
}

TEST_F(UserPropertyListTest, RemovingAllUrlsOfAMissingFileWritesAnEmptyDictionary) {
  HOST_PLIST_VALUE dict;
  // A missing file answers false, whereas the empty dictionary written next answers true with no
  // entries.
  EXPECT_FALSE(UserPropertyList::getDic(USER_URL_HISTORY_FILE, &dict));
  ASSERT_TRUE(UserPropertyList::removeAllURLHistory(USER_URL_HISTORY_FILE));
  std::string empty;
  // plistlib's own dump of an empty dictionary serves as the reference, byte for byte.
  ASSERT_TRUE(run_python("import plistlib, sys\nsys.stdout.buffer.write(plistlib.dumps({}))\n", "", &empty));
  EXPECT_EQ(empty, read_file(path(USER_URL_HISTORY_FILE)));
  EXPECT_TRUE(UserPropertyList::getDic(USER_URL_HISTORY_FILE, &dict));
  EXPECT_TRUE(dict.entries.empty());
}

TEST_F(UserPropertyListTest, StringsStoreAndReadBack) {
  std::string text;
  EXPECT_FALSE(UserPropertyList::getStrValue("s", ORVEL_SETTING_FILE, &text));
  ASSERT_TRUE(UserPropertyList::setStrValue("中文 & <x>", "s", ORVEL_SETTING_FILE));
  ASSERT_TRUE(UserPropertyList::getStrValue("s", ORVEL_SETTING_FILE, &text));
  EXPECT_EQ("中文 & <x>", text);
  ASSERT_EQ(1, set_int_value(3, "i", ORVEL_SETTING_FILE));
  // A stored integer is not turned into text, although getIntValue does turn text into a number.
  EXPECT_FALSE(UserPropertyList::getStrValue("i", ORVEL_SETTING_FILE, &text));
}

TEST_F(UserPropertyListTest, AMediaEntrySavedAfterAReadIsUnseenForAMinute) {
  lumeo_test::VirtualClock clock;
  char name_a[] = "/d/a.mp4", name_b[] = "/d/b.mp3", format[] = "mov,mp4,m4a,3gp,3g2,mj2";
  // The fields are name, format, size in bytes, duration and bit rate, in the order in which the
  // entry is checked at the end of the test.
  tagFileInfo a{name_a, format, 3145728, 59, 425000};
  tagExtractInfo info_a = media_info(&a, 1, 1);
  save_media_file_info(name_a, &info_a);
  // This read loads the dictionary into memory and starts the minute during which later reads use
  // that copy.
  EXPECT_EQ(59, UserPropertyList::getMediaInfoDuration(name_a));
  EXPECT_FALSE(UserPropertyList::getMediaInfoIsAudioFile(name_a));
  tagFileInfo b{name_b, format, 1000, 7, 128000};
  tagExtractInfo info_b = media_info(&b, 0, 1);
  // The save reaches the file but not the copy already read, so the lookup below must still miss
  // it. Saving before the first read would not show this.
  save_media_file_info(name_b, &info_b);
  EXPECT_FALSE(UserPropertyList::getFullMediaInfo(name_b, nullptr));
  // The limit is tested from both sides: one millisecond short the old copy still answers, and at
  // exactly USER_MEDIA_INFO_CACHE_MS the file is read again.
  clock.advance(USER_MEDIA_INFO_CACHE_MS - 1);
  EXPECT_FALSE(UserPropertyList::getFullMediaInfo(name_b, nullptr));
  clock.advance(1);
  HOST_PLIST_VALUE entry;
  ASSERT_TRUE(UserPropertyList::getFullMediaInfo(name_b, &entry));
  EXPECT_EQ(7, UserPropertyList::getMediaInfoDuration(name_b));
  EXPECT_TRUE(UserPropertyList::getMediaInfoIsAudioFile(name_b));
  EXPECT_EQ("/d/b.mp3", entry.entries["complete_name"].text);
  EXPECT_EQ(1000, entry.entries["file_size"].integer);
  EXPECT_EQ(128000, entry.entries["overall_bit_rate"].integer);
  // An unknown file has duration 0 and not the -1 that a missing integer setting gives.
  EXPECT_EQ(0, UserPropertyList::getMediaInfoDuration("/d/none"));
}

// Saves one after another: the file is always the dictionary serialised whole, byte for byte, with
// entries out of key order, a replaced one, text that needs escaping and a key beyond ASCII.
TEST_F(UserPropertyListTest, EachMediaSaveLeavesTheWholeDictionarySerialised) {
  struct Case {
    const char *path;
    int64 duration;
  } cases[] = {{"/d/m.mp4", 10}, {"/d/a <&> \"b\".mkv", 20}, {"/d/\xe7\x94\xb5\xe5\xbd\xb1.avi", 30},
               {"/d/z.mp3", 40}, {"/d/m.mp4", 50}, {"/d/b.flv", 60}};
  char format[] = "mov,mp4,m4a,3gp,3g2,mj2";
  // It gathers the entries over all the cases, so each comparison covers what earlier saves left
  // in the file as well as the newest entry.
  HOST_PLIST_VALUE expected;
  for (const Case &c : cases) {
    std::string name = c.path;
    // The size is derived from the duration, so the two saves of "/d/m.mp4" differ in both fields:
    // 1010 and 10 first, then 1050 and 50. A leftover of the first entry would show.
    tagFileInfo file{name.data(), format, 1000 + c.duration, c.duration, 425000};
    tagExtractInfo info = media_info(&file, 1, 1);
    save_media_file_info(c.path, &info);
    HOST_PLIST_VALUE entry;
    entry.entries["complete_name"] = host_plist_string(c.path);
    entry.entries["format"] = host_plist_string(format);
    entry.entries["file_size"] = host_plist_integer(1000 + c.duration);
    entry.entries["duration"] = host_plist_integer(c.duration);
    entry.entries["overall_bit_rate"] = host_plist_integer(425000);
    // With one video stream the entry is not audio, and the value must be a plist boolean, since
    // an integer 0 would serialise differently.
    entry.entries["isAudioFile"] = host_plist_boolean(FALSE);
    expected.entries[c.path] = entry;
    std::string bytes;
    ASSERT_EQ(SUCCESS, host_plist_serialize(expected, &bytes));
    // The check runs after every save, so a wrong file is caught at the save that caused it, even
    // if a later one would have repaired it.
    ASSERT_EQ(bytes, read_file(path(USER_MEDIA_INFO_FILE))) << c.path;
  }
}

// A file another writer replaced, or damaged, between two saves is read again before the next.
TEST_F(UserPropertyListTest, AMediaSaveAfterAnotherWriterStartsFromThatWritersFile) {
  const std::string file = path(USER_MEDIA_INFO_FILE);
  struct Case {
    bool damage;
    // If the other writer's file is whole, its key survives next to both saves. If it is damaged,
    // nothing can be read from it, and the next save leaves its own entry alone.
    const char *keys;
  } cases[] = {{false, "/d/one.mp4 /d/other.mp4 /d/two.mp4 "}, {true, "/d/two.mp4 "}};
  for (const Case &c : cases) {
    unlink(file.c_str());
    char one[] = "/d/one.mp4", two[] = "/d/two.mp4", format[] = "f";
    tagFileInfo info_file{one, format, 1, 2, 3};
    tagExtractInfo info = media_info(&info_file, 1, 1);
    // After this first save, the second one could carry on from what it remembers; the changes
    // made to the file in between are what force it to read again.
    save_media_file_info(one, &info);
    HOST_PLIST_VALUE other;
    ASSERT_EQ(SUCCESS, host_plist_read_dict(file.c_str(), &other));
    // The value is a plain integer and not a media entry, which is enough here because only the
    // keys are compared.
    other.entries["/d/other.mp4"] = host_plist_integer(7);
    ASSERT_EQ(SUCCESS, host_plist_write_file(file.c_str(), other));
    if (c.damage) {
      // The cut at 100 bytes leaves an incomplete document that no longer parses.
      ASSERT_EQ(0, truncate(file.c_str(), 100));
    }
    // info holds a pointer to info_file, so changing the name here is enough for the second save.
    info_file.file_name = two;
    save_media_file_info(two, &info);
    HOST_PLIST_VALUE saved;
    ASSERT_EQ(SUCCESS, host_plist_read_dict(file.c_str(), &saved));
    std::string keys;
    // The entries are walked in key order, which gives one, other, two whatever order they were
    // saved in.
    for (const auto &kv : saved.entries) keys += kv.first + " ";
    EXPECT_EQ(c.keys, keys) << c.damage;
  }
}

TEST_F(UserPropertyListTest, OnlyAudioWithoutVideoIsAnAudioFile) {
  struct Case {
    int32 videos, audios;
    // The expected answer is true only with no video and at least one audio stream; a file with
    // neither, 0 and 0, is not audio.
    bool audio;
  } cases[] = {{0, 1, true}, {0, 2, true}, {0, 0, false}, {1, 1, false}, {1, 0, false}};
  char name[] = "/d/x", format[] = "f";
  tagFileInfo file{name, format, 1, 1, 1};
  for (const Case &c : cases) {
    tagExtractInfo info = media_info(&file, c.videos, c.audios);
    save_media_file_info(name, &info);
    // Without this, the copy read in the previous case would answer for the rest of its minute and
    // hide the new save.
    user_property_list_drop_cache();
    EXPECT_EQ(c.audio, bool(UserPropertyList::getMediaInfoIsAudioFile(name))) << c.videos << c.audios;
  }
  std::string out;
  // The types are printed instead of the values, because in Python True equals 1 and a comparison
  // of values would not show a flag written as an integer.
  ASSERT_TRUE(run_python("import plistlib, sys\n"
                         "d = plistlib.load(open(sys.stdin.readline().strip(), 'rb'))['/d/x']\n"
                         "print(sorted((k, type(v).__name__) for k, v in d.items()))\n",
                         path(USER_MEDIA_INFO_FILE) + "\n", &out));
  EXPECT_EQ("[('complete_name', 'str'), ('duration', 'int'), ('file_size', 'int'), ('format', 'str'), "
            "('isAudioFile', 'bool'), ('overall_bit_rate', 'int')]\n",
            out);
}

}  // namespace
