// Property lists against python3's plistlib: its files read back to the values it meant, our bytes
// are the bytes it writes for the same value, and damaged files or failing writes leave what was
// on disk.
#include "host/core/host_plist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <string>

#include "platform/sd_errcode.h"
#include "support/fault_table.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::read_file;
using lumeo_test::run_python;
using lumeo_test::TempDir;

// Loads a plist from stdin and prints plistlib.dumps of it.
const char kRedump[] =
    "import plistlib, sys\n"
    "sys.stdout.buffer.write(plistlib.dumps(plistlib.loads(sys.stdin.buffer.read())))\n";

// A failed python run is recorded as a test failure here, and the caller goes on with whatever
// output there was.
std::string python_redump(const std::string &bytes) {
  std::string out;
  EXPECT_TRUE(run_python(kRedump, bytes, &out));
  return out;
}

// The kind has to be set by hand: a default-made value is a dictionary, which is why the tests
// fill entries without naming a kind.
HOST_PLIST_VALUE array_of(std::vector<HOST_PLIST_VALUE> items) {
  HOST_PLIST_VALUE v;
  v.kind = HOST_PLIST_ARRAY;
  v.items = std::move(items);
  return v;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; the
// bytes come back even after a failure.
std::string serialized(const HOST_PLIST_VALUE &v) {
  std::string bytes;
  EXPECT_EQ(SUCCESS, host_plist_serialize(v, &bytes));
  return bytes;
}

// plistlib parses our bytes and writes them afresh, so equality covers layout, escaping and number
// format as well as values. Its writer sorts the keys, which puts our key order under test too.
TEST(HostPlist, OurBytesArePlistlibsForTheSameValue) {
  HOST_PLIST_VALUE inner;
  inner.entries["zeta"] = host_plist_integer(INT64_MIN);
  inner.entries["Alpha"] = host_plist_integer(INT64_MAX);
  inner.entries["empty dict"] = HOST_PLIST_VALUE{};
  inner.entries["empty array"] = array_of({});
  inner.entries["empty data"] = host_plist_data("");
  HOST_PLIST_VALUE deep = inner;
  for (int i = 0; i < 9; ++i) {  // data lines narrow with the depth, down to 16 characters
    HOST_PLIST_VALUE level;
    // 100 bytes make 136 base64 characters, so the data has to be broken over several lines at
    // each depth.
    level.entries["d"] = host_plist_data(std::string(100, char(0xA5)));
    level.entries["next"] = deep;
    deep = level;
  }
  HOST_PLIST_VALUE root;
  root.entries["deep"] = deep;
  // Text that already looks like an entity must have its ampersand escaped again, or it would read
  // back as a bare ampersand.
  root.entries["xml"] = host_plist_string("<a href=\"x\">&amp; 'q' ]]></a>\ttab");
  root.entries["<&key>"] = host_plist_string("");
  root.entries["中文"] = host_plist_string("电影 視頻 \xF0\x9F\x8E\xAC \xF0\xA0\x80\x80");
  root.entries["bools"] = array_of({host_plist_boolean(TRUE), host_plist_boolean(FALSE)});
  // Seconds since 1970: the epoch itself, the leap day 2000-02-29, and the last second of 2099,
  // which no longer fits a signed 32-bit number.
  root.entries["dates"] = array_of({host_plist_date(0), host_plist_date(951782400), host_plist_date(4102444799)});
  // The length 10 is given because a string built from the bare literal would end at its leading
  // zero byte.
  root.entries["data"] = host_plist_data(std::string("\0\x01\xFF binary", 10) + std::string(300, 'x'));
  std::vector<HOST_PLIST_VALUE> reals;
  // The values sit where Python's shortest form changes shape: 1e15 is written out in full but
  // 1e16 with an exponent, 1e-4 as 0.0001 but 1e-5 with an exponent. The largest and smallest
  // doubles, negative zero and the infinities close the range.
  for (double d : {0.0, -0.0, 0.1, 1.0, 1.5, 1e15, 1e16, 123456789012345678.0, 1e-4, 1e-5, 2.5e-300,
                   1.7976931348623157e308, 5e-324, -3.25, 1.0 / 3, HUGE_VAL, -HUGE_VAL})
    reals.push_back(host_plist_real(d));
  root.entries["reals"] = array_of(reals);
  const std::string ours = serialized(root);
  EXPECT_EQ(python_redump(ours), ours);
}

TEST(HostPlist, PlistlibsFilesReadBackEqual) {
  // plistlib writes one of everything; we read it and must write its bytes again.
  const char script[] =
      "import plistlib, sys, datetime\n"
      "v = {'s': 'x<y>&z \\u4e2d\\u6587 \\U0001F600', 'i': [0, -1, 2**63 - 1, -2**63], 'r': [0.5, 1e100, -0.0],\n"
      "     'b': [True, False], 'd': datetime.datetime(2012, 2, 29, 23, 59, 58), 'data': bytes(range(256)),\n"
      "     'n': {'a': [{'b': [[], {}]}]}, 'cr': 'one\\r\\ntwo\\rthree', '\\u00e9t\\u00e9': 'key order'}\n"
      "sys.stdout.buffer.write(plistlib.dumps(v))\n";
  std::string theirs;
  ASSERT_TRUE(run_python(script, "", &theirs));
  HOST_PLIST_VALUE v;
  ASSERT_EQ(SUCCESS, host_plist_parse(theirs.data(), theirs.size(), &v));
  EXPECT_EQ(theirs, serialized(v));
  EXPECT_EQ("x<y>&z 中文 \xF0\x9F\x98\x80", v.entries["s"].text);
  EXPECT_EQ(INT64_MIN, v.entries["i"].items[3].integer);
  EXPECT_EQ(HOST_PLIST_DATE, v.entries["d"].kind);
  // 2012-02-29 23:59:58 taken as UTC, two seconds before 1330560000, the start of 1 March.
  EXPECT_EQ(1330559998, v.entries["d"].integer);
  ASSERT_EQ(256u, v.entries["data"].text.size());
  // The script's byte at index i has the value i. The cast keeps the comparison right where char
  // is signed and 0xFF reads as -1.
  EXPECT_EQ(char(0xFF), v.entries["data"].text[255]);
  EXPECT_EQ("one\ntwo\nthree", v.entries["cr"].text);  // as plistlib writes line ends
  EXPECT_EQ(HOST_PLIST_BOOLEAN, v.entries["b"].items[0].kind);
}

TEST(HostPlist, ReaderFollowsTheReferencesLooseRules) {
  // The integer field carries the result of each kind used here: the number itself, 1 for true,
  // and seconds since 1970 for a date, so one minute past one is 3600 + 60 = 3660. In the last
  // case the true inside the unknown element becomes the root.
  struct Case {
    const char *what;
    const char *xml;
    int32 kind;
    int64 integer;
  } cases[] = {
      {"hex integer", "<plist><integer>0x1F</integer></plist>", HOST_PLIST_INTEGER, 31},
      {"spaced integer", "<plist><integer> -7 </integer></plist>", HOST_PLIST_INTEGER, -7},
      {"date to the day", "<plist><date>1970-01-02Z</date></plist>", HOST_PLIST_DATE, 86400},
      {"date to the minute", "<plist><date>1970-01-01T01:01Z</date></plist>", HOST_PLIST_DATE, 3660},
      {"unknown elements skipped", "<plist><x><true/></x></plist>", HOST_PLIST_BOOLEAN, 1},
  };
  for (const Case &c : cases) {
    HOST_PLIST_VALUE v;
    ASSERT_EQ(SUCCESS, host_plist_parse(c.xml, strlen(c.xml), &v)) << c.what;
    EXPECT_EQ(c.kind, v.kind) << c.what;
    EXPECT_EQ(c.integer, v.integer) << c.what;
  }
}

TEST(HostPlist, DamagedFilesReadAsAnEmptyDictionary) {
  TempDir dir;
  const std::string good = serialized([] {
    HOST_PLIST_VALUE v;
    v.entries["k"] = host_plist_integer(1);
    return v;
  }());
  // Some of these are well-formed XML and fail on content alone: an array where a dictionary is
  // required, a number one above INT64_MAX, and 29 February in 2011, which was no leap year.
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"garbage", "\x89PNG not a plist at all"},
      {"empty", ""},
      {"array root", "<plist><array><integer>1</integer></array></plist>"},
      {"key without value", "<plist><dict><key>a</key></dict></plist>"},
      {"value without key", "<plist><dict><integer>1</integer></dict></plist>"},
      {"bad integer", "<plist><dict><key>a</key><integer>12x</integer></dict></plist>"},
      {"integer beyond 64 bits", "<plist><dict><key>a</key><integer>9223372036854775808</integer></dict></plist>"},
      {"bad date", "<plist><dict><key>a</key><date>2011-02-29T00:00:00Z</date></dict></plist>"},
      {"entity declaration",
       "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><dict><key>a</key><string>&a;</string></dict></plist>"},
  };
  for (const Case &c : cases) {
    const std::string path = dir.write("bad.plist", c.bytes);
    HOST_PLIST_VALUE v;
    // A leftover entry shows that a failed read empties the caller's value instead of leaving the
    // old content in it.
    v.entries["stale"] = host_plist_integer(1);
    EXPECT_NE(SUCCESS, host_plist_read_dict(path.c_str(), &v)) << c.what;
    EXPECT_EQ(HOST_PLIST_DICT, v.kind) << c.what;
    EXPECT_TRUE(v.entries.empty()) << c.what;
  }
  HOST_PLIST_VALUE v;
  // A file that is not there is told apart from a damaged one by the system's own error number.
  EXPECT_EQ(ENOENT, host_plist_read_dict(dir.file("missing.plist").c_str(), &v));
  EXPECT_TRUE(v.entries.empty());
}

TEST(HostPlist, TextsXmlCannotCarryFailTheWriteAndKeepTheFile) {
  TempDir dir;
  const std::string path = dir.file("keep.plist");
  HOST_PLIST_VALUE old;
  old.entries["k"] = host_plist_string("old");
  ASSERT_EQ(SUCCESS, host_plist_write_file(path.c_str(), old));
  const std::string before = read_file(path);
  // The embedded zero needs an explicit length of 5. In the first text the letter after the escape
  // is no hex digit; one that was would be swallowed into the escape.
  const std::string bad[] = {"a\x01z", "\x1F", std::string("nul\0x", 5), "\x0B", "broken \xE4\xB8",
                             "lone \x80", "overlong \xC0\xAF", "surrogate \xED\xA0\x80", "nonchar \xEF\xBF\xBF"};
  for (const std::string &t : bad) {
    // Each text is tried as a value nested in an array and as a key, so both ways into the output
    // have to check it.
    for (bool as_key : {false, true}) {
      HOST_PLIST_VALUE v;
      if (as_key) v.entries[t] = host_plist_integer(1);
      else v.entries["k"] = array_of({host_plist_string(t)});
      std::string out = "untouched";
      EXPECT_EQ(HOST_PLIST_BAD_STRING, host_plist_serialize(v, &out)) << t;
      // The output string is left alone on failure, so a caller never receives half a document.
      EXPECT_EQ("untouched", out);
      EXPECT_EQ(HOST_PLIST_BAD_STRING, host_plist_write_file(path.c_str(), v)) << t;
    }
  }
  // After 18 refused writes, nine texts in two places, the file still has its first bytes: a text
  // must be refused before the file is replaced.
  EXPECT_EQ(before, read_file(path));
  // tab, line feed and carriage return are XML text
  HOST_PLIST_VALUE ok;
  ok.entries["k"] = host_plist_string("a\tb\nc\rd\x7F");
  EXPECT_EQ(SUCCESS, host_plist_write_file(path.c_str(), ok));
}

TEST(HostPlist, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  HOST_PLIST_VALUE v;
  v.entries["k"] = host_plist_integer(2);
  // below a regular file: the temporary cannot be made
  const std::string plain = dir.write("plain", "x");
  EXPECT_EQ(ENOTDIR, host_plist_write_file((plain + "/s.plist").c_str(), v));
  // the replace itself fails
  const std::string path = dir.file("s.plist");
  // The file starts as an empty dictionary while v has an entry, so a write that got through would
  // change the bytes.
  ASSERT_EQ(SUCCESS, host_plist_write_file(path.c_str(), HOST_PLIST_VALUE{}));
  const std::string before = read_file(path);
  {
    // The block bounds the life of the injected rename failure, keeping it to the one write under
    // test.
    lumeo_test::Faults faults;
    faults.fail_rename(EIO);
    EXPECT_EQ(EIO, host_plist_write_file(path.c_str(), v));
  }
  EXPECT_EQ(before, read_file(path));
  std::string listing;
  // The -A option lists names with a leading dot as well, so a temporary left by either failed
  // write would show up here.
  ASSERT_TRUE(lumeo_test::run_shell("ls -A " + dir.path(), &listing));
  EXPECT_EQ("plain\ns.plist\n", listing);
}

}  // namespace
