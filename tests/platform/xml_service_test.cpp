// XML service: callback order and text rules as a table, chunked file reading, real documents
// against python's xml.etree, and cut or damaged documents.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/custom_fun.h"
#include "support/fault_table.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "platform/text/xml_service.h"

namespace {

// Logs every callback; nodes are numbered in creation order and checked against the stack of
// open elements, so an end that gets another element's node is seen.
struct Recorder {
  // One line per callback. Callback arguments are copied into strings, so the log stays usable
  // after the service is destroyed.
  std::vector<std::string> log;
  // Numbers of the elements started but not yet ended, innermost last.
  std::vector<intptr_t> open;
  // Starts at 1 so that no node is ever a null pointer; "parent=0" in a log therefore means that
  // there is no parent.
  intptr_t next = 1;
  bool mismatched = false;
  bool with_attrs_in_start = false;
};

// Nodes are plain numbers carried in a pointer and must never be dereferenced.
std::string node_name(void *node) { return std::to_string(reinterpret_cast<intptr_t>(node)); }

// Hands the service a node and a type that both derive from the same number: the third element
// gets node 3 and type 30. The service must pass this pair back unchanged, which on_attr and
// on_end check and the parent and text log lines show.
void on_start(void *user, void *parent, int parent_type, int32 depth, const char *name, void **node, int *type) {
  Recorder *r = static_cast<Recorder *>(user);
  r->log.push_back("start " + std::to_string(depth) + " " + name + " parent=" + node_name(parent) + "/" +
                   std::to_string(parent_type));
  *node = reinterpret_cast<void *>(r->next);
  *type = int(r->next * 10);
  r->open.push_back(r->next++);
}

// Variant for the reader that delivers attributes together with the start. It writes the same
// "attr" lines as on_attr, so both kinds of log can be compared in one format.
void on_start_ex(void *user, void *parent, int parent_type, int32 depth, const char *name, const char **attrs,
                 int32 count, void **node, int *type) {
  on_start(user, parent, parent_type, depth, name, node, type);
  Recorder *r = static_cast<Recorder *>(user);
  for (int32 i = 0; i < count; ++i) {
    // The array is flat, with count pairs in it: pair i has its name at 2 * i and its value right
    // after it.
    r->log.push_back(std::string("attr ") + attrs[2 * i] + "=" + attrs[2 * i + 1]);
  }
}

void on_attr(void *user, void *node, int type, int32, const char *name, const char *value) {
  Recorder *r = static_cast<Recorder *>(user);
  // Attributes must belong to the innermost open element. The empty test comes first because
  // back() on an empty vector is undefined.
  if (r->open.empty() || r->open.back() != reinterpret_cast<intptr_t>(node) || type != r->open.back() * 10) {
    r->mismatched = true;
  }
  r->log.push_back(std::string("attr ") + name + "=" + value);
}

void on_text(void *user, void *node, int, int32 depth, const char *text) {
  Recorder *r = static_cast<Recorder *>(user);
  // No check against the stack here; the node number goes into the log, so the expected lines
  // catch text given to the wrong element.
  r->log.push_back("text " + std::to_string(depth) + " " + node_name(node) + " [" + text + "]");
}

void on_end(void *user, void *node, int type, int32 depth, const char *name) {
  Recorder *r = static_cast<Recorder *>(user);
  if (r->open.empty() || r->open.back() != reinterpret_cast<intptr_t>(node) || type != r->open.back() * 10) {
    r->mismatched = true;
  }
  // Pops even after a mismatch, so one wrong end doesn't shift the stack for the ends that follow.
  // An end with nothing open has already been flagged above and must not pop.
  if (!r->open.empty()) r->open.pop_back();
  r->log.push_back("end " + std::to_string(depth) + " " + name);
}

// Parses from memory with a fresh service and recorder, so no text or stack state carries over
// between calls. The two out parameters are optional.
std::vector<std::string> parse(const std::string &doc, int32 *result = nullptr, bool *mismatched = nullptr) {
  Recorder r;
  XML_SERVICE *svc = create_xml_service();
  int32 ret = read_xml_buffer(svc, doc.data(), int32(doc.size()), &r, on_start, on_end, on_attr, on_text);
  destroy_xml_service(svc);
  if (result) *result = ret;
  if (mismatched) *mismatched = r.mismatched;
  return r.log;
}

std::vector<std::string> parse_file(const std::string &path, int32 *result = nullptr) {
  Recorder r;
  XML_SERVICE *svc = create_xml_service();
  int32 ret = read_xml_file(svc, path.c_str(), 0, &r, on_start, on_end, on_attr, on_text);
  // Checked here rather than returned, so callers of the file variant need no extra parameter. It
  // has to be an EXPECT, since ASSERT can't be used in a function that returns a value.
  EXPECT_FALSE(r.mismatched);
  destroy_xml_service(svc);
  if (result) *result = ret;
  return r.log;
}

using Log = std::vector<std::string>;

TEST(XmlService, CallbacksAndTextRules) {
  // The second text is longer than the first, so room that was enough for 300 characters is not
  // enough for the next element's 700.
  const std::string long1(300, 'a'), long2(700, 'b');
  struct Case {
    const char *name;
    std::string doc;
    Log want;
  } cases[] = {
      {"root with attributes and text",
       "<r a=\"1\" b=\"two\">hi</r>",
       {"start 0 r parent=0/0", "attr a=1", "attr b=two", "text 0 1 [hi]", "end 0 r"}},
      {"nesting hands each element its parent",
       "<r><a><b/></a><c/></r>",
       {"start 0 r parent=0/0", "start 1 a parent=1/10", "start 2 b parent=2/20", "end 2 b", "end 1 a",
        "start 1 c parent=1/10", "end 1 c", "end 0 r"}},
      {"white space trimmed and joined once",
       "<r>  Hello \n  world  </r>",
       {"start 0 r parent=0/0", "text 0 1 [Hello world]", "end 0 r"}},
      {"CDATA kept unchanged",
       "<r><![CDATA[  a \n b  ]]></r>",
       {"start 0 r parent=0/0", "text 0 1 [  a \n b  ]", "end 0 r"}},
      {"text before CDATA dropped, after it ignored",
       "<r>x<![CDATA[ y ]]>z</r>",
       {"start 0 r parent=0/0", "text 0 1 [ y ]", "end 0 r"}},
      {"text, child, text: only the child's",
       "<r>x<c>y</c>z</r>",
       {"start 0 r parent=0/0", "start 1 c parent=1/10", "text 1 2 [y]", "end 1 c", "end 0 r"}},
      {"long text whole, then a longer one",
       "<r><a>" + long1 + "</a><b>" + long2 + "</b><c>s</c></r>",
       {"start 0 r parent=0/0", "start 1 a parent=1/10", "text 1 2 [" + long1 + "]", "end 1 a",
        "start 1 b parent=1/10", "text 1 3 [" + long2 + "]", "end 1 b", "start 1 c parent=1/10",
        "text 1 4 [s]", "end 1 c", "end 0 r"}},
      {"entities joined without spaces",
       "<r>a&amp;b &lt; c</r>",
       {"start 0 r parent=0/0", "text 0 1 [a&b < c]", "end 0 r"}},
      {"white space only gives no text", "<r> \n\t </r>", {"start 0 r parent=0/0", "end 0 r"}},
      {"empty document", "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both start at values that the checks below reject, so the checks pass only if parse really
    // writes them.
    int32 ret = -1;
    bool mismatched = true;
    EXPECT_EQ(parse(c.doc, &ret, &mismatched), c.want);
    EXPECT_EQ(ret, 0);
    EXPECT_FALSE(mismatched);
  }
}

TEST(XmlService, TextPiecesJoinWithOneSpace) {
  Recorder r;
  XML_SERVICE *svc = create_xml_service();
  // An empty read gives no callbacks of its own, but it leaves the recorder and the callbacks set
  // in the service. The handlers called directly below depend on that.
  ASSERT_EQ(read_xml_buffer(svc, "", 0, &r, on_start, on_end, on_attr, on_text), 0);
  // The attribute list ends with a null entry; here it holds nothing else.
  const char *attrs[] = {nullptr};
  xml_element_start(svc, "r", attrs);
  // The lengths are exact byte counts: two spaces and five letters make 7, and the second piece
  // with its newline and surrounding spaces makes 11. The trailing white space of the second piece
  // is trimmed at the end tag.
  xml_character_data(svc, "  Hello", 7);
  xml_character_data(svc, " \n  world  ", 11);
  xml_element_end(svc, "r");
  EXPECT_EQ(r.log, (Log{"start 0 r parent=0/0", "text 0 1 [Hello world]", "end 0 r"}));
  // A text cut at a chunk border arrives in two pieces the same way.
  lumeo_test::TempDir dir;
  std::string head = "<r><!--";
  // The comment is filler that causes no callbacks. The 13 bytes set aside are "--><t>" (6) and "
  // Hello" (7), so with the 7 bytes of head the filler is 1004 bytes and the first 1024-byte chunk
  // ends right after "Hello".
  std::string doc = head + std::string(1024 - head.size() - 13, 'x') + "--><t>  Hello";
  ASSERT_EQ(doc.size(), 1024u);
  doc += " \n  world  </t></r>";
  EXPECT_EQ(parse_file(dir.write("split.xml", doc)),
            (Log{"start 0 r parent=0/0", "start 1 t parent=1/10", "text 1 2 [Hello world]", "end 1 t", "end 0 r"}));
  destroy_xml_service(svc);
}

// With no start callback nobody supplies a node, so the text lines show node 0. on_end still runs
// and sets mismatched, because the recorder's own stack stays empty; that flag is deliberately
// left out of the checks here.
TEST(XmlService, WithoutStartCallbacksTheStacksStayBalanced) {
  Recorder r;
  XML_SERVICE *svc = create_xml_service();
  const std::string doc = "<r><a>x</a><b><c>y</c></b></r>";
  ASSERT_EQ(read_xml_buffer(svc, doc.data(), int32(doc.size()), &r, nullptr, on_end, nullptr, on_text), 0);
  EXPECT_EQ(r.log, (Log{"text 1 0 [x]", "end 1 a", "text 2 0 [y]", "end 2 c", "end 1 b", "end 0 r"}));
  // The service must push and pop for each element even when no callback is given, otherwise
  // entries would remain after the root has ended.
  EXPECT_EQ(list_size(&svc->node_stack), 0u);
  destroy_xml_service(svc);
}

// Counts the file reads of one test and what each delivered.
std::vector<ssize_t> g_reads;
// The read hook is a plain function pointer with no user argument, so the counts have to go
// through a global that the test clears first.
ssize_t counting_read(int fd, void *buf, size_t size) {
  ssize_t n = read(fd, buf, size);
  g_reads.push_back(n);
  return n;
}

TEST(XmlService, FilesInChunks) {
  lumeo_test::TempDir dir;
  // Built to be exactly two chunks long. The loop stops at 2035 bytes (3 for the root tag and 254
  // elements of 8), then 9 spaces and the 4-byte end tag make 2048. The loop's limit also keeps
  // the number of spaces from going below zero.
  std::string doc = "<r>";
  while (doc.size() < 2048 - 4 - 9) doc += "<a>x</a>";
  doc += std::string(2048 - 4 - doc.size(), ' ') + "</r>";
  ASSERT_EQ(doc.size(), 2048u);
  const std::string exact = dir.write("exact.xml", doc);
  // The reference log comes from the same bytes parsed in memory, so any difference is due to the
  // reading in chunks.
  const Log whole = parse(doc);
  g_reads.clear();
  // Installed for this one parse only; the file cases further down must not go through the
  // counter.
  g_custom_fun.read.store(counting_read);
  const Log got = parse_file(exact);
  g_custom_fun.read.store(nullptr);
  EXPECT_EQ(got, whole);
  // The last chunk is full, so only a further read that returns 0 can show the end of the file.
  EXPECT_EQ(g_reads, (std::vector<ssize_t>{1024, 1024, 0}));

  int32 ret = -1;
  EXPECT_TRUE(parse_file(dir.write("empty.xml", ""), &ret).empty());
  EXPECT_EQ(ret, 0);
  // A missing file looks just like an empty one to the caller: no callbacks and result 0.
  EXPECT_TRUE(parse_file(dir.file("missing.xml"), &ret).empty());
  EXPECT_EQ(ret, 0);
  {
    lumeo_test::Faults faults;
    // A read that delivers less than was asked for is not the end of the file, so the log must not
    // change.
    faults.short_reads(100);
    EXPECT_EQ(parse_file(exact), whole);
  }
  {
    lumeo_test::Faults faults;
    faults.fail_reads(5);
    // A read error doesn't show in the result either; the empty log is the only sign of it.
    EXPECT_TRUE(parse_file(exact, &ret).empty());
    EXPECT_EQ(ret, 0);
  }
}

// Real documents: names, depths and attributes in order as python's xml.etree reads them.
const char *kEtree = R"(
import sys, xml.etree.ElementTree as ET
def walk(e, d):
    print('start', d, e.tag)
    for k, v in e.attrib.items(): print('attr %s=%s' % (k, v))
    for c in e: walk(c, d + 1)
walk(ET.parse(sys.stdin.readline().strip()).getroot(), 0)
)";

// Generates three documents: nested elements with many attributes, a property list with a DOCTYPE
// and entities, and a catalogue with non-ASCII bytes, an entity inside an attribute, and CDATA
// that contains "<". Both the comparison with python and the damage test use them.
std::vector<std::string> documents() {
  std::string res = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources rootpath=\"images\">\n";
  for (int i = 0; i < 30; ++i) {
    res += " <res id=\"page" + std::to_string(i) + "\" loadmode=\"share\">\n  <res id=\"bg\">\n"
           "   <entity type=\"texture\" mode=\"multiple\" style=\"3grid_h\">\n"
           "    <attribute pos=\"0\" filename=\"l.png\"/><attribute pos=\"1\" filename=\"m.png\"/>\n"
           "   </entity>\n  </res>\n  <res id=\"pen\"><entity type=\"pen\" color=\"FF0000FF\" width=\"2\" "
           "style=\"dash\"/></res>\n </res>\n";
  }
  res += "</resources>\n";
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist>\n<plist version=\"1.0\"><dict>\n";
  for (int i = 0; i < 40; ++i) {
    plist += "<key>Key" + std::to_string(i) + "</key><string>value &amp; " + std::to_string(i) +
             "</string><key>n</key><integer>" + std::to_string(i * 7) + "</integer><array><true/><false/></array>\n";
  }
  plist += "</dict></plist>\n";
  std::string page = "<catalogue version=\"2\" lang=\"zh\">\n";
  for (int i = 0; i < 50; ++i) {
    page += "<item id=\"" + std::to_string(i) + "\" title=\"\xE7\x94\xB5\xE5\xBD\xB1 " + std::to_string(i) +
            "\" url=\"http://a/b?x=1&amp;y=2\"><name><![CDATA[Film <" + std::to_string(i) +
            ">]]></name><desc>  long\n  text  </desc></item>\n";
  }
  page += "</catalogue>\n";
  return {res, plist, page};
}

TEST(XmlService, RealDocumentsMatchPython) {
  lumeo_test::TempDir dir;
  int n = 0;
  for (const std::string &doc : documents()) {
    const std::string path = dir.write("doc" + std::to_string(n++) + ".xml", doc);
    std::string out;
    // The script takes the file's path from standard input, hence the newline after it.
    ASSERT_TRUE(lumeo_test::run_python(kEtree, path + "\n", &out));
    Recorder r;
    XML_SERVICE *svc = create_xml_service();
    // No text callback is passed, so this test compares structure and attributes only.
    ASSERT_EQ(read_xml_file_ex(svc, path.c_str(), 0, &r, on_start_ex, on_end, nullptr), 0);
    destroy_xml_service(svc);
    std::string mine;
    for (const std::string &line : r.log) {
      // Python's output has no parent field, so "start 1 a parent=1/10" is cut to "start 1 a". End
      // lines are left out for the same reason.
      if (line.rfind("start ", 0) == 0) mine += line.substr(0, line.find(" parent=")) + "\n";
      else if (line.rfind("attr ", 0) == 0) mine += line + "\n";
    }
    EXPECT_EQ(mine, out);
    EXPECT_FALSE(r.mismatched);
    EXPECT_TRUE(r.open.empty());
  }
}

// True if part equals the first entries of whole; an empty part always passes. The size test keeps
// the index below inside whole.
bool is_prefix(const Log &part, const Log &whole) {
  if (part.size() > whole.size()) return false;
  for (size_t i = 0; i < part.size(); ++i)
    if (part[i] != whole[i]) return false;
  return true;
}

TEST(XmlService, CutAndDamagedDocumentsGiveAPrefix) {
  for (const std::string &doc : documents()) {
    const Log whole = parse(doc);
    for (int k = 1; k < 10; ++k) {
      // Cuts at one tenth to nine tenths of the length, so the piece is never empty and never the
      // full document.
      const size_t at = doc.size() * size_t(k) / 10;
      int32 ret = -1;
      bool mismatched = true;
      Log cut = parse(doc.substr(0, at), &ret, &mismatched);
      // Malformed input isn't reported in the result, which is 0 here too. What the caller gets is
      // the callbacks up to the error, in their normal order.
      EXPECT_EQ(ret, 0);
      EXPECT_FALSE(mismatched);
      EXPECT_TRUE(is_prefix(cut, whole)) << "cut at " << at;
      // Strictly shorter, because each cut loses at least the root's end.
      EXPECT_LT(cut.size(), whole.size());
      std::string damaged = doc;
      // Moves past any "<" already there, since writing the same byte again would damage nothing.
      size_t pos = at;
      while (damaged[pos] == '<') ++pos;
      damaged[pos] = '<';
      Log bad = parse(damaged, &ret, &mismatched);
      EXPECT_EQ(ret, 0);
      EXPECT_FALSE(mismatched);
      EXPECT_TRUE(is_prefix(bad, whole)) << "flipped at " << pos;
    }
  }
}

}  // namespace
