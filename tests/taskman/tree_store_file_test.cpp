// The tree file's bytes against the python reference: new files, records, foreign parts, version-1
// conversion, backup, recovery, compaction and damaged files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "tree_fixture.h"

namespace {

using tree_test::bytes_of;
using tree_test::hex_of;
using tree_test::le32;
using tree_test::py;

class TreeFile : public tree_test::TreeTest {};

TEST_F(TreeFile, NewFileIs77BytesAndRecordsLieWhereTheFormatPutsThem) {
  // Filled in by hand so that trm_create_tree_file runs without the manager. _fd is set to -1
  // because 0 is a valid descriptor.
  TRM_TREE tree{};
  snprintf(tree._path, sizeof tree._path, "%s", path("new.dat").c_str());
  tree._open_flags = 1;
  tree._fd = -1;
  ASSERT_EQ(trm_create_tree_file(&tree), SUCCESS);
  trm_close_file(&tree, 1);
  EXPECT_EQ(file("new.dat"), bytes_of(py("write", "{}")));
  EXPECT_EQ(file("new.dat").size(), 77u);
  EXPECT_FALSE(sd_file_exist(path("new.dat.tmp").c_str()));

  uint32 t = open("new.dat");
  // Set before the create, because the record's ctime is expected to be this value.
  clock_.set(123456);
  uint32 n = create(t, t, "hello", "0123456789");
  EXPECT_EQ(n, 2u);
  std::string bytes = file("new.dat");
  // The counter holds the last id given out, here the new node's 2.
  EXPECT_EQ(le32(bytes, 8), 2u);
  // Records start at 76, so the root record covers the 77th byte of the new file. The root takes 8
  // + 84 = 92 bytes, which puts the node at 168; the node takes 8 + 84 + 10 bytes of data + 5 of
  // name = 107.
  EXPECT_EQ(bytes.size(), 76u + 92u + 107u);
  std::string parsed = py("read", hex_of(bytes));
  std::string hash_data = py("hash", "{\"hex\":\"" + hex_of("0123456789") + "\"}");
  std::string hash_name = py("hash", "{\"hex\":\"" + hex_of("hello") + "\"}");
  char expect_root[256], expect_node[512];
  // Stops after the parent field, because the root's child links are not looked at until after the
  // save below.
  snprintf(expect_root, sizeof expect_root,
           "{\"offset\": 76, \"valid\": 1, \"marker\": 65535, \"length\": 84, \"id\": %u, \"parent\": 0", t);
  snprintf(expect_node, sizeof expect_node,
           "{\"offset\": 168, \"valid\": 1, \"marker\": 65535, \"length\": 99, \"id\": 2, \"parent\": %u, "
           "\"prev\": 0, \"next\": 0, \"first\": 0, \"last\": 0, \"count\": 0, \"root\": 0, \"data_hash\": %s, "
           "\"name_hash\": %s, \"ctime\": 123456",
           t, hash_data.c_str(), hash_name.c_str());
  EXPECT_NE(parsed.find(expect_root), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(expect_node), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("\"data\": \"" + hex_of("0123456789") + "\", \"name\": \"" + hex_of("hello") + "\""),
            std::string::npos);
  // The parent's links reach the file with the next save.
  ASSERT_EQ(trm_save_nodes(trm_find_tree(t)), SUCCESS);
  parsed = py("read", hex_of(file("new.dat")));
  EXPECT_NE(parsed.find("\"first\": 2, \"last\": 2, \"count\": 1, \"root\": 1"), std::string::npos) << parsed;
}

// A file with content the manager has no use for: reserved header bytes, reserved words in two of
// the records, and an extra part of four bytes on node 2.
const char kForeign[] =
    "{\"counter\": 3, \"reserved\": \"" "0102030405060708" "000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000ff\", \"records\": ["
    "{\"id\": 2147483653, \"root\": 1, \"first\": 2, \"last\": 3, \"count\": 2, \"res\": [4, 5, 6]},"
    "{\"id\": 2, \"parent\": 2147483653, \"next\": 3, \"name\": \"61\", \"data\": \"aabb\", \"extra\": \"65656565\","
    " \"res\": [7, 8, 9]},"
    "{\"id\": 3, \"parent\": 2147483653, \"prev\": 2, \"name\": \"62\", \"data\": \"cc\"}]}";

TEST_F(TreeFile, ForeignExtraPartsAndReservedWordsSurviveSaveAndCompaction) {
  std::string original = bytes_of(py("write", kForeign));
  dir_.write("f.dat", original);
  uint32 t = open("f.dat");
  EXPECT_EQ(file("f.dat"), original);  // nothing needed mending
  EXPECT_EQ(children(t, t), (std::vector<uint32>{2, 3}));
  EXPECT_EQ(name(t, 2), "a");
  EXPECT_EQ(data(t, 2), "\xaa\xbb");
  // Node 2 moves (its length changes) and node 3 is rewritten in place with new links.
  ASSERT_EQ(trm_set_data_impl(t, 2, "longer data", 11), SUCCESS);
  ASSERT_EQ(trm_move_down_impl(t, 2, 1), SUCCESS);
  ASSERT_EQ(trm_save_nodes(trm_find_tree(t)), SUCCESS);
  // Compaction copies the records into a new layout, a second chance to lose the foreign parts
  // after the save.
  ASSERT_EQ(trm_clear_up_tree_file(trm_find_tree(t)), SUCCESS);
  std::string after = file("f.dat");
  // Compares the 64 reserved bytes from 12 to 75.
  EXPECT_EQ(after.substr(0, 76).substr(12), original.substr(12, 64));
  std::string parsed = py("read", hex_of(after));
  // Only the data has changed; the reserved words, the name and the extra part came along to the
  // record's new place.
  EXPECT_NE(parsed.find("\"res\": [7, 8, 9], \"extra_flag\": 1, \"data\": \"" + hex_of("longer data") +
                        "\", \"name\": \"61\", \"extra\": \"65656565\""),
            std::string::npos)
      << parsed;
  EXPECT_NE(parsed.find("\"root\": 1"), std::string::npos);
  EXPECT_NE(parsed.find("\"res\": [4, 5, 6]"), std::string::npos);
  // The reference's own compaction finds nothing to remove, so its output equals the file.
  EXPECT_EQ(after, bytes_of(py("compact", hex_of(after))));  // no dead record left
  EXPECT_EQ(children(t, t), (std::vector<uint32>{3, 2}));
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  t = open("f.dat");
  EXPECT_EQ(children(t, t), (std::vector<uint32>{3, 2}));
  EXPECT_EQ(data(t, 2), "longer data");
  EXPECT_EQ(name(t, 3), "b");
}

// The root has the plain id 1 here, and its children name 1 as their parent. Record 9 is dead and
// must not come through the conversion. The names are "kid" and "two" in hex.
const char kVersion1[] =
    "{\"counter\": 3, \"records\": ["
    "{\"id\": 1, \"first\": 2, \"last\": 3, \"count\": 2},"
    "{\"id\": 2, \"parent\": 1, \"next\": 3, \"name\": \"6b6964\", \"data\": \"00ff10\"},"
    "{\"valid\": 0, \"id\": 9, \"parent\": 1, \"name\": \"78\"},"
    "{\"id\": 3, \"parent\": 1, \"prev\": 2, \"name\": \"74776f\"}]}";

TEST_F(TreeFile, Version1FileOpensConverted) {
  dir_.write("v1.dat", bytes_of(py("write_v1", kVersion1)));
  // The converted records must carry this time as both ctime and mtime.
  clock_.set(777);
  uint32 t = open("v1.dat");
  // The .cur file must not outlast a conversion that worked.
  EXPECT_FALSE(sd_file_exist(path("v1.dat.cur").c_str()));
  EXPECT_EQ(children(t, t), (std::vector<uint32>{2, 3}));
  EXPECT_EQ(name(t, 2), "kid");
  EXPECT_EQ(data(t, 2), std::string("\x00\xff\x10", 3));
  std::string parsed = py("read", hex_of(file("v1.dat")));
  EXPECT_NE(parsed.find("\"version\": 2, \"counter\": 3"), std::string::npos) << parsed;
  // The root record keeps its id 1 and gains the root flag, while its children now name 2147483649
  // as their parent, which is 0x80000000 + 1.
  EXPECT_NE(parsed.find("\"id\": 1, \"parent\": 0, \"prev\": 0, \"next\": 0, \"first\": 2, \"last\": 3, "
                        "\"count\": 2, \"root\": 1"),
            std::string::npos)
      << parsed;
  std::string data_hash = py("hash", "{\"hex\": \"00ff10\"}");
  std::string name_hash = py("hash", "{\"hex\": \"6b6964\"}");
  EXPECT_NE(parsed.find("\"id\": 2, \"parent\": 2147483649, \"prev\": 0, \"next\": 3, \"first\": 0, \"last\": 0, "
                        "\"count\": 0, \"root\": 0, \"data_hash\": " +
                        data_hash + ", \"name_hash\": " + name_hash + ", \"ctime\": 777, \"mtime\": 777"),
            std::string::npos)
      << parsed;
  EXPECT_NE(parsed.find("\"id\": 3, \"parent\": 2147483649, \"prev\": 2"), std::string::npos);
  EXPECT_EQ(parsed.find("\"id\": 9"), std::string::npos);
  // The counter of 3 was carried over, so the next id is 4.
  EXPECT_EQ(create(t, t, "new"), 4u);
}

TEST_F(TreeFile, UnconvertibleFilesAreKeptAsOldAndTheTreeOpensEmpty) {
  const char *cases[] = {
      "{\"records\": [{\"id\": 1}], \"tail\": \"0100000000000000\"}",   // a partial record
      "{\"version\": 0, \"records\": [{\"id\": 1}]}",                    // a wrong version
      "{\"records\": [{\"id\": 1, \"name\": \"41\"}], \"tail\": \"01000000000000000200000001000000"
      "00000000000000000000000000000000000000000000000000000000ffffff00\"}",  // a length past the end
  };
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    std::string v1 = bytes_of(py("write_v1", c));
    dir_.write("bad.dat", v1);
    uint32 t = open("bad.dat");
    EXPECT_EQ(children(t, t).size(), 0u);
    // The original must be kept byte for byte, since the tree itself starts again empty.
    EXPECT_EQ(file("bad.dat.old"), v1);
    EXPECT_FALSE(sd_file_exist(path("bad.dat.cur").c_str()));
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
    // The second open meets the new empty file that took the old one's place, and must simply open
    // it.
    t = open("bad.dat");
    EXPECT_EQ(children(t, t).size(), 0u);
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
    // Only the tree file is removed. The .old file stays, so the next case also shows that an
    // earlier one gets replaced.
    sd_delete_file(path("bad.dat").c_str());
  }
}

TEST_F(TreeFile, EleventhSaveMakesTheBackup) {
  uint32 t = open("b.dat");
  uint32 n = create(t, t, "n");
  std::string at_eleventh;
  // Each pass changes the data once, which counts as one save. Passes 1 to 10 leave no backup, 11
  // makes it, and 12 to 21 must leave it as it was.
  for (int save = 1; save <= 21; ++save) {
    std::string value = "v" + std::to_string(save);
    ASSERT_EQ(trm_set_data_impl(t, n, value.data(), uint32(value.size())), SUCCESS);
    if (save < 11) {
      EXPECT_FALSE(sd_file_exist(path("b.dat.bak").c_str())) << save;
    }
    if (save == 11) {
      at_eleventh = file("b.dat");
      // The backup already contains the eleventh change, as it equals the file after that save.
      EXPECT_EQ(file("b.dat.bak"), at_eleventh);
    }
    if (save > 11) {
      EXPECT_EQ(file("b.dat.bak"), at_eleventh) << save;
    }
  }
  EXPECT_FALSE(sd_file_exist(path("b.dat.bak.tmp").c_str()));
}

TEST_F(TreeFile, UnreadableHeaderGoesToOldAndTheTreeComesFromTheBackup) {
  dir_.write("h.dat.bak", bytes_of(py("write", kForeign)));
  // Five bytes are too few for a header, so nothing of this file can be used.
  dir_.write("h.dat", "\x01\x02\x03\x04\x05");
  uint32 t = open("h.dat");
  EXPECT_EQ(children(t, t), (std::vector<uint32>{2, 3}));
  EXPECT_EQ(file("h.dat.old"), "\x01\x02\x03\x04\x05");
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);

  // The same damage with no backup beside it: the bytes still go to .old, but the tree opens
  // empty.
  dir_.write("e.dat", "\x01\x02\x03");
  t = open("e.dat");
  EXPECT_TRUE(children(t, t).empty());
  EXPECT_EQ(file("e.dat.old"), "\x01\x02\x03");
}

TEST_F(TreeFile, DamagedFileWithBackupIsRestoredAndKeptAsOld) {
  std::string good = bytes_of(py("write", kForeign));
  dir_.write("d.dat.bak", good);
  std::string bad = good;
  // A live record has 1 here and a dead one 0, so 7 is neither.
  bad[76] = 7;  // the root record's valid word
  dir_.write("d.dat", bad);
  uint32 t = open("d.dat");
  EXPECT_EQ(children(t, t), (std::vector<uint32>{2, 3}));
  EXPECT_EQ(file("d.dat.old"), bad);
  // The backup is used up by the restore.
  EXPECT_FALSE(sd_file_exist(path("d.dat.bak").c_str()));
}

TEST_F(TreeFile, DeleteMarksDeadAndFiftyDeadRecordsAreCompactedWhenIdle) {
  // 49 dead records are one too few for compaction and 50 are just enough, so the two passes
  // bracket the limit.
  for (int dead : {49, 50}) {
    SCOPED_TRACE(dead);
    std::string fname = "c" + std::to_string(dead) + ".dat";
    uint32 t = open(fname);
    std::vector<uint32> ids;
    for (int i = 0; i < 60; ++i) ids.push_back(create(t, t, "n" + std::to_string(i), "d"));
    // Writes the outstanding links first, so that the size taken next changes only if a delete
    // adds or removes bytes.
    ASSERT_EQ(trm_save_nodes(trm_find_tree(t)), SUCCESS);
    size_t size = file(fname).size();
    // Taken before the delete, since the node cannot be looked up afterwards.
    uint64 offset = trm_find_node(trm_find_tree(t), ids[0])->_offset;
    ASSERT_EQ(trm_delete_node_impl(t, ids[0]), SUCCESS);
    // Both bytes of the valid word become 0; the record itself stays where it is.
    EXPECT_EQ(file(fname)[offset], 0);
    EXPECT_EQ(file(fname)[offset + 1], 0);
    for (int i = 1; i < dead; ++i) ASSERT_EQ(trm_delete_node_impl(t, ids[size_t(i)]), SUCCESS);
    EXPECT_EQ(file(fname).size(), size);
    // After the reopen the dead records can be known only from reading the file, so the limit must
    // work on a count made while loading.
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
    int fds = lumeo_test::open_descriptor_count();
    t = open(fname);
    EXPECT_EQ(lumeo_test::open_descriptor_count(), fds + 1);
    // The first idle period closes only the descriptor; the tree stays open and usable under its
    // id.
    clock_.advance(TRM_IDLE_CLOSE_MS + 1);
    trm_scheduler();
    EXPECT_EQ(lumeo_test::open_descriptor_count(), fds);
    std::string before = file(fname);
    // A further idle period is needed before the file is compacted, and only if enough records are
    // dead.
    clock_.advance(TRM_IDLE_CLEAR_MS + 1);
    trm_scheduler();
    if (dead == 50) {
      EXPECT_EQ(file(fname), bytes_of(py("compact", hex_of(before))));
      // Ten nodes are left, n50 to n59, each with one byte of data and three of name: 76 + 92 + 10
      // * 96 = 1128.
      EXPECT_EQ(file(fname).size(), 76u + 92u + 10u * (92u + 1u + 3u));
    } else {
      EXPECT_EQ(file(fname), before);
    }
    EXPECT_EQ(children(t, t).size(), size_t(60 - dead));
    // The descriptor was closed by the idle timer, so reading the data must work without the
    // caller opening the tree again.
    EXPECT_EQ(data(t, ids[59]), "d");
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  }
}

// A python file of a root and three children, cut or flipped anywhere, opens: either whole, as
// far as it goes, or empty; the next change saves without the check failing.
TEST_F(TreeFile, DamagedFilesOpenAndSaveCleanly) {
  std::string good = bytes_of(py(
      "write",
      "{\"counter\": 4, \"records\": ["
      "{\"id\": 2147483650, \"root\": 1, \"first\": 2, \"last\": 4, \"count\": 3},"
      "{\"id\": 2, \"parent\": 2147483650, \"next\": 3, \"name\": \"61\", \"data\": \"0102\"},"
      "{\"id\": 3, \"parent\": 2147483650, \"prev\": 2, \"next\": 4, \"name\": \"62\"},"
      "{\"id\": 4, \"parent\": 3, \"prev\": 3, \"name\": \"63\", \"data\": \"ff\"}]}"));
  std::vector<std::string> files;
  // Takes every shorter length from the empty file up to one byte missing.
  for (size_t cut = 0; cut < good.size(); ++cut) files.push_back(good.substr(0, cut));
  for (size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    // XOR with a value other than 0 changes the byte whatever it was, so no case equals the good
    // file.
    flipped[at] = char(flipped[at] ^ 0x5A);
    files.push_back(flipped);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    dir_.write("x.dat", files[i]);
    uint32 t = 0;
    ASSERT_EQ(trm_open_tree_impl(path("x.dat").c_str(), 1, &t), SUCCESS);
    // However little of the tree came through, it must take a new node under the root and save it.
    uint32 n = create(t, t, "after");
    ASSERT_EQ(trm_set_data_impl(t, n, "x", 1), SUCCESS);
    EXPECT_EQ(em_get_critical_error(), SUCCESS);
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
    ASSERT_EQ(trm_open_tree_impl(path("x.dat").c_str(), 1, &t), SUCCESS);
    EXPECT_EQ(data(t, n), "x");
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
    // A backup left by this case could be restored in the next one and hide what the damage does.
    sd_delete_file(path("x.dat.bak").c_str());
  }
}

struct BadCase {
  const char *what;
  const char *records;
  size_t children;  // of the root after the open; SIZE_MAX: the file fell back to empty
};

TEST_F(TreeFile, BadRecordsTable) {
  // A record with neither data nor name has length 84, so 90 and 80000 both disagree with their
  // records. Wrong sibling or child links can be rebuilt from the parent ids, so those cases keep
  // their children. A parent that is missing, or two nodes that are each other's parent, leave no
  // way to the root, and the file is given up.
  const BadCase cases[] = {
      {"valid word 7", "{\"id\": 2147483650, \"root\": 1}, {\"valid\": 7, \"id\": 2, \"parent\": 2147483650}", 99},
      {"lengths short of L", "{\"id\": 2, \"parent\": 2147483650, \"length\": 90}", 99},
      {"lengths past L beyond the end", "{\"id\": 2, \"parent\": 2147483650, \"length\": 80000}", 99},
      {"a 600-byte name", "", 99},
      {"missing link ids", "{\"id\": 2147483650, \"root\": 1, \"first\": 40, \"last\": 41, \"count\": 9},"
                           "{\"id\": 2, \"parent\": 2147483650, \"next\": 77, \"prev\": 78}",
       1},
      {"sibling cycle", "{\"id\": 2147483650, \"root\": 1, \"first\": 2, \"last\": 3, \"count\": 2},"
                        "{\"id\": 2, \"parent\": 2147483650, \"next\": 3, \"prev\": 3},"
                        "{\"id\": 3, \"parent\": 2147483650, \"next\": 2, \"prev\": 2}",
       2},
      {"parent cycle", "{\"id\": 2, \"parent\": 3}, {\"id\": 3, \"parent\": 2}", 99},
      {"parent missing", "{\"id\": 2, \"parent\": 30}", 99},
  };
  std::string long_name;
  // Each "41" is one byte in hex, so this makes a name of 600 bytes, above the limit of 511.
  for (int i = 0; i < 600; ++i) long_name += "41";
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string records = c.records;
    if (std::string(c.what) == "a 600-byte name") {
      records = "{\"id\": 2, \"parent\": 2147483650, \"name\": \"" + long_name + "\"}";
    }
    std::string bytes = bytes_of(py("write", "{\"counter\": 5, \"records\": [" + records + "]}"));
    dir_.write("r.dat", bytes);
    uint32 t = 0;
    ASSERT_EQ(trm_open_tree_impl(path("r.dat").c_str(), 1, &t), SUCCESS);
    // 99 marks the cases where the file is given up: the tree opens empty and the damaged bytes
    // are kept in .old. In the others the links are mended and no .old may appear.
    if (c.children == 99) {
      EXPECT_TRUE(children(t, t).empty());
      EXPECT_EQ(file("r.dat.old"), bytes);
    } else {
      EXPECT_EQ(children(t, t).size(), c.children);
      EXPECT_FALSE(sd_file_exist(path("r.dat.old").c_str()));
    }
    uint32 n = create(t, t, "z");
    ASSERT_EQ(trm_set_data_impl(t, n, "y", 1), SUCCESS);
    EXPECT_EQ(em_get_critical_error(), SUCCESS);
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
    sd_delete_file(path("r.dat").c_str());
    // A leftover .old would fail the next case that expects none.
    sd_delete_file(path("r.dat.old").c_str());
  }
}

TEST_F(TreeFile, CounterAtTheTopWrapsToTwoAndEmptyFileOrFolderAreClear) {
  // 2147483647 is 0x7FFFFFFF, the last value below the range that root ids use, so the next id
  // starts again at 2 instead of running into it.
  dir_.write("w.dat", bytes_of(py("write", "{\"counter\": 2147483647}")));
  uint32 t = open("w.dat");
  EXPECT_EQ(create(t, t, "a"), 2u);
  EXPECT_EQ(create(t, t, "b"), 3u);

  // A file of zero bytes opens as an empty tree.
  dir_.write("empty.dat", "");
  uint32 e = open("empty.dat");
  EXPECT_TRUE(children(e, e).empty());

  ASSERT_EQ(sd_mkdir(path("folder.dat").c_str()), SUCCESS);
  uint32 f = 0;
  // A folder in the file's place makes the open fail, and the folder must not be removed or
  // renamed to make room.
  EXPECT_EQ(trm_open_tree_impl(path("folder.dat").c_str(), 1, &f), -1);
  EXPECT_TRUE(sd_dir_exist(path("folder.dat").c_str()));
}

// The root has no parent or siblings: a root record naming some (a damaged file) is rewritten
// without them, so the check after the next save holds instead of raising a critical error.
TEST_F(TreeFile, StrayLinksOfTheRootRecordAreDroppedNotACriticalError) {
  dir_.write("r.dat", bytes_of(py("write",
                                  "{\"counter\": 3, \"records\": ["
                                  "{\"id\": 2147483650, \"root\": 1, \"parent\": 8, \"prev\": 9, \"next\": 10, "
                                  "\"first\": 2, \"last\": 3, \"count\": 2},"
                                  "{\"id\": 2, \"parent\": 2147483650, \"next\": 3, \"name\": \"61\"},"
                                  "{\"id\": 3, \"parent\": 2147483650, \"prev\": 2, \"name\": \"62\", \"first\": 7}]}")));
  uint32 t = open("r.dat");
  EXPECT_EQ(em_get_critical_error(), SUCCESS);
  EXPECT_EQ(children(t, t), (std::vector<uint32>{2, 3}));
  // Node 3 came with a first child 7 that does not exist. The new node must become its only child,
  // as the reopen below confirms.
  uint32 n = create(t, 3, "c");
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  EXPECT_EQ(em_get_critical_error(), SUCCESS);
  std::string parsed = py("read", hex_of(file("r.dat")));
  // Parent, prev and next of the root are now 0 in the file too, while its child links are kept.
  EXPECT_NE(parsed.find("\"parent\": 0, \"prev\": 0, \"next\": 0, \"first\": 2, \"last\": 3, \"count\": 2, \"root\": 1"),
            std::string::npos) << parsed;
  t = open("r.dat");
  EXPECT_EQ(children(t, 3), (std::vector<uint32>{n}));
  EXPECT_EQ(em_get_critical_error(), SUCCESS);
}

// The check after a save reads the file in large pieces: a record lying across the end of one
// piece, or past the first, is checked as those before it, and damage to it is found.
TEST_F(TreeFile, CheckReadsRecordsAcrossAndPastItsPieces) {
  const uint32 piece = 256 * 1024;
  // At the shortest length, 261944, the big record runs from 168 to 168 + 92 + 261944 + 3 =
  // 262207, which is 63 bytes past 256 KiB. Each pass moves the small records behind it 7 bytes
  // further, so they meet the end of a piece at different points.
  for (uint32 len = piece - 200; len < piece; len += 7) {
    SCOPED_TRACE(len);
    uint32 t = open("c" + std::to_string(len) + ".dat");
    uint32 big = create(t, t, "big", std::string(len, 'd'));
    std::vector<uint32> small;
    for (int i = 0; i < 3; ++i) small.push_back(create(t, big, "s" + std::to_string(i)));
    EXPECT_EQ(em_get_critical_error(), SUCCESS);
    TRM_TREE *tree = trm_find_tree(t);
    ASSERT_NE(tree, nullptr);
    // Counts the root too: 1 + 1 big + 3 small = 5.
    const uint32 live = map_size(&tree->_node_map);
    EXPECT_EQ(trm_check_node_file(tree, live), SUCCESS);
    for (uint32 id : small) {
      const uint64 at = trm_find_node(tree, id)->_offset;
      // The valid word as two little-endian bytes: 7 is no valid value, and 1 puts the live record
      // back.
      const uint8 bad[2] = {7, 0}, good[2] = {1, 0};
      ASSERT_EQ(pwrite(tree->_fd, bad, 2, off_t(at)), 2);
      EXPECT_NE(trm_check_node_file(tree, live), SUCCESS) << "record of " << id;
      // Repaired before the next round, so each failure comes from one damaged record alone.
      ASSERT_EQ(pwrite(tree->_fd, good, 2, off_t(at)), 2);
    }
    EXPECT_EQ(trm_check_node_file(tree, live), SUCCESS);
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  }
}

// The check finds each record's node and each link's by id, through an array where the ids are
// dense and through the node map where they are not: a link to no node fails it either way, and a
// link to a node at the far end of sparse ids passes.
TEST_F(TreeFile, CheckFindsLinksToNothingWhetherTheIdsAreDenseOrSparse) {
  // With ids 2 and 3, links to 1 and 4 fall just outside on either side. With 2 and 100000, a link
  // to 50000 lies within the range of ids but belongs to no node.
  struct Case {
    const char *name;
    uint32 second;  // the id of the second node (the first is 2)
    uint32 link;    // written as the first node's next link
    bool passes;
  } cases[] = {
      {"dense, a node", 3, 3, true},
      {"dense, below the last id", 3, 1, false},
      {"dense, past the last id", 3, 4, false},
      {"sparse, a node", 100000, 100000, true},
      {"sparse, between the ids", 100000, 50000, false},
      {"sparse, past the last id", 100000, 100001, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "l" + std::to_string(++n) + ".dat";
    const std::string second = std::to_string(c.second);
    // The links written here are consistent, so the open has nothing to mend and the check passes
    // before any byte is changed.
    dir_.write(name, bytes_of(py("write", "{\"counter\": " + std::to_string(c.second + 1) + ", \"records\": ["
                                 "{\"id\": 2147483650, \"root\": 1, \"first\": 2, \"last\": " + second +
                                 ", \"count\": 2},"
                                 "{\"id\": 2, \"parent\": 2147483650, \"next\": " + second + ", \"name\": \"61\"},"
                                 "{\"id\": " + second + ", \"parent\": 2147483650, \"prev\": 2, \"name\": \"62\"}]}")));
    const uint32 t = open(name);
    ASSERT_EQ(children(t, t), (std::vector<uint32>{2, c.second}));
    TRM_TREE *tree = trm_find_tree(t);
    ASSERT_NE(tree, nullptr);
    const uint32 live = map_size(&tree->_node_map);
    ASSERT_EQ(trm_check_node_file(tree, live), SUCCESS);
    // The first node's links follow its id; "next" is the third of them.
    const uint64 next_at = trm_find_node(tree, 2)->_offset + TRM_RECORD_HEADER_SIZE + 4 + 2 * 4;
    uint8 bytes[4];
    ASSERT_EQ(pread(tree->_fd, bytes, 4, off_t(next_at)), 4);
    // Proves that the offset is right: the four bytes there must read as the second node's id
    // before they are overwritten.
    ASSERT_EQ(c.second, uint32(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32(bytes[3]) << 24));
    const uint8 link[4] = {uint8(c.link), uint8(c.link >> 8), uint8(c.link >> 16), uint8(c.link >> 24)};
    // Changes the link in the file only; the nodes in memory keep the right one, so the check has
    // to find the difference on disk.
    ASSERT_EQ(pwrite(tree->_fd, link, 4, off_t(next_at)), 4);
    EXPECT_EQ(c.passes, trm_check_node_file(tree, live) == SUCCESS);
    // Puts the right link back before the tree is closed.
    ASSERT_EQ(pwrite(tree->_fd, bytes, 4, off_t(next_at)), 4);
    ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  }
}

}  // namespace
