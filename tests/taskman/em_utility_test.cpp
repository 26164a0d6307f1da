// Link names, percent-decoding and Base64 of the task manager, the decoders checked against
// python's base64 and urllib.parse.
#include "taskman/runtime/em_utility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/python_ref.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"

namespace {

// Checks how links become file names, how escapes and Base64 are decoded, and which engine
// versions are accepted. Decoder results are compared with python's for the same input, and
// name_of turns a null name into "<null>" so that a table can hold it. The version test installs
// an engine table whose version function reads one shared pointer, so a version is set before each
// check and the table is emptied afterwards.
const char *g_engine_version = nullptr;

int32 engine_version(char *buffer, int32 length) {
  snprintf(buffer, size_t(length), "%s", g_engine_version);
  return 0;
}

// Stands in for a linked engine reporting this version; null empties the table again.
void set_engine_version_for_test(const char *version) {
  g_engine_version = version;
  EM_EC_TABLE table{};
  table.get_version = engine_version;
  em_set_ec_table(version != nullptr ? &table : nullptr);
}

std::string name_of(const std::string &link) {
  const char *name = em_get_file_name_from_url(link.c_str(), uint32(link.size()));
  return name == nullptr ? "<null>" : name;
}

// Encodes the inner text whole; a caller that wants the AA and ZZ around the link puts them in
// itself.
std::string corvane(const std::string &inner) {
  std::string b64;
  lumeo_test::run_python("import base64,sys;print(base64.b64encode(sys.stdin.buffer.read()).decode(),end='')", inner,
                         &b64);
  return "corvane://" + b64;
}

TEST(EmUtility, FileNamesOfLinks) {
  struct Case {
    const char *name;
    std::string link;
    std::string expected;
  };
  const std::string long_tail(1024 - 15, 'n');
  const Case cases[] = {
      {"plain", "http://host/dir/movie.mp4", "movie.mp4"},
      {"query cut", "http://host/dir/movie.mp4?x=1/yy", "movie.mp4"},
      {"path ending in '/'", "http://host.example/dir/", "host.example"},
      {"user and port", "ftp://user:pw@files.example:2121/", "files.example"},
      {"one character after '/'", "http://host/a", "host"},
      {"escapes", "http://host/my%20film%21.mkv", "my film!.mkv"},
      {"cut at ';'", "http://host/clip.mp4;jsessionid=1", "clip.mp4"},
      {"ed2k", "ed2k://|file|%E7%89%87.avi|12345|ABCDEF|/", "\xE7\x89\x87.avi"},
      {"ed2k without file", "ed2k://|server|1.2.3.4|4661|/", "<null>"},
      {"no scheme", "just text", "<null>"},
      {"refused characters", "http://host/a%3Ab%2Ac%3F.txt", "a_b_c_.txt"},
      {"decoded slash", "http://host/x/a%2Fbc", "_bc"},
      {"decoded slash, one after", "http://host/x/a%2Fb", "a_b"},
      {"parent by dots", "http://host/dir/..", "<null>"},
      {"parent escaped", "http://host/dir/%2e%2e", "<null>"},
      {"current folder escaped", "http://host/dir/%2E", "<null>"},
      {"corvane link", corvane("AAhttp://host/corv.mp4ZZ"), "corv.mp4"},
      {"corvane too short", corvane("abc"), "<null>"},
      {"length 1024", "http://host/" + std::string(1024 - 12, 'n'), std::string(EM_FILE_NAME_TAKEN, 'n')},
      {"length 1025", "http://host/" + std::string(1025 - 12, 'n'), "<null>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_of(c.link), c.expected);
  }
}

TEST(EmUtility, DecodedNamesFitTheirBufferWithTheExtension) {
  // 600 escapes decode to 600 characters; with the extension all must still fit in 512 bytes.
  std::string text;
  // 160 escapes take 480 characters and decode to 160; the 8 of ".torrent" make 168.
  for (int i = 0; i < 160; ++i) text += "%41";
  char name[EM_FILE_NAME_BUFFER];
  snprintf(name, sizeof name, "%s", text.c_str());
  ASSERT_EQ(em_decode_file_name(name, sizeof name, ".torrent"), 1);
  EXPECT_EQ(std::string(name), std::string(160, 'A') + ".torrent");

  // Ten letters, four of extension and the terminator need 15 bytes, so the name gives way: 7 + 4
  // + 1 = 12.
  char exact[12];
  snprintf(exact, sizeof exact, "%s", "abcdefghij");
  ASSERT_EQ(em_decode_file_name(exact, sizeof exact, ".mp4"), 1);
  EXPECT_EQ(std::string(exact), "abcdefg.mp4");
  // "a_b.mkv" and its terminator fill the 8 bytes exactly.
  char valid[8] = "a|b";
  ASSERT_EQ(em_get_valid_name(valid, sizeof valid, ".mkv"), 0);
  EXPECT_EQ(std::string(valid), "a_b.mkv");
  char dots[4] = "..";
  EXPECT_EQ(em_get_valid_name(dots, sizeof dots, nullptr), EM_NO_FILE_NAME);
}

TEST(EmUtility, DecodersAgreeWithPython) {
  const std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                            std::string("\x00\xff\x10 binary\x7f", 11)};
  for (const std::string &raw : samples) {
    std::string b64;
    ASSERT_TRUE(lumeo_test::run_python(
        "import base64,sys;print(base64.b64encode(sys.stdin.buffer.read()).decode(),end='')", raw, &b64));
    // The second form drops the padding. Where there is none, find gives npos and substr returns
    // the whole text again.
    for (const std::string &text : {b64, b64.substr(0, b64.find('='))}) {
      char out[64];
      uint32 len = 0;
      ASSERT_EQ(em_base64_decode(text.c_str(), uint32(text.size()), out, &len), 0);
      EXPECT_EQ(std::string(out, len), raw) << text;
    }
  }
  // Broken escapes such as "%zz" and a lone "%" at the end are expected to stay as they are.
  const std::vector<std::string> escaped = {"a%20b", "%41%4a%4A%zz%", "100%", "%e4%b8%ad", "plain"};
  for (const std::string &text : escaped) {
    std::string want;
    ASSERT_TRUE(lumeo_test::run_python(
        "import sys,urllib.parse;sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.stdin.read()))", text,
        &want));
    char out[64];
    ASSERT_GE(em_decode_ex(text.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), want) << text;
  }
  char small[5];
  // "AB" with its terminator needs 3 bytes, yet 5 are refused: a buffer sized for the decoded text
  // alone is not enough.
  EXPECT_EQ(em_decode_ex("%41%42", small, sizeof small), -1);
}

TEST(EmUtility, NameAndSizeOfALink) {
  char name[4];
  uint32 length = sizeof name;
  EXPECT_EQ(ecm_get_file_name_and_size_from_url("http://h/abcdefghij", 19, name, &length, nullptr), 102411);
  // The call fails but still reports the 10 characters needed, without the terminator, so a caller
  // can come back with 11 bytes.
  EXPECT_EQ(length, 10u);
  char exact[11];
  length = sizeof exact;
  EXPECT_EQ(ecm_get_file_name_and_size_from_url("http://h/abcdefghij", 19, exact, &length, nullptr), 0);
  EXPECT_EQ(std::string(exact), "abcdefghij");
  EXPECT_EQ(length, 10u);
  length = 64;
  char big[64];
  EXPECT_EQ(ecm_get_file_name_and_size_from_url("http://h/..", 11, big, &length, nullptr), 102444);
  uint64 size = 77;
  EXPECT_EQ(ecm_get_file_name_and_size_from_url("http://h/abc.mp4", 16, nullptr, nullptr, &size), 102441);
  // The size is set to 0 on failure, so the 77 does not survive.
  EXPECT_EQ(size, 0u);
}

TEST(EmUtility, VersionRule) {
  struct Case {
    const char *version;
    int32 ok;
  };
  // The limit is 1.3.3. A missing third number does not help "1.3", while "1.4" passes on its
  // second.
  const Case cases[] = {{"1.3.3", 1}, {"1.8.0.0", 1}, {"1.4", 1}, {"2.0.0", 1},
                        {"1.3.2", 0}, {"0.9.9", 0},   {"1.3", 0}, {"x", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    set_engine_version_for_test(c.version);
    EXPECT_EQ(em_is_ec_version_ok(), c.ok);
  }
  set_engine_version_for_test(nullptr);
  char text[64];
  ASSERT_EQ(em_get_version(text, sizeof text), 0);
  EXPECT_EQ(std::string(text), "1.8.0 -- 1.8.0.0");
  // The full text is 16 characters; in 8 bytes the first part is given alone rather than cut to
  // "1.8.0 -".
  char tight[8];
  ASSERT_EQ(em_get_version(tight, sizeof tight), 0);
  EXPECT_EQ(std::string(tight), "1.8.0");
}

}  // namespace

