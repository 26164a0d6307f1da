/*
 * Runs the subtitle code on files written to a temporary folder: parsing times, turning four
 * formats in several encodings into one list of timed entries, and looking up the text for a given
 * time. It then covers finding subtitle files beside a video, the id computed from samples of the
 * video, and the reading of search replies into online entries. Most parsing tests go through one
 * fixture, whose load() replaces the current subtitle object and whose cues() copies its entries
 * for comparison. The match result, search service, file server and home folder are process-wide,
 * so tests that change them affect those that run later.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "player/base/oxa_base.h"
#include "player/subtitle/oxa_socket.h"
#include "player/subtitle/oxa_subtitle.h"
#include "support/dns_guard.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

// The search client's look-ups, like every name look-up in tests, never reach a nameserver.
const bool kLocalNamesOnly = (oxa_socket_set_resolver(lumeo_test::resolve_local_names_only), true);

using lumeo_test::TempDir;

// A plain copy of one entry, in milliseconds, with the equality that lets whole lists be compared
// at once.
struct Cue {
  int64 start, end;
  std::string text;
  bool operator==(const Cue &o) const { return start == o.start && end == o.end && text == o.text; }
};

// Lets the test library print a cue readably when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Cue &c) {
  return os << "{" << c.start << "-" << c.end << " '" << c.text << "'}";
}

class SubtitleFile : public ::testing::Test {
 protected:
  void SetUp() override { oxa_set_home_dir((dir_.path() + "/").c_str()); }
  void TearDown() override {
    oxa_subtitle_destroy(sub_);
    oxa_set_home_dir(nullptr);
  }

  // Loads a file as the loader does; the entry count or -1.
  int32 load(const std::string &path, const char *ext = nullptr) {
    // Each load gets a fresh object, so no entries or lookup state carry over from the file
    // before. The old one is destroyed first, and on the first call that is a null pointer.
    oxa_subtitle_destroy(sub_);
    sub_ = oxa_subtitle_create();
    return oxa_subtitle_load_from_out_file(sub_, path.c_str(), ext);
  }

  // Only the first count entries are filled. The texts are copied, so the list stays valid after
  // the next load.
  std::vector<Cue> cues() const {
    std::vector<Cue> out;
    for (int32 i = 0; i < sub_->count.load(); ++i)
      out.push_back({sub_->entries[i].start, sub_->entries[i].end, sub_->entries[i].text});
    return out;
  }

  // The UTF-8 text written in another encoding by the iconv command.
  std::string encoded(const std::string &name, const std::string &utf8, const std::string &to, const char *bom = "") {
    // The source is kept under another name, "src_" plus name, so that the converted file can take
    // the name with the extension the loader looks at.
    std::string src = dir_.write("src_" + name, utf8);
    std::string out;
    EXPECT_TRUE(lumeo_test::run_shell("iconv -f UTF-8 -t " + to + " '" + src + "'", &out)) << to;
    // The mark is a C string and would end at a zero byte, which none of the marks used here has.
    // The converted text may hold zero bytes, as UTF-16 does, and is kept whole by its length.
    return dir_.write(name, bom + out);
  }

  TempDir dir_;
  OXA_SUBTITLE *sub_ = nullptr;
};

// After a comma a single digit counts hundreds of milliseconds, so ",5" is 500, while ",05" is 5.
// After a point, two digits are hundredths, so ".50" is 500. "1:02:03,004" is 3600000 + 120000 +
// 3000 + 4 = 3723004. Text that is no time gives 0, and an oversized hour is held at 999999999
// instead of overflowing.
TEST(SubtitleTime, BothSyntaxes) {
  struct Case {
    const char *text;
    int64 want;
  } cases[] = {
      {"00:00:01,5", 1500},      {"00:00:01,05", 1005},    {"0:00:01.50", 1500}, {"1:02:03,004", 3723004},
      {"00:00:01,500", 1500},    {" 00:01:00,000 ", 60000}, {"00:00:01,0", 1000}, {"", 0},
      {"x:y", 0},                {"99999999999999999:0:0", 999999999LL * 3600000},
  };
  for (const Case &c : cases) EXPECT_EQ(srt_time_str_to_time(c.text), c.want) << c.text;
  EXPECT_EQ(srt_time_str_to_time(nullptr), 0);
  // This variant is given whole seconds and still answers in milliseconds: 1:01:01 is 3661
  // seconds, so 3661000.
  EXPECT_EQ(srt_time_str_sec_to_time("0:00:01"), 1000);
  EXPECT_EQ(srt_time_str_sec_to_time("1:01:01"), 3661000);
  EXPECT_EQ(srt_time_str_sec_to_time(nullptr), 0);
}

// The four samples hold the same two cues, so one list of expected entries serves all of them; a
// change to one has to be made in the others too.
const char kSrt[] =
    "1\n00:00:01,000 --> 00:00:03,000\n你好，這是字幕測試\n\n"
    "2\n00:00:04,000 --> 00:00:05,500\n我們今天學習中文\n\n";
const char kAss[] =
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,你好，這是字幕測試\n"
    "Dialogue: 0,0:00:04.00,0:00:05.50,Default,,0,0,0,,我們今天學習中文\n";
// SAMI gives only start times. Each cue ends where the next SYNC begins, so the blank ones at 3000
// and 5500 set the ends.
const char kSmi[] =
    "<SAMI>\n<BODY>\n<SYNC Start=1000><P>\n你好，這是字幕測試\n<SYNC Start=3000><P>&nbsp;\n"
    "<SYNC Start=4000><P>\n我們今天學習中文\n<SYNC Start=5500><P>&nbsp;\n</BODY>\n</SAMI>\n";
// These times have no fraction, so the second cue ends at 5000 here and at 5500 in the other
// formats; second_end below carries that difference.
const char kPsb[] = "{0:00:01}{0:00:03}你好，這是字幕測試\n{0:00:04}{0:00:05}我們今天學習中文\n";

// Loads 24 files, four formats in six encodings. The text has to exist in both GBK and Big5, since
// iconv fails on a character the target lacks, and those two carry no mark, so the loader must
// tell them apart by content.
TEST_F(SubtitleFile, EveryFormatInEveryEncodingLoadsTheSameEntries) {
  struct Format {
    const char *ext;
    const char *text;
    int64 second_end;
  } formats[] = {{"srt", kSrt, 5500}, {"ass", kAss, 5500}, {"smi", kSmi, 5500}, {"psb", kPsb, 5000}};
  struct Encoding {
    const char *name, *iconv, *bom;
  } encodings[] = {{"utf8", "UTF-8", ""},
                   {"bom", "UTF-8", "\xEF\xBB\xBF"},
                   {"le", "UTF-16LE", "\xFF\xFE"},
                   {"be", "UTF-16BE", "\xFE\xFF"},
                   {"gbk", "GBK", ""},
                   {"big5", "BIG5", ""}};
  for (const Format &f : formats) {
    const std::vector<Cue> want = {{1000, 3000, "你好，這是字幕測試"}, {4000, f.second_end, "我們今天學習中文"}};
    for (const Encoding &e : encodings) {
      std::string name = std::string(e.name) + "." + f.ext;
      ASSERT_EQ(load(encoded(name, f.text, e.iconv, e.bom)), 2) << name;
      EXPECT_EQ(cues(), want) << name;
    }
  }
}

TEST_F(SubtitleFile, Utf16LoneSurrogateKeepsTheCuesAfterIt) {
  std::string body = encoded("s.txt", "1\n00:00:01,000 --> 00:00:02,000\nA", "UTF-16LE");
  std::string rest = encoded("r.txt", "B\n\n2\n00:00:03,000 --> 00:00:04,000\n後面\n\n", "UTF-16LE");
  // The bytes 00 D8 are the little-endian unit D800, the first half of a pair, followed here by a
  // plain "B". The explicit length 2 is needed because the first byte is zero and would end a C
  // string. The two converted parts have no mark of their own, so it is written once in front.
  std::string path = dir_.write("lone.srt", "\xFF\xFE" + lumeo_test::read_file(body) + std::string("\x00\xD8", 2) +
                                                lumeo_test::read_file(rest));
  ASSERT_EQ(load(path), 2);
  EXPECT_EQ(cues(), (std::vector<Cue>{{1000, 2000, "AB"}, {3000, 4000, "後面"}}));
}

// A cue's time is shared equally among its lines: 1000 to 3000 with two lines gives 1000 to 2000
// and 2000 to 3000. The entries are numbered again after the split, so the second line has index
// 2.
TEST_F(SubtitleFile, MultiLineCuesSplitIntoTimedLines) {
  ASSERT_EQ(load(dir_.write("two.srt", "1\r\n00:00:01,000 --> 00:00:03,000\r\nfirst line\r\nsecond line\r\n\r\n")), 2);
  EXPECT_EQ(cues(), (std::vector<Cue>{{1000, 2000, "first line"}, {2000, 3000, "second line"}}));
  EXPECT_EQ(sub_->entries[1].index, 2);

  // A gap in the numbers ends the parse.
  ASSERT_EQ(load(dir_.write("gap.srt", "1\n00:00:01,000 --> 00:00:02,000\none\n\n3\n00:00:05,000 --> 00:00:06,000\n"
                                       "three\n\n")),
            1);
}

// Both steps have to stop at the limit. Parsing keeps 7200 of the 10000 cues, and splitting two
// lines from each would need 14400 entries. Line pairs fill the list in order, so entry 7200 is
// the second line of cue 3600, "line b".
TEST_F(SubtitleFile, AtMost7200EntriesAreStoredAndSplit) {
  std::string many;
  for (int32 i = 1; i <= 10000; ++i)
    many += std::to_string(i) + "\n00:00:01,000 --> 00:00:03,000\nline a\nline b\n\n";
  OXA_SUBTITLE *sub = oxa_subtitle_create();
  ASSERT_EQ(load_subtitle_srt_file(dir_.write("many.srt", many).c_str(), sub), 0);
  EXPECT_EQ(sub->parsed, OXA_SUBTITLE_MAX_ENTRIES);
  EXPECT_EQ(oxa_subtitle_split_lines(sub), OXA_SUBTITLE_MAX_ENTRIES);
  EXPECT_EQ(sub->entries[7199].index, 7200);
  EXPECT_STREQ(sub->entries[7199].text, "line b");
  oxa_subtitle_destroy(sub);
}

// Only three of the lines become entries. A leading {\an8} is cut off while a later {\i1} and the
// \N stay in the text; the line with style "image", the empty Dialogue and the Comment are
// skipped. The 5000-character line checks that long text is not shortened.
TEST_F(SubtitleFile, AssLines) {
  std::string long_text(5000, 'x');
  std::string file =
      "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8}top {\\i1}kept\n"
      "Dialogue: 0,0:00:02.00,0:00:03.00,image,,0,0,0,,skipped picture\n"
      "Dialogue:\n"
      "Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,comment\n"
      "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,one\\Ntwo\n"
      "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,," +
      long_text + "\n";
  ASSERT_EQ(load(dir_.write("x.ass", file)), 3);
  EXPECT_EQ(cues(), (std::vector<Cue>{{1000, 2000, "top {\\i1}kept"}, {4000, 5000, "one\\Ntwo"}, {5000, 6000, long_text}}));
}

TEST_F(SubtitleFile, SmiCuesKeepTagsAndEndAtTheNextSync) {
  std::string file =
      "<SAMI><HEAD></HEAD>\n<SYNC Start=1>before body\nignored\n<BODY>\n"
      "<SYNC Start=1000><P Class=KRCC>\n<font color=red>red</font>\n<SYNC Start=2500><P Class=KRCC>&nbsp;\n"
      "<SYNC Start=3000><P>\nno end line\n<P>x\n</BODY>\n";
  // The SYNC ahead of <BODY> gives no entry. The one at 1000 keeps its font tag and ends at 2500,
  // where the &nbsp; cue only marks the end and is not stored itself.
  ASSERT_EQ(load(dir_.write("x.smi", file)), 2);
  EXPECT_EQ(cues(), (std::vector<Cue>{{1000, 2500, "<font color=red>red</font>"}, {3000, 2500, "no end line"}}));
}

TEST_F(SubtitleFile, PsbBraces) {
  // The second line lacks a closing brace and the third has no second time, so both are dropped.
  // The last has a start of 40 digits, far longer than a real time, and its text must still come
  // through.
  std::string file = "{0:00:01}{0:00:02}ok\n{0:00:03}{0:00:04 unterminated\n{0:00:05}\n{" + std::string(40, '1') +
                     "}{0:00:09}cut\n";
  ASSERT_EQ(load(dir_.write("x.psb", file)), 2);
  EXPECT_EQ(cues()[0], (Cue{1000, 2000, "ok"}));
  // Only the text is compared, so the test does not fix what time the overlong number gives.
  EXPECT_EQ(cues()[1].text, "cut");
}

// Whatever the bytes are, a load must answer -1 or a positive count, never 0, and the object's own
// count must agree, with 0 after a failure.
TEST_F(SubtitleFile, BadInputsGiveCleanResults) {
  std::string binary;
  // 7919 is odd, so the low byte runs through all 256 values before it repeats, 16 times in 4096
  // bytes, and the data is the same on every run.
  for (int32 i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"binary.srt", binary},
      {"empty.srt", ""},
      {"empty.ass", ""},
      {"empty.smi", ""},
      {"empty.psb", ""},
      {"garbage.srt", "1\nxx:yy --> zz\n\n1\n"},
      {"numbers.srt", "99999999999999999999\n-1\n1"},
      {"braces.psb", "{{{{{{\n}}}}\n{"},
      {"nobody.smi", "<SYNC Start=1>\nx\n"},
      {"unknown.txt", "1\n00:00:01,000 --> 00:00:02,000\nx\n\n"},
  };
  for (const Case &c : cases) {
    int32 n = load(dir_.write(c.name, c.bytes));
    EXPECT_TRUE(n == -1 || n > 0) << c.name;
    EXPECT_EQ(n > 0 ? n : 0, sub_->count.load()) << c.name;
  }
  // load() leaves a valid empty object in sub_ even when the file is missing, and the calls below
  // use it to test one bad argument at a time.
  EXPECT_EQ(load(dir_.file("missing.srt")), -1);
  EXPECT_EQ(oxa_subtitle_load_from_out_file(nullptr, "x.srt", nullptr), -1);
  EXPECT_EQ(oxa_subtitle_load_from_out_file(sub_, nullptr, nullptr), -1);
  EXPECT_EQ(load_subtitle_srt_file(nullptr, sub_), -1);
  EXPECT_EQ(load_subtitle_ssa_file(dir_.file("missing").c_str(), sub_), -1);
  EXPECT_EQ(file_any_format_to_utf8(nullptr, "x"), -1);
  EXPECT_EQ(oxa_subtitle_get_text_at_time(nullptr, 0, nullptr), OXA_SUBTITLE_NONE);
}

// The lookup remembers its last answer, so the steps depend on their order. NEW comes once when a
// cue begins to show and SAME while it stays; REMOVE comes once on leaving it and NONE after that.
// The first lookup before any cue is also REMOVE. An end belongs to its cue, so 6000 is still
// SAME, and jumping back gives NEW again.
TEST_F(SubtitleFile, LookupRules) {
  ASSERT_EQ(load(dir_.write("three.srt",
                            "1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n\n"
                            "3\n00:00:05,000 --> 00:00:06,000\nthree\n\n")),
            3);
  struct Step {
    int64 ms;
    int32 want;
    const char *text;
  } steps[] = {
      {500, OXA_SUBTITLE_REMOVE, nullptr}, {800, OXA_SUBTITLE_NONE, nullptr},   // before the first
      {1000, OXA_SUBTITLE_NEW, "one"},     {1500, OXA_SUBTITLE_SAME, "one"},    // at a start, inside
      {2500, OXA_SUBTITLE_REMOVE, nullptr}, {2600, OXA_SUBTITLE_NONE, nullptr}, // in a gap
      {3500, OXA_SUBTITLE_NEW, "two"},     {5000, OXA_SUBTITLE_NEW, "three"},
      {6000, OXA_SUBTITLE_SAME, "three"},  {6500, OXA_SUBTITLE_REMOVE, nullptr}, // after the last end
      {7000, OXA_SUBTITLE_NONE, nullptr},  {1200, OXA_SUBTITLE_NEW, "one"},     // back after the last
      {3000, OXA_SUBTITLE_NEW, "two"},     {1000, OXA_SUBTITLE_NEW, "one"},
  };
  for (const Step &s : steps) {
    char *text = nullptr;
    // The table is in milliseconds and the lookup takes microseconds, hence the factor 1000.
    EXPECT_EQ(oxa_subtitle_get_text_at_time(sub_, s.ms * 1000, &text), s.want) << s.ms;
    if (s.text) {
      EXPECT_STREQ(text, s.text) << s.ms;
    }
  }
}

// Unlike a loaded subtitle, which answers REMOVE at first, one without entries answers NONE
// straight away.
TEST_F(SubtitleFile, LookupOnAnUnloadedSubtitleAnswersNothing) {
  OXA_SUBTITLE *sub = oxa_subtitle_create();
  char *text = nullptr;
  EXPECT_EQ(oxa_subtitle_get_text_at_time(sub, 1000000, &text), OXA_SUBTITLE_NONE);
  oxa_subtitle_destroy(sub);
}

// One list per callback, in call order, so a test can check how often it was called and with what.
std::vector<std::vector<std::string>> g_calls;

void _record_match(OXA_SUBTITLE_MATCH *m) {
  std::vector<std::string> paths;
  for (int32 i = 0; i < m->local_count; ++i) paths.push_back(m->local[i]);
  // The order of files in a folder is not fixed, so the paths are sorted. The online count is
  // added afterwards and therefore stays last.
  std::sort(paths.begin(), paths.end());
  paths.push_back("online=" + std::to_string(m->online_count));
  g_calls.push_back(paths);
}

TEST(SubtitleMatch, LocalFilesBesideTheVideo) {
  TempDir dir;
  // The folder also holds files that must not match a.mkv: b.srt has another base name, ab.mkv
  // only begins with the same letter, and a.txt has no subtitle extension.
  for (const char *name : {"a.mkv", "a.srt", "a.ass", "b.srt", "x", "x.srt", "ab.mkv", "a.txt"}) dir.write(name, "");
  oxa_subtitle_set_search_service(nullptr, OXA_SUBTITLE_SEARCH_PORT);
  struct Case {
    const char *video;
    std::vector<std::string> want;
  } cases[] = {
      {"a.mkv", {dir.file("a.ass"), dir.file("a.srt"), "online=0"}},
      {"x", {"online=0"}},      // no "."
      {"b", {"online=0"}},      // no "." either
  };
  for (const Case &c : cases) {
    g_calls.clear();
    int marker = 0;
    EXPECT_EQ(oxa_subtitle_find_match_file(dir.file(c.video).c_str(), &marker, _record_match), 0);
    // The callback comes twice, once for the local files and once after the online step, and both
    // calls are over when the function returns. Without a search service the second repeats the
    // first.
    ASSERT_EQ(g_calls.size(), 2u) << c.video;
    EXPECT_EQ(g_calls[0], c.want) << c.video;
    EXPECT_EQ(g_calls[1], c.want) << c.video;
    // The caller's pointer is kept in the match result, which is how a callback finds its owner.
    EXPECT_EQ(oxa_subtitle_get_match()->user, &marker);
  }
  // A one-character base name (".mkv" gives "." alone) matches nothing.
  dir.write(".mkv", "");
  g_calls.clear();
  oxa_subtitle_find_match_file(dir.file(".mkv").c_str(), nullptr, _record_match);
  EXPECT_EQ(g_calls[0], std::vector<std::string>{"online=0"});
  EXPECT_EQ(oxa_subtitle_find_match_file(nullptr, nullptr, _record_match), -1);
  // A path of 1024 characters is refused with -1 rather than shortened.
  EXPECT_EQ(oxa_subtitle_find_match_file(std::string(1024, 'a').c_str(), nullptr, _record_match), -1);
}

TEST(SubtitleMatch, SampledIdEqualsTheReference) {
  TempDir dir;
  std::string script = std::string(LUMEO_TEST_SUPPORT_DIR) + "/sampled_id.py";
  // 8191 and 8192 lie on both sides of a size limit, and the larger two check the sampling. The
  // script prints "none" where no id exists, and the function must then return false.
  for (size_t size : {size_t(8191), size_t(8192), size_t(100000), size_t(1234567)}) {
    std::string bytes(size, 0);
    // The contents come from the position alone, so a failure can be repeated with the same file.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string path = dir.write("v" + std::to_string(size), bytes);
    std::string want;
    ASSERT_TRUE(lumeo_test::run_shell("echo '" + path + "' | python3 " + script, &want));
    want = want.substr(0, want.find('\n'));
    char id[129] = {0};
    bool ok = oxa_get_svvcid(path.c_str(), id);
    if (want == "none") {
      EXPECT_FALSE(ok) << size;
    } else {
      EXPECT_TRUE(ok) << size;
      EXPECT_EQ(std::string(id), want) << size;
    }
  }
  char id[129];
  EXPECT_FALSE(oxa_get_svvcid(dir.file("missing").c_str(), id));
  EXPECT_FALSE(oxa_get_svvcid(nullptr, id));
}

// The parser expects the records after 44 leading bytes, whose content does not matter to these
// tests.
std::string _reply(const std::string &records) { return std::string(44, 'h') + records; }

const std::string kHashA = "ab" + std::string(36, '0') + "yz";
const std::string kHash = "ab" + std::string(36, '1') + "cd";

// A record is hash:language:extension and ends with "|". The address is the server base, the first
// two and the last two characters of the hash, then the hash itself. The number picks the name, 4
// for 英语 and 2 for 简体中文, and the extension keeps its case.
TEST(SubtitleReply, RecordsBecomeOnlineEntries) {
  oxa_subtitle_set_file_server("http://127.0.0.1:1/sub");
  std::string reply = _reply(kHash + ":4:srt|" + kHash + ":2:ASS|");
  oxa_get_url_data_from_recvbuf(reply.data(), static_cast<int32>(reply.size()));
  OXA_SUBTITLE_MATCH *m = oxa_subtitle_get_match();
  ASSERT_EQ(m->online_count, 2);
  EXPECT_EQ(std::string(m->online[0].url), "http://127.0.0.1:1/sub/ab/cd/" + kHash);
  EXPECT_STREQ(m->online[0].local_name, "英语.srt");
  EXPECT_STREQ(m->online[0].hash, kHash.c_str());
  EXPECT_EQ(m->online[0].language, 4);
  EXPECT_STREQ(m->online[1].local_name, "简体中文.ASS");

  // A reply with no records, or none at all, has to clear the entries of the reply before it.
  std::string short_reply = _reply("");
  oxa_get_url_data_from_recvbuf(short_reply.data(), static_cast<int32>(short_reply.size()));
  EXPECT_EQ(m->online_count, 0);
  oxa_get_url_data_from_recvbuf(nullptr, 100);
  EXPECT_EQ(m->online_count, 0);
  oxa_subtitle_set_file_server(nullptr);
}

// Entry names become file names, so a bad field drops its record while the good ones around it
// stay. The second case tries a hash of 41 characters, one with a "g" and one starting with "../".
// In the third, language 99 falls back to 未知／其他, while -1, "x" and the record without its closing
// "|" are dropped.
TEST(SubtitleReply, RecordsThatCouldLeaveTheFolderAreSkipped) {
  oxa_subtitle_set_file_server("http://127.0.0.1:1");
  std::string bad_hash = kHash;
  bad_hash[5] = 'g';
  struct Case {
    std::string records;
    std::vector<std::string> names;
  } cases[] = {
      {kHash + ":4:../../x|" + kHash + ":4:srt/../y|" + kHash + ":4:sh|" + kHash + ":4:srt|", {"英语.srt"}},
      {kHash + "1:4:srt|" + bad_hash + ":4:srt|" + "../" + kHash.substr(3) + ":4:srt|" + kHash + ":5:smi|",
       {"韩语.smi"}},
      {kHash + ":99:psb|" + kHash + ":-1:srt|" + kHash + ":x:srt|" + kHash + ":6:srt", {"未知／其他.psb"}},
  };
  for (const Case &c : cases) {
    std::string reply = _reply(c.records);
    oxa_get_url_data_from_recvbuf(reply.data(), static_cast<int32>(reply.size()));
    OXA_SUBTITLE_MATCH *m = oxa_subtitle_get_match();
    std::vector<std::string> names;
    for (int32 i = 0; i < m->online_count; ++i) names.push_back(m->online[i].local_name);
    EXPECT_EQ(names, c.names) << c.records;
  }
  // More than 1024 bytes: only the first 1024 are read, the cut record is dropped.
  std::string many;
  while (many.size() < 2 * 1024 * 1024) many += kHash + ":4:srt|";
  std::string reply = _reply(many);
  oxa_get_url_data_from_recvbuf(reply.data(), static_cast<int32>(reply.size()));
  // A record is 47 bytes, so 20 whole ones would fit in the 980 bytes left after the first 44. The
  // 10 expected here is thus a separate, lower limit on entries.
  EXPECT_EQ(oxa_subtitle_get_match()->online_count, 10);
  oxa_subtitle_set_file_server(nullptr);
}

}  // namespace
