// The document readers against hand-written documents and their hand-written field dumps, the
// outcome rules (whole documents only), and hostile documents.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "catalogue/data/movie_data_xml.h"
#include "document_dump.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/base/eui_module.h"

namespace {

using catalogue_test::Document;

// Feeds documents to the XML loader and compares the outcome and the filled record with what is
// expected. A Document holds a record of one kind, the loader fills it through a
// MOVIE_DATA_RESULT, and its dump turns the record into sorted text lines. Outcome 0 is a whole
// document, 1 a failure and 2 a denial, whose address can be read until the next parse. The Reader
// fixture also sets a display scale of 2, which decides how many play addresses a part can hold.
std::string document_text(const std::string &name) {
  return lumeo_test::read_file(std::string(LUMEO_CATALOGUE_DOCUMENTS) + "/" + name);
}

// The display scale the part slots follow, for one test.
class DisplayScale {
 public:
  explicit DisplayScale(int32 scale) {
    module_.display_x_scale = module_.display_y_scale = scale;
    _module = &module_;
  }
  // The pointer becomes null and not what it was before, so after an inner instance ends, an outer
  // one that still lives no longer applies.
  ~DisplayScale() { _module = nullptr; }

 private:
  EUI_MODULE module_{};
};

class Reader : public ::testing::Test {
 protected:
  // Writes the text to a file and loads it from there. The result merely carries the pointer to
  // the record; doc keeps owning it and has to outlive the call.
  int32 load(int32 kind, Document &doc, const std::string &text) {
    MOVIE_DATA_RESULT result{};
    result.document = doc.data();
    return movie_data_xml_load_data_from_xml(kind, &result, dir_.write("doc.cxml", text).c_str());
  }
  lumeo_test::TempDir dir_;
  DisplayScale scale_{2};
};

// The name stands for a pair of files: name.cxml is the input and name.dump holds the expected
// lines.
struct Fixture {
  int32 kind;
  const char *name;
};

const Fixture kFixtures[] = {
    {MOVIE_DATA_MAIN_FRAME, "main_frame"},      {MOVIE_DATA_HOME_PAGE, "home_page"},
    {MOVIE_DATA_MOVIE_LIST, "movie_list"},      {MOVIE_DATA_MOVIE_DETAIL, "detail"},
    {MOVIE_DATA_EPISODE_LIST, "episode_list"}, {MOVIE_DATA_COMMENTS, "comments"},
    {MOVIE_DATA_SEARCH_PAGE, "search_page"},    {MOVIE_DATA_SEARCH_RESULT, "search_result"},
    {MOVIE_DATA_PAY_INFO, "pay_info"},
};

// Brings a hand-written dump into the order Document uses, so its lines may be written in any
// order. Empty lines are dropped and a missing last line break does no harm: "b\n\na" becomes
// "a\nb\n".
std::string sorted_lines(const std::string &text) {
  catalogue_test::Dump d;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

TEST_F(Reader, EachKindMatchesItsHandWrittenDump) {
  for (const Fixture &f : kFixtures) {
    SCOPED_TRACE(f.name);
    // A fresh record for each kind, so nothing from an earlier document can fill a gap in this
    // one.
    Document doc(f.kind);
    MOVIE_DATA_RESULT result{};
    result.document = doc.data();
    const std::string path = std::string(LUMEO_CATALOGUE_DOCUMENTS) + "/" + f.name + ".cxml";
    ASSERT_EQ(movie_data_xml_load_data_from_xml(f.kind, &result, path.c_str()), MOVIE_DATA_XML_OK);
    EXPECT_EQ(doc.dump(), sorted_lines(document_text(std::string(f.name) + ".dump")));
  }
}

// Third and fourth filter into the area group, five order fields keep four, 21 type fields keep
// 20, texts cut to 15 bytes: the record equals one built by hand on a zeroed buffer.
TEST_F(Reader, FilterPageEqualsAHandBuiltRecordByteForByte) {
  Document doc(MOVIE_DATA_QUERY_RESULT_PAGE);
  ASSERT_EQ(load(MOVIE_DATA_QUERY_RESULT_PAGE, doc, document_text("filter_page.cxml")), MOVIE_DATA_XML_OK);
  // The comparison below covers the whole struct, so unused entries and padding have to be zero as
  // well, not just the named fields.
  MOVIE_FILTERS want;
  std::memset(&want, 0, sizeof want);
  // Copies the characters without a closing zero and relies on the zeroed struct for it, so a
  // value has to be shorter than its field.
  auto item = [](FILTER_ITEM &it, const std::string &value, const std::string &text, int32 selected) {
    std::memcpy(it.value, value.data(), value.size());
    std::memcpy(it.text, text.data(), text.size());
    it.selected = selected;
  };
  for (int i = 0; i < 4; ++i) item(want.order[i], "o" + std::to_string(i), "Order " + std::to_string(i), i == 1);
  want.order_count = 4;
  for (int i = 0; i < 20; ++i) item(want.type[i], "t" + std::to_string(i), "Type " + std::to_string(i), i == 0);
  want.type_count = 20;
  // Fifteen letters are what remains of the longer text in the document, and the byte after them
  // is the closing zero.
  item(want.time[0], "2012", "ABCDEFGHIJKLMNO", 1);
  item(want.time[1], "abcdefghijklmno", "Older", 0);
  want.time_count = 2;
  item(want.area[0], "us", "America", 0);
  item(want.area[1], "cn", "China", 1);
  want.area_count = 2;
  const auto &got = doc.as<QUERY_RESULT_PAGE_FRAME>();
  EXPECT_EQ(std::memcmp(&got.filters, &want, sizeof want), 0) << doc.dump();
  EXPECT_STREQ(vstring_cstr(&got.url_query), "http://cat.example/q/");
}

TEST_F(Reader, PartSlotsFollowTheDisplayScale) {
  const std::string text =
      "<p><page movie_id='3'/><episode_info episode_index='1'><part_info>"
      "<url_play display_level='1'>p1</url_play><url_play display_level='2'>p2</url_play>"
      "<url_play display_level='3'>p3</url_play><url_play display_level='4'>p4</url_play>"
      "</part_info></episode_info></p>";
  // The same document under both scales. At 2 the fourth level has a slot and gives p4. At 1 it
  // has none, and the load still succeeds without it.
  for (int32 scale : {2, 1}) {
    SCOPED_TRACE(scale);
    // Set before the load, so reading the document and looking up the addresses both happen under
    // the same scale.
    DisplayScale s(scale);
    Document doc(MOVIE_DATA_EPISODE_LIST);
    ASSERT_EQ(load(MOVIE_DATA_EPISODE_LIST, doc, text), MOVIE_DATA_XML_OK);
    // The first nodes are taken without a check, which holds because the document has one episode
    // with one part.
    const auto *ep = static_cast<MOVIE_EPISODE_INFO *>(LIST_VALUE(LIST_BEGIN(doc.as<MOVIE_EPISODE_LIST>().episodes)));
    const auto *part = static_cast<MOVIE_PART_INFO *>(LIST_VALUE(LIST_BEGIN(ep->parts)));
    EXPECT_STREQ(movie_data_movie_part_info_get_play_url(part, 1), "p1");
    EXPECT_STREQ(movie_data_movie_part_info_get_play_url(part, 3), "p3");
    const char *fourth = movie_data_movie_part_info_get_play_url(part, 4);
    if (scale == 2) {
      EXPECT_STREQ(fourth, "p4");
    } else {
      EXPECT_EQ(fourth, nullptr);
    }
    EXPECT_EQ(movie_data_movie_part_info_get_play_url(part, 9), nullptr);
    // Level 1 is a valid level, but the document gave no download address for it, so the answer is
    // null, as it is for level 9.
    EXPECT_EQ(movie_data_movie_part_info_get_download_url(part, 1), nullptr);
  }
  EXPECT_EQ(movie_data_movie_part_info_get_play_url(nullptr, 1), nullptr);
}

// The end is worked out when start_index is read, from the total known by then. With the total
// first it is 10 + 5 = 15. With the start first the total is still 0, so it stays 10, and the
// later total does not correct it.
TEST_F(Reader, EpisodeEndIndexUsesTheTotalReadBeforeTheStart) {
  struct Case {
    const char *attributes;
    int32 end_index;
  } cases[] = {
      {"total_count='5' start_index='10'", 15},
      {"start_index='10' total_count='5'", 10},
  };
  for (const Case &c : cases) {
    Document doc(MOVIE_DATA_EPISODE_LIST);
    ASSERT_EQ(load(MOVIE_DATA_EPISODE_LIST, doc, std::string("<p><multi_episodes ") + c.attributes + "/></p>"),
              MOVIE_DATA_XML_OK);
    EXPECT_EQ(doc.as<MOVIE_EPISODE_LIST>().end_index, c.end_index) << c.attributes;
  }
}

// The document gives the length in characters, but the field holds bytes. The Chinese text has
// four characters of three bytes each, so 2 gives 6. A count beyond the end, such as 11, or a
// negative one gives the whole text, 12 bytes.
TEST_F(Reader, IntroShowLengthCountsCharacters) {
  struct Case {
    const char *intro;
    const char *n;
    int32 show;
  } cases[] = {
      {"abcdef", "3", 3},
      {"abcdef", "6", 6},
      {"abcdef", "60", 6},
      {"中文字幕", "2", 6},
      {"中文字幕", "11", 12},
      {"中文字幕", "-1", 12},
  };
  for (const Case &c : cases) {
    Document doc(MOVIE_DATA_MOVIE_DETAIL);
    // The intro comes before its length in each row; the other order is not covered here.
    const std::string text = std::string("<page movie_id='4'><intro>") + c.intro + "</intro><short_intro_len>" + c.n +
                             "</short_intro_len></page>";
    ASSERT_EQ(load(MOVIE_DATA_MOVIE_DETAIL, doc, text), MOVIE_DATA_XML_OK);
    EXPECT_EQ(doc.as<MOVIE_INFO>().intro_show_length, c.show) << c.intro << " " << c.n;
    // The owner is the id of the movie the intro was read for.
    EXPECT_EQ(doc.as<MOVIE_INFO>().intro_owner, 4);
  }
}

// The result has to fit three characters and a closing zero. Decimals are cut and not rounded, so
// 8.56 gives 8.5. Values above ten become "10", without a decimal because "10.0" would need a
// fifth byte. Negative, empty and non-numeric texts give 0.0.
TEST(Score, FormattedToThreeCharacters) {
  const std::pair<const char *, const char *> cases[] = {
      {"7", "7.0"}, {"12", "10"},  {".5", "0.5"}, {"", "0.0"},    {".", "0.0"},   {"8.56", "8.5"},
      {"9.", "9.0"}, {"-3", "0.0"}, {"abc", "0.0"}, {"0", "0.0"}, {".56", "0.5"}, {"100", "10"},
  };
  for (const auto &c : cases) {
    char out[4];
    movie_data_xml_format_score(c.first, out);
    EXPECT_STREQ(out, c.second) << '"' << c.first << '"';
  }
}

struct OutcomeCase {
  const char *what;
  int32 kind;
  const char *text;
  int32 outcome;
};

// The rows cover three rules. A known element in the wrong place fails the document, even when an
// unknown element stands between it and the root. Unknown elements and attributes are passed over.
// A denial counts at any depth shown here, unless the document has already failed. The last four
// rows are documents the parser itself cannot finish.
const OutcomeCase kOutcomes[] = {
    {"second tab before the first ends", MOVIE_DATA_MAIN_FRAME,
     "<tabs><tab_info><title>a</title><tab_info><title>b</title></tab_info></tab_info></tabs>", 1},
    {"title outside tab_info", MOVIE_DATA_MAIN_FRAME, "<tabs><tab_info/><title>x</title></tabs>", 1},
    {"page_url outside tab_info", MOVIE_DATA_MAIN_FRAME, "<tabs><page_url>x</page_url></tabs>", 1},
    {"part outside episode", MOVIE_DATA_EPISODE_LIST, "<p><part_info><url_play>x</url_play></part_info></p>", 1},
    {"nested movie_info", MOVIE_DATA_MOVIE_LIST, "<l><movie_info movie_id='1'><movie_info/></movie_info></l>", 1},
    {"nested search movie", MOVIE_DATA_SEARCH_PAGE,
     "<s><filter><sec_area><movie_info><movie_info/></movie_info></sec_area></filter></s>", 1},
    {"search movie without list", MOVIE_DATA_SEARCH_RESULT, "<s><movie_info movie_id='1'/></s>", 1},
    {"recommended movie outside a group", MOVIE_DATA_HOME_PAGE, "<h><recommend_movie_info/></h>", 1},
    {"denied in a main frame", MOVIE_DATA_MAIN_FRAME,
     "<tabs><tab_info><title>a</title></tab_info><request_denied>http://deny/1</request_denied></tabs>", 2},
    {"denied deep in a home page", MOVIE_DATA_HOME_PAGE,
     "<h><recommend_list><recommend_info><request_denied>http://deny/2</request_denied></recommend_info>"
     "</recommend_list></h>",
     2},
    {"denied after a failure stays a failure", MOVIE_DATA_MAIN_FRAME,
     "<tabs><title>x</title><request_denied>http://deny/3</request_denied></tabs>", 1},
    {"title inside an unknown element outside a tab", MOVIE_DATA_MAIN_FRAME,
     "<tabs><zzz><title>x</title></zzz></tabs>", 1},
    {"unknown elements and attributes", MOVIE_DATA_MAIN_FRAME,
     "<tabs odd='1'><zzz/><tab_info tab_type='4' foo='bar'><x>y</x><title>t</title></tab_info></tabs>", 0},
    {"unknown elements only", MOVIE_DATA_PAY_INFO, "<pay odd='1'><zzz a='b'>text</zzz><info>i</info></pay>", 0},
    {"unclosed root", MOVIE_DATA_PAY_INFO, "<pay><info>i</info>", 1},
    {"invalid UTF-8", MOVIE_DATA_PAY_INFO, "<pay><info>\xC3\x28\xFF</info></pay>", 1},
    {"unknown encoding", MOVIE_DATA_PAY_INFO, "<?xml version='1.0' encoding='x-lumeo-none'?><pay/>", 1},
    {"empty file", MOVIE_DATA_PAY_INFO, "", 1},
};

TEST_F(Reader, OutcomesHandOutWholeDocumentsOnly) {
  for (const OutcomeCase &c : kOutcomes) {
    SCOPED_TRACE(c.what);
    Document doc(c.kind);
    EXPECT_EQ(load(c.kind, doc, c.text), c.outcome);
    if (c.outcome != MOVIE_DATA_XML_OK) {
      // A record that was partly filled has to be emptied again: the denied main frame has already
      // read tab "a" when the denial comes, yet none of it remains.
      EXPECT_EQ(doc.dump(), "");
    }
    if (c.outcome != MOVIE_DATA_XML_DENIED) {
      // The address belongs to the last parse alone. It is empty after a success or a failure,
      // also when a failed document contains a denial later on.
      EXPECT_STREQ(movie_data_xml_get_denied_url(), "");
    }
  }
}

TEST_F(Reader, DenialUrlIsCutAndClearedByTheNextParse) {
  const std::string url = "http://deny/" + std::string(2000, 'u');
  Document doc(MOVIE_DATA_PAY_INFO);
  ASSERT_EQ(load(MOVIE_DATA_PAY_INFO, doc, "<pay><request_denied>" + url + "</request_denied></pay>"),
            MOVIE_DATA_XML_DENIED);
  // The address has 12 + 2000 = 2012 characters, of which the first 1023 are kept. It is cut, not
  // dropped, and the outcome is still a denial.
  EXPECT_EQ(std::string(movie_data_xml_get_denied_url()), url.substr(0, 1023));
  // The same record is loaded again after the denial, so the denied load must have left it usable.
  ASSERT_EQ(load(MOVIE_DATA_PAY_INFO, doc, "<pay><info>i</info></pay>"), MOVIE_DATA_XML_OK);
  EXPECT_STREQ(movie_data_xml_get_denied_url(), "");
}

TEST_F(Reader, ArgumentsAndKindsWithoutAReader) {
  Document doc(MOVIE_DATA_PAY_INFO);
  MOVIE_DATA_RESULT result{};
  result.document = doc.data();
  const std::string path = dir_.write("p.cxml", "<pay/>");
  EXPECT_EQ(movie_data_xml_load_data_from_xml(MOVIE_DATA_PAY_INFO, nullptr, path.c_str()), 1624);
  EXPECT_EQ(movie_data_xml_load_data_from_xml(MOVIE_DATA_PAY_INFO, &result, nullptr), 1624);
  // A file that cannot be found gives the same 1624 as a null argument.
  EXPECT_EQ(movie_data_xml_load_data_from_xml(MOVIE_DATA_PAY_INFO, &result, dir_.file("missing").c_str()), 1624);
  // These kinds answer 0 for a valid file although the record behind the result is one for pay
  // information. A caller therefore cannot take 0 as proof that a record was filled.
  for (int32 kind : {6, 7, 9, 10}) EXPECT_EQ(movie_data_xml_load_data_from_xml(kind, &result, path.c_str()), 0);
  EXPECT_EQ(movie_data_xml_load_data_from_xml(MOVIE_DATA_PAY_INFO, &result, path.c_str()), 0);
}

// Every fixture cut at every byte: never success with fewer records than the whole document.
TEST_F(Reader, CutDocumentsAreNeverHandedOut) {
  // The denial stands between two complete tabs, so cuts fall before it, inside it and after it.
  const std::string denied =
      "<tabs><tab_info><title>a</title></tab_info><request_denied>http://deny/c</request_denied>"
      "<tab_info><title>b</title></tab_info></tabs>";
  struct Doc {
    int32 kind;
    std::string text;
  };
  std::vector<Doc> docs;
  for (const Fixture &f : kFixtures) docs.push_back({f.kind, document_text(std::string(f.name) + ".cxml")});
  docs.push_back({MOVIE_DATA_QUERY_RESULT_PAGE, document_text("filter_page.cxml")});
  docs.push_back({MOVIE_DATA_MAIN_FRAME, denied});
  for (const Doc &d : docs) {
    Document whole(d.kind);
    const size_t denial_end = d.text.find("</request_denied>");
    ASSERT_EQ(load(d.kind, whole, d.text), denial_end == std::string::npos ? MOVIE_DATA_XML_OK : MOVIE_DATA_XML_DENIED);
    // For the denied document this is the empty dump, since a denial hands out no record.
    const std::string full = whole.dump();
    for (size_t cut = 0; cut < d.text.size(); ++cut) {
      // The file road (1024-byte chunks) at a sample of cuts, the memory road at every one.
      const bool by_file = cut % 61 == 0;
      Document doc(d.kind);
      // The memory load gets the full text with a shorter length, so a reader that went past the
      // length would be caught by the checks below.
      const int32 outcome = by_file ? load(d.kind, doc, d.text.substr(0, cut))
                                    : movie_data_xml_load_data_from_buffer(d.kind, doc.data(), d.text.data(),
                                                                           int32(cut));
      // A cut document can still be whole, for example when just a line break after the root
      // element is lost. Its dump then has to equal the full one.
      if (outcome == MOVIE_DATA_XML_OK) {
        ASSERT_EQ(doc.dump(), full) << "cut at " << cut;
        continue;
      }
      ASSERT_EQ(doc.dump(), "") << "cut at " << cut;
      // Once the text of the denial is complete, a cut gives a denial even if the closing tag is
      // missing. A cut before its opening tag gives a failure. For a cut between the two, the
      // empty record is checked but the outcome is left open.
      if (denial_end != std::string::npos && cut >= denial_end) {
        ASSERT_EQ(outcome, MOVIE_DATA_XML_DENIED) << cut;
      } else if (denial_end == std::string::npos || cut < d.text.find("<request_denied>")) {
        ASSERT_EQ(outcome, MOVIE_DATA_XML_FAILED) << cut;
      }
    }
  }
}

// Each of the three parts works alike: dump the source, copy it, clean the source, then dump the
// copy. A copy that shared a text or a list with its source would now point at freed memory and no
// longer match.
TEST_F(Reader, CopiesOutliveTheirSource) {
  Document list(MOVIE_DATA_MOVIE_LIST);
  ASSERT_EQ(load(MOVIE_DATA_MOVIE_LIST, list, document_text("movie_list.cxml")), MOVIE_DATA_XML_OK);
  const auto *src = static_cast<MOVIE_INFO *>(LIST_VALUE(LIST_BEGIN(list.as<MOVIE_LIST>().movies)));
  ASSERT_EQ(src->intro_owner, 501);
  catalogue_test::Dump before;
  catalogue_test::dump_movie(before, *src);
  // The target is not initialised, so the copy function has to write it without first freeing what
  // it seems to hold.
  MOVIE_INFO copy;
  ASSERT_EQ(movie_data_movie_info_copy(&copy, src), 0);
  movie_data_movie_list_clean(&list.as<MOVIE_LIST>());
  catalogue_test::Dump after;
  catalogue_test::dump_movie(after, copy);
  std::string want = before.joined();
  // A copy does not take over the intro's owner: it becomes 0, and a zero owner has no line in the
  // dump. The 16 characters removed are "intro_owner=501" and its line break.
  want.replace(want.find("intro_owner=501\n"), 16, "");
  EXPECT_EQ(after.joined(), want);
  EXPECT_EQ(copy.intro_owner, 0);
  movie_data_movie_info_clean(&copy);
  EXPECT_EQ(movie_data_movie_info_copy(nullptr, &copy), 1624);

  Document episodes(MOVIE_DATA_EPISODE_LIST);
  ASSERT_EQ(load(MOVIE_DATA_EPISODE_LIST, episodes, document_text("episode_list.cxml")), MOVIE_DATA_XML_OK);
  const auto *ep = static_cast<MOVIE_EPISODE_INFO *>(LIST_VALUE(LIST_BEGIN(episodes.as<MOVIE_EPISODE_LIST>().episodes)));
  catalogue_test::Dump ep_before;
  catalogue_test::dump_episode(ep_before, *ep);
  MOVIE_EPISODE_INFO ep_copy;
  ASSERT_EQ(movie_data_movie_episode_info_copy(&ep_copy, ep), 0);
  movie_data_movie_episode_list_clean(&episodes.as<MOVIE_EPISODE_LIST>());
  catalogue_test::Dump ep_after;
  catalogue_test::dump_episode(ep_after, ep_copy);
  EXPECT_EQ(ep_after.joined(), ep_before.joined());
  const auto *part = static_cast<MOVIE_PART_INFO *>(LIST_VALUE(LIST_BEGIN(ep_copy.parts)));
  // Reads an address two levels down, inside a part of the copied episode, after the source list
  // is gone.
  EXPECT_STREQ(movie_data_movie_part_info_get_play_url(part, 4), "http://v/10/4.m3u8");
  movie_data_movie_episode_info_clean(&ep_copy);

  Document comments(MOVIE_DATA_COMMENTS);
  ASSERT_EQ(load(MOVIE_DATA_COMMENTS, comments, document_text("comments.cxml")), MOVIE_DATA_XML_OK);
  const auto *review = static_cast<MOVIE_COMMENT_CONTENT *>(LIST_VALUE(LIST_BEGIN(comments.as<MOVIE_COMMENTS>().reviews)));
  catalogue_test::Dump r_before;
  catalogue_test::dump_review(r_before, *review);
  MOVIE_COMMENT_CONTENT r_copy;
  ASSERT_EQ(movie_data_movie_comment_content_copy(&r_copy, review), 0);
  movie_data_movie_comments_clean(&comments.as<MOVIE_COMMENTS>());
  catalogue_test::Dump r_after;
  catalogue_test::dump_review(r_after, r_copy);
  EXPECT_EQ(r_after.joined(), r_before.joined());
  movie_data_movie_comment_content_clean(&r_copy);
}

TEST_F(Reader, HundredThousandMoviesAreReadAndFreed) {
  std::string text = "<movie_list_page><movie_list total_count='100000'/>";
  for (int i = 0; i < 100000; ++i) text += "<movie_info movie_id='" + std::to_string(i) + "'><title>m</title></movie_info>";
  text += "</movie_list_page>";
  Document doc(MOVIE_DATA_MOVIE_LIST);
  ASSERT_EQ(load(MOVIE_DATA_MOVIE_LIST, doc, text), MOVIE_DATA_XML_OK);
  // The count is taken from the list itself and not from the total_count attribute. The records
  // are released when doc goes out of scope, so freeing the long list is part of the test.
  EXPECT_EQ(list_size(&doc.as<MOVIE_LIST>().movies), 100000u);
}

// The limit for a text is 8192 bytes, inclusive. One byte more leaves the field empty instead of
// cutting the text, and the document still succeeds with the fields after it read.
TEST_F(Reader, OverlongTextLeavesItsFieldEmpty) {
  Document doc(MOVIE_DATA_MOVIE_DETAIL);
  const std::string text = "<page movie_id='5'><title>" + std::string(8193, 't') + "</title><area>" +
                           std::string(8192, 'a') + "</area><tags>x</tags></page>";
  ASSERT_EQ(load(MOVIE_DATA_MOVIE_DETAIL, doc, text), MOVIE_DATA_XML_OK);
  const auto &m = doc.as<MOVIE_INFO>();
  EXPECT_EQ(m.title.length, 0u);
  EXPECT_EQ(m.area.length, 8192u);
  EXPECT_STREQ(vstring_cstr(&m.tags), "x");
}

TEST_F(Reader, EntityExpansionIsBounded) {
  // In an attribute, the expansion is expat's alone; expat stops it at its amplification limit.
  std::string dtd = "<!DOCTYPE pay [<!ENTITY l0 \"lollollollollol\">";
  // Each level names the one before it ten times. The 15 characters of l0 would therefore grow to
  // 15 times 10^9, about 15 GB, in l9.
  for (int i = 1; i < 10; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  // ru_maxrss is the peak of the process, in kilobytes on Linux. Memory that was taken and given
  // back during the load still counts, as far as it goes above the earlier peak.
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  Document doc(MOVIE_DATA_PAY_INFO);
  EXPECT_EQ(load(MOVIE_DATA_PAY_INFO, doc, dtd + "<pay><movie_pay_info peerid='&l9;'/></pay>"), MOVIE_DATA_XML_FAILED);
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kB";
}

TEST_F(Reader, ExternalEntitiesAreNeverRead) {
  const std::string secret = "lumeo-secret-text-41";
  const std::string local = dir_.write("secret.txt", secret);
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.put_file("/entity.txt", secret);
  // Three ways to name the same text: a file address, a bare path and an HTTP address. Each source
  // really exists, so its absence from the record is not due to a failed lookup.
  for (const std::string &system : {"file://" + local, local, server.url("/entity.txt")}) {
    SCOPED_TRACE(system);
    Document doc(MOVIE_DATA_PAY_INFO);
    const std::string text = "<!DOCTYPE pay [<!ENTITY e SYSTEM \"" + system + "\">]><pay><info>a&e;b</info></pay>";
    const int32 outcome = load(MOVIE_DATA_PAY_INFO, doc, text);
    // Whether such a document loads or fails is left open. What counts is that the text does not
    // reach the record.
    EXPECT_NE(outcome, MOVIE_DATA_XML_DENIED);
    EXPECT_EQ(doc.dump().find(secret), std::string::npos) << doc.dump();
  }
  // Checked after all three documents, and it covers a fetch whose result was thrown away, which
  // the dump would not show.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
