// The cloud-storage mirror tree on the tree manager: lookups, merges, sorting, listings, the
// results of commit, upload and download actions, and the node data as the file holds it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestor_fixture.h"
#include "taskman/cloud/kestor_file_mgr.h"
#include "taskman/cloud/kestor_tree.h"
#include "tree_fixture.h"

namespace {

using kestor_test::make_action;

// Opens the mirror tree of user 42 in the temporary directory. Tests build nodes with add or
// through replies, then check them in the open tree or, with file_fields, as an independent reader
// finds them in the closed file. t_ stands for both the tree and its root node, so it is passed
// wherever a parent or directory is wanted.
class KestorTree : public tree_test::TreeTest {
 protected:
  void SetUp() override {
    tree_test::TreeTest::SetUp();
    ASSERT_EQ(ks_open_tree(42), SUCCESS);
    t_ = ks_get_tree();
  }
  void TearDown() override {
    // The tree has to be closed while the base fixture's environment still exists. The map of
    // local files is separate from the tree, so it is cleared too, or one test's uploads would be
    // found by the next.
    ks_close_tree();
    ks_clear_file_map();
    tree_test::TreeTest::TearDown();
  }
  // A child with the given kind and figures.
  uint32 add(uint32 parent, const std::string &name, int32 is_dir, uint64 size = 0, int32 mtime = 0,
             const std::string &url = "") {
    KS_NODE_DATA d{};
    d.is_dir = is_dir;
    d.size = size;
    d.last_modified = mtime;
    snprintf(d.url, sizeof d.url, "%s", url.c_str());
    // A node's data goes into the tree in its packed form, the same layout that the file holds,
    // and not as the C structure.
    uint8 packed[KS_NODE_DATA_SIZE];
    ks_node_data_pack(&d, packed);
    uint32 id = 0;
    EXPECT_EQ(trm_create_node_impl(t_, parent, name.data(), uint32(name.size()), packed, sizeof packed, &id), SUCCESS);
    // Creating the node does not touch the parent's own counts, so they are raised here as the
    // client's code would do it. Leaving this out would give a tree whose counts disagree with its
    // children.
    ks_increase_sub_num_of_parent(parent, is_dir);
    return id;
  }
  KS_NODE_DATA node(uint32 id) {
    KS_NODE_DATA d{};
    EXPECT_EQ(ks_read_node(id, &d), SUCCESS);
    return d;
  }
  // Gives the children in their stored order, so it checks sorting and insertion order as well as
  // presence.
  std::vector<std::string> names(uint32 dir) {
    std::vector<std::string> out;
    for (uint32 id : children(t_, dir)) out.push_back(name(t_, id));
    return out;
  }
  // On failure the error is recorded and 0 is returned, so the calling test goes on with a node
  // that does not exist.
  uint32 at(const std::string &path, int32 is_dir) {
    uint32 id = 0;
    EXPECT_EQ(ks_get_tree_node_id(path.c_str(), is_dir, &id), SUCCESS) << path;
    return id;
  }
  // The python reader's fields of every named node in the closed file.
  std::map<std::string, std::map<std::string, std::string>> file_fields() {
    // Closing brings the data into the file, and the tree stays closed afterwards. A test has to
    // call this last or open the tree again before it uses a node.
    ks_close_tree();
    std::string out;
    // The script gets two lines of input: the directory of its helper modules and the whole data
    // file in hex.
    std::string script = lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/kestor_node.py");
    EXPECT_TRUE(lumeo_test::run_python(script, std::string(LUMEO_TEST_SUPPORT_DIR) + "\n" +
                                                   tree_test::hex_of(file("kestor_42.dat")) + "\n",
                                       &out))
        << out;
    std::map<std::string, std::map<std::string, std::string>> fields;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // A line holds the node's name, the field and the value, parted by tabs. Just the first two
      // tabs count, so a value may contain more; lines with fewer are skipped.
      size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      fields[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return fields;
  }
  uint32 t_ = 0;
};

TEST_F(KestorTree, NewTreeHasAZeroRootButItsHandleAndDirectoryFlag) {
  KS_NODE_DATA root = node(t_);
  EXPECT_EQ(uint32(root.handle), t_);
  EXPECT_EQ(root.is_dir, 1);
  auto f = file_fields();
  ASSERT_EQ(f.count("/"), 1u);
  // The handle is a signed field in the file, so the expected text is made from the signed value.
  EXPECT_EQ(f["/"]["handle"], std::to_string(int32(t_)));
  EXPECT_EQ(f["/"]["is_dir"], "1");
  for (const char *zero : {"zero", "file_kind", "size", "num_files", "local_size", "has_thumbnail"}) {
    EXPECT_EQ(f["/"][zero], "0") << zero;
  }
  // The reader prints byte fields in hex, two digits for each byte: 40 zeros are a 20-byte id, and
  // 448 zeros are 224 reserved bytes.
  EXPECT_EQ(f["/"]["gcid"], std::string(40, '0'));
  EXPECT_EQ(f["/"]["reserved2"], std::string(448, '0'));
}

// The fields are filled in two steps: a list reply brings those that come from the cloud, then a
// direct write adds the local ones. The file is checked by the python reader, since packing and
// unpacking with the same wrong offset would go unnoticed.
TEST_F(KestorTree, EveryNodeFieldLiesAtItsOffset) {
  auto a = make_action(KS_FILE_LIST);
  a->node = t_;
  a->list.start = 0;
  snprintf(a->list.dcid, sizeof a->list.dcid, "TOPDCID");
  KS_NODE_RECORD r{};
  r.is_dir = 0;
  snprintf(r.name, sizeof r.name, "film.mkv");
  r.file_kind = 4;
  r.revision = 7;
  // Each byte of the number is different, so a wrong byte order or a shifted offset gives another
  // value. The local size uses other bytes, so the two sizes cannot be mistaken for each other.
  r.size = 0x0102030405060708ull;
  r.last_modified = 1700000000;
  r.has_thumbnail = 1;
  snprintf(r.dcid, sizeof r.dcid, "D1");
  for (uint32 i = 0; i < KS_ID20; ++i) {
    r.cid[i] = uint8(i);
    r.gcid[i] = uint8(0xA0 + i);
  }
  snprintf(r.url, sizeof r.url, "http://u/film");
  snprintf(r.section, sizeof r.section, "%s", std::string(31, 's').c_str());
  snprintf(r.thumbnail_url, sizeof r.thumbnail_url, "http://t/");
  // The action merely borrows this local record; the pointer is taken away again after the merge,
  // so the action does not hold it when it is destroyed.
  a->list.nodes = &r;
  a->list.count = 1;
  ASSERT_EQ(ks_set_file_list_resp_to_tree(a.get()), SUCCESS);
  a->list.nodes = nullptr;
  a->list.count = 0;
  uint32 film = at("/film.mkv", 0);
  // The node is read before it is changed, so the write below puts the cloud fields back along
  // with the new local ones.
  KS_NODE_DATA d = node(film);
  d.local_revision = 3;
  d.local_size = 0x1112131415161718ull;
  d.local_time = 99;
  snprintf(d.local_path, sizeof d.local_path, "/home/f.mkv");
  snprintf(d.node_id, sizeof d.node_id, "NODE");
  snprintf(d.transaction_id, sizeof d.transaction_id, "TX");
  d.handle = int32(film);
  ASSERT_EQ(ks_write_node(film, &d), SUCCESS);
  auto f = file_fields();
  auto &n = f["film.mkv"];
  std::map<std::string, std::string> want = {
      {"zero", "0"}, {"handle", std::to_string(film)}, {"is_dir", "0"}, {"file_kind", "4"}, {"revision", "7"},
      {"size", std::to_string(0x0102030405060708ull)}, {"last_modified", "1700000000"}, {"num_files", "0"},
      {"local_revision", "3"}, {"local_size", std::to_string(0x1112131415161718ull)}, {"local_time", "99"},
      {"has_thumbnail", "1"}, {"local_path", "/home/f.mkv"}, {"dcid", "D1"},
      {"cid", "000102030405060708090a0b0c0d0e0f10111213"}, {"gcid", "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3"},
      {"url", "http://u/film"}, {"node_id", "NODE"}, {"transaction_id", "TX"}, {"reserved1", "00000000"},
      {"section", std::string(31, 's')}, {"thumbnail_url", "http://t/"}, {"reserved2", std::string(448, '0')}};
  for (const auto &[field, value] : want) EXPECT_EQ(n[field], value) << field;
  EXPECT_EQ(f["/"]["dcid"], "TOPDCID");
  // The merge also counts the new file in its parent; the test did not set this number.
  EXPECT_EQ(f["/"]["num_files"], "1");
}

TEST_F(KestorTree, PathLookupsFollowTheEdgeCases) {
  uint32 dir_a = add(t_, "a", 1);
  add(t_, "b", 0);
  // A file and a directory may share a name in the same parent; the is_dir argument of the lookup
  // chooses between them.
  uint32 file_a = add(t_, "a", 0);
  // The neighbour "xy" would match "x*" if the name were taken as a pattern.
  uint32 inner = add(dir_a, "x*", 0);
  add(dir_a, "xy", 0);
  // The leading slash may be left out, and "/" alone is the root. An empty part is not skipped, so
  // "//" and "/a/" are not found, while an empty path has an error of its own. A name of 512 bytes
  // is not found either, with no special error for its length.
  struct Case {
    std::string path;
    int32 is_dir;
    int32 want;
    uint32 node;
  } cases[] = {
      {"/a", 0, SUCCESS, file_a},
      {"/a", 1, SUCCESS, dir_a},
      {"a", 1, SUCCESS, dir_a},
      {"/", 1, SUCCESS, t_},
      {"/a/x*", 0, SUCCESS, inner},
      {"/a/x", 0, TRM_ERR_NOT_FOUND, 0},  // '*' is a name here, not a pattern
      {"/b", 1, TRM_ERR_NOT_FOUND, 0},
      {"", 0, KS_ERR_EMPTY_PATH, 0},
      {"//", 1, TRM_ERR_NOT_FOUND, 0},
      {"/a/", 1, TRM_ERR_NOT_FOUND, 0},
      {"/" + std::string(512, 'n'), 0, TRM_ERR_NOT_FOUND, 0},
      {"/missing/a", 0, TRM_ERR_NOT_FOUND, 0},
  };
  for (const Case &c : cases) {
    uint32 id = 0;
    EXPECT_EQ(ks_get_tree_node_id(c.path.c_str(), c.is_dir, &id), c.want) << c.path;
    if (c.want == SUCCESS) {
      EXPECT_EQ(id, c.node) << c.path;
    }
  }
  EXPECT_EQ(ks_is_dir_node(t_), 1);
  EXPECT_EQ(ks_is_dir_node(dir_a), 1);
  EXPECT_EQ(ks_is_dir_node(file_a), 0);
  EXPECT_EQ(ks_get_child_dir_num(children(t_, t_)[0]), 1);
}

// Type 0 sorts by name, type 1 by size and type 2 by time, each within its group. Type 1 runs
// first, on the order of insertion: both directories have size 0, so they stay as added, "dz"
// before "da", which shows that equal entries keep their order.
TEST_F(KestorTree, SortsPutDirectoriesFirstAndOrderEachGroup) {
  add(t_, "f30", 0, 30, 3);
  add(t_, "dz", 1, 0, 9);
  add(t_, "f10", 0, 10, 2);
  add(t_, "da", 1, 0, 1);
  add(t_, "f20", 0, 20, 1);
  struct Case {
    int32 type;
    std::vector<std::string> order;
  } cases[] = {
      {1, {"dz", "da", "f10", "f20", "f30"}},
      {0, {"da", "dz", "f10", "f20", "f30"}},
      {2, {"da", "dz", "f20", "f10", "f30"}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(ks_sort_nodes(t_, c.type), SUCCESS) << c.type;
    EXPECT_EQ(names(t_), c.order) << c.type;
  }
  EXPECT_EQ(ks_sort_nodes(t_, 3), KS_ERR_BAD_ATTR);
  // Stored counts that disagree are put right by a sort.
  KS_NODE_DATA root = node(t_);
  root.num_files = 77;
  ASSERT_EQ(ks_write_node(t_, &root), SUCCESS);
  ASSERT_EQ(ks_sort_nodes(t_, 0), SUCCESS);
  // The sort counts the children anew, so the 77 written above becomes the 3 files that are really
  // there.
  EXPECT_EQ(node(t_).num_files, 3);
  EXPECT_EQ(node(t_).num_dirs, 2);
  // The order is in the file.
  ks_close_tree();
  ASSERT_EQ(ks_open_tree(42), SUCCESS);
  t_ = ks_get_tree();
  // The last successful sort was by name, the second case of the table; the refused type 3 must
  // not have disturbed it.
  EXPECT_EQ(names(t_), cases[1].order);
}

// The five children sort by name into d, empty, nourl, ok, z. The total counts them all, while the
// items are just the page asked for. Reversing applies to the whole order before the page is cut,
// so the first two are z and ok.
TEST_F(KestorTree, ListingsFromTheTree) {
  add(t_, "d", 1);
  add(t_, "empty", 0, 0, 0, "http://x/");
  add(t_, "nourl", 0, 5);
  add(t_, "ok", 0, 5, 0, "http://x/");
  add(t_, "z", 0, 9, 0, "http://x/");
  struct Case {
    int32 start, max, sort, reverse;
    int32 want, total;
    std::vector<std::string> names;
  } cases[] = {
      {0, 10, 0, 0, SUCCESS, 5, {"d", "empty", "nourl", "ok", "z"}},
      {1, 2, 0, 0, SUCCESS, 5, {"empty", "nourl"}},
      {0, 2, 0, 1, SUCCESS, 5, {"z", "ok"}},
      {4, 10, 0, 0, SUCCESS, 5, {"z"}},
      {5, 10, 0, 0, KS_ERR_LIST_START, 0, {}},
      {-1, 10, 0, 0, KS_ERR_LIST_START, 0, {}},
      {0, -1, 0, 0, KS_ERR_LIST_START, 0, {}},
      {0, 10, 3, 0, KS_ERR_BAD_ATTR, 0, {}},
  };
  for (const Case &c : cases) {
    KS_LISTING l{};
    EXPECT_EQ(ks_get_file_list_in_tree("/", t_, c.start, c.max, c.sort, c.reverse, &l), c.want) << c.start;
    EXPECT_EQ(l.total, c.total) << c.start;
    std::vector<std::string> got;
    for (int32 i = 0; i < l.count; ++i) got.push_back(l.items[i].name);
    EXPECT_EQ(got, c.names) << c.start << " " << c.reverse;
    // Looks at the one case that lists all five entries. A fetchable entry is a file with an
    // address and a size above 0, so the directory, the empty file and the file without an address
    // get 0.
    if (c.start == 0 && c.max == 10 && c.want == SUCCESS) {
      std::vector<int32> fetchable;
      for (int32 i = 0; i < l.count; ++i) fetchable.push_back(l.items[i].fetchable);
      EXPECT_EQ(fetchable, (std::vector<int32>{0, 0, 0, 1, 1}));
    }
    // Also called after refused listings, which is why the structure starts out zeroed.
    ks_free_listing(&l);
  }
  // A start of 0 is accepted in an empty directory, although elsewhere a start equal to the total
  // is refused.
  uint32 empty_dir = at("/d", 1);
  KS_LISTING l{};
  EXPECT_EQ(ks_get_file_list_in_tree("/d", empty_dir, 0, 10, 0, 0, &l), SUCCESS);
  EXPECT_EQ(l.total, 0);
  EXPECT_EQ(l.count, 0);
}

TEST_F(KestorTree, ListRepliesReplaceFromTheStartAndMergeLater) {
  add(t_, "old", 0, 1);
  std::vector<KS_NODE_RECORD> records(2);
  snprintf(records[0].name, sizeof records[0].name, "a");
  records[0].size = 10;
  snprintf(records[1].name, sizeof records[1].name, "sub");
  records[1].is_dir = 1;
  // Applies the records as one reply page. The action borrows the caller's vector, and the last
  // two lines detach it before the action is destroyed.
  auto merge = [&](int32 start, std::vector<KS_NODE_RECORD> &rs) {
    auto a = make_action(KS_FILE_LIST);
    a->node = t_;
    a->list.start = start;
    a->list.nodes = rs.data();
    a->list.count = int32(rs.size());
    EXPECT_EQ(ks_set_file_list_resp_to_tree(a.get()), SUCCESS);
    a->list.nodes = nullptr;
    a->list.count = 0;
  };
  // A page that starts at 0 is a new listing, so "old", which it does not name, is removed.
  merge(0, records);
  EXPECT_EQ(names(t_), (std::vector<std::string>{"a", "sub"}));
  EXPECT_EQ(node(t_).num_files, 1);
  EXPECT_EQ(node(t_).num_dirs, 1);
  // A later page updates "a" in place, keeping its local fields, and adds "b".
  KS_NODE_DATA da = node(at("/a", 0));
  snprintf(da.local_path, sizeof da.local_path, "/keep");
  ASSERT_EQ(ks_write_node(at("/a", 0), &da), SUCCESS);
  std::vector<KS_NODE_RECORD> page(2);
  snprintf(page[0].name, sizeof page[0].name, "a");
  page[0].size = 20;
  page[0].is_dir = 1;  // the kind of a present node stays
  snprintf(page[1].name, sizeof page[1].name, "b");
  // A start other than 0 merges into what is there. It need not match the number of children: 5 is
  // accepted with two present, and "b" goes to the end.
  merge(5, page);
  EXPECT_EQ(names(t_), (std::vector<std::string>{"a", "sub", "b"}));
  KS_NODE_DATA updated = node(at("/a", 0));
  EXPECT_EQ(updated.size, 20u);
  EXPECT_EQ(updated.is_dir, 0);
  EXPECT_STREQ(updated.local_path, "/keep");
  EXPECT_EQ(node(t_).num_files, 2);
  // The same page from 0 clears the directory first, so "a" is no longer a present node. It is
  // created anew with the kind from the record, now a directory, which gives one directory and one
  // file.
  merge(0, page);
  EXPECT_EQ(names(t_), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(node(t_).num_dirs, 1);
  EXPECT_EQ(node(t_).num_files, 1);
}

// A reply is one batch of writes: updates of nodes loaded from the file move their records inside
// it, and the check after each save still finds the file sound. Names are matched whole, the first
// child of a name winning, even when the reply names one twice or holds a '*'.
TEST_F(KestorTree, ARepliesMergeIntoAReopenedTreeKeepsTheFileSound) {
  auto merge = [&](int32 start, const std::vector<std::pair<std::string, uint64>> &entries) {
    std::vector<KS_NODE_RECORD> rs(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      snprintf(rs[i].name, sizeof rs[i].name, "%s", entries[i].first.c_str());
      rs[i].size = entries[i].second;
    }
    auto a = make_action(KS_FILE_LIST);
    a->node = t_;
    a->list.start = start;
    a->list.nodes = rs.data();
    a->list.count = int32(rs.size());
    EXPECT_EQ(ks_set_file_list_resp_to_tree(a.get()), SUCCESS);
    a->list.nodes = nullptr;
    a->list.count = 0;
  };
  auto reopen = [&] {
    // An ASSERT inside a lambda leaves the lambda alone, so after a failure here the test itself
    // would still go on.
    ASSERT_EQ(ks_close_tree(), SUCCESS);
    ASSERT_EQ(ks_open_tree(42), SUCCESS);
    t_ = ks_get_tree();
  };
  // "b*" stands before "b" and would match it if it were read as a pattern, so a wrong match would
  // put the wrong size on one of them.
  merge(0, {{"a", 1}, {"b*", 2}, {"b", 3}, {"c", 4}});
  reopen();
  // The order differs from the stored one, which has to stay. The first "d" creates the node with
  // size 5, and the second finds it and sets 50, so one "d" remains.
  merge(4, {{"b*", 20}, {"a", 10}, {"d", 5}, {"d", 50}, {"b", 30}});
  // A save that leaves a damaged file would show up here as a critical error, even though the
  // merge itself reported success.
  EXPECT_EQ(em_get_critical_error(), SUCCESS);
  const std::vector<std::string> want{"a", "b*", "b", "c", "d"};
  const std::vector<uint64> sizes{10, 20, 30, 4, 50};
  // The first round checks the tree in memory, the second the same tree read back from its file.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(names(t_), want);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(node(at("/" + want[i], 0)).size, sizes[i]) << want[i];
    EXPECT_EQ(node(t_).num_files, 5);
    reopen();
  }
}

TEST_F(KestorTree, CopiesAndMovesKeepTheCounts) {
  uint32 src = add(t_, "src", 1);
  add(src, "one", 0, 1);
  uint32 deep = add(src, "deep", 1);
  add(deep, "two", 0, 2);
  uint32 dst = add(t_, "dst", 1);
  add(dst, "src", 1);  // an old directory of the target name goes
  auto copy = make_action(KS_COPY);
  snprintf(copy->remote_path, sizeof copy->remote_path, "/src");
  copy->is_dir = 1;
  // The target is the full new path, including the name, and not the directory to copy into.
  snprintf(copy->target_path, sizeof copy->target_path, "/dst/src");
  ASSERT_EQ(ks_copy_node_in_tree(copy.get()), SUCCESS);
  EXPECT_EQ(names(dst), (std::vector<std::string>{"src"}));
  // The old directory is taken off the count and the copy added, so the number stays at 1.
  EXPECT_EQ(node(dst).num_dirs, 1);
  EXPECT_EQ(names(at("/dst/src", 1)), (std::vector<std::string>{"one", "deep"}));
  // Two levels below the copied directory, this shows that the whole subtree was copied with its
  // data.
  EXPECT_EQ(node(at("/dst/src/deep/two", 0)).size, 2u);
  // Into its own subtree: refused, nothing made.
  for (const char *target : {"/src/deep/copy", "/src/x", "/src"}) {
    auto self = make_action(KS_COPY);
    snprintf(self->remote_path, sizeof self->remote_path, "/src");
    self->is_dir = 1;
    snprintf(self->target_path, sizeof self->target_path, "%s", target);
    // Copying a directory onto its own path is accepted and changes nothing, whereas a target
    // below it gives the error for a missing parent.
    int32 want = std::string(target) == "/src" ? int32(SUCCESS) : int32(TRM_ERR_NO_PARENT);
    EXPECT_EQ(ks_copy_node_in_tree(self.get()), want) << target;
  }
  EXPECT_EQ(names(src), (std::vector<std::string>{"one", "deep"}));
  // A move changes both counts and the name.
  auto move = make_action(KS_MOVE);
  // No is_dir is set for the move, so the path is looked up as a file.
  snprintf(move->remote_path, sizeof move->remote_path, "/src/one");
  snprintf(move->target_path, sizeof move->target_path, "/dst/moved");
  ASSERT_EQ(ks_move_node_in_tree(move.get()), SUCCESS);
  EXPECT_EQ(node(src).num_files, 0);
  EXPECT_EQ(node(dst).num_files, 1);
  EXPECT_EQ(node(at("/dst/moved", 0)).size, 1u);
  auto into_self = make_action(KS_MOVE);
  snprintf(into_self->remote_path, sizeof into_self->remote_path, "/src");
  into_self->is_dir = 1;
  snprintf(into_self->target_path, sizeof into_self->target_path, "/src/deep/src");
  EXPECT_EQ(ks_move_node_in_tree(into_self.get()), TRM_ERR_NO_PARENT);
  // The refused move leaves the root with both of its directories, "src" and "dst".
  EXPECT_EQ(node(t_).num_dirs, 2);
}

TEST_F(KestorTree, AddsDeletesAndTransferInformation) {
  auto mk = make_action(KS_MAKE_DIR);
  snprintf(mk->remote_path, sizeof mk->remote_path, "/docs");
  // The test sets no is_dir on this action, and the root's directory count still has to rise.
  ASSERT_EQ(ks_add_node_to_tree(mk.get()), SUCCESS);
  EXPECT_EQ(node(t_).num_dirs, 1);
  auto add_file = make_action(KS_ADD_FILE);
  snprintf(add_file->remote_path, sizeof add_file->remote_path, "/docs/a.txt");
  // The local file really exists, and its five bytes match the size given below.
  snprintf(add_file->local_path, sizeof add_file->local_path, "%s", dir_.write("a.txt", "hello").c_str());
  add_file->file_kind = 1;
  add_file->local.size = 5;
  add_file->local.gcid[0] = 0xEE;
  add_file->commit.need_upload = 1;
  snprintf(add_file->commit.transaction_id, sizeof add_file->commit.transaction_id, "TX1");
  snprintf(add_file->commit.url, sizeof add_file->commit.url, "http://up/");
  // Joins two sources in one node: size and id come from the local file, while transaction and
  // address come from the commit reply.
  ASSERT_EQ(ks_add_node_to_tree(add_file.get()), SUCCESS);
  uint32 file = at("/docs/a.txt", 0);
  KS_NODE_DATA d = node(file);
  EXPECT_EQ(uint32(d.handle), file);
  EXPECT_EQ(d.local_size, 5u);
  EXPECT_STREQ(d.transaction_id, "TX1");
  EXPECT_STREQ(d.url, "http://up/");
  EXPECT_EQ(node(at("/docs", 1)).num_files, 1);

  // Upload information only for a query of a file at 100.00%.
  auto q = make_action(KS_UPLOAD_QUERY);
  snprintf(q->remote_path, sizeof q->remote_path, "/docs/a.txt");
  q->query.progress = 10000;
  q->query.size = 5;
  q->query.revision = 4;
  q->query.gcid[0] = 0x11;
  ASSERT_EQ(ks_set_node_upload_info(q.get()), SUCCESS);
  d = node(file);
  EXPECT_EQ(d.revision, 4);
  // Once the upload is complete, the local copy and the cloud hold the same content, so the local
  // revision is set to the cloud's.
  EXPECT_EQ(d.local_revision, 4);
  EXPECT_EQ(d.size, 5u);
  char local[1024];
  // Completing the upload also enters the file in the map under its new id. The path comes from
  // the node, where the earlier add stored it, since the query does not carry one.
  EXPECT_EQ(ks_get_file_from_map(d.gcid, local, sizeof local), SUCCESS);
  EXPECT_EQ(std::string(local), dir_.file("a.txt"));
  auto wrong_kind = make_action(KS_STAT);
  EXPECT_EQ(ks_set_node_upload_info(wrong_kind.get()), KS_ERR_BAD_REPLY);
  snprintf(q->remote_path, sizeof q->remote_path, "/none");
  EXPECT_EQ(ks_set_node_upload_info(q.get()), KS_ERR_BAD_ATTR);
  // The path still names nothing, yet the error is now about a directory: a node given in the
  // action is used instead of the path.
  q->node = add(at("/docs", 1), "dironly", 1);
  EXPECT_EQ(ks_set_node_upload_info(q.get()), KS_ERR_DIR_NODE);

  auto dl = make_action(KS_DOWNLOAD);
  snprintf(dl->remote_path, sizeof dl->remote_path, "/docs/a.txt");
  snprintf(dl->local_path, sizeof dl->local_path, "/dl/a.txt");
  // The local path of the upload is replaced by the place the file was downloaded to.
  ASSERT_EQ(ks_set_node_download_info(dl.get()), SUCCESS);
  EXPECT_STREQ(node(file).local_path, "/dl/a.txt");

  ASSERT_EQ(ks_delete_node(file, 0), SUCCESS);
  EXPECT_EQ(node(at("/docs", 1)).num_files, 0);
  // Clears the directory's content and keeps the directory itself, so the root can still be read
  // afterwards and its count is back at 0.
  ASSERT_EQ(ks_delete_all_nodes_in_dir(t_), SUCCESS);
  EXPECT_TRUE(children(t_, t_).empty());
  EXPECT_EQ(node(t_).num_dirs, 0);
}

}  // namespace
