// The torrent parser on files written by a python bencode writer (and by mktorrent): info hashes
// against hashlib, names in each encoding mode, the error codes, and hostile files of every kind:
// wrong keys, deep nesting, huge claimed lengths and numbers, unsafe names, cuts and flipped bytes.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "taskman/runtime/em_torrent_parser.h"

namespace {

using lumeo_test::TempDir;

// Builds torrent files, hands them to the parser and checks the error code or the fields of the
// result. Well-formed files come from a python script that turns a JSON value into bencode and
// prints a SHA-1 to compare with, while damaged ones are written as literal bencode strings. The
// fixture starts the parser module before each test and holds at most one result, which parse()
// releases before it reads the file again. Tests that look at info_ therefore see the last parse
// alone.
std::string maker() { return lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/torrent_maker.py"); }

// Writes the torrent; gives the python SHA-1 of its info bytes.
std::string make_torrent(const std::string &path, const std::string &value_json, bool sort = false) {
  std::string out;
  // The value is pasted in as it is, so callers pass finished JSON; the path is not escaped
  // either.
  std::string line = "{\"path\": \"" + path + "\", \"sort\": " + (sort ? "true" : "false") + ", \"value\": " + value_json + "}\n";
  // A non-fatal check, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(lumeo_test::run_python(maker(), line, &out)) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string hex(const uint8 *p, size_t n) { return lumeo_test::to_hex(p, n); }

// JSON strings hold text, and the GBK and Big5 names are not valid UTF-8, so raw bytes travel as
// hex: "p" becomes {"__bytes__": "70"}.
std::string bytes_json(const std::string &b) {
  return "{\"__bytes__\": \"" + lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(b.data()), b.size()) + "\"}";
}

// A torrent keeps a 20-byte SHA-1 for each piece, so pieces(51) is 1020 bytes and pieces(700) is
// 14000. The content is filler and matches no file data.
std::string pieces(int n) { return bytes_json(std::string(size_t(20 * n), 'p')); }

class Torrent : public ::testing::Test {
 protected:
  void SetUp() override {
    em_init_tp_module();
    path_ = dir_.file("t.torrent");
  }
  void TearDown() override {
    // The result is released while the module is still up, so this has to come before
    // em_uninit_tp_module.
    if (info_ != nullptr) em_tp_release_seed_info(info_);
    em_uninit_tp_module();
  }
  int32 parse(uint32 mode = 2) {
    if (info_ != nullptr) em_tp_release_seed_info(info_);
    // Cleared so that a parse that fails without setting the pointer leaves null, and neither the
    // next parse nor TearDown releases the old result twice.
    info_ = nullptr;
    return em_tp_get_seed_info(path_.c_str(), mode, &info_);
  }
  TempDir dir_;
  std::string path_;
  EM_TP_SEED_INFO *info_ = nullptr;
};

TEST_F(Torrent, InfoHashEqualsSha1OfTheInfoBytes) {
  for (int n : {1, 51, 700}) {
    SCOPED_TRACE(n);
    std::string single = "{\"announce\": \"http://127.0.0.1/a\", \"info\": {\"length\": 600, \"name\": \"one.bin\", "
                         "\"piece length\": 16384, \"pieces\": " + pieces(n) + "}}";
    std::string want = make_torrent(path_, single, true);
    ASSERT_EQ(0, parse());
    EXPECT_EQ(want, hex(info_->_info_hash, 20));
    ASSERT_EQ(1u, info_->_file_num);
    EXPECT_STREQ("one.bin", info_->_file_item_array[0]._file_name);
    EXPECT_STREQ("", info_->_file_item_array[0]._file_path);
    EXPECT_EQ(0u, info_->_file_item_array[0]._file_offset);
    EXPECT_EQ(600u, info_->_file_total_size);

    std::string multi = "{\"info\": {\"files\": [{\"length\": 100, \"path\": [\"a.txt\"]}, {\"length\": 200, \"path\": "
                        "[\"sub\", \"b.txt\"]}, {\"length\": 300, \"path\": [\"c.txt\"]}], \"name\": \"album\", "
                        "\"piece length\": 262144, \"pieces\": " + pieces(n) + "}}";
    want = make_torrent(path_, multi, true);
    ASSERT_EQ(0, parse());
    EXPECT_EQ(want, hex(info_->_info_hash, 20));
    ASSERT_EQ(3u, info_->_file_num);
    EXPECT_STREQ("album", info_->_title_name);
    EXPECT_EQ(600u, info_->_file_total_size);
    // Each offset is the sum of the lengths before it: 0, then 100, then 100 + 200 = 300. The last
    // file's 300 bytes bring the total to 600.
    const uint64 offsets[] = {0, 100, 300};
    for (uint32 i = 0; i < 3; ++i) {
      EXPECT_EQ(i, info_->_file_item_array[i]._file_index);
      EXPECT_EQ(offsets[i], info_->_file_item_array[i]._file_offset);
    }
    // The title and the directory elements form the path, with a closing slash; the last element
    // of the list is kept apart as the file name.
    EXPECT_STREQ("album/sub/", info_->_file_item_array[1]._file_path);
    EXPECT_STREQ("b.txt", info_->_file_item_array[1]._file_name);
  }
}

TEST_F(Torrent, NamesInEachMode) {
  // The same two characters in three encodings: three bytes each in UTF-8, two each in GBK and
  // Big5.
  const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87", gbk = "\xd6\xd0\xce\xc4", big5 = "\xa4\xa4\xa4\xe5";
  auto torrent = [&](const std::string &enc_key, const std::string &name, bool with_utf8) {
    std::string v = "{" + enc_key + "\"info\": {\"length\": 5, \"name\": " + bytes_json(name) +
                    (with_utf8 ? ", \"name.utf-8\": " + bytes_json(utf8) : "") + ", \"piece length\": 4}}";
    make_torrent(path_, v);
  };
  // In the rows below, mode 1 asks for GBK, 2 for UTF-8, 3 for Big5 and 4 for the "name.utf-8"
  // twin, which has to be there. want_encoding is what the torrent declares (0 GBK, 1 UTF-8, 2
  // Big5), not what the mode gives out. GBK to Big5 and Big5 to GBK are expected to fail.
  struct Case {
    const char *what;
    std::string enc_key, name;
    bool with_utf8;
    uint32 mode;
    int32 want_ret;
    std::string want_name;
    uint32 want_encoding;
  } cases[] = {
      {"utf8 torrent, mode 2", "\"encoding\": \"utf8\", ", utf8, false, 2, 0, utf8, 1},
      {"utf8 torrent, mode 1", "\"encoding\": \"utf8\", ", utf8, false, 1, 0, gbk, 1},
      {"utf8 torrent, mode 3", "\"encoding\": \"UTF-8\", ", utf8, false, 3, 0, big5, 1},
      {"utf8 torrent, mode 0", "\"encoding\": \"utf-8\", ", utf8, false, 0, 0, utf8, 1},
      {"gbk torrent, mode 2", "\"encoding\": \"GBK\", ", gbk, false, 2, 0, utf8, 0},
      {"gbk torrent, mode 1", "", gbk, false, 1, 0, gbk, 0},
      {"gbk torrent, mode 3", "", gbk, false, 3, 15370, "", 0},
      {"big5 torrent, mode 2", "\"codepage\": 950, ", big5, false, 2, 0, utf8, 2},
      {"big5 torrent, mode 1", "\"encoding\": \"Big5\", ", big5, false, 1, 15373, "", 2},
      {"gbk name with utf-8 twin, mode 2", "", gbk, true, 2, 0, utf8, 0},
      {"gbk name with utf-8 twin, mode 1", "", gbk, true, 1, 0, gbk, 0},
      {"mode 4 without twin", "", gbk, false, 4, 15375, "", 0},
      {"mode 4 with twin", "", gbk, true, 4, 0, utf8, 0},
      {"bad utf-8 to gbk", "\"encoding\": \"utf8\", ", "\xff\xfe", false, 1, 15371, "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    torrent(c.enc_key, c.name, c.with_utf8);
    ASSERT_EQ(c.want_ret, parse(c.mode));
    // After an error there may be no result to look at, so the name and encoding of such a row are
    // not compared.
    if (c.want_ret != 0) continue;
    EXPECT_EQ(c.want_name, std::string(info_->_title_name, info_->_title_name_len));
    EXPECT_EQ(c.want_encoding, info_->_encoding);
  }
  // Mode 5 follows the default mode set last.
  torrent("\"encoding\": \"utf8\", ", utf8, false);
  // No default has been set in this test yet, and the name comes out in GBK, as with mode 1.
  ASSERT_EQ(0, parse(5));
  EXPECT_EQ(gbk, std::string(info_->_title_name));
  ASSERT_EQ(0, em_tp_set_default_switch_mode(2));
  ASSERT_EQ(0, parse(5));
  EXPECT_EQ(utf8, std::string(info_->_title_name));
  EXPECT_EQ(EM_TP_BAD_MODE, em_tp_set_default_switch_mode(6));
}

TEST_F(Torrent, FileErrors) {
  EXPECT_EQ(EM_TP_NO_FILE, parse());
  dir_.write("t.torrent", "");
  EXPECT_EQ(EM_TP_BAD_TORRENT, parse());
  int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Stretches the empty file to 2^32 bytes without writing data. Held in 32 bits that size would
  // read as 0 and look like the empty file above, so the separate error code shows that the full
  // size was seen.
  ASSERT_EQ(0, ftruncate(fd, off_t(4294967296LL)));
  close(fd);
  EXPECT_EQ(EM_TP_FILE_TOO_LARGE, parse());
  em_uninit_tp_module();
  dir_.write("t.torrent", "d4:infod6:lengthi1e4:name1:a12:piece lengthi1eee");
  EXPECT_EQ(EM_TP_NOT_STARTED, parse());
  // The same file now parses, so the error before came from the module's state and not from the
  // bytes. TearDown also expects a started module.
  em_init_tp_module();
  EXPECT_EQ(0, parse());
  char window[8];
  EM_BC_PARSER *p = nullptr;
  // Expected although em_init_tp_module has just run: that call alone does not make
  // em_bc_parser_create usable here.
  EXPECT_EQ(EM_TP_NOT_STARTED, em_bc_parser_create(window, sizeof window, 0, &p));
}

struct Hostile {
  const char *what;
  std::string bytes;
  int32 want;  // -1: any error; 0: parsed (and checked below)
};

// Both arguments carry their own bencode marks, so a case can pass broken ones: file_dict("i1e",
// "l1:ae") gives d6:lengthi1e4:pathl1:aee.
std::string file_dict(const std::string &length, const std::string &path_list) {
  return "d6:length" + length + "4:path" + path_list + "e";
}

std::string multi(const std::string &files, const std::string &name = "5:album") {
  return "d4:infod5:filesl" + files + "e4:name" + name + "12:piece lengthi4eee";
}

TEST_F(Torrent, HostileFilesGiveAnErrorOrASanitisedResult) {
  // The "unsafe names" row has to stay last, because the checks after the loop read the result it
  // leaves in info_. Two rows sit at the edge of 64 bits: 18446744073709551616 is one more than
  // fits, and 18446744073709551615 + 1 would wrap to a total of 0.
  std::vector<Hostile> cases = {
      {"empty key taken for info", "d0:d6:lengthi1e4:name1:a12:piece lengthi1eee", EM_TP_BAD_TORRENT},
      {"key i taken for info", "d1:id6:lengthi1e4:name1:a12:piece lengthi1eee", EM_TP_BAD_TORRENT},
      {"len is not length", "d4:infod3:leni1e4:name1:a12:piece lengthi1eee", EM_TP_BAD_TORRENT},
      {"p is not path", multi("d6:lengthi1e1:pl1:xee"), EM_TP_BAD_TORRENT},
      {"deep nesting", "d4:info" + std::string(100000, 'l') + std::string(100000, 'e') + "e", EM_TP_BAD_TORRENT},
      {"claimed 4000000000 bytes", "d4:info4000000000:abce", EM_TP_BAD_TORRENT},
      {"23-digit length", "d4:info12345678901234567890123:abce", EM_TP_BAD_TORRENT},
      {"2^64", "d4:infod6:lengthi18446744073709551616e4:name1:a12:piece lengthi1eee", EM_TP_BAD_NUMBER},
      {"2000-digit integer", "d4:infod6:lengthi" + std::string(2000, '9') + "e4:name1:a12:piece lengthi1eee", EM_TP_BAD_NUMBER},
      {"minus sign", "d4:infod6:lengthi-1e4:name1:a12:piece lengthi1eee", EM_TP_BAD_NUMBER},
      {"empty integer", "d4:infod6:lengthie4:name1:a12:piece lengthi1eee", EM_TP_BAD_NUMBER},
      {"lengths past 2^64", multi(file_dict("i18446744073709551615e", "l1:ae") + file_dict("i1e", "l1:be")), EM_TP_BAD_TORRENT},
      {"empty path list", multi(file_dict("i1e", "le")), EM_TP_BAD_TORRENT},
      {"no piece length", "d4:infod6:lengthi1e4:name1:aee", EM_TP_BAD_TORRENT},
      {"top is a list", "l4:infoe", EM_TP_BAD_TORRENT},
      {"non-string key", "di1ei2ee", EM_TP_BAD_TORRENT},
      {"unterminated", "d4:infod6:lengthi1e", EM_TP_BAD_TORRENT},
      {"unsafe names", multi(file_dict("i1e", "l0:1:.2:..3:a/b4:..\\x3:a" + std::string(1, '\0') + "be"), "2:.."), 0},
  };
  for (const Hostile &c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("t.torrent", c.bytes);
    int32 ret = parse();
    if (c.want >= 0) {
      EXPECT_EQ(c.want, ret);
    }
  }
  // The unsafe names: every element and the title made harmless.
  ASSERT_NE(nullptr, info_);
  EXPECT_STREQ("_", info_->_title_name);
  // The title and the elements "", "." and ".." each become "_". In the others the slash and the
  // backslash are replaced, so "a/b" gives "a_b" and "..\x" gives ".._x"; the last element has its
  // zero byte replaced the same way.
  EXPECT_STREQ("_/_/_/_/a_b/.._x/", info_->_file_item_array[0]._file_path);
  EXPECT_STREQ("a_b", info_->_file_item_array[0]._file_name);
}

TEST_F(Torrent, EveryCutAndFlipOfASmallTorrent) {
  std::string good = "d8:announce16:http://127.0.0.14:infod5:filesld6:lengthi3e4:pathl1:x1:yeed6:lengthi4e4:pathl1:zeee"
                     "4:name3:abc12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') + "ee";
  dir_.write("t.torrent", good);
  ASSERT_EQ(0, parse());
  ASSERT_EQ(2u, info_->_file_num);
  // Every cut stops before the final "e", so the outer dictionary is never closed and no prefix
  // may parse.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    dir_.write("t.torrent", good.substr(0, cut));
    EXPECT_NE(0, parse()) << cut;
  }
  int parsed = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = good;
      bad[i] = char(bad[i] ^ (1 << bit));
      dir_.write("t.torrent", bad);
      if (parse() == 0) {
        ++parsed;
        // One flipped bit may spoil an entry but must not add one to the two files.
        ASSERT_LE(info_->_file_num, 2u);
        for (uint32 f = 0; f < info_->_file_num; ++f) ASSERT_NE(nullptr, info_->_file_item_array[f]._file_name);
      }
    }
  }
  // Flips inside plain data, such as the piece bytes, still leave a readable torrent. Without this
  // check the loop could pass with its inner assertions never reached.
  EXPECT_GT(parsed, 0);
}

TEST_F(Torrent, RepeatedKeyKeepsItsFirstValue) {
  dir_.write("t.torrent", "d4:infod6:lengthi7e6:lengthi9e4:name1:a4:name1:b12:piece lengthi1eee");
  ASSERT_EQ(0, parse());
  EXPECT_EQ(7u, info_->_file_total_size);
  EXPECT_STREQ("a", info_->_title_name);
}

TEST_F(Torrent, MktorrentFilesHashLikeHashlib) {
  std::string out;
  if (!lumeo_test::run_shell("command -v mktorrent", &out)) GTEST_SKIP() << "mktorrent is not installed";
  std::string src = dir_.file("src");
  mkdir(src.c_str(), 0755);
  mkdir((src + "/sub").c_str(), 0755);
  dir_.write("src/a.bin", std::string(70000, 'a'));
  dir_.write("src/sub/b.bin", std::string(5, 'b'));
  for (const char *what : {"src", "src/a.bin"}) {
    SCOPED_TRACE(what);
    // Removes the first round's torrent, so the second cannot parse it by mistake.
    unlink(path_.c_str());
    // The option -l 15 sets pieces of 2^15 = 32768 bytes, so the 70000-byte file needs three.
    ASSERT_TRUE(lumeo_test::run_shell("mktorrent -l 15 -a http://127.0.0.1/a -o " + path_ + " " + dir_.file(what) + " 2>&1", &out)) << out;
    // The info bytes located by a small bdecoder.
    std::string script =
        "import hashlib,sys\n"
        "d=open(sys.argv[1] if len(sys.argv)>1 else '" + path_ + "','rb').read()\n"
        "def skip(i):\n"
        "  c=d[i:i+1]\n"
        "  if c==b'i': return d.index(b'e',i)+1\n"
        "  if c in (b'l',b'd'):\n"
        "    i+=1\n"
        "    while d[i:i+1]!=b'e': i=skip(i)\n"
        "    return i+1\n"
        "  j=d.index(b':',i); return j+1+int(d[i:j])\n"
        "i=1\n"
        "while d[i:i+1]!=b'e':\n"
        "  j=skip(i); key=d[d.index(b':',i)+1:j]; k=skip(j)\n"
        "  if key==b'info': print(hashlib.sha1(d[j:k]).hexdigest())\n"
        "  i=k\n";
    std::string want;
    ASSERT_TRUE(lumeo_test::run_python(script, "", &want)) << want;
    // Keeps the 40 hex digits of the SHA-1 and drops the newline that print adds.
    want = want.substr(0, 40);
    ASSERT_EQ(0, parse());
    EXPECT_EQ(want, hex(info_->_info_hash, 20));
  }
  // The last round parsed src/a.bin alone; the whole directory would give 70005.
  EXPECT_EQ(70000u, info_->_file_total_size);
}

}  // namespace
